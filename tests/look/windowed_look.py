#!/usr/bin/env python3
"""Draw windowed maps of F048 beside matplotlib pictures of numpy's reductions of the same hours.

Usage: windowed_look.py BUILD_DIR OUT_DIR [--all]

Runs the products test WindowedLook.* with VELMOR_WINDOWED_LOOK_DIR=OUT_DIR, which draws qpf_6h,
qpf_total, uh_2to5km_run_max and 2m_temp_0_24h_max at F048 of a 300 x 200 HRRR-like run of the
model-file world (tests/support/model_world.py), once from files that hold the run total of
APCP (date 20240101: qpf_total read whole) and once from files without it (20240102: summed).
Then writes the same world again, reduces the hours with numpy from ecCodes' values (sums of
the 1-hour APCP, maxima of the hourly UH maxima and of the 2 m temperatures) and draws them with
matplotlib on the Lambert plane (pyproj), with the colour levels of the maps. Writes
OUT_DIR/look_{date}_{product}.png: velmor's map on the left, the peer's on the right. With --all
the test draws every one of the 49 products, and OUT_DIR/contact_sheet.png lays the maps of
20240101 out on one sheet (the direct gallery's layout, tools/direct_gallery.py).
"""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import eccodes as ec
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pyproj
from matplotlib.colors import BoundaryNorm
from PIL import Image

HERE = Path(__file__).resolve()
_spec = importlib.util.spec_from_file_location("model_world", HERE.parents[1] / "support" / "model_world.py")
_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_world)

HOURS = ",".join(str(h) for h in range(1, 49))
GRID = ":grid=300x200,9000"
RUNS = [f"hrrr:20240101:6:{HOURS}:aws:windowed{GRID}", f"hrrr:20240102:6:{HOURS}:aws:windowed:nototal{GRID}"]
QPF_LEVELS = [0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.5, 3.0,
              3.5, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0]


def read_hour(root, date, hour):
    """{(category, number, window): values} and the grid of one hourly file."""
    path = root / f"aws-hrrr/hrrr.{date}/conus/hrrr.t06z.wrfsfcf{hour:02}.grib2"
    out, grid = {}, None
    with open(path, "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            key = (ec.codes_get(h, "parameterCategory"), ec.codes_get(h, "parameterNumber"),
                   ec.codes_get(h, "lengthOfTimeRange") if ec.codes_get(h, "productDefinitionTemplateNumber") == 8
                   else 0)
            out[key] = ec.codes_get_values(h)
            if grid is None:
                grid = (ec.codes_get(h, "Nx"), ec.codes_get(h, "Ny"), ec.codes_get_array(h, "latitudes"),
                        ec.codes_get_array(h, "longitudes"))
            ec.codes_release(h)
    return out, grid


def peers(root, date):
    hours = {h: read_hour(root, date, h)[0] for h in range(1, 49)}
    nx, ny, lat, lon = read_hour(root, date, 48)[1]
    apcp1 = lambda h: hours[h][(1, 8, 1)]
    fields = {
        "qpf_6h": (sum(apcp1(h) for h in range(43, 49)) / 25.4, QPF_LEVELS, "in"),
        "qpf_total": ((hours[48][(1, 8, 48)] if (1, 8, 48) in hours[48] else sum(apcp1(h) for h in range(1, 49)))
                      / 25.4, QPF_LEVELS, "in"),
        "uh_2to5km_run_max": (np.max([hours[h][(7, 199, 1)] for h in range(1, 49)], axis=0),
                              list(range(0, 320, 20)), "m2/s2"),
        "2m_temp_0_24h_max": (np.max([hours[h][(0, 0, 0)] for h in range(1, 25)], axis=0) - 273.15,
                              list(np.arange(-50.0, 51.0, 0.5)), "C"),
    }
    return nx, ny, lat, lon, fields


def draw_peer(path, title, nx, ny, lat, lon, values, levels, units):
    lcc = pyproj.Proj(proj="lcc", lat_1=38.5, lat_2=38.5, lat_0=38.5, lon_0=262.5 - 360.0, R=6371229.0)
    x, y = lcc(np.where(lon > 180, lon - 360, lon), lat)
    shape = (ny, nx)
    fig, ax = plt.subplots(figsize=(11, 8.5), dpi=100)
    cmap = plt.get_cmap("turbo" if units != "in" else "gist_ncar", len(levels) - 1)
    data = np.ma.masked_less(values, levels[0]) if units == "in" else values
    mesh = ax.pcolormesh(x.reshape(shape), y.reshape(shape), np.reshape(data, shape), cmap=cmap,
                         norm=BoundaryNorm(levels, cmap.N), shading="nearest")
    fig.colorbar(mesh, ax=ax, label=units)
    ax.set_aspect("equal")
    ax.set_title(f"numpy + matplotlib: {title}\nmin {np.nanmin(values):.3f}  max {np.nanmax(values):.3f}")
    fig.savefig(path)
    plt.close(fig)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build_dir, out_dir = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, VELMOR_WINDOWED_LOOK_DIR=str(out_dir))
    every = "--all" in sys.argv[3:]
    if every:
        env["VELMOR_WINDOWED_LOOK_ALL"] = "1"
    subprocess.run([str(build_dir / "velmor_products_tests"), "--gtest_filter=WindowedLook.*"], env=env, check=True)
    world = out_dir / "world"
    _world.write_world(world, RUNS)
    for date in ("20240101", "20240102"):
        nx, ny, lat, lon, fields = peers(world, date)
        for slug, (values, levels, units) in fields.items():
            ours = out_dir / date / f"velmor_hrrr_{date}_6z_f048_southwest_{slug}.png"
            peer = out_dir / f"peer_{date}_{slug}.png"
            draw_peer(peer, f"{slug} {date}", nx, ny, lat, lon, values, levels, units)
            a, b = Image.open(ours).convert("RGB"), Image.open(peer).convert("RGB")
            sheet = Image.new("RGB", (a.width + b.width, max(a.height, b.height)), "white")
            sheet.paste(a, (0, 0))
            sheet.paste(b, (a.width, 0))
            sheet.save(out_dir / f"look_{date}_{slug}.png")
            print(out_dir / f"look_{date}_{slug}.png", f"peer min {np.min(values):.3f} max {np.max(values):.3f}")
    if every:
        spec = importlib.util.spec_from_file_location("direct_gallery", HERE.parents[2] / "tools" / "direct_gallery.py")
        gallery = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(gallery)
        maps = sorted((out_dir / "20240101").glob("velmor_*.png"))
        gallery.contact_sheet(maps, 7, out_dir / "contact_sheet.png")
        print(f"{len(maps)} windowed maps; sheet: {out_dir / 'contact_sheet.png'}")


if __name__ == "__main__":
    main()
