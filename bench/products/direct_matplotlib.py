"""Draws the direct benchmarks' maps with matplotlib, for the comparison.

Usage: direct_matplotlib.py FIELDS MANIFEST NX NY WIDTH HEIGHT OUT_DIR REPEATS BASEMAP_DIR [WORKERS [PNG_LEVEL [PASSES]]]
FIELDS and MANIFEST are what bench/products/direct_hour.hpp writes: latitudes, longitudes and, per
recipe, what our map of it draws (float32, NX x NY each) with a JSON list of its styling. One map:
the grid projected to the HRRR Lambert plane with pyproj, the filled field (our display units) as
pcolormesh in our level intervals and colours, each contour layer with our levels, colour and
width, each barb layer (knots) at our strides, the committed Natural Earth 10m coastline, country
and state lines (read once; projected with the grid), colour bar and title, the Agg PNG written
written as ours is (a temporary file synced to disk and renamed) and its SHA-256 taken (PNG_LEVEL "default" leaves savefig's zlib level as it is, a number 0-9
passes it to Pillow as compress_level, the way our Fast setting compresses at a low level). cartopy is not installed here, so the projection step is pyproj's. One
thread per process. Our streamline layers (the manifest counts them) are not drawn here.

The grid and lines are projected once, before the first warm-up map, as our lanes keep the frame
they built for their first map. Prints one line per recipe, "slug best_ms" over REPEATS maps after
one warm-up, or with REPEATS 0 "all total_ms": the quickest of PASSES (1) timed passes over every
recipe after a warm-up pass, the maps drawn in WORKERS forked processes.
"""
import hashlib
import json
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
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402
from pyproj import Transformer  # noqa: E402

BOUNDS = (-127.0, -66.0, 23.0, 51.0)
AXES = [0.02, 0.06, 0.86, 0.86]
AXES_ASPECT = 1.0  # set from the figure size in main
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


def project(lat, lon, lines):
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", LCC, always_xy=True)
    x, y = t.transform(lon.astype(np.float64), lat.astype(np.float64))
    segs = []
    for seg in lines:
        sx, sy = t.transform(seg[:, 0], seg[:, 1])
        segs.append(np.column_stack([sx, sy]))
    return x, y, segs, frame_limits(x, y)


def frame_limits(x, y):
    """The grid's box with a 2% margin, widened to the axes' shape (equal scales), as ours frames it."""
    x0, x1, y0, y1 = x.min(), x.max(), y.min(), y.max()
    px, py = 0.02 * (x1 - x0), 0.02 * (y1 - y0)
    x0, x1, y0, y1 = x0 - px, x1 + px, y0 - py, y1 + py
    cx, cy, w, h = (x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0
    if w / h > AXES_ASPECT:
        h = w / AXES_ASPECT
    else:
        w = h * AXES_ASPECT
    return cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2


PNG_KWARGS = {}  # set from PNG_LEVEL in main


def draw(recipe, frame, w, h, png):
    x, y, segs, limits = frame
    fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
    ax = fig.add_axes(AXES)
    fill = recipe["fill"]
    if fill is not None:
        cmap = ListedColormap(fill["colors"])
        if fill["under"]:
            cmap.set_under(fill["under"])
        if fill["over"]:
            cmap.set_over(fill["over"])
        norm = BoundaryNorm(fill["levels"], cmap.N)
        m = ax.pcolormesh(x, y, recipe["filled"], cmap=cmap, norm=norm, shading="nearest")
    for c, values in zip(recipe["contours"], recipe["contour_values"]):
        ax.contour(x, y, values, levels=c["levels"], colors=[c["color"]], linewidths=c["width"])
    for b, (u, v) in zip(recipe["barbs"], recipe["barb_values"]):
        s = (slice(None, None, b["stride_y"]), slice(None, None, b["stride_x"]))
        ax.barbs(x[s], y[s], u[s], v[s], length=7, linewidth=0.8)
    ax.add_collection(LineCollection(segs, colors="#303030", linewidths=0.6))
    ax.set_xlim(limits[0], limits[1])
    ax.set_ylim(limits[2], limits[3])
    ax.set_xticks([])
    ax.set_yticks([])
    if fill is not None:
        # About as many labels as our bar carries, and no tick at every level edge.
        bar = fig.colorbar(m, cax=fig.add_axes([0.9, 0.06, 0.02, 0.86]), ticks=MaxNLocator(10))
        bar.minorticks_off()
    fig.text(0.02, 0.97, recipe["title"], fontsize=13, fontweight="bold", va="top")
    # Written as ours is: a temporary file flushed to disk, then renamed over png.
    with open(png + ".tmp", "wb") as f:
        fig.savefig(f, format="png", dpi=100, **PNG_KWARGS)
        f.flush()
        os.fsync(f.fileno())
    os.replace(png + ".tmp", png)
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
    level = sys.argv[11] if len(sys.argv) > 11 else "default"
    passes = max(1, int(sys.argv[12])) if len(sys.argv) > 12 else 1
    if level != "default":
        PNG_KWARGS["pil_kwargs"] = {"compress_level": int(level)}
    nx, ny, w, h, repeats = int(nx), int(ny), int(w), int(h), int(repeats)
    global AXES_ASPECT
    AXES_ASPECT = (AXES[2] * w) / (AXES[3] * h)
    grids = np.fromfile(path, dtype="<f4").reshape(-1, ny, nx)
    lat, lon = grids[0], grids[1]
    at = 2
    with open(manifest) as f:
        recipes = json.load(f)
    for r in recipes:
        if r["fill"] is not None:
            r["filled"] = grids[at]
            at += 1
        r["contour_values"] = list(grids[at:at + len(r["contours"])])
        at += len(r["contours"])
        r["barb_values"] = [(grids[at + 2 * k], grids[at + 2 * k + 1]) for k in range(len(r["barbs"]))]
        at += 2 * len(r["barbs"])
    lines = load_lines(basemap)
    _RECIPES[:] = recipes

    def png_of(r):
        return os.path.join(out, "peer_" + r["slug"] + ".png")

    # The grid and lines projected once, before the first warm-up map, as our lanes keep the frame
    # they built for theirs (shared_projected_map_frame).
    frame = project(lat, lon, lines)
    if repeats > 0:
        for r in recipes:
            draw(r, frame, w, h, png_of(r))
            times = []
            for _ in range(repeats):
                t0 = time.perf_counter()
                draw(r, frame, w, h, png_of(r))
                times.append((time.perf_counter() - t0) * 1000.0)
            print(f"{r['slug']} {min(times):.1f}")
        return

    def one_pass():
        if workers <= 1:
            for r in recipes:
                draw(r, frame, w, h, png_of(r))
            return
        # matplotlib is not thread-safe, so its fastest normal path at the lane's parallelism is
        # one forked process per worker, each drawing whole maps from the projected frame.
        global _DRAW_ONE
        _DRAW_ONE = lambda r: draw(r, frame, w, h, png_of(r))  # noqa: E731
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            pool.map(_draw_index, range(len(recipes)), chunksize=1)

    one_pass()  # the warm-up pass
    best = float("inf")
    for _ in range(passes):
        t0 = time.perf_counter()
        one_pass()
        best = min(best, (time.perf_counter() - t0) * 1000.0)
    print(f"all {best:.1f}")


if __name__ == "__main__":
    main()
