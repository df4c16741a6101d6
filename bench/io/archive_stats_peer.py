#!/usr/bin/env python3
"""Peer side of the archive_stats benchmark.

Usage: archive_stats_peer.py VALUES_F32 M NY NX

Reads the member-major 32-bit floats, widens them to 64-bit as the archive reader does, and
times numpy's mean, std (ddof=0) and 90th percentile (method "nearest") over the member axis on
one thread. Prints the median milliseconds of mean, std and p90 on one line.
"""
import statistics
import sys
import time

import numpy as np


def timed(fn, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    return statistics.median(times)


def main():
    path, m, ny, nx = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    a = np.fromfile(path, dtype="<f4").reshape(m, ny, nx).astype(np.float64)
    mean = timed(lambda: np.mean(a, axis=0))
    std = timed(lambda: np.std(a, axis=0, ddof=0))
    p90 = timed(lambda: np.percentile(a, 90, axis=0, method="nearest"), runs=1)
    print(f"{mean} {std} {p90}")


if __name__ == "__main__":
    main()
