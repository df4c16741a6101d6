"""Prints every test case that was skipped, with the reason it gave: GoogleTest's XML reports
(written by each ctest test to TREE/test-reports/) and pytest's JUnit XML report. A skip is never
silent: a missing peer or a picture left to be drawn on request is named at the end of the run.

    skipped_cases.py [--pytest FILE] [TREE...]
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


# The trees scripts/test runs ctest in.
TREES = {"cpp": "ctest", "sanitize": "ctest (sanitized)"}


def skipped(path):
    """(case, reason) for each skipped case of one report."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return
    for case in root.iter("testcase"):
        node = case.find("skipped")
        if node is None:
            continue
        name = f"{case.get('classname', '')}.{case.get('name', '')}"
        text = node.get("message") or (node.text or "")
        # What SCOPED_TRACE adds is where the test stood, not why it stopped.
        text = text.split("Google Test trace:")[0]
        # GoogleTest puts the file and line first; pytest says "Skipped: reason".
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines and re.fullmatch(r".+:\d+", lines[0]):
            reason = " ".join(lines[1:]) or f"no reason given ({lines[0]})"
        else:
            reason = " ".join(lines) or "no reason given"
        yield name, reason.removeprefix("Skipped: ")


def main(argv):
    reports, trees = [], []
    args = iter(argv)
    for a in args:
        if a == "--pytest":
            reports.append(("pytest", Path(next(args))))
        else:
            trees.append(Path(a))
    for tree in trees:
        for path in sorted((tree / "test-reports").glob("*.xml")):
            reports.append((TREES.get(tree.name, tree.name), path))
    found = []
    for where, path in reports:
        for name, reason in skipped(path):
            found.append(f"{where}: {name}: {reason}")
    for line in sorted(set(found)):
        print(f"test: skipped: {line}")
    if not found:
        print("test: no case skipped")


if __name__ == "__main__":
    main(sys.argv[1:])
