#!/usr/bin/env python3
"""Peer side of the point_timeseries benchmark.

Usage: point_timeseries_peer.py write ROOT HOURS     writes the HRRR-like surface files of HOURS
                                                    ("1,2,...") on a 600 x 400 Lambert grid
       point_timeseries_peer.py time LAT LON FILE...  times ecCodes' codes_grib_find_nearest

The files are those of tests/support/model_world.py (same messages and inventories) on a larger
grid. "time" opens every file, finds the nearest grid point of every message with
codes_grib_find_nearest and reads its value, as a point series over the files does; it prints
the median time of one pass over all files in milliseconds.
"""
import importlib.util
import statistics
import sys
import time
from pathlib import Path

import eccodes as ec


def load_world():
    path = Path(__file__).resolve().parents[2] / "tests" / "support" / "model_world.py"
    spec = importlib.util.spec_from_file_location("model_world", path)
    world = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(world)
    return world


def write(root, hours):
    world = load_world()
    grids = world.grids()
    grids["hrrr"] = world._fixtures.lambert(600, 400, 21.138123, 237.280472, 262.5, 38.5, 3000.0)
    world.grids = lambda: grids
    world.write_world(root, [f"hrrr:20240301:00:{hours}:aws"])


def one_pass(lat, lon, files):
    out = []
    for name in files:
        with open(name, "rb") as f:
            while True:
                h = ec.codes_grib_new_from_file(f)
                if h is None:
                    break
                out.append(ec.codes_grib_find_nearest(h, lat, lon)[0]["value"])
                ec.codes_release(h)
    return out


def main():
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
        return
    lat, lon, files = float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
    times = []
    deadline = time.perf_counter() + 5.0
    while len(times) < 3 or (time.perf_counter() < deadline and len(times) < 20):
        t0 = time.perf_counter()
        one_pass(lat, lon, files)
        times.append((time.perf_counter() - t0) * 1000.0)
    print(statistics.median(times))


if __name__ == "__main__":
    main()
