#!/usr/bin/env python3
"""Peer pictures to put beside velmor's ABI maps: matplotlib pcolormesh of a band (or numpy's
GeoColor) on pyproj-navigated positions, projected with pyproj onto the same Lambert conformal
cone (parallels 30 and 60) that the maps use, cropped to the same box, in the band's own colour
table. Not a test; for looking.

    goes_imagery_look.py band FILE BAND WEST EAST SOUTH NORTH OUT.png
    goes_imagery_look.py geocolor C01 C02 C03 WEST EAST SOUTH NORTH OUT.png [GLM_DIR]
"""
import glob
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import netCDF4  # noqa: E402
import numpy as np  # noqa: E402
import pyproj  # noqa: E402
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402

from goes_imagery_oracles import axes, geocolor  # noqa: E402
from goes_oracles import lat_lon, scaled_values  # noqa: E402

BAND13 = [(188, 0xffffff), (202, 0xdaeffe), (216, 0x8fcceb), (230, 0x5392ca), (244, 0x435b9a), (258, 0x574c7a),
          (272, 0x635f66), (288, 0x484848), (306, 0x242424), (328, 0x040404)]
REFL = [(0, 0x030508), (0.18, 0x181d23), (0.36, 0x3d454e), (0.56, 0x76808a), (0.76, 0xbec5cc), (1, 0xfcfdfe)]


def navigate(path):
    return lat_lon(path, "x")


def lcc(west, east, south, north):
    c = ((west % 360 + east % 360 + (360 if east % 360 < west % 360 else 0)) / 2 + 180) % 360 - 180
    crs = pyproj.CRS(f"+proj=lcc +lat_1=30 +lat_2=60 +lat_0={(south + north) / 2} +lon_0={c} +R=6370000 +units=m")
    return pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)


def frame(ax, t, west, east, south, north):
    lons = np.concatenate([np.linspace(west, east, 50), np.full(50, east), np.linspace(east, west, 50), np.full(50, west)])
    lats = np.concatenate([np.full(50, south), np.linspace(south, north, 50), np.full(50, north), np.linspace(north, south, 50)])
    bx, by = t.transform(lons, lats)
    ax.set_xlim(bx.min(), bx.max())
    ax.set_ylim(by.min(), by.max())
    ax.set_aspect("equal")


def table_cmap(stops, start, end, step):
    levels = list(np.arange(start, end, step)) + [end]
    cols = []
    for l0, l1 in zip(levels[:-1], levels[1:]):
        m = (l0 + l1) / 2
        k = next((i for i, s in enumerate(stops) if s[0] >= m), len(stops) - 1)
        k = max(k, 1)
        (v0, c0), (v1, c1) = stops[k - 1], stops[k]
        f = np.clip((m - v0) / (v1 - v0), 0, 1)
        rgb0 = np.array([(c0 >> 16) & 255, (c0 >> 8) & 255, c0 & 255])
        rgb1 = np.array([(c1 >> 16) & 255, (c1 >> 8) & 255, c1 & 255])
        cols.append((rgb0 + (rgb1 - rgb0) * f) / 255)
    cmap = ListedColormap(cols)
    cmap.set_under(cols[0])
    cmap.set_over(cols[-1])
    return cmap, BoundaryNorm(levels, len(cols))


def band(path, n, west, east, south, north, out):
    lat, lon = navigate(path)
    v, _ = scaled_values(path, "CMI")
    t = lcc(west, east, south, north)
    px, py = t.transform(np.nan_to_num(lon), np.nan_to_num(lat))
    v = np.ma.masked_invalid(np.where(np.isfinite(lat), v, np.nan))
    cmap, norm = table_cmap(BAND13, 188, 328, 1.5) if n >= 7 else table_cmap(REFL, 0, 1, 0.0125)
    fig, ax = plt.subplots(figsize=(10, 8))
    m = ax.pcolormesh(px, py, v, cmap=cmap, norm=norm, shading="nearest")
    fig.colorbar(m, ax=ax, orientation="horizontal", fraction=0.05)
    frame(ax, t, west, east, south, north)
    ax.set_title(f"Band {n} (matplotlib + pyproj)")
    fig.savefig(out, dpi=100)


def geocolor_look(c01, c02, c03, west, east, south, north, out, glm=None):
    lat, lon = navigate(c02)
    px32 = geocolor(c01, c02, c03)
    rgba = np.stack([(px32 >> s) & 255 for s in (0, 8, 16, 24)], axis=-1).astype(np.float64) / 255
    t = lcc(west, east, south, north)
    x, y = t.transform(np.nan_to_num(lon), np.nan_to_num(lat))
    fig, ax = plt.subplots(figsize=(10, 8))
    ax.set_facecolor("#d8d8d8")
    ok = np.isfinite(lat) & (rgba[..., 3] > 0)
    ax.scatter(x[ok], y[ok], c=rgba[ok].reshape(-1, 4), s=12, marker="s", linewidths=0)
    if glm:
        for f in sorted(glob.glob(glm + "/*.nc")):
            with netCDF4.Dataset(f) as nc:
                fx, fy = t.transform(np.asarray(nc["flash_lon"][:], float), np.asarray(nc["flash_lat"][:], float))
                ax.plot(fx, fy, "+", color="orange", ms=5)
    frame(ax, t, west, east, south, north)
    ax.set_title("GeoColor (numpy + matplotlib + pyproj)")
    fig.savefig(out, dpi=100)


if __name__ == "__main__":
    a = sys.argv
    if a[1] == "band":
        band(a[2], int(a[3]), *map(float, a[4:8]), a[8])
    else:
        geocolor_look(a[2], a[3], a[4], *map(float, a[5:9]), a[9], a[10] if len(a) > 10 else None)
