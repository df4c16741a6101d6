#!/usr/bin/env python3
"""Peer side of the sounding_levels benchmark's real columns: MetPy computing the values the
analysis computes, on one thread.

Usage: sounding_levels_metpy_full.py COLUMN_FILE REPEATS

COLUMN_FILE holds one level a line: pressure hPa, height m, temperature degC, dew point degC,
u and v m/s (NaN where a wind is missing). One run computes the surface-based, 100 hPa
mixed-layer and 300 hPa most-unstable CAPE and CIN, the effective inflow layer (a parcel lifted
from each level from the ground up, the first with CAPE >= 100 J/kg and CIN > -250 J/kg its
bottom, the last before the first that fails its top), the Bunkers right mover and the helicity
over that layer, the 0-6 km bulk shear and DCAPE. Prints the best of REPEATS runs in
milliseconds after one warm-up run when REPEATS is above 1, then the values of the last run.
"""
import sys
import time
import warnings

import numpy as np
import metpy.calc as mpcalc
from metpy.units import units

warnings.filterwarnings("ignore")


def lifted(p, t, td, i):
    prof = mpcalc.parcel_profile(p[i:], t[i], td[i])
    cape, cin = mpcalc.cape_cin(p[i:], t[i:], td[i:], prof)
    return cape.m, cin.m


def effective_layer(p, t, td, mu_cape, mu_cin):
    if not (mu_cape >= 100 and mu_cin > -250):
        return None, None
    n = len(p)
    i = 0
    while i < n - 2:
        cape, cin = lifted(p, t, td, i)
        if cape >= 100 and cin > -250:
            break
        i += 1
    else:
        return None, None
    j = i + 1
    while j < n - 2:
        cape, cin = lifted(p, t, td, j)
        if cape < 100 or cin <= -250:
            break
        j += 1
    return i, j - 1


def main():
    path, repeats = sys.argv[1], int(sys.argv[2])
    cols = np.loadtxt(path)
    p = cols[:, 0] * units.hPa
    z = cols[:, 1] * units.m
    t = cols[:, 2] * units.degC
    td = cols[:, 3] * units.degC
    winds = ~np.isnan(cols[:, 4]) & ~np.isnan(cols[:, 5])
    pw, zw = p[winds], z[winds]
    u = cols[winds, 4] * units("m/s")
    v = cols[winds, 5] * units("m/s")

    def run():
        sb = mpcalc.surface_based_cape_cin(p, t, td)
        ml = mpcalc.mixed_layer_cape_cin(p, t, td, depth=100 * units.hPa)
        mu = mpcalc.most_unstable_cape_cin(p, t, td, depth=300 * units.hPa)
        bot, top = effective_layer(p, t, td, mu[0].m, mu[1].m)
        rm, _, _ = mpcalc.bunkers_storm_motion(pw, u, v, zw)
        esrh = float("nan")
        if bot is not None and top > bot:
            zb, zt = z[bot] - z[0], z[top] - z[0]
            _, _, h = mpcalc.storm_relative_helicity(zw - z[0], u, v, zt - zb, bottom=zb, storm_u=rm[0],
                                                     storm_v=rm[1])
            esrh = h.m
        shear = mpcalc.bulk_shear(pw, u, v, height=zw, depth=6000 * units.m)
        dcape = mpcalc.downdraft_cape(p, t, td)[0]
        pb = p[bot].m if bot is not None else float("nan")
        pt = p[top].m if top is not None else float("nan")
        return (sb[0].m, ml[0].m, mu[0].m, pb, pt, esrh, float(np.hypot(shear[0].m, shear[1].m)), dcape.m)

    if repeats > 1:
        run()
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        vals = run()
        ms = (time.perf_counter() - start) * 1000.0
        best = ms if best is None else min(best, ms)
    print(f"{best:.3f} SB/ML/MU CAPE {vals[0]:.0f}/{vals[1]:.0f}/{vals[2]:.0f} inflow {vals[3]:.1f}-{vals[4]:.1f} "
          f"ESRH {vals[5]:.0f} shear {vals[6]:.1f} DCAPE {vals[7]:.0f}")


if __name__ == "__main__":
    main()
