#!/usr/bin/env python3
"""Peer side of the hdf5_chunked benchmark.

Usage: hdf5_chunked_peer.py write FILE
       hdf5_chunked_peer.py time FILE Y0 X0 N

`write` makes the file both sides read: one 5424 x 5424 uint16 dataset "Rad" (the ABI full-disk
size), chunked 226 x 226 and DEFLATE-compressed, holding a smooth field with noise in 12 bits.
`time` reads it with h5py on one thread, as our side does, each read opening the file afresh
(so that no chunk is held in a cache from the read before), and prints the median times in
milliseconds of a whole read and of the N x N window at (Y0, X0), on one line.
"""
import statistics
import sys
import time

import h5py
import numpy as np

SIZE = 5424
CHUNK = 226


def write(path):
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype("f4") / SIZE
    field = 1800 + 1200 * np.sin(6 * x) * np.cos(4 * y) + rng.normal(0, 30, (SIZE, SIZE)).astype("f4")
    data = np.clip(field, 0, 4095).astype("<u2")
    with h5py.File(path, "w") as f:
        f.create_dataset("Rad", data=data, chunks=(CHUNK, CHUNK), compression="gzip")


def median_ms(read, runs):
    read()  # warm-up, as on our side
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        read()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e3


def main():
    if sys.argv[1] == "write":
        write(sys.argv[2])
        return
    path, y0, x0, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

    def whole():
        with h5py.File(path, "r") as f:
            return f["Rad"][...]

    def window():
        with h5py.File(path, "r") as f:
            return f["Rad"][y0 : y0 + n, x0 : x0 + n]

    assert whole().shape == (SIZE, SIZE) and window().shape == (n, n)
    print(f"{median_ms(whole, 7):.3f} {median_ms(window, 15):.3f}")


if __name__ == "__main__":
    main()
