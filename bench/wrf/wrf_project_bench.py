#!/usr/bin/env python3
"""WRF projections through the module against their peers, in the same run, on one thread.

1. 10^6 points of a CONUS Lambert conformal grid: describe_projected_geometry_json projects
   every point (and keeps the extents and corners) against pyproj's Transformer.transform of the
   same latitude and longitude arrays onto the same sphere (+R=6370000). Both take the float64
   arrays and compute the projection of every point; both allocate their outputs per call.
2. The geometry response of the same grid with include_projected_domain: the module's response
   text against json.dumps of the same dict (the x and y lists of 10^6 numbers each), written
   pretty with indent=2 (the same text but for the exponent spelling of tiny numbers) and
   compact (json's C encoder, its fastest path).

The module never starts threads; pyproj's transform and json.dumps run on the calling thread,
and numpy's BLAS threads are held to one so nothing else competes. Prints
  bench NAME: OURS ms; PEER: THEIRS ms; ratio R
with R above 1 when velmor is faster.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import json  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

try:
    import pyproj  # noqa: E402
except ImportError as e:  # a figure without the peer's beside it is not a pass
    sys.exit(f"bench wrf_project: the peer (pyproj) did not run: {e}")

import velmor  # noqa: E402

NY = NX = 1000
LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
PROJ = "+proj=lcc +lat_0=39 +lat_1=30 +lat_2=60 +lon_0=-98 +R=6370000 +units=m"


def grid():
    """A CONUS-sized curvilinear grid, rows south to north, as WRF writes XLAT and XLONG."""
    lat = np.linspace(22.0, 52.0, NY)[:, None] + np.linspace(0.0, 2.0, NX)[None, :]
    lon = np.linspace(-125.0, -68.0, NX)[None, :] + np.linspace(0.0, -3.0, NY)[:, None]
    return np.ascontiguousarray(lat), np.ascontiguousarray(lon)


def median_ms(work, seconds=3.0, least=5):
    times = []
    deadline = time.perf_counter() + seconds
    while len(times) < least or (time.perf_counter() < deadline and len(times) < 100):
        t0 = time.perf_counter()
        work()
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e3


def line(name, ours, peer, theirs):
    print(f"bench {name}: {ours:.3f} ms; {peer}: {theirs:.3f} ms; ratio {theirs / ours:.2f}")


def main():
    if not hasattr(velmor, "describe_projected_geometry_json"):
        print(f"wrf_project: the velmor at {velmor.__file__} has no describe_projected_geometry_json", file=sys.stderr)
        return 1
    lat, lon = grid()
    spec = json.dumps({"projection": LAMBERT})
    transformer = pyproj.Transformer.from_proj(pyproj.Proj("+proj=longlat +R=6370000"), pyproj.Proj(PROJ),
                                               always_xy=True)

    # The same work: our extents are the bounds of pyproj's coordinates.
    x, y = transformer.transform(lon, lat)
    ours = json.loads(velmor.describe_projected_geometry_json(spec, lat, lon))
    if not np.allclose(ours["valid_data_extent"], [x.min(), x.max(), y.min(), y.max()], rtol=1e-9, atol=1e-6):
        print("wrf_project: extents differ from pyproj's", file=sys.stderr)
        return 1

    ours_ms = median_ms(lambda: velmor.describe_projected_geometry_json(spec, lat, lon))
    theirs_ms = median_ms(lambda: transformer.transform(lon, lat))
    line("wrf_project_lambert_1e6_1thread", ours_ms, "pyproj_transform_1thread", theirs_ms)

    text = velmor.describe_projected_geometry_json(spec, lat, lon, include_projected_domain=True)
    response = json.loads(text)
    assert len(response["projected_domain"]["x"]) == NY * NX
    ours_ms = median_ms(lambda: velmor.describe_projected_geometry_json(spec, lat, lon, include_projected_domain=True))
    pretty_ms = median_ms(lambda: json.dumps(response, indent=2))
    compact_ms = median_ms(lambda: json.dumps(response))
    line("wrf_project_geometry_response_1thread", ours_ms, "json.dumps_indent2_1thread", pretty_ms)
    line("wrf_project_geometry_response_vs_compact_1thread", ours_ms, "json.dumps_compact_1thread", compact_ms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
