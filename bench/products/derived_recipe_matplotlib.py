"""Draws the derived_recipe benchmark's two maps with matplotlib, for the comparison.

Usage: derived_recipe_matplotlib.py FIELDS NX NY WIDTH HEIGHT PNG REPEATS
FIELDS holds latitudes, longitudes, sbcape and vpd_2m as little-endian float32 (four grids of
NX x NY). The timed part of one map, on the grid projected to the HRRR Lambert plane with pyproj:
the field drawn (sbcape: contourf on the bands velmor fills, 200..8000 J/kg by 100 and the
open top, as the CAPE scale's 100 J/kg levels are cut below by the 250 J/kg mask, with lines at
500, 1000, 2000, 3000 and 4000; vpd_2m: pcolormesh on 0..40 by 2), colour bar and title, the Agg PNG written and its
SHA-256 taken. cartopy is not installed here, so its projection step is pyproj's; the grid is
projected once, before the first warm-up map, as velmor keeps the frame it built then. Prints the
best time of REPEATS maps of each after one warm-up as "sbcape_ms vpd_ms".
"""
import hashlib
import sys
import time

import matplotlib
import numpy as np

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import BoundaryNorm  # noqa: E402
from pyproj import Transformer  # noqa: E402


def project(lat, lon):
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs",
                              "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs",
                              always_xy=True)
    return t.transform(lon.astype(np.float64), lat.astype(np.float64))


def draw(kind, xy, values, w, h, png):
    x, y = xy
    fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
    ax = fig.add_axes([0.02, 0.08, 0.86, 0.84])
    if kind == "sbcape":
        levels = np.arange(200, 8001, 100)
        m = ax.contourf(x, y, values, levels=levels, cmap="YlOrRd", extend="max")
        ax.contour(x, y, values, levels=[500, 1000, 2000, 3000, 4000], colors="#542c12", linewidths=2)
    else:
        levels = np.arange(0, 41, 2)
        m = ax.pcolormesh(x, y, values, cmap="viridis", norm=BoundaryNorm(levels, 256, extend="max"),
                          shading="nearest")
    ax.set_xticks([])
    ax.set_yticks([])
    fig.colorbar(m, cax=fig.add_axes([0.9, 0.08, 0.02, 0.84]))
    fig.text(0.02, 0.97, kind, fontsize=13, fontweight="bold", va="top")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    with open(png, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    path, nx, ny, w, h, png_base, repeats = sys.argv[1:8]
    nx, ny, w, h, repeats = int(nx), int(ny), int(w), int(h), int(repeats)
    lat, lon, cape, vpd = np.fromfile(path, dtype="<f4").reshape(4, ny, nx)
    best = []
    xy = None
    for kind, values in (("sbcape", cape), ("vpd_2m", vpd)):
        png = png_base.replace(".png", f"_{kind}.png")
        if xy is None:  # once, as velmor keeps the frame it built for the warm-up map
            xy = project(lat, lon)
        draw(kind, xy, values, w, h, png)
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            draw(kind, xy, values, w, h, png)
            times.append((time.perf_counter() - t0) * 1000.0)
        best.append(min(times))
    print(f"{best[0]:.1f} {best[1]:.1f}")


if __name__ == "__main__":
    main()
