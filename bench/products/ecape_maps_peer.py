#!/usr/bin/env python3
"""Peer side of the ecape_maps benchmark.

Usage: ecape_maps_peer.py SAMPLE LEVELS NX NY FIELD

SAMPLE holds one column of LEVELS lines (surface first): pressure Pa, height m above ground,
temperature degC, mixing ratio kg/kg, u and v m/s. The column work is what the heavy compute
does per column: dew points from the mixing ratios, then ecape-parcel's calc_ecape_parcel for
the surface-based, mixed-layer (100 hPa) and most-unstable parcels with the right-moving Bunkers
storm motion and the 0-1 km inflow layer. Each parcel kind is timed in its own process (after a
warm-up call on a shorter column), the three at once. FIELD holds latitudes, longitudes and one
field of NX x NY little-endian float64 values: one map of it is drawn the way an ECAPE map is
(pyproj to the HRRR Lambert plane, pcolormesh on the CAPE levels, colour bar, title, Agg PNG,
SHA-256), best of three after a warm-up.

Prints "t_sb t_ml t_mu map_s" in seconds.
"""
import hashlib
import multiprocessing as mp
import os
import sys
import tempfile
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")
KINDS = ("surface_based", "mixed_layer", "most_unstable")


def parcel(args):
    warnings.filterwarnings("ignore")
    import metpy.calc as mpcalc
    from ecape_parcel.calc import calc_ecape_parcel
    from metpy.units import units

    col, kind = args

    def call(c, k):
        p, z, t, w, u, v = c
        P = p * units.Pa
        Td = mpcalc.dewpoint(mpcalc.vapor_pressure(P, w * units("kg/kg")))
        return calc_ecape_parcel(P, z * units.m, t * units.degC, Td, u * units("m/s"), v * units("m/s"), False,
                                 cape_type=k, storm_motion_type="right_moving",
                                 mixed_layer_depth_pressure=100 * units.hPa,
                                 inflow_layer_bottom=0 * units.km, inflow_layer_top=1 * units.km)

    try:
        call(tuple(a[:12] for a in col), "surface_based")
    except Exception:
        pass
    t0 = time.perf_counter()
    call(col, kind)
    return time.perf_counter() - t0


def draw_map(lat, lon, values, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import BoundaryNorm
    from pyproj import Transformer

    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs",
                              "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs",
                              always_xy=True)
    x, y = t.transform(lon, lat)
    fig = plt.figure(figsize=(11, 8.5), dpi=100)
    ax = fig.add_axes([0.02, 0.08, 0.86, 0.84])
    levels = [0, 100, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 4000, 5000, 6000]
    m = ax.pcolormesh(x, y, values, cmap="YlOrRd", norm=BoundaryNorm(levels, 256, extend="max"), shading="nearest")
    ax.set_xticks([])
    ax.set_yticks([])
    fig.colorbar(m, cax=fig.add_axes([0.9, 0.08, 0.02, 0.84]))
    fig.text(0.02, 0.97, "SBECAPE", fontsize=13, fontweight="bold", va="top")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    with open(png, "rb") as f:
        hashlib.sha256(f.read()).hexdigest()


def main():
    sample, levels, nx, ny, field = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    data = np.loadtxt(sample)
    col = tuple(data[:levels, f] for f in range(6))
    with mp.Pool(3) as pool:
        runs = pool.map(parcel, [(col, k) for k in KINDS])
    lat, lon, values = np.fromfile(field, dtype="<f8").reshape(3, ny, nx)
    png = os.path.join(tempfile.mkdtemp(), "peer.png")
    draw_map(lat, lon, values, png)
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        draw_map(lat, lon, values, png)
        best = min(best, time.perf_counter() - t0)
    print(" ".join(f"{t:.6g}" for t in runs), f"{best:.6g}")


if __name__ == "__main__":
    main()
