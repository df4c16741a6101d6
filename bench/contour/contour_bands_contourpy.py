"""Times contourpy's filled contours for the contour_bands benchmark.

Usage: contour_bands_contourpy.py XY VALUES NX NY LEVELS REPEATS
XY holds nx*ny (x, y) float64 pairs and VALUES nx*ny float64 values, both row-major; LEVELS is
a comma-separated list. Prints one JSON object with the best time in milliseconds of building the
generator and computing every band between consecutive levels, with contourpy's default
algorithm and with quad_as_tri (the same four-triangle interpolation as ours), and the number of
polygons of the default run.
"""
import json
import sys
import time

import numpy as np
import contourpy


def best_ms(x, y, z, levels, repeats, **kwargs):
    best = None
    polygons = 0
    for _ in range(repeats):
        start = time.perf_counter()
        gen = contourpy.contour_generator(x, y, z, **kwargs)
        bands = gen.multi_filled(levels)
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
        polygons = sum(len(points) for points, _ in bands)
    return best, polygons


def main() -> None:
    xy_path, values_path = sys.argv[1], sys.argv[2]
    nx, ny = int(sys.argv[3]), int(sys.argv[4])
    levels = [float(v) for v in sys.argv[5].split(",")]
    repeats = int(sys.argv[6])
    xy = np.fromfile(xy_path, dtype=np.float64).reshape(ny, nx, 2)
    z = np.fromfile(values_path, dtype=np.float64).reshape(ny, nx)
    x = np.ascontiguousarray(xy[..., 0])
    y = np.ascontiguousarray(xy[..., 1])
    default_ms, polygons = best_ms(x, y, z, levels, repeats)
    tri_ms, _ = best_ms(x, y, z, levels, repeats, quad_as_tri=True)
    print(json.dumps({"default_ms": default_ms, "quad_as_tri_ms": tri_ms, "polygons": polygons}))


if __name__ == "__main__":
    main()
