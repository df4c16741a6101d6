"""Times contourpy's filled contours for the contour_bands benchmark.

Usage: contour_bands_contourpy.py XY VALUES NX NY LEVELS REPEATS
XY holds nx*ny (x, y) float64 pairs and VALUES nx*ny float64 values, both row-major; LEVELS is
a comma-separated list. Each time is the best in milliseconds of building the generator and
computing every band between consecutive levels, on one thread (contourpy's serial algorithm):
- quad_as_tri_ms: the four-triangle interpolation ours uses, in whichever output form
  (fill type) is fastest on this field, so the peer runs its quickest path;
- default_ms: contourpy's default quad interpolation and fill type.
polygons counts the polygons (outer rings with their holes) of the quad_as_tri bands and rings
every ring, outer or hole. Prints one JSON object.
"""
import json
import sys
import time

import numpy as np
import contourpy


def best_ms(x, y, z, levels, repeats, **kwargs):
    best = None
    bands = None
    for _ in range(repeats):
        start = time.perf_counter()
        gen = contourpy.contour_generator(x, y, z, **kwargs)
        bands = gen.multi_filled(levels)
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    return best, bands


def main() -> None:
    xy_path, values_path = sys.argv[1], sys.argv[2]
    nx, ny = int(sys.argv[3]), int(sys.argv[4])
    levels = [float(v) for v in sys.argv[5].split(",")]
    repeats = int(sys.argv[6])
    xy = np.fromfile(xy_path, dtype=np.float64).reshape(ny, nx, 2)
    z = np.fromfile(values_path, dtype=np.float64).reshape(ny, nx)
    x = np.ascontiguousarray(xy[..., 0])
    y = np.ascontiguousarray(xy[..., 1])

    # The output form is picked by two runs of each, then timed like ours.
    tri_fill, pick_ms = None, None
    for fill_type in contourpy.FillType.__members__.values():
        ms, _ = best_ms(x, y, z, levels, 2, name="serial", quad_as_tri=True, fill_type=fill_type)
        if pick_ms is None or ms < pick_ms:
            pick_ms, tri_fill = ms, fill_type.name
    tri_ms, _ = best_ms(x, y, z, levels, repeats, name="serial", quad_as_tri=True, fill_type=tri_fill)
    _, bands = best_ms(x, y, z, levels, 1, name="serial", quad_as_tri=True, fill_type="OuterOffset")
    polygons = sum(len(points) for points, _ in bands)
    rings = sum(len(offsets) - 1 for _, offset_list in bands for offsets in offset_list)
    default_ms, _ = best_ms(x, y, z, levels, repeats, name="serial")
    print(
        json.dumps(
            {
                "quad_as_tri_ms": tri_ms,
                "quad_as_tri_fill": tri_fill,
                "default_ms": default_ms,
                "polygons": polygons,
                "rings": rings,
            }
        )
    )


if __name__ == "__main__":
    main()
