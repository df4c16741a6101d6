#!/usr/bin/env python3
"""Peer side of the cape_grid benchmark.

Usage: cape_grid_peer.py SAMPLE LEVELS COUNT PROCESSES

SAMPLE holds columns of LEVELS lines each (surface first): pressure Pa, temperature degC and
mixing ratio kg/kg. For each of the first COUNT columns MetPy does what cape_cin_grids does per
column: dew points from the mixing ratios, then surface-based, 100 hPa mixed-layer and 300 hPa
most-unstable CAPE/CIN. With PROCESSES > 1 the columns are shared out over that many worker
processes, each warmed up on one column first. Prints the columns per second (wall clock).
"""
import multiprocessing as mp
import sys
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")


def setup(warm_up=None):
    global mpcalc, units
    warnings.filterwarnings("ignore")
    import metpy.calc as mpcalc
    from metpy.units import units
    if warm_up is not None:
        one_column(warm_up)


def one_column(col):
    p, t, w = col
    P = p * units.Pa
    T = t * units.degC
    Td = mpcalc.dewpoint(mpcalc.vapor_pressure(P, w * units("kg/kg")))
    out = []
    out += mpcalc.surface_based_cape_cin(P, T, Td)
    out += mpcalc.mixed_layer_cape_cin(P, T, Td, depth=100 * units.hPa)
    out += mpcalc.most_unstable_cape_cin(P, T, Td, depth=300 * units.hPa)
    return [float(v.m) for v in out]


def run(cols):
    return [one_column(c) for c in cols]


def main():
    path, levels, count, processes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    data = np.loadtxt(path)
    cols = [(data[k * levels:(k + 1) * levels, 0], data[k * levels:(k + 1) * levels, 1],
             data[k * levels:(k + 1) * levels, 2]) for k in range(count)]
    if processes <= 1:
        setup(cols[0])
        t0 = time.perf_counter()
        run(cols)
        print(f"{count / (time.perf_counter() - t0):.6g}")
        return
    chunks = [cols[i::processes] for i in range(processes)]
    with mp.Pool(processes, initializer=setup, initargs=(cols[0],)) as pool:
        # A short sleep for every worker: the timing starts once each has warmed up.
        pool.map(time.sleep, [0.5] * processes, chunksize=1)
        t0 = time.perf_counter()
        pool.map(run, chunks, chunksize=1)
        print(f"{count / (time.perf_counter() - t0):.6g}")


if __name__ == "__main__":
    main()
