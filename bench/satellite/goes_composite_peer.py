#!/usr/bin/env python3
"""Peer side of the goes_composite benchmark: numpy resamples C01 and C03 bilinearly onto the
C02 grid and applies the GeoColor recipe (tests/support/goes_imagery_oracles.py, the same rule
as ours), one thread, warm-up then the median of the runs, in milliseconds.

Usage: goes_composite_peer.py DIR RUNS   (DIR holds the raw arrays the benchmark wrote)
"""
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
from goes_imagery_oracles import bilinear_onto, geocolor_pixels  # noqa: E402


def main():
    d, runs = sys.argv[1], int(sys.argv[2])
    load = lambda name, t: np.fromfile(os.path.join(d, name), dtype=t)  # noqa: E731
    rx, ry, hx, hy = (load(n, "<f8") for n in ("ref_x", "ref_y", "half_x", "half_y"))
    c1, c2, c3 = load("c01", "<f4"), load("c02", "<f4").reshape(len(ry), len(rx)), load("c03", "<f4")

    def once():
        return geocolor_pixels(bilinear_onto(c1, hx, hy, rx, ry), c2, bilinear_onto(c3, hx, hy, rx, ry))

    ours = np.fromfile(os.path.join(d, "ours"), dtype="<u4")
    got = once().ravel()
    bad = np.count_nonzero(np.abs(got.view(np.uint8).astype(int) - ours.view(np.uint8).astype(int)) > 1)
    if bad:
        sys.exit(f"goes_composite: {bad} bytes differ from ours by more than 1")
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        once()
        times.append(time.perf_counter() - t0)
    print(statistics.median(times) * 1e3)


if __name__ == "__main__":
    main()
