"""describe_projected_geometry(_json): the array entry frame (binding, type tests, spec reading,
array intake in any memory layout, the order of the checks and their texts) and the geometry
report of a Lambert grid."""
import json

import numpy as np
import pytest

import velmor

LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
SPEC = {"projection": LAMBERT}


def lambert_grid(ny=100, nx=120):
    """A WRF-like grid: rows run south to north, columns west to east."""
    lat = np.linspace(25.0, 50.0, ny)[:, None] + np.linspace(0.0, 1.5, nx)[None, :]
    lon = np.linspace(-120.0, -75.0, nx)[None, :] + np.linspace(0.0, -2.0, ny)[:, None]
    return np.ascontiguousarray(lat), np.ascontiguousarray(lon)


LAT, LON = lambert_grid()


def both_forms(spec, lat, lon, **kw):
    obj = velmor.describe_projected_geometry(spec, lat, lon, **kw)
    text = velmor.describe_projected_geometry_json(spec if isinstance(spec, str) else json.dumps(spec), lat, lon, **kw)
    assert obj == json.loads(text)
    return obj, text


def test_lambert_grid_report():
    g, text = both_forms(SPEC, LAT, LON)
    assert list(g) == ["kind", "schema_version", "grid_shape", "pixel_bounds", "data_extent", "valid_data_extent",
                       "projection_info", "projection", "extents", "layout", "projected_corners"]
    assert g["kind"] == "projected_geometry" and g["schema_version"] == 1
    assert g["grid_shape"] == {"ny": 100, "nx": 120}
    assert g["pixel_bounds"] == {"x_start": 18, "y_start": 0, "x_end": 1082, "y_end": 820}
    assert g["layout"] == {"width": 1100, "height": 850, "colorbar": True, "has_title": False,
                           "visual_mode": "filled_meteorology", "crop_top": 0, "pixel_bounds": g["pixel_bounds"]}
    assert g["projection"] == velmor.describe_projected_projection(LAMBERT)["projection"]
    assert g["projection_info"] == g["projection"]["projected_crs"]

    corners = g["projected_corners"]
    flat = [0, 100 * 120 - 1, 99 * 120, 119]
    assert [c["grid_corner"] for c in corners] == ["top_left", "bottom_right", "bottom_left", "top_right"]
    assert [c["index"] for c in corners] == [0, 1, 2, 3]
    assert [c["lat"] for c in corners] == [LAT.flat[i] for i in flat]
    assert [c["lon"] for c in corners] == [LON.flat[i] for i in flat]

    # Extents: the valid one is the bounds of every point, the padded one has the frame's aspect.
    full, _ = both_forms(SPEC, LAT, LON, include_projected_domain=True)
    x = np.array(full["projected_domain"]["x"])
    y = np.array(full["projected_domain"]["y"])
    assert x.size == y.size == LAT.size
    valid = g["extents"]["valid"]
    assert [valid["x_min"], valid["x_max"], valid["y_min"], valid["y_max"]] == g["valid_data_extent"]
    assert g["valid_data_extent"] == [x.min(), x.max(), y.min(), y.max()]
    padded = g["extents"]["padded"]
    assert [padded["x_min"], padded["x_max"], padded["y_min"], padded["y_max"]] == g["data_extent"]
    assert full["projected_domain"]["extent"] == padded
    assert {k: v for k, v in full.items() if k != "projected_domain"} == g
    assert list(full)[-1] == "projected_domain"
    for c in corners:
        assert (c["x"], c["y"]) == (x[flat[c["index"]]], y[flat[c["index"]]])


@pytest.mark.parametrize("extra,bounds", [
    ({}, (18, 0, 1082, 820)),
    ({"title": "T"}, (18, 42, 1082, 820)),
    ({"subtitle_right": ""}, (18, 42, 1082, 820)),
    ({"width": 2400, "height": 1800, "title": "T"}, (36, 84, 2364, 1740)),
    ({"visual_mode": "panel_member", "title": "T", "colorbar": False}, (8, 34, 1092, 832)),
    ({"visual_mode": {"comparison_panel": None}}, (8, 0, 1092, 822)),
    ({"visual_mode": "severe_diagnostic"}, (18, 0, 1082, 820)),
    ({"width": 0}, (0, 0, 1, 820)),
])
def test_pixel_bounds(extra, bounds):
    g, _ = both_forms({**SPEC, **extra}, LAT, LON)
    assert tuple(g["pixel_bounds"].values()) == bounds
    assert g["layout"]["pixel_bounds"] == g["pixel_bounds"]


def layouts():
    lat, lon = LAT, LON
    fortran = (np.asfortranarray(lat), np.asfortranarray(lon))
    # Stored upside down and mirrored, read back through negative strides.
    negative = (np.ascontiguousarray(lat[::-1, ::-1])[::-1, ::-1], np.ascontiguousarray(lon[::-1, ::-1])[::-1, ::-1])
    transposed = (np.ascontiguousarray(lat.T).T, np.ascontiguousarray(lon.T).T)
    wide_lat = np.zeros((200, 360))
    wide_lat[::2, ::3] = lat
    wide_lon = np.zeros((200, 360))
    wide_lon[::2, ::3] = lon
    sliced = (wide_lat[::2, ::3], wide_lon[::2, ::3])
    readonly = tuple(a.copy() for a in (lat, lon))
    for a in readonly:
        a.flags.writeable = False
    # float64 at odd addresses.
    raw = np.zeros(lat.size * 8 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float64).reshape(lat.shape)
    unaligned[...] = lat
    return {"fortran": fortran, "negative": negative, "transposed": transposed, "sliced": sliced,
            "readonly": readonly, "unaligned": (unaligned, lon)}


@pytest.mark.parametrize("name", sorted(layouts()))
def test_memory_layouts_answer_alike(name):
    lat, lon = layouts()[name]
    assert np.array_equal(lat, LAT) and np.array_equal(lon, LON)
    expected = velmor.describe_projected_geometry_json(json.dumps(SPEC), LAT, LON, include_projected_domain=True)
    assert velmor.describe_projected_geometry_json(json.dumps(SPEC), lat, lon, include_projected_domain=True) == expected


def test_arrays_are_not_written_and_one_array_may_serve_twice():
    lat, lon = LAT.copy(), LON.copy()
    velmor.describe_projected_geometry(SPEC, lat, lon)
    assert np.array_equal(lat, LAT) and np.array_equal(lon, LON)
    g = velmor.describe_projected_geometry({"projection": {"map_proj": 6}}, lat, lat, include_projected_domain=True)
    assert g["projected_domain"]["x"] == g["projected_domain"]["y"] == lat.ravel().tolist()


def test_non_finite_points_are_null_and_left_out():
    lat = np.full((2, 3), np.nan)
    g, text = both_forms({"projection": {"map_proj": 6}}, lat, lat, include_projected_domain=True)
    assert g["valid_data_extent"] == [None] * 4 and g["data_extent"] == [None] * 4
    assert g["projected_domain"]["x"] == [None] * 6
    assert len(g["projected_corners"]) == 4
    merc = {"projection": {"map_proj": 3, "truelat1": 0, "cen_lon": 0}}
    lat = np.array([[-90.0, 0.0], [90.0, 10.0]])
    lon = np.array([[0.0, 1.0], [2.0, 3.0]])
    g = velmor.describe_projected_geometry(merc, lat, lon, include_projected_domain=True)
    ys = g["projected_domain"]["y"]
    assert ys[0] is None
    assert g["valid_data_extent"][3] == ys[2] > 0


def test_spec_forms():
    text = velmor.describe_projected_geometry_json(json.dumps(SPEC), LAT, LON)
    # A str spec is the text itself; the array form holds the fields in order.
    assert velmor.describe_projected_geometry(json.dumps(SPEC), LAT, LON) == json.loads(text)
    assert velmor.describe_projected_geometry([LAMBERT, 1100, 850], LAT, LON) == json.loads(text)
    assert velmor.describe_projected_geometry({**SPEC, "tick_step": 5, "basemap_style": "white",
                                               "domain_frame": False, "unknown": [[{}]]}, LAT, LON) == json.loads(text)


def test_flag_forms():
    for flag in (True, np.bool_(True)):
        assert "projected_domain" in velmor.describe_projected_geometry(SPEC, LAT, LON, include_projected_domain=flag)
    assert "projected_domain" not in velmor.describe_projected_geometry(SPEC, LAT, LON,
                                                                        include_projected_domain=np.bool_(False))


F32 = LAT.astype(np.float32)
BIG = {"projection": {"map_proj": 4}}

# (call, exception, message): each row holds several faults, and the first in the frame's
# order is the one reported.
ERROR_CASES = [
    # Binding.
    (lambda: velmor.describe_projected_geometry(SPEC, LAT), TypeError,
     "describe_projected_geometry() missing 1 required positional argument: 'lon'"),
    (lambda: velmor.describe_projected_geometry(SPEC, LAT, LON, True), TypeError,
     "describe_projected_geometry() takes 3 positional arguments but 4 were given"),
    (lambda: velmor.describe_projected_geometry_json(json.dumps(SPEC), LAT, LON, include_geometry=True), TypeError,
     "describe_projected_geometry_json() got an unexpected keyword argument 'include_geometry'"),
    (lambda: velmor.describe_projected_geometry(SPEC, LAT, LON, lat=LAT), TypeError,
     "describe_projected_geometry() got multiple values for argument 'lat'"),
    # Type tests in parameter order: spec_json, lat, lon, then the flag; all before the surface spec is read.
    (lambda: velmor.describe_projected_geometry_json(SPEC, F32, LON), TypeError,
     "argument 'spec_json': 'dict' object cannot be converted to a string"),
    (lambda: velmor.describe_projected_geometry("{", F32, LON, include_projected_domain=1), TypeError,
     "argument 'lat': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry({"x": object()}, LAT, LAT.tolist()), TypeError,
     "argument 'lon': 'list' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry_json("{", LAT, None), TypeError,
     "argument 'lon': 'NoneType' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry("{", LAT, LON[0]), TypeError,
     "argument 'lon': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry("{", LAT, LON[None]), TypeError,
     "argument 'lon': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry("{", LAT.astype(np.int64), LON), TypeError,
     "argument 'lat': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry("{", LAT > 0, LON), TypeError,
     "argument 'lat': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    # float64 in the other byte order is no native float64: refused, never misread.
    (lambda: velmor.describe_projected_geometry("{", LAT.astype(">f8"), LON), TypeError,
     "argument 'lat': 'numpy.ndarray' object cannot be converted to a 2-D float64 array"),
    (lambda: velmor.describe_projected_geometry("{", LAT, LON, include_projected_domain=1), TypeError,
     "argument 'include_projected_domain': 'int' object cannot be converted to a bool"),
    (lambda: velmor.describe_projected_geometry("{", LAT, LON, include_projected_domain=None), TypeError,
     "argument 'include_projected_domain': 'NoneType' object cannot be converted to a bool"),
    # Then the surface-spec conversion (object form) and the surface-spec reader.
    (lambda: velmor.describe_projected_geometry({"x": object()}, np.zeros((0, 5)), LON), TypeError,
     "Object of type object is not JSON serializable"),
    (lambda: velmor.describe_projected_geometry({}, np.zeros((0, 5)), LON), ValueError,
     "Invalid projected surface spec: missing field `projection` at line 1 column 2"),
    (lambda: velmor.describe_projected_geometry({**SPEC, "width": float("nan")}, LAT, LON), ValueError,
     "Invalid projected surface spec: expected value at line 1 column 123"),
    (lambda: velmor.describe_projected_geometry_json('{"projection": {"map_proj": 6}} x', LAT, LON), ValueError,
     "Invalid projected surface spec: trailing characters at line 1 column 33"),
    (lambda: velmor.describe_projected_geometry_json('{"projection": {"map_proj": 6},\n "width": 1200.0}',
                                                     LAT, LON), ValueError,
     "Invalid projected surface spec: invalid type: floating point `1200.0`, expected u32 at line 2 column 16"),
    # Then intake: lat, lon, lon against lat.
    (lambda: velmor.describe_projected_geometry(BIG, np.zeros((0, 5)), np.zeros((3, 0))), ValueError,
     "lat must be a non-empty 2-D array"),
    (lambda: velmor.describe_projected_geometry(BIG, LAT, np.zeros((3, 0))), ValueError,
     "lon must be a non-empty 2-D array"),
    (lambda: velmor.describe_projected_geometry(BIG, LAT, LON.T.copy()), ValueError,
     "lon shape mismatch: expected (100, 120), got (120, 100)"),
    (lambda: velmor.describe_projected_geometry(BIG, LAT, LON.T), ValueError,
     "lon shape mismatch: expected (100, 120), got (120, 100)"),
    # Then the projection.
    (lambda: velmor.describe_projected_geometry(BIG, LAT, LON), ValueError,
     "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6"),
    (lambda: velmor.describe_projected_geometry({"projection": {"map_proj": 1, "truelat1": 30}}, LAT, LON),
     ValueError, "Missing projection parameter TRUELAT2"),
]


@pytest.mark.parametrize("call,kind,message", ERROR_CASES)
def test_errors_in_frame_order(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    assert str(info.value) == message
    if message.startswith("argument '"):
        # The conversion error is kept as the cause, as for every module function.
        assert isinstance(info.value.__cause__, TypeError)
        assert str(info.value.__cause__) == message.split(": ", 1)[1]


def test_longdouble_is_refused_on_this_platform():
    # np.longdouble is float64 only where C's long double is (Windows); elsewhere it is wider
    # and refused like any other non-float64 array. Converting in the caller makes it pass.
    wide = LAT.astype(np.longdouble)
    if np.dtype(np.longdouble).itemsize == 8:
        pytest.skip("long double is float64 here")
    with pytest.raises(TypeError, match="^argument 'lat': "):
        velmor.describe_projected_geometry(SPEC, wide, LON)
    assert velmor.describe_projected_geometry(SPEC, wide.astype(np.float64), LON) == \
        velmor.describe_projected_geometry(SPEC, LAT, LON)
