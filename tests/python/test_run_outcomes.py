"""Failures that must not look like success, against the model world on a local server: runs
that draw nothing (exit code, the first cause on stderr, manifests that say "failed"), requests
refused before any download, discovery calls that cannot reach their host, Ctrl-C during a
render, and the fetch mode each input reports beside what the server was asked."""
import importlib.util
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import urllib.request
from pathlib import Path

import pytest

import velmor

_support = Path(__file__).resolve().parents[1] / "support"
_spec = importlib.util.spec_from_file_location("model_world", _support / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

DATE = "20240301"
RUN = f"hrrr:{DATE}:12:0:nomads,aws:full:grid=180x106,30000"
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("run_outcomes_world")
    with model_world.served_world(root, [RUN]) as port:
        yield port, root


def server_log(port):
    return json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["log"]


def cli(*words, cwd):
    run = subprocess.run(CLI + list(words), capture_output=True, cwd=cwd, timeout=120)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def files_under(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


# ---- runs that produce nothing ------------------------------------------------------------------

# (words, exit code, stderr line start, whether the server is asked at all)
NOTHING_DRAWN = [
    (["--date", "20240302", "--cycle", "12"], 1, "velmor: hrrr 12z run of 20240302 f000 not found (nomads: HTTP 404)",
     True),
    (["--cycle", "12", "--forecast-hour", "99"], 2,
     "velmor: unsupported forecast hour '99' for model 'hrrr' cycle '12z': the 12z run publishes "
     "f000 to f048", False),
    (["--forecast-hour", "99"], 2,
     "velmor: unsupported forecast hour '99' for model 'hrrr' cycle '00z': no cycle of the model "
     "publishes it; the longest run (00z) publishes f000 to f048", False),
    (["--cycle", "12", "--width", "0"], 2, "velmor: invalid render canvas size: width=0, height=1100",
     False),
    (["--cycle", "12", "--width", "100000"], 2,
     "velmor: invalid --width value '100000': expected a whole number from 1 to 10000", False),
]


@pytest.mark.parametrize("words, code, stderr_start, asks", NOTHING_DRAWN)
def test_a_run_that_draws_nothing_fails_on_the_command_line(world, tmp_path, words, code, stderr_start, asks):
    port, root = world
    before = len(server_log(port))
    words = words if "--date" in words else ["--date", DATE] + words
    rc, out, err = cli("render-maps", *words, "--out-dir", str(tmp_path / "maps"), "--cache-dir",
                       str(tmp_path / "cache"), cwd=tmp_path)
    lines = err.splitlines()
    said = [line for line in lines if line.startswith("velmor: ")]
    assert rc == code, err
    assert said[-1].startswith(stderr_start), err
    assert (len(server_log(port)) > before) == asks
    written = files_under(tmp_path / "maps") if (tmp_path / "maps").exists() else []
    # Nothing but the run manifests.
    assert all("_run_manifest" in name for name in written), written
    if code == 1:
        # The report is printed as always; each blocked recipe is listed once, by its cause.
        [domain] = json.loads(out)["domains"]
        assert [b["recipe_slug"] for b in domain["direct"]["blockers"]] == ["2m_temperature_10m_winds"]
        # The report keeps the lane's and the download layer's own words; stderr names the run the
        # server lacks first, then what the lane was doing and the source's account.
        reason = domain["direct"]["blockers"][0]["reason"]
        url = reason.split("HTTP request failed for ")[1].split(": ")[0]
        assert reason.count(url) == 2
        assert lines[lines.index(said[-1]):] == [
            stderr_start, "  the sfc fields the maps need could not be fetched from nomads",
            f"  nomads: {url}: status code 404"], err
        manifest = json.loads(Path(domain["publication_manifest_path"]).read_text())
        assert (manifest["state"], manifest["detail"]) == ("failed", "1 artifact(s) blocked")
    else:
        assert out == "" and written == []


def test_the_module_returns_the_report_of_a_run_that_drew_nothing(world, tmp_path):
    _, root = world
    request = {"date_yyyymmdd": "20240302", "cycle_utc": 12, "out_dir": str(tmp_path / "maps"),
               "cache_dir": str(tmp_path / "cache")}
    report = json.loads(velmor.render_maps_json(json.dumps(request)))
    [domain] = report["domains"]
    assert domain["summary"]["output_count"] == 0
    assert len(domain["direct"]["blockers"]) == 1
    # Intake refusals raise before anything is fetched.
    for extra, text in [({"forecast_hour": 99}, "unsupported forecast hour '99' for model 'hrrr' cycle '12z'"),
                        ({"output_width": 0}, "invalid render canvas size: width=0, height=1100")]:
        with pytest.raises(ValueError, match=text):
            velmor.render_maps_json(json.dumps({**request, "date_yyyymmdd": DATE, **extra}))


def test_a_run_that_draws_its_maps_exits_0(world, tmp_path):
    rc, out, err = cli("render-maps", "--date", DATE, "--cycle", "12", "--out-dir", str(tmp_path / "maps"),
                       "--cache-dir", str(tmp_path / "cache"), cwd=tmp_path)
    assert rc == 0, err
    [domain] = json.loads(out)["domains"]
    assert domain["summary"]["output_count"] == 1
    assert json.loads(Path(domain["publication_manifest_path"]).read_text())["state"] == "complete"


# ---- hosts that cannot be reached ---------------------------------------------------------------

def closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("base, cause", [
    (f"http://127.0.0.1:{closed_port()}", "Failed to connect to 127.0.0.1 port"),
    ("http://no-such-host.invalid", "Could not resolve host: no-such-host.invalid"),
])
def test_discovery_fails_fast_with_the_cause_when_the_host_cannot_be_reached(tmp_path, monkeypatch, base, cause):
    for name in model_world.model_world_settings(1):
        monkeypatch.setenv(name, base + "/files")
    monkeypatch.setenv("VELMOR_NOMADS_RATE_STATE", str(tmp_path / "pacing.state"))
    monkeypatch.setenv("VELMOR_NOMADS_REQUEST_LOG", str(tmp_path / "requests.log"))
    monkeypatch.setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "20")
    for proxy in ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]:
        monkeypatch.delenv(proxy, raising=False)
    calls = [lambda: velmor.latest_run_json("hrrr", DATE),
             lambda: velmor.latest_run_json("gfs", DATE),
             lambda: velmor.available_forecast_hours_json("gfs", DATE, 0),
             lambda: velmor.available_forecast_hours_json("hrrr", DATE, 12, source="aws")]
    for call in calls:
        start = time.monotonic()
        with pytest.raises(RuntimeError) as info:
            call()
        assert time.monotonic() - start < 10
        assert f"could not reach {base}: {cause}" in str(info.value)
    # The command line without a cycle searches for the run, and fails with the cause.
    start = time.monotonic()
    rc, out, err = cli("prepare-data", "--date", DATE, "--cache-dir", str(tmp_path / "cache"), cwd=tmp_path)
    assert time.monotonic() - start < 10
    # A failure of the work itself, the network included, exits 1.
    assert (rc, out) == (1, "")
    assert err.startswith("velmor: no working source found for model 'hrrr' while probing latest availability: "
                          f"nomads, aws, google, azure unreachable (could not reach {base}: {cause}"), err


# ---- a host given up for the call ---------------------------------------------------------------

def retry_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("  Retry ")]


# (what stands for every host, the cause) per case: one closed port behind every source and the
# bucket; a name that does not resolve for each source, as offline, where only the first host
# given up pays its retries.
@pytest.mark.parametrize("hosts", ["one closed port", "names that do not resolve"])
def test_a_host_found_unreachable_is_given_up_for_the_whole_call(tmp_path, monkeypatch, capfd, hosts):
    port = closed_port()
    for i, name in enumerate(model_world.model_world_settings(1)):
        base = f"http://127.0.0.1:{port}" if hosts == "one closed port" else f"http://velmor-source-{i}.invalid"
        monkeypatch.setenv(name, base + "/files")
    bucket_host = f"localhost:{port}" if hosts == "one closed port" else "velmor-bucket.invalid"
    monkeypatch.setenv("VELMOR_GOES_BUCKET_ENDPOINT", "http://" + bucket_host)
    cause = "Failed to connect to " if hosts == "one closed port" else "Could not resolve host: "
    monkeypatch.setenv("VELMOR_NOMADS_RATE_STATE", str(tmp_path / "pacing.state"))
    monkeypatch.setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "20")
    for proxy in ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]:
        monkeypatch.delenv(proxy, raising=False)
    cache = str(tmp_path / "cache")
    commands = [
        # Seven hours, each with its own client.
        ["sample-point-timeseries", "--lat", "40", "--lon", "-100", "--date", DATE, "--cycle", "12",
         "--forecast-hour-end", "6", "--cache-dir", cache],
        # Every source of the model in turn.
        ["prepare-data", "--date", DATE, "--cycle", "12", "--forecast-hour", "1", "--cache-dir", cache],
        # Discovery, which would try again after a pause, and sixteen channels.
        ["render-satellite", "--cache-dir", cache, "--out-dir", str(tmp_path / "satellite")],
    ]
    for words in commands:
        rc, out, err = cli(*words, cwd=tmp_path)
        # The first host given up pays the three retries; nothing after it in the call does.
        assert len(retry_lines(err)) == 3, (words[0], err)
        assert cause in out + err, (words[0], out, err)
        if words[0] != "sample-point-timeseries":
            said = [line for line in err.splitlines() if not line.startswith("  Retry ")]
            # The first line names what could not be reached; the cause follows.
            assert rc == 1 and said and said[0].startswith("velmor: ") and "could not reach " in said[0], (
                words[0], rc, err)
            assert cause in "\n".join(said), (words[0], err)
    # The module's functions hold the host for their call alike.
    capfd.readouterr()
    report = json.loads(velmor.sample_point_timeseries_json(json.dumps(
        {"model": "hrrr", "date_yyyymmdd": DATE, "cycle_utc": 12, "forecast_hours": list(range(7)),
         "lat": 40.0, "lon": -100.0, "cache_dir": cache})))
    assert len(retry_lines(capfd.readouterr().err)) == 3
    assert all(h["values"] == dict.fromkeys(h["values"]) for h in report["hours"])


# ---- Ctrl-C -------------------------------------------------------------------------------------

@pytest.mark.parametrize("wait", ["slow server", "pacing"])
def test_ctrl_c_stops_a_render_against_a_slow_server(world, tmp_path, wait):
    port, root = world
    env = dict(os.environ)
    if wait == "slow server":
        # Every answer of the NOAA server waits 30 s.
        env["VELMOR_NOMADS_BASE_URL"] = f"http://localhost:{port}/slow/30000/1000/nomads"
    else:
        # A request to the NOAA server went out just now: the next one waits ten minutes for
        # its slot.
        state = tmp_path / "pacing.state"
        state.write_text(f"last_request_ms={int(time.time() * 1000)}\ncooldown_until_ms=0\n")
        env["VELMOR_NOMADS_RATE_STATE"] = str(state)
        env["VELMOR_NOMADS_MIN_INTERVAL_MS"] = "600000"
    # The child listens to Ctrl-C even where this run ignores it (started in the background):
    # an interpreter started with SIGINT ignored keeps it ignored.
    script = textwrap.dedent(f"""
        import json, signal, sys, velmor
        signal.signal(signal.SIGINT, signal.default_int_handler)
        print("start", flush=True)
        try:
            velmor.render_maps_json(json.dumps({{"date_yyyymmdd": "{DATE}", "cycle_utc": 12,
                                                 "out_dir": {str(tmp_path / 'maps')!r},
                                                 "cache_dir": {str(tmp_path / 'cache')!r}}}))
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(7)
    """)
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, cwd=tmp_path)
    assert proc.stdout.readline() == b"start\n"
    time.sleep(2.0)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    took = time.monotonic() - sent
    assert (proc.returncode, out) == (7, b"KeyboardInterrupt\n"), err
    # Generous for a loaded machine; the waits it cuts are 100 ms apart.
    assert took < 2.0, took
    # An interrupted request is not retried.
    assert b"(interrupted)" not in err, err
    left = [p for p in Path(tmp_path).rglob("*") if p.is_file()]
    assert not [p for p in left if p.suffix in (".lock", ".tmp") or ".tmp" in p.name or p.suffix == ".png"], left


# ---- fetch mode ---------------------------------------------------------------------------------

@pytest.mark.parametrize("source, mode, ranged", [
    ("nomads", "WholeFileStructuredExtract", False),
    ("aws", "IndexedSubset", True),
])
def test_fetch_mode_says_what_was_done(world, tmp_path, source, mode, ranged):
    port, root = world
    before = len(server_log(port))
    request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "source": source, "out_dir": str(tmp_path / "maps"),
               "cache_dir": str(tmp_path / "cache")}
    report = json.loads(velmor.render_maps_json(json.dumps(request)))
    [domain] = report["domains"]
    fetches = domain["direct"]["fetches"]
    assert fetches and {f["fetch_mode"] for f in fetches} == {mode}
    asked = [e for e in server_log(port)[before:] if e["path"].endswith("wrfsfcf00.grib2")]
    # A data range is any range but the one-byte probe.
    data_ranges = [e for e in asked if e.get("range") not in (None, "-", "bytes=0-0")]
    assert bool(data_ranges) == ranged, asked


# ---- partial results and what a request asked that was not done --------------------------------

def test_a_partial_result_names_what_it_left_out(world, tmp_path):
    common = ["--date", DATE, "--cycle", "12", "--cache-dir", str(tmp_path / "cache")]
    # A product the hour rules out beside one it allows: the other is drawn, the first named.
    rc, out, err = cli("render-maps", *common, "--product", "2m_temperature_10m_winds,qpf_6h",
                       "--out-dir", str(tmp_path / "maps"), cwd=tmp_path)
    assert rc == 0, err
    assert "velmor: qpf_6h not drawn: 6-h QPF requires forecast hour >= 6" in err.splitlines(), err
    assert len(list((tmp_path / "maps").rglob("*.png"))) == 1
    # The world has f000 only: f001 of the same run is left out, and said to be.
    rc, out, err = cli("prepare-data", *common, "--forecast-hours", "0-1", cwd=tmp_path)
    assert rc == 0 and json.loads(out)["partial"] is True, err
    lines = [line for line in err.splitlines() if " not prepared: " in line]
    assert len(lines) == 1 and lines[0].startswith("velmor: ") and " f001 not prepared: " in lines[0], err
    rc, out, err = cli("sample-point-timeseries", *common, "--forecast-hours", "0,1", "--lat", "35.2", "--lon",
                       "-97.4", "--variables", "t2m", cwd=tmp_path)
    report = json.loads(out)
    assert rc == 0 and report["hours"][0]["values"]["temperature_2m_c"] is not None, err
    [line] = [line for line in err.splitlines() if line.startswith("velmor: f001")]
    assert line.startswith("velmor: f001 has no values: "), err


def test_unknown_keys_and_replaced_options_are_warned(world, tmp_path):
    request = tmp_path / "request.json"
    request.write_text(json.dumps({"date": DATE, "cycle_utc": 12, "domian": "southern_plains",
                                   "product": ["sbcape"], "out_dir": str(tmp_path / "maps"),
                                   "cache_dir": str(tmp_path / "cache")}))
    rc, out, err = cli("render-maps", "--request", str(request), "--cycle", "12", "--product",
                       "2m_temperature_10m_winds", cwd=tmp_path)
    warnings = ["unknown request key `domian` ignored (did you mean `domain`?)",
                "unknown request key `product` ignored (did you mean `products`?)",
                "option `--cycle` ignored: the request file replaces the command-line options",
                "option `--product` ignored: the request file replaces the command-line options"]
    assert rc == 0, err
    assert [line for line in err.splitlines() if line.startswith("velmor: warning: ")] == [
        f"velmor: warning: {w}" for w in warnings]
    report = json.loads(out)
    assert report["warnings"] == warnings
    # The module's report says the same of its request.
    report = json.loads(velmor.render_maps_json(json.dumps(
        {"date": DATE, "cycle_utc": 12, "prodcts": ["sbcape"], "zz_unrelated_key": 1,
         "out_dir": str(tmp_path / "maps2"), "cache_dir": str(tmp_path / "cache")})))
    assert report["warnings"] == ["unknown request key `prodcts` ignored (did you mean `products`?)",
                                  "unknown request key `zz_unrelated_key` ignored"]


# The other lanes of the model world: (command, module function, the lane's request without the
# misspelt key, the misspelt key and the key it is near, an option the request file replaces).
def _point_request(tmp_path):
    return {"date": DATE, "cycle_utc": 12, "lat": 35.2, "lon": -97.4, "forecast_hours": [0],
            "variables": ["t2m"], "cache_dir": str(tmp_path / "cache")}


REQUEST_WARNING_LANES = [
    ("prepare-data", velmor.prepare_model_data_json,
     lambda tmp_path: {"date": DATE, "cycle_utc": 12, "forecast_hour": 0, "cache_dir": str(tmp_path / "cache")},
     ("forcast_hours", [0, 1]), "forecast_hours", ["--source", "aws"]),
    ("sample-point-timeseries", velmor.sample_point_timeseries_json, _point_request,
     ("methd", "idw"), "method", ["--lat", "10"]),
]


@pytest.mark.parametrize("command,function,clean,typo,near,option", REQUEST_WARNING_LANES,
                         ids=[lane[0] for lane in REQUEST_WARNING_LANES])
def test_every_lane_reports_unknown_keys_and_replaced_options(world, tmp_path, command, function, clean, typo,
                                                              near, option):
    key_warning = f"unknown request key `{typo[0]}` ignored (did you mean `{near}`?)"
    option_warning = f"option `{option[0]}` ignored: the request file replaces the command-line options"
    request = tmp_path / "request.json"
    request.write_text(json.dumps({**clean(tmp_path), typo[0]: typo[1]}))
    rc, out, err = cli(command, "--request", str(request), *option, cwd=tmp_path)
    assert rc == 0, err
    assert [line for line in err.splitlines() if line.startswith("velmor: warning: ")] == [
        f"velmor: warning: {key_warning}", f"velmor: warning: {option_warning}"]
    assert json.loads(out)["warnings"] == [key_warning, option_warning]
    # The module's report says the same of its request, and nothing of a clean one.
    assert json.loads(function(json.dumps({**clean(tmp_path), typo[0]: typo[1]})))["warnings"] == [key_warning]
    assert "warnings" not in json.loads(function(json.dumps(clean(tmp_path))))
    request.write_text(json.dumps(clean(tmp_path)))
    rc, out, err = cli(command, "--request", str(request), cwd=tmp_path)
    assert rc == 0 and "velmor: warning: " not in err and "warnings" not in json.loads(out), err


# ---- a fetch that every source failed, in few words ---------------------------------------------

def urls_in(text):
    import re
    return re.findall(r"https?://[^\s]+?(?=: |\s|$)", text)


# (command words, the failure's first line, the sources of the lines below): f001 is not in the
# world; google and azure stand at a port where nothing listens.
EVERY_SOURCE = ["nomads", "aws", "google", "azure"]
MISSING_HOUR = [
    (["prepare-data", "--forecast-hour", "1"],
     f"velmor: hrrr 12z run of {DATE} f001 not found (nomads, aws: HTTP 404; google, azure unreachable)", EVERY_SOURCE),
    # The point series reads the NOAA server unless told otherwise.
    (["sample-point-timeseries", "--forecast-hours", "1", "--lat", "35.2", "--lon", "-97.4", "--variables", "t2m"],
     f"velmor: hrrr 12z run of {DATE} f001 not found (nomads: HTTP 404)", ["nomads"]),
    (["render-maps", "--forecast-hour", "1"], f"velmor: hrrr 12z run of {DATE} f001 not found (nomads: HTTP 404)",
     ["the sfc fields the maps need could not be fetched from nomads", "nomads"]),
    (["render-maps", "--forecast-hour", "1", "--source", "google"],
     f"velmor: hrrr 12z run of {DATE} f001 not fetched: could not reach http://127.0.0.1:{{closed}} "
     "(google unreachable)", ["the sfc fields the maps need could not be fetched from google", "google"]),
]


@pytest.mark.parametrize("words, first, below", MISSING_HOUR, ids=[" ".join(w[:3]) for w, _, _ in MISSING_HOUR])
def test_a_missing_hour_is_told_in_one_short_line_and_its_detail_below(world, tmp_path, monkeypatch, words, first,
                                                                       below):
    closed = closed_port()
    for name, folder in [("VELMOR_GOOGLE_HRRR_BASE_URL", "google"), ("VELMOR_AZURE_HRRR_BASE_URL", "azure")]:
        monkeypatch.setenv(name, f"http://127.0.0.1:{closed}/files/{folder}")
    extra = ["--out-dir", str(tmp_path / "maps")] if words[0] == "render-maps" else []
    rc, out, err = cli(*words, "--date", DATE, "--cycle", "12", "--cache-dir", str(tmp_path / "cache"), *extra,
                       cwd=tmp_path)
    assert rc == 1 and json.loads(out), err
    said = [line for line in err.splitlines() if not line.startswith("  Retry ")]
    assert said[0] == first.format(closed=closed), err
    # The detail follows: what the lane was doing and a line for each source; no URL twice.
    assert [line[2:].split(": ")[0] for line in said[1:]] == below, err
    assert all(line.startswith("  ") for line in said[1:]), err
    urls = urls_in("\n".join(said))
    assert urls and len(urls) == len(set(urls)), err
    assert all(len(line) <= 200 for line in said), err
    # The report keeps the download layer's own words.
    assert "all sources failed for hrrr f001: " in out


def test_a_partial_run_names_a_missing_hour_in_one_line(world, tmp_path):
    common = ["--date", DATE, "--cycle", "12", "--cache-dir", str(tmp_path / "cache")]
    rc, out, err = cli("prepare-data", *common, "--forecast-hours", "0-1", cwd=tmp_path)
    assert rc == 0, err
    [line] = [line for line in err.splitlines() if "not prepared" in line]
    assert line == (f"velmor: 2m_temperature_10m_winds f001 not prepared: hrrr 12z run of {DATE} f001 not found "
                    "(nomads, aws, google, azure: HTTP 404)"), err
    rc, out, err = cli("sample-point-timeseries", *common, "--forecast-hours", "0,1", "--lat", "35.2", "--lon",
                       "-97.4", "--variables", "t2m", cwd=tmp_path)
    assert rc == 0, err
    [line] = [line for line in err.splitlines() if line.startswith("velmor: f001")]
    assert line == f"velmor: f001 has no values: hrrr 12z run of {DATE} f001 not found (nomads: HTTP 404)", err


# ---- the newest-run search ----------------------------------------------------------------------

LOOKING = "velmor: looking for the newest hrrr run on nomads ..."


def recent_nomads_request(tmp_path, monkeypatch):
    """Pacing that makes the search wait: a cool-down that ends 1.5 s from now, then 150 ms
    between requests."""
    state = tmp_path / "pacing.state"
    now = int(time.time() * 1000)
    state.write_text(f"last_request_ms={now}\ncooldown_until_ms={now + 1500}\n")
    monkeypatch.setenv("VELMOR_NOMADS_RATE_STATE", str(state))
    monkeypatch.setenv("VELMOR_NOMADS_COOLDOWN_MS", "10000")
    monkeypatch.setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "150")


# Every command that searches for the newest run, and whether its search waits for the pacing.
SEARCHES = [
    (["render-maps"], True),
    (["prepare-data"], True),
    (["sample-point-timeseries", "--forecast-hours", "0", "--lat", "35.2", "--lon", "-97.4", "--variables", "t2m"],
     True),
    (["render-maps", "--source", "aws"], False),  # the buckets are not paced
    (["render-maps", "--cycle", "12"], False),    # no search
]


@pytest.mark.parametrize("words, waits", SEARCHES, ids=[" ".join(w[:3]) for w, _ in SEARCHES])
def test_a_search_that_waits_for_the_pacing_says_so_once(world, tmp_path, monkeypatch, words, waits):
    recent_nomads_request(tmp_path, monkeypatch)
    extra = ["--out-dir", str(tmp_path / "maps")] if words[0] == "render-maps" else []
    rc, out, err = cli(*words, "--date", DATE, "--cache-dir", str(tmp_path / "cache"), *extra, cwd=tmp_path)
    assert rc == 0, err
    assert err.splitlines().count(LOOKING) == (1 if waits else 0), err
    if waits:
        assert err.splitlines()[0] == LOOKING, err


def test_the_module_functions_that_search_say_so_too(world, tmp_path, monkeypatch, capfd):
    recent_nomads_request(tmp_path, monkeypatch)
    capfd.readouterr()
    run = json.loads(velmor.latest_run_json("hrrr", DATE))
    assert (run["cycle"], run["source"]) == ({"date_yyyymmdd": DATE, "hour_utc": 12}, "Nomads")
    assert capfd.readouterr().err.splitlines() == [LOOKING]
    recent_nomads_request(tmp_path, monkeypatch)
    report = json.loads(velmor.prepare_model_data_json(json.dumps(
        {"date_yyyymmdd": DATE, "forecast_hour": 0, "cache_dir": str(tmp_path / "cache")})))
    assert report["prepared_count"] >= 1
    assert capfd.readouterr().err.splitlines().count(LOOKING) == 1


def test_the_search_of_today_starts_at_the_cycle_that_has_begun(world, tmp_path):
    """Nothing of today or yesterday is on the server: every cycle that has begun is asked, the
    newest first, and none that has not."""
    port, _ = world
    today = time.strftime("%Y%m%d", time.gmtime())
    before = len(server_log(port))
    hour_before = time.gmtime().tm_hour
    with pytest.raises(RuntimeError, match="no run of"):
        velmor.latest_run_json("hrrr", today, source="nomads")
    hour_after = time.gmtime().tm_hour
    asked = [e["path"] for e in server_log(port)[before:]]
    todays = [p for p in asked if f"hrrr.{today}/" in p]
    assert todays and asked[0] == todays[0], asked[:3]
    first = int(todays[0].split("hrrr.t")[1][:2])
    assert first in (hour_before, hour_after), (todays[0], hour_before, hour_after)
    assert [int(p.split("hrrr.t")[1][:2]) for p in todays] == list(range(first, -1, -1))
