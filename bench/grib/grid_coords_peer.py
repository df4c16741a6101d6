#!/usr/bin/env python3
"""Peer side of the grid_coords benchmark.

Usage: grid_coords_peer.py OUT_DIR

Writes OUT_DIR/grid.grib2, HRRR's 1799 x 1059 Lambert conformal grid written by ecCodes, then
times ecCodes computing the latitudes and longitudes of every point and prints the median time
of one computation in milliseconds.
"""
import statistics
import sys
import time
from pathlib import Path

import eccodes as ec

# The same grid writer as the coordinate tests use.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "grib"))
from gen_grid_fixtures import LAMBERT_HRRR, lambert  # noqa: E402

NX, NY = 1799, 1059


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    message = lambert(NX, NY, **LAMBERT_HRRR)
    (out / "grid.grib2").write_bytes(message)
    h = ec.codes_new_from_message(message)
    times = []
    deadline = time.perf_counter() + 3.0
    while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 100):
        t0 = time.perf_counter()
        lat = ec.codes_get_array(h, "latitudes")
        lon = ec.codes_get_array(h, "longitudes")
        times.append(time.perf_counter() - t0)
    ec.codes_release(h)
    assert lat.size == NX * NY and lon.size == NX * NY
    print(f"{statistics.median(times) * 1e3:.4f}")


if __name__ == "__main__":
    main()
