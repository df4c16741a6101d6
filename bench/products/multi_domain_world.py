"""The multi-domain benchmark's hour: a full-size synthetic HRRR hour as real model files.

Usage: multi_domain_world.py ROOT DATE HOUR FHOUR

Writes the "wrfsfc" and "wrfprs" files of tests/support/model_world.py (same messages, ".idx"
inventories and bucket layout "aws-hrrr/hrrr.DATE/conus/...") on the whole 1799 x 1059 HRRR
Lambert grid at 3 km, with smooth fields instead of the generator's striped test values: each
message is its base value plus its spread times the wave-and-storm pattern of
bench/products/direct_hour.hpp (synthetic_value), a shape that suits contours and barbs like a real
hour does. ROOT is then served under "/files/" as the model-file world is.
"""
import importlib.util
import sys
from pathlib import Path

import numpy as np
from pyproj import Transformer

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[2] / "tests" / "support" / "model_world.py")
world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(world)

NX, NY, DX = 1799, 1059, 3000.0
LAT1, LON1, LOV, LATIN = 21.138123, 237.280472, 262.5, 38.5


def grid_lat_lon():
    """Latitudes and longitudes in scanning order (i fastest, j north-going)."""
    lcc = f"+proj=lcc +lat_1={LATIN} +lat_2={LATIN} +lat_0={LATIN} +lon_0={LOV} +R=6371229 +no_defs"
    to_plane = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", lcc, always_xy=True)
    x0, y0 = to_plane.transform(LON1 - 360.0, LAT1)
    x, y = np.meshgrid(x0 + DX * np.arange(NX), y0 + DX * np.arange(NY))
    lon, lat = to_plane.transform(x.ravel(), y.ravel(), direction="INVERSE")
    return lat, lon


def bump(lat, lon, lat0, lon0, s):
    a, b = (lat - lat0) / s, (lon - lon0) / (1.3 * s)
    return np.exp(-0.5 * (a * a + b * b))


def patterns(lat, lon):
    """direct_hour.hpp's wave and storm, and a second wave for the v wind components."""
    wave = np.sin(lat * 0.35 + lon * 0.21) * np.cos(lon * 0.17 - lat * 0.12)
    storm = bump(lat, lon, 38.0, -95.0, 4.0) + 0.6 * bump(lat, lon, 31.0, -84.0, 3.0)
    cross = np.cos(lat * 0.28 - lon * 0.19) * np.sin(lon * 0.13 + lat * 0.09)
    return wave, storm, cross


def smooth_rows(rows, lat, lon, forecast):
    wave, storm, cross = patterns(lat, lon)
    out = []
    for row in rows:
        var, level, base, spread = row[0], row[1], row[7], row[8]
        if var == "REFC":
            field = np.maximum(0.0, 65.0 * storm + 10.0 * wave - 5.0)
        elif var in ("CAPE", "GUST"):
            field = base + spread * (1.6 * storm + 0.5 * wave)
        elif var == "VGRD":
            field = base + spread * (0.8 * cross + 0.6 * storm)
        elif var in ("TMP", "DPT") and "mb" not in level:
            field = base + spread * (0.5 * wave - (lat - 37.0) / 14.0)
        elif var == "HGT" and "mb" in level:
            field = base + spread * (wave - (lat - 37.0) / 4.0)
        else:
            field = base + spread * (0.8 * wave - 0.5 * storm)
        values = field.astype(np.float64)
        # The generator asks for the values of all stored points at once.
        out.append(tuple(row[:9]) + ({"values": (lambda k, v=values: v), "forecast": forecast},))
    return out


def main():
    root, date, hour, fhour = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    lat, lon = grid_lat_lon()
    grid = world._fixtures.lambert(NX, NY, LAT1, LON1, LOV, LATIN, DX)
    forecast = "anl" if fhour == 0 else f"{fhour} hour fcst"
    for _, rel, rows in world.files_of("hrrr", date, hour, fhour, grid=grid):
        world.write_file(root, f"aws-hrrr/{rel}", grid, smooth_rows(rows, lat, lon, forecast), date, hour, fhour, True)


if __name__ == "__main__":
    main()
