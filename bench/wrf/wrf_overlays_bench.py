#!/usr/bin/env python3
"""Projected basemap overlays through the module against their peers, in the same run, on one
thread.

The overlays response with geometry (filled look) for a CONUS Lambert conformal grid on the
committed basemap pack, against pyproj projecting the same shapefile vertices (every line and
ring vertex of the same sets, read once with pyshp before timing) plus json.dumps of the
module's own response dict (indent=2, the same layout). The module's side includes the copy of
the cached sets, the projection, the filtering and the response text; the peer's side only
projects and serialises, it does not filter.

Prints
  bench NAME: OURS ms; PEER: THEIRS ms; ratio R
with R above 1 when velmor is faster. Goal: at least 3.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import json  # noqa: E402
import pathlib  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402

try:
    import pyproj  # noqa: E402
    import shapefile  # noqa: E402
except ImportError as e:  # a figure without the peer's beside it is not a pass
    sys.exit(f"bench wrf_overlays: the peer (pyproj+pyshp) did not run: {e}")

import velmor  # noqa: E402
from wrf_project_bench import median_ms  # noqa: E402  (same folder)

NY, NX = 300, 400
LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
PROJ = "+proj=lcc +lat_0=39 +lat_1=30 +lat_2=60 +lon_0=-98 +R=6370000 +units=m"
PACK = pathlib.Path(__file__).resolve().parents[2] / "assets" / "basemap"
FILES = ["us_counties_5m/cb_2023_us_county_5m.shp"] + [
    f"natural_earth_10m/ne_10m_{n}.shp"
    for n in ("lakes", "admin_1_states_provinces_lines", "admin_0_boundary_lines_land", "coastline", "ocean", "land")
]


def grid():
    lat = np.linspace(22.0, 52.0, NY)[:, None] + np.linspace(0.0, 2.0, NX)[None, :]
    lon = np.linspace(-125.0, -68.0, NX)[None, :] + np.linspace(0.0, -3.0, NY)[:, None]
    return np.ascontiguousarray(lat), np.ascontiguousarray(lon)


def vertices():
    """Every vertex of the pack's line and area files, as two float64 arrays."""
    lons, lats = [], []
    for name in FILES:
        path = PACK / name
        if not path.exists():
            continue
        for shape in shapefile.Reader(str(path)).iterShapes():
            if shape.points:
                pts = np.asarray(shape.points, dtype=float)
                lons.append(pts[:, 0])
                lats.append(pts[:, 1])
    return np.concatenate(lons), np.concatenate(lats)


def main():
    if not hasattr(velmor, "build_projected_basemap_overlays_json"):
        print(f"wrf_overlays: the velmor at {velmor.__file__} has no build_projected_basemap_overlays_json",
              file=sys.stderr)
        return 1
    lat, lon = grid()
    spec = json.dumps({"projection": LAMBERT, "basemap_style": "filled"})
    run = lambda: velmor.build_projected_basemap_overlays_json(spec, lat, lon)  # noqa: E731
    response = json.loads(run())  # also builds the process-wide sets before timing
    lons, lats = vertices()
    transformer = pyproj.Transformer.from_proj(pyproj.Proj("+proj=longlat +R=6370000"), pyproj.Proj(PROJ),
                                               always_xy=True)
    print(f"wrf_overlays: {response['counts']} of {lons.size} source vertices")

    ours_ms = median_ms(run)
    theirs_ms = median_ms(lambda: (transformer.transform(lons, lats), json.dumps(response, indent=2)))
    print(f"bench wrf_overlays_conus_filled_1thread: {ours_ms:.3f} ms; pyproj_transform+json.dumps_1thread: "
          f"{theirs_ms:.3f} ms; ratio {theirs_ms / ours_ms:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
