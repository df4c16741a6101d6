#!/usr/bin/env python3
"""A small world of real model files for tests, written with ecCodes.

Usage: model_world.py ROOT RUN [RUN ...]
       model_world.py --settings PORT      prints NAME=VALUE, one base-URL setting a line

Each RUN is "MODEL:YYYYMMDD:HH:F,F,...:LAYOUT,LAYOUT,...[:full]", for example
"hrrr:20240301:23:0,1:nomads,aws". With ":full" the HRRR files also carry what the surface and
pressure bundles decode from a real HRRR hour: the ground pressure and height and the 2 m
specific humidity in "wrfsfc", the specific humidity of every level in "wrfprs". With ":windowed"
the HRRR surface files of forecast hours from 1 also carry the hourly inputs of the windowed
products: APCP of the last hour and of the run so far (":windowed:nototal" leaves the run total
out, ":windowed:totalfirst" writes it before the last hour's), the 1-hour maxima of 2-5 km updraft helicity (MXUPHL) and of 10 m wind speed (WIND);
":grid=NXxNY,DX" draws HRRR on a larger Lambert grid (DX metres), ":global=STEP" draws a
latitude/longitude model on the whole globe at STEP degrees (north first, from 0 E) and ":sfconly" leaves
the pressure files out. ":uv=grid" marks the grid's u and v as resolved along its x and y axes
(as real HRRR, NAM and RAP files are; by default they are east and north), ":uv=winds" marks
them so on the UGRD and VGRD messages alone (a producer may set the bit only where it matters,
the other messages keeping ecCodes' default flags), and ":westerly" makes
every u wind 10 m/s and every v wind 0. MODEL is "hrrr" (a corner of the 3 km Lambert conformal
CONUS grid), "gfs" (a piece of the 0.25-degree latitude/longitude grid) or "gefs" (member gec00
of the 0.5-degree ensemble grid). Every file holds the messages that the surface and the pressure
families need (for HRRR the "wrfsfc" and "wrfprs" files, for the global models both in one file,
there with the ground pressure and height as well), and beside it its ".idx" inventory in the
NOAA form "n:offset:d=YYYYMMDDHH:VAR:level:forecast:".

Files go under ROOT/LAYOUT-MODEL/ (ROOT/nomads/ for the NOAA server) with the server's own
path, where LAYOUT is one of

  nomads        the NOAA operational server ("/pub/data/nccf/com/hrrr/prod/hrrr.YYYYMMDD/...")
  aws, google   the open-data buckets ("/hrrr.YYYYMMDD/conus/..." or "/gfs.YYYYMMDD/HH/atmos/...")
  azure         the HRRR mirror without inventories (no ".idx" is written there)

A test server that serves ROOT under "/files/" then answers the URLs of the model catalogue once
the base-URL settings point at it ("VELMOR_NOMADS_BASE_URL" = "http://localhost:PORT/files/nomads",
"VELMOR_AWS_HRRR_BASE_URL" = "http://127.0.0.1:PORT/files/aws-hrrr", ...: model_world_settings
below). Python tests use served_world, C++ tests tests/support/model_world.hpp.

The script prints one JSON line per file written: {"path": relative path, "size": bytes,
"messages": [[variable, level, offset, length], ...]}.
"""
import contextlib
import importlib.util
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import eccodes as ec
import numpy as np

_spec = importlib.util.spec_from_file_location(
    "gen_field_fixtures", Path(__file__).resolve().parents[1] / "fixtures" / "io" / "gen_field_fixtures.py")
_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fixtures)

# The setting of each layout and model family, and whether the host counts as the NOAA server.
SETTINGS = {
    ("nomads", "hrrr"): "VELMOR_NOMADS_BASE_URL",
    ("aws", "hrrr"): "VELMOR_AWS_HRRR_BASE_URL", ("google", "hrrr"): "VELMOR_GOOGLE_HRRR_BASE_URL",
    ("azure", "hrrr"): "VELMOR_AZURE_HRRR_BASE_URL",
    ("aws", "gfs"): "VELMOR_AWS_GFS_BASE_URL", ("google", "gfs"): "VELMOR_GOOGLE_GFS_BASE_URL",
    ("aws", "gefs"): "VELMOR_AWS_GEFS_BASE_URL",
}
# The other servers hold nothing here; they point at the local server too, so that no test
# ever reaches out (a request for their files is answered 404).
UNSERVED = ["VELMOR_NCEI_BASE_URL", "VELMOR_AWS_RAP_BASE_URL", "VELMOR_AWS_NAM_BASE_URL", "VELMOR_AWS_NBM_BASE_URL",
            "VELMOR_AWS_RRFS_BASE_URL", "VELMOR_ECMWF_BASE_URL", "VELMOR_GDEX_TDS_BASE_URL"]


def model_world_settings(port):
    """Every base-URL setting pointed at a local server on PORT that serves ROOT under /files/.
    "localhost" stands for the NOAA operational server, "127.0.0.1" for every other host."""
    out = {}
    for (layout, family), name in SETTINGS.items():
        host = "localhost" if layout == "nomads" else "127.0.0.1"
        # One folder per bucket; the NOAA server's paths already name the model.
        folder = "nomads" if layout == "nomads" else f"{layout}-{family}"
        out[name] = f"http://{host}:{port}/files/{folder}"
    for name in UNSERVED:
        out[name] = f"http://127.0.0.1:{port}/files/unserved"
    return out


# (idx variable, idx level, discipline, category, number, surface type, surface value, base, spread)
SURFACE = [
    ("TMP", "2 m above ground", 0, 0, 0, 103, 2, 285.0, 15.0),
    ("DPT", "2 m above ground", 0, 0, 6, 103, 2, 278.0, 12.0),
    ("RH", "2 m above ground", 0, 1, 1, 103, 2, 60.0, 35.0),
    ("UGRD", "10 m above ground", 0, 2, 2, 103, 10, 0.0, 12.0),
    ("VGRD", "10 m above ground", 0, 2, 3, 103, 10, 0.0, 12.0),
    ("GUST", "surface", 0, 2, 22, 1, None, 8.0, 6.0),
    ("PRMSL", "mean sea level", 0, 3, 1, 101, None, 101325.0, 1500.0),
    ("CAPE", "surface", 0, 7, 6, 1, None, 500.0, 500.0),
    ("REFC", "entire atmosphere", 0, 16, 196, 10, None, 10.0, 25.0),
]
# The ground state that the global files carry beside SURFACE (the HRRR surface file keeps the
# nine messages above alone).
GROUND_STATE = [
    ("PRES", "surface", 0, 3, 0, 1, None, 97000.0, 3000.0),
    ("HGT", "surface", 0, 3, 5, 1, None, 300.0, 250.0),
]
# What a full HRRR surface file adds: the ground state and the 2 m specific humidity.
HRRR_FULL_SURFACE = GROUND_STATE + [("SPFH", "2 m above ground", 0, 1, 0, 103, 2, 0.010, 0.004)]
PRESSURE_LEVELS = [1000, 925, 850, 700, 500, 300, 250]
PRESSURE_FIELDS = [
    ("HGT", 0, 3, 5), ("TMP", 0, 0, 0), ("RH", 0, 1, 1), ("UGRD", 0, 2, 2), ("VGRD", 0, 2, 3),
]


def pressure_messages(extra=()):
    out = []
    for mb in PRESSURE_LEVELS:
        height = 44330.0 * (1.0 - (mb / 1013.25) ** 0.1903)
        for var, d, c, n in PRESSURE_FIELDS + list(extra):
            base, spread = {"HGT": (height, 60.0), "TMP": (288.0 - 0.0065 * height, 8.0), "RH": (55.0, 40.0),
                            "UGRD": (5.0 + height / 1000.0, 10.0), "VGRD": (0.0, 10.0),
                            "SPFH": (0.012 * (mb / 1000.0) ** 3, 0.003 * (mb / 1000.0) ** 3)}[var]
            out.append((var, f"{mb} mb", d, c, n, 100, mb * 100, base, spread))
    return out


def grids():
    hrrr = _fixtures.lambert(48, 32, 21.138123, 237.280472, 262.5, 38.5, 3000.0)
    # 40 N to 30 N and 100 W to 90 W, north first as the global files store it.
    gfs = _fixtures.lat_lon(41, 41, 40.0, 260.0, 30.0, 270.0, 0, 0.25)
    gefs = _fixtures.lat_lon(21, 21, 40.0, 260.0, 30.0, 270.0, 0, 0.5)
    return {"hrrr": hrrr, "gfs": gfs, "gefs": gefs}


def message(grid, row, date, hour, fhour, index):
    var, _, d, c, n, surface, value, base, spread = row[:9]
    extra = [("centre", 7), ("dataDate", int(date)), ("dataTime", hour * 100), ("forecastTime", fhour)]
    values = lambda k: base + spread * np.sin(k / 17.0 + index + fhour / 5.0)
    if len(row) > 9 and "length" not in row[9]:
        values = row[9]["values"]
    elif len(row) > 9:  # a statistic over the last `length` hours (template 4.8)
        spec = row[9]
        extra = [("productDefinitionTemplateNumber", 8), ("centre", 7), ("dataDate", int(date)),
                 ("dataTime", hour * 100), ("indicatorOfUnitOfTimeRange", 1),
                 ("forecastTime", fhour - spec["length"]), ("typeOfStatisticalProcessing", spec["process"]),
                 ("indicatorOfUnitForTimeRange", 1), ("lengthOfTimeRange", spec["length"])]
        values = spec["values"]
    return _fixtures.grid_message(grid, 0, (surface, value), (d, c, n), extra=extra, values=values)


def storm(k, h, nx, ny, peak):
    """A rain and updraft cell that crosses the grid west to east over 48 hours."""
    i, j = k % nx, k // nx
    cx, cy = nx * (0.1 + 0.8 * h / 48.0), ny * (0.5 + 0.25 * np.sin(h / 8.0))
    sigma = max(nx, ny) / 10.0
    return peak * np.exp(-((i - cx) ** 2 + (j - cy) ** 2) / (2.0 * sigma ** 2))


def hourly_apcp_mm(k, h, nx, ny):
    """The precipitation of forecast hour h (mm) at stored point k."""
    return 0.2 + 0.1 * np.sin(k / 17.0 + h / 3.0) + storm(k, h, nx, ny, 12.0)


def windowed_rows(fhour, total, nx, ny, total_first=False):
    """The windowed inputs of one forecast hour (from 1) as rows with a statistic, and 2 m
    temperature, dewpoint and humidity that vary smoothly over the grid and the day. The two
    APCP messages come last hour first, or run total first with TOTAL_FIRST."""
    if fhour < 1:
        return []
    def stat(process, length, fn, text):
        return {"process": process, "length": length, "values": fn, "forecast": text}
    def plain(fn):
        return {"values": fn, "forecast": f"{fhour} hour fcst"}
    rows = [("APCP", "surface", 0, 1, 8, 1, None, 0, 0,
             stat(1, 1, lambda k: hourly_apcp_mm(k, fhour, nx, ny), f"{fhour - 1}-{fhour} hour acc fcst"))]
    if total and fhour > 1:
        rows.append(("APCP", "surface", 0, 1, 8, 1, None, 0, 0,
                     stat(1, fhour, lambda k: sum(hourly_apcp_mm(k, h, nx, ny) for h in range(1, fhour + 1)),
                          f"0-{fhour} hour acc fcst")))
        if total_first:
            rows[0], rows[1] = rows[1], rows[0]
    rows.append(("MXUPHL", "5000-2000 m above ground", 0, 7, 199, 103, 5000, 0, 0,
                 stat(2, 1, lambda k: 5.0 + storm(k, fhour, nx, ny, 150.0), f"{fhour - 1}-{fhour} hour max fcst")))
    rows.append(("WIND", "10 m above ground", 0, 2, 1, 103, 10, 0, 0,
                 stat(2, 1, lambda k: 6.0 + 4.0 * np.sin(k / 11.0 + fhour / 4.0) + storm(k, fhour, nx, ny, 20.0),
                      f"{fhour - 1}-{fhour} hour max fcst")))
    day = np.sin(2.0 * np.pi * (fhour - 3) / 24.0)
    temp = lambda k: 300.0 - 20.0 * (k // nx) / ny + 4.0 * np.cos(6.0 * (k % nx) / nx) + 6.0 * day
    rows.append(("TMP", "2 m above ground", 0, 0, 0, 103, 2, 0, 0, plain(temp)))
    rows.append(("DPT", "2 m above ground", 0, 0, 6, 103, 2, 0, 0,
                 plain(lambda k: temp(k) - 4.0 - 12.0 * (k % nx) / nx - 2.0 * day)))
    rows.append(("RH", "2 m above ground", 0, 1, 1, 103, 2, 0, 0,
                 plain(lambda k: 85.0 - 50.0 * (k % nx) / nx - 10.0 * day)))
    return rows


def write_file(root, rel, grid, rows, date, hour, fhour, with_idx, wind_grid=None):
    """WIND_GRID, when given, is the grid written for the UGRD and VGRD messages."""
    blobs, lines, messages, offset = [], [], [], 0
    forecast = "anl" if fhour == 0 else f"{fhour} hour fcst"
    for i, row in enumerate(rows):
        blob = message(wind_grid if wind_grid is not None and row[0] in ("UGRD", "VGRD") else grid,
                       row, date, hour, fhour, i)
        text = row[9]["forecast"] if len(row) > 9 else forecast
        lines.append(f"{i + 1}:{offset}:d={date}{hour:02}:{row[0]}:{row[1]}:{text}:")
        messages.append([row[0], row[1], offset, len(blob)])
        blobs.append(blob)
        offset += len(blob)
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"".join(blobs))
    if with_idx:
        Path(str(path) + ".idx").write_text("\n".join(lines) + "\n")
    return {"path": rel, "size": offset, "messages": messages}


def files_of(model, date, hour, fhour, full=False, windowed=None, grid=None, total_first=False):
    """(family, path below the layout folder, nomads directory, messages) of one forecast hour.
    WINDOWED: none, or whether the run total of APCP is written (HRRR only)."""
    pressure = pressure_messages()
    if model == "hrrr":
        rel = f"hrrr.{date}/conus/hrrr.t{hour:02}z.wrf{{}}f{fhour:02}.grib2"
        surface = SURFACE
        if windowed is not None and fhour >= 1:
            nx, ny = (dict(grid)[k] for k in ("Nx", "Ny"))
            extra = windowed_rows(fhour, windowed, nx, ny, total_first)
            names = {(r[0], r[1]) for r in extra}
            surface = [r for r in SURFACE if (r[0], r[1]) not in names] + extra
        if full:
            return [("/hrrr/prod", rel.format("sfc"), surface + HRRR_FULL_SURFACE),
                    ("/hrrr/prod", rel.format("prs"), pressure_messages([("SPFH", 0, 1, 0)]))]
        return [("/hrrr/prod", rel.format("sfc"), surface), ("/hrrr/prod", rel.format("prs"), pressure)]
    if model == "gfs":
        rel = f"gfs.{date}/{hour:02}/atmos/gfs.t{hour:02}z.pgrb2.0p25.f{fhour:03}"
        return [("/gfs/prod", rel, SURFACE + GROUND_STATE + pressure)]
    if model == "gefs":
        rel = f"gefs.{date}/{hour:02}/atmos/pgrb2ap5/gec00.t{hour:02}z.pgrb2a.0p50.f{fhour:03}"
        return [("/gens/prod", rel, SURFACE + GROUND_STATE + pressure)]
    raise SystemExit(f"unknown model {model!r}")


# The resolution and component flags of a grid whose u and v lie along its axes: ecCodes' own
# default (increments given) with the grid-relative bit.
GRID_RELATIVE_FLAGS = 0x38


def westerly(rows):
    """ROWS with every u wind 10 m/s and every v wind 0."""
    speeds = {"UGRD": 10.0, "VGRD": 0.0}
    return [r[:7] + (speeds[r[0]], 0.0) + r[9:] if r[0] in speeds and len(r) == 9 else r for r in rows]


def write_world(root, runs):
    """Writes the files of RUNS (texts as on the command line) under ROOT; one record a file."""
    root = Path(root)
    all_grids = grids()
    written = []
    for run in runs:
        model, date, hour, hours, layouts, *flags = run.split(":")
        windowed = None if "windowed" not in flags else "nototal" not in flags
        grid = all_grids[model]
        for flag in flags:
            if flag.startswith("grid="):
                size, dx = flag[len("grid="):].split(",")
                nx, ny = (int(v) for v in size.split("x"))
                grid = _fixtures.lambert(nx, ny, 21.138123, 237.280472, 262.5, 38.5, float(dx))
            if flag.startswith("global="):
                step = float(flag[len("global="):])
                ni, nj = round(360 / step), round(180 / step) + 1
                grid = _fixtures.lat_lon(ni, nj, 90.0, 0.0, -90.0, 360.0 - step, 0, step)
        grid_relative = grid[:-1] + [("resolutionAndComponentFlags", GRID_RELATIVE_FLAGS), grid[-1]]
        if "uv=grid" in flags:
            grid = grid_relative
        wind_grid = grid_relative if "uv=winds" in flags else None
        for fhour in (int(f) for f in hours.split(",")):
            for nomads_dir, rel, rows in files_of(model, date, int(hour), fhour, "full" in flags, windowed, grid,
                                                  "totalfirst" in flags):
                if "sfconly" in flags and "wrfprs" in rel:
                    continue
                if "westerly" in flags:
                    rows = westerly(rows)
                for layout in layouts.split(","):
                    if layout == "nomads":
                        where = f"nomads/pub/data/nccf/com{nomads_dir}/{rel}"
                    else:
                        where = f"{layout}-{model}/{rel}"
                    written.append(write_file(root, where, grid, rows, date, int(hour), fhour,
                                              layout != "azure", wind_grid))
    return written


@contextlib.contextmanager
def served_world(root, runs):
    """The world of RUNS under ROOT, served by tests/support/http_test_server.py, with every
    base-URL setting pointed at it and the NOAA pacing state and request log under ROOT.
    Yields the server's port; the settings are restored and the server stopped afterwards."""
    root = Path(root)
    write_world(root / "served", runs)
    port_file = root / "port"
    server = subprocess.Popen([sys.executable, str(Path(__file__).with_name("http_test_server.py")),
                               "--root", str(root / "served"), "--port-file", str(port_file)])
    try:
        for _ in range(300):
            if port_file.exists() and port_file.read_text().strip():
                break
            time.sleep(0.05)
        port = int(port_file.read_text())
        settings = model_world_settings(port)
        settings.update({
            "VELMOR_NOMADS_RATE_STATE": str(root / "pacing" / "velmor_nomads_rate_limit.state"),
            "VELMOR_NOMADS_REQUEST_LOG": str(root / "requests.log"),
            "VELMOR_NOMADS_MIN_INTERVAL_MS": "20",
            "VELMOR_NOMADS_COOLDOWN_MS": "100",
            "VELMOR_DOWNLOAD_TIMEOUT_SECONDS": "20",
        })
        proxies = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]
        saved = {name: os.environ.get(name) for name in list(settings) + proxies}
        for name in proxies:
            os.environ.pop(name, None)
        os.environ.update(settings)
        try:
            yield port
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
    finally:
        server.terminate()
        server.wait()


def main():
    if sys.argv[1] == "--settings":
        for name, value in sorted(model_world_settings(int(sys.argv[2])).items()):
            print(f"{name}={value}")
        return
    for record in write_world(sys.argv[1], sys.argv[2:]):
        print(json.dumps(record))


if __name__ == "__main__":
    main()
