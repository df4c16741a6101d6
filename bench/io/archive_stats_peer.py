#!/usr/bin/env python3
"""Peer side of the archive_stats benchmark.

Usage: archive_stats_peer.py VALUES_F32 M NY NX

Loads the member-major little-endian 32-bit floats once (and a copy widened to 64-bit), then
answers one command per line on stdin, so that both sides can be timed in turn in one run:

  STAT WIDTH       time one call of numpy's STAT (mean, std, p90) over the member axis on the
                   array of WIDTH (32: the stored floats, 64: the widened copy); prints ms
  save STAT PATH   write the 64-bit result of STAT on the 32-bit array to PATH (raw, native)
  quit

The 32-bit forms give numpy its own widening: mean and std with dtype=float64 (sums of the
widened values in member order, as ours), the percentile (method "nearest", a selection, so
the width does not change the value) widened afterwards. std is ddof=0. numpy runs on one
thread (its reductions do not use threads; the BLAS pools are pinned to one as well).
"""
import sys
import time

import numpy as np


def run(a, stat):
    wide = a.dtype == np.float64
    if stat == "mean":
        return np.mean(a, axis=0) if wide else np.mean(a, axis=0, dtype=np.float64)
    if stat == "std":
        return np.std(a, axis=0, ddof=0) if wide else np.std(a, axis=0, dtype=np.float64, ddof=0)
    if stat == "p90":
        return np.percentile(a, 90, axis=0, method="nearest").astype(np.float64, copy=False)
    raise ValueError(stat)


def main():
    path, m, ny, nx = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    arrays = {"32": np.fromfile(path, dtype="<f4").reshape(m, ny, nx)}
    arrays["64"] = arrays["32"].astype(np.float64)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        if words[0] == "save":
            run(arrays["32"], words[1]).tofile(words[2])
            print("saved", flush=True)
            continue
        stat, width = words
        t0 = time.perf_counter()
        run(arrays[width], stat)
        print((time.perf_counter() - t0) * 1000.0, flush=True)


if __name__ == "__main__":
    main()
