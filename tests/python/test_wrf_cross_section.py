"""normalize_cross_section_request(_json): defaults, the checks in their order with their texts,
the record readers, and the path metrics against pyproj's great circle on the 6370 km sphere."""
import json

import numpy as np
import pyproj
import pytest

import velmor

P0 = {"lat": 0, "lon": 0}
BASE = {"path": {"start": P0, "end": {"lat": 0, "lon": 1}}, "field": {"product_key": "temperature"}}
GEOD = pyproj.Geod(a=6370000, b=6370000)


def both(spec):
    obj = velmor.normalize_cross_section_request(spec)
    text = velmor.normalize_cross_section_request_json(spec if isinstance(spec, str) else json.dumps(spec))
    assert obj == json.loads(text)
    assert obj == velmor.normalize_cross_section_request(json.dumps(spec) if not isinstance(spec, str) else spec)
    return obj, text


def with_(**parts):
    spec = json.loads(json.dumps(BASE))
    spec.update(parts)
    return spec


def refusal(spec):
    with pytest.raises(ValueError) as e:
        velmor.normalize_cross_section_request(spec)
    with pytest.raises(ValueError) as e2:
        velmor.normalize_cross_section_request_json(json.dumps(spec) if not isinstance(spec, str) else spec)
    assert str(e.value) == str(e2.value)
    return str(e.value)


def test_defaults_of_a_minimal_request():
    r, text = both(BASE)
    lines = text.splitlines()
    assert lines[:3] == ["{", '  "kind": "cross_section_request",', '  "schema_version": 1,'] and lines[-1] == "}"
    assert list(r) == ["kind", "schema_version", "status", "request", "path_metrics"]
    assert r["status"] == "validated_only"
    q = r["request"]
    assert list(q) == ["path", "field", "contours", "overlay", "wind", "axis", "render"]
    assert q["path"]["sample_count"] == 200 and q["path"]["start"] == {"lat": 0.0, "lon": 0.0, "label": None}
    assert q["field"] == {"product_key": "temperature", "field_units": None, "scale": None}
    assert q["contours"] == [] and q["overlay"] is None and q["wind"] is None
    assert q["axis"] == {"coordinate": "pressure", "top": 100.0, "bottom": 1000.0, "units": "hPa",
                         "vertical_scale": 1.0}
    assert q["render"] == {"output_path": None, "width": 1400, "height": 900, "title": None, "subtitle_left": None,
                           "subtitle_center": None, "subtitle_right": None}
    assert r["path_metrics"] == {"sample_count": 200, "great_circle_km": 111.17747335203879,
                                 "initial_bearing_deg": 90.0}
    # The array form of the same request.
    assert both([BASE["path"], BASE["field"]])[0] == r


@pytest.mark.parametrize("coordinate", ["height", "altitude"])
def test_height_axis_defaults(coordinate):
    r, _ = both(with_(axis={"coordinate": coordinate}))
    assert r["request"]["axis"] == {"coordinate": coordinate, "top": 12000.0, "bottom": 0.0, "units": "m",
                                    "vertical_scale": 1.0}


def test_full_request_carried_through():
    scale = {"kind": "palette", "palette": "temperature", "levels": [250, 300], "extend": "Max", "mask_below": None}
    spec = with_(
        path={"start": {"lat": 10, "lon": 20, "label": "A", "x": 1}, "end": [12, 25, "B"], "sample_count": 2},
        field=[" t ", "K", scale],
        contours=[{"product_key": "z", "levels": [5, 2.5, -10],
                   "style": {"color": [1, 2, 3, 4], "width": 2, "labels": True, "show_extrema": False}}],
        overlay=["rh", {"kind": "discrete", "levels": [1], "colors": [[1, 2, 3, 4]]}],
        wind={"u_product_key": "u", "v_product_key": "v",
              "style": {"stride_x": 2, "stride_y": 3, "color": [0, 0, 0, 255], "width": 1, "length_px": 20}},
        axis=["height", None, 0], render={"title": None, "width": 1200})
    q = both(spec)[0]["request"]
    assert q["path"]["start"]["label"] == "A" and q["path"]["end"] == {"lat": 12.0, "lon": 25.0, "label": "B"}
    assert q["field"]["product_key"] == " t " and q["field"]["scale"]["extend"] == "Max"
    assert q["field"]["scale"]["levels"] == [250.0, 300.0] and q["field"]["scale"]["mask_below"] is None
    style = q["contours"][0]["style"]
    assert "major_every" not in style and "major_width" not in style and style["pattern"] == "Solid"
    assert q["contours"][0]["levels"] == [5.0, 2.5, -10.0]
    assert q["overlay"]["scale"]["colors"] == [{"r": 1, "g": 2, "b": 3, "a": 4}]
    assert q["wind"]["style"] == {"stride_x": 2, "stride_y": 3, "color": {"r": 0, "g": 0, "b": 0, "a": 255},
                                  "width": 1, "length_px": 20.0}
    assert q["axis"]["top"] == 12000.0 and q["axis"]["bottom"] == 0.0
    assert q["render"]["width"] == 1200 and q["render"]["height"] == 900


def point(lat, lon):
    return {"lat": lat, "lon": lon}


REFUSALS = [
    (with_(path={"start": point(91, 181), "end": point(95, 0)}), "path.start.lat must be between -90 and 90 degrees"),
    (with_(path={"start": point(0, 181), "end": point(95, 0)}), "path.start.lon must be between -180 and 180 degrees"),
    (with_(path={"start": P0, "end": point(90.0000001, 0)}), "path.end.lat must be between -90 and 90 degrees"),
    (with_(path={"start": point(10, 20), "end": point(10.0000000001, 20)}),
     "path.start and path.end must describe two distinct points"),
    # Longitudes compare on the circle.
    (with_(path={"start": point(0, 180), "end": point(0, -180)}),
     "path.start and path.end must describe two distinct points"),
    (with_(field={"product_key": "   "}, contours=[{"product_key": "", "levels": []}]),
     "field.product_key must not be empty"),
    (with_(contours=[{"product_key": "a", "levels": [1]}, {"product_key": "b", "levels": []}]),
     "contours[1].levels must not be empty"),
    (with_(contours=[{"product_key": "\u2003", "levels": [1]}]), "contours[0].product_key must not be empty"),
    (with_(overlay={"product_key": " ", "scale": ["discrete", [], [], "Both", None]}),
     "overlay.product_key must not be empty"),
    (with_(wind={"u_product_key": "u", "v_product_key": "\t"}), "wind.v_product_key must not be empty"),
    (with_(path={"start": P0, "end": point(1, 1), "sample_count": 1}), "path.sample_count must be at least 2"),
    (with_(path={"start": P0, "end": point(1, 1), "sample_count": 0}, axis={"vertical_scale": 0}),
     "path.sample_count must be at least 2"),
    (with_(axis={"vertical_scale": 0, "top": 2000}), "axis.vertical_scale must be greater than zero"),
    (with_(axis={"top": 1200}), "pressure cross-sections require axis.top < axis.bottom"),
    (with_(axis={"top": 500, "bottom": 500}), "pressure cross-sections require axis.top < axis.bottom"),
    (with_(axis={"coordinate": "height", "top": -5}), "height/altitude cross-sections require axis.top > axis.bottom"),
    (with_(axis={"coordinate": "altitude", "top": 0}),
     "height/altitude cross-sections require axis.top > axis.bottom"),
]


@pytest.mark.parametrize("spec,message", REFUSALS)
def test_refusals_in_order(spec, message):
    assert refusal(spec) == message


READER = [
    ([BASE["path"]], "invalid length 1, expected struct CrossSectionRequestSpec with 7 elements"),
    ({"field": BASE["field"]}, "missing field `path`"),
    ({"path": BASE["path"]}, "missing field `field`"),
    (with_(path={"end": P0}), "missing field `start`"),
    (with_(path=[P0]), "invalid length 1, expected struct CrossSectionPathSpec with 3 elements"),
    (with_(path={"start": P0, "end": point(1, 1), "sample_count": 200.0}),
     "invalid type: floating point `200.0`, expected usize"),
    (with_(path={"start": P0, "end": point(1, 1), "sample_count": -1}), "invalid value: integer `-1`, expected usize"),
    (with_(render={"width": 4294967296}), "invalid value: integer `4294967296`, expected u32"),
    (with_(contours=None), "invalid type: null, expected a sequence"),
    (with_(axis=None), "invalid type: null, expected struct CrossSectionAxisSpec"),
    (with_(axis={"coordinate": "depth"}), "unknown variant `depth`, expected one of `pressure`, `height`, `altitude`"),
    (with_(contours=[{"product_key": "a", "levels": ["x"]}]), 'invalid type: string "x", expected f64'),
    (with_(field=["t", None, None, 4]), "trailing characters"),
    ('{"path": {"start": {"lat": 0, "lon": 0}, "end": {"lat": 0, "lon": 1}}, '
     '"field": {"product_key": "a", "product_key": "b"}}', "duplicate field `product_key`"),
    ("5", "invalid type: integer `5`, expected struct CrossSectionRequestSpec"),
    ("", "EOF while parsing a value"),
]


@pytest.mark.parametrize("spec,message", READER)
def test_reader_errors(spec, message):
    text = refusal(spec)
    assert text.startswith("Invalid cross-section request spec: " + message + " at line ")


def test_reader_accepts():
    assert both(with_(render={"width": 4294967295}))[0]["request"]["render"]["width"] == 4294967295
    assert both(with_(overlay=None, wind=None, axis=[], extra=[1, {"x": None}]))[0]["request"]["axis"]["units"] == "hPa"
    r = both(with_(path={"start": point(90, 180), "end": point(-90, -180), "sample_count": 2}))[0]
    assert r["path_metrics"]["sample_count"] == 2


@pytest.mark.parametrize("start,end", [((0, 0), (0, 1)), ((0, 0), (1, 0)), ((0, 0), (-1, 0)), ((0, 0), (0, -1)),
                                       ((0, 170), (0, -170)), ((40, -105), (35, -80)), ((-33, 151), (51.5, -0.1)),
                                       ((10, 179.5), (-5, -178))])
def test_path_metrics_against_pyproj(start, end):
    spec = with_(path={"start": point(*start), "end": point(*end)})
    m = both(spec)[0]["path_metrics"]
    az, _, dist = GEOD.inv(start[1], start[0], end[1], end[0])
    assert m["great_circle_km"] == pytest.approx(dist / 1000.0, rel=1e-12, abs=1e-9)
    assert m["initial_bearing_deg"] == pytest.approx(az % 360.0, abs=1e-9)
    assert 0.0 <= m["initial_bearing_deg"] < 360.0


def test_bearings_of_the_compass_points():
    for end, bearing in [((1, 0), 0.0), ((-1, 0), 180.0), ((0, -1), 270.0), ((0, 1), 90.0)]:
        assert both(with_(path={"start": P0, "end": point(*end)}))[0]["path_metrics"]["initial_bearing_deg"] == bearing
    across = both(with_(path={"start": point(0, 170), "end": point(0, -170)}))[0]["path_metrics"]
    short = both(with_(path={"start": P0, "end": point(0, 20)}))[0]["path_metrics"]
    assert across["great_circle_km"] == pytest.approx(short["great_circle_km"], rel=1e-14)
    assert across["initial_bearing_deg"] == pytest.approx(90.0, abs=1e-12)


def test_antipodes_stay_finite():
    # Rounding can push the haversine term just past 1 for exact antipodes.
    rng = np.random.default_rng(1)
    for _ in range(300):
        lat, lon = rng.uniform(-89, 89), rng.uniform(-179, 0)
        spec = with_(path={"start": point(lat, lon), "end": point(-lat, lon + 180.0)})
        km = both(spec)[0]["path_metrics"]["great_circle_km"]
        assert km is not None and km == pytest.approx(np.pi * 6370.0, rel=1e-7)
