#!/usr/bin/env python3
"""numpy and matplotlib doing the windowed lane's work for F048: the 49 products.

Usage: windowed_lane_peer.py SERVED_DIR OUT_DIR

Reads the 48 hourly HRRR surface files of the model-file world under SERVED_DIR with ecCodes
once and keeps the decoded arrays as .npy files (its warm cache, as the lane has its decoded
payloads). Timed, on one thread: the arrays loaded, the 49 reductions (APCP sums or the run
total read whole, maxima of the hourly UH and 10 m wind maxima, 2 m maxima, minima and ranges of
temperature, humidity, dewpoint and vapour-pressure deficit), the grid projected with pyproj,
and the maps drawn with matplotlib at 1100 x 850 as PNG files: SAMPLE of them, the rest
extrapolated from their mean. The grid is regular in its own Lambert plane, so each map is one
nearest-neighbour image over the projected extent (imshow), matplotlib's fastest way to draw it
(pcolormesh of the same cells takes about a fifth longer). Prints "all MS PEAK_RSS_MB CPU_MS": the
wall time, and the time on the CPU (user and system, extrapolated alike), which other programs
sharing the CPU do not swell.
"""
import os
import resource
import sys
import time
from pathlib import Path

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import eccodes as ec
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pyproj
from matplotlib.colors import BoundaryNorm

SAMPLE = 7
KT = 1.9438445


def decode(served, cache):
    """The hour's arrays by (category, number, window) and the grid, cached as .npy."""
    cache.mkdir(parents=True, exist_ok=True)
    for h in range(1, 49):
        path = served / f"aws-hrrr/hrrr.20240101/conus/hrrr.t06z.wrfsfcf{h:02}.grib2"
        with open(path, "rb") as f:
            while (g := ec.codes_grib_new_from_file(f)) is not None:
                window = ec.codes_get(g, "lengthOfTimeRange") if ec.codes_get(
                    g, "productDefinitionTemplateNumber") == 8 else 0
                key = f"{h}_{ec.codes_get(g, 'parameterCategory')}_{ec.codes_get(g, 'parameterNumber')}_{window}"
                np.save(cache / f"{key}.npy", ec.codes_get_values(g))
                if h == 48 and not (cache / "lat.npy").exists():
                    np.save(cache / "lat.npy", ec.codes_get_array(g, "latitudes"))
                    np.save(cache / "lon.npy", ec.codes_get_array(g, "longitudes"))
                    np.save(cache / "shape.npy", np.array([ec.codes_get(g, "Ny"), ec.codes_get(g, "Nx")]))
                ec.codes_release(g)


def es(c):
    return 6.112 * np.exp(17.67 * c / (c + 243.5))


def products(cache):
    load = lambda h, c, n, w: np.load(cache / f"{h}_{c}_{n}_{w}.npy")
    apcp = {h: load(h, 1, 8, 1) for h in range(1, 49)}
    uh = {h: load(h, 7, 199, 1) for h in range(1, 49)}
    wind = {h: load(h, 2, 1, 1) for h in range(1, 49)}
    t = {h: load(h, 0, 0, 0) - 273.15 for h in range(1, 49)}
    rh = {h: np.clip(load(h, 1, 1, 0), 0.0, 100.0) for h in range(1, 49)}
    td = {h: load(h, 0, 6, 0) - 273.15 for h in range(1, 49)}
    vpd = {h: (1.0 - rh[h] / 100.0) * es(t[h]) for h in range(1, 49)}
    span = lambda a, b: range(a, b + 1)
    qpf = [0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.5, 3.0, 3.5,
           4.0, 5.0, 6.0, 8.0, 10.0, 15.0]
    out = [("qpf_1h", apcp[48] / 25.4, qpf)]
    for n in (6, 12, 24):
        out.append((f"qpf_{n}h", np.sum([apcp[h] for h in span(49 - n, 48)], axis=0) / 25.4, qpf))
    out.append(("qpf_total", load(48, 1, 8, 48) / 25.4, qpf))
    uhl = list(range(0, 420, 20))
    out += [("uh_2to5km_1h_max", uh[48], uhl),
            ("uh_2to5km_3h_max", np.max([uh[h] for h in span(46, 48)], axis=0), uhl),
            ("uh_2to5km_run_max", np.max([uh[h] for h in span(1, 48)], axis=0), uhl)]
    wl = list(range(10, 71))
    for slug, hours in (("1h", [48]), ("run", span(1, 48)), ("0_24h", span(1, 24)), ("24_48h", span(25, 48)),
                        ("0_48h", span(1, 48))):
        out.append((f"10m_wind_{slug}_max", np.max([wind[h] for h in hours], axis=0) * KT, wl))
    for name, q, levels in (("temp", t, list(np.arange(-50, 51, 0.5))), ("rh", rh, list(range(0, 102))),
                            ("dewpoint", td, list(np.arange(-50, 51, 0.5))), ("vpd", vpd, list(range(0, 82, 2)))):
        for stat in ("max", "min", "range"):
            for wname, hours in (("0_24h", span(1, 24)), ("24_48h", span(25, 48)), ("0_48h", span(1, 48))):
                stack = np.array([q[h] for h in hours])
                v = {"max": lambda: np.max(stack, axis=0), "min": lambda: np.min(stack, axis=0),
                     "range": lambda: np.max(stack, axis=0) - np.min(stack, axis=0)}[stat]()
                out.append((f"2m_{name}_{wname}_{stat}", v, list(np.arange(0, 41, 0.5)) if stat == "range" else levels))
    return out


def draw(path, slug, x, y, values, levels):
    fig, ax = plt.subplots(figsize=(11, 8.5), dpi=100)
    cmap = plt.get_cmap("turbo", len(levels) - 1)
    # Cell centres on a regular Lambert grid: the image spans the outer cell edges.
    dx, dy = (x[0, -1] - x[0, 0]) / (x.shape[1] - 1), (y[-1, 0] - y[0, 0]) / (y.shape[0] - 1)
    extent = (x[0, 0] - dx / 2, x[0, -1] + dx / 2, y[0, 0] - dy / 2, y[-1, 0] + dy / 2)
    mesh = ax.imshow(values.reshape(x.shape), origin="lower", extent=extent, interpolation="nearest", cmap=cmap,
                     norm=BoundaryNorm(levels, cmap.N))
    fig.colorbar(mesh, ax=ax, orientation="vertical")
    ax.set_aspect("equal")
    ax.set_axis_off()
    ax.set_title(slug)
    fig.savefig(path)
    plt.close(fig)


def main():
    served, out = Path(sys.argv[1]), Path(sys.argv[2])
    cache = out / "decoded"
    out.mkdir(parents=True, exist_ok=True)
    decode(served, cache)  # the warm cache, not timed
    # Warm-up: one reduction pass and one map, so imports and font caches are loaded.
    warm = products(cache)
    shape = tuple(np.load(cache / "shape.npy"))
    lcc = pyproj.Proj(proj="lcc", lat_1=38.5, lat_2=38.5, lat_0=38.5, lon_0=-97.5, R=6371229.0)
    lat, lon = np.load(cache / "lat.npy"), np.load(cache / "lon.npy")
    x, y = lcc(np.where(lon > 180, lon - 360, lon), lat)
    draw(out / "warm.png", warm[0][0], x.reshape(shape), y.reshape(shape), warm[0][1], warm[0][2])
    del warm

    t0, c0 = time.perf_counter(), time.process_time()
    built = products(cache)
    lat, lon = np.load(cache / "lat.npy"), np.load(cache / "lon.npy")
    x, y = lcc(np.where(lon > 180, lon - 360, lon), lat)
    x, y = x.reshape(shape), y.reshape(shape)
    prep, prep_cpu = time.perf_counter() - t0, time.process_time() - c0
    step = max(1, len(built) // SAMPLE)
    sample = built[::step][:SAMPLE]
    t1, c1 = time.perf_counter(), time.process_time()
    for slug, values, levels in sample:
        draw(out / f"{slug}.png", slug, x, y, values, levels)
    per_map = (time.perf_counter() - t1) / len(sample)
    per_map_cpu = (time.process_time() - c1) / len(sample)
    total_ms = (prep + per_map * len(built)) * 1000.0
    cpu_ms = (prep_cpu + per_map_cpu * len(built)) * 1000.0
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"all {total_ms:.1f} {rss:.1f} {cpu_ms:.1f}")


if __name__ == "__main__":
    main()
