"""A cache that fails: an entry folder blocked by a file, a read-only cache root and a cache folder
that cannot be made cost a run its cache entries, never its maps or point series (each failed
store is one warning in the report; standard error tells it once a run, naming the cache folder,
--cache-dir and --no-cache), prepare-data, whose work is filling the cache, refuses a cache folder
it cannot write before it fetches anything, and a decoded-field payload damaged in
place is caught by its digest, moved aside and decoded again, so the map drawn from it is the
map of the undamaged field."""
import hashlib
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

import pytest

import velmor

_support = Path(__file__).resolve().parents[1] / "support"
_spec = importlib.util.spec_from_file_location("model_world", _support / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

DATE = "20240301"
# Forecast hour 1 of a HRRR run on a 30 km grid whose surface files carry the hourly windowed
# inputs: one request draws a direct, two derived and a windowed product from it.
RUN = f"hrrr:{DATE}:12:0,1:aws:full:windowed:grid=180x106,30000"
PRODUCTS = ["2m_temperature", "vpd_2m", "sbcape", "qpf_1h"]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("cache_failures_world")
    with model_world.served_world(root, [RUN]):
        yield root


def request(cache, out_dir, products=PRODUCTS):
    return {"date_yyyymmdd": DATE, "cycle_utc": 12, "forecast_hour": 1, "source": "aws", "domain": "conus",
            "products": products, "cache_dir": str(cache), "out_dir": str(out_dir)}


def drawn(report):
    """Every map of the report: its name and the SHA-256 of the file written."""
    [domain] = report["domains"]
    maps = {}
    for recipe in (domain["direct"] or {}).get("recipes", []) + (domain["derived"] or {}).get("recipes", []):
        maps[recipe["recipe_slug"]] = Path(recipe["output_path"])
    for product in (domain["windowed"] or {}).get("products", []):
        maps[product["product"]] = Path(product["output_path"])
    return {name: hashlib.sha256(path.read_bytes()).hexdigest() for name, path in maps.items()}


def blockers(report):
    [domain] = report["domains"]
    return [b for lane in ("direct", "derived", "windowed") for b in (domain[lane] or {}).get("blockers", [])]


def render(req):
    return json.loads(velmor.render_maps_json(json.dumps(req)))


@pytest.fixture(scope="module")
def clean_run(world, tmp_path_factory):
    """The maps of the request over a cache that works, and that cache."""
    base = tmp_path_factory.mktemp("clean")
    report = render(request(base / "cache", base / "maps"))
    assert "warnings" not in report
    assert blockers(report) == []
    maps = drawn(report)
    assert len(maps) == len(PRODUCTS)
    return base / "cache", maps


def warning_lines(stderr):
    return [line[len("velmor: warning: "):] for line in stderr.splitlines() if line.startswith("velmor: warning: ")]


def cache_summary(cache, cause):
    """The one line a run whose cache cannot be written prints, however many entries it lost."""
    return (f"the cache folder {cache} cannot be written ({cause}): nothing fetched is kept in it. Choose a "
            "writable folder with --cache-dir (a request's `cache_dir`), or run without the cache with --no-cache "
            "(`no_cache`: true)")


def test_entry_folders_blocked_by_files_cost_the_entries_not_the_maps(clean_run, tmp_path, capfd):
    clean_cache, clean_maps = clean_run
    cache = tmp_path / "cache"
    shutil.copytree(clean_cache, cache)
    # Every folder of decoded entries (the decoded-payload cache and the decoded-field cache)
    # becomes a file: the fetched files are still there, every store of a decoded entry fails.
    blocked = [p for p in cache.rglob("*") if p.is_dir() and p.name in ("decoded", "fields")]
    assert {p.name for p in blocked} == {"decoded", "fields"}
    for folder in blocked:
        shutil.rmtree(folder)
        folder.write_text("not a folder")
    capfd.readouterr()
    report = render(request(cache, tmp_path / "maps"))
    stderr = capfd.readouterr().err

    assert blockers(report) == []
    # The same maps as over the working cache: the decoded data were used.
    assert drawn(report) == clean_maps
    warnings = report["warnings"]
    assert warnings and len(set(warnings)) == len(warnings)
    for text in warnings:
        assert "could not " in text and "Not a directory (os error 20)" in text, text
        assert any(str(folder) in text for folder in blocked), text
    # Each of the windowed families read by the hour, the surface and pressure bundles and the
    # direct field has its own warning.
    assert any("windowed_apcp.bin" in w for w in warnings)
    assert any("surface.bin" in w for w in warnings) and any("pressure.bin" in w for w in warnings)
    assert any(w.startswith("decoded-field cache: could not store ") for w in warnings)
    # Standard error tells it once, naming the cache folder and the ways out.
    assert warning_lines(stderr) == [cache_summary(cache, "cache error: Not a directory (os error 20)")]


# As root, the run keeps its user (so the interpreter and the installed module, which may lie in a
# home folder only root can enter, stay readable) but gives up the capabilities that bypass
# permission bits; the cache root's missing write bit then holds for it as for anyone. Threads
# inherit the capabilities of the thread that starts them, so this happens before the import.
RUN_WITHOUT_OVERRIDES = """
import ctypes, json, os, sys
if os.getuid() == 0:
    class Header(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
    class Data(ctypes.Structure):
        _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]
    libc = ctypes.CDLL(None, use_errno=True)
    header, data = Header(0x20080522, 0), (Data * 2)()
    if libc.capget(ctypes.byref(header), data) != 0:
        print("capget: " + os.strerror(ctypes.get_errno()), file=sys.stderr)
        sys.exit(77)
    # CAP_DAC_OVERRIDE (1) and CAP_DAC_READ_SEARCH (2) live in the first word.
    keep = ~((1 << 1) | (1 << 2)) & 0xFFFFFFFF
    data[0].effective &= keep
    data[0].permitted &= keep
    data[0].inheritable &= keep
    if libc.capset(ctypes.byref(header), data) != 0:
        print("capset: " + os.strerror(ctypes.get_errno()), file=sys.stderr)
        sys.exit(77)
    try:
        open(os.path.join(sys.argv[2], "probe"), "w").close()
        sys.exit("the read-only cache root is still writable")
    except PermissionError:
        pass
import velmor
# The module function to call: the third word, else render_maps_json.
print(getattr(velmor, sys.argv[3] if len(sys.argv) > 3 else "render_maps_json")(sys.argv[1]))
"""


def test_a_run_returns_with_its_cache_whole_and_its_locks_released(clean_run):
    # The cache's flushes run beside the decode and the drawing; the run waits for them.
    cache, _ = clean_run
    entries = list(cache.rglob("fetch.grib2"))
    assert entries
    for entry in entries:
        meta = json.loads((entry.parent / "fetch_meta.json").read_text())["payload"]
        body = entry.read_bytes()
        assert meta["bytes_len"] == len(body) and meta["bytes_sha256"] == hashlib.sha256(body).hexdigest(), entry
    assert list(cache.rglob("fields/*.bin")) and list(cache.rglob("fields/grids/*.bin"))
    left = [p for p in cache.rglob("*") if ".tmp-" in p.name or p.name.endswith(".lock")]
    assert left == []


def test_a_grid_payload_that_cannot_be_renamed_into_place_is_a_warning_of_its_run(clean_run, tmp_path):
    # The rename is the last step of a store, taken behind the run's work: its failure is still
    # the run's warning (one for each field naming the grid), and the maps are those of a cache
    # that works.
    clean_cache, clean_maps = clean_run
    cache = tmp_path / "cache"
    shutil.copytree(clean_cache, cache)
    [fields] = [p for p in cache.rglob("fields") if p.is_dir()]
    names = sorted(p.name for p in fields.glob("*.bin"))
    [grid] = [p.name for p in (fields / "grids").glob("*.bin")]
    shutil.rmtree(fields)
    (fields / "grids" / grid / "occupied").mkdir(parents=True)
    report = render(request(cache, tmp_path / "maps"))
    assert drawn(report) == clean_maps
    assert sorted(report["warnings"]) == [f"decoded-field cache: could not store {fields / name}: cache error: Is a "
                                          "directory (os error 21); the decoded field is used" for name in names]
    assert sorted(p.name for p in fields.rglob("*")) == sorted(["grids", grid, "occupied"])
    assert [p for p in cache.rglob("*") if ".tmp-" in p.name or p.name.endswith(".lock")] == []


def test_a_read_only_cache_root_costs_the_cache_not_the_maps(clean_run, world):
    _, clean_maps = clean_run
    base = Path(tempfile.mkdtemp(prefix="velmor_read_only_cache_"))
    try:
        base.chmod(0o755)
        cache, out_dir, pacing = base / "cache", base / "maps", base / "pacing"
        cache.mkdir(mode=0o555)
        cache.chmod(0o555)
        out_dir.mkdir(mode=0o777)
        out_dir.chmod(0o777)
        pacing.mkdir(mode=0o777)
        pacing.chmod(0o777)
        env = {**os.environ, "VELMOR_NOMADS_RATE_STATE": str(pacing / "state"),
               "VELMOR_NOMADS_REQUEST_LOG": str(pacing / "requests.log")}
        done = subprocess.run([sys.executable, "-c", RUN_WITHOUT_OVERRIDES, json.dumps(request(cache, out_dir)), str(cache)],
                              capture_output=True, text=True, env=env, cwd=base, timeout=600)
        if done.returncode == 77:
            pytest.skip("this machine lets root keep writing a read-only folder: " + done.stderr.strip())
        assert done.returncode == 0, done.stderr
        report = json.loads(done.stdout)
        assert blockers(report) == []
        assert drawn(report) == clean_maps
        assert list(cache.iterdir()) == []
        warnings = report["warnings"]
        assert warnings and len(set(warnings)) == len(warnings)
        for text in warnings:
            assert "Permission denied (os error 13)" in text and str(cache) in text, text
        assert any(w.startswith("fetch cache: could not store ") for w in warnings)
        assert any(w.startswith("decoded-payload cache: could not store ") for w in warnings)
        assert any(w.startswith("decoded-field cache: could not store ") for w in warnings)
        assert warning_lines(done.stderr) == [cache_summary(cache, "cache error: Permission denied (os error 13)")]
    finally:
        shutil.rmtree(base)


def test_a_field_payload_overwritten_in_place_is_decoded_again(clean_run, tmp_path):
    clean_cache, clean_maps = clean_run
    cache = tmp_path / "cache"
    shutil.copytree(clean_cache, cache)
    [payload] = [p for p in cache.rglob("fields/temperature_2m_agl.bin")]
    data = bytearray(payload.read_bytes())
    # 5,000 of the stored values (4 bytes each) overwritten, well inside the value list.
    start = len(data) // 4
    data[start:start + 20000] = (b"\x00\x00\xc8\x42") * 5000
    payload.write_bytes(bytes(data))

    # The request of the working cache's run, so that its entries are the ones asked for.
    report = render(request(cache, tmp_path / "maps"))
    [fetch] = report["domains"][0]["direct"]["fetches"]
    assert fetch["extract_cache_misses"] == 1
    moved = [p.name for p in payload.parent.iterdir() if ".corrupt-" in p.name]
    assert len(moved) == 1 and moved[0].startswith("temperature_2m_agl.bin.corrupt-selected_field_digest_mismatch-")
    # The map is drawn from the field decoded again, not from the damaged values.
    assert drawn(report) == clean_maps
    # The field was written again: the next run reads it from the cache.
    again = render(request(cache, tmp_path / "maps2"))
    [fetch] = again["domains"][0]["direct"]["fetches"]
    assert fetch["extract_cache_misses"] == 0 and fetch["extract_cache_hits"] >= 1
    assert drawn(again) == clean_maps


# ---- every command that writes the cache, over a cache folder that cannot be made ----------------

CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]
POINT = ["--date", DATE, "--cycle", "12", "--source", "aws", "--lat", "35.2", "--lon", "-97.4",
         "--forecast-hour-end", "1"]


@pytest.fixture
def blocked(tmp_path):
    """A cache folder whose parent is a regular file: nothing can be made under it, whoever runs."""
    (tmp_path / "a_file").write_text("not a folder")
    return tmp_path / "a_file" / "cache"


def test_a_point_series_over_a_cache_it_cannot_write_is_the_series_without_the_cache(world, blocked, tmp_path):
    run = lambda *words: subprocess.run(CLI + ["sample-point-timeseries", *POINT, *words], capture_output=True,
                                        text=True, timeout=600)
    unstored, without = run("--cache-dir", str(blocked)), run("--no-cache", "--cache-dir", str(tmp_path / "unused"))
    assert (unstored.returncode, without.returncode) == (0, 0), unstored.stderr
    report, plain = json.loads(unstored.stdout), json.loads(without.stdout)
    assert [h["values"] for h in report["hours"]] == [h["values"] for h in plain["hours"]]
    assert report["hours"][1]["values"]["temperature_2m_c"] is not None
    # One line on standard error for the run, however many entries it could not store; the
    # report keeps each, the store of every fetch and every decoded field.
    assert warning_lines(unstored.stderr) == [cache_summary(blocked, "cache error: Not a directory (os error 20)")]
    assert warning_lines(without.stderr) == [] and "warnings" not in plain
    texts = report["warnings"]
    assert any(t.startswith("fetch cache: could not store ") for t in texts)
    assert any(t.startswith("decoded-field cache: could not store ") for t in texts)
    assert not (tmp_path / "unused").exists()


def test_a_warmed_store_over_a_cache_it_cannot_write_holds_its_hours(world, blocked):
    request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "source": "aws", "forecast_hours": [0, 1],
               "variables": ["t2m", "precip_accum_mm"], "bounds": [-98.0, -97.0, 35.0, 36.0], "cache_dir": str(blocked)}
    # In a process of its own: the stores a process warms outlive the call.
    done = subprocess.run([sys.executable, "-c", "import sys, velmor; print(velmor.warm_point_timeseries_store_json(sys.argv[1]))",
                           json.dumps(request)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    report, stderr = json.loads(done.stdout), done.stderr
    assert report["loaded_forecast_hours"] == [0, 1] and report["grid_points"] > 0
    assert warning_lines(stderr) == [cache_summary(blocked, "cache error: Not a directory (os error 20)")]
    assert report["warnings"] and all(str(blocked) in t for t in report["warnings"])


def test_maps_over_a_cache_folder_that_cannot_be_made_are_drawn(clean_run, blocked, tmp_path, capfd):
    _, clean_maps = clean_run
    capfd.readouterr()
    report = render(request(blocked, tmp_path / "maps"))
    stderr = capfd.readouterr().err
    assert blockers(report) == []
    assert drawn(report) == clean_maps
    assert warning_lines(stderr) == [cache_summary(blocked, "Not a directory")]
    assert report["warnings"][0] == f"cache: could not create {blocked}: Not a directory; the fetched data are used"


def test_preparing_into_a_cache_it_cannot_write_is_refused_before_any_fetch(world, blocked, capfd):
    """Preparing is filling the cache: with nowhere to keep the files there is nothing to fetch."""
    request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "source": "aws", "forecast_hours": [0, 1],
               "products": ["2m_temperature"], "cache_dir": str(blocked)}
    stats = f"http://127.0.0.1:{(world / 'port').read_text().strip()}/__stats"
    before = json.loads(urllib.request.urlopen(stats).read())["counts"]
    capfd.readouterr()
    with pytest.raises(ValueError) as info:
        velmor.prepare_model_data_json(json.dumps(request))
    assert str(info.value) == (f"the cache folder {blocked} cannot be written (Not a directory): prepare-data keeps "
                               "what it fetches there, so nothing was fetched. Choose a writable folder with "
                               "--cache-dir (a request's `cache_dir`)")
    assert warning_lines(capfd.readouterr().err) == []
    assert json.loads(urllib.request.urlopen(stats).read())["counts"] == before


def test_preparing_into_a_read_only_cache_root_is_refused_before_any_fetch(world):
    stats = f"http://127.0.0.1:{(world / 'port').read_text().strip()}/__stats"
    base = Path(tempfile.mkdtemp(prefix="velmor_read_only_prepare_"))
    try:
        base.chmod(0o755)
        cache = base / "cache"
        cache.mkdir(mode=0o555)
        cache.chmod(0o555)
        request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "source": "aws", "forecast_hours": [0, 1],
                   "products": ["2m_temperature"], "cache_dir": str(cache)}
        before = json.loads(urllib.request.urlopen(stats).read())["counts"]
        done = subprocess.run([sys.executable, "-c", RUN_WITHOUT_OVERRIDES, json.dumps(request), str(cache),
                               "prepare_model_data_json"], capture_output=True, text=True, cwd=base, timeout=600)
        if done.returncode == 77:
            pytest.skip("this machine lets root keep writing a read-only folder: " + done.stderr.strip())
        assert done.returncode == 1 and done.stdout == ""
        assert done.stderr.splitlines()[-1] == (
            f"ValueError: the cache folder {cache} cannot be written (Permission denied): prepare-data keeps what it "
            "fetches there, so nothing was fetched. Choose a writable folder with --cache-dir (a request's `cache_dir`)")
        assert json.loads(urllib.request.urlopen(stats).read())["counts"] == before
        assert list(cache.iterdir()) == []
    finally:
        shutil.rmtree(base)
