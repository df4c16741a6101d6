#!/usr/bin/env python3
"""Peer side of the sounding_image benchmark: a MetPy Skew-T with a hodograph inset, drawn by
matplotlib and saved as a 2400 x 1800 PNG.

Usage: sounding_image_metpy.py COLUMN_FILE OUT_PNG REPEATS

COLUMN_FILE holds one level a line: pressure hPa, height m, temperature degC, dew point degC,
u and v m/s. The parcel path is computed once beforehand, as our side gets its analysis
beforehand. Each image is saved into memory, as our side returns its bytes; the last one is
written to OUT_PNG to look at. Prints two best times of REPEATS whole images in milliseconds
(figure, plot, save): PNG at zlib level 1 (the fast setting our page is written with), then at
matplotlib's default setting.
"""
import io
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import metpy.calc as mpcalc  # noqa: E402
from metpy.plots import Hodograph, SkewT  # noqa: E402
from metpy.units import units  # noqa: E402
from mpl_toolkits.axes_grid1.inset_locator import inset_axes  # noqa: E402

warnings.filterwarnings("ignore")


def draw(p, z, t, td, u, v, prof, out, pil_kwargs):
    fig = plt.figure(figsize=(12, 9), dpi=200)  # 2400 x 1800
    skew = SkewT(fig, rotation=45)
    skew.plot(p, t, "r")
    skew.plot(p, td, "g")
    skew.plot_barbs(p[::3], u[::3], v[::3])
    skew.plot(p, prof, "k")
    skew.shade_cape(p, t, prof)
    skew.shade_cin(p, t, prof, td)
    skew.plot_dry_adiabats()
    skew.plot_moist_adiabats()
    skew.plot_mixing_lines()
    skew.ax.set_ylim(1000, 100)
    ax = inset_axes(skew.ax, "35%", "35%", loc=1)
    h = Hodograph(ax, component_range=40.0)
    h.add_grid(increment=10)
    h.plot_colormapped(u, v, z)
    fig.savefig(out, dpi=200, format="png", pil_kwargs=pil_kwargs)
    plt.close(fig)


def main():
    path, out, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cols = np.loadtxt(path)
    p = cols[:, 0] * units.hPa
    z = cols[:, 1] * units.m
    t = cols[:, 2] * units.degC
    td = cols[:, 3] * units.degC
    u = (cols[:, 4] * units("m/s")).to("knot")
    v = (cols[:, 5] * units("m/s")).to("knot")
    prof = mpcalc.parcel_profile(p, t[0], td[0]).to("degC")
    bests = []
    for pil_kwargs in ({"compress_level": 1}, {}):
        draw(p, z, t, td, u, v, prof, io.BytesIO(), pil_kwargs)  # warm-up: imports, fonts, caches
        best = None
        for _ in range(repeats):
            buf = io.BytesIO()
            start = time.perf_counter()
            draw(p, z, t, td, u, v, prof, buf, pil_kwargs)
            ms = (time.perf_counter() - start) * 1000.0
            best = ms if best is None else min(best, ms)
        bests.append(best)
        if pil_kwargs:
            with open(out, "wb") as f:
                f.write(buf.getvalue())
    print(f"{bests[0]:.3f} {bests[1]:.3f}")


if __name__ == "__main__":
    main()
