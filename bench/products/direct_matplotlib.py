"""Draws the direct benchmarks' maps with matplotlib, for the comparison.

Usage: direct_matplotlib.py FIELDS MANIFEST NX NY WIDTH HEIGHT OUT_DIR REPEATS BASEMAP_DIR
FIELDS and MANIFEST are what bench/products/direct_hour.hpp writes: latitudes, longitudes and
each recipe's filled, contour and wind arrays (float32, NX x NY each). One map: the grid projected
to the HRRR Lambert plane with pyproj, the filled field as pcolormesh on 16 levels, black contour
lines on 12 levels when the recipe has a contour field, barbs every 40th point when it has winds,
the committed Natural Earth 10m coastline, country and state lines (read once; projected per map),
colour bar and title, the Agg PNG written and its SHA-256 taken. cartopy is not installed here, so
the projection step is pyproj's. One thread.

Prints one line per recipe, "slug best_ms" over REPEATS maps after one warm-up, then
"all total_ms": one pass over every recipe in turn after a warm-up pass.
"""
import hashlib
import multiprocessing
import os
import sys
import time

import matplotlib
import numpy as np

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import shapefile  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from pyproj import Transformer  # noqa: E402

BOUNDS = (-127.0, -66.0, 23.0, 51.0)
LCC = "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs"


def load_lines(folder):
    lines = []
    for name in ("ne_10m_coastline", "ne_10m_admin_0_boundary_lines_land", "ne_10m_admin_1_states_provinces_lines"):
        for shape in shapefile.Reader(os.path.join(folder, name + ".shp")).shapes():
            b = shape.bbox
            if b[2] < BOUNDS[0] - 5 or b[0] > BOUNDS[1] + 5 or b[3] < BOUNDS[2] - 5 or b[1] > BOUNDS[3] + 5:
                continue
            pts = np.asarray(shape.points, dtype=np.float64)
            parts = list(shape.parts) + [len(pts)]
            for a, z in zip(parts[:-1], parts[1:]):
                if z - a > 1:
                    lines.append(pts[a:z])
    return lines


def draw(recipe, lat, lon, lines, w, h, png):
    slug, title, filled, contour, u, v = recipe
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", LCC, always_xy=True)
    x, y = t.transform(lon.astype(np.float64), lat.astype(np.float64))
    segs = []
    for seg in lines:
        sx, sy = t.transform(seg[:, 0], seg[:, 1])
        segs.append(np.column_stack([sx, sy]))
    x0, y0 = t.transform(BOUNDS[0], BOUNDS[2])
    x1, y1 = t.transform(BOUNDS[1], BOUNDS[3])
    fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
    ax = fig.add_axes([0.02, 0.06, 0.86, 0.86])
    lo, hi = float(np.nanmin(filled)), float(np.nanmax(filled))
    m = ax.pcolormesh(x, y, filled, cmap="turbo", vmin=lo, vmax=hi if hi > lo else lo + 1, shading="nearest")
    if contour is not None:
        ax.contour(x, y, contour, levels=12, colors="black", linewidths=1)
    if u is not None:
        s = (slice(None, None, 40), slice(None, None, 40))
        ax.barbs(x[s], y[s], u[s], v[s], length=5, linewidth=0.6)
    ax.add_collection(LineCollection(segs, colors="#303030", linewidths=0.6))
    ax.set_xlim(min(x0, x.min()), max(x1, x.max()))
    ax.set_ylim(min(y0, y.min()), max(y1, y.max()))
    ax.set_xticks([])
    ax.set_yticks([])
    fig.colorbar(m, cax=fig.add_axes([0.9, 0.06, 0.02, 0.86]))
    fig.text(0.02, 0.97, title, fontsize=13, fontweight="bold", va="top")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    with open(png, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


_DRAW_ONE = None
_RECIPES = []


def _draw_index(i):
    return _DRAW_ONE(_RECIPES[i])


def main():
    path, manifest, nx, ny, w, h, out, repeats, basemap = sys.argv[1:10]
    workers = int(sys.argv[10]) if len(sys.argv) > 10 else 1
    nx, ny, w, h, repeats = int(nx), int(ny), int(w), int(h), int(repeats)
    data = np.fromfile(path, dtype="<f4")
    grids = data.reshape(-1, ny, nx)
    lat, lon = grids[0], grids[1]
    at = 2
    recipes = []
    with open(manifest) as f:
        for row in f:
            slug, fl, co, wi, title = row.rstrip("\n").split(" ", 4)
            filled = grids[at] if fl == "1" else None
            at += int(fl)
            contour = grids[at] if co == "1" else None
            at += int(co)
            u = v = None
            if wi == "1":
                u, v = grids[at], grids[at + 1]
                at += 2
            recipes.append((slug, title, filled, contour, u, v))
    lines = load_lines(basemap)
    _RECIPES[:] = recipes
    if repeats > 0:
        for r in recipes:
            png = os.path.join(out, "peer_" + r[0] + ".png")
            draw(r, lat, lon, lines, w, h, png)
            times = []
            for _ in range(repeats):
                t0 = time.perf_counter()
                draw(r, lat, lon, lines, w, h, png)
                times.append((time.perf_counter() - t0) * 1000.0)
            print(f"{r[0]} {min(times):.1f}")
    else:
        def draw_one(r):
            return draw(r, lat, lon, lines, w, h, os.path.join(out, "peer_" + r[0] + ".png"))

        if workers > 1:
            # The lane's peer at the lane's parallelism: matplotlib is not thread-safe, so its
            # fastest normal path is one forked process per worker, each drawing whole maps.
            global _DRAW_ONE
            _DRAW_ONE = draw_one
            with multiprocessing.get_context("fork").Pool(workers) as pool:
                pool.map(_draw_index, range(len(recipes)), chunksize=1)  # the warm-up pass
                t0 = time.perf_counter()
                pool.map(_draw_index, range(len(recipes)), chunksize=1)
                print(f"all {(time.perf_counter() - t0) * 1000.0:.1f}")
            return
        for r in recipes:  # the warm-up pass
            draw_one(r)
        t0 = time.perf_counter()
        for r in recipes:
            draw_one(r)
        print(f"all {(time.perf_counter() - t0) * 1000.0:.1f}")


if __name__ == "__main__":
    main()
