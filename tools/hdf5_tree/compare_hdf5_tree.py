#!/usr/bin/env python3
"""Holds the HDF5 reader's view of every HDF5 and NetCDF-4 file of the test fixtures against
h5py's: groups and their link counts, datasets with shape, element type and every value, and
attributes with their values.

Usage: compare_hdf5_tree.py [--tree BIN] [FILE ...]

Without files it runs every fixture generator that writes HDF5 (tests/fixtures/hdf5, the
NetCDF-4 and the AI-model archive generators) into a scratch folder and takes every HDF5 file
they write and every one committed under tests/fixtures. BIN is the velmor_hdf5_tree program
(build/cpp/velmor_hdf5_tree by default: ninja -C build/cpp velmor_hdf5_tree).

Objects are matched by their object header address. Values are compared bit for bit: h5py
reads each dataset and attribute converted by libhdf5 to the element type our reader takes
(the stored class and size), and both sides hash the little-endian values.

Each difference is printed. The summary counts what agreed, what only we refuse (with our
message and what h5py read), what both refuse, and what neither side reads as numbers or texts.
Exit status 1 when anything disagrees.
"""
import argparse
import collections
import hashlib
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Values that differ from h5py's on purpose.
INTENDED = {
    ("datasets_latest.h5", "/fill_attribute"): "chunks never written read as the _FillValue attribute, as netCDF "
    "writes the fill value; h5py reads them as 0",
}
GENERATORS = [
    "tests/fixtures/hdf5/gen_structure.py",
    "tests/fixtures/hdf5/gen_messages.py",
    "tests/fixtures/hdf5/gen_corpus.py",
    "tests/fixtures/hdf5/gen_edge_cases.py",
    "tests/fixtures/hdf5/gen_heap_objects.py",
    "tests/fixtures/netcdf/gen_nc4.py",
    "tests/fixtures/earth2/gen_archives.py",
]


def fixture_files(scratch):
    files = []
    for generator in GENERATORS:
        out = os.path.join(scratch, os.path.basename(generator)[:-3])
        subprocess.run([sys.executable, os.path.join(ROOT, generator), out], check=True, stdout=subprocess.DEVNULL)
        files += walk_files(out)
    return files + walk_files(os.path.join(ROOT, "tests", "fixtures"))


def walk_files(folder):
    found = []
    for base, _, names in os.walk(folder):
        for name in sorted(names):
            p = os.path.join(base, name)
            try:
                if h5py.is_hdf5(p):
                    found.append(p)
            except OSError:
                pass
    return found


def ours(tree, path):
    """Our facts, by object address: {"kind", "path", ...} and the attributes by name."""
    out = subprocess.run([tree, path], check=True, capture_output=True, text=True).stdout
    objects, by_path, file_error = {}, {}, None
    for line in out.splitlines():
        f = line.split("\t")
        if f[0] == "file-error":
            file_error = f[1]
        elif f[0] in ("group", "dataset", "datatype"):
            o = {"kind": f[0], "path": f[1], "attrs": {}}
            if f[0] == "group":
                o["links"] = int(f[3])
            elif f[0] == "dataset":
                o["shape"], o["code"] = f[3], f[4]
            objects[int(f[2])] = by_path[f[1]] = o
        elif f[0] == "data":
            by_path[f[1]]["data"] = ("values", int(f[2]), f[3])
        elif f[0] == "data-error":
            by_path[f[1]]["data"] = ("error", f[2])
        elif f[0] == "attr":
            by_path[f[1]]["attrs"][f[2]] = tuple(f[3:])
        elif f[0] == "attr-error":
            by_path[f[1]]["attrs"][f[2]] = ("error", f[3])
    return file_error, objects


def digest(array, code):
    values = np.ascontiguousarray(np.asarray(array), dtype=np.dtype(code).newbyteorder("<"))
    return str(values.size), hashlib.sha256(values.tobytes()).hexdigest()


def h5py_objects(f):
    """Every object reachable along hard links, by address; None where h5py cannot open it."""
    found = {h5py.h5o.get_info(f.id).addr: f}
    pending = [f]
    while pending:
        group = pending.pop()
        for name in group:
            if not isinstance(group.get(name, getlink=True), h5py.HardLink):
                continue
            addr = h5py.h5o.get_info(group.id, name.encode()).addr
            if addr in found:
                continue
            try:
                obj = group[name]
            except Exception:  # noqa: BLE001 - a damaged object is reported, not fatal
                obj = None
            found[addr] = obj
            if isinstance(obj, h5py.Group):
                pending.append(obj)
    return found


def text_of(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def theirs_attr(obj, name, kind):
    try:
        value = obj.attrs[name]
    except Exception as e:  # noqa: BLE001 - what h5py cannot read is a fact to report
        return ("error", str(e))
    if kind.startswith("num:"):
        return (kind,) + digest(value, kind[4:])
    if kind == "str":
        if isinstance(value, np.ndarray):
            value = value.ravel()[0] if value.size else ""
        return ("str", text_of(value).encode("utf-8").hex())
    if kind == "strs":
        return ("strs", ",".join(text_of(v).encode("utf-8").hex() for v in np.asarray(value).ravel()))
    return ("other",)


class Tally:
    def __init__(self):
        self.count = collections.Counter()
        self.notes = collections.defaultdict(list)

    def note(self, what, text):
        self.count[what] += 1
        self.notes[what].append(text)


def compare_file(tree, path, tally):
    label = os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
    file_error, mine = ours(tree, path)
    with h5py.File(path, "r") as f:
        theirs = h5py_objects(f)
        if file_error:
            tally.note("file refused by us", f"{label}: {file_error}")
            return
        tally.count["files"] += 1
        for addr, obj in theirs.items():
            if addr not in mine:
                tally.note("DIFFERS", f"{label}: object at {addr} ({obj.name if obj else '?'}) not listed by us")
        for addr, o in mine.items():
            where = f"{label}:{o['path']}"
            if addr not in theirs:
                tally.note("DIFFERS", f"{where}: not an object h5py visits")
                continue
            obj = theirs[addr]
            if obj is None:
                refused = o.get("data", ("values",))[0] == "error"
                tally.note("refused by both" if refused else "DIFFERS", f"{where}: h5py cannot open it; ours {o.get('data')}")
                continue
            want_class = {"group": h5py.Group, "dataset": h5py.Dataset, "datatype": h5py.Datatype}[o["kind"]]
            if not isinstance(obj, want_class):
                tally.note("DIFFERS", f"{where}: a {o['kind']} to us, h5py {type(obj).__name__}")
                continue
            if o["kind"] == "datatype":
                tally.count["named datatypes"] += 1
            elif o["kind"] == "group":
                tally.count["groups"] += 1
                if o["links"] != len(obj):
                    tally.note("DIFFERS", f"{where}: {o['links']} links, h5py {len(obj)}")
            else:
                compare_dataset(where, o, obj, tally, INTENDED.get((os.path.basename(path), o["path"])))
            for name, got in o["attrs"].items():
                tally.count["attributes"] += 1
                kind = got[0] if got[0] != "error" else "other"
                want = theirs_attr(obj, name, kind)
                if got[0] == "error" or want[0] == "error":
                    both = got[0] == want[0] == "error"
                    tally.note("attribute refused by both" if both else "DIFFERS",
                               f"{where} @{name}: ours {got}, h5py {want}")
                elif got != want:
                    tally.note("DIFFERS", f"{where} @{name}: ours {got}, h5py {want}")
            if set(o["attrs"]) != set(obj.attrs.keys()):
                tally.note("DIFFERS", f"{where}: attributes {sorted(o['attrs'])}, h5py {sorted(obj.attrs.keys())}")


def compare_dataset(where, o, ds, tally, intended):
    tally.count["datasets"] += 1
    shape = "null" if ds.shape is None else ",".join(str(d) for d in ds.shape)
    if o["shape"] != "?" and o["shape"] != shape:
        tally.note("DIFFERS", f"{where}: shape {o['shape']}, h5py {shape}")
    if o["code"] == "other":
        stored = ds.id.get_type()
        sizes = {h5py.h5t.INTEGER: (1, 2, 4, 8), h5py.h5t.FLOAT: (4, 8)}.get(stored.get_class(), ())
        if stored.get_size() in sizes:
            tally.note("DIFFERS", f"{where}: a number of {stored.get_size()} bytes not read by us")
        else:
            tally.count["datasets of types the typed reads do not take"] += 1
        return
    try:
        if ds.shape is None:
            want = ("empty",)
        else:
            want = ("values",) + digest(ds.astype(np.dtype(o["code"]))[()], o["code"])
    except Exception as e:  # noqa: BLE001 - what h5py cannot read is a fact to report
        want = ("error", str(e))
    got = o.get("data")
    if got[0] == "values" and want[0] == "values":
        if intended:
            tally.note("differs by design", f"{where}: {intended}")
        elif (str(got[1]), got[2]) == want[1:]:
            tally.count["datasets equal"] += 1
            tally.count["values equal"] += got[1]
        else:
            tally.note("DIFFERS", f"{where}: values differ ({got[1]} ours, {want[1]} h5py)")
    elif got[0] == "error" and want[0] == "values":
        tally.note("refused by us, read by h5py", f"{where}: {got[1]}")
    elif got[0] == "error":
        tally.note("refused by both" if want[0] == "error" else "empty: refused by us, Empty in h5py",
                   f"{where}: ours {got[1]}; h5py {want}")
    elif want[0] == "error":
        tally.note("read by us, refused by h5py", f"{where}: h5py {want[1]}")
        tally.count["values read by us only"] += got[1]
    else:
        tally.note("DIFFERS", f"{where}: ours {got}, h5py {want}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", default=os.path.join(ROOT, "build", "cpp", "velmor_hdf5_tree"))
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    tally = Tally()
    with tempfile.TemporaryDirectory() as scratch:
        files = args.files or fixture_files(scratch)
        for path in files:
            compare_file(args.tree, path, tally)
    for what, notes in sorted(tally.notes.items()):
        print(f"{what}:")
        for n in notes:
            print("  " + n)
    print("summary: " + ", ".join(f"{k} {v}" for k, v in sorted(tally.count.items())))
    return 1 if tally.count["DIFFERS"] else 0


if __name__ == "__main__":
    sys.exit(main())
