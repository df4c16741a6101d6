#!/usr/bin/env python3
"""Peer side of the srh_grid benchmark.

Usage: srh_grid_peer.py COLUMNS_FILE

COLUMNS_FILE holds one sample column a line: the level count n, then n heights (m above ground),
n u, n v (m/s) and n pressures (hPa). For every column MetPy computes what a MetPy user computes
for 0-3 km storm-relative helicity with the Bunkers right mover: bunkers_storm_motion, then
storm_relative_helicity over 3 km relative to its right mover, one column after another on one
thread. Prints the seconds per column, then the mean helicity of the sample.
"""
import sys
import time
import warnings

import numpy as np
import metpy.calc as mpcalc
from metpy.units import units

warnings.filterwarnings("ignore")


def main():
    columns = []
    with open(sys.argv[1]) as f:
        for line in f:
            vals = np.array(line.split(), dtype=float)
            n = int(vals[0])
            z, u, v, p = (vals[1 + i * n:1 + (i + 1) * n] for i in range(4))
            columns.append((z * units.m, u * units("m/s"), v * units("m/s"), p * units.hPa))
    depth = 3000.0 * units.m

    def one(z, u, v, p):
        right, _, _ = mpcalc.bunkers_storm_motion(p, u, v, z)
        return mpcalc.storm_relative_helicity(z, u, v, depth, storm_u=right[0], storm_v=right[1])[2].m

    one(*columns[0])  # warm-up: imports and unit caches
    t0 = time.perf_counter()
    total = sum(one(*c) for c in columns)
    elapsed = time.perf_counter() - t0
    print(f"{elapsed / len(columns):.6g}")
    print(f"{total / len(columns):.6g}")


if __name__ == "__main__":
    main()
