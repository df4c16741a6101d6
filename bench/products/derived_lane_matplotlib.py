"""Draws the derived_lane benchmark's fields with matplotlib, one map after the other.

Usage: derived_lane_matplotlib.py FIELDS NX NY COUNT WIDTH HEIGHT PNG
FIELDS holds latitudes, longitudes and COUNT fields as little-endian float32 grids of NX x NY.
The grid is projected to the HRRR Lambert plane with pyproj once (cartopy is not installed
here); then each field is drawn with pcolormesh on 16 levels of its range, with colour bar and
title, written as an Agg PNG and hashed. Prints the total milliseconds of the COUNT maps.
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


def main():
    path, nx, ny, count, w, h, png = sys.argv[1:8]
    nx, ny, count, w, h = int(nx), int(ny), int(count), int(w), int(h)
    grids = np.fromfile(path, dtype="<f4").reshape(2 + count, ny, nx)
    t0 = time.perf_counter()
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs",
                              "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs",
                              always_xy=True)
    x, y = t.transform(grids[1].astype(np.float64), grids[0].astype(np.float64))
    for i in range(count):
        values = grids[2 + i]
        lo, hi = float(np.nanmin(values)), float(np.nanmax(values))
        levels = np.linspace(lo, hi if hi > lo else lo + 1.0, 17)
        fig = plt.figure(figsize=(w / 100.0, h / 100.0), dpi=100)
        ax = fig.add_axes([0.02, 0.08, 0.86, 0.84])
        m = ax.pcolormesh(x, y, values, cmap="viridis", norm=BoundaryNorm(levels, 256), shading="nearest")
        ax.set_xticks([])
        ax.set_yticks([])
        fig.colorbar(m, cax=fig.add_axes([0.9, 0.08, 0.02, 0.84]))
        fig.text(0.02, 0.97, f"field {i}", fontsize=13, fontweight="bold", va="top")
        fig.savefig(png, dpi=100)
        plt.close(fig)
        with open(png, "rb") as f:
            hashlib.sha256(f.read()).hexdigest()
    print(f"{(time.perf_counter() - t0) * 1000.0:.1f}")


if __name__ == "__main__":
    main()
