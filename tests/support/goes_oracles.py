#!/usr/bin/env python3
"""Peer answers for the GOES tests, written as raw little-endian arrays.

    goes_oracles.py navigation FILE SWEEP OUT   lat then lon (f64) of every pixel, by pyproj's
                                                +proj=geos with that sweep axis, NaN off the disk
    goes_oracles.py scaled FILE VAR OUT         two f32 lists: numpy's f64 x*scale+offset cast to
                                                f32 (NaN for fill, out of range and non-finite),
                                                then netCDF4-python's own mask-and-scale
    goes_oracles.py satpy FILE OUT              satpy's abi_l2_nc CMI values (f32); exit 3 when
                                                satpy is not installed
"""
import sys

import netCDF4
import numpy as np


def angles(nc, name):
    v = nc[name]
    v.set_auto_maskandscale(False)
    raw = v[:].astype(np.float64)
    return (raw * np.float64(v.scale_factor) + np.float64(v.add_offset)).astype(np.float32).astype(np.float64)


def lat_lon(path, sweep):
    """pyproj's +proj=geos latitude and longitude (f64) of every pixel, NaN off the disk."""
    import pyproj
    with netCDF4.Dataset(path) as nc:
        x, y = angles(nc, "x"), angles(nc, "y")
        p = nc["goes_imager_projection"]
        h, a, b, lon0 = (float(p.getncattr(k)) for k in ("perspective_point_height", "semi_major_axis",
                                                           "semi_minor_axis", "longitude_of_projection_origin"))
    crs = pyproj.CRS(f"+proj=geos +h={h!r} +a={a!r} +b={b!r} +lon_0={lon0!r} +sweep={sweep} +units=m +no_defs")
    t = pyproj.Transformer.from_crs(crs, "EPSG:4326", always_xy=True)
    xx, yy = np.meshgrid(x * h, y * h)
    lon, lat = t.transform(xx, yy, errcheck=False)
    lat = np.where(np.isfinite(lat) & np.isfinite(lon), lat, np.nan)
    lon = np.where(np.isfinite(lat), lon, np.nan)
    lon = np.where(lon <= -180.0, lon + 360.0, lon)
    return lat, lon


def navigation(path, sweep, out):
    lat, lon = lat_lon(path, sweep)
    with open(out, "wb") as f:
        f.write(np.ascontiguousarray(lat, dtype="<f8").tobytes())
        f.write(np.ascontiguousarray(lon, dtype="<f8").tobytes())


def scaled_values(path, var):
    """numpy's f64 x*scale+offset cast to f32, NaN for fill, out of range and non-finite, and
    netCDF4-python's own mask-and-scale."""
    with netCDF4.Dataset(path) as nc:
        v = nc[var]
        v.set_auto_maskandscale(False)
        raw = v[:].astype(np.float64)
        scale = np.float64(getattr(v, "scale_factor", 1.0))
        offset = np.float64(getattr(v, "add_offset", 0.0))
        mine = (raw * scale + offset).astype(np.float32)
        bad = ~np.isfinite(raw)
        if "_FillValue" in v.ncattrs():
            bad |= np.abs(raw - np.float64(v.getncattr("_FillValue"))) < 0.5
        if "valid_range" in v.ncattrs():
            low, high = (np.float64(r) for r in v.valid_range[:2])
            bad |= (raw < low) | (raw > high)
        mine[bad] = np.nan
        v.set_auto_maskandscale(True)
        peer = np.ma.filled(v[:].astype(np.float32), np.nan)
    return mine, peer


def scaled(path, var, out):
    mine, peer = scaled_values(path, var)
    with open(out, "wb") as f:
        f.write(np.ascontiguousarray(mine, dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(peer, dtype="<f4").tobytes())


def satpy_values(path, out):
    try:
        import warnings
        warnings.filterwarnings("ignore")
        from satpy import Scene
    except ImportError:
        sys.exit(3)
    scn = Scene(reader="abi_l2_nc", filenames=[path])
    name = scn.available_dataset_names()[0]
    scn.load([name])
    values = np.asarray(scn[name].values, dtype="<f4")
    with open(out, "wb") as f:
        f.write(values.tobytes())


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "navigation":
        navigation(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "scaled":
        scaled(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "satpy":
        satpy_values(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)
