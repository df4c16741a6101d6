#!/usr/bin/env python3
"""numpy answers for the ABI imagery tests and the composite benchmark, written as raw
little-endian arrays. Channel values come from netCDF4-python and numpy (goes_oracles.py), never
from velmor.

    goes_imagery_oracles.py bilinear CHANNEL REFERENCE OUT   the channel resampled onto the
                                                             reference grid (f32)
    goes_imagery_oracles.py geocolor C01 C02 C03 OUT         GeoColor on the C02 grid (u32 RGBA,
                                                             red in the low byte)
    goes_imagery_oracles.py native FILE BAND PNG OUT         Pillow reads PNG; numpy draws the
                                                             same picture; i64 width, height,
                                                             pixels that differ, largest channel
                                                             difference
"""
import sys

import netCDF4
import numpy as np

from goes_oracles import angles, scaled_values


def axes(path):
    with netCDF4.Dataset(path) as nc:
        return angles(nc, "x"), angles(nc, "y")


def positions(s, t):
    """(valid, lower, upper, f32 weight) of every target on the axis, the bisection's cell."""
    n = len(s)
    t = np.asarray(t, dtype=np.float64)
    if n == 1:
        ok = np.isfinite(t) & (np.abs(t - s[0]) <= 1e-10)
        z = np.zeros(len(t), dtype=np.int64)
        return ok, z, z, np.zeros(len(t), dtype=np.float32)
    ascending = s[-1] >= s[0]
    if ascending:
        ok = np.isfinite(t) & (t >= s[0]) & (t <= s[-1])
        lower = np.searchsorted(s, t, side="right") - 1
    else:
        ok = np.isfinite(t) & (t <= s[0]) & (t >= s[-1])
        lower = n - np.searchsorted(s[::-1], t, side="left") - 1
    lower = np.clip(lower, 0, n - 2)
    upper = lower + 1
    d = s[upper] - s[lower]
    with np.errstate(invalid="ignore", divide="ignore"):
        w = np.where(np.abs(d) <= 1e-15, 0.0, np.clip((t - s[lower]) / d, 0.0, 1.0)).astype(np.float32)
    return ok, lower, upper, w


def bilinear_onto(values, sx, sy, rx, ry):
    okc, c0, c1, wc = positions(sx, rx)
    okr, r0, r1, wr = positions(sy, ry)
    v = values.reshape(len(sy), len(sx))
    q00 = v[np.ix_(r0, c0)]
    q01 = v[np.ix_(r0, c1)]
    q10 = v[np.ix_(r1, c0)]
    q11 = v[np.ix_(r1, c1)]
    wc = wc[None, :]
    wr = wr[:, None]
    one = np.float32(1)
    out = (one - wr) * ((one - wc) * q00 + wc * q01) + wr * ((one - wc) * q10 + wc * q11)
    fallback = np.where(np.isfinite(q00), q00,
                        np.where(np.isfinite(q01), q01, np.where(np.isfinite(q10), q10, q11)))
    allf = np.isfinite(q00) & np.isfinite(q01) & np.isfinite(q10) & np.isfinite(q11)
    out = np.where(allf, out, fallback).astype(np.float32)
    out[~(okr[:, None] & okc[None, :])] = np.nan
    return out


def channel_on(path, ref_axes):
    values, _ = scaled_values(path, "CMI")
    sx, sy = axes(path)
    rx, ry = ref_axes
    if len(sx) == len(rx) and len(sy) == len(ry) and np.all(np.abs(sx - rx) <= 1e-12) and np.all(np.abs(sy - ry) <= 1e-12):
        return values.reshape(len(ry), len(rx))
    return bilinear_onto(values.ravel(), sx, sy, rx, ry)


def byte_of(u):
    return np.clip(np.floor(255.0 * u + 0.5), 0, 255).astype(np.uint32)


def geocolor_pixels(c1, c2, c3):
    gamma = 0.45454545454545453
    p1, p2, p3 = (100.0 * c.astype(np.float64) for c in (c1, c2, c3))
    g = (0.45 * p2 + 0.10 * p3) + 0.45 * p1
    ok = np.isfinite(p2) & np.isfinite(g) & np.isfinite(p1)
    with np.errstate(invalid="ignore"):
        r = byte_of(np.power(np.clip(np.nan_to_num(p2 / 100.0), 0, 1), gamma))
        gg = byte_of(np.power(np.clip(np.nan_to_num(g / 100.0), 0, 1), gamma))
        b = byte_of(np.power(np.clip(np.nan_to_num(p1 / 100.0), 0, 1), gamma))
    px = r | (gg << 8) | (b << 16) | (np.uint32(255) << 24)
    return np.where(ok, px, 0).astype(np.uint32)


def geocolor(c01, c02, c03):
    ref = axes(c02)
    return geocolor_pixels(channel_on(c01, ref), channel_on(c02, ref), channel_on(c03, ref))


IR_RAMP = [(188, 255, 255, 255), (202, 218, 239, 254), (216, 143, 204, 235), (230, 83, 146, 202),
           (244, 67, 91, 154), (258, 87, 76, 122), (272, 99, 95, 102), (288, 72, 72, 72), (306, 36, 36, 36),
           (328, 4, 4, 4)]


def native_colors(band, v):
    v = v.astype(np.float32)
    out = np.zeros(v.shape + (4,), dtype=np.float64)
    out[..., 3] = 255
    finite = np.isfinite(v)
    if band <= 6:
        g = np.floor(np.clip(np.nan_to_num(v.astype(np.float64)), 0, 1) * 255 + 0.5)
        out[..., 0] = out[..., 1] = out[..., 2] = g
    else:
        t = np.array([s[0] for s in IR_RAMP], dtype=np.float32)
        c = np.array([s[1:] for s in IR_RAMP], dtype=np.float64)
        vv = np.nan_to_num(v, nan=0.0)
        k = np.clip(np.searchsorted(t, vv, side="left"), 1, len(t) - 1)  # first stop with v <= T_k
        t0, t1 = t[k - 1].astype(np.float64), t[k].astype(np.float64)
        frac = np.clip((vv.astype(np.float64) - t0) / (t1 - t0), 0, 1)
        rgb = c[k - 1] + (c[k] - c[k - 1]) * frac[..., None]
        rgb = np.where((vv <= t[0])[..., None], c[0], rgb)
        rgb = np.where((vv > t[-1])[..., None], c[-1], rgb)
        out[..., :3] = np.clip(np.floor(rgb + 0.5), 0, 255)
    out[~finite, :3] = 0
    return out.astype(np.uint8)


def native(path, band, png, out):
    from PIL import Image
    img = np.asarray(Image.open(png).convert("RGBA"))
    h, w = img.shape[:2]
    values, _ = scaled_values(path, "CMI")
    sx, sy = axes(path)
    nx, ny = len(sx), len(sy)
    grid = values.reshape(ny, nx)
    side = min(w, h)
    x0, y0 = (w - side) // 2, (h - side) // 2
    jj = np.minimum(np.floor((np.arange(side) + 0.5) * nx / side).astype(np.int64), nx - 1)
    ii = np.minimum(np.floor((np.arange(side) + 0.5) * ny / side).astype(np.int64), ny - 1)
    want = np.zeros((h, w, 4), dtype=np.uint8)
    want[..., 3] = 255
    want[y0:y0 + side, x0:x0 + side] = native_colors(band, grid[np.ix_(ii, jj)])
    diff = np.abs(img.astype(np.int64) - want.astype(np.int64))
    result = np.array([w, h, int(np.count_nonzero(diff.max(axis=2))), int(diff.max())], dtype="<i8")
    with open(out, "wb") as f:
        f.write(result.tobytes())


def main():
    cmd = sys.argv[1]
    if cmd == "bilinear":
        out = channel_on(sys.argv[2], axes(sys.argv[3]))
        with open(sys.argv[4], "wb") as f:
            f.write(np.ascontiguousarray(out, dtype="<f4").tobytes())
    elif cmd == "geocolor":
        out = geocolor(sys.argv[2], sys.argv[3], sys.argv[4])
        with open(sys.argv[5], "wb") as f:
            f.write(np.ascontiguousarray(out, dtype="<u4").tobytes())
    elif cmd == "native":
        native(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
