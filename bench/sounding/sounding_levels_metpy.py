#!/usr/bin/env python3
"""Peer side of the sounding_levels benchmark: MetPy's surface-based parcel on a long column.

Usage: sounding_levels_metpy.py COLUMN_FILE STORM_U STORM_V REPEATS

COLUMN_FILE holds one level a line: pressure hPa, height m, temperature degC, dew point degC,
u and v m/s. The columns arrive as unit arrays, as ours arrive as a built profile. One run is
parcel_profile from the surface, cape_cin of that path and storm_relative_helicity from the
ground to 3 km for the storm motion given (m/s). Prints the best of REPEATS runs in milliseconds
after one warm-up run, then the CAPE, CIN and helicity of the last run.
"""
import sys
import time
import warnings

import numpy as np
import metpy.calc as mpcalc
from metpy.units import units

warnings.filterwarnings("ignore")


def main():
    path, su, sv, repeats = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    cols = np.loadtxt(path)
    p = cols[:, 0] * units.hPa
    z = cols[:, 1] * units.m
    t = cols[:, 2] * units.degC
    td = cols[:, 3] * units.degC
    u = cols[:, 4] * units("m/s")
    v = cols[:, 5] * units("m/s")
    storm_u, storm_v = su * units("m/s"), sv * units("m/s")

    def run():
        prof = mpcalc.parcel_profile(p, t[0], td[0])
        cape, cin = mpcalc.cape_cin(p, t, td, prof)
        _, _, srh = mpcalc.storm_relative_helicity(z, u, v, 3000 * units.m, storm_u=storm_u, storm_v=storm_v)
        return cape, cin, srh

    run()
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        cape, cin, srh = run()
        ms = (time.perf_counter() - start) * 1000.0
        best = ms if best is None else min(best, ms)
    print(f"{best:.3f} {cape.m:.3f} {cin.m:.3f} {srh.m:.3f}")


if __name__ == "__main__":
    main()
