#!/usr/bin/env python3
"""Peer side of the cape_column and ecape_column benchmarks.

Usage: column_peer.py cape|ecape COLUMN_FILE

COLUMN_FILE holds one level a line: pressure hPa, height m, temperature degC, dew point degC,
u and v m/s. Prints the columns per second of MetPy's surface_based_cape_cin on that column,
timed as our side is (column_bench.hpp): one thread, a warm-up, then the best of ROUNDS rounds of
ROUND_SECONDS each. For "ecape", a second line with ecape-parcel's entraining parcel (one call to
warm up, one timed; 0 when ecape-parcel is not installed).
"""
import os
import sys
import time
import warnings

# One thread, as our side runs: numpy's thread pools are sized when it is first imported.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import numpy as np
import metpy.calc as mpcalc
from metpy.units import units

warnings.filterwarnings("ignore")


# The same as kRounds and kRoundSeconds in column_bench.hpp.
ROUNDS = 7
ROUND_SECONDS = 0.3


def rate(fn, seconds):
    fn()
    calls, t0 = 0, time.perf_counter()
    while True:
        fn()
        calls += 1
        elapsed = time.perf_counter() - t0
        if elapsed >= seconds:
            return calls / elapsed


def best_rate(fn):
    for _ in range(20):
        fn()
    return max(rate(fn, ROUND_SECONDS) for _ in range(ROUNDS))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    p, z, t, td, u, v = np.loadtxt(path, unpack=True)
    P, T, Td = p * units.hPa, t * units.degC, td * units.degC
    print(f"{best_rate(lambda: mpcalc.surface_based_cape_cin(P, T, Td)):.6g}")
    if mode != "ecape":
        return
    try:
        from ecape_parcel.calc import calc_ecape_parcel
    except ImportError:
        print(0)
        return
    Z, U, V = z * units.m, u * units("m/s"), v * units("m/s")
    # Several seconds a call: one call to warm up (as our side warms up), then one timed.
    def parcel():
        calc_ecape_parcel(P, Z, T, Td, U, V, False, cape_type="surface_based", storm_motion_type="right_moving")

    print(f"{rate(parcel, 0.0):.6g}")


if __name__ == "__main__":
    main()
