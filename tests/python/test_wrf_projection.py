"""WRF projections as Python sees them: the projection description, its errors, and the
forward transform checked against PROJ (through pyproj) on a sphere of radius 6,370,000 m.

The transform is reached through describe_projected_geometry with the projected domain: a
1 x N grid of the points of a case gives their plane coordinates in order.
"""
import json
import math
from pathlib import Path

import numpy as np
import pytest

import velmor

pyproj = pytest.importorskip("pyproj")

R = 6370000.0

CONUS = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}

# The projection response of the CONUS spec, byte for byte (37 lines, no final line break).
CONUS_TEXT = (Path(__file__).resolve().parents[1] / "fixtures" / "wrf_render" / "conus_lambert_projection.json").read_text()


def project(projection, points):
    """Plane coordinates of (lat, lon) points under a WRF projection spec."""
    lat = np.array([[p[0] for p in points]], dtype=np.float64)
    lon = np.array([[p[1] for p in points]], dtype=np.float64)
    g = velmor.describe_projected_geometry({"projection": projection}, lat, lon, include_projected_domain=True)
    d = g["projected_domain"]
    return list(zip(d["x"], d["y"]))


def test_conus_description_is_the_fixed_text():
    text = velmor.describe_projected_projection_json(json.dumps(CONUS, separators=(",", ":")))
    assert text == CONUS_TEXT
    assert len(text.splitlines()) == 37
    assert velmor.describe_projected_projection(CONUS) == json.loads(text)
    # A str spec is the JSON text itself.
    assert velmor.describe_projected_projection(json.dumps(CONUS)) == json.loads(text)


# (WRF spec, PROJ definition, points): PROJ's +R sphere, the same angles.
ORACLE_CASES = [
    pytest.param(
        CONUS,
        "+proj=lcc +lat_0=39 +lat_1=30 +lat_2=60 +lon_0=-98",
        [(39, -98), (45, -80), (25, -120), (50, -60), (20.5, -130.25), (60, -98), (-10, -98), (85, 0)],
        id="lambert-secant",
    ),
    pytest.param(
        {"map_proj": 1, "truelat1": 30, "truelat2": 30, "stand_lon": -98, "cen_lat": 30},
        "+proj=lcc +lat_0=30 +lat_1=30 +lat_2=30 +lon_0=-98",
        [(30, -98), (40, -90), (10, -130), (55, -40)],
        id="lambert-tangent-cone",
    ),
    pytest.param(
        {"map_proj": 1, "truelat1": -30, "truelat2": -60, "stand_lon": 135, "cen_lat": -35},
        "+proj=lcc +lat_0=-35 +lat_1=-30 +lat_2=-60 +lon_0=135",
        [(-35, 135), (-20, 110), (-45, 170), (-10, 150)],
        id="lambert-southern",
    ),
    pytest.param(
        # Alaska across the 180th meridian: 175 and -185 are one meridian.
        {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -150, "cen_lat": 60},
        "+proj=lcc +lat_0=60 +lat_1=30 +lat_2=60 +lon_0=-150",
        [(60, 175), (60, -185), (55, 179.9), (55, -179.9), (65, 160), (50, 210), (50, -150), (70, -130)],
        id="lambert-across-180",
    ),
    pytest.param(
        {"map_proj": 2, "truelat1": 60, "stand_lon": -150, "cen_lat": 70},
        "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-150",
        [(90, 0), (70, -150), (60, 30), (45, 179.5), (45, -179.5), (80, 10), (50, 200)],
        id="polar-north",
    ),
    pytest.param(
        {"map_proj": 2, "truelat1": -71, "stand_lon": 0, "cen_lat": -80},
        "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0",
        [(-90, 0), (-80, 45), (-60, -120), (-70, 180), (-65, -179.9)],
        id="polar-south-pole",
    ),
    pytest.param(
        {"map_proj": 3, "truelat1": 10, "cen_lon": 170, "stand_lon": 0},
        "+proj=merc +lat_ts=10 +lon_0=170",
        [(0, 170), (10, -170), (10, 190), (-20, 179.5), (-20, -179.5), (89.5, 100), (-89.5, 120)],
        id="mercator-across-180-and-near-poles",
    ),
    pytest.param(
        {"map_proj": 3, "truelat1": 0, "cen_lon": -75},
        "+proj=merc +lat_ts=0 +lon_0=-75",
        [(0, -75), (45, -60), (-60, -100)],
        id="mercator-equator",
    ),
]


@pytest.mark.parametrize("spec,proj,points", ORACLE_CASES)
def test_forward_transform_matches_proj(spec, proj, points):
    oracle = pyproj.Proj(proj + f" +R={R:.0f} +units=m")
    ours = project(spec, points)
    for (lat, lon), (x, y) in zip(points, ours):
        px, py = oracle(lon, lat)
        assert x == pytest.approx(px, rel=1e-9, abs=1e-6), (lat, lon)
        assert y == pytest.approx(py, rel=1e-9, abs=1e-6), (lat, lon)


def test_mercator_at_the_poles():
    # -90: the tangent is exactly 0, y = -inf, written as null. 90: the tangent of the double
    # nearest pi/2 is finite, so y is large but finite (PROJ clamps the poles instead).
    c = R * math.cos(math.radians(10))
    (x_s, y_s), (x_n, y_n) = project({"map_proj": 3, "truelat1": 10, "cen_lon": 0}, [(-90, 5), (90, 5)])
    assert y_s is None
    assert x_s == pytest.approx(c * math.radians(5))
    assert y_n / c == pytest.approx(37.33, abs=0.01)


def test_wrapped_longitudes_project_alike():
    alaska = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -150, "cen_lat": 60}
    (a, b, c, d) = project(alaska, [(60, 175), (60, -185), (50, -150), (50, 210)])
    assert a == pytest.approx(b, abs=1e-6)
    assert c == pytest.approx(d, abs=1e-6)
    # Unfolded: (-628.1, 139.5) cells of 3 km, not (-1178.0, 2385.7).
    assert a[0] / 3000 == pytest.approx(-628.08, abs=0.01)
    assert a[1] / 3000 == pytest.approx(139.50, abs=0.01)


def test_polar_truelat_sign_does_not_matter():
    pts = [(70, -120), (55, 10)]
    north = project({"map_proj": 2, "truelat1": 60, "stand_lon": -150, "cen_lat": 0}, pts)
    negated = project({"map_proj": 2, "truelat1": -60, "stand_lon": -150, "cen_lat": 0}, pts)
    assert north == negated


DESCRIPTION_CASES = [
    ({"map_proj": 2, "truelat1": 60, "stand_lon": -150, "cen_lat": 0}, "polar_stereographic_north",
     {"a": R, "b": R, "lat_0": 90.0, "lat_ts": 60.0, "lon_0": -150.0, "proj": "stere", "units": "m"}),
    ({"map_proj": 2, "truelat1": -60, "stand_lon": 0, "cen_lat": -1}, "polar_stereographic_south",
     {"a": R, "b": R, "lat_0": -90.0, "lat_ts": -60.0, "lon_0": 0.0, "proj": "stere", "units": "m"}),
    ({"map_proj": 3, "truelat1": 10, "cen_lon": 120, "stand_lon": 5}, "mercator",
     {"a": R, "b": R, "lat_ts": 10.0, "lon_0": 120.0, "proj": "merc", "units": "m"}),
    ({"map_proj": 6}, "latitude_longitude", {"a": R, "b": R, "proj": "longlat"}),
    # Any spec carrying a `projection` member answers for it.
    ({"width": 800, "projection": {"map_proj": 6}}, "latitude_longitude", {"a": R, "b": R, "proj": "longlat"}),
    ([3, 10, None, None, None, 120], "mercator",
     {"a": R, "b": R, "lat_ts": 10.0, "lon_0": 120.0, "proj": "merc", "units": "m"}),
]


@pytest.mark.parametrize("spec,kind,crs", DESCRIPTION_CASES)
def test_description_per_kind(spec, kind, crs):
    d = velmor.describe_projected_projection(spec)
    assert d["kind"] == "projected_projection" and d["schema_version"] == 1
    assert d["projection"]["kind"] == kind
    assert d["projection_info"] == crs == d["projection"]["projected_crs"]
    assert list(d["projection_info"]) == sorted(crs)
    assert d["projection"]["earth_radius_m"] == R
    params = d["projection"]["parameters"]
    assert list(params) == ["map_proj", "truelat1", "truelat2", "stand_lon", "cen_lat", "cen_lon"]
    if kind == "latitude_longitude":
        assert params == {"map_proj": 6, "truelat1": None, "truelat2": None, "stand_lon": None, "cen_lat": None,
                          "cen_lon": None}


ERROR_CASES = [
    ({"map_proj": 3, "truelat1": 10, "stand_lon": 120}, "Missing projection parameter CEN_LON"),
    ({"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98}, "Missing projection parameter CEN_LAT"),
    ({"map_proj": 1, "truelat2": 60, "stand_lon": -98}, "Missing projection parameter TRUELAT1"),
    ({"map_proj": 2, "truelat1": 60, "cen_lat": 50}, "Missing projection parameter STAND_LON"),
    ({"map_proj": 4, **{k: v for k, v in CONUS.items() if k != "map_proj"}},
     "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6"),
    ({"map_proj": 0}, "Unsupported MAP_PROJ value 0; expected one of 1, 2, 3, 6"),
    ({"map_proj": 5}, "Unsupported MAP_PROJ value 5; expected one of 1, 2, 3, 6"),
    ({"map_proj": 7}, "Unsupported MAP_PROJ value 7; expected one of 1, 2, 3, 6"),
    ('{"map_proj": 1.0}', "Invalid projection spec: missing field `projection` at line 1 column 17"),
    ({"projection": 5},
     "Invalid projection spec: invalid type: integer `5`, expected struct ProjectionSpec at line 1 column 16"),
    ({"map_proj": 2 ** 31}, "Invalid projection spec: missing field `projection` at line 1 column 24"),
    ({"map_proj": float("nan")}, "Invalid projection spec: expected value at line 1 column 14"),
    ("", "Invalid projection spec: EOF while parsing a value at line 1 column 0"),
]


@pytest.mark.parametrize("spec,message", ERROR_CASES)
def test_description_errors(spec, message):
    text = spec if isinstance(spec, str) else json.dumps(spec)
    with pytest.raises(ValueError) as obj:
        velmor.describe_projected_projection(spec)
    with pytest.raises(ValueError) as txt:
        velmor.describe_projected_projection_json(text)
    assert str(obj.value) == str(txt.value) == message


def test_argument_errors():
    with pytest.raises(TypeError, match="^argument 'spec_json': 'dict' object cannot be converted to a string$"):
        velmor.describe_projected_projection_json(CONUS)
    with pytest.raises(TypeError, match="not JSON serializable"):
        velmor.describe_projected_projection({"map_proj": object()})
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'spec'"):
        velmor.describe_projected_projection()
    with pytest.raises(TypeError, match="unexpected keyword argument 'spec'"):
        velmor.describe_projected_projection_json(spec=json.dumps(CONUS))
    assert velmor.describe_projected_projection_json(spec_json=json.dumps(CONUS)) == CONUS_TEXT


def import_wrf():
    """wrf-python, which scripts/setup builds from its source (it needs a Fortran compiler). Its
    1.3.4 release names np.float_ when imported, an alias NumPy 2 took away: the alias is lent
    for the import alone."""
    lent = "float_" not in np.__dict__
    if lent:
        np.float_ = np.float64
    try:
        return pytest.importorskip("wrf")
    finally:
        if lent:
            del np.float_


def test_wrf_python_grid_positions_agree():
    wrf = import_wrf()
    dx = 3000.0
    for spec, points in [(CONUS, [(45, -80), (30, -110), (48, -70)]),
                         ({"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -150, "cen_lat": 60},
                          [(60, 175), (55, -140)])]:
        ours = project(spec, points)
        for (lat, lon), (x, y) in zip(points, ours):
            xy = wrf.ll_to_xy_proj(lat, lon, as_int=False, map_proj=1, truelat1=spec["truelat1"],
                                   truelat2=spec["truelat2"], stand_lon=spec["stand_lon"], ref_lat=spec["cen_lat"],
                                   ref_lon=spec["stand_lon"], known_x=0, known_y=0, dx=dx, dy=dx)
            assert x / dx == pytest.approx(float(xy[0]), abs=1e-3)
            assert y / dx == pytest.approx(float(xy[1]), abs=1e-3)
