#!/usr/bin/env python3
"""Draw one domain's maps in every lane and on every grid kind with two builds, diff them, and
draw the same arrays with matplotlib+cartopy.

Usage: one_frame_look.py BUILD_DIR OUT_DIR [OTHER_BUILD_DIR]

Runs the products test OneFrame.Look of BUILD_DIR (and of OTHER_BUILD_DIR, when given, into
OUT_DIR/other) with VELMOR_ONE_FRAME_LOOK set: the direct 2m_temperature, 500mb_height_winds and
mslp_10m_winds, the derived sbcape and the windowed qpf_6h maps of conus and southern_plains from
a 3 and a 30 km HRRR-like grid, a GFS piece and a small one, a global latitude/longitude grid
and a polar stereographic grid, with the place names each map draws (names.txt). With two
builds it prints, per map, the pixels that differ, the horizontal shift that best matches the
two, the ink lost (inked in the other build, white in this one after the shift) and gained, and
whether the place names differ. Then draws the 2 m temperature and the 6-h QPF of the global grid
over conus with matplotlib+cartopy (Natural Earth 110 m lines from assets/basemap) and writes
OUT_DIR/look_{product}.png: the other build's map, this build's, the peer's.
"""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]


def draw(build, out):
    env = dict(os.environ, VELMOR_ONE_FRAME_LOOK=str(out))
    subprocess.run([str(Path(build) / "velmor_products_tests"), "--gtest_filter=OneFrame.Look"], env=env, check=True,
                   cwd=ROOT, stdout=subprocess.DEVNULL)


def ink(a):
    return a.min(2) < 200


def compare(mine, other):
    for p in sorted(other.rglob("*.png")):
        q = mine / p.relative_to(other)
        a = np.asarray(Image.open(p).convert("RGB")).astype(int)
        b = np.asarray(Image.open(q).convert("RGB")).astype(int)
        shift, left = min(((s, int((np.abs(a[:, 20:-20] - np.roll(b, -s, axis=1)[:, 20:-20]).sum(2) > 30).sum()))
                           for s in range(-10, 11)), key=lambda t: t[1])
        bs = np.roll(b, -shift, axis=1)
        lost = int((ink(a) & (bs.min(2) > 250))[:, 20:-20].sum())
        gained = int((ink(bs) & (a.min(2) > 250))[:, 20:-20].sum())
        differ = int((np.abs(a - b).sum(2) > 30).sum())
        print(f"{str(p.relative_to(other)):100s} differ {differ:7d} shift {shift:+d} ({left} left) "
              f"ink lost {lost} gained {gained}")
    for n in sorted(other.rglob("names.txt")):
        same = sorted(n.read_text().splitlines()) == sorted((mine / n.relative_to(other)).read_text().splitlines())
        print(f"{str(n.relative_to(other)):60s} names {'the same' if same else 'DIFFER'}")


def lambert_hour_value(key, lat, lon):
    lon = np.where(lon > 180, lon - 360, lon)
    wave = np.sin(lat * 0.35 + lon * 0.21) * np.cos(lon * 0.17 - lat * 0.12)
    storm = np.exp(-0.5 * ((lat - 38) ** 2 / 16 + (lon + 95) ** 2 / 27))
    if key == "temperature":
        return 300 - 0.9 * (lat - 25) + 4 * wave
    return np.maximum(0, 50 * storm + 25 * (wave + 1))


def peers(out, other):
    import matplotlib
    matplotlib.use("Agg")
    import cartopy.crs as ccrs
    import matplotlib.pyplot as plt
    from cartopy.feature import ShapelyFeature
    from cartopy.io.shapereader import Reader
    ne = ROOT / "assets/basemap/natural_earth_110m"
    lon, lat = np.meshgrid(-180 + 0.5 * (np.arange(720) + 1), 90 - 0.5 * np.arange(361))
    # The plane the frame of a latitude/longitude grid over the conus box takes.
    plane = ccrs.LambertConformal(central_longitude=-96.5, central_latitude=39, standard_parallels=(27.75, 46.75),
                                  globe=ccrs.Globe(semimajor_axis=6370000, semiminor_axis=6370000))
    # The ranges of the maps' colour bars.
    for name, rel, field, cmap, vmin, vmax in (
            ("2m_temperature", "gfsglobal/conus/velmor_gfs_20240501_18z_f003_conus_2m_temperature.png",
             (lambert_hour_value("temperature", lat, lon) - 273.15) * 1.8 + 32, "turbo", -60, 120),
            ("qpf_6h", "gfsglobal/conus/windowed/velmor_hrrr_20240501_18z_f006_conus_qpf_6h.png",
             0.02 * lambert_hour_value("apcp", lat, lon), "gist_ncar", 0, 2)):
        fig = plt.figure(figsize=(14, 11), dpi=100)
        ax = fig.add_axes([0.02, 0.04, 0.88, 0.88], projection=plane)
        ax.set_extent([-127, -66, 23, 51.5], crs=ccrs.PlateCarree())
        mesh = ax.pcolormesh(lon, lat, field, transform=ccrs.PlateCarree(), cmap=cmap, shading="auto",
                             vmin=vmin, vmax=vmax)
        for layer in ("coastline", "admin_0_boundary_lines_land", "admin_1_states_provinces_lines"):
            ax.add_feature(ShapelyFeature(Reader(str(ne / f"ne_110m_{layer}.shp")).geometries(), ccrs.PlateCarree()),
                           facecolor="none", edgecolor="k", linewidth=0.7)
        fig.colorbar(mesh, ax=ax, fraction=0.03)
        ax.set_title(f"matplotlib+cartopy: {name}, 0.5 degree global grid, conus")
        fig.savefig(out / f"peer_{name}.png")
        plt.close(fig)
        pics = ([other / rel] if other else []) + [out / rel, out / f"peer_{name}.png"]
        ims = [Image.open(p).convert("RGB") for p in pics]
        sheet = Image.new("RGB", (sum(i.width for i in ims), max(i.height for i in ims)), "white")
        x = 0
        for i in ims:
            sheet.paste(i, (x, 0))
            x += i.width
        sheet.save(out / f"look_{name}.png")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = Path(sys.argv[2]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    draw(sys.argv[1], out)
    other = None
    if len(sys.argv) > 3:
        other = out / "other"
        draw(sys.argv[3], other)
        compare(out, other)
    peers(out, other)


if __name__ == "__main__":
    main()
