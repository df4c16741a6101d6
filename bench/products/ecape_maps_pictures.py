#!/usr/bin/env python3
"""The native-field pictures beside the ecape_maps benchmark, and matplotlib's pictures of the
same data for the eye to compare.

Usage: ecape_maps_pictures.py gfs OUT_DIR          writes OUT_DIR/gfs_native.grib2 (ecCodes)
       ecape_maps_pictures.py hrrr OUT_DIR         writes the HRRR-like hour of hrrr() below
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
    ni, nj = 1440, 721
    lat = 90.0 - 0.25 * np.arange(nj)
    lon = 0.25 * np.arange(ni)
    la, lo = np.meshgrid(np.radians(lat), np.radians(lon), indexing="ij")
    belt = 2500.0 * np.exp(-((np.degrees(la) - 8.0) / 12.0) ** 2) * (0.55 + 0.45 * np.cos(3.0 * lo))
    # A cell on the date line at 20 N: its great-circle distance is continuous across 180.
    d = np.arccos(np.clip(np.sin(la) * np.sin(np.radians(20)) + np.cos(la) * np.cos(np.radians(20)) *
                          np.cos(lo - np.pi), -1, 1))
    cape = belt + 4000.0 * np.exp(-(d / np.radians(6.0)) ** 2)
    write_cape(Path(out, "gfs_native.grib2"), [
        ("Ni", ni), ("Nj", nj), ("latitudeOfFirstGridPointInDegrees", 90.0),
        ("longitudeOfFirstGridPointInDegrees", 0.0), ("latitudeOfLastGridPointInDegrees", -90.0),
        ("longitudeOfLastGridPointInDegrees", 359.75), ("iDirectionIncrementInDegrees", 0.25),
        ("jDirectionIncrementInDegrees", 0.25), ("numberOfDataPoints", ni * nj)], cape)


def write_cape(path, grid_keys, cape):
    """One surface CAPE message (0, 7, 6 on the ground) of the grid keys and values."""
    import eccodes as ec
    h = ec.codes_grib_new_from_samples("regular_ll_sfc_grib2")
    for k, v in grid_keys + [("discipline", 0), ("parameterCategory", 7), ("parameterNumber", 6),
                             ("typeOfFirstFixedSurface", 1), ("scaleFactorOfFirstFixedSurface", 0),
                             ("scaledValueOfFirstFixedSurface", 0), ("bitsPerValue", 16)]:
        ec.codes_set(h, k, v)
    ec.codes_set_values(h, cape.ravel())
    path.write_bytes(ec.codes_get_message(h))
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




def hrrr(out):
    """An HRRR-like hour on a 30 x 24 Lambert grid of 40 km: OUT/hrrr_sfc.grib2 whose surface
    CAPE is MetPy's surface-based CAPE of each column, and OUT/hrrr_columns.f64 with the
    columns themselves (NX NY NZ, the NZ levels in hPa, then psfc Pa, t2 K, q2 kg/kg, u10, v10,
    then per level gh m, t degC, q kg/kg, u, v; grids in the file's storage order, south row
    first)."""
    import eccodes as ec
    import metpy.calc as mpcalc
    from metpy.units import units

    nx, ny = 30, 24
    levels = np.arange(1000.0, 99.0, -50.0)
    keys = [("gridDefinitionTemplateNumber", 30), ("Nx", nx), ("Ny", ny), ("shapeOfTheEarth", 6),
            ("scanningMode", 64), ("latitudeOfFirstGridPointInDegrees", 30.0),
            ("longitudeOfFirstGridPointInDegrees", 253.0), ("LaDInDegrees", 38.5), ("LoVInDegrees", 262.5),
            ("Latin1InDegrees", 38.5), ("Latin2InDegrees", 38.5), ("latitudeOfSouthernPoleInDegrees", -90.0),
            ("longitudeOfSouthernPoleInDegrees", 0.0), ("DxInMetres", 40000.0), ("DyInMetres", 40000.0),
            ("numberOfDataPoints", nx * ny)]
    j, i = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
    x, y = i / nx, j / ny
    warm = 296.0 + 8.0 * (1 - y) + 3.0 * np.sin(6 * x)
    moist = 0.008 + 0.009 * (0.5 + 0.5 * np.cos(4 * x - 2 * y)) * (1 - 0.5 * y)
    psfc = 100800.0 + 300.0 * np.cos(3 * x)
    t2, q2 = warm, moist
    u10, v10 = 3.0 + 2 * y, 6.0 - 2 * x
    gh, tc, q, u, v = [], [], [], [], []
    for hpa in levels:
        z = (warm / 0.0065) * (1 - (hpa * 100 / psfc) ** (287.04 * 0.0065 / 9.80665))
        zc = np.minimum(z, 12000.0)
        gh.append(z)
        tc.append(warm - 0.0065 * zc - 273.15)
        q.append(np.maximum(moist * np.exp(-z / 2200.0), 1e-6))
        u.append(u10 + 0.003 * z)
        v.append(v10 * np.exp(-z / 3000.0))
    gh, tc, q, u, v = map(np.array, (gh, tc, q, u, v))
    cape = np.zeros((ny, nx))
    for jj in range(ny):
        for ii in range(nx):
            keep = levels * 100 < psfc[jj, ii]
            p = np.concatenate([[psfc[jj, ii]], levels[keep] * 100]) * units.Pa
            t = np.concatenate([[t2[jj, ii]], tc[keep, jj, ii] + 273.15]) * units.K
            w = np.concatenate([[q2[jj, ii]], q[keep, jj, ii]]) * units("kg/kg")
            td = mpcalc.dewpoint(mpcalc.vapor_pressure(p, w))
            c, _ = mpcalc.surface_based_cape_cin(p, t, td)
            cape[jj, ii] = c.m_as("J/kg")
    write_cape(Path(out, "hrrr_sfc.grib2"), keys, cape)
    parts = [np.array([nx, ny, len(levels)], dtype=float), levels, psfc, t2, q2, u10, v10, gh, tc, q, u, v]
    np.concatenate([a.ravel() for a in parts]).astype("<f8").tofile(Path(out, "hrrr_columns.f64"))


if __name__ == "__main__":
    if sys.argv[1] == "gfs":
        gfs(sys.argv[2])
    elif sys.argv[1] == "hrrr":
        hrrr(sys.argv[2])
    else:
        draw(sys.argv[2], sys.argv[3], *map(float, sys.argv[4:8]))
