#!/usr/bin/env python3
"""Writes a small invented GOES world: ABI L2 CMIP files of every sector, one L1b radiance file,
GLM L2 LCFA flash files every 20 s and HDF5 variants of one CMIP file, shaped like the files the
satellites publish (names, variables, packing, projection attributes), with one cloud scene that
is consistent over the 16 channels. Every number is made up here; no real file is read.

    goes_world.py OUT_DIR [--stride N] [--full-disk-only] [--glm-storm FILES]

--stride N: scan-angle spacing N times the channel's native one (default 20, small files for
tests); 1 gives the real grid sizes (5424 x 5424 full disk at 2 km), which benchmarks use with
--full-disk-only (full-disk band 13 alone). --glm-storm FILES writes only a GLM storm over
California (FILES files from 2024-05-02 18:00:00Z).
"""
import argparse
import datetime as dt
import math
import os

import h5py
import netCDF4
import numpy as np

H_SAT = 35786023.0
A_EARTH = 6378137.0
B_EARTH = 6356752.31414
NATIVE_STEP = 14e-6  # radians between 0.5 km pixels
# Native resolution of each channel in 0.5 km units.
RES = {1: 2, 2: 1, 3: 2, 5: 2}
WAVELENGTH = {1: 0.47, 2: 0.64, 3: 0.865, 4: 1.378, 5: 1.61, 6: 2.25, 7: 3.9, 8: 6.185, 9: 6.95, 10: 7.34,
              11: 8.5, 12: 9.61, 13: 10.35, 14: 11.2, 15: 12.3, 16: 13.3}
# Sector centres (scan angles, radians) and native 2 km sizes (columns, rows).
SECTORS = {
    "F": dict(x0=-0.151844, y0=0.151844, nx=5424, ny=5424, scene="Full Disk"),
    "C": dict(x0=-0.101332, y0=0.128212, nx=2500, ny=1500, scene="CONUS"),
    "M1": dict(x0=-0.030, y0=0.112, nx=500, ny=500, scene="Mesoscale"),
    "M2": dict(x0=0.010, y0=0.060, nx=500, ny=500, scene="Mesoscale"),
}
LON0 = {"G16": -75.0, "G18": -137.0, "G19": -75.0}
SCAN_START = dt.datetime(2023, 7, 1, 18, 1, 17, 100000)
SCAN_SECONDS = {"F": 597.3, "C": 157.3, "M1": 57.0, "M2": 57.0}


def stamp(t):
    return "%04d%03d%02d%02d%02d%01d" % (t.year, t.timetuple().tm_yday, t.hour, t.minute, t.second,
                                         t.microsecond // 100000)


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%dZ" % (t.microsecond // 100000)


def navigate(x, y, lon0):
    """Geodetic latitude and longitude of the fixed-grid angles (sweep x), NaN off the disk."""
    xx, yy = np.meshgrid(x, y)
    H = H_SAT + A_EARTH
    W = A_EARTH ** 2 / B_EARTH ** 2
    a = np.sin(xx) ** 2 + np.cos(xx) ** 2 * (np.cos(yy) ** 2 + W * np.sin(yy) ** 2)
    b = -2 * H * np.cos(xx) * np.cos(yy)
    c = H * H - A_EARTH ** 2
    d = b * b - 4 * a * c
    with np.errstate(invalid="ignore"):
        r = (-b - np.sqrt(d)) / (2 * a)
        sx = r * np.cos(xx) * np.cos(yy)
        sy = -r * np.sin(xx)
        sz = r * np.cos(xx) * np.sin(yy)
        lat = np.degrees(np.arctan(W * sz / np.hypot(H - sx, sy)))
        lon = lon0 - np.degrees(np.arctan(sy / (H - sx)))
    lat[d < 0] = np.nan
    lon[d < 0] = np.nan
    return lat, lon


def cloud_scene(lat, lon):
    """Cloud fraction 0..1, land mask and surface temperature: smooth invented fields."""
    cloud = 0.5 + 0.35 * np.sin(np.radians(lat) * 9.0) * np.cos(np.radians(lon) * 7.0) \
        + 0.25 * np.sin(np.radians(lat + 2 * lon) * 13.0)
    cloud = np.clip((cloud - 0.45) * 2.0, 0.0, 1.0)
    land = np.sin(np.radians(lon) * 4.0 + 1.0) * np.cos(np.radians(lat) * 3.0) > 0.15
    t_surface = 302.0 - 0.45 * np.abs(lat) + np.where(land, 4.0, 0.0)
    return cloud, land, t_surface


def channel_values(band, cloud, land, t_surface):
    """Physical value per pixel: reflectance factor for bands 1-6, brightness temperature (K) else."""
    if band <= 6:
        clear = np.where(land, [0.0, 0.09, 0.07, 0.25, 0.01, 0.2, 0.12][band], 0.04 if band != 4 else 0.005)
        top = [0.0, 0.85, 0.8, 0.82, 0.3, 0.55, 0.35][band]
        return clear * (1 - cloud) + top * cloud
    top = 215.0 + 40.0 * (1.0 - cloud)
    if band in (8, 9, 10):  # water vapour: the upper troposphere
        base = {8: 236.0, 9: 246.0, 10: 254.0}[band] - 0.05 * np.abs(np.nan_to_num(t_surface - 290.0))
        return np.minimum(base, top + 10.0)
    shift = {7: 3.0, 11: -1.5, 12: -28.0, 13: 0.0, 14: -0.8, 15: -2.5, 16: -15.0}[band]
    return (t_surface + shift) * (1 - cloud) + (top + 0.5 * shift) * cloud


def packing(band):
    if band <= 6:
        return 1.0 / 4095 * 1.25, 0.0, "1"
    low = {7: 197.31, 8: 138.05, 9: 137.7, 10: 126.91, 11: 127.69, 12: 117.49}.get(band, 89.62)
    return (400.0 - low) / 4095, low, "K"


def axis(sector, band, stride):
    s = SECTORS[sector]
    step = NATIVE_STEP * RES.get(band, 4) * stride
    # The sector's extent is kept; its sampling gets coarser with the stride.
    n_x = max(2, int(math.ceil(s["nx"] * 4 / (RES.get(band, 4) * stride))))
    n_y = max(2, int(math.ceil(s["ny"] * 4 / (RES.get(band, 4) * stride))))
    x_offset = s["x0"] + step / 2 if sector.startswith("M") else s["x0"]
    return np.float32(step), np.float32(x_offset), n_x, np.float32(-step), np.float32(s["y0"]), n_y


def unpacked_axis(n, scale, offset):
    # As a reader computes it: f64 arithmetic on the stored f32 attributes.
    return (np.arange(n, dtype=np.float64) * np.float64(scale) + np.float64(offset)).astype(np.float32).astype(np.float64)


def abi_name(level, product, sector, band, sat, start, seconds):
    end = start + dt.timedelta(seconds=seconds)
    created = end + dt.timedelta(seconds=6.8)
    return "OR_ABI-%s-%s%s-M6C%02d_%s_s%s_e%s_c%s.nc" % (level, product, sector, band, sat, stamp(start), stamp(end),
                                                        stamp(created))


def fixed_grid(sector, band, sat, stride):
    xs, xo, nx, ys, yo, ny = axis(sector, band, stride)
    x = unpacked_axis(nx, xs, xo)
    y = unpacked_axis(ny, ys, yo)
    lat, lon = navigate(x, y, LON0[sat])
    return dict(xs=xs, xo=xo, nx=nx, ys=ys, yo=yo, ny=ny, lat=lat, lon=lon)


def counts_of(values, scale, offset, off_disk):
    counts = np.clip(np.round((values - offset) / scale), 0, 4095)
    counts = np.where(off_disk, -1, counts)
    return counts.astype(np.int16)


def write_common(nc, sat, sector, band, start, seconds, grid, level):
    nc.createDimension("y", grid["ny"])
    nc.createDimension("x", grid["nx"])
    nc.createDimension("number_of_time_bounds", 2)
    nc.createDimension("band", 1)
    s = SECTORS[sector]
    nc.setncatts({
        "naming_authority": "gov.nesdis.noaa", "Conventions": "CF-1.7", "standard_name_vocabulary": "CF Standard Name Table (v35, 20 July 2016)",
        "institution": "DOC/NOAA/NESDIS > U.S. Department of Commerce, National Oceanic and Atmospheric Administration, National Environmental Satellite, Data, and Information Services",
        "project": "GOES", "production_site": "RBU", "production_environment": "OE", "spatial_resolution": "%dkm at nadir" % max(1, RES.get(band, 4) // 2),
        "orbital_slot": "GOES-East" if LON0[sat] > -100 else "GOES-West", "platform_ID": sat, "instrument_type": "GOES-R Series Advanced Baseline Imager (ABI)",
        "scene_id": s["scene"], "instrument_ID": "FM1", "dataset_name": abi_name(level, "CMIP" if level == "L2" else "Rad", sector, band, sat, start, seconds),
        "title": "ABI L2 Cloud and Moisture Imagery" if level == "L2" else "ABI L1b Radiances", "timeline_id": "ABI Mode 6", "cdm_data_type": "Image",
        "time_coverage_start": iso(start), "time_coverage_end": iso(start + dt.timedelta(seconds=seconds)),
        "date_created": iso(start + dt.timedelta(seconds=seconds + 6.8)),
    })
    x = nc.createVariable("x", "i2", ("x",), fill_value=False)
    x.set_auto_maskandscale(False)
    x.setncatts({"scale_factor": grid["xs"], "add_offset": grid["xo"], "units": "rad", "axis": "X",
                 "long_name": "GOES fixed grid projection x-coordinate", "standard_name": "projection_x_coordinate"})
    x[:] = np.arange(grid["nx"], dtype=np.int16)
    y = nc.createVariable("y", "i2", ("y",), fill_value=False)
    y.set_auto_maskandscale(False)
    y.setncatts({"scale_factor": grid["ys"], "add_offset": grid["yo"], "units": "rad", "axis": "Y",
                 "long_name": "GOES fixed grid projection y-coordinate", "standard_name": "projection_y_coordinate"})
    y[:] = np.arange(grid["ny"], dtype=np.int16)
    p = nc.createVariable("goes_imager_projection", "i4", (), fill_value=False)
    p.setncatts({"long_name": "GOES-R ABI fixed grid projection", "grid_mapping_name": "geostationary",
                 "perspective_point_height": H_SAT, "semi_major_axis": A_EARTH, "semi_minor_axis": B_EARTH,
                 "inverse_flattening": 298.2572221, "latitude_of_projection_origin": 0.0,
                 "longitude_of_projection_origin": LON0[sat], "sweep_angle_axis": "x"})
    p.assignValue(-2147483647)
    t = nc.createVariable("t", "f8", (), fill_value=False)
    t.setncatts({"long_name": "J2000 epoch mid-point between the start and end image scan in seconds",
                 "standard_name": "time", "units": "seconds since 2000-01-01 12:00:00", "axis": "T",
                 "bounds": "time_bounds"})
    mid = start + dt.timedelta(seconds=seconds / 2)
    t.assignValue((mid - dt.datetime(2000, 1, 1, 12)).total_seconds())
    tb = nc.createVariable("time_bounds", "f8", ("number_of_time_bounds",), fill_value=False)
    tb[:] = [(start - dt.datetime(2000, 1, 1, 12)).total_seconds(),
             (start + dt.timedelta(seconds=seconds) - dt.datetime(2000, 1, 1, 12)).total_seconds()]
    for name, value, units in (("nominal_satellite_subpoint_lat", 0.0, "degrees_north"),
                               ("nominal_satellite_subpoint_lon", LON0[sat], "degrees_east"),
                               ("nominal_satellite_height", H_SAT / 1000.0, "km")):
        v = nc.createVariable(name, "f4", (), fill_value=np.float32(-999.0))
        v.units = units
        v.assignValue(value)
    yi = nc.createVariable("y_image", "f4", (), fill_value=False)
    yi.units = "rad"
    yi.assignValue(float(grid["yo"]) + float(grid["ys"]) * (grid["ny"] - 1) / 2)
    xi = nc.createVariable("x_image", "f4", (), fill_value=False)
    xi.units = "rad"
    xi.assignValue(float(grid["xo"]) + float(grid["xs"]) * (grid["nx"] - 1) / 2)
    bid = nc.createVariable("band_id", "i1", ("band",), fill_value=False)
    bid.setncatts({"long_name": "ABI channel integer identifier", "_Unsigned": "true", "units": "1"})
    bid[:] = band
    bw = nc.createVariable("band_wavelength", "f4", ("band",), fill_value=np.float32(-999.0))
    bw.setncatts({"long_name": "ABI band central wavelength", "units": "um"})
    bw[:] = WAVELENGTH[band]


def packed_variable(nc, name, counts, scale, offset, units, long_name, standard_name, chunk):
    ny, nx = counts.shape
    v = nc.createVariable(name, "i2", ("y", "x"), fill_value=np.int16(-1), zlib=True, complevel=1,
                          chunksizes=(min(chunk, ny), min(chunk, nx)))
    v.set_auto_maskandscale(False)
    v.setncatts({"long_name": long_name, "standard_name": standard_name, "_Unsigned": "true",
                 "valid_range": np.array([0, 4095], dtype=np.int16), "scale_factor": np.float32(scale),
                 "add_offset": np.float32(offset), "units": units, "resolution": "y: 0.000056 rad x: 0.000056 rad",
                 "coordinates": "band_id band_wavelength t y x", "grid_mapping": "goes_imager_projection",
                 "cell_methods": "t: point area: point", "sensor_band_bit_depth": np.int8(12),
                 "downsampling_method": "average"})
    v[:] = counts


def dqf_variable(nc, off_disk, cloud):
    q = nc.createVariable("DQF", "i1", ("y", "x"), fill_value=np.int8(-1), zlib=True, complevel=1)
    q.set_auto_maskandscale(False)
    q.setncatts({"long_name": "ABI L2+ Cloud and Moisture Imagery reflectance factor data quality flags",
                 "standard_name": "status_flag", "_Unsigned": "true", "valid_range": np.array([0, 3], dtype=np.int8),
                 "units": "1", "coordinates": "band_id band_wavelength t y x", "grid_mapping": "goes_imager_projection",
                 "flag_values": np.array([0, 1, 2, 3], dtype=np.int8),
                 "flag_meanings": "good_pixel_qf conditionally_usable_pixel_qf out_of_range_pixel_qf no_value_pixel_qf"})
    q[:] = np.where(off_disk, -1, np.where(cloud > 0.98, 1, 0)).astype(np.int8)


def landmark_scene(lat, lon, landmarks, radius_km=45.0):
    """Clear warm ground (290 K) with a cold cloud top (200 K) on a disk round each landmark."""
    values = np.full(lat.shape, 290.0)
    with np.errstate(invalid="ignore"):
        for la, lo in landmarks:
            cos_d = (np.sin(np.radians(lat)) * math.sin(math.radians(la))
                     + np.cos(np.radians(lat)) * math.cos(math.radians(la)) * np.cos(np.radians(lon - lo)))
            values[np.arccos(np.clip(cos_d, -1.0, 1.0)) * 6371.0 < radius_km] = 200.0
    return values


def write_cmip(out, sat, sector, band, stride, landmarks=None):
    grid = fixed_grid(sector, band, sat, stride)
    start = SCAN_START
    seconds = SCAN_SECONDS[sector]
    path = os.path.join(out, abi_name("L2", "CMIP", sector, band, sat, start, seconds))
    cloud, land, ts = cloud_scene(grid["lat"], grid["lon"])
    off_disk = ~np.isfinite(grid["lat"])
    if landmarks is not None:
        values = landmark_scene(grid["lat"], grid["lon"], landmarks)
    else:
        values = channel_values(band, np.nan_to_num(cloud), land, np.nan_to_num(ts, nan=280.0))
    scale, offset, units = packing(band)
    counts = counts_of(values, np.float32(scale), np.float32(offset), off_disk)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        write_common(nc, sat, sector, band, start, seconds, grid, "L2")
        if band <= 6:
            packed_variable(nc, "CMI", counts, scale, offset, units, "ABI L2+ Cloud and Moisture Imagery reflectance factor",
                            "toa_lambertian_equivalent_albedo_multiplied_by_cosine_solar_zenith_angle", 226)
        else:
            packed_variable(nc, "CMI", counts, scale, offset, units, "ABI L2+ Cloud and Moisture Imagery brightness temperature",
                            "toa_brightness_temperature", 226)
        dqf_variable(nc, off_disk, np.nan_to_num(cloud))
    return path, grid, counts


def write_l1b(out, stride):
    sat, sector, band = "G16", "C", 13
    grid = fixed_grid(sector, band, sat, stride)
    seconds = SCAN_SECONDS[sector]
    path = os.path.join(out, abi_name("L1b", "Rad", sector, band, sat, SCAN_START, seconds))
    cloud, land, ts = cloud_scene(grid["lat"], grid["lon"])
    off_disk = ~np.isfinite(grid["lat"])
    bt = channel_values(band, np.nan_to_num(cloud), land, np.nan_to_num(ts, nan=280.0))
    # A made-up monotonic radiance of the brightness temperature (mW m-2 sr-1 (cm-1)-1).
    rad = 1.5e-4 * (bt - 150.0) ** 2.2
    scale, offset = np.float32(0.04572892), np.float32(-1.6443571)
    counts = np.clip(np.round((rad - offset) / scale), 0, 4094)
    counts = np.where(off_disk, 4095, counts).astype(np.int16)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        write_common(nc, sat, sector, band, SCAN_START, seconds, grid, "L1b")
        v = nc.createVariable("Rad", "i2", ("y", "x"), fill_value=np.int16(4095), zlib=True, complevel=1)
        v.set_auto_maskandscale(False)
        v.setncatts({"long_name": "ABI L1b Radiances", "standard_name": "toa_outgoing_radiance_per_unit_wavenumber",
                     "_Unsigned": "true", "sensor_band_bit_depth": np.int8(12),
                     "valid_range": np.array([0, 4094], dtype=np.int16), "scale_factor": scale, "add_offset": offset,
                     "units": "mW m-2 sr-1 (cm-1)-1", "coordinates": "band_id band_wavelength t y x",
                     "grid_mapping": "goes_imager_projection", "cell_methods": "t: point area: point"})
        v[:] = counts
        dqf_variable(nc, off_disk, np.nan_to_num(cloud))
    return path


def write_glm(out, sat="G16", files=6):
    """Flash files of 20 s each from the scan start; energy and area use the whole unsigned range."""
    rng = np.random.default_rng(63)
    paths = []
    t0 = dt.datetime(2023, 7, 1, 18, 0, 0)
    for k in range(files):
        start = t0 + dt.timedelta(seconds=20 * k)
        end = start + dt.timedelta(seconds=20)
        name = "OR_GLM-L2-LCFA_%s_s%s_e%s_c%s.nc" % (sat, stamp(start), stamp(end), stamp(end + dt.timedelta(seconds=0.8)))
        path = os.path.join(out, name)
        n = 40 + 7 * k
        lat = (rng.uniform(25.0, 45.0, n)).astype(np.float32)
        lon = (rng.uniform(-105.0, -80.0, n)).astype(np.float32)
        energy_counts = rng.integers(0, 65535, n).astype(np.uint16)  # 65535 is the fill
        energy_counts[:3] = [40000, 65000, 12]
        area_counts = rng.integers(0, 65535, n).astype(np.uint16)
        area_counts[:2] = [50000, 7]
        frame = rng.integers(0, 52000, n).astype(np.int16)
        frame[1::9] = -1
        first = np.sort(rng.integers(0, 52000, n)).astype(np.int16)
        with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
            nc.createDimension("number_of_flashes", n)
            nc.createDimension("number_of_time_bounds", 2)
            nc.setncatts({"naming_authority": "gov.nesdis.noaa", "Conventions": "CF-1.7", "platform_ID": sat,
                          "instrument_type": "GOES R Series Geostationary Lightning Mapper",
                          "instrument_ID": "FM1", "title": "GLM L2 Lightning Detection: event, group, flash",
                          "dataset_name": name, "time_coverage_start": iso(start), "time_coverage_end": iso(end),
                          "date_created": iso(end + dt.timedelta(seconds=0.8)), "cdm_data_type": "Point",
                          "orbital_slot": "GOES-East", "spatial_resolution": "8km at nadir"})
            fid = nc.createVariable("flash_id", "u2", ("number_of_flashes",), fill_value=False)
            fid[:] = np.arange(n, dtype=np.uint16) + 1000 * k
            for var, values in (("flash_lat", lat), ("flash_lon", lon)):
                v = nc.createVariable(var, "f4", ("number_of_flashes",), fill_value=False)
                v.setncatts({"units": "degrees_north" if var == "flash_lat" else "degrees_east",
                             "long_name": "flash centroid (mean constituent event latitude weighted by their energies)"})
                v[:] = values
            for var, counts, scale, offset, units in (
                    ("flash_energy", energy_counts, 1.52597e-15, 2.8515e-16, "J"),
                    ("flash_area", area_counts, 152601.9, 0.0, "m2")):
                v = nc.createVariable(var, "i2", ("number_of_flashes",), fill_value=np.int16(-1))
                v.set_auto_maskandscale(False)
                v.setncatts({"_Unsigned": "true", "scale_factor": np.float32(scale), "add_offset": np.float32(offset),
                             "units": units, "valid_range": np.array([0, -2], dtype=np.int16)})
                v[:] = counts.view(np.int16)
            for var, counts in (("flash_frame_time_offset_of_first_event", frame),
                                ("flash_time_offset_of_first_event", first)):
                v = nc.createVariable(var, "i2", ("number_of_flashes",), fill_value=np.int16(-1))
                v.set_auto_maskandscale(False)
                v.setncatts({"_Unsigned": "false", "scale_factor": np.float32(0.0003814756),
                             "add_offset": np.float32(-5.0), "units": "s",
                             "long_name": "GLM L2+ Lightning Detection: %s" % var.replace("_", " ")})
                v[:] = counts
            pt = nc.createVariable("product_time", "f8", (), fill_value=False)
            pt.units = "seconds since 2000-01-01 12:00:00"
            pt.assignValue((start - dt.datetime(2000, 1, 1, 12)).total_seconds())
        paths.append(path)
    return paths


STORM_START = dt.datetime(2024, 5, 2, 18, 0, 0)


def write_glm_file(out, sat, t0, lat, lon, rng):
    """One 20 s GLM file from `t0` with flashes at (lat, lon)."""
    t1 = t0 + dt.timedelta(seconds=20)
    name = "OR_GLM-L2-LCFA_%s_s%s_e%s_c%s.nc" % (sat, stamp(t0), stamp(t1), stamp(t1 + dt.timedelta(seconds=0.8)))
    path = os.path.join(out, name)
    lat = np.asarray(lat, dtype=np.float32)
    lon = np.asarray(lon, dtype=np.float32)
    n = len(lat)
    area_counts = np.clip(rng.lognormal(math.log(900.0), 1.3, n), 1, 65534).astype(np.uint16)
    area_counts[0] = 40000
    energy_counts = np.clip(rng.lognormal(math.log(300.0), 1.5, n), 1, 65534).astype(np.uint16)
    energy_counts[1 % n] = 65535  # the fill: no energy
    seconds = np.sort(rng.uniform(0.0, 19.95, n))
    offset_counts = np.round((seconds + 5.0) / 0.0003814756).astype(np.uint16)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.createDimension("number_of_flashes", n)
        nc.setncatts({"naming_authority": "gov.nesdis.noaa", "Conventions": "CF-1.7", "platform_ID": sat,
                      "instrument_type": "GOES R Series Geostationary Lightning Mapper",
                      "title": "GLM L2 Lightning Detection: event, group, flash", "dataset_name": name,
                      "time_coverage_start": iso(t0), "time_coverage_end": iso(t1), "cdm_data_type": "Point",
                      "orbital_slot": "GOES-West", "spatial_resolution": "8km at nadir"})
        for var, values in (("flash_lat", lat), ("flash_lon", lon)):
            v = nc.createVariable(var, "f4", ("number_of_flashes",), fill_value=False)
            v.units = "degrees_north" if var == "flash_lat" else "degrees_east"
            v[:] = values
        for var, counts, scale, offset, units in (
                ("flash_energy", energy_counts, 1.52597e-15, 2.8515e-16, "J"),
                ("flash_area", area_counts, 152601.9, 0.0, "m2"),
                ("flash_frame_time_offset_of_first_event", offset_counts, 0.0003814756, -5.0, "s"),
                ("flash_time_offset_of_first_event", offset_counts, 0.0003814756, -5.0, "s")):
            v = nc.createVariable(var, "i2", ("number_of_flashes",), fill_value=np.int16(-1))
            v.set_auto_maskandscale(False)
            v.setncatts({"_Unsigned": "true", "scale_factor": np.float32(scale), "add_offset": np.float32(offset),
                         "units": units})
            v[:] = counts.view(np.int16)
    return path


def write_glm_landmarks(out, landmarks, sat="G16", start=STORM_START, minutes=9):
    """One flash on each landmark, then `minutes` later a file whose one flash lies far out in the
    Pacific: the landmarks' markers all take the colour of that age."""
    rng = np.random.default_rng(7)
    lat, lon = zip(*landmarks)
    return [write_glm_file(out, sat, start, lat, lon, rng),
            write_glm_file(out, sat, start + dt.timedelta(minutes=minutes), [5.0, 5.1], [-170.0, -170.1], rng)]


def write_glm_storm(out, sat="G18", files=45, start=STORM_START):
    """A thunderstorm complex over California in 20 s GLM files from `start`: two cells drifting
    north-east from the Central Valley into the Sierra Nevada, flash rates rising then falling,
    energies and areas packed unsigned in i2 with counts above 32767 (the first flash of every
    file has the area count 40000), first-event offsets unsigned from -5 s."""
    rng = np.random.default_rng(64)
    paths = []
    for k in range(files):
        t0 = start + dt.timedelta(seconds=20 * k)
        phase = k / max(1, files - 1)
        cells = ((36.2 + 1.6 * phase, -120.6 + 2.2 * phase, 0.35), (38.4 + 0.8 * phase, -121.8 + 1.4 * phase, 0.25))
        lats, lons = [], []
        for clat, clon, spread in cells:
            n = int(12 + 40 * math.sin(math.pi * (0.15 + 0.7 * phase)) * rng.uniform(0.7, 1.0))
            lats.append(rng.normal(clat, spread, n))
            lons.append(rng.normal(clon, spread * 1.3, n))
        path = write_glm_file(out, sat, t0, np.concatenate(lats), np.concatenate(lons), rng)
        paths.append(path)
    return paths


def write_hdf5_variants(out, stride):
    """One CONUS band 13 file written by h5py without netCDF metadata, in six storage variants."""
    sat, sector, band = "G16", "C", 13
    grid = fixed_grid(sector, band, sat, stride)
    cloud, land, ts = cloud_scene(grid["lat"], grid["lon"])
    off_disk = ~np.isfinite(grid["lat"])
    values = channel_values(band, np.nan_to_num(cloud), land, np.nan_to_num(ts, nan=280.0))
    scale, offset, units = packing(band)
    counts = counts_of(values, np.float32(scale), np.float32(offset), off_disk)
    name = abi_name("L2", "CMIP", sector, band, sat, SCAN_START, SCAN_SECONDS[sector])
    attrs = {"scale_factor": np.float32(scale), "add_offset": np.float32(offset), "_FillValue": np.int16(-1),
             "valid_range": np.array([0, 4095], dtype=np.int16), "units": units, "_Unsigned": "true"}
    variants = {
        "bigendian": lambda f: f.create_dataset("CMI", data=counts.astype(">i2"), chunks=(32, 32)),
        "missing_chunks": None,
        "stacked": lambda f: f.create_dataset("CMI", data=counts[np.newaxis, :, :]),
        "float16": lambda f: f.create_dataset("CMI", data=counts.astype(np.float16)),
        "enum": lambda f: f.create_dataset("CMI", data=counts, dtype=h5py.enum_dtype({"fill": -1, "zero": 0},
                                                                                         basetype="i2")),
        "int64": lambda f: f.create_dataset("CMI", data=counts.astype(np.int64)),
    }
    written = {}
    for variant, make in variants.items():
        folder = os.path.join(out, "hdf5", variant)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with h5py.File(path, "w") as f:
            for axis_name, n, s, o in (("x", grid["nx"], grid["xs"], grid["xo"]), ("y", grid["ny"], grid["ys"], grid["yo"])):
                d = f.create_dataset(axis_name, data=np.arange(n, dtype=np.int16 if variant != "bigendian" else ">i2"))
                d.attrs["scale_factor"] = s
                d.attrs["add_offset"] = o
                d.attrs["units"] = "rad"
            p = f.create_dataset("goes_imager_projection", data=np.int32(-2147483647))
            p.attrs.update({"perspective_point_height": H_SAT, "semi_major_axis": A_EARTH,
                            "semi_minor_axis": B_EARTH, "longitude_of_projection_origin": LON0[sat],
                            "sweep_angle_axis": "x"})
            if variant == "missing_chunks":
                d = f.create_dataset("CMI", shape=counts.shape, dtype=np.int16, chunks=(16, 16), fillvalue=-1)
                # Every other chunk row is never written: those chunks do not exist in the file.
                for r0 in range(0, counts.shape[0], 32):
                    d[r0:r0 + 16, :] = counts[r0:r0 + 16, :]
            else:
                d = make(f)
            for k, v in attrs.items():
                d.attrs[k] = v
        written[variant] = path
    return written


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--stride", type=int, default=20)
    ap.add_argument("--full-disk-only", action="store_true")
    ap.add_argument("--glm-storm", type=int, metavar="FILES",
                    help="only the California storm, FILES GLM files of 20 s each")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.glm_storm is not None:
        write_glm_storm(args.out, files=args.glm_storm)
        return
    if args.full_disk_only:
        write_cmip(args.out, "G16", "F", 13, args.stride)
        return
    for sector in ("C", "F", "M1", "M2"):
        for band in range(1, 17):
            write_cmip(args.out, "G16", sector, band, args.stride)
    for sat in ("G18", "G19"):
        for sector in ("C", "F"):
            write_cmip(args.out, sat, sector, 13, args.stride)
    write_l1b(args.out, args.stride)
    glm = os.path.join(args.out, "glm")
    os.makedirs(glm, exist_ok=True)
    write_glm(glm)
    write_hdf5_variants(args.out, args.stride)


if __name__ == "__main__":
    main()
