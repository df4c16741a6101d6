#!/usr/bin/env python3
"""Peer side of the native_frame benchmark: numpy builds the output coordinates over the
reference window, the positions of every output column and row on each channel's axes
(bisection, as ours), samples each window bilinearly with the first-finite fallback and applies
GeoColor (tests/support, the same rule as ours); one thread, warm-up then the median of the
runs, in milliseconds. Its pixels must match ours first.

Usage: native_frame_peer.py DIR WIDTH HEIGHT RUNS
"""
import os
import statistics
import sys
import time

# One thread on numpy's side: its BLAS pool would otherwise start (idle) threads of its own.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
from goes_imagery_oracles import bilinear_onto, geocolor_pixels  # noqa: E402
from native_frame_oracle import resample_axis  # noqa: E402


def main():
    d, w, h, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    load = lambda name, t: np.fromfile(os.path.join(d, name), dtype=t)  # noqa: E731
    x2, y2, x1, y1 = (load(n, "<f8") for n in ("x2", "y2", "x1", "y1"))
    c1, c2, c3 = (load(n, "<f4") for n in ("c01", "c02", "c03"))

    def once():
        ox = resample_axis(x2, 0, len(x2) - 1, w)
        oy = resample_axis(y2, 0, len(y2) - 1, h)
        s1 = bilinear_onto(c1, x1, y1, ox, oy)
        s2 = bilinear_onto(c2, x2, y2, ox, oy)
        s3 = bilinear_onto(c3, x1, y1, ox, oy)
        return geocolor_pixels(s1, s2, s3)

    ours = np.fromfile(os.path.join(d, "ours"), dtype="<u4")
    got = once().ravel()
    bad = np.count_nonzero(got.view(np.uint8) != ours.view(np.uint8))
    if bad:
        sys.exit(f"native_frame: {bad} bytes differ from ours")
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        once()
        times.append(time.perf_counter() - t0)
    print(statistics.median(times) * 1e3)


if __name__ == "__main__":
    main()
