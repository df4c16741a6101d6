"""The map_from_grib benchmark's peer: the same map from the same served GRIB file, the way a
Python user would draw it by the fastest normal path, on one thread.

Usage: map_from_grib_peer.py BASE_URL REL OUT_PNG BASEMAP_DIR REPEATS

One map: the ".idx" inventory fetched and read, the three messages the map needs (PRMSL and the
10 m winds) fetched by their byte ranges, as ours are, and decoded with ecCodes; the grid's
points in the Lambert plane from the message's first point and increments (pyproj once for that
point, which is quicker than ecCodes' latitudes and longitudes); the wind speed in knots filled
as an image over the grid's extent (the grid is regular in the map's plane) in 90 intervals from
10 to 60 kt (as our isotach scale), the isobars every 4 hPa
with inline clabel labels, barbs at about 23 x 14 points of the grid (as our strides), the
committed Natural Earth 10m coastlines, borders and state lines projected with pyproj, the H and
L marks at the extremes that scipy.ndimage's minimum and maximum filters find, colour bar and
title, and the Agg PNG of the same size written to OUT_PNG (a temporary file synced and renamed,
as ours is). The lines are read from their shapefiles once per process, in the first map's time,
as our basemap is loaded once.

Prints "cold MS" for the first map of the process and "warm MS" for the quickest of REPEATS maps
after it.
"""
import os
import sys
import time
import urllib.request

import matplotlib

matplotlib.use("Agg")
import eccodes as ec  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.colors import BoundaryNorm  # noqa: E402
from pyproj import Transformer  # noqa: E402
from scipy import ndimage  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import direct_matplotlib as dm  # noqa: E402

WANTED = [("PRMSL", "mean sea level"), ("UGRD", "10 m above ground"), ("VGRD", "10 m above ground")]
EARTH = "+proj=longlat +R=6371229 +no_defs"


def fetch(url, start=None, end=None):
    req = urllib.request.Request(url)
    if start is not None:
        req.add_header("Range", f"bytes={start}-{end}")
    with urllib.request.urlopen(req) as r:
        return r.read()


def ranges(idx_text, size_hint):
    """(start, end) of each wanted message, from the inventory's offsets."""
    rows = [line.split(":") for line in idx_text.splitlines() if line]
    starts = [int(r[1]) for r in rows]
    out = {}
    for i, r in enumerate(rows):
        key = (r[3], r[4])
        if key in WANTED:
            out[key] = (starts[i], starts[i + 1] - 1 if i + 1 < len(rows) else size_hint)
    return [out[k] for k in WANTED]


def load(base, rel):
    idx = fetch(f"{base}/{rel}.idx").decode()
    fields, grid = [], None
    for start, end in ranges(idx, ""):
        blob = fetch(f"{base}/{rel}", start, end)
        h = ec.codes_new_from_message(blob)
        nx, ny = ec.codes_get(h, "Nx"), ec.codes_get(h, "Ny")
        fields.append(ec.codes_get_values(h).reshape(ny, nx))
        if grid is None:
            grid = {k: ec.codes_get(h, k) for k in ("latitudeOfFirstGridPointInDegrees",
                                                   "longitudeOfFirstGridPointInDegrees", "LoVInDegrees",
                                                   "Latin1InDegrees", "Latin2InDegrees", "LaDInDegrees",
                                                   "DxInMetres", "DyInMetres")}
            grid.update(nx=nx, ny=ny)
        ec.codes_release(h)
    return fields, grid


def plane(grid):
    lov = grid["LoVInDegrees"] - 360.0 if grid["LoVInDegrees"] > 180 else grid["LoVInDegrees"]
    lcc = (f"+proj=lcc +lat_1={grid['Latin1InDegrees']} +lat_2={grid['Latin2InDegrees']} +lon_0={lov} "
           f"+lat_0={grid['LaDInDegrees']} +R=6371229 +no_defs")
    t = Transformer.from_proj(EARTH, lcc, always_xy=True)
    x0, y0 = t.transform(grid["longitudeOfFirstGridPointInDegrees"], grid["latitudeOfFirstGridPointInDegrees"])
    x = x0 + grid["DxInMetres"] * np.arange(grid["nx"])
    y = y0 + grid["DyInMetres"] * np.arange(grid["ny"])
    return x, y, t


def extremes(field, size):
    """The (row, column) of each strict minimum and maximum over a SIZE window, away from the edge."""
    lo = np.argwhere((field == ndimage.minimum_filter(field, size=size, mode="nearest")))
    hi = np.argwhere((field == ndimage.maximum_filter(field, size=size, mode="nearest")))
    edge = size // 2
    def inside(p):
        return p[(p[:, 0] > edge) & (p[:, 0] < field.shape[0] - edge) & (p[:, 1] > edge) &
                 (p[:, 1] < field.shape[1] - edge)]
    return inside(lo), inside(hi)


def draw(base, rel, png, lines, w, h):
    (mslp, u, v), grid = load(base, rel)
    x, y, t = plane(grid)
    segs = []
    for seg in lines:
        sx, sy = t.transform(seg[:, 0], seg[:, 1])
        segs.append(np.column_stack([sx, sy]))
    hpa = mslp / 100.0
    knots = np.hypot(u, v) * 1.943844
    fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
    ax = fig.add_axes(dm.AXES)
    levels = np.linspace(10.0, 60.0, 91)
    cmap = plt.get_cmap("plasma_r", 90).with_extremes(over="#8b6914")
    # The grid is regular in the map's plane, so an image over its extent is the fill (about
    # twice as quick as pcolormesh of the same cells).
    half_x, half_y = grid["DxInMetres"] / 2.0, grid["DyInMetres"] / 2.0
    m = ax.imshow(knots, cmap=cmap, norm=BoundaryNorm(levels, 90), origin="lower", interpolation="nearest",
                  extent=(x[0] - half_x, x[-1] + half_x, y[0] - half_y, y[-1] + half_y), aspect="auto")
    isobars = np.arange(np.floor(hpa.min() / 4.0) * 4.0, hpa.max() + 4.0, 4.0)
    cs = ax.contour(x, y, hpa, levels=isobars, colors="black", linewidths=1.0)
    ax.clabel(cs, fmt="%d", fontsize=8, inline=True)
    sy, sx = max(1, grid["ny"] // 14), max(1, grid["nx"] // 23)
    ax.barbs(x[::sx], y[::sy], (u * 1.943844)[::sy, ::sx], (v * 1.943844)[::sy, ::sx], length=6, linewidth=0.7)
    lows, highs = extremes(hpa, 151)
    for points, mark, colour in ((lows, "L", "#b22222"), (highs, "H", "#1f4e9c")):
        for j, i in points:
            ax.text(x[i], y[j], mark, color=colour, fontsize=18, fontweight="bold", ha="center", va="center")
            ax.text(x[i], y[j], f"\n\n{hpa[j, i]:.1f}", color=colour, fontsize=9, ha="center", va="center")
    ax.add_collection(LineCollection(segs, colors="#303030", linewidths=0.6))
    limits = dm.frame_limits(*np.meshgrid(x[[0, -1]], y[[0, -1]]))
    ax.set_xlim(limits[0], limits[1])
    ax.set_ylim(limits[2], limits[3])
    ax.set_xticks([])
    ax.set_yticks([])
    fig.colorbar(m, cax=fig.add_axes([0.9, 0.06, 0.02, 0.86]), ticks=np.arange(10, 61, 5)).minorticks_off()
    fig.text(0.02, 0.97, "MSLP / 10m Winds", fontsize=13, fontweight="bold", va="top")
    with open(png + ".tmp", "wb") as f:
        fig.savefig(f, format="png", dpi=100)
        f.flush()
        os.fsync(f.fileno())
    os.replace(png + ".tmp", png)
    plt.close(fig)


def main():
    base, rel, png, basemap, repeats = sys.argv[1:6]
    w, h = 1400, 1100
    dm.AXES_ASPECT = (dm.AXES[2] * w) / (dm.AXES[3] * h)
    t0 = time.perf_counter()
    lines = dm.load_lines(basemap)
    draw(base, rel, png, lines, w, h)
    print(f"cold {(time.perf_counter() - t0) * 1000.0:.1f}")
    best = float("inf")
    for _ in range(int(repeats)):
        t0 = time.perf_counter()
        draw(base, rel, png, lines, w, h)
        best = min(best, (time.perf_counter() - t0) * 1000.0)
    print(f"warm {best:.1f}")


if __name__ == "__main__":
    main()
