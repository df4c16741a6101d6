#!/usr/bin/env python3
"""Peer side of the glm_ingest benchmark: netCDF4-python reads every GLM file of a folder with
the decoding load_glm_flash_set does (stored numbers, read unsigned where _Unsigned says so,
NaN within 0.5 of the fill, then x * scale + offset in f64; the start time from the name;
first-event times to the nanosecond; positions kept when finite, longitudes wrapped), numpy
vectorised per file, one thread. Warm-up, then the median of the runs in milliseconds; prints
the median and the flash count.

Usage: glm_ingest_peer.py DIR RUNS
"""
import datetime as dt
import os
import statistics
import sys
import time

import netCDF4
import numpy as np

VARS = ("flash_lat", "flash_lon", "flash_frame_time_offset_of_first_event")


def decoded(nc, name, count=None):
    if name not in nc.variables:
        return np.full(count, np.nan)
    v = nc[name]
    v.set_auto_maskandscale(False)
    raw = v[:]
    attrs = v.ncattrs()
    fill = v.getncattr("_FillValue") if "_FillValue" in attrs else None
    if raw.dtype.kind == "i" and "_Unsigned" in attrs and v.getncattr("_Unsigned") in ("true", "True"):
        udt = raw.dtype.str.replace("i", "u")
        raw = raw.view(udt)
        if fill is not None:
            fill = np.array(fill, dtype=v.dtype).view(udt)
    raw = raw.astype(np.float64)
    out = raw * (float(v.getncattr("scale_factor")) if "scale_factor" in attrs else 1.0) + \
        (float(v.getncattr("add_offset")) if "add_offset" in attrs else 0.0)
    if fill is not None:
        out[np.abs(raw - float(fill)) < 0.5] = np.nan
    return out


def start_ns(name):
    for piece in name.split("_"):
        if len(piece) >= 14 and piece.startswith("s"):
            t = dt.datetime(int(piece[1:5]), 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(
                days=int(piece[5:8]) - 1, hours=int(piece[8:10]), minutes=int(piece[10:12]), seconds=int(piece[12:14]))
            return int(t.timestamp()) * 10**9
    raise ValueError(name)


def ingest(folder):
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".nc"))
    lats, lons, energies, areas, times, files = [], [], [], [], [], []
    for k, name in enumerate(names):
        with netCDF4.Dataset(os.path.join(folder, name)) as nc:
            lat, lon, off = (decoded(nc, v) for v in VARS)
            n = min(len(lat), len(lon), len(off))
            if n == 0:
                continue
            lat, lon, off = lat[:n], lon[:n], off[:n]
            energy = decoded(nc, "flash_energy", n)[:n]
            area = decoded(nc, "flash_area", n)[:n]
        keep = np.isfinite(lat) & np.isfinite(lon)
        ns = np.round(off * 1e9)
        t = np.where(np.isfinite(ns), start_ns(name) + np.nan_to_num(ns).astype(np.int64), start_ns(name))
        lon = np.where((lon > -180) & (lon <= 180), lon, np.fmod(lon, 360.0))
        lon = np.where(lon > 180, lon - 360, np.where(lon <= -180, lon + 360, lon))
        lats.append(lat[keep]), lons.append(lon[keep]), energies.append(energy[keep]), areas.append(area[keep])
        times.append(t[keep]), files.append(np.full(int(keep.sum()), k))
    t = np.concatenate(times)
    return len(t), t.min(), t.max()


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    count = ingest(folder)[0]
    samples = []
    for _ in range(runs):
        t0 = time.perf_counter()
        ingest(folder)
        samples.append(time.perf_counter() - t0)
    print(statistics.median(samples) * 1e3, count)


if __name__ == "__main__":
    main()
