#!/usr/bin/env python3
"""A projected map through render_wrf_map against matplotlib and pyproj, in the same run, on one
thread.

A 400 x 400 Lambert conformal grid (12 km, over the Plains) drawn on a 1100 x 850 canvas with
its filled field, height contours, wind barbs every 16 points and the filled basemap, written
as PNG. The peer draws the same arrays in projected coordinates (pcolormesh, contour, barbs) with
the coastlines, borders and states of the committed basemap pack projected by pyproj (the
shapefiles read once before timing), and saves the figure as PNG at the same pixel size. Each
side draws one warm-up map, then each takes its best of five maps, the two sides' maps
alternating so that a swing in the machine's load falls on both.

Prints
  bench NAME: OURS ms; PEER: THEIRS ms; ratio R
with R above 1 when velmor is faster. Goal: at least 10.

When build/bench/wrf_png_floor_bench is built (or VELMOR_PNG_FLOOR_BENCH names it), a second
line gives the floor under our time: the PNG encoding the map's format prescribes (adaptive row
filters, zlib level 6) and the atomic write of the map we drew, on one thread, against the same
peer time; its ratio is the most any drawing could reach.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import json  # noqa: E402
import pathlib  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

try:
    import matplotlib  # noqa: E402

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # noqa: E402
    import pyproj  # noqa: E402
    import shapefile  # noqa: E402
    from matplotlib.collections import LineCollection  # noqa: E402
    from matplotlib.colors import BoundaryNorm, ListedColormap  # noqa: E402
except ImportError as e:  # a figure without the peer's beside it is not a pass
    sys.exit(f"bench wrf_render: the peer (matplotlib+pyproj) did not run: {e}")

import velmor  # noqa: E402

N = 400
LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
PROJ = pyproj.Proj("+proj=lcc +lat_0=39 +lat_1=30 +lat_2=60 +lon_0=-98 +R=6370000 +units=m")
PACK = pathlib.Path(__file__).resolve().parents[2] / "assets" / "basemap" / "natural_earth_10m"
LINE_FILES = ["coastline", "admin_0_boundary_lines_land", "admin_1_states_provinces_lines"]
REPEATS = 5


def best_ms(works, repeats=REPEATS):
    """The least time of `repeats` runs of each work, taken in turns, in milliseconds."""
    times = [[] for _ in works]
    for _ in range(repeats):
        for work, t in zip(works, times):
            t0 = time.perf_counter()
            work()
            t.append(time.perf_counter() - t0)
    return [min(t) * 1e3 for t in times]


def arrays():
    xs = (np.arange(N) - N / 2) * 12000.0
    X, Y = np.meshgrid(xs, xs)
    lon, lat = PROJ(X, Y, inverse=True)
    t2 = 288 + 12 * np.tanh(((lon + 98) * 0.6 - (lat - 39)) / 3.0) - 0.4 * (lat - 39)
    hgt = 5640 + 60 * np.cos(np.radians((lon + 98) * 6)) - 12 * (lat - 39)
    u = 25 + 0 * lat
    v = 15 * np.sin(np.radians((lon + 98) * 6))
    return X, Y, lat, lon, t2, hgt, u, v


def basemap_lines(lat, lon):
    """Line vertices of the pack inside the grid's box, as (lon, lat) arrays per line."""
    out = []
    box = (lon.min() - 5, lon.max() + 5, lat.min() - 5, lat.max() + 5)
    for name in LINE_FILES:
        path = PACK / f"ne_10m_{name}.shp"
        if not path.exists():
            continue
        for shape in shapefile.Reader(str(path)).iterShapes():
            x0, y0, x1, y1 = shape.bbox
            if x1 < box[0] or x0 > box[1] or y1 < box[2] or y0 > box[3]:
                continue
            pts = np.asarray(shape.points, dtype=float)
            parts = list(shape.parts) + [len(pts)]
            out += [pts[a:b] for a, b in zip(parts[:-1], parts[1:]) if b - a > 1]
    return out


def main():
    X, Y, lat, lon, t2, hgt, u, v = arrays()
    levels = list(np.arange(260.0, 312.0, 4.0))
    colors = [[int(255 * c) for c in plt.cm.RdYlBu_r(i / (len(levels) - 2))] for i in range(len(levels) - 1)]
    contour_levels = list(np.arange(5400.0, 5900.0, 30.0))
    lines = basemap_lines(lat, lon)
    with tempfile.TemporaryDirectory() as tmp:
        spec = {"output_path": os.path.join(tmp, "ours.png"), "product_key": "t2", "field_units": "K",
                "scale": {"kind": "discrete", "levels": levels, "colors": colors, "extend": "Neither"},
                "projection": LAMBERT, "title": "2 m temperature", "basemap_style": "filled",
                "contour": {"levels": contour_levels},
                "wind_barbs": {"stride_x": 16, "stride_y": 16, "color": [0, 0, 0, 255], "width": 1, "length_px": 20}}

        def ours():
            velmor.render_wrf_map(spec, lat, lon, t2, contour_field=hgt, wind_u=u, wind_v=v)

        cmap = ListedColormap(np.array(colors) / 255.0)
        norm = BoundaryNorm(levels, cmap.N)

        def peer():
            fig = plt.figure(figsize=(11, 8.5), dpi=100)
            ax = fig.add_axes([0.02, 0.05, 0.86, 0.88])
            mesh = ax.pcolormesh(X, Y, t2, cmap=cmap, norm=norm, shading="nearest")
            ax.contour(X, Y, hgt, levels=contour_levels, colors="k", linewidths=1)
            ax.barbs(X[::16, ::16], Y[::16, ::16], u[::16, ::16], v[::16, ::16], length=6)
            segs = [np.column_stack(PROJ(seg[:, 0], seg[:, 1])) for seg in lines]
            ax.add_collection(LineCollection(segs, colors="k", linewidths=0.5))
            ax.set_xlim(X.min(), X.max())
            ax.set_ylim(Y.min(), Y.max())
            ax.set_aspect("equal")
            ax.set_title("2 m temperature")
            fig.colorbar(mesh, cax=fig.add_axes([0.9, 0.05, 0.02, 0.88]))
            fig.savefig(os.path.join(tmp, "peer.png"))
            plt.close(fig)

        ours()
        peer()
        ours_ms, peer_ms = best_ms([ours, peer])
        floor = png_floor(spec["output_path"])
    print(f"bench wrf_render_1100x850_400x400_1thread: {ours_ms:.3f} ms; matplotlib+pyproj_1thread: "
          f"{peer_ms:.3f} ms; ratio {peer_ms / ours_ms:.2f}")
    if floor is not None:
        print(f"bench wrf_render_png_floor_1thread: {floor:.3f} ms; matplotlib+pyproj_1thread: "
              f"{peer_ms:.3f} ms; ratio {peer_ms / floor:.2f}")


def png_floor(png):
    """Encoding plus atomic write of the map at `png`, best of ten, in ms; None without the tool."""
    tool = os.environ.get("VELMOR_PNG_FLOOR_BENCH") or str(
        pathlib.Path(__file__).resolve().parents[2] / "build" / "bench" / "wrf_png_floor_bench")
    if not os.path.exists(tool):
        return None
    out = subprocess.run([tool, png, "10"], capture_output=True, text=True, check=False)
    if out.returncode != 0 or not out.stdout.strip():
        return None
    t = json.loads(out.stdout)
    return t["encode_ms"] + t["write_ms"]


if __name__ == "__main__":
    main()
