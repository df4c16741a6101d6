#!/usr/bin/env python3
"""numpy doing the work of the 36 windowed 2 m products over 48 hourly snapshots.

Usage: windowed_build_peer.py NX NY HOURS

The snapshots are the benchmark's own (the same formula, f64): temperature, relative humidity
and dewpoint per hour. numpy's fastest plain form of the same work: each quantity converted once
per hour (K to degC, RH clamped to 0..100, the vapour pressure deficit from T and RH) and
stacked once, np.fmax/np.fmin.reduce once per day, the 0-48 h window from the two days, the
ranges as max - min, and every product cast to float32. Prints the seconds of one run.
"""
import sys
import time

import numpy as np

nx, ny, hours = (int(a) for a in sys.argv[1:4])
k = np.arange(nx * ny, dtype=np.float64)
t = [280.0 + 10.0 * np.sin(k * 1e-3 + 0.3 * h) for h in range(1, hours + 1)]
rh = [55.0 + 50.0 * np.sin(k * 7e-4 + 0.2 * h) for h in range(1, hours + 1)]
td = [272.0 + 8.0 * np.sin(k * 9e-4 + 0.25 * h) for h in range(1, hours + 1)]


def es(c):
    return 6.112 * np.exp(17.67 * c / (c + 243.5))


def quantity(q, h):
    if q == 0:
        return t[h] - 273.15
    if q == 1:
        return np.clip(rh[h], 0.0, 100.0)
    if q == 2:
        return td[h] - 273.15
    return (1.0 - np.clip(rh[h] / 100.0, 0.0, 1.0)) * es(t[h] - 273.15)


windows = [range(0, 24), range(24, 48), range(0, 48)]


def run():
    out = []
    for q in range(4):
        per_hour = np.stack([quantity(q, h) for h in range(hours)])
        day_max = [np.fmax.reduce(per_hour[w], axis=0) for w in windows[:2]]
        day_min = [np.fmin.reduce(per_hour[w], axis=0) for w in windows[:2]]
        maxima = day_max + [np.fmax(day_max[0], day_max[1])]
        minima = day_min + [np.fmin(day_min[0], day_min[1])]
        for stat in range(3):
            for i in range(len(windows)):
                if stat == 0:
                    v = maxima[i]
                elif stat == 1:
                    v = minima[i]
                else:
                    v = maxima[i] - minima[i]
                out.append(v.astype(np.float32))
    return out


start = time.perf_counter()
run()
print(time.perf_counter() - start)
