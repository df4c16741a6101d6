#!/usr/bin/env python3
"""Peer answers for the GLM lightning tests (netCDF4-python, xarray, pyproj, Pillow).

    glm_oracles.py write SPEC.json DIR      GLM-shaped files written by netCDF4-python from a
                                            JSON description (below)
    glm_oracles.py decode FILE OUT          per flash variable: its length n (f64), then n
                                            values as netCDF4-python decodes them, then n as
                                            xarray decodes them (little-endian f64, NaN masked)
    glm_oracles.py report DIR SPEC.json OUT the expected glm_flashes.json text for the folder:
                                            json.dumps(indent=2) of an object built here from
                                            the stored numbers
    glm_oracles.py lcc LAT0 LON0 IN OUT     pyproj +proj=lcc +lat_1=30 +lat_2=60 +R=6370000 of
                                            the (lat, lon) f64 pairs of IN: x then y per pair
    glm_oracles.py png FILE OUT             Pillow's view of a PNG: {"size", "mode", "ramp"}
                                            with the pixel count of each ramp colour

A file description: {"name", "time_coverage_start" (optional), "variables": {NAME: {"dtype":
"f4"|"f8"|"i2"|..., "values": [...] (NaN and Infinity allowed), "scale", "offset", "fill",
"unsigned": true|false|absent}}}; every variable gets its own dimension, so lengths may differ.
"""
import datetime as dt
import json
import math
import os
import sys

import numpy as np

VARIABLES = ("flash_lat", "flash_lon", "flash_frame_time_offset_of_first_event", "flash_energy", "flash_area")
RAMP = ((0xFF, 0xFF, 0xFF), (0xFF, 0xE6, 0x80), (0xFF, 0xA0, 0x30), (0xFF, 0x3A, 0x1F), (0xA3, 0x08, 0x15))


def write(spec_path, out):
    import netCDF4
    with open(spec_path) as f:
        spec = json.load(f)
    os.makedirs(out, exist_ok=True)
    for desc in spec["files"]:
        path = os.path.join(out, desc["name"])
        with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
            if "time_coverage_start" in desc:
                nc.time_coverage_start = desc["time_coverage_start"]
            for name, var in desc.get("variables", {}).items():
                values = np.array(var["values"], dtype=np.float64)
                dtype = np.dtype(var.get("dtype", "f4"))
                nc.createDimension("n_" + name, len(values))
                fill = var.get("fill")
                v = nc.createVariable(name, dtype, ("n_" + name,),
                                      fill_value=dtype.type(fill) if fill is not None else False)
                v.set_auto_maskandscale(False)
                if "scale" in var:
                    v.scale_factor = np.float32(var["scale"])
                if "offset" in var:
                    v.add_offset = np.float32(var["offset"])
                if "unsigned" in var:
                    v.setncattr("_Unsigned", "true" if var["unsigned"] else "false")
                if dtype.kind == "i" and var.get("unsigned"):
                    v[:] = values.astype(np.int64).astype(dtype.str.replace("i", "u")).view(dtype)
                else:
                    v[:] = values.astype(dtype)


def decode(path, out):
    import netCDF4
    import xarray as xr
    chunks = []
    with netCDF4.Dataset(path) as nc, xr.open_dataset(path, mask_and_scale=True) as ds:
        for name in VARIABLES:
            if name not in nc.variables:
                chunks.append(np.array([0.0]))
                continue
            ours = np.ma.filled(nc[name][:].astype(np.float64), np.nan)
            theirs = np.asarray(ds[name].values, dtype=np.float64)
            chunks += [np.array([float(len(ours))]), ours, theirs]
    with open(out, "wb") as f:
        f.write(np.concatenate(chunks).astype("<f8").tobytes())


def stored(nc, name):
    """The decoding the report promises, from the stored numbers: unsigned when _Unsigned says
    so, NaN within 0.5 of the fill, else x * scale + offset in f64."""
    v = nc[name]
    v.set_auto_maskandscale(False)
    raw = np.asarray(v[:])
    attrs = v.ncattrs()
    fill = v.getncattr("_FillValue") if "_FillValue" in attrs else None
    if raw.dtype.kind == "i" and "_Unsigned" in attrs and v.getncattr("_Unsigned") in ("true", "True"):
        raw = raw.view(raw.dtype.str.replace("i", "u"))
        if fill is not None:
            fill = np.array(fill, dtype=v.dtype).view(raw.dtype)
    raw = raw.astype(np.float64)
    scale = float(v.getncattr("scale_factor")) if "scale_factor" in attrs else 1.0
    offset = float(v.getncattr("add_offset")) if "add_offset" in attrs else 0.0
    out = raw * scale + offset
    if fill is not None:
        out[np.abs(raw - float(fill)) < 0.5] = np.nan
    return out


def start_of(name, nc):
    for piece in name.split("_"):
        if len(piece) >= 14 and piece.startswith("s"):
            try:
                year, doy, h, m, s = int(piece[1:5]), int(piece[5:8]), int(piece[8:10]), int(piece[10:12]), int(piece[12:14])
                if h <= 23 and m <= 59 and s <= 59 and 1 <= doy <= (366 if year % 4 == 0 and (year % 100 or year % 400 == 0) else 365):
                    base = dt.datetime(year, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(days=doy - 1, hours=h, minutes=m, seconds=s)
                    return int(base.timestamp()) * 10**9
            except ValueError:
                pass
            break
    text = nc.getncattr("time_coverage_start").strip()
    whole, _, frac = text.rstrip("Z").partition(".")
    base = dt.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=dt.timezone.utc)
    return int(base.timestamp()) * 10**9 + int((frac + "000000000")[:9])


def time_text(ns):
    seconds, nanos = divmod(ns, 10**9)
    text = dt.datetime.fromtimestamp(seconds, dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        digits = "%09d" % nanos
        text += "." + (digits[:3] if nanos % 10**6 == 0 else digits[:6] if nanos % 1000 == 0 else digits)
    return text + "Z"


def wrap(lon):
    if -180.0 < lon <= 180.0:
        return lon
    r = math.fmod(lon, 360.0)
    return r - 360.0 if r > 180.0 else r + 360.0 if r <= -180.0 else r


def inside(lat, lon, west, east, south, north):
    if not (south <= lat <= north):
        return False
    if abs(east - west) >= 359.0:
        return True
    w, e = wrap(west) % 360.0, wrap(east) % 360.0
    g = lon % 360.0
    return w <= g <= e if w <= e else (g >= w or g <= e)


def report(folder, spec_path, out):
    import netCDF4
    with open(spec_path) as f:
        spec = json.load(f)
    west, east, south, north = spec["bounds"]
    flashes = []
    def taken(n):  # an extension after a dot that is not the name's first character
        return n != ".." and n.rfind(".") > 0 and n[n.rfind(".") + 1:].lower() == "nc"

    for name in sorted((n for n in os.listdir(folder) if taken(n)), key=lambda n: n.encode()):
        with netCDF4.Dataset(os.path.join(folder, name)) as nc:
            lat, lon, off = (stored(nc, v) for v in VARIABLES[:3])
            n = min(len(lat), len(lon), len(off))
            if n == 0:
                continue
            extra = [stored(nc, v) if v in nc.variables else np.full(n, np.nan) for v in VARIABLES[3:]]
            start = start_of(name, nc)
            for i in range(n):
                if not (math.isfinite(lat[i]) and math.isfinite(lon[i])):
                    continue
                o = off[i] * 1e9
                t = start + int(math.floor(abs(o) + 0.5)) * (1 if o >= 0 else -1) if math.isfinite(o) else start
                flashes.append({"lat": float(lat[i]), "lon": wrap(float(lon[i])),
                                "energy_j": float(extra[0][i]) if i < len(extra[0]) and math.isfinite(extra[0][i]) else None,
                                "area_m2": float(extra[1][i]) if i < len(extra[1]) and math.isfinite(extra[1][i]) else None,
                                "_t": t, "time_utc": time_text(t), "source_file": name})
    kept = [f for f in flashes if inside(f["lat"], f["lon"], west, east, south, north)]
    doc = {"domain": spec["domain"], "domain_label": spec["domain_label"],
           "bounds": [None if not math.isfinite(b) else float(b) for b in spec["bounds"]],
           "time_window": {"first": time_text(min(f["_t"] for f in flashes)),
                           "last": time_text(max(f["_t"] for f in flashes))},
           "flash_count_total": len(flashes), "flash_count_in_domain": len(kept),
           "flashes": [{k: v for k, v in f.items() if k != "_t"} for f in kept]}
    with open(out, "w") as f:
        f.write(json.dumps(doc, indent=2))


def lcc(lat0, lon0, src, out):
    import pyproj
    pairs = np.fromfile(src, dtype="<f8").reshape(-1, 2)
    t = pyproj.Transformer.from_crs(
        "EPSG:4326", pyproj.CRS(f"+proj=lcc +lat_1=30 +lat_2=60 +lat_0={lat0!r} +lon_0={lon0!r} +R=6370000 +units=m +no_defs"),
        always_xy=True)
    x, y = t.transform(pairs[:, 1], pairs[:, 0])
    np.stack([x, y], axis=1).astype("<f8").tofile(out)


def png(path, out):
    from PIL import Image
    with Image.open(path) as im:
        size, mode = list(im.size), im.mode
        rgb = np.asarray(im.convert("RGB")).reshape(-1, 3)
    ramp = [int(np.count_nonzero(np.all(rgb == np.array(c), axis=1))) for c in RAMP]
    with open(out, "w") as f:
        json.dump({"size": size, "mode": mode, "ramp": ramp}, f)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    {"write": write, "decode": decode, "report": report, "lcc": lambda a, b, c, d: lcc(float(a), float(b), c, d),
     "png": png}[cmd](*args)
