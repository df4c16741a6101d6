#!/usr/bin/env python3
"""Peer side of the grib_simple benchmark.

Usage: grib_simple_peer.py OUT_DIR

Writes OUT_DIR/field.grib2, a 1799 x 1059 Lambert conformal field in simple packing (16 bits
per value) written by ecCodes, then times ecCodes decoding it (message to values) and prints
the median time of one decode in milliseconds.
"""
import statistics
import sys
import time
from pathlib import Path

import eccodes as ec
import numpy as np

# The same Lambert conformal grid writer as the decoding tests use.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "grib"))
from gen_grib_fixtures import lambert  # noqa: E402

NX, NY = 1799, 1059


def write_field(path):
    h = lambert(NX, NY)
    ec.codes_set(h, "bitsPerValue", 16)
    y, x = np.mgrid[0:NY, 0:NX]
    values = 280.0 + 15.0 * np.sin(x / 97.0) * np.cos(y / 61.0) + 0.01 * x
    ec.codes_set_values(h, values.ravel())
    path.write_bytes(ec.codes_get_message(h))
    ec.codes_release(h)


def median_decode_ms(message):
    """The median time of one ecCodes decode of `message` (message to values)."""
    times = []
    deadline = time.perf_counter() + 3.0
    while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 200):
        t0 = time.perf_counter()
        h = ec.codes_new_from_message(message)
        values = ec.codes_get_values(h)
        ec.codes_release(h)
        times.append(time.perf_counter() - t0)
    assert values.size == NX * NY
    return statistics.median(times) * 1e3


def peer_main(write):
    """Writes OUT_DIR/field.grib2 (the first argument) by `write` and prints the median
    milliseconds of one ecCodes decode of it."""
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    path = out / "field.grib2"
    write(path)
    print(f"{median_decode_ms(path.read_bytes()):.4f}")


if __name__ == "__main__":
    peer_main(write_field)
