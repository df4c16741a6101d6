#!/usr/bin/env python3
"""Draw direct and derived maps of a few domains on HRRR-like Lambert grids beside matplotlib.

Usage: direct_look.py BUILD_DIR OUT_DIR

Runs the products test DirectLaneLambert.LookPictures with VELMOR_DIRECT_LOOK_DIR=OUT_DIR, which
draws 2m_temperature, 500mb_height_winds and mslp_10m_winds of southern_plains, ks_wichita and
conus from a 3 km (1799 x 1059) and a 30 km grid of the HRRR plane, with the derived lane's sbcape
of the same domains, and writes the arrays it drew from. Then draws the 2 m temperature (and the
10 m winds as barbs) of the same arrays with matplotlib on the same Lambert plane (pyproj; cartopy
is not installed here), framed on the domain's box widened to the map's shape, and writes
OUT_DIR/look_{res}_{domain}.png: our direct map, our derived map and the peer's, side by side.
The pressure field holds a deep small low over Kansas with tight isobars, and the maps carry
their domain's place names: OUT_DIR/look_mslp_{res}_{domain}.png puts our MSLP map beside
matplotlib's contours of the same pressure every 4 hPa, labelled by clabel, with the 10 m barbs.
It prints the white pixels between each of our maps' inner frame line and its data, left, right,
top and bottom, on the middle row and column.
"""
import os
import subprocess
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from pyproj import Transformer  # noqa: E402

DOMAINS = ("southern_plains", "ks_wichita", "conus")
LCC = "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs"


def runs(seq):
    out = []
    for k, p in enumerate(seq):
        kind = "w" if p == (255, 255, 255) else ("d" if max(p) < 64 else "c")
        if out and out[-1][0] == kind:
            out[-1][2] = k
        else:
            out.append([kind, k, k])
    return out


def strip(seq):
    """White run inside the frame's inner line (a dark run, a 2-6 px white gap, the outer line)."""
    r = runs(seq)
    for i in range(1, len(r) - 3):
        a, g, b, after = r[i], r[i + 1], r[i + 2], r[i + 3]
        if a[0] == "d" and g[0] == "w" and 2 <= g[2] - g[1] + 1 <= 6 and b[0] == "d" and b[2] - b[1] + 1 <= 2 \
                and after[0] == "w" and after[2] - after[1] + 1 >= 3:
            return r[i - 1][2] - r[i - 1][1] + 1 if r[i - 1][0] == "w" else 0
    return None


def strips(path):
    im = Image.open(path).convert("RGB")
    w, h = im.size
    px = im.load()
    cx, cy = w // 2 - 40, h // 2
    return tuple(strip(s) for s in ([px[x, cy] for x in range(cx, -1, -1)], [px[x, cy] for x in range(cx, w)],
                                    [px[cx, y] for y in range(cy, -1, -1)], [px[cx, y] for y in range(cy, h)]))


def peer(folder, domain, out):
    nx, ny = (int(v) for v in (folder / "grid.txt").read_text().split())
    grid = np.fromfile(folder / "grid.f32", dtype=np.float32)
    lat, lon = grid[: nx * ny].reshape(ny, nx), grid[nx * ny:].reshape(ny, nx)
    t2 = np.fromfile(folder / "temperature_2m_agl.f32", dtype=np.float32).reshape(ny, nx)
    u = np.fromfile(folder / "u_wind_10m_agl.f32", dtype=np.float32).reshape(ny, nx)
    v = np.fromfile(folder / "v_wind_10m_agl.f32", dtype=np.float32).reshape(ny, nx)
    to = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", LCC, always_xy=True)
    x, y = to.transform(lon.astype(np.float64), lat.astype(np.float64))
    w, e, s, n = (float(v) for v in (folder / domain / "box.txt").read_text().split())
    edge_lon = np.concatenate([np.linspace(w, e, 50), np.full(50, e), np.linspace(e, w, 50), np.full(50, w)])
    edge_lat = np.concatenate([np.full(50, s), np.linspace(s, n, 50), np.full(50, n), np.linspace(n, s, 50)])
    bx, by = to.transform(edge_lon, edge_lat)
    x0, x1, y0, y1 = bx.min(), bx.max(), by.min(), by.max()
    aspect = 1.27
    cx, cy, bw, bh = (x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0
    bw, bh = (bw, bw / aspect) if bw / bh > aspect else (bh * aspect, bh)
    fig = plt.figure(figsize=(14, 11), dpi=100)
    ax = fig.add_axes([0.02, 0.06, 0.86, 0.86])
    ax.pcolormesh(x, y, (t2 - 273.15) * 1.8 + 32, cmap="turbo", shading="auto")
    step = max(1, nx // 40) if domain == "conus" else max(1, int(nx * bw / (x.max() - x.min()) / 30) or 1)
    inside = (x > cx - bw / 2) & (x < cx + bw / 2) & (y > cy - bh / 2) & (y < cy + bh / 2)
    sel = (slice(step // 2, None, step), slice(step // 2, None, step))
    m = inside[sel]
    ax.barbs(x[sel][m], y[sel][m], (u[sel] * 1.94384)[m], (v[sel] * 1.94384)[m], length=5, linewidth=0.6)
    ax.set_xlim(cx - bw / 2, cx + bw / 2)
    ax.set_ylim(cy - bh / 2, cy + bh / 2)
    ax.set_aspect("equal")
    ax.set_title(f"matplotlib: 2 m temperature, 10 m winds ({domain})")
    fig.savefig(out)
    plt.close(fig)


def peer_frame(folder, domain, x, y, to):
    w, e, s, n = (float(v) for v in (folder / domain / "box.txt").read_text().split())
    edge_lon = np.concatenate([np.linspace(w, e, 50), np.full(50, e), np.linspace(e, w, 50), np.full(50, w)])
    edge_lat = np.concatenate([np.full(50, s), np.linspace(s, n, 50), np.full(50, n), np.linspace(n, s, 50)])
    bx, by = to.transform(edge_lon, edge_lat)
    x0, x1, y0, y1 = bx.min(), bx.max(), by.min(), by.max()
    cx, cy, bw, bh = (x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0
    bw, bh = (bw, bw / 1.27) if bw / bh > 1.27 else (bh * 1.27, bh)
    return cx, cy, bw, bh


def peer_mslp(folder, domain, out):
    nx, ny = (int(v) for v in (folder / "grid.txt").read_text().split())
    grid = np.fromfile(folder / "grid.f32", dtype=np.float32)
    lat, lon = grid[: nx * ny].reshape(ny, nx), grid[nx * ny:].reshape(ny, nx)
    p = np.fromfile(folder / "pressure_reduced_to_mean_sea_level_mean_sea_level.f32", dtype=np.float32)
    p = p.reshape(ny, nx) / 100.0
    u = np.fromfile(folder / "u_wind_10m_agl.f32", dtype=np.float32).reshape(ny, nx)
    v = np.fromfile(folder / "v_wind_10m_agl.f32", dtype=np.float32).reshape(ny, nx)
    to = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", LCC, always_xy=True)
    x, y = to.transform(lon.astype(np.float64), lat.astype(np.float64))
    cx, cy, bw, bh = peer_frame(folder, domain, x, y, to)
    fig = plt.figure(figsize=(14, 11), dpi=100)
    ax = fig.add_axes([0.02, 0.06, 0.86, 0.86])
    ax.pcolormesh(x, y, np.hypot(u, v) * 1.94384, cmap="copper", shading="auto", vmin=10, vmax=60)
    cs = ax.contour(x, y, p, levels=np.arange(960, 1052, 4), colors="k", linewidths=1.0)
    ax.clabel(cs, fmt="%d", fontsize=8)
    k = np.unravel_index(np.argmin(p), p.shape)
    ax.text(x[k], y[k], "L\n%.1f" % p[k], color="#b02e2a", ha="center", va="center", fontsize=12, weight="bold")
    step = max(1, nx // 40) if domain == "conus" else max(1, int(nx * bw / (x.max() - x.min()) / 30) or 1)
    sel = (slice(step // 2, None, step), slice(step // 2, None, step))
    ax.barbs(x[sel], y[sel], u[sel] * 1.94384, v[sel] * 1.94384, length=5, linewidth=0.6)
    ax.set_xlim(cx - bw / 2, cx + bw / 2)
    ax.set_ylim(cy - bh / 2, cy + bh / 2)
    ax.set_aspect("equal")
    ax.set_title(f"matplotlib: MSLP (hPa, clabel), 10 m winds ({domain})")
    fig.savefig(out)
    plt.close(fig)


def main():
    build, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    test = build / "velmor_products_tests"
    env = dict(os.environ, VELMOR_DIRECT_LOOK_DIR=str(out))
    subprocess.run([str(test), "--gtest_filter=DirectLaneLambert.LookPictures"], env=env, check=True,
                   cwd=Path(__file__).resolve().parents[2], stdout=subprocess.DEVNULL)
    for res in ("3km", "30km"):
        for domain in DOMAINS:
            folder = out / res / domain
            ours = sorted(folder.glob("*.png"))
            derived = sorted((folder / "derived").glob("*.png"))
            for p in ours + derived:
                print(res, domain, p.name, "white left/right/top/bottom", strips(p))
            peer(out / res, domain, out / f"peer_{res}_{domain}.png")
            pics = [Image.open(p).convert("RGB") for p in
                    [folder / next(p.name for p in ours if p.name.endswith("mslp_10m_winds.png"))] + derived
                    + [out / f"peer_{res}_{domain}.png"]]
            sheet = Image.new("RGB", (sum(p.width for p in pics), max(p.height for p in pics)), "white")
            xpos = 0
            for p in pics:
                sheet.paste(p, (xpos, 0))
                xpos += p.width
            sheet.save(out / f"look_{res}_{domain}.png")
            peer_mslp(out / res, domain, out / f"peer_mslp_{res}_{domain}.png")
            mslp = folder / next(p.name for p in ours if p.name.endswith("mslp_10m_winds.png"))
            pair = [Image.open(p).convert("RGB") for p in (mslp, out / f"peer_mslp_{res}_{domain}.png")]
            sheet = Image.new("RGB", (sum(p.width for p in pair), max(p.height for p in pair)), "white")
            sheet.paste(pair[0], (0, 0))
            sheet.paste(pair[1], (pair[0].width, 0))
            sheet.save(out / f"look_mslp_{res}_{domain}.png")


if __name__ == "__main__":
    main()
