#!/usr/bin/env python3
"""numpy and pyproj answers for the native crop frames (never from velmor): the box's edges
projected into scan angles by pyproj's geos forward, the reference window, the output size and
coordinates, each channel's window read by netCDF4-python and sampled bilinearly, coloured by
the recipe; Pillow reads our PNG.

    native_frame_oracle.py angles H A B LON0 SWEEP LAT,LON[;LAT,LON...] OUT
        f64 x, y per point (radians; inf where pyproj refuses the point)
    native_frame_oracle.py frame PRODUCT WEST EAST SOUTH NORTH DOWNSAMPLE MAXW MAXH PNG CHANNEL=FILE... OUT
        PRODUCT geocolor or band; MAXW/MAXH 0 for none. i64 width, height, crop width, crop
        height, pixels that differ, largest channel difference. With NATIVE_FRAME_LOOK set, the
        numpy picture is also written there as a PNG.
"""
import math
import os
import sys

import netCDF4
import numpy as np

from goes_imagery_oracles import IR_RAMP, bilinear_onto, geocolor_pixels, native_colors  # noqa: F401
from goes_oracles import angles, scaled_values


def geos(h, a, b, lon0, sweep):
    import pyproj
    return pyproj.Proj(proj="geos", h=h, a=a, b=b, lon_0=lon0, sweep=sweep)


def projection_of(path):
    with netCDF4.Dataset(path) as nc:
        p = nc["goes_imager_projection"]
        h, a, b, lon0 = (float(p.getncattr(k)) for k in ("perspective_point_height", "semi_major_axis",
                                                           "semi_minor_axis", "longitude_of_projection_origin"))
        sweep = str(getattr(p, "sweep_angle_axis", "x")).strip().lower()
        return h, a, b, lon0, "y" if sweep == "y" else "x"


def edge_points(west, east, south, north):
    e = east + 360.0 if east < west else east
    pts = []
    for i in range(49):
        t = i / 48.0
        lam = math.fmod((e - west) * t + west + 180.0, 360.0)
        if lam < 0:
            lam += 360.0
        lam -= 180.0
        if lam == -180.0:
            lam = 180.0
        pts += [(south, lam), (north, lam)]
        phi = t * (north - south) + south
        pts += [(phi, west), (phi, east)]
    return pts


def window(axis, lo, hi):
    idx = np.nonzero((axis >= lo) & (axis <= hi))[0]
    if len(idx) == 0:
        raise SystemExit("no axis value in range")
    return max(int(idx[0]) - 2, 0), min(int(idx[-1]) + 2, len(axis) - 1)


def output_size(xc, yc, f, mw, mh):
    f = f if f > 1 else 1.0
    cols, rows = max(1.0, math.ceil(xc / f)), max(1.0, math.ceil(yc / f))
    s = max(1.0, cols / mw if mw else 1.0, rows / mh if mh else 1.0)
    rnd = lambda v: max(1, int(math.floor(v + 0.5)))  # noqa: E731
    return rnd(cols / s), rnd(rows / s)


def resample_axis(axis, first, last, count):
    span = last - first if last >= first else 0
    i = np.arange(count, dtype=np.float64)
    p = np.clip(((i + 0.5) * (span + 1.0)) / count - 0.5, 0.0, float(span)) + first
    lo = np.minimum(np.floor(p).astype(np.int64), len(axis) - 1)
    hi = np.minimum(np.ceil(p).astype(np.int64), len(axis) - 1)
    f = p - np.floor(p)
    return f * axis[hi] + (1.0 - f) * axis[lo]


def frame(args):
    product, west, east, south, north, ds, mw, mh, png = args[:9]
    files = dict((int(c), p) for c, p in (a.split("=", 1) for a in args[9:-1]))
    out = args[-1]
    west, east, south, north, ds = map(float, (west, east, south, north, ds))
    mw, mh = int(mw), int(mh)
    if product == "geocolor":
        ref, channels = 2, [1, 2, 3]
    else:
        ref = channels = None
        ref = int(product[len("band"):])
        channels = [ref]
    proj = geos(*projection_of(files[ref]))
    h = projection_of(files[ref])[0]
    lats, lons = zip(*edge_points(west, east, south, north))
    x, y = proj(np.array(lons), np.array(lats))
    x, y = np.asarray(x) / h, np.asarray(y) / h
    ok = np.isfinite(x) & np.isfinite(y)
    with netCDF4.Dataset(files[ref]) as nc:
        rx, ry = angles(nc, "x"), angles(nc, "y")
    x0, x1 = window(rx, x[ok].min(), x[ok].max())
    y0, y1 = window(ry, y[ok].min(), y[ok].max())
    w, hgt = output_size(x1 - x0 + 1, y1 - y0 + 1, ds, mw, mh)
    ox, oy = resample_axis(rx, x0, x1, w), resample_axis(ry, y0, y1, hgt)
    sampled = {}
    for c in channels:
        with netCDF4.Dataset(files[c]) as nc:
            cx, cy = angles(nc, "x"), angles(nc, "y")
        values, _ = scaled_values(files[c], "CMI")
        grid = values.reshape(len(cy), len(cx))
        a0, a1 = window(cx, np.nanmin(ox), np.nanmax(ox))
        b0, b1 = window(cy, np.nanmin(oy), np.nanmax(oy))
        win = np.ascontiguousarray(grid[b0:b1 + 1, a0:a1 + 1])
        sampled[c] = bilinear_onto(win.ravel(), cx[a0:a1 + 1], cy[b0:b1 + 1], ox, oy)
    if product == "geocolor":
        px = geocolor_pixels(sampled[1], sampled[2], sampled[3])
        want = np.stack([(px >> s) & 255 for s in (0, 8, 16, 24)], axis=-1).astype(np.uint8)
    else:
        v = sampled[ref]
        want = native_colors(ref, v)
        want[~np.isfinite(v)] = 0
    from PIL import Image
    look = os.environ.get("NATIVE_FRAME_LOOK")
    if look:
        Image.fromarray(want, "RGBA").save(look)
    img = np.asarray(Image.open(png).convert("RGBA"))
    if img.shape != want.shape:
        diff_px, diff_max = -1, -1
    else:
        diff = np.abs(img.astype(np.int64) - want.astype(np.int64))
        diff_px, diff_max = int(np.count_nonzero(diff.max(axis=2))), int(diff.max())
    res = np.array([w, hgt, x1 - x0 + 1, y1 - y0 + 1, diff_px, diff_max], dtype="<i8")
    with open(out, "wb") as f:
        f.write(res.tobytes())


def main():
    if sys.argv[1] == "angles":
        h, a, b, lon0 = map(float, sys.argv[2:6])
        proj = geos(h, a, b, lon0, sys.argv[6])
        pts = [tuple(map(float, p.split(","))) for p in sys.argv[7].split(";")]
        lats, lons = zip(*pts)
        x, y = proj(np.array(lons), np.array(lats), errcheck=False)
        xy = np.stack([np.asarray(x) / h, np.asarray(y) / h], axis=-1).astype("<f8")
        xy[~np.isfinite(xy)] = np.inf
        with open(sys.argv[8], "wb") as f:
            f.write(xy.tobytes())
    elif sys.argv[1] == "frame":
        frame(sys.argv[2:])
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main()
