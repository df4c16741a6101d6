#!/usr/bin/env python3
"""Peer side of the grib_complex benchmark.

Usage: grib_complex_peer.py OUT_DIR

Writes OUT_DIR/field.grib2, a 1799 x 1059 Lambert conformal field in complex packing with
second-order spatial differencing written by ecCodes (the packing of most NCEP model output),
then times ecCodes decoding it (message to values) and prints the median time of one decode in
milliseconds.
"""
import eccodes as ec
import numpy as np

from grib_simple_peer import NX, NY, lambert, peer_main


def write_field(path):
    h = lambert(NX, NY)
    ec.codes_set(h, "packingType", "grid_complex_spatial_differencing")
    ec.codes_set(h, "orderOfSpatialDifferencing", 2)
    ec.codes_set(h, "bitsPerValue", 12)
    y, x = np.mgrid[0:NY, 0:NX]
    noise = np.random.default_rng(7).normal(0.0, 0.4, x.shape)
    values = 280.0 + 15.0 * np.sin(x / 97.0) * np.cos(y / 61.0) + 0.01 * x + noise
    ec.codes_set_values(h, values.ravel())
    assert ec.codes_get(h, "orderOfSpatialDifferencing") == 2
    path.write_bytes(ec.codes_get_message(h))
    ec.codes_release(h)


if __name__ == "__main__":
    peer_main(write_field)
