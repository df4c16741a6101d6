#!/usr/bin/env python3
"""The native-field pictures beside the ecape_maps benchmark, and matplotlib's pictures of the
same data for the eye to compare.

Usage: ecape_maps_pictures.py gfs OUT_DIR          writes OUT_DIR/gfs_native.grib2 (ecCodes)
       ecape_maps_pictures.py draw OUT_DIR NAME W E S N   draws OUT_DIR/NAME.f64 with matplotlib

"gfs": a global 0.25-degree GFS-like file (longitudes 0 .. 359.75, north first) whose surface
CAPE (discipline 0, category 7, number 6 on the ground) is a smooth field with a storm belt
and a cell centred on 180 degrees, so that a seam at the date line would show.
"draw": NAME.f64 holds NX NY (two float64) then latitudes, longitudes and values (float64);
the map is pcolormesh on pyproj's Plate Carree centred on the box (cartopy is not installed)
with the CAPE levels, written to NAME_matplotlib.png.
"""
import sys
from pathlib import Path

import numpy as np


def gfs(out):
    import eccodes as ec
    ni, nj = 1440, 721
    lat = 90.0 - 0.25 * np.arange(nj)
    lon = 0.25 * np.arange(ni)
    la, lo = np.meshgrid(np.radians(lat), np.radians(lon), indexing="ij")
    belt = 2500.0 * np.exp(-((np.degrees(la) - 8.0) / 12.0) ** 2) * (0.55 + 0.45 * np.cos(3.0 * lo))
    # A cell on the date line at 20 N: its great-circle distance is continuous across 180.
    d = np.arccos(np.clip(np.sin(la) * np.sin(np.radians(20)) + np.cos(la) * np.cos(np.radians(20)) *
                          np.cos(lo - np.pi), -1, 1))
    cape = belt + 4000.0 * np.exp(-(d / np.radians(6.0)) ** 2)
    h = ec.codes_grib_new_from_samples("regular_ll_sfc_grib2")
    for k, v in [("Ni", ni), ("Nj", nj), ("latitudeOfFirstGridPointInDegrees", 90.0),
                 ("longitudeOfFirstGridPointInDegrees", 0.0), ("latitudeOfLastGridPointInDegrees", -90.0),
                 ("longitudeOfLastGridPointInDegrees", 359.75), ("iDirectionIncrementInDegrees", 0.25),
                 ("jDirectionIncrementInDegrees", 0.25), ("numberOfDataPoints", ni * nj),
                 ("discipline", 0), ("parameterCategory", 7), ("parameterNumber", 6),
                 ("typeOfFirstFixedSurface", 1), ("scaleFactorOfFirstFixedSurface", 0),
                 ("scaledValueOfFirstFixedSurface", 0), ("bitsPerValue", 16)]:
        ec.codes_set(h, k, v)
    ec.codes_set_values(h, cape.ravel())
    Path(out, "gfs_native.grib2").write_bytes(ec.codes_get_message(h))
    ec.codes_release(h)


def draw(out, name, w, e, s, n):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import BoundaryNorm
    from pyproj import Transformer

    raw = np.fromfile(Path(out, f"{name}.f64"), dtype="<f8")
    nx, ny = int(raw[0]), int(raw[1])
    lat, lon, v = raw[2:].reshape(3, ny, nx)
    centre = w + ((e - w) % 360.0) / 2.0
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", f"+proj=eqc +lon_0={centre} +R=6371229 +no_defs",
                              always_xy=True)
    x, y = t.transform(lon, lat)
    # pcolormesh needs monotonic columns: sort them by their projected x (the rows are parallels).
    order = np.argsort(x[0], kind="stable")
    x, y, v = x[:, order], y[:, order], v[:, order]
    fig = plt.figure(figsize=(11, 8.5), dpi=100)
    ax = fig.add_axes([0.03, 0.08, 0.85, 0.84])
    levels = [0, 100, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000]
    m = ax.pcolormesh(x, y, v, cmap="YlOrRd", norm=BoundaryNorm(levels, 256, extend="max"), shading="nearest")
    x0, y0 = t.transform(centre - ((e - w) % 360.0) / 2.0, s)
    x1, y1 = t.transform(centre + ((e - w) % 360.0) / 2.0, n)
    ax.set_xlim(x0, x1)
    ax.set_ylim(y0, y1)
    fig.colorbar(m, cax=fig.add_axes([0.9, 0.08, 0.02, 0.84]))
    fig.text(0.03, 0.97, f"{name} (matplotlib + pyproj)", fontsize=13, fontweight="bold", va="top")
    fig.savefig(Path(out, f"{name}_matplotlib.png"), dpi=100)


if __name__ == "__main__":
    if sys.argv[1] == "gfs":
        gfs(sys.argv[2])
    else:
        draw(sys.argv[2], sys.argv[3], *map(float, sys.argv[4:8]))
