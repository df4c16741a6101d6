#!/usr/bin/env python3
"""Compares our reader's whole view of every netCDF file of the test fixtures with netCDF4-python's.

Usage: compare_netcdf_tree.py [BUILD_DIR]   (default build/cpp, which must hold velmor_netcdf_tree:
                                             ninja -C build/cpp velmor_netcdf_tree)

The fixture generators (tests/fixtures/netcdf and tests/fixtures/hdf5) write their files into
a temporary folder; with the committed .nc and .h5 files under tests/fixtures each netCDF file
(classic, or HDF5 written by netCDF-C or carrying dimension scales) is read by
velmor_netcdf_tree and by netCDF4-python: groups, dimensions with lengths, variables,
attributes with values, numeric data. Prints one line per file with its differences, then the
counts. Coordinate variables (dimensions in our model) are not compared. The HDF5 view of the
same files is compared with h5py by tools/hdf5_tree/compare_hdf5_tree.py.
"""
import json
import math
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))
from netcdf_tree import netcdf4_tree  # noqa: E402

GENERATORS = ["netcdf/gen_classic.py", "netcdf/gen_nc4.py", "netcdf/gen_nc4_meta.py", "hdf5/gen_structure.py",
              "hdf5/gen_messages.py", "hdf5/gen_corpus.py"]


class Counts:
    def __init__(self):
        self.items = {}

    def add(self, key, n=1):
        self.items[key] = self.items.get(key, 0) + n


def same_number(a, b):
    fa, fb = float(a), float(b)
    return (math.isnan(fa) and math.isnan(fb)) or fa == fb


def diff(ours, theirs, at, out, counts):
    numeric = (int, float)
    if isinstance(ours, (numeric, str)) and isinstance(theirs, (numeric, str)) and \
            not isinstance(ours, bool) and not isinstance(theirs, bool):
        if isinstance(ours, str) != isinstance(theirs, str) or isinstance(ours, str):
            try:
                if same_number(ours, theirs):
                    return
            except ValueError:
                pass
            if ours != theirs:
                out.append(f"{at}: {ours!r} vs {theirs!r}")
            return
        if not same_number(ours, theirs):
            out.append(f"{at}: {ours!r} vs {theirs!r}")
        return
    if isinstance(ours, dict) and isinstance(theirs, dict):
        for key, value in theirs.items():
            if key not in ours:
                dims = value.get("dims") if isinstance(value, dict) else None
                if at.endswith("variables") and dims == [key]:
                    continue  # a coordinate variable: a dimension in our model
                out.append(f"{at}/{key}: missing in ours")
                continue
            if at.endswith("attributes"):
                counts.add("attributes")
            diff(ours[key], value, f"{at}/{key}", out, counts)
        for key in ours:
            if key not in theirs:
                out.append(f"{at}/{key}: only in ours")
        return
    if isinstance(ours, list) and isinstance(theirs, list):
        if len(ours) != len(theirs):
            out.append(f"{at}: {len(ours)} items vs {len(theirs)}")
            return
        if at.endswith("/data"):
            counts.add("values", len(ours))
        for i, (a, b) in enumerate(zip(ours, theirs)):
            diff(a, b, f"{at}[{i}]", out, counts)
        return
    if ours != theirs:
        out.append(f"{at}: {ours!r} vs {theirs!r}")


def ours(tool, path):
    run = subprocess.run([str(tool), str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        return {"error": run.stderr.strip()}
    return json.loads(run.stdout)


def peer(path):
    """The peer's tree in a child process: a C library that aborts on a damaged file takes
    only the child with it."""
    run = subprocess.run([sys.executable, __file__, "--peer", str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.strip()[-200:] or f"exit {run.returncode}")
    return json.loads(run.stdout)


def is_hdf5(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89HDF\r\n\x1a\n"


def is_netcdf(path):
    """Classic files, and HDF5 files netCDF-C wrote (the _NCProperties attribute) or that carry
    dimension scales: plain HDF5 files get invented dimensions from each library, and their
    names differ by convention only."""
    if not is_hdf5(path):
        return True
    import h5py

    try:
        with h5py.File(path, "r") as f:
            if "_NCProperties" in f.attrs:
                return True
            found = []
            f.visititems(lambda n, o: found.append(n) if "CLASS" in getattr(o, "attrs", {}) else None)
            return bool(found)
    except Exception:
        return False


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "cpp"
    tool = build / "velmor_netcdf_tree"
    if not tool.exists():
        sys.exit(f"{tool} is missing: ninja -C {build} velmor_netcdf_tree")
    counts = Counts()
    with tempfile.TemporaryDirectory(prefix="velmor_tree_") as tmp:
        files = []
        for script in GENERATORS:
            out = Path(tmp) / script.replace("/", "_")
            run = subprocess.run([sys.executable, str(ROOT / "tests" / "fixtures" / script), str(out)],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{script}: generator failed: {run.stderr.strip()[-200:]}")
                continue
            files += sorted(p for p in out.rglob("*") if p.suffix in (".nc", ".h5"))
        files += sorted(p for p in (ROOT / "tests" / "fixtures").rglob("*") if p.suffix in (".nc", ".h5"))
        for path in files:
            name = path.relative_to(tmp) if str(path).startswith(tmp) else path.relative_to(ROOT)
            if not is_netcdf(path):
                continue
            try:
                theirs = peer(path)
            except Exception:  # netCDF-C refuses the file: nothing to compare
                counts.add("files netCDF4-python refuses")
                continue
            mine = ours(tool, path)
            counts.add("files")
            if "error" in mine:
                print(f"{name}: ours refuses it: {mine['error']}")
                counts.add("files we refuse")
                continue
            counts.add("groups", len(theirs))
            differences = []
            diff(mine, theirs, "", differences, counts)
            if differences:
                counts.add("files with differences")
                counts.add("differences", len(differences))
                print(f"{name}: {len(differences)} differences: {'; '.join(differences[:6])}")
    for key, n in sorted(counts.items.items()):
        print(f"{key}: {n}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peer":
        print(json.dumps(netcdf4_tree(sys.argv[2])))
    else:
        main()
