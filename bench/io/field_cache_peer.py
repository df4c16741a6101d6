#!/usr/bin/env python3
"""Peer side of the field_cache benchmark.

Usage: field_cache_peer.py FIELD_BIN VALUES_OFFSET GRID_BIN LAT_OFFSET COUNT

Times numpy.fromfile reading the same float lists that a cached field is made of (the values
from the field payload, the latitudes and longitudes from the grid payload: COUNT little-endian
32-bit floats each, the longitudes following the latitudes after their 8-byte count) on one
thread, and prints the median time of one read in milliseconds.
"""
import statistics
import sys
import time

import numpy as np


def read(field_bin, values_offset, grid_bin, lat_offset, count):
    values = np.fromfile(field_bin, dtype="<f4", count=count, offset=values_offset)
    with open(grid_bin, "rb") as f:
        f.seek(lat_offset)
        lat = np.fromfile(f, dtype="<f4", count=count)
        f.seek(8, 1)
        lon = np.fromfile(f, dtype="<f4", count=count)
    return values, lat, lon


def main():
    field_bin, values_offset, grid_bin, lat_offset, count = sys.argv[1:6]
    args = (field_bin, int(values_offset), grid_bin, int(lat_offset), int(count))
    times = []
    deadline = time.perf_counter() + 3.0
    while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 200):
        t0 = time.perf_counter()
        arrays = read(*args)
        times.append(time.perf_counter() - t0)
    assert all(a.size == args[4] for a in arrays)
    print(f"{statistics.median(times) * 1e3:.4f}")


if __name__ == "__main__":
    main()
