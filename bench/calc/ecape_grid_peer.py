#!/usr/bin/env python3
"""Peer side of the ecape_grid benchmark.

Usage: ecape_grid_peer.py SAMPLE LEVELS COLUMNS PROCESSES

SAMPLE holds COLUMNS columns of LEVELS lines each (surface first): pressure Pa, height m above
ground, temperature degC, mixing ratio kg/kg, u and v m/s. The work of one column is what
ecape_grid does per column: dew points from the mixing ratios, then ecape-parcel's
calc_ecape_parcel for the surface-based, mixed-layer (100 hPa) and most-unstable parcels with the
right-moving Bunkers storm motion and the 0-1 km inflow layer. PROCESSES worker processes make one
such parcel call each (column by column, parcel kind by parcel kind); each is warmed up first by a
call on the lowest levels of the first column, and the timed calls start together once all are.
Prints the columns per second: the calls made, divided by three, per second of wall clock from
the first start to the last end.
"""
import multiprocessing as mp
import sys
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")

KINDS = ("surface_based", "mixed_layer", "most_unstable")
WARM_UP_LEVELS = 12


def setup():
    global mpcalc, units, calc_ecape_parcel
    warnings.filterwarnings("ignore")
    import metpy.calc as mpcalc
    from metpy.units import units
    from ecape_parcel.calc import calc_ecape_parcel


def worker(job, warm_up, barrier, results):
    """Warms up, waits for every other worker, then makes its one timed call."""
    try:
        setup()
        try:
            parcel_call((warm_up, "surface_based"))
        except Exception:  # the short column may stop below its parcel's EL: the code is warm all the same
            pass
        barrier.wait(timeout=600)
        t0 = time.perf_counter()
        parcel_call(job)
        results.put((t0, time.perf_counter()))
    except BaseException:
        barrier.abort()
        results.put(None)
        raise


def parcel_call(job):
    col, kind = job
    p, z, t, w, u, v = col
    P = p * units.Pa
    Td = mpcalc.dewpoint(mpcalc.vapor_pressure(P, w * units("kg/kg")))
    out = calc_ecape_parcel(P, z * units.m, t * units.degC, Td, u * units("m/s"), v * units("m/s"), False,
                            cape_type=kind, storm_motion_type="right_moving",
                            mixed_layer_depth_pressure=100 * units.hPa,
                            inflow_layer_bottom=0 * units.km, inflow_layer_top=1 * units.km)
    return out


def main():
    path, levels, count, processes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    data = np.loadtxt(path)
    cols = [tuple(data[k * levels:(k + 1) * levels, f] for f in range(6)) for k in range(count)]
    jobs = [(cols[i // 3 % count], KINDS[i % 3]) for i in range(processes)]
    warm_up = tuple(a[:WARM_UP_LEVELS] for a in cols[0])
    barrier, results = mp.Barrier(processes), mp.Queue()
    workers = [mp.Process(target=worker, args=(job, warm_up, barrier, results)) for job in jobs]
    for w in workers:
        w.start()
    spans = [results.get(timeout=900) for _ in workers]
    for w in workers:
        w.join()
    if None in spans or any(w.exitcode != 0 for w in workers):
        sys.exit(1)
    # perf_counter is the system's monotonic clock, the same in every process.
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    print(f"{len(jobs) / 3 / wall:.6g}")


if __name__ == "__main__":
    main()
