"""render_goes_satellite_json, render_goes_native_sequence_json and `velmor render-satellite`
against the bucket world (tests/support/bucket_world.py serving files that goes_world.py wrote,
renamed as if scanned minutes ago): the request records, the areas and defaults that reach the
report, the date-time texts, the reports against their files, and the refusals."""
import contextlib
import datetime as dt
import json
import os
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

import velmor

SUPPORT = Path(__file__).resolve().parents[1] / "support"
sys.path.insert(0, str(SUPPORT))
import bucket_world  # noqa: E402

UTC = dt.timezone.utc
# Scan starts: the newest CONUS/full-disk scan 20 minutes ago, an older CONUS one 10 minutes
# before it; whole seconds and one tenth, as the satellites stamp them.
NEWEST = dt.datetime.now(UTC).replace(microsecond=100000, tzinfo=None) - dt.timedelta(minutes=20)
OLDER = NEWEST - dt.timedelta(minutes=10)


def shifted(path, start):
    """A manifest object for one goes_world file, its stamps moved so that the scan starts at `start`."""
    name = os.path.basename(path)
    m = bucket_world.STAMP.search(name)
    shift = start - bucket_world.parse_stamp(*m.groups()[1:])
    new = bucket_world.STAMP.sub(
        lambda g: "_" + g.group(1) + bucket_world.format_stamp(bucket_world.parse_stamp(*g.groups()[1:]) + shift),
        name)
    folder = "%s/%04d/%03d/%02d" % (bucket_world.product_folder(new), start.year, start.timetuple().tm_yday,
                                    start.hour)
    return {"key": folder + "/" + new, "file": str(path)}


def serve(server, buckets, faults=()):
    """A bucket world server of `buckets` from the folder `server`: its process and endpoint."""
    server.mkdir()
    (server / "manifest.json").write_text(json.dumps({"buckets": buckets, "faults": list(faults)}))
    port_file = server / "port"
    proc = subprocess.Popen([sys.executable, str(SUPPORT / "bucket_world.py"), "--root", str(server),
                             "--port-file", str(port_file)])
    for _ in range(200):
        if port_file.exists():
            break
        time.sleep(0.05)
    return proc, "http://localhost:%s" % port_file.read_text().strip()


@pytest.fixture(scope="module")
def bucket(tmp_path_factory):
    pytest.importorskip("netCDF4")
    root = tmp_path_factory.mktemp("goes_bucket")
    world = root / "world"
    subprocess.run([sys.executable, str(SUPPORT / "goes_world.py"), str(world)], check=True)
    files = sorted(p for p in world.iterdir() if p.name.startswith("OR_ABI-L2-CMIP"))

    def pick(fragment):
        return [p for p in files if fragment in p.name]

    goes16 = [shifted(p, t) for t in (OLDER, NEWEST) for p in pick("CMIPC-M6C") if "_G16_" in p.name]
    goes18 = [shifted(p, NEWEST) for p in pick("CMIPF-M6C13_G18") + pick("CMIPC-M6C13_G18")]
    with served(root / "server", {"noaa-goes16": {"objects": goes16}, "noaa-goes18": {"objects": goes18}}):
        yield root


@contextlib.contextmanager
def served(server, buckets):
    """The bucket world of `buckets` served from the folder `server`, its endpoint the process's
    GOES bucket endpoint while the block runs."""
    proc, endpoint = serve(server, buckets)
    saved = {k: os.environ.get(k) for k in ("VELMOR_GOES_BUCKET_ENDPOINT", "VELMOR_DOWNLOAD_TIMEOUT_SECONDS")}
    os.environ["VELMOR_GOES_BUCKET_ENDPOINT"] = endpoint
    os.environ["VELMOR_DOWNLOAD_TIMEOUT_SECONDS"] = "20"
    try:
        yield endpoint
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def pretty(report):
    return json.dumps(report, indent=2, ensure_ascii=False)


def satellite(request, cwd, monkeypatch):
    monkeypatch.chdir(cwd)
    text = velmor.render_goes_satellite_json(json.dumps(request))
    report = json.loads(text)
    assert text == pretty(report)
    assert Path(cwd, report["report_path"]).read_text() == text
    return report


def sequence(request, cwd, monkeypatch):
    monkeypatch.chdir(cwd)
    text = velmor.render_goes_native_sequence_json(json.dumps(request))
    report = json.loads(text)
    assert text == pretty(report)
    assert Path(cwd, report["report_path"]).read_text() == text
    return report


def inside(folder, path):
    return Path(folder).resolve() in Path(path).resolve().parents


# ---- render_goes_satellite_json ----

def test_full_disk_sector_alone_draws_the_whole_disk(bucket, tmp_path, monkeypatch):
    report = satellite({"sector": "full_disk", "discovery_retries": 0, "width": 700, "height": 560}, tmp_path,
                       monkeypatch)
    assert (report["ok"], report["skipped"]) == (True, False)
    assert (report["satellite"], report["source_bucket"], report["abi_product"], report["abi_sector"]) == (
        "G18", "noaa-goes18", "ABI-L2-CMIPF", "full_disk")
    assert (report["domain"], report["domain_label"]) == ("goes_full_disk", "Goes Full Disk")
    assert report["products"] == ["goes_abi_band_13"]
    assert (report["width"], report["height"]) == (700, 560)
    assert "sequence_gif_path" not in report
    (artifact,) = report["artifacts"]
    assert artifact["kind"] == "abi_native_fixed_grid"
    # The request's box is the globe's; with auto_bounds the image covers the disk itself.
    assert report["bounds"] == [-180.0, 180.0, -75.0, 75.0]
    assert artifact["bounds"] != report["bounds"] and artifact["bounds"][2] < -60
    png = Path(tmp_path, artifact["png_path"])
    assert png.is_file() and inside(tmp_path / "velmor_outputs", png)
    assert report["scan_time_utc"].startswith(NEWEST.strftime("%Y-%m-%dT%H:%M:%S"))


@pytest.mark.parametrize("request_json,domain,bounds", [
    ({}, "pacific_southwest", [-127.0, -111.0, 30.0, 44.5]),
    ({"sector": "conus"}, "pacific_southwest", [-127.0, -111.0, 30.0, 44.5]),
    ({"domain": "Pacific_Southwest"}, "Pacific_Southwest", [-127.0, -111.0, 30.0, 44.5]),
    ({"domain": "california"}, "california", None),
    ({"bounds": [-120, -110, 30, 40]}, "custom", [-120.0, -110.0, 30.0, 40.0]),
    ({"domain": " West Box ", "bounds": [-120, -110, 30, 40]}, "west_box", [-120.0, -110.0, 30.0, 40.0]),
])
def test_areas(bucket, tmp_path, monkeypatch, request_json, domain, bounds):
    base = {"satellite": "goes16", "products": ["c13"], "width": 300, "height": 240, "discovery_retries": 0,
            "no_glm": True}
    report = satellite({**base, **request_json}, tmp_path, monkeypatch)
    assert report["domain"] == domain
    if bounds:
        assert report["bounds"] == bounds
    folder = Path(report["report_path"]).parent
    assert inside(tmp_path / "velmor_outputs" / "satellite" / "g16", folder)


def test_defaults_that_reach_the_report(bucket, tmp_path, monkeypatch):
    # Everything left out but the satellite and the quick retries: the full product list of a
    # CONUS scan, 1400 x 1100, one scan, no animation, labels from the slug.
    report = satellite({"satellite": "goes16", "discovery_retries": 0, "no_glm": True}, tmp_path, monkeypatch)
    assert (report["abi_product"], report["abi_sector"]) == ("ABI-L2-CMIPC", "conus")
    assert (report["width"], report["height"]) == (1400, 1100)
    assert report["domain_label"] == "Pacific Southwest"
    assert len(report["products"]) == 23 and report["products"][0] == "goes_geocolor"
    assert len(report["artifacts"]) == 23 and "sequence_gif_path" not in report
    assert sorted(map(int, report["channel_files"])) == list(range(1, 17))


def test_a_sequence_of_two_scans_with_its_animation_and_a_label(bucket, tmp_path, monkeypatch):
    report = satellite({"satellite": "goes16", "products": ["c13"], "sequence_count": 2, "sequence_gif": True,
                        "width": 320, "height": 250, "discovery_retries": 0, "out": "sat", "label": "West",
                        "png_compression": {"fastest": None}}, tmp_path, monkeypatch)
    assert report["domain_label"] == "West" and len(report["artifacts"]) == 2
    assert Path(tmp_path, report["sequence_gif_path"]).is_file()
    assert inside(tmp_path / "sat", report["sequence_gif_path"])


@pytest.mark.parametrize("request_json,kind,message", [
    ('{"bounds": [1, 2, 3]}', ValueError, "bounds must be [west,east,south,north]"),
    ('{"bounds": [0, 10, 50, 40]}', ValueError,
     "bounds must be finite [west,east,south,north] values with south < north and valid latitudes"),
    ('{"domain": "atlantis"}', ValueError, "unknown bounded domain 'atlantis'"),
    ('{"domain": "../x"}', ValueError, "unknown bounded domain '../x'"),
    ('{"domain": "../x", "bounds": [0, 10, 40, 50]}', ValueError, "'../x'"),
    ('{"out": "a", "out_dir": "b"}', ValueError,
     "Invalid render-goes-satellite request: duplicate field `out_dir` at line 1 column 22"),
    ('{"abi_sector": "meso", "sector": "meso"}', ValueError, "duplicate field `sector`"),
    ('{"width": null, "width": 3}', ValueError, "duplicate field `width`"),
    ('{"width": "800"}', ValueError, "invalid type: string \"800\", expected u32"),
    ('{"width": 800.0}', ValueError, "expected u32"),
    ('{"width": 4294967296}', ValueError, "invalid value: integer `4294967296`, expected u32"),
    ('{"use_cache": "true"}', ValueError, "expected a boolean"),
    ('{"png_compression": "Fast"}', ValueError, "unknown variant `Fast`, expected one of `default`, `fast`, `fastest`"),
    ('{"png_compression": 1}', ValueError, "expected value"),
    ('{"png_compression": {"fast": 1}}', ValueError, "invalid type: integer `1`, expected unit"),
    ('{"bounds": [1, null]}', ValueError, "expected f64"),
    ('"x"', ValueError, "expected struct RenderGoesSatelliteRequestJson"),
    ('[' + ', '.join(['null'] * 30) + ']', ValueError, "trailing characters"),
    ('{} {}', ValueError, "trailing characters"),
    # Names no satellite or sector has are refused before any listing, with the names taken.
    ('{"satellite": "goes20", "sector": "conus"}', ValueError,
     "unsupported GOES satellite: goes20; expected one of goes16, goes17, goes18 or goes19 (or the name of a GOES bucket)"),
    ('{"sector": "east", "domain": "california"}', ValueError,
     "unsupported GOES ABI sector 'east', expected conus, full_disk, meso1, or meso2"),
])
def test_satellite_refusals_write_nothing(tmp_path, monkeypatch, request_json, kind, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(kind) as err:
        velmor.render_goes_satellite_json(request_json)
    assert message in str(err.value)
    assert list(tmp_path.iterdir()) == []


def test_satellite_records_that_read(bucket, tmp_path, monkeypatch):
    # Array form, unknown and case-differing keys skipped, PngCompression's two forms, null as
    # absence, 29 positional values.
    base = {"satellite": "goes16", "products": ["c13"], "width": 200, "height": 160, "discovery_retries": 0}
    for extra in ({"Width": 5, "colour": [1, {"a": None}]}, {"png_compression": "fast"},
                  {"png_compression": {"default": None}}, {"png_compression": None, "abi_sector": None},
                  {"glm_max_age_min": 15, "high_speed_png": True, "sequence_count": 0}):
        report = satellite({**base, **extra}, tmp_path, monkeypatch)
        assert (report["width"], len(report["artifacts"])) == (200, 1)
    row = ["goes16", None, None, None, [-120, -110, 30, 40], "Row", None, None, ["c13"], 210, 170, 6, 0, 0] + \
        [None] * 15
    assert len(row) == 29
    report = satellite(row, tmp_path, monkeypatch)
    assert (report["domain"], report["domain_label"], report["width"]) == ("custom", "Row", 210)


def test_zero_or_oversized_images_are_clean_runtime_errors(bucket, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    base = {"satellite": "goes16", "products": ["c13"], "discovery_retries": 0}
    for size, message in (({"width": 0}, "invalid render canvas size: width=0, height=1100"),
                          ({"height": 0}, "invalid render canvas size: width=1400, height=0"),
                          ({"width": 100000, "height": 100000}, "render canvas 100000x100000")):
        with pytest.raises(RuntimeError) as err:
            velmor.render_goes_satellite_json(json.dumps({**base, **size}))
        assert message in str(err.value)
    # The native sequence's frame caps: 0 and the largest value leave the crop as it is.
    box = {"satellite": "goes16", "product": "c13", "bounds": [-105, -90, 30, 40], "discovery_retries": 0}
    sizes = [[(f["width"], f["height"]) for f in sequence({**box, **caps}, tmp_path, monkeypatch)["frames"]]
             for caps in ({}, {"max_width": 0}, {"max_height": 0}, {"max_width": 4294967295, "max_height": 4294967295})]
    assert sizes[0][0][0] > 0 and sizes[0][0][1] > 0 and all(s == sizes[0] for s in sizes)


def test_domain_names_never_climb_out_of_the_output_folder(bucket, tmp_path, monkeypatch):
    out = tmp_path / "out"
    report = satellite({"satellite": "goes16", "products": ["c13"], "width": 200, "height": 160,
                        "discovery_retries": 0, "domain": "pacific_southwest", "label": "../../x", "out": str(out),
                        "cache_dir": str(out / "cache")},
                       tmp_path, monkeypatch)
    assert inside(out, report["report_path"])
    report = sequence({"satellite": "goes16", "product": "c13", "domain": "../../x", "bounds": [-100, -90, 30, 40],
                       "discovery_retries": 0, "out": str(out), "cache_dir": str(out / "cache")}, tmp_path, monkeypatch)
    assert report["domain"] == "../../x"
    for frame in report["frames"]:
        assert inside(out, frame["png_path"])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]


def test_the_command_line_gives_the_same_report(bucket, tmp_path):
    cmd = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())", "render-satellite",
           "--satellite", "goes16", "--product", "goes_abi_band_13", "--width", "300", "--height", "240",
           "--discovery-retries", "0", "--out-dir", "cli"]
    run = subprocess.run(cmd, capture_output=True, cwd=tmp_path, timeout=300)
    assert (run.returncode, run.stderr) == (0, b"")
    report = json.loads(run.stdout)
    assert report["products"] == ["goes_abi_band_13"]
    assert Path(tmp_path, report["report_path"]).read_text() == run.stdout.decode().rstrip("\n")


# Unknown keys and options a request file replaces, in both GOES lanes' reports and on stderr:
# (command, module function, a clean request, the misspelt key and the key it is near, an
# option the request file replaces). Lightning reads the world's GLM files.
GOES_WARNING_LANES = [
    ("render-satellite", velmor.render_goes_satellite_json,
     lambda world: {"satellite": "goes16", "products": ["c13"], "width": 200, "height": 160,
                    "discovery_retries": 0, "no_glm": True},
     ("heigth", 170), "height", ["--width", "300"]),
    ("render-lightning", velmor.render_glm_lightning_json,
     lambda world: {"data_dir": str(world / "glm"), "width": 300, "height": 240},
     ("max_age_mins", 10), "max_age_min", ["--label", "Elsewhere"]),
]


@pytest.mark.parametrize("command,function,clean,typo,near,option", GOES_WARNING_LANES,
                         ids=[lane[0] for lane in GOES_WARNING_LANES])
def test_unknown_keys_and_replaced_options_are_warned(bucket, tmp_path, monkeypatch, command, function, clean,
                                                      typo, near, option):
    monkeypatch.chdir(tmp_path)
    world = bucket / "world"
    key_warning = f"unknown request key `{typo[0]}` ignored (did you mean `{near}`?)"
    option_warning = f"option `{option[0]}` ignored: the request file replaces the command-line options"
    request = tmp_path / "request.json"
    request.write_text(json.dumps({**clean(world), typo[0]: typo[1]}))
    run = subprocess.run([sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())", command,
                          "--request", str(request), *option], capture_output=True, cwd=tmp_path, timeout=300)
    err = run.stderr.decode()
    assert run.returncode == 0, err
    assert err.splitlines() == [f"velmor: warning: {key_warning}", f"velmor: warning: {option_warning}"]
    report = json.loads(run.stdout)
    assert report["warnings"] == [key_warning, option_warning]
    # The report written beside the pictures is the one printed.
    if report.get("report_path"):
        assert Path(tmp_path, report["report_path"]).read_text() == run.stdout.decode().rstrip("\n")
    text = function(json.dumps({**clean(world), typo[0]: typo[1]}))
    assert json.loads(text)["warnings"] == [key_warning] and text == pretty(json.loads(text))
    assert "warnings" not in json.loads(function(json.dumps(clean(world))))


# ---- render_goes_native_sequence_json ----

def test_a_sequence_report_names_the_unknown_keys_of_its_request(bucket, tmp_path, monkeypatch):
    clean = {"satellite": "goes16", "product": "c13", "bounds": [-105, -90, 30, 40], "discovery_retries": 0}
    # The report file holds the warnings too: sequence() checks that it is the text returned.
    report = sequence({**clean, "latest_cuont": 2}, tmp_path, monkeypatch)
    assert report["warnings"] == ["unknown request key `latest_cuont` ignored (did you mean `latest_count`?)"]
    assert "warnings" not in sequence(clean, tmp_path, monkeypatch)


def test_four_edges_write_their_frames(bucket, tmp_path, monkeypatch):
    report = sequence({"satellite": "goes16", "west": -105, "east": -90, "south": 30, "north": 40,
                       "latest_count": 2, "discovery_retries": 0}, tmp_path, monkeypatch)
    assert list(report) == ["ok", "generated_at_utc", "satellite", "source_bucket", "abi_product", "product",
                            "domain", "domain_label", "bounds", "downsample", "max_width", "max_height",
                            "scan_count", "frames", "report_path", "timing"]
    assert (report["satellite"], report["source_bucket"], report["abi_product"], report["product"]) == (
        "G16", "noaa-goes16", "ABI-L2-CMIPC", "goes_geocolor")
    assert (report["domain"], report["domain_label"]) == ("native_crop", "Native Crop")
    assert (report["bounds"], report["downsample"], report["max_width"], report["max_height"]) == (
        [-105.0, -90.0, 30.0, 40.0], 1.0, None, None)
    assert report["scan_count"] == 2 and len(report["frames"]) == 2
    from PIL import Image
    for frame in report["frames"]:
        png = Path(tmp_path, frame["png_path"])
        assert inside(tmp_path / "velmor_outputs", png)
        assert Image.open(png).size == (frame["width"], frame["height"])
    assert [f["scan_time_utc"][:19] for f in report["frames"]] == [
        t.strftime("%Y-%m-%dT%H:%M:%S") for t in (OLDER, NEWEST)]


def test_a_time_range_in_offsets_selects_the_scan(bucket, tmp_path, monkeypatch):
    # The range [newest - 1 s, newest + 1 s] written in a -05:00 and a +02:30 offset.
    start = (NEWEST.replace(tzinfo=UTC) - dt.timedelta(seconds=1)).astimezone(dt.timezone(-dt.timedelta(hours=5)))
    end = (NEWEST.replace(tzinfo=UTC) + dt.timedelta(seconds=1)).astimezone(
        dt.timezone(dt.timedelta(hours=2, minutes=30)))
    base = {"satellite": "goes16", "product": "c13", "bounds": [-105, -90, 30, 40], "discovery_retries": 0,
            "domain_slug": "My Box", "max_width": 50, "sector": "conus"}
    report = sequence({**base, "start": start.isoformat(timespec="seconds"),
                       "end_time_utc": end.isoformat(timespec="seconds")}, tmp_path, monkeypatch)
    assert (report["domain"], report["domain_label"], report["max_width"]) == ("My Box", "My Box", 50)
    (frame,) = report["frames"]
    assert frame["scan_time_utc"].startswith(NEWEST.strftime("%Y-%m-%dT%H:%M:%S")) and frame["width"] <= 50
    # One second later the range holds no scan.
    later = (NEWEST.replace(tzinfo=UTC) + dt.timedelta(seconds=1)).astimezone(dt.timezone(-dt.timedelta(hours=5)))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError):
        velmor.render_goes_native_sequence_json(json.dumps({**base, "start": later.isoformat(), "end": end.isoformat()}))


@pytest.mark.parametrize("request_json,kind,message", [
    ('{}', ValueError, "west is required when bounds is omitted"),
    ('{"west": 1}', ValueError, "east is required when bounds is omitted"),
    ('{"west": 1, "east": 2}', ValueError, "south is required when bounds is omitted"),
    ('{"west": 1, "east": 2, "south": 3}', ValueError, "north is required when bounds is omitted"),
    ('{"bounds": [1, 2, 3], "west": 1, "east": 2, "south": 3, "north": 4}', ValueError,
     "bounds must be [west, east, south, north]"),
    ('{"bounds": [-100, -90, 30, 1e999]}', ValueError, "Invalid render-goes-native-sequence request: "),
    ('{"bounds": [-100, -90, 40, 30]}', RuntimeError, "GOES native sequence latitude bounds are invalid"),
    ('{"bounds": [-100, -90, 30, 40], "downsample": 0.5}', RuntimeError, "--downsample must be finite and >= 1"),
    ('{"start": "2024-05-01T06:00:00Z", "start_time_utc": "b"}', ValueError, "duplicate field `start_time_utc`"),
    ('{"west": null, "west": 1}', ValueError, "duplicate field `west`"),
    ('{"domain": "a", "domain_slug": "b"}', ValueError, "duplicate field `domain_slug`"),
    ('{"label": "a", "domain_label": "b"}', ValueError, "duplicate field `domain_label`"),
    ('{"sector": "a", "abi_sector": "b"}', ValueError, "duplicate field `abi_sector`"),
    ('{"out": "a", "out_dir": "b"}', ValueError, "duplicate field `out_dir`"),
    ('{"end": "2024-05-01T06:00:00Z", "end_time_utc": "b"}', ValueError, "duplicate field `end_time_utc`"),
    ('{"max_width": 2.0}', ValueError, "expected u32"),
    ('{"max_width": "800"}', ValueError, "expected u32"),
    ('{"max_width": -1}', ValueError, "invalid value: integer `-1`, expected u32"),
    ('{"max_width": 4294967296}', ValueError, "invalid value: integer `4294967296`, expected u32"),
    ('{"latest_count": -1}', ValueError, "expected usize"),
    ('{"start": 5}', ValueError, "expected an RFC 3339 formatted date and time string"),
    ('{"png_compression": "FAST"}', ValueError, "unknown variant `FAST`"),
    ('"x"', ValueError, "expected struct RenderGoesNativeSequenceRequestJson"),
    ('[' + ', '.join(['null'] * 30) + ']', ValueError, "trailing characters"),
    ('{} 1', ValueError, "trailing characters"),
])
def test_sequence_refusals_write_nothing(tmp_path, monkeypatch, request_json, kind, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(kind) as err:
        velmor.render_goes_native_sequence_json(request_json)
    assert message in str(err.value)
    assert list(tmp_path.iterdir()) == []


# Every fault of a date-time text has its own short message, at the position after the string.
@pytest.mark.parametrize("text,message", [
    ("2024", "date-time ends early"),
    ("2024-05-01T06:00", "date-time ends early"),
    ("24-05-01T06:00:00Z", "date-time year must be four digits"),
    ("2024/05/01T06:00:00Z", "date-time needs '-' between year, month and day"),
    ("2024-13-01T06:00:00Z", "date-time month must be two digits from 01 to 12"),
    ("2023-02-29T06:00:00Z", "date-time day must be two digits within its month"),
    ("2024-05-01", "date-time has no time of day"),
    ("2024-05-01_06:00:00Z", "date-time needs 'T', 't' or a blank between date and time"),
    ("2024-05-01T06-00-00Z", "date-time needs ':' between hour, minute and second"),
    ("2024-05-01T24:00:00Z", "date-time hour must be two digits from 00 to 23"),
    ("2024-05-01T06:60:00Z", "date-time minute must be two digits from 00 to 59"),
    ("2024-05-01T06:00:60Z", "date-time second must be two digits from 00 to 59"),
    ("2024-05-01T06:00:00.Z", "date-time fraction needs a digit after '.'"),
    ("2024-05-01T06:00:00", "date-time has no UTC offset (Z, +HH:MM or -HH:MM)"),
    ("2024-05-01T06:00:00 UTC", "date-time has no UTC offset (Z, +HH:MM or -HH:MM)"),
    ("2024-05-01T06:00:00+0500", "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"),
    ("2024-05-01T06:00:00+24:00", "date-time offset must be Z, +HH:MM or -HH:MM, within 23:59"),
    ("2024-05-01T06:00:00Zx", "date-time has text after its UTC offset"),
])
def test_date_time_faults(tmp_path, monkeypatch, text, message):
    monkeypatch.chdir(tmp_path)
    request = '{"start": "%s"}' % text
    with pytest.raises(ValueError) as err:
        velmor.render_goes_native_sequence_json(request)
    assert str(err.value) == "Invalid render-goes-native-sequence request: %s at line 1 column %d" % (
        message, len(request) - 1)


# The sequence keeps its slug as given, so its label shows domain_label_for_slug on any text:
# each "_"-piece with its first character upper-cased as str.upper() does it.
@pytest.mark.parametrize("slug", ["eAST_bay", "straße_ßad", "émile__zola_", "ǆungla", "ﬁeld_ŉ", "my box"])
def test_labels_of_sequence_slugs(bucket, tmp_path, monkeypatch, slug):
    report = sequence({"satellite": "goes16", "product": "c13", "domain_slug": slug, "bounds": [-100, -90, 30, 40],
                       "discovery_retries": 0}, tmp_path, monkeypatch)
    expected = " ".join(p[0].upper() + p[1:] for p in slug.split("_") if p)
    assert (report["domain"], report["domain_label"]) == (slug, expected)


def test_a_cache_that_cannot_be_written_costs_the_cache_not_the_frames(bucket, tmp_path, monkeypatch, capfd):
    (tmp_path / "a_file").write_text("not a folder")
    cache = tmp_path / "a_file" / "cache"
    capfd.readouterr()
    report = satellite({"satellite": "goes16", "products": ["c13"], "width": 320, "height": 250,
                        "discovery_retries": 0, "no_glm": True, "cache_dir": str(cache)}, tmp_path, monkeypatch)
    stderr = capfd.readouterr().err
    [artifact] = report["artifacts"]
    assert Path(tmp_path, artifact["png_path"]).is_file()
    [c13] = report["channel_files"].values()
    # The channel file was read from where the run kept it, outside the cache it could not write.
    assert not c13["local_path"].startswith(str(cache)) and not c13["cache_hit"]
    warnings = [line for line in stderr.splitlines() if line.startswith("velmor: warning: ")]
    assert len(warnings) == 1 and f"the cache folder {cache} cannot be written" in warnings[0], stderr
    assert "--cache-dir" in warnings[0] and "--no-cache" in warnings[0]
    assert any(w.startswith("satellite cache: could not store ") for w in report["warnings"]), report["warnings"]
    Path(c13["local_path"]).unlink()


def test_files_kept_outside_a_cache_that_cannot_be_written_go_when_the_process_ends(bucket, tmp_path):
    (tmp_path / "a_file").write_text("not a folder")
    temp = tmp_path / "temp"
    temp.mkdir()
    request = {"satellite": "goes16", "products": ["c13"], "width": 320, "height": 250, "discovery_retries": 0,
               "no_glm": True, "cache_dir": str(tmp_path / "a_file" / "cache")}
    probe = """
import json, pathlib, sys, velmor
report = json.loads(velmor.render_goes_satellite_json(sys.argv[1]))
[c13] = report["channel_files"].values()
print(c13["local_path"], pathlib.Path(c13["local_path"]).is_file())
"""
    done = subprocess.run([sys.executable, "-c", probe, json.dumps(request)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300, env={**os.environ, "TMPDIR": str(temp)})
    assert done.returncode == 0, done.stderr
    kept, was_there = done.stdout.split()
    # The run read the channel from the temporary folder, and the folder went with the process.
    assert kept.startswith(str(temp)) and was_there == "True", done.stdout
    assert list(temp.iterdir()) == []


@pytest.fixture(scope="module")
def glm_bucket(bucket):
    """The newest GOES-16 CONUS scan and six GLM files of 20 s from two minutes before it: the
    endpoint of a server of them."""
    world = bucket / "world"
    abi = [shifted(p, NEWEST) for p in sorted(world.iterdir()) if "CMIPC-M6C" in p.name and "_G16_" in p.name]
    glm = [shifted(p, NEWEST - dt.timedelta(seconds=120 - 20 * k))
           for k, p in enumerate(sorted((world / "glm").iterdir()))]
    assert len(glm) == 6
    proc, endpoint = serve(bucket / "glm_server", {"noaa-goes16": {"objects": abi + glm}})
    yield endpoint
    proc.terminate()
    proc.wait(timeout=10)


# What stands in the temporary folder before a run that keeps its files there (its cache
# cannot be written) under the name an older version used, velmor-uncached-<pid>: a file, a
# link to another folder, another owner's open folder, and a folder whose GLM folder is a link
# to someone's data. Each run is a child process with its own TMPDIR that plants the case for
# its own pid, then draws glm_geocolor: the run draws, nothing planted is used, written into or
# removed, and the fresh folder it used goes with it.
PLANTS = {
    "a file": "predictable.write_text('not a folder')",
    "a link to another folder": "predictable.symlink_to(elsewhere)",
    "another owner's folder, mode 0777": """
predictable.mkdir(); (predictable / "someone_elses.txt").write_text("theirs")
os.chown(predictable / "someone_elses.txt", 65534, 65534); os.chown(predictable, 65534, 65534)
predictable.chmod(0o777)""",
    "a link where the GLM folder goes": """
(predictable / "noaa-goes16" / "GLM-L2-LCFA").mkdir(parents=True)
(predictable / "noaa-goes16" / "GLM-L2-LCFA" / "latest").symlink_to(elsewhere)""",
}


@pytest.mark.parametrize("plant", sorted(PLANTS))
def test_a_run_keeps_its_files_in_a_fresh_temporary_folder_of_its_own(glm_bucket, tmp_path, plant):
    (tmp_path / "a_file").write_text("not a folder")
    temp, elsewhere = tmp_path / "temp", tmp_path / "elsewhere"
    temp.mkdir()
    elsewhere.mkdir()
    theirs = {"keep_me.txt": "keep", "my_data.nc": "mine", "MY_OLD.NC": "old"}
    for name, text in theirs.items():
        (elsewhere / name).write_text(text)
    request = {"satellite": "goes16", "products": ["glm_geocolor"], "width": 320, "height": 250,
               "discovery_retries": 0, "glm_max_age_min": 60, "cache_dir": str(tmp_path / "a_file" / "cache")}
    probe = f"""
import json, os, pathlib, stat, sys, velmor
elsewhere = pathlib.Path({str(elsewhere)!r})
predictable = pathlib.Path(os.environ["TMPDIR"]) / f"velmor-uncached-{{os.getpid()}}"
{PLANTS[plant]}
report = json.loads(velmor.render_goes_satellite_json(sys.argv[1]))
paths = [f["local_path"] for f in report["channel_files"].values()]
folder = pathlib.Path(paths[0]).relative_to(os.environ["TMPDIR"]).parts[0]
mode = stat.S_IMODE(os.lstat(pathlib.Path(os.environ["TMPDIR"]) / folder).st_mode)
print(json.dumps({{"report": report, "folder": folder, "mode": mode, "predictable": predictable.name}}))
"""
    env = {**os.environ, "TMPDIR": str(temp), "VELMOR_GOES_BUCKET_ENDPOINT": glm_bucket}
    done = subprocess.run([sys.executable, "-c", probe, json.dumps(request)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    report = seen["report"]
    # Six GLM files read beside the channels, from a fresh folder of mode 0700.
    assert len(report["glm_source_keys"]) == 6, report["glm_source_keys"]
    assert seen["folder"].startswith("velmor-uncached-") and seen["folder"] != seen["predictable"]
    assert seen["mode"] == 0o700
    assert all(f["local_path"].startswith(str(temp / seen["folder"])) for f in report["channel_files"].values())
    # The run drew: an image of many colours.
    from PIL import Image
    [artifact] = report["artifacts"]
    with Image.open(tmp_path / artifact["png_path"]) as image:
        colours = image.convert("RGB").getcolors(320 * 250)
        assert image.size == (320, 250) and len(colours) > 50, colours
    # Nothing planted was used, written into or removed, and the fresh folder is gone.
    assert {p.name: p.read_text() for p in elsewhere.iterdir()} == theirs
    planted = temp / seen["predictable"]
    assert [p.name for p in temp.iterdir()] == [planted.name]
    if plant == "a file":
        assert planted.read_text() == "not a folder"
    elif plant == "a link to another folder":
        assert planted.is_symlink() and os.readlink(planted) == str(elsewhere)
    elif plant == "another owner's folder, mode 0777":
        assert [p.name for p in planted.iterdir()] == ["someone_elses.txt"]
        assert (planted / "someone_elses.txt").read_text() == "theirs"
        assert stat.S_IMODE(planted.stat().st_mode) == 0o777
    else:
        assert (planted / "noaa-goes16" / "GLM-L2-LCFA" / "latest").is_symlink()


# ---- the user's cache, and the temporary folders of runs that ended ----

def glm_request(cache, **more):
    return {"satellite": "goes16", "products": ["glm_geocolor"], "width": 320, "height": 250,
            "discovery_retries": 0, "glm_max_age_min": 60, "cache_dir": str(cache), **more}


def drew(png):
    from PIL import Image
    with Image.open(png) as image:
        return image.size == (320, 250) and len(image.convert("RGB").getcolors(320 * 250)) > 50


def tree(folder):
    """Every entry below `folder` (links not followed): its kind, and a file's bytes and inode."""
    out = {}
    for path in sorted(Path(folder).rglob("*")):
        st = os.lstat(path)
        kind = "link" if path.is_symlink() else "dir" if path.is_dir() else "file"
        out[str(path.relative_to(folder))] = (kind, path.read_bytes() if kind == "file" else None,
                                             st.st_ino if kind == "file" else None)
    return out


# A run into a cache whose folders someone aimed elsewhere: each child process plants its case
# in a cache of its own, then draws glm_geocolor twice. Outside the cache nothing is written,
# renamed or removed; a link where the program's own folder goes is named in a warning and the
# GLM files are kept in the run's temporary folder instead; the run still draws.
CACHE_PLANTS = {
    "latest a link": "(glm / 'latest').symlink_to(elsewhere)",
    "GLM folder a link": "glm.rmdir(); glm.symlink_to(elsewhere)",
    "satellite folder a link": "shutil.rmtree(cache / 'satellite'); (cache / 'satellite').symlink_to(elsewhere)",
    # Hard links to someone's files under GLM names: one on the record of written files and not
    # selected, one under the name of a file the run selects.
    "hard links": """
(glm / 'latest').mkdir()
old = 'OR_GLM-L2-LCFA_G16_s20200010000000_e20200010000200_c20200010000210.nc'
os.link(elsewhere / 'my_data.nc', glm / 'latest' / old)
(glm / 'latest' / 'glm_written.txt').write_text(old + '\\n')
os.link(elsewhere / 'MY_OLD.NC', glm / 'latest' / first)""",
    "the cache root a link": "shutil.rmtree(cache); cache.symlink_to(elsewhere)",
}


@pytest.mark.parametrize("plant", sorted(CACHE_PLANTS))
def test_pruning_never_reaches_through_a_link_in_the_cache(glm_bucket, tmp_path, plant):
    temp, elsewhere, cache = tmp_path / "temp", tmp_path / "elsewhere", tmp_path / "cache"
    temp.mkdir()
    elsewhere.mkdir()
    for name, text in {"keep_me.txt": "keep", "my_data.nc": "mine", "MY_OLD.NC": "old"}.items():
        (elsewhere / name).write_text(text)
    before = tree(elsewhere)
    probe = f"""
import json, os, pathlib, shutil, sys, velmor
cache, elsewhere = pathlib.Path({str(cache)!r}), pathlib.Path({str(elsewhere)!r})
glm = cache / "satellite" / "noaa-goes16" / "GLM-L2-LCFA"
glm.mkdir(parents=True)
first = sys.argv[2]
{CACHE_PLANTS[plant]}
reports = [json.loads(velmor.render_goes_satellite_json(sys.argv[1])) for _ in range(2)]
print(json.dumps(reports))
"""
    # The name of the first file the run selects, taken from a run into a cache of its own.
    env = {**os.environ, "TMPDIR": str(temp), "VELMOR_GOES_BUCKET_ENDPOINT": glm_bucket}
    learn = subprocess.run([sys.executable, "-c", "import json, sys, velmor; print(json.dumps(json.loads("
                            "velmor.render_goes_satellite_json(sys.argv[1]))['glm_source_keys']))",
                            json.dumps(glm_request(tmp_path / "learn_cache", no_glm=False))],
                           cwd=tmp_path, capture_output=True, text=True, timeout=300, env=env)
    assert learn.returncode == 0, learn.stderr
    first = json.loads(learn.stdout)[0].rsplit("/", 1)[1]
    done = subprocess.run([sys.executable, "-c", probe, json.dumps(glm_request(cache)), first], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    reports = json.loads(done.stdout)
    for report in reports:
        assert len(report["glm_source_keys"]) == 6
        [artifact] = report["artifacts"]
        assert drew(tmp_path / artifact["png_path"])
    if plant == "the cache root a link":
        # The root is the user's to name: the cache is used through it, and the repeat hits.
        assert cache.is_symlink()
        assert (elsewhere / "satellite" / "noaa-goes16" / "GLM-L2-LCFA" / "latest" / first).is_file()
        after = tree(elsewhere)
        assert {k: v for k, v in after.items() if k in before} == before
        assert all(f["cache_hit"] for f in reports[1]["channel_files"].values())
    else:
        assert tree(elsewhere) == before
        if plant == "hard links":
            latest = cache / "satellite" / "noaa-goes16" / "GLM-L2-LCFA" / "latest"
            # The file the run wrote replaced the link's name; the other link stays.
            assert (latest / first).stat().st_nlink == 1
            assert os.stat(latest / "OR_GLM-L2-LCFA_G16_s20200010000000_e20200010000200_c20200010000210.nc"
                           ).st_ino == os.stat(elsewhere / "my_data.nc").st_ino
        else:
            warned = [w for w in reports[0]["warnings"] if "is a link, not a folder of the cache" in w]
            assert warned, reports[0]["warnings"]
    # The temporary folder went with the process.
    assert list(temp.iterdir()) == []


def uncached_folders(temp):
    return sorted(p.name for p in Path(temp).iterdir() if p.name.startswith("velmor-uncached-"))


@pytest.fixture(scope="module")
def stalled_bucket(bucket):
    """The glm bucket whose GLM objects are answered only after ten minutes: a run waits in
    its GLM step with its channel files kept in its temporary folder."""
    world = bucket / "world"
    abi = [shifted(p, NEWEST) for p in sorted(world.iterdir()) if "CMIPC-M6C" in p.name and "_G16_" in p.name]
    glm = [shifted(p, NEWEST - dt.timedelta(seconds=120 - 20 * k))
           for k, p in enumerate(sorted((world / "glm").iterdir()))]
    stall = {"bucket": "noaa-goes16", "on": "object", "match": "GLM-L2-LCFA", "kind": "stall", "ms": 600000}
    proc, endpoint = serve(bucket / "stalled_server", {"noaa-goes16": {"objects": abi + glm}}, [stall])
    yield endpoint
    proc.kill()
    proc.wait(timeout=10)


def start_stalled(cmd, temp, cwd, endpoint):
    """Starts `cmd` and returns it with its temporary folder once that holds a channel file."""
    env = {**os.environ, "TMPDIR": str(temp), "VELMOR_GOES_BUCKET_ENDPOINT": endpoint,
           "VELMOR_DOWNLOAD_TIMEOUT_SECONDS": "900"}
    import signal

    def default_endings():
        # What the test relies on: a test runner under nohup would pass SIGHUP on ignored.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)

    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True, preexec_fn=default_endings)
    known = set(uncached_folders(temp))
    for _ in range(6000):
        new = [name for name in uncached_folders(temp) if name not in known
               and any(p.suffix == ".nc" for p in (Path(temp) / name).rglob("*"))]
        if new or proc.poll() is not None:
            break
        time.sleep(0.05)
    assert proc.poll() is None, proc.communicate()
    return proc, new[0]


# Runs ended by a signal while they wait for a GLM object, their channel files kept in their
# temporary folder (the cache cannot be written). The command line ends on SIGTERM and SIGHUP
# as on Ctrl-C, its folder cleaned; the Python call leaves the host's SIGTERM alone (the process
# ends at once), and SIGKILL leaves a folder too: the next run that makes a folder removes those,
# and nothing of another user or of a process that still runs.
def test_runs_ended_by_a_signal_leave_no_temporary_folder(stalled_bucket, glm_bucket, tmp_path):
    import signal
    (tmp_path / "a_file").write_text("not a folder")
    temp = tmp_path / "temp"
    temp.mkdir()
    request = json.dumps(glm_request(tmp_path / "a_file" / "cache"))
    cli = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())", "render-satellite",
           "--request-json", request]
    for sig, code, line in [(signal.SIGTERM, 143, "velmor: terminated"), (signal.SIGHUP, 129, "velmor: hung up")]:
        proc, _ = start_stalled(cli, temp, tmp_path, stalled_bucket)
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=300)
        assert proc.returncode == code, err
        assert err.decode().splitlines()[-1] == line and out == b""
        assert uncached_folders(temp) == []
    # Left by the Python call ended by SIGTERM, then by SIGKILL: the second run, making its
    # folder, removed the first's.
    call = [sys.executable, "-c", "import sys, velmor; velmor.render_goes_satellite_json(sys.argv[1])", request]
    seen = []
    for sig in (signal.SIGTERM, signal.SIGKILL):
        proc, folder = start_stalled(call, temp, tmp_path, stalled_bucket)
        proc.send_signal(sig)
        proc.communicate(timeout=300)
        assert proc.returncode == -sig
        assert uncached_folders(temp) == [folder] and folder not in seen
        seen.append(folder)
    # Another user's folder of the name, and the folder of a run that still waits.
    theirs = temp / "velmor-uncached-Theirs"
    theirs.mkdir(mode=0o700)
    (theirs / "owner.pid").write_text("pid=999999999 pidns=0\n")
    os.chown(theirs / "owner.pid", 65534, 65534)
    os.chown(theirs, 65534, 65534)
    live, live_folder = start_stalled(call, temp, tmp_path, stalled_bucket)
    try:
        assert uncached_folders(temp) == sorted([theirs.name, live_folder])
        live_files = tree(temp / live_folder)
        done = subprocess.run(call, cwd=tmp_path, capture_output=True, text=True, timeout=300,
                              env={**os.environ, "TMPDIR": str(temp), "VELMOR_GOES_BUCKET_ENDPOINT": glm_bucket})
        assert done.returncode == 0, done.stderr
        assert uncached_folders(temp) == sorted([theirs.name, live_folder])
        # The live run's files are all there as it wrote them (it may have gone on writing).
        now = tree(temp / live_folder)
        assert {k: now.get(k) for k in live_files} == live_files
        assert [p.name for p in theirs.iterdir()] == ["owner.pid"]
    finally:
        live.kill()
        live.communicate()


# A cache that cannot be written and a temporary folder that cannot be made: the error names
# both folders, each with its own cause.
def test_a_temporary_folder_that_cannot_be_made_is_named_beside_the_cache(bucket, tmp_path):
    (tmp_path / "a_file").write_text("not a folder")
    cache = tmp_path / "a_file" / "cache"
    request = {"satellite": "goes16", "products": ["c13"], "width": 320, "height": 250, "discovery_retries": 0,
               "no_glm": True, "cache_dir": str(cache)}
    probe = """
import json, sys, velmor
try:
    velmor.render_goes_satellite_json(sys.argv[1])
except RuntimeError as e:
    print(e)
"""
    for temp, cause in [(tmp_path / "missing", "No such file or directory"),
                        (tmp_path / "a_file" / "temp", "Not a directory")]:
        done = subprocess.run([sys.executable, "-c", probe, json.dumps(request)], cwd=tmp_path, capture_output=True,
                              text=True, timeout=300, env={**os.environ, "TMPDIR": str(temp)})
        assert done.returncode == 0, done.stderr
        message = done.stdout.strip()
        assert message.startswith(f"satellite cache: could not store {cache}/satellite/noaa-goes16/"), message
        assert ": Not a directory; nor could it be kept outside the cache: " in message, message
        assert message.endswith(f"the temporary folder {temp}/velmor-uncached-XXXXXX could not be made: {cause}"), \
            message
        assert not temp.exists() or temp.is_file()
