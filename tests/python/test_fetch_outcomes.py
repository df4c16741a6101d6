"""What a user is told when a fetch fails, when a cache cannot be kept, and what the texts and
the capabilities document state, as the installed command and the Python functions give it,
against a local server that serves HRRR files written by ecCodes with a fault set per file."""
import json
import os
import resource
import signal
import subprocess
import sys
import sysconfig
import time
import urllib.request
from pathlib import Path

import eccodes as ec
import pytest

import velmor

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import model_world  # noqa: E402

DATE, CYCLE = "20240310", 12
# Files with run totals beside the buckets.
TOTALS = "20240311"
HOURS = [0, 1, 2, 3, 4, 5, 6]
SERVED = f"aws-hrrr/hrrr.{DATE}/conus/hrrr.t{CYCLE}z.wrfsfcf{{:02}}.grib2"
# A stored point of the world's grid (row, column in the file's order).
POINT = (15, 24)


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    """Buckets only: no file has a run total, each hour from 1 its own last-hour bucket."""
    root = tmp_path_factory.mktemp("fetch_outcomes")
    hours = ",".join(map(str, HOURS))
    model_world.write_world(root / "served", [f"hrrr:{DATE}:{CYCLE}:{hours}:aws:sfconly:windowed:nototal",
                                              f"hrrr:{TOTALS}:{CYCLE}:{hours}:aws:sfconly:windowed"])
    # A run with run totals whose f006 file lacks its last hour's bucket.
    grid = model_world.grids()["hrrr"]
    [(_, _, rows)] = [f for f in model_world.files_of("hrrr", TOTALS, CYCLE, 6, windowed=True, grid=grid)
                      if "wrfsfc" in f[1]]
    rows = [r for r in rows if not (r[0] == "APCP" and r[9]["length"] == 1)]
    model_world.write_file(root / "served", SERVED.format(6).replace(DATE, TOTALS), grid, rows, TOTALS, CYCLE, 6, True)
    faults = root / "faults.json"
    faults.write_text("[]")
    port_file = root / "port"
    server = subprocess.Popen([sys.executable, str(Path(model_world.__file__).with_name("http_fault_server.py")),
                               "--root", str(root / "served"), "--port-file", str(port_file), "--faults", str(faults)])
    for _ in range(300):
        if port_file.exists() and port_file.read_text().strip():
            break
        time.sleep(0.05)
    port = int(port_file.read_text())
    settings = model_world.model_world_settings(port)
    settings.update({"VELMOR_NOMADS_RATE_STATE": str(root / "pacing.state"), "VELMOR_NOMADS_MIN_INTERVAL_MS": "20",
                     "VELMOR_DOWNLOAD_TIMEOUT_SECONDS": "1"})
    saved = {k: os.environ.get(k) for k in list(settings) + ["http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]}
    for k in ["http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]:
        os.environ.pop(k, None)
    os.environ.update(settings)
    try:
        yield {"root": root, "port": port, "faults": faults}
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        server.terminate()
        server.wait()


def apcp_offset(world, hour):
    """The byte where the hour's APCP message starts, as its inventory says."""
    idx = (world["root"] / "served" / (SERVED.format(hour) + ".idx")).read_text().splitlines()
    [line] = [l for l in idx if ":APCP:surface:" in l]
    return int(line.split(":")[1])


def set_faults(world, faults):
    world["faults"].write_text(json.dumps(faults))
    urllib.request.urlopen(f"http://127.0.0.1:{world['port']}/__reset").read()


def served_log(world):
    text = urllib.request.urlopen(f"http://127.0.0.1:{world['port']}/__log").read().decode()
    return [line.split("\t")[2:] for line in text.splitlines()]


def eccodes_point(world, hour):
    """The point's latitude and longitude, and ecCodes' value of the hour's APCP bucket there."""
    with open(world["root"] / "served" / SERVED.format(hour), "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            try:
                k = POINT[0] * ec.codes_get(h, "Nx") + POINT[1]
                if ec.codes_get(h, "shortName") == "tp":
                    lat, lon = ec.codes_get_array(h, "latitudes")[k], ec.codes_get_array(h, "longitudes")[k]
                    return float(lat), float((lon + 180.0) % 360.0 - 180.0), float(ec.codes_get_values(h)[k])
            finally:
                ec.codes_release(h)
    raise AssertionError("no APCP")


def velmor_command():
    script = Path(sysconfig.get_path("scripts")) / "velmor"
    return [str(script)] if script.exists() else [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


def run_velmor(args, cwd, **kwargs):
    run = subprocess.run(velmor_command() + args, capture_output=True, text=True, cwd=cwd, timeout=300, **kwargs)
    return run.returncode, run.stdout, [l for l in run.stderr.splitlines() if l.startswith("velmor: ")]


RUN_TOTAL = "missing GRIB message for selector total_precipitation_surface: no 0-6 h run total, and "


@pytest.mark.parametrize("fault, outcome", [({"status": 500}, "aws: HTTP 500"), ({"stall_ms": 3000}, "aws: timed out")])
def test_a_bucket_whose_fetch_failed_is_told_as_not_fetched(world, tmp_path, fault, outcome):
    """f004's APCP range fails, every other range is served: the run total of f006, summed from
    the buckets, names that fetch and what the source answered, in the point series, the warmed
    store and the map's run total alike; never that the bucket is missing."""
    set_faults(world, [{"path": SERVED.format(4).split("/")[-1], "start": apcp_offset(world, 4), **fault}])
    lat, lon, _ = eccodes_point(world, 6)
    reason = RUN_TOTAL + f"the 3-4 h bucket (f004) could not be fetched ({outcome})"
    code, out, lines = run_velmor(["sample-point-timeseries", "--date", DATE, "--cycle", str(CYCLE), "--source", "aws",
                                   "--no-cache", "--forecast-hours", "6", "--lat", repr(lat), "--lon", repr(lon),
                                   "--variable", "precip_accum_mm,temperature_2m_c"], tmp_path)
    assert code == 0
    assert lines[0] == f"velmor: {reason} (f006)"
    assert [b["reason"] for b in json.loads(out)["blockers"]] == [reason]
    request = {"model": "hrrr", "source": "aws", "cycle_utc": CYCLE, "date_yyyymmdd": DATE, "forecast_hours": [6],
               "variables": ["precip_accum_mm"], "no_cache": True}
    store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**request, "bounds": [lon - 0.2, lon + 0.2, lat - 0.2, lat + 0.2]})))
    assert [b["reason"] for b in store["blockers"]] == [reason]
    report = json.loads(velmor.render_maps_json(json.dumps(
        {"date_yyyymmdd": DATE, "cycle_utc": CYCLE, "forecast_hour": 6, "source": "aws", "domain": "conus",
         "products": ["qpf_total"], "no_cache": True, "out_dir": str(tmp_path / "maps")})))
    [blocker] = report["domains"][0]["windowed"]["blockers"]
    assert blocker["reason"].startswith("hour 4 fetch failed: ")
    assert blocker["reason"].endswith(f"; f004 could not be fetched ({outcome})")
    assert blocker["recipe_slug"] == "qpf_total"


def test_hours_not_asked_are_read_only_for_the_bucket_they_give(world, tmp_path):
    """Every file holds its last hour's bucket: the hourly amounts of 0, 3 and 6 come from their
    own files; the other hours are fetched only for the buckets the run totals are summed from
    (their APCP range alone), and no blocker names an hour not asked for."""
    set_faults(world, [])
    lat, lon, _ = eccodes_point(world, 6)
    asked = [0, 3, 6]
    request = {"model": "hrrr", "source": "aws", "cycle_utc": CYCLE, "date_yyyymmdd": DATE, "forecast_hours": asked,
               "lat": lat, "lon": lon, "no_cache": True}
    report = json.loads(velmor.sample_point_timeseries_json(json.dumps(request)))
    check_fetches(world, asked)
    assert {b["forecast_hour"] for b in report.get("blockers", [])} <= set(asked)
    for row in report["hours"][1:]:
        assert row["values"]["precip_hourly_mm"] == pytest.approx(eccodes_point(world, row["forecast_hour"])[2],
                                                                  abs=1e-3)
    set_faults(world, [])
    store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**request, "bounds": [lon - 0.2, lon + 0.2, lat - 0.2, lat + 0.2]})))
    assert store["loaded_forecast_hours"] == asked
    assert {b["forecast_hour"] for b in store.get("blockers", [])} <= set(asked)
    check_fetches(world, asked)
    # Precipitation alone: the analysis hour has rained nothing, and that is no fault.
    precip = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**request, "variables": ["precip_accum_mm", "precip_hourly_mm"],
         "bounds": [lon - 0.2, lon + 0.2, lat - 0.2, lat + 0.2]})))
    assert precip["loaded_forecast_hours"] == asked and "blockers" not in precip
    # Hourly amounts alone: their buckets are in the asked files, and nothing else is read.
    set_faults(world, [])
    velmor.sample_point_timeseries_json(json.dumps({**request, "variables": ["precip_hourly_mm", "temperature_2m_c"]}))
    assert {p for p, _ in served_log(world) if not p.endswith(".idx")} == {"/files/" + SERVED.format(h) for h in asked}


def eccodes_total(world, date, hour):
    """ecCodes' 0-N h APCP at the point."""
    with open(world["root"] / "served" / SERVED.format(hour).replace(DATE, date), "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            try:
                if ec.codes_get(h, "shortName") == "tp" and ec.codes_get(h, "lengthOfTimeRange") == hour:
                    return float(ec.codes_get_values(h)[POINT[0] * ec.codes_get(h, "Nx") + POINT[1]])
            finally:
                ec.codes_release(h)
    raise AssertionError("no run total")


def test_an_hour_whose_file_lacks_its_bucket_reads_the_hour_before_for_its_total_alone(world, tmp_path):
    """f006 has its 0-6 h total and no 5-6 h bucket: its hourly amount is the difference of the
    two totals, f005 read for its APCP messages alone, in the series and the store alike."""
    lat, lon, _ = eccodes_point(world, 6)
    want = eccodes_total(world, TOTALS, 6) - eccodes_total(world, TOTALS, 5)
    request = {"model": "hrrr", "source": "aws", "cycle_utc": CYCLE, "date_yyyymmdd": TOTALS, "forecast_hours": [6],
               "variables": ["precip_hourly_mm", "temperature_2m_c"], "no_cache": True}
    for call in ("point", "store"):
        set_faults(world, [])
        if call == "point":
            report = json.loads(velmor.sample_point_timeseries_json(json.dumps({**request, "lat": lat, "lon": lon})))
        else:
            store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
                {**request, "bounds": [lon - 0.2, lon + 0.2, lat - 0.2, lat + 0.2]})))
            assert store["loaded_forecast_hours"] == [6] and "blockers" not in store
            report = json.loads(velmor.sample_point_timeseries_store_json(json.dumps(
                {"store_id": store["store_id"], "lat": lat, "lon": lon, "forecast_hours": [6]})))
        assert report["hours"][0]["values"]["precip_hourly_mm"] == pytest.approx(want, abs=2e-3), call
        five = [r for p, r in served_log(world) if p.endswith(SERVED.format(5).replace(DATE, TOTALS))]
        idx = (world["root"] / "served" / (SERVED.format(5).replace(DATE, TOTALS) + ".idx")).read_text().splitlines()
        first_apcp = min(int(l.split(":")[1]) for l in idx if ":APCP:surface:" in l)
        assert five and all(r.startswith(f"bytes={first_apcp}-") for r in five), (call, five)


def check_fetches(world, asked):
    """Each hour not asked for was read for its APCP message alone."""
    for path, byte_range in served_log(world):
        if path.endswith(".idx"):
            continue
        hour = int(path.split("wrfsfcf")[1][:2])
        if hour not in asked:
            assert byte_range.startswith(f"bytes={apcp_offset(world, hour)}-"), (path, byte_range)


def test_prepare_data_that_could_not_keep_an_hour_is_not_ok(world, tmp_path):
    """The cache folder is there and its run folder is blocked by a file: f000 is kept from an
    earlier run, f001 and f002 cannot be; and a file-size limit below a file's size."""
    set_faults(world, [])
    cache = tmp_path / "cache"
    args = ["prepare-data", "--date", DATE, "--cycle", str(CYCLE), "--source", "aws", "--cache-dir", str(cache),
            "--product", "2m_temperature_10m_winds"]
    code, out, _ = run_velmor(args + ["--forecast-hours", "0"], tmp_path)
    assert code == 0 and json.loads(out)["ok"] is True
    [kept] = list(cache.glob(f"hrrr/{DATE}/{CYCLE}z/f000"))
    for hour in ("f001", "f002"):
        (kept.parent / hour).write_text("in the way")
    code, out, lines = run_velmor(args + ["--forecast-hours", "0-2"], tmp_path)
    report = json.loads(out)
    assert (code, report["ok"], report["partial"], report["fatal_error_count"]) == (0, False, True, 2)
    assert not any("--no-cache" in l for l in lines)
    for e in report["errors"]:
        folder = kept.parent / ("f%03d" % e["forecast_hour"])
        assert e["error"].startswith(f"not kept: the cache folder {folder} cannot be made: a file stands in its "
                                     "place: fetch cache: could not store "), e["error"]
    assert lines[0] == (f"velmor: warning: the cache folder {kept.parent / 'f001'} cannot be made: a file stands in "
                        "its place; what was fetched into it was not kept")

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    code, out, lines = run_velmor(args + ["--forecast-hours", "3", "--cache-dir", str(tmp_path / "small")], tmp_path,
                                  preexec_fn=limited)
    report = json.loads(out)
    assert (code, report["ok"], report["prepared_count"]) == (1, False, 0)
    assert "File too large" in lines[0] and "--no-cache" not in " ".join(lines)
    [error] = report["errors"]
    assert error["error"].startswith("not kept: the cache folder ") and "cannot be written (File too large" in error["error"]


def test_stated_defaults_ranges_and_kinds_are_what_the_commands_take(world, tmp_path):
    schema = json.loads(velmor.agent_capabilities_json())
    end = schema["sample_point_timeseries_request_schema"]["forecast_hour_end"] \
        if isinstance(schema["sample_point_timeseries_request_schema"], dict) else None
    text = json.dumps(schema)
    assert "the run's last forecast hour when the run ends sooner (f018 for an HRRR cycle other than" in text, end
    # What the document says is what the series does: a 13z run's hours end at f018.
    report = json.loads(velmor.sample_point_timeseries_json(json.dumps(
        {"date_yyyymmdd": DATE, "cycle_utc": 13, "source": "aws", "lat": 21.7, "lon": -122.2, "no_cache": True,
         "variables": ["temperature_2m_c"]})))
    assert [h["forecast_hour"] for h in report["hours"]] == list(range(19))
    # Each kind the document and the usages offer holds domains, and the count is theirs.
    kinds = schema["domains"]["kinds"]
    counts = [json.loads(velmor.list_domains_json(kind=k))["count"] for k in kinds]
    assert "route" in kinds and all(counts) and sum(counts) == schema["domains"]["count"]
    for words in (["--help"], ["list-domains", "--help"]):
        usage = run_velmor_out(words, tmp_path)
        assert "country|region|metro|route" in usage and "watch-area" not in usage
    # The ranges a refusal states are those the command takes.
    cases = [
        (["render-maps", "--date", DATE, "--width", "100000"], "invalid --width value '100000': expected a whole number "
                                                                 "from 1 to 10000"),
    ]
    for words, first in cases:
        code, _, lines = run_velmor(words, tmp_path)
        assert (code, lines[0]) == (2, "velmor: " + first)
    for key, value, words, extra in [
            ("output_width", -5, "a whole number of pixels, 1 or more", {}),
            ("forecast_hour", 70000, "a forecast hour the hrrr runs publish, from 0 to 48", {}),
            ("forecast_hour", 70000, "a forecast hour the hrrr 13z run publishes, from 0 to 18", {"cycle_utc": 13})]:
        given = json.dumps({"date_yyyymmdd": DATE, **extra, key: value})
        (tmp_path / "r.json").write_text(given)
        code, _, lines = run_velmor(["render-maps", "--request", "r.json"], tmp_path)
        assert code == 2 and f"expected {words}" in lines[0], lines
        with pytest.raises(ValueError) as err:
            velmor.render_maps_json(given)
        assert str(err.value).startswith("Invalid render-maps request: ") and f"expected {words}" in str(err.value)


def run_velmor_out(words, cwd):
    return run_velmor(words, cwd)[1]


def test_the_words_a_user_gets(world, tmp_path):
    # Another spelling of a coordinate's name, on the command line and as a request key.
    code, _, lines = run_velmor(["sample-point-timeseries", "--date", DATE, "--lat", "40", "--lng", "-100"], tmp_path)
    assert (code, lines[0]) == (2, "velmor: unknown sample-point-timeseries option '--lng' (did you mean `--lon`?)")
    # A server that takes the connection and answers nothing in time timed out; it was reached.
    set_faults(world, [{"path": SERVED.format(6).split("/")[-1], "start": 0, "stall_ms": 3000}])
    lat, lon, _ = eccodes_point(world, 6)
    code, _, lines = run_velmor(["sample-point-timeseries", "--date", DATE, "--cycle", str(CYCLE), "--source", "aws",
                                 "--no-cache", "--forecast-hours", "6", "--lat", repr(lat), "--lon", repr(lon)],
                                tmp_path)
    assert (code, lines[0]) == (1, f"velmor: hrrr {CYCLE}z run of {DATE} f006 not fetched (aws: timed out)")
    set_faults(world, [])
    # The newest-run search of an hour the run lacks says that the run is there without it.
    code, _, lines = run_velmor(["render-maps", "--date", DATE, "--source", "aws", "--forecast-hour", "7",
                                 "--product", "2m_temperature_10m_winds"], tmp_path)
    assert code == 1
    assert f"no run of {DATE} or " in lines[0]
    assert f"on aws has f007; the {CYCLE:02}z run of {DATE} on aws is there without it" in lines[0]


def test_a_python_caller_reads_what_the_command_line_tells(world, tmp_path):
    """A hour the server lacks: every report's entry keeps its fixed text and, beside it, the
    words the command line prints first; a request key spelt another way is named."""
    set_faults(world, [])
    lat, lon, _ = eccodes_point(world, 6)
    told = f"hrrr {CYCLE}z run of {DATE} f007 not found (aws: HTTP 404)"
    run = {"date_yyyymmdd": DATE, "cycle_utc": CYCLE, "source": "aws", "cache_dir": str(tmp_path / "cache")}
    maps = json.loads(velmor.render_maps_json(json.dumps(
        {**run, "forecast_hour": 7, "bounds": [lon - 1.0, lon + 1.0, lat - 0.6, lat + 0.6],
         "products": ["2m_temperature_10m_winds", "sbcape"], "out_dir": str(tmp_path / "out")})))
    [blocker] = maps["domains"][0]["direct"]["blockers"]
    assert blocker["reason"].startswith("direct fetch failed for canonical family 'sfc' from Aws: ")
    assert blocker["message"] == told
    [blocker] = maps["domains"][0]["derived"]["blockers"]
    assert (blocker["recipe_slug"], blocker["message"]) == ("sbcape", told)
    prepared = json.loads(velmor.prepare_model_data_json(json.dumps(
        {**run, "forecast_hours": [7], "products": ["2m_temperature_10m_winds"]})))
    assert [e["message"] for e in prepared["errors"]] == [told]
    point = json.loads(velmor.sample_point_timeseries_json(json.dumps(
        {**run, "forecast_hours": [6, 7], "lat": lat, "lng": lon, "lon": lon, "variables": ["temperature_2m_c"]})))
    assert [b.get("message") for b in point["blockers"]] == [told]
    assert "unknown request key `lng` ignored (did you mean `lon`?)" in point["warnings"]
    code, _, lines = run_velmor(["sample-point-timeseries", "--date", DATE, "--cycle", str(CYCLE), "--source", "aws",
                                 "--forecast-hours", "6,7", "--lat", repr(lat), "--lon", repr(lon),
                                 "--variable", "temperature_2m_c"], tmp_path)
    assert (code, lines) == (0, [f"velmor: f007 has no values: {told}"])


def test_a_windowed_map_carries_its_identity_and_a_request_read_from_standard_input(world, tmp_path):
    set_faults(world, [])
    lat, lon, _ = eccodes_point(world, 6)
    request = {"date_yyyymmdd": DATE, "cycle_utc": CYCLE, "forecast_hour": 6, "source": "aws",
               "bounds": [lon - 1.0, lon + 1.0, lat - 0.6, lat + 0.6],
               "products": ["qpf_6h", "2m_temperature_10m_winds"], "out_dir": str(tmp_path / "out"),
               "cache_dir": str(tmp_path / "cache")}
    run = subprocess.run(velmor_command() + ["render-maps", "--request", "-"], input=json.dumps(request),
                         capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert run.returncode == 0, run.stderr
    [domain] = json.loads(run.stdout)["domains"]
    [windowed] = domain["windowed"]["products"]
    data = Path(windowed["output_path"]).read_bytes()
    import hashlib
    assert windowed["content_identity"] == {"bytes_len": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    assert (windowed["product"], windowed["recipe_slug"]) == ("Qpf6h", "qpf_6h")
    # The same bound as a file: more than 4 MiB is refused.
    run = subprocess.run(velmor_command() + ["render-maps", "--request", "-"], input=" " * (4 * 2**20 + 1),
                         capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert run.returncode == 2 and "holds more than 4194304 bytes (4 MiB)" in run.stderr
