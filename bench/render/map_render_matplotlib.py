"""Draws the map_render benchmark's map with matplotlib, for the comparison.

Usage: map_render_matplotlib.py DIR PNG REPEATS
DIR holds inputs.json (shapes, Lambert parameters, frame and colour-bar
rectangles in pixels, fill levels and colours, contour levels, barb stride,
geographic lines with their colours and widths) and fields.f32 (latitudes,
longitudes, temperature, pressure, u, v as little-endian float32).

The timed part of one map: the grid and the lines projected with pyproj,
contourf of the temperature with the same levels and colours, contour of the
pressure with inline labels, barbs at every stride-th point, the lines as one
LineCollection, colour bar, titles, and the Agg PNG written to PNG (a
temporary file synced to disk and renamed, as our writer does) and hashed. Prints the
best time of REPEATS maps after one warm-up map as JSON.
"""
import hashlib
import json
import os
import sys
import time

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
from pyproj import Transformer  # noqa: E402

R = 6370000.0


def load(folder):
    with open(f"{folder}/inputs.json") as f:
        meta = json.load(f)
    nx, ny = meta["nx"], meta["ny"]
    raw = np.fromfile(f"{folder}/fields.f32", dtype="<f4").reshape(6, ny, nx)
    lines = [(np.array(l["p"], dtype=np.float64).reshape(-1, 2), l["c"], l["w"]) for l in meta["lines"]]
    return meta, raw, lines


def draw(meta, raw, lines, png):
    p1, p2, lon0, lat0 = meta["lcc"]
    t = Transformer.from_proj(
        f"+proj=longlat +R={R} +no_defs",
        f"+proj=lcc +lat_1={p1!r} +lat_2={p2!r} +lon_0={lon0!r} +lat_0={lat0!r} +R={R} +units=m +no_defs",
        always_xy=True,
    )
    lat, lon, temp, pres, u, v = raw
    x, y = t.transform(lon.astype(np.float64), lat.astype(np.float64))
    segments = []
    for pts, _, _ in lines:
        lx, ly = t.transform(pts[:, 0], pts[:, 1])
        segments.append(np.column_stack([lx, ly]))

    w, h = meta["width"], meta["height"]
    fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
    mx, my, mw, mh = meta["map"]
    ax = fig.add_axes([mx / w, 1.0 - (my + mh) / h, mw / w, mh / h])
    levels = meta["fill_levels"]
    cmap = ListedColormap(meta["fill_colors"])
    cmap.set_under(meta["under"])
    cmap.set_over(meta["over"])
    norm = BoundaryNorm(levels, cmap.N)
    filled = ax.contourf(x, y, temp, levels=levels, cmap=cmap, norm=norm, extend="both")
    cs = ax.contour(x, y, pres, levels=meta["contour_levels"], colors="#141414", linewidths=0.8)
    ax.clabel(cs, fmt="%d", fontsize=8, inline=True)
    s = meta["barb_stride"]
    ax.barbs(x[::s, ::s], y[::s, ::s], u[::s, ::s], v[::s, ::s], length=meta["barb_length_px"] / 3.4,
             linewidth=0.7, color="#0a0a0a")
    ax.add_collection(LineCollection(segments, colors=[c for _, c, _ in lines],
                                     linewidths=[0.6 * w_ for _, _, w_ in lines]))
    x0, x1, y0, y1 = meta["extent"]
    ax.set_xlim(x0, x1)
    ax.set_ylim(y0, y1)
    ax.set_xticks([])
    ax.set_yticks([])
    bx, by, bw, bh = meta["bar"]
    cax = fig.add_axes([bx / w, 1.0 - (by + bh) / h, bw / w, bh / h])
    fig.colorbar(filled, cax=cax, orientation="vertical" if bh > bw else "horizontal")
    fig.text(mx / w, 1.0 - 14 / h, "2 m Temperature (F), 10 m Wind (kt), MSLP (hPa)", fontsize=13,
             fontweight="bold", va="top")
    fig.text((mx + mw) / w, 1.0 - 40 / h, "Analytic CONUS field on the HRRR grid | Valid 2026-07-15 21Z",
             fontsize=10, ha="right", va="top")
    # Written as ours is: a temporary file flushed to disk, renamed over PNG, and hashed.
    with open(png + ".tmp", "wb") as f:
        fig.savefig(f, format="png", dpi=100)
        f.flush()
        os.fsync(f.fileno())
    os.replace(png + ".tmp", png)
    plt.close(fig)
    with open(png, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main() -> None:
    folder, png, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    meta, raw, lines = load(folder)
    draw(meta, raw, lines, png)  # warm-up, as our side
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        draw(meta, raw, lines, png)
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    print(json.dumps({"ms": best}))


if __name__ == "__main__":
    main()
