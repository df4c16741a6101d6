"""build_projected_basemap_overlays(_json): counts and projected geometry of the committed
basemap pack for a Lambert grid, and the line and ring filtering on tiny shapefiles."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pyproj
import pytest

import velmor

LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
PROJ = "+proj=lcc +lat_1=30 +lat_2=60 +lat_0=39 +lon_0=-98 +a=6370000 +b=6370000 +units=m +no_defs"


def lambert_grid(ny=60, nx=80):
    lat = np.linspace(25.0, 50.0, ny)[:, None] + np.linspace(0.0, 1.5, nx)[None, :]
    lon = np.linspace(-120.0, -75.0, nx)[None, :] + np.linspace(0.0, -2.0, ny)[:, None]
    return np.ascontiguousarray(lat), np.ascontiguousarray(lon)


LAT, LON = lambert_grid()


def both_forms(spec, **kw):
    obj = velmor.build_projected_basemap_overlays(spec, LAT, LON, **kw)
    text = velmor.build_projected_basemap_overlays_json(json.dumps(spec), LAT, LON, **kw)
    assert obj == json.loads(text)
    return obj, text


def counts_of(r):
    lines, polys = r["line_overlays"], r["polygon_fills"]
    return {"line_overlays": len(lines), "line_points": sum(len(l["points"]) for l in lines),
            "polygon_fills": len(polys), "polygon_rings": sum(len(p["rings"]) for p in polys),
            "polygon_points": sum(len(ring) for p in polys for ring in p["rings"])}


@pytest.mark.parametrize("look", ["filled", "white"])
def test_committed_pack_on_lambert_grid(look):
    spec = {"projection": LAMBERT, "basemap_style": look}
    r, text = both_forms(spec)
    assert list(r)[:4] == ["kind", "schema_version", "basemap_style", "grid_shape"]
    assert list(r)[-3:] == ["counts", "line_overlays", "polygon_fills"]
    assert "projected_domain" not in r
    assert r["kind"] == "projected_basemap_overlays" and r["basemap_style"] == look
    assert r["counts"] == counts_of(r)
    assert r["counts"]["line_overlays"] > 0 and r["counts"]["polygon_fills"] > 0
    assert {l["role"] for l in r["line_overlays"]} <= {"coast", "lake", "international", "state", "county"}
    assert {p["role"] for p in r["polygon_fills"]} <= {"ocean", "land", "lake"}
    assert text.splitlines()[:3] == ["{", '  "kind": "projected_basemap_overlays",', '  "schema_version": 1,']
    assert not text.endswith("\n")

    # Every kept line vertex lies in the frame widened by a tenth.
    x0, x1, y0, y1 = r["data_extent"]
    dx, dy = 0.1 * (x1 - x0), 0.1 * (y1 - y0)
    pts = np.array([p for l in r["line_overlays"] for p in l["points"]])
    assert (pts[:, 0] >= x0 - dx).all() and (pts[:, 0] <= x1 + dx).all()
    assert (pts[:, 1] >= y0 - dy).all() and (pts[:, 1] <= y1 + dy).all()

    geometry_free, _ = both_forms(spec, include_geometry=False)
    assert geometry_free["counts"] == r["counts"]
    assert "line_overlays" not in geometry_free and "polygon_fills" not in geometry_free


@pytest.mark.parametrize("spec", [{"projection": LAMBERT}, {"projection": LAMBERT, "basemap_style": "none"}])
def test_no_basemap_gives_zeros(spec):
    r, _ = both_forms(spec)
    assert r["basemap_style"] == "none"
    assert set(r["counts"].values()) == {0}
    assert r["line_overlays"] == [] and r["polygon_fills"] == []
    r, _ = both_forms(spec, include_geometry=False)
    assert "line_overlays" not in r and "polygon_fills" not in r


def test_errors_in_order():
    with pytest.raises(ValueError, match=r"^Invalid projected surface spec: missing field `projection`"):
        velmor.build_projected_basemap_overlays({}, LAT[:0], LON)
    with pytest.raises(TypeError):
        velmor.build_projected_basemap_overlays({"projection": LAMBERT}, LAT, LON, include_geometry=1)
    with pytest.raises(TypeError):
        velmor.build_projected_basemap_overlays({"projection": LAMBERT}, LAT, LON, True)


# The tiny pack: run in a fresh process, since the basemap sets are read once per process.
TINY = textwrap.dedent("""
    import json, sys
    import numpy as np
    import shapefile
    import velmor
    folder = sys.argv[1]
    def write_lines(name, parts):
        w = shapefile.Writer(f"{folder}/natural_earth_10m/{name}", shapeType=shapefile.POLYLINE)
        w.field("id", "N")
        for i, p in enumerate(parts):
            w.line([p]); w.record(i)
        w.close()
    def write_polys(name, polys):
        w = shapefile.Writer(f"{folder}/natural_earth_10m/{name}", shapeType=shapefile.POLYGON)
        w.field("id", "N")
        for i, rings in enumerate(polys):
            w.poly(rings); w.record(i)
        w.close()
    spec = json.loads(sys.argv[2])
    write_lines("ne_10m_coastline", spec["lines"])
    write_polys("ne_10m_land", spec["polygons"])
    lat = np.ascontiguousarray(np.linspace(30.0, 45.0, 20)[:, None] + np.zeros((1, 30)))
    lon = np.ascontiguousarray(np.linspace(-110.0, -85.0, 30)[None, :] + np.zeros((20, 1)))
    r = velmor.build_projected_basemap_overlays({"projection": spec["projection"], "basemap_style": "white"}, lat, lon)
    print(json.dumps(r))
""")


def run_tiny(tmp_path, lines, polygons):
    (tmp_path / "natural_earth_10m").mkdir()
    env = dict(os.environ, VELMOR_BASEMAP_DIR=str(tmp_path), HOME=str(tmp_path))
    arg = json.dumps({"lines": lines, "polygons": polygons, "projection": LAMBERT})
    out = subprocess.run([sys.executable, "-c", TINY, str(tmp_path), arg], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def test_tiny_pack_lines_and_rings(tmp_path):
    shapely = pytest.importorskip("shapely.geometry")
    proj = pyproj.Proj(PROJ)
    lines = [
        [[-100, 38], [-98, 38], [-60, 38], [-96, 38], [-94, 38]],  # leaves the frame and comes back
        [[-100, 40], [-20, 40], [-10, 40]],                         # one inside vertex
    ]
    far = [[[20, 10], [25, 10], [25, 15], [20, 10]]]
    reaching = [[[-100, 35], [-100, 40], [-30, 40], [-100, 35]], [[-40, -10], [-30, -10], [-30, -5], [-40, -10]]]
    r = run_tiny(tmp_path, lines, [reaching, far])
    assert r["basemap_style"] == "white"
    coast = [l for l in r["line_overlays"] if l["role"] == "coast"]
    assert len(coast) == 2
    for piece, src in zip(coast, [lines[0][:2], lines[0][3:]]):
        x, y = proj([p[0] for p in src], [p[1] for p in src])
        assert np.allclose(piece["points"], np.column_stack([x, y]), rtol=0, atol=1e-3)
        assert piece["width"] == 2
        assert piece["color"] == {"r": 24, "g": 30, "b": 40, "a": 255}

    # The reaching polygon keeps its first ring whole (vertices far outside included) and
    # drops the second; the far polygon goes.
    assert len(r["polygon_fills"]) == 1
    (kept,) = r["polygon_fills"][0]["rings"]
    x0, x1, y0, y1 = r["data_extent"]
    sx, sy = 0.5 * (x1 - x0), 0.5 * (y1 - y0)
    frame = shapely.box(x0 - sx, y0 - sy, x1 + sx, y1 + sy)
    assert shapely.box(*shapely.LineString(kept).bounds).intersects(frame)
    assert len(kept) == len(reaching[0])
    x, y = proj([p[0] for p in reaching[0]], [p[1] for p in reaching[0]])
    assert np.allclose(kept, np.column_stack([x, y]), rtol=0, atol=1e-3)
    assert r["counts"] == counts_of(r)
