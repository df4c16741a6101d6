#!/usr/bin/env python3
"""Peer side of the abi_navigation benchmark: pyproj's geos projection (sweep x) on the scan
angles of a full-disk file, as our side reads them (f64 arithmetic on the packed int16 angles,
rounded to f32), one thread, warm-up then the median of the runs, in milliseconds.

Usage: abi_navigation_peer.py FILE RUNS
"""
import statistics
import sys
import time

import netCDF4
import numpy as np
import pyproj


def angles(nc, name):
    v = nc[name]
    v.set_auto_maskandscale(False)
    raw = v[:].astype(np.float64)
    return (raw * np.float64(v.scale_factor) + np.float64(v.add_offset)).astype(np.float32).astype(np.float64)


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    with netCDF4.Dataset(path) as nc:
        x, y = angles(nc, "x"), angles(nc, "y")
        p = nc["goes_imager_projection"]
        h, a, b, lon0 = (float(p.getncattr(k)) for k in ("perspective_point_height", "semi_major_axis",
                                                           "semi_minor_axis", "longitude_of_projection_origin"))
    t = pyproj.Transformer.from_crs(
        pyproj.CRS(f"+proj=geos +h={h!r} +a={a!r} +b={b!r} +lon_0={lon0!r} +sweep=x +units=m +no_defs"),
        "EPSG:4326", always_xy=True)
    xx, yy = np.meshgrid(x * h, y * h)

    def once():
        lon, lat = t.transform(xx, yy, errcheck=False)
        # The same output as ours: f32 lists.
        return lat.astype(np.float32), lon.astype(np.float32)

    once()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        once()
        times.append(time.perf_counter() - t0)
    print(statistics.median(times) * 1e3)


if __name__ == "__main__":
    main()
