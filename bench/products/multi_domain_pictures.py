"""The matplotlib + pyproj pictures beside the multi-domain benchmark's maps, for looking at them.

Usage: multi_domain_pictures.py SFC_GRIB2 BASEMAP_DIR OUT_DIR DOMAIN:W,E,S,N [DOMAIN:W,E,S,N ...]
Reads the 2 m temperature of the served surface file with ecCodes and draws it per domain
(pcolormesh over the domain box, the grid projected to the HRRR Lambert plane with pyproj, the
Natural Earth 10m coastline, country and state lines), as OUT_DIR/peer_{DOMAIN}_2m_temperature.png.
cartopy is not installed here, so the projection is pyproj's.
"""
import importlib.util
import os
import sys
from pathlib import Path

import eccodes as ec
import matplotlib
import numpy as np

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from pyproj import Transformer  # noqa: E402

# The Natural Earth lines of the direct benchmarks' peer (CONUS and 5 degrees around it).
_spec = importlib.util.spec_from_file_location("direct_matplotlib", Path(__file__).with_name("direct_matplotlib.py"))
direct_matplotlib = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(direct_matplotlib)

LCC = "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5 +R=6371229 +no_defs"


def temperature(path):
    with open(path, "rb") as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if h is None:
                raise SystemExit("no 2 m temperature")
            try:
                if ec.codes_get(h, "shortName") == "2t" or (
                        ec.codes_get(h, "parameterNumber") == 0 and ec.codes_get(h, "level") == 2):
                    nx, ny = ec.codes_get(h, "Nx"), ec.codes_get(h, "Ny")
                    vals = ec.codes_get_values(h).reshape(ny, nx)
                    lats = ec.codes_get_array(h, "latitudes").reshape(ny, nx)
                    lons = ec.codes_get_array(h, "longitudes").reshape(ny, nx)
                    return vals, lats, np.where(lons > 180, lons - 360, lons)
            finally:
                ec.codes_release(h)


def main():
    grib, basemap, out = sys.argv[1:4]
    vals, lats, lons = temperature(grib)
    lines = direct_matplotlib.load_lines(basemap)
    t = Transformer.from_proj("+proj=longlat +R=6371229 +no_defs", LCC, always_xy=True)
    x, y = t.transform(lons, lats)
    for spec in sys.argv[4:]:
        slug, box = spec.split(":")
        w, e, s, n = (float(v) for v in box.split(","))
        xs, ys = t.transform(np.array([w, e, w, e, (w + e) / 2]), np.array([s, s, n, n, s]))
        fig = plt.figure(figsize=(14, 11), dpi=100)
        ax = fig.add_axes([0.02, 0.06, 0.86, 0.86])
        mesh = ax.pcolormesh(x, y, vals - 273.15, cmap="turbo", shading="auto")
        segs = [np.column_stack(t.transform(seg[:, 0], seg[:, 1])) for seg in lines]
        ax.add_collection(LineCollection(segs, colors="black", linewidths=0.6))
        ax.set_xlim(xs.min(), xs.max())
        ax.set_ylim(ys.min(), ys.max())
        ax.set_aspect("equal")
        ax.set_title(f"2 m temperature (C), {slug}")
        fig.colorbar(mesh, cax=fig.add_axes([0.9, 0.1, 0.025, 0.78]))
        fig.savefig(os.path.join(out, f"peer_{slug}_2m_temperature.png"))
        plt.close(fig)


if __name__ == "__main__":
    main()
