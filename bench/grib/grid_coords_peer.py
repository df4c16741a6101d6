#!/usr/bin/env python3
"""Peer side of the grid_coords benchmark.

Usage: grid_coords_peer.py OUT_DIR

Writes OUT_DIR/grid.grib2, HRRR's 1799 x 1059 Lambert conformal grid written by ecCodes, then
times ecCodes computing the latitudes and longitudes of every point and prints the median time
of one computation in milliseconds.

ecCodes' fastest way to both coordinates is codes_grib_get_data, which walks the grid once and
fills latitudes, longitudes and values together (asking for the "latitudes" and "longitudes"
keys walks it twice). Its Python wrapper turns the result into one object per point, so the C
function is called directly through the binding's own cffi library, into arrays allocated per
call as ours are. The field is constant (no bits per value), so the values it fills as well
cost one pass of stores.
"""
import statistics
import sys
import time
from pathlib import Path

import eccodes as ec
import gribapi
import numpy as np
from gribapi.bindings import ffi, lib

# The same grid writer as the coordinate tests use.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "grib"))
from gen_grid_fixtures import LAMBERT_HRRR, lambert  # noqa: E402

NX, NY = 1799, 1059


def coordinates(handle, n):
    """Latitudes and longitudes of every point, in one walk of the grid."""
    lat, lon, values = np.empty(n), np.empty(n), np.empty(n)
    err = lib.grib_get_data(handle, ffi.from_buffer("double[]", lat), ffi.from_buffer("double[]", lon),
                            ffi.from_buffer("double[]", values))
    gribapi.GRIB_CHECK(err)
    return lat, lon


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    message = lambert(NX, NY, **LAMBERT_HRRR)
    (out / "grid.grib2").write_bytes(message)
    h = ec.codes_new_from_message(message)
    handle = gribapi.get_handle(h)
    n = ec.codes_get(h, "numberOfDataPoints")
    assert n == NX * NY
    times = []
    deadline = time.perf_counter() + 3.0
    while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 100):
        t0 = time.perf_counter()
        lat, lon = coordinates(handle, n)
        times.append(time.perf_counter() - t0)
    # The one walk gives what the two key reads give.
    assert np.array_equal(lat, ec.codes_get_array(h, "latitudes"))
    assert np.array_equal(lon, ec.codes_get_array(h, "longitudes"))
    ec.codes_release(h)
    print(f"{statistics.median(times) * 1e3:.4f}")


if __name__ == "__main__":
    main()
