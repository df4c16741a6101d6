#!/usr/bin/env python3
"""Draw the derived sbcape and stp_fixed maps of the test world's HRRR hour beside a peer picture.

Usage: derived_look.py BUILD_DIR OUT_DIR

Runs the products test that draws the maps of the model-file hour (tests/support/model_world.py,
HRRR with the ':full' inputs) with VELMOR_DERIVED_LOOK_DIR=OUT_DIR, then computes the same two
fields with MetPy (surface_based_cape_cin per column, significant_tornado from the hour's LCL,
0-1 km SRH and 0-6 km shear) and draws velmor's PNG beside a matplotlib picture of MetPy's
values on the HRRR Lambert plane (pyproj): filled bands, the lines of the map's contour levels,
the masks below 250 J/kg and 1. Writes OUT_DIR/look_sbcape.png and OUT_DIR/look_stp_fixed.png.
"""
import os
import subprocess
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pyproj


def run_test(build_dir, out_dir):
    env = dict(os.environ, VELMOR_DERIVED_LOOK_DIR=str(out_dir))
    exe = Path(build_dir) / "velmor_products_tests"
    subprocess.run([str(exe), "--gtest_filter=DerivedRenderWorld.*"], env=env, check=True)


def read_fields(path):
    lines = Path(path).read_text().splitlines()
    nx, ny, nz = (int(v) for v in lines[0].split())
    rows = [np.array(line.split(), float) for line in lines[1:]]
    lat, lon, psfc, t2, q2, levels, t3, q3, gh, orog = rows[:10]
    ours = dict(zip(["sbcape", "lcl", "srh1", "shear6", "stp"], rows[10:15]))
    return nx, ny, nz, lat, lon, psfc, t2, q2, levels, t3.reshape(nz, -1), q3.reshape(nz, -1), ours


def metpy_fields(nx, ny, nz, psfc, t2, q2, levels, t3, q3, ours):
    import metpy.calc as mc
    from metpy.units import units

    n = nx * ny
    cape = np.zeros(n)
    for c in range(n):
        above = levels * 100.0 < psfc[c] - 100.0
        p = np.concatenate([[psfc[c] / 100.0], levels[above]])
        t = np.concatenate([[t2[c] - 273.15], t3[above, c]])
        q = np.concatenate([[q2[c]], q3[above, c]])
        td = mc.dewpoint_from_specific_humidity(p * units.hPa, t * units.degC, q * units("kg/kg"))
        try:
            cape[c] = mc.surface_based_cape_cin(p * units.hPa, t * units.degC, td)[0].m
        except Exception:
            cape[c] = 0.0
    stp = mc.significant_tornado(cape * units("J/kg"), ours["lcl"] * units.m, ours["srh1"] * units("m^2/s^2"),
                                 ours["shear6"] / 1.9438445 * units("m/s")).m
    return cape, np.ravel(stp)


def side_by_side(out, ours_png, x, y, values, levels, lines, mask, title, units_text):
    fig, (a, b) = plt.subplots(1, 2, figsize=(16, 6.2))
    a.imshow(plt.imread(ours_png))
    a.set_axis_off()
    a.set_title("velmor")
    # Levels start at the mask, so nothing below it is filled (NaN would drop whole cells).
    cf = b.contourf(x, y, values, levels=[mask] + [l for l in levels if l > mask], cmap="YlOrRd", extend="max")
    b.contour(x, y, values, levels=lines, colors=["#542c12"], linewidths=1.5)
    b.set_aspect("equal")
    b.set_title(f"MetPy {title} (matplotlib + pyproj Lambert)")
    fig.colorbar(cf, ax=b, orientation="horizontal", label=units_text, shrink=0.8)
    fig.tight_layout()
    fig.savefig(out, dpi=80)
    plt.close(fig)


def main():
    build_dir, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    out_dir.mkdir(parents=True, exist_ok=True)
    run_test(build_dir, out_dir)
    nx, ny, nz, lat, lon, psfc, t2, q2, levels, t3, q3, ours = read_fields(out_dir / "fields.txt")
    cape, stp = metpy_fields(nx, ny, nz, psfc, t2, q2, levels, t3, q3, ours)
    lcc = pyproj.Proj(proj="lcc", lat_1=38.5, lat_2=38.5, lat_0=38.5, lon_0=-97.5, R=6371229.0)
    x, y = lcc(lon, lat)
    shape = (ny, nx)
    x, y = x.reshape(shape), y.reshape(shape)
    stem = "velmor_hrrr_20240301_23z_f000_world"
    side_by_side(out_dir / "look_sbcape.png", out_dir / f"{stem}_sbcape.png", x, y, cape.reshape(shape),
                 [250, 500, 750, 1000, 1500, 2000, 2500, 3000, 4000, 5000], [500, 1000, 2000, 3000, 4000], 250,
                 "surface_based_cape_cin", "J/kg")
    side_by_side(out_dir / "look_stp_fixed.png", out_dir / f"{stem}_stp_fixed.png", x, y, stp.reshape(shape),
                 [1, 2, 3, 4, 5, 6, 8, 10], [1, 3, 5], 1, "significant_tornado", "dimensionless")
    ok = np.isfinite(cape)
    print("sbcape: velmor max %.0f, MetPy max %.0f, mean |diff| %.0f J/kg" %
          (ours["sbcape"].max(), cape.max(), np.mean(np.abs(ours["sbcape"][ok] - cape[ok]))))
    print("stp_fixed: velmor max %.2f, MetPy max %.2f" % (ours["stp"].max(), np.nanmax(stp)))


if __name__ == "__main__":
    main()
