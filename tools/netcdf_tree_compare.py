#!/usr/bin/env python3
"""Compares our reader's whole view of every HDF5 and netCDF file of the test fixtures with the peers'.

Usage: netcdf_tree_compare.py [BUILD_DIR]   (default build/cpp, which must hold velmor_file_tree:
                                             ninja -C build/cpp velmor_file_tree)

The fixture generators (tests/fixtures/netcdf and tests/fixtures/hdf5) write their files into
a temporary folder; with the committed .nc and .h5 files under tests/fixtures each file is read
by velmor_file_tree and by the peers: netCDF4-python for every file it opens (groups,
dimensions with lengths, variables, attributes with values, numeric data), h5py for every
HDF5 file (groups, datasets, attributes, numeric data). Prints one line per file with its
differences, then the counts. Attributes of the NetCDF-4 conventions (dimension lists, scale
names) and coordinate variables (dimensions in our model) are not compared; attributes and
datasets of types with no netCDF form are listed as differences when only the peer has them.
"""
import json
import math
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from netcdf_tree import hdf5_tree, netcdf4_tree  # noqa: E402

RESERVED = {"CLASS", "NAME", "DIMENSION_LIST", "REFERENCE_LIST", "_Netcdf4Dimid", "_Netcdf4Coordinates",
            "_NCProperties", "_nc3_strict"}
GENERATORS = ["netcdf/gen_classic.py", "netcdf/gen_nc4.py", "netcdf/gen_nc4_meta.py", "hdf5/gen_structure.py",
              "hdf5/gen_messages.py", "hdf5/gen_corpus.py"]


class Counts:
    def __init__(self):
        self.items = {}

    def add(self, key, n=1):
        self.items[key] = self.items.get(key, 0) + n


def same_number(a, b):
    fa = float(a) if not isinstance(a, str) else float(a.replace("inf", "inf"))
    fb = float(b) if not isinstance(b, str) else float(b)
    return (math.isnan(fa) and math.isnan(fb)) or fa == fb


def diff(ours, theirs, at, out, counts, extra_ok=False):
    numeric = (int, float)
    # h5py gives a single variable-length string as a list of one; netCDF as the text.
    if isinstance(theirs, list) and len(theirs) == 1 and isinstance(theirs[0], str) and isinstance(ours, str):
        theirs = theirs[0]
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
            if key in RESERVED and at.endswith("attributes"):
                continue
            if key not in ours:
                dims = value.get("dims") if isinstance(value, dict) else None
                if at.endswith("variables") and dims == [key]:
                    continue  # a coordinate variable: a dimension in our model
                out.append(f"{at}/{key}: missing in ours")
                continue
            if at.endswith("attributes"):
                counts.add("attributes")
            diff(ours[key], value, f"{at}/{key}", out, counts, extra_ok)
        for key in ours:
            if key not in theirs:
                if extra_ok and at == "":
                    counts.add("hdf5 paths only in ours (soft links, second hard links)")
                else:
                    out.append(f"{at}/{key}: only in ours")
        return
    if isinstance(ours, list) and isinstance(theirs, list):
        if len(ours) != len(theirs):
            out.append(f"{at}: {len(ours)} items vs {len(theirs)}")
            return
        if at.endswith("/data"):
            counts.add("values", len(ours))
        for i, (a, b) in enumerate(zip(ours, theirs)):
            diff(a, b, f"{at}[{i}]", out, counts, extra_ok)
        return
    if ours != theirs:
        out.append(f"{at}: {ours!r} vs {theirs!r}")


def ours(tool, mode, path):
    run = subprocess.run([str(tool), mode, str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        return {"error": run.stderr.strip()}
    return json.loads(run.stdout)


def peer(mode, path):
    """The peer's tree in a child process: a C library that aborts on a damaged file takes
    only the child with it."""
    run = subprocess.run([sys.executable, __file__, "--peer", mode, str(path)], capture_output=True, text=True)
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
    tool = build / "velmor_file_tree"
    if not tool.exists():
        sys.exit(f"{tool} is missing: ninja -C {build} velmor_file_tree")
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
            for mode in ("netcdf", "hdf5"):
                if (mode == "hdf5" and not is_hdf5(path)) or (mode == "netcdf" and not is_netcdf(path)):
                    continue
                try:
                    theirs = peer(mode, path)
                except Exception:  # the peer refuses the file: nothing to compare
                    counts.add(f"{mode} files the peer refuses")
                    continue
                mine = ours(tool, mode, path)
                counts.add(f"{mode} files")
                if "error" in mine:
                    print(f"{name} [{mode}]: ours refuses it: {mine['error']}")
                    counts.add(f"{mode} files we refuse")
                    continue
                counts.add(f"{mode} groups or objects", len(theirs))
                differences = []
                diff(mine, theirs, "", differences, counts, extra_ok=mode == "hdf5")
                if differences:
                    counts.add(f"{mode} files with differences")
                    counts.add(f"{mode} differences", len(differences))
                    print(f"{name} [{mode}]: {len(differences)} differences: {'; '.join(differences[:6])}")
    for key, n in sorted(counts.items.items()):
        print(f"{key}: {n}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--peer":
        tree = (netcdf4_tree if sys.argv[2] == "netcdf" else hdf5_tree)(sys.argv[3])
        print(json.dumps(tree))
    else:
        main()
