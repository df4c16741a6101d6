"""render_wrf_map / render_projected_map (and their _json forms): the render spec reader, the
driver's checks in their order, the layers, the overlay composite, the PNG file (chunks,
filter bytes, Pillow's decode) and the response."""
import json
import os
import struct
import zlib

import numpy as np
import pyproj
import pytest
from PIL import Image

import velmor

LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39, "cen_lon": -98}
PROJ = pyproj.Proj("+proj=lcc +lat_1=30 +lat_2=60 +lat_0=39 +lon_0=-98 +a=6370000 +b=6370000 +units=m")
SCALE = {"kind": "palette", "palette": "temperature", "levels": list(np.arange(250.0, 311.0, 5.0)), "extend": "Both"}


def lambert_grid(ny=40, nx=50, dx=40000.0):
    xs = (np.arange(nx) - nx / 2) * dx
    ys = (np.arange(ny) - ny / 2) * dx
    lon, lat = PROJ(*np.meshgrid(xs, ys), inverse=True)
    return np.ascontiguousarray(lat), np.ascontiguousarray(lon)


LAT, LON = lambert_grid()
FIELD = 300.0 - 0.8 * (LAT - 30.0) + 3.0 * np.sin(np.radians(LON) * 8.0)


def spec_for(path, **extra):
    spec = {"output_path": str(path), "product_key": "t2", "field_units": "K", "scale": SCALE,
            "projection": LAMBERT, "width": 400, "height": 300}
    spec.update(extra)
    return spec


def chunks_of(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    out, off = [], 8
    while off < len(data):
        (length,) = struct.unpack(">I", data[off:off + 4])
        kind, body = data[off + 4:off + 8], data[off + 8:off + 8 + length]
        (crc,) = struct.unpack(">I", data[off + 8 + length:off + 12 + length])
        assert crc == zlib.crc32(kind + body)
        out.append((kind.decode(), body))
        off += 12 + length
    return out


def test_png_file_chunks_filters_and_pillow(tmp_path):
    path = tmp_path / "out" / "maps" / "t2.png"
    r = velmor.render_wrf_map(spec_for(path, width=1100, height=850, title="T"), LAT, LON, FIELD)
    data = path.read_bytes()
    chunks = chunks_of(data)
    assert [c[0] for c in chunks[:1]] == ["IHDR"] and chunks[-1] == ("IEND", b"")
    assert {c[0] for c in chunks[1:-1]} == {"IDAT"}
    assert chunks[0][1] == bytes.fromhex("0000044C 00000352 08 06 00 00 00")
    stream = b"".join(c[1] for c in chunks[1:-1])
    assert stream[0] == 0x78 and (stream[1] >> 6) == 2  # zlib header of level 6
    raw = zlib.decompress(stream)
    stride = 1100 * 4 + 1
    assert len(raw) == stride * 850
    filters = {raw[y * stride] for y in range(850)}
    assert filters <= {1, 2, 3, 4} and len(filters) >= 2
    im = Image.open(path)
    assert im.mode == "RGBA" and im.size == (1100, 850)
    assert r["output_path"] == str(path)


def test_pillow_decode_equals_unfiltered_rows(tmp_path):
    # Undo the filters by hand: the pixels Pillow gives are the ones the file holds.
    path = tmp_path / "a.png"
    velmor.render_wrf_map(spec_for(path, width=120, height=90), LAT, LON, FIELD)
    chunks = chunks_of(path.read_bytes())
    raw = zlib.decompress(b"".join(c[1] for c in chunks if c[0] == "IDAT"))
    w, h, stride = 120, 90, 120 * 4
    out = np.zeros((h, stride), dtype=np.int64)
    for y in range(h):
        f, line = raw[y * (stride + 1)], np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int64)
        prev = out[y - 1] if y else np.zeros(stride, np.int64)
        row = np.zeros(stride, np.int64)
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b, c = prev[i], (prev[i - 4] if i >= 4 else 0)
            if f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            row[i] = (line[i] + pred) & 0xFF
        out[y] = row
    pil = np.asarray(Image.open(path)).reshape(h, stride)
    assert np.array_equal(pil, out)


def test_response_document_and_layers(tmp_path):
    spec = spec_for(tmp_path / "r.png")
    text = velmor.render_wrf_map_json(json.dumps(spec), LAT, LON, FIELD)
    r = json.loads(text)
    assert list(r) == ["kind", "schema_version", "output_path", "grid_shape", "pixel_bounds", "data_extent",
                       "valid_data_extent", "projection_info", "projection", "extents", "layout",
                       "projected_corners", "layers"]
    assert r["kind"] == "projected_map_render" and r["schema_version"] == 1
    assert r["grid_shape"] == {"ny": 40, "nx": 50}
    assert r["layers"] == {"basemap_style": "none", "contours": False, "overlay_fill": False, "wind_barbs": False}
    assert text.splitlines()[:3] == ["{", '  "kind": "projected_map_render",', '  "schema_version": 1,']
    assert not text.endswith("\n")
    # Same document from every form; the object forms give the dict.
    assert velmor.render_projected_map_json(json.dumps(spec), LAT, LON, FIELD) == text
    assert velmor.render_wrf_map(spec, LAT, LON, FIELD) == r
    assert velmor.render_projected_map(json.dumps(spec), LAT, LON, FIELD) == r
    # The geometry part is the geometry function's.
    g = velmor.describe_projected_geometry({k: spec[k] for k in ("projection", "width", "height")}, LAT, LON)
    for key in ("pixel_bounds", "data_extent", "projected_corners", "layout"):
        assert r[key] == g[key]


def test_layers_report_what_was_drawn(tmp_path):
    u, v = np.full_like(FIELD, 15.0), np.full_like(FIELD, -5.0)
    spec = spec_for(tmp_path / "l.png", basemap_style="white", contour={"levels": [280.0, 290.0]})
    r = velmor.render_wrf_map(spec, LAT, LON, FIELD, contour_field=FIELD, wind_u=u, wind_v=u)
    assert r["layers"] == {"basemap_style": "white", "contours": True, "overlay_fill": False, "wind_barbs": True}
    # A contour spec without a contour field draws no contours.
    r = velmor.render_wrf_map(spec, LAT, LON, FIELD)
    assert r["layers"]["contours"] is False


def test_relative_output_path_and_replacing_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bare.png").write_bytes(b"old")
    r = velmor.render_wrf_map(spec_for("bare.png"), LAT, LON, FIELD)
    assert r["output_path"] == "bare.png"
    assert (tmp_path / "bare.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_output_path_naming_a_folder_fails_and_keeps_it(tmp_path):
    folder = tmp_path / "new" / "dir"
    folder.mkdir(parents=True)
    with pytest.raises(RuntimeError):
        velmor.render_wrf_map(spec_for(folder), LAT, LON, FIELD)
    assert folder.is_dir()


def test_driver_checks_in_order(tmp_path):
    path = tmp_path / "x.png"
    short = FIELD[:, :49].copy()
    cases = [
        (dict(contour_field=short, overlay_field=FIELD), {}, "contour_field shape mismatch: expected (40, 50), got (40, 49)"),
        (dict(overlay_field=FIELD), {}, "Overlay field provided without overlay spec"),
        (dict(wind_v=FIELD), {"projection": {"map_proj": 4}}, "wind_u and wind_v must both be provided or both be omitted"),
        (dict(wind_u=FIELD, wind_v=short), {}, "wind_v shape mismatch: expected (40, 50), got (40, 49)"),
        ({}, {"projection": {"map_proj": 4}}, "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6"),
        (dict(contour_field=FIELD), {}, "Contour field provided without contour spec"),
    ]
    for arrays, extra, message in cases:
        with pytest.raises(ValueError) as e:
            velmor.render_wrf_map(spec_for(path, **extra), LAT, LON, FIELD, **arrays)
        assert str(e.value) == message
    assert not path.exists()
    # The overlay spec without its array is found only after the base map is drawn; no file.
    with pytest.raises(ValueError, match="^Overlay spec provided without overlay field array$"):
        velmor.render_wrf_map(spec_for(path, overlay={"scale": SCALE}), LAT, LON, FIELD)
    assert not path.exists()


def test_nan_coordinates_are_left_out_of_every_layer_alike(tmp_path):
    # Points without a place (NaN latitudes) in the middle of the grid: the coordinates equal
    # themselves NaN for NaN, so every layer draws, and each leaves those points out as the fill
    # does, as matplotlib's masked contourf, contour and barbs leave them out.
    lat = LAT.copy()
    lat[10:16, 18:26] = np.nan
    u, v = np.full_like(FIELD, 25.0), np.full_like(FIELD, -10.0)
    barbs = {"stride_x": 3, "stride_y": 3, "color": {"r": 0, "g": 0, "b": 0, "a": 255}, "width": 2, "length_px": 22}
    contour = {"levels": [291.5, 292.0, 292.5]}  # the values under the hole lie about 291.3 to 293.1

    def render(name, lats, **layers):
        spec = spec_for(tmp_path / f"{name}.png", width=800, height=600, contour=contour, wind_barbs=barbs,
                        **({"overlay": {"scale": SCALE}} if "overlay_field" in layers else {}))
        r = velmor.render_wrf_map(spec, lats, LON, FIELD, **layers)
        return r, np.asarray(Image.open(tmp_path / f"{name}.png").convert("RGB")).astype(int)

    layers = {"contour_field": FIELD, "wind_u": u, "wind_v": v}
    _, plain_fill = render("plain_fill", LAT)
    _, plain_all = render("plain_all", LAT, **layers)
    _, hole_fill = render("hole_fill", lat)
    for name, extra in (("all", {}), ("overlay", {"overlay_field": FIELD})):
        r, hole_all = render(f"hole_{name}", lat, **layers, **extra)
        assert r["layers"]["contours"] and r["layers"]["wind_barbs"]
        assert r["layers"]["overlay_fill"] is ("overlay_field" in extra)
        # The hole the fill leaves, less a barb's length around its edge (a barb of a point
        # beside it may reach over it).
        hole = np.abs(hole_fill - plain_fill).max(axis=2) > 0
        rows, cols = np.nonzero(hole)
        inner = (slice(rows.min() + 25, rows.max() - 25), slice(cols.min() + 25, cols.max() - 25))
        assert inner[0].stop - inner[0].start > 20 and inner[1].stop - inner[1].start > 40
        # Without the hole the contours and barbs draw there; with it nothing does.
        assert (np.abs(plain_all[inner] - plain_fill[inner]).max(axis=2) > 0).sum() > 100
        assert np.array_equal(hole_all[inner], hole_fill[inner]), name
        # Everywhere else the layers draw as on the grid without the hole.
        assert (np.abs(hole_all - hole_fill).max(axis=2) > 0).sum() > 5000


def test_spec_errors_name_the_label(tmp_path):
    with pytest.raises(ValueError, match=r"^Invalid projected map render spec: missing field `output_path` at line 1 column 2$"):
        velmor.render_wrf_map_json("{}", LAT, LON, FIELD)
    with pytest.raises(ValueError, match="^Invalid projected map render spec: "):
        velmor.render_wrf_map(spec_for(tmp_path / "n.png", tick_step=float("nan")), LAT, LON, FIELD)
    with pytest.raises(TypeError, match="field"):
        velmor.render_wrf_map({}, LAT, LON, FIELD.astype(np.float32))


def overlay_pair(tmp_path, **extra):
    base = spec_for(tmp_path / "base.png", title="Base", subtitle_left="left", **extra)
    velmor.render_wrf_map(base, LAT, LON, FIELD)
    over = dict(base, output_path=str(tmp_path / "over.png"), overlay={"scale": SCALE})
    r = velmor.render_wrf_map(over, LAT, LON, FIELD, overlay_field=FIELD)
    assert r["layers"]["overlay_fill"] is True
    return np.asarray(Image.open(tmp_path / "base.png")).astype(int), np.asarray(Image.open(tmp_path / "over.png")).astype(int)


def test_overlay_equal_to_the_base_lands_on_the_base_frame(tmp_path):
    # The overlay shares the base map's layout, so the same field and scale cover the fill
    # exactly; only the one-pixel anti-aliased edges of the fill and of the inset frame,
    # drawn twice, may differ.
    a, b = overlay_pair(tmp_path, width=600, height=450)
    h, w = a.shape[:2]
    assert np.array_equal(a[h // 5:4 * h // 5, w // 5:4 * w // 5], b[h // 5:4 * h // 5, w // 5:4 * w // 5])
    d = np.abs(a - b).max(axis=2) > 1
    assert d.sum() < 4 * (w + h)  # a few edge lines at most
    # The chrome (titles, colour bar) is the base map's.
    assert np.array_equal(a[:20], b[:20])


def test_overlay_with_contours_draws_them_on_the_overlay(tmp_path):
    spec = spec_for(tmp_path / "oc.png", overlay={"scale": SCALE}, contour={"levels": [285.0, 290.0, 295.0]})
    r = velmor.render_wrf_map(spec, LAT, LON, FIELD, contour_field=FIELD, overlay_field=FIELD)
    assert r["layers"]["contours"] is True and r["layers"]["overlay_fill"] is True


@pytest.mark.parametrize("size", [(400, 300), (1100, 850), (1600, 1200)])
def test_the_title_never_takes_the_subtitles_place(tmp_path, size):
    # The run line, the centre and the source line stand in the subtitle row whether or not a
    # title stands above them, with contours drawn (at 400 px the source line moves up to the
    # title row's right end, to leave the run line its room); the title's row holds the title.
    # Before, a title left the left subtitle out (its box was taken as the title's).
    w, h = size
    subtitles = {"subtitle_left": "Init 2024-05-01 18Z | F003 | Valid 2024-05-01 21Z | WRF",
                 "subtitle_center": "d01", "subtitle_right": "source: local wrf"}
    contour = {"contour": {"levels": [285.0, 290.0, 295.0]}}
    velmor.render_wrf_map(spec_for(tmp_path / "s.png", width=w, height=h, **subtitles, **contour), LAT, LON, FIELD,
                          contour_field=FIELD)
    velmor.render_wrf_map(spec_for(tmp_path / "t.png", width=w, height=h, title="2 m temperature", **subtitles,
                                   **contour), LAT, LON, FIELD, contour_field=FIELD)
    alone = np.asarray(Image.open(tmp_path / "s.png").convert("RGB")).astype(int)
    titled = np.asarray(Image.open(tmp_path / "t.png").convert("RGB")).astype(int)
    inked = alone.min(axis=2) < 170
    top = next(y for y in range(h) if inked[y].sum() > 0.6 * w)  # the frame's top line
    header = [y for y in range(top) if inked[y].any()]
    assert header, "no subtitle drawn"
    columns = np.nonzero(inked[header].any(axis=0))[0]
    # Ink at the left, in the middle and at the right of the header.
    for lo, hi in ((0, w // 3), (w // 3, 2 * w // 3), (2 * w // 3, w)):
        assert ((columns >= lo) & (columns < hi)).any(), (lo, hi)
    rows = subtitle_band(alone, w)
    assert np.array_equal(titled[rows], alone[rows])
    above = list(range(rows[0]))
    assert not np.array_equal(titled[above], alone[above]), "no title drawn"


RUN_LINE = "Init 2024-05-01 18Z | F003 | Valid 2024-05-01 21Z | WRF"
RUN_TIMES = "Init 2024-05-01 18Z | F003 | Valid 2024-05-01 21Z"


def subtitle_band(image, width):
    """The rows of the subtitle row's ink: the lower of the header's two bands of inked rows."""
    inked = image.min(axis=2) < 170
    top = next(y for y in range(image.shape[0]) if inked[y].sum() > 0.6 * width)  # the frame's top line
    rows = [y for y in range(top) if inked[y].any()]
    bands = [[rows[0]]]
    for y in rows[1:]:
        (bands[-1].append(y) if y == bands[-1][-1] + 1 else bands.append([y]))
    return [band for band in bands if len(band) > 3][-1]  # not a colour bar tick's row


def drawn(tmp_path, name, width, height, **texts):
    spec = spec_for(tmp_path / name, width=width, height=height, contour={"levels": [285.0, 290.0, 295.0]}, **texts)
    velmor.render_wrf_map(spec, LAT, LON, FIELD, contour_field=FIELD)
    return np.asarray(Image.open(tmp_path / name).convert("RGB")).astype(int)


def header_rows(image, width):
    """The rows above the frame's top line: the title row and the subtitle row."""
    inked = image.min(axis=2) < 170
    top = next(y for y in range(image.shape[0]) if inked[y].sum() > 0.6 * width)
    return list(range(top))


@pytest.mark.parametrize("width", [500, 700, 900, 1100])
def test_the_run_line_keeps_its_whole_times_at_every_width(tmp_path, width):
    # With a title, a centre and a source line, the title, the whole run line (model name
    # included), the centre and the source line stand whole at every width: the header's rows
    # reach over the colour bar's column beside the map, where the span over the map alone
    # leaves them no room (at 500), as the model lanes' headers span their whole width. The
    # oracle is each text drawn alone on a map of the same area at twice the width (the same
    # text size and rows): its pixels must be found in the header. Before, the run line was cut
    # at half the row ("Init 2024-05-01 18Z | F003 | V..."), at 900 the centre read "centr...",
    # and at 500 the centre read "centr..." and the run line lost "| WRF".
    height = 2 * (width * 850 // 2200)
    texts = {"title": "2 m temperature", "subtitle_left": RUN_LINE, "subtitle_center": "centre: d01",
             "subtitle_right": "source: local wrf"}
    full = drawn(tmp_path, "full.png", width, height, **texts)
    band = subtitle_band(full, width)
    alone = drawn(tmp_path, "times.png", 2 * width, height // 2, title=texts["title"], subtitle_left=RUN_LINE)
    columns = np.nonzero((alone[band].min(axis=2) < 170).any(axis=0))[0]
    left, right = columns[0], columns[-1] + 1
    # Equal within a few levels: the anti-aliased edges of a glyph may differ by a level or two.
    def same(a, b):
        return np.abs(a - b).max() <= 8

    assert same(full[band, left:right], alone[band, left:right]), "the run line is cut"
    header = header_rows(full, width)
    for key in ("title", "subtitle_center", "subtitle_right"):
        one = drawn(tmp_path, key + ".png", 2 * width, height // 2, **{key: texts[key]})
        # Above the frame's inset, where the colour bar and its first label begin.
        ink = one[: header[-1] - 6].min(axis=2) < 170
        rows = np.nonzero(ink.any(axis=1))[0]
        cols = np.nonzero(ink.any(axis=0))[0]
        glyphs = one[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]
        gh, gw = glyphs.shape[:2]
        found = any(same(full[y:y + gh, x:x + gw], glyphs)
                    for y in range(header[0], header[-1] - gh + 2)
                    for x in range(0, width - gw + 1))
        assert found, key + " is cut"
