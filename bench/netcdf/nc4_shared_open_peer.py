#!/usr/bin/env python3
"""Peer side of the nc4_shared_open benchmark.

Usage: nc4_shared_open_peer.py write DIR
       nc4_shared_open_peer.py time DIR

`write` makes the files both sides open with tests/fixtures/netcdf/gen_nc4_shared.py: strings.h5
(a root attribute of 20,000 variable-length strings in the global heap) and vars_2000.nc and
vars_8000.nc (that many variables on an unlimited dimension). `time` prints, on one line, the
median milliseconds of: netCDF4-python opening strings.h5 and reading the strings; h5py doing
the same; netCDF4-python opening each vars file and taking the length of the unlimited
dimension and the dimensions of every variable. One thread; each run opens the file afresh.
"""
import statistics
import subprocess
import sys
import time
from pathlib import Path

import h5py
import netCDF4

GENERATOR = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "netcdf" / "gen_nc4_shared.py"


def median_ms(work, runs):
    work()  # warm-up, as on our side
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        work()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e3


def nc_strings(path):
    with netCDF4.Dataset(path) as ds:
        assert len(ds.getncattr("names")) == 20_000


def h5_strings(path):
    with h5py.File(path, "r") as f:
        assert len(f.attrs["names"]) == 20_000


def nc_vars(path, count):
    with netCDF4.Dataset(path) as ds:
        assert len(ds.dimensions["time"]) == 3
        assert sum(len(v.dimensions) for v in ds.variables.values()) == 2 * count


def main():
    d = Path(sys.argv[2])
    if sys.argv[1] == "write":
        subprocess.run([sys.executable, str(GENERATOR), str(d), "strings", "variables"], check=True)
        return
    s = d / "strings.h5"
    figures = [median_ms(lambda: nc_strings(s), 7), median_ms(lambda: h5_strings(s), 7)]
    for count in (2000, 8000):
        figures.append(median_ms(lambda: nc_vars(d / f"vars_{count}.nc", count), 3))
    print(" ".join(f"{x:.3f}" for x in figures))


if __name__ == "__main__":
    main()
