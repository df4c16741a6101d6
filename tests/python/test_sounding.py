"""The sounding functions: a column in, a Skew-T page written, the render result back."""
import json
import struct
import sys
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import velmor

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import memory_allowance  # noqa: E402
from sounding_columns import supercell_column  # noqa: E402  (the ECAPE peer tests' soundings)

KEYS = ["renderer", "output_path", "levels", "station_id", "valid_time", "warnings"]


@pytest.fixture(scope="module")
def supercell():
    """The supercell column of the ECAPE peer tests, as a caller would send it."""
    return supercell_column()


def png_chunks(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    off, types = 8, []
    while off < len(data):
        (length,) = struct.unpack(">I", data[off:off + 4])
        kind = data[off + 4:off + 8]
        body = data[off + 8:off + 8 + length]
        assert struct.unpack(">I", data[off + 8 + length:off + 12 + length])[0] == zlib.crc32(kind + body)
        types.append(kind.decode())
        off += 12 + length
    return types


def test_dict_column_writes_the_page_and_answers_the_result(tmp_path, supercell):
    out = tmp_path / "out" / "a" / "s.png"
    result = velmor.render_sounding_column(supercell, str(out))
    assert list(result) == KEYS
    assert result["output_path"] == str(out)
    assert result["levels"] == 51
    assert (result["station_id"], result["valid_time"]) == ("WK82", "2026-05-20T00:00Z")
    assert isinstance(result["renderer"], str) and result["renderer"]

    assert png_chunks(out)[0] == "IHDR" and png_chunks(out)[-1] == "IEND"
    assert set(png_chunks(out)[1:-1]) == {"IDAT"}
    with Image.open(out) as im:
        assert im.size == (2400, 1800) and im.mode == "RGBA"
        px = np.asarray(im)
    assert (px[:, :, 3] == 255).all()
    divider = np.array([50, 50, 70, 255])
    assert (px[1164, :] == np.array([58, 66, 82, 255])).all()  # the parameter band's top rule
    assert (px[44:1164, 1680] == divider).all()
    assert (px[644, 1680:] == divider).all()
    assert tuple(px[2, 2]) == (18, 22, 31, 255)  # the title band


def test_text_column_equals_the_json_function(tmp_path, supercell):
    text = json.dumps(supercell)
    a = velmor.render_sounding_column(text, str(tmp_path / "a.png"))
    b = velmor.render_sounding_column_json(text, str(tmp_path / "a.png"))
    assert isinstance(b, str)
    assert a == json.loads(b)
    assert b.startswith('{\n  "renderer": ') and b.endswith('\n}')
    assert b.splitlines()[3] == '  "levels": 51,'


def test_existing_file_is_replaced_whole(tmp_path, supercell):
    out = tmp_path / "s.png"
    out.write_bytes(b"old" * 10_000_000)
    velmor.render_sounding_column_json(json.dumps(supercell), str(out))
    assert png_chunks(out)[-1] == "IEND"
    assert [p.name for p in tmp_path.iterdir()] == ["s.png"]  # no temporary left beside it


def test_one_level_fails_after_the_folder_is_made(tmp_path):
    out = tmp_path / "new" / "deeper" / "s.png"
    column = {"pressure_hpa": [850.0], "height_m_msl": [1500.0], "temperature_c": [20.0], "dewpoint_c": [10.0],
              "u_ms": [1.0], "v_ms": [2.0]}
    with pytest.raises(RuntimeError) as err:
        velmor.render_sounding_column(column, str(out))
    assert str(err.value) == "field `pressure_hpa` needs at least 2 values, got 1"
    assert out.parent.is_dir() and not out.exists()


@pytest.mark.parametrize("edit, message", [
    (lambda c: c["pressure_hpa"].__setitem__(0, 2500.0),
     "field `pressure_hpa` contains invalid data: index 0 must be at most 2000 hPa, got 2500"),
    (lambda c: c["pressure_hpa"].__setitem__(4, c["pressure_hpa"][2]),
     "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 4 rose "
     "from {} to {}"),
    (lambda c: c["u_ms"].pop(), "field `u_ms` length mismatch: expected 51, got 50"),
])
def test_invalid_columns_raise_runtime_errors(tmp_path, supercell, edit, message):
    column = json.loads(json.dumps(supercell))
    edit(column)
    if "{}" in message:
        message = message.format(repr(column["pressure_hpa"][3]), repr(column["pressure_hpa"][4]))
    with pytest.raises(RuntimeError) as err:
        velmor.render_sounding_column(column, str(tmp_path / "s.png"))
    assert str(err.value) == message


def test_column_without_metadata_and_path_without_folder(tmp_path, monkeypatch, supercell):
    monkeypatch.chdir(tmp_path)
    column = {k: v for k, v in supercell.items() if k != "metadata"}
    result = velmor.render_sounding_column(column, "plain.png")
    assert (result["station_id"], result["valid_time"], result["output_path"]) == ("", "", "plain.png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plain.png"]


@pytest.mark.parametrize("meta, station, time", [
    ({}, "", ""),
    ({"valid_time": "2026-05-20T00:00Z"}, "", "2026-05-20T00:00Z"),
    ({"station_id": "WK82"}, "WK82", ""),
    ({"station_id": "WK82", "valid_time": None}, "WK82", ""),
    ({"station_id": None, "valid_time": None, "latitude_deg": None, "sample_method": None}, "", ""),
    ({"latitude_deg": 35.2, "longitude_deg": -97.4}, "", ""),
    (["WK82"], "WK82", ""),
    ([None, "t"], "", "t"),
])
def test_metadata_known_in_part_is_taken_as_far_as_it_goes(tmp_path, supercell, meta, station, time):
    # Every field is optional and null is absent, as a column without metadata has none of it:
    # through the dict entry and the text entry alike.
    column = dict(supercell, metadata=meta)
    a = velmor.render_sounding_column(column, str(tmp_path / "a.png"))
    b = json.loads(velmor.render_sounding_column_json(json.dumps(column), str(tmp_path / "b.png")))
    assert (a["station_id"], a["valid_time"]) == (b["station_id"], b["valid_time"]) == (station, time)
    assert a["warnings"] == b["warnings"] == []
    with pytest.raises(ValueError, match=r"^Invalid sounding column: invalid type: integer `5`, expected a string"):
        velmor.render_sounding_column(dict(supercell, metadata={"station_id": 5}), str(tmp_path / "c.png"))


def scaled_heights(column, f):
    return dict(column, height_m_msl=[f(i, z) for i, z in enumerate(column["height_m_msl"])])


@pytest.mark.parametrize("edit, message", [
    # The column's own heights rise 1.006 times its dry thickness (the vapour the thickness leaves out).
    (lambda c: scaled_heights(c, lambda i, z: z * 3.28084),
     "field `height_m_msl` contains invalid data: height_m_msl rises 3.3 times the hypsometric thickness of the "
     "column: heights in feet?"),
    (lambda c: scaled_heights(c, lambda i, z: 500.0),
     "field `height_m_msl` contains invalid data: height_m_msl rises 0 times the hypsometric thickness of the "
     "column: every level at one height?"),
    (lambda c: {k: [v[5]] * 8 if isinstance(v, list) else v for k, v in c.items()},
     "field `pressure_hpa` contains invalid data: fewer than two levels remain once repeated levels are merged: "
     "indices 1-7 repeat the level of index 0 ({} hPa)"),
    (lambda c: dict(c, pressure_hpa=[850.0] * len(c["pressure_hpa"])),
     "field `pressure_hpa` contains invalid data: fewer than two levels remain once repeated levels are merged: "
     "indices 1-50 repeat the pressure of index 0 (850 hPa)"),
])
def test_columns_of_another_atmosphere_are_refused_in_both_entries(tmp_path, supercell, edit, message):
    # Heights in feet or all at one height, and one level written on every row: refused with the
    # factor or the repeats named, from the dict and from the text, the page left unwritten.
    column = edit(json.loads(json.dumps(supercell)))
    message = message.format(repr(supercell['pressure_hpa'][5]))
    with pytest.raises(RuntimeError) as a:
        velmor.render_sounding_column(column, str(tmp_path / "a.png"))
    with pytest.raises(RuntimeError) as b:
        velmor.render_sounding_column_json(json.dumps(column), str(tmp_path / "b.png"))
    assert str(a.value) == str(b.value) == message
    assert not (tmp_path / "a.png").exists() and not (tmp_path / "b.png").exists()


def test_heights_typed_wrong_and_a_top_without_height_in_both_entries(tmp_path, supercell):
    # Two neighbouring heights ten times too high are left out, each named once; a top level's
    # height beyond the air is placed by the thickness from the level below.
    column = json.loads(json.dumps(supercell))
    typed = scaled_heights(column, lambda i, z: z * 10 if i in (8, 9) else z)
    top = len(column["height_m_msl"]) - 1
    typed["height_m_msl"][top] = 1e6
    for result in (velmor.render_sounding_column(typed, str(tmp_path / "a.png")),
                   json.loads(velmor.render_sounding_column_json(json.dumps(typed), str(tmp_path / "b.png")))):
        w = result["warnings"]
        assert [x.split(" (")[0] for x in w if "out of line" in x] == ["level index 8", "level index 9"]
        assert [x for x in w if x.startswith(f"level index {top} (")] == [
            x for x in w if x.endswith(" m, the hypsometric height from the level below")]
        assert len(w) == 4


def test_refused_inputs(tmp_path, supercell):
    bad = dict(supercell, omega_pa_s={1.0})
    with pytest.raises(TypeError):  # json.dumps refuses a set; nothing is created
        velmor.render_sounding_column(bad, str(tmp_path / "x" / "s.png"))
    assert not (tmp_path / "x").exists()
    column = json.loads(json.dumps(supercell))
    column["temperature_c"][2] = None
    with pytest.raises(ValueError, match=r"^Invalid sounding column: .* \(`temperature_c` index 2\)$"):
        velmor.render_sounding_column(column, str(tmp_path / "s.png"))
    # JSON text cannot hold a NaN: the message names the key and the index.
    text = json.dumps(supercell).replace('"dewpoint_c": [', '"dewpoint_c": [NaN, ', 1)
    for render in (velmor.render_sounding_column, velmor.render_sounding_column_json):
        with pytest.raises(ValueError, match=r"^Invalid sounding column: expected value at line 1 column \d+ "
                                             r"\(`dewpoint_c` index 0\)$"):
            render(text, str(tmp_path / "s.png"))
    with pytest.raises(TypeError, match="argument 'output_path'"):
        velmor.render_sounding_column(supercell, 5)
    with pytest.raises(TypeError, match="argument 'column_json'"):
        velmor.render_sounding_column_json(supercell, "s.png")
    with pytest.raises(TypeError):
        velmor.render_sounding_column(supercell)


# A column text whose unknown member nests ten million deep (20 MB) is refused at the depth a
# member may nest, naming the member, within memory bounded by the text's size.
def test_a_deeply_nested_member_is_refused_in_bounded_memory(tmp_path):
    setup = f"""
import json, velmor
levels = 10_000_000
text = '{{"zzz": ' + "[" * levels + "]" * levels + ', "pressure_hpa": "bad"}}'
out = {str(tmp_path / "deep.png")!r}
"""
    code = """
try:
    velmor.render_sounding_column_json(text, out)
except ValueError as e:
    print(e)
"""
    status, out, err = memory_allowance.run_capped(setup, code, 8 * 20_000_000 + (64 << 20))
    assert (status, out, err) == (
        0, "Invalid sounding column: recursion limit exceeded at line 1 column 135 (`zzz` index 0)\n", "")
    assert not (tmp_path / "deep.png").exists()


def test_registered_last_with_their_signatures():
    assert velmor.__all__[-2:] == ["render_sounding_column", "render_sounding_column_json"]
    assert velmor.render_sounding_column.__text_signature__ == "(column, output_path)"
    assert velmor.render_sounding_column_json.__text_signature__ == "(column_json, output_path)"


def test_io_failures_are_runtime_errors(tmp_path, supercell):
    blocker = tmp_path / "file.txt"
    blocker.write_text("x")
    with pytest.raises(RuntimeError, match="Not a directory"):
        velmor.render_sounding_column(supercell, str(blocker / "s.png"))
    (tmp_path / "taken.png").mkdir()
    with pytest.raises(RuntimeError):
        velmor.render_sounding_column(supercell, str(tmp_path / "taken.png"))
    assert (tmp_path / "taken.png").is_dir()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.txt", "taken.png"]  # no temporary left


def test_long_columns_run_without_the_interpreter_lock(tmp_path):
    # Both functions analyse and draw a 2,000-level column (as a one-second ascent gives) with the
    # lock released: another thread keeps counting meanwhile.
    from sounding_columns import dense_column

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
    import gil_counter

    col = dense_column(2000)
    with gil_counter.GilCounter() as ticks:
        out = velmor.render_sounding_column(col, str(tmp_path / "long.png"))
    assert out["levels"] == 2000 and ticks.during > 0
    with gil_counter.GilCounter() as ticks:
        velmor.render_sounding_column_json(json.dumps(col), str(tmp_path / "long_json.png"))
    assert ticks.during > 0


def test_nan_and_infinity_in_a_python_column_are_missing_values(tmp_path, supercell):
    # As -9999 is: the level's value is left out and the analysis goes on around it.
    marked = json.loads(json.dumps(supercell))
    nan = json.loads(json.dumps(supercell))
    for i, bad in ((3, float("nan")), (7, float("inf")), (9, float("-inf"))):
        marked["temperature_c"][i] = -9999.0
        nan["temperature_c"][i] = bad
    nan["u_ms"][5] = float("nan")
    marked["u_ms"][5] = -9999.0
    a = velmor.render_sounding_column(nan, str(tmp_path / "nan.png"))
    b = velmor.render_sounding_column(marked, str(tmp_path / "marked.png"))
    assert a["levels"] == b["levels"] == 51
    assert (tmp_path / "nan.png").read_bytes() == (tmp_path / "marked.png").read_bytes()
    # NaN is missing without a word, as -9999 is; an infinity is a value no air has, named.
    assert b["warnings"] == []
    assert a["warnings"] == ["temperature_c index 7 is inf C, which no air has; taken as missing",
                             "temperature_c index 9 is -inf C, which no air has; taken as missing"]


def test_values_no_air_has_are_missing_with_a_warning(tmp_path, supercell):
    # -999 written for the surface row's temperature, dew point and wind, as a few archives do:
    # that row is no observation, and the page is the page of the column without it.
    bad = json.loads(json.dumps(supercell))
    for key in ("temperature_c", "dewpoint_c"):
        bad[key][0] = -999.0
    bad["u_ms"][0] = bad["v_ms"][0] = -999.0 * 0.514444 / 2 ** 0.5
    without = {k: (v[1:] if isinstance(v, list) and k != "omega_pa_s" else v) for k, v in supercell.items()}
    a = velmor.render_sounding_column(bad, str(tmp_path / "bad.png"))
    b = velmor.render_sounding_column(without, str(tmp_path / "without.png"))
    assert a["warnings"][:2] == ["temperature_c index 0 is -999 C, which no air has; taken as missing",
                                 "dewpoint_c index 0 is -999 C, which no air has; taken as missing"]
    assert a["warnings"][2].startswith("wind index 0 is 513.9")
    assert (tmp_path / "bad.png").read_bytes() == (tmp_path / "without.png").read_bytes()


def test_archive_rows_are_left_out_with_warnings(tmp_path, supercell):
    # A placeholder standard level below the station, written second as SPC's files do, and a
    # dew point above its temperature: drawn, with a warning for each, not refused.
    column = json.loads(json.dumps(supercell))
    p0 = column["pressure_hpa"][0]
    for key, value in (("pressure_hpa", p0 + 20.0), ("height_m_msl", 0.0), ("temperature_c", -9999.0),
                       ("dewpoint_c", -9999.0), ("u_ms", -9999.0), ("v_ms", -9999.0)):
        column[key].insert(1, value)
    column["dewpoint_c"][20] = column["temperature_c"][20] + 0.05
    result = velmor.render_sounding_column(column, str(tmp_path / "s.png"))
    assert result["levels"] == 52
    assert len(result["warnings"]) == 2
    assert result["warnings"][0].startswith(f"level index 1 ({p0 + 20.0:g} hPa) lies below the surface level")
    assert result["warnings"][1].startswith("dewpoint_c index 20 has dewpoint ")
    assert result["warnings"][1].endswith("; taken as saturated")
    assert velmor.render_sounding_column(supercell, str(tmp_path / "t.png"))["warnings"] == []


def test_nan_place_in_the_metadata_is_no_place(tmp_path, supercell):
    nowhere = velmor.render_sounding_column(supercell, str(tmp_path / "a.png"))
    nan = dict(supercell, metadata=dict(supercell["metadata"], latitude_deg=float("nan"), longitude_deg=float("inf")))
    assert velmor.render_sounding_column(nan, str(tmp_path / "b.png")) == dict(nowhere, output_path=str(tmp_path / "b.png"))
    assert (tmp_path / "a.png").read_bytes() == (tmp_path / "b.png").read_bytes()


def test_a_key_no_member_reads_is_named_before_the_analysis_warnings(tmp_path, supercell):
    column = dict(supercell, omega_pa_sec=[], temperature_c=list(supercell["temperature_c"]))
    column["temperature_c"][7] = float("inf")
    expected = ["unknown request key `omega_pa_sec` ignored (did you mean `omega_pa_s`?)",
                "temperature_c index 7 is inf C, which no air has; taken as missing"]
    assert velmor.render_sounding_column(column, str(tmp_path / "a.png"))["warnings"] == expected
    column["temperature_c"][7] = -1000.0
    text = json.loads(velmor.render_sounding_column_json(json.dumps(column), str(tmp_path / "b.png")))
    assert text["warnings"][0] == expected[0] and len(text["warnings"]) == 2
