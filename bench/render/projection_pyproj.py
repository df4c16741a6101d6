"""Times pyproj's forward Lambert conformal projection of grid points, for the
projection benchmark.

Usage: projection_pyproj.py POINTS PARALLEL_1 PARALLEL_2 CENTRAL_LON ORIGIN_LAT REPEATS
POINTS holds the latitudes then the longitudes as little-endian float32.
Prints one JSON object: the best time in milliseconds and the point count.
"""
import json
import sys
import time

import numpy as np
from pyproj import Transformer


def main() -> None:
    path = sys.argv[1]
    p1, p2, lon0, lat0 = (float(v) for v in sys.argv[2:6])
    repeats = int(sys.argv[6])
    raw = np.fromfile(path, dtype="<f4")
    n = raw.size // 2
    # The renderer widens the float32 lists to float64 before projecting.
    lat = raw[:n].astype(np.float64)
    lon = raw[n:].astype(np.float64)
    r = 6370000.0
    t = Transformer.from_proj(
        f"+proj=longlat +R={r} +no_defs",
        f"+proj=lcc +lat_1={p1!r} +lat_2={p2!r} +lon_0={lon0!r} +lat_0={lat0!r} +R={r} +units=m +no_defs",
        always_xy=True,
    )
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        x, y = t.transform(lon, lat)
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    print(json.dumps({"ms": best, "points": int(n)}))


if __name__ == "__main__":
    main()
