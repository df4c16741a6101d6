"""The discovery functions against the model-file world on a local server: the newest run, the
answering forecast hours of a run and every candidate's availability."""
import importlib.util
import json
import socket
import time
from pathlib import Path

import pytest

import velmor

# What a refused model or source name is told after its name.
MODELS = ("expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, "
          "hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf")
SOURCES = "expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, aifs-inference or earth2-archive"

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[1] / "support" / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("world")
    runs = ["hrrr:20240229:22:0,2:aws", "hrrr:20240229:21:0:nomads", "gfs:20240301:06:0,3:nomads,aws"]
    with model_world.served_world(root, runs) as port:
        yield port


def test_latest_run_falls_back_to_the_previous_day(world):
    text = velmor.latest_run_json("hrrr", "20240301")
    assert json.loads(text) == {"model": "Hrrr", "cycle": {"date_yyyymmdd": "20240229", "hour_utc": 22},
                                "source": "Aws"}
    assert text.startswith('{\n  "model": "Hrrr",\n  "cycle": {\n    "date_yyyymmdd"')
    assert json.loads(velmor.latest_run_json(" HRRR ", "20240301", source="nomads")) == {
        "model": "Hrrr", "cycle": {"date_yyyymmdd": "20240229", "hour_utc": 21}, "source": "Nomads"}
    assert json.loads(velmor.latest_run_json("gfs", "20240301", forecast_hour=3))["cycle"]["hour_utc"] == 6


@pytest.mark.parametrize("args, message", [
    (("hrrr", "20240301", "google", 5), "no working source found for model 'hrrr' while probing latest availability"
                                        ": no run of 20240301 or 20240229 on google has f005"),
    # Not one of the model's sources: nothing is tried.
    (("nam", "20240301", "google"), "no working source found for model 'nam' while probing latest availability"),
])
def test_latest_run_without_an_answer_is_a_runtime_error(world, args, message):
    with pytest.raises(RuntimeError) as info:
        velmor.latest_run_json(*args)
    assert str(info.value) == message


def test_available_forecast_hours(world):
    assert velmor.available_forecast_hours_json("hrrr", "20240229", 22) == "[\n  0,\n  2\n]"
    assert json.loads(velmor.available_forecast_hours_json("gfs", "20240301", 6, source="aws")) == [0, 3]
    assert velmor.available_forecast_hours_json("gfs", "20240301", 24) == "[]"
    assert velmor.available_forecast_hours_json("gfs", "2024-03-01", 6) == "[]"


def test_probe_sources_reports_every_candidate(world):
    probes = json.loads(velmor.probe_sources_json("hrrr", "20240229", 21, 0, variable_patterns=["TMP"]))
    assert [(p["source"], p["available"]) for p in probes] == [
        ("Nomads", True), ("Aws", False), ("Google", False), ("Azure", False)]
    assert list(probes[0]) == ["source", "available", "grib_url", "idx_url"]
    assert probes[0]["grib_url"].endswith("/hrrr.20240229/conus/hrrr.t21z.wrfsfcf00.grib2")
    assert probes[0]["idx_url"] == probes[0]["grib_url"] + ".idx"
    assert probes[3]["idx_url"] is None
    one = json.loads(velmor.probe_sources_json("hrrr", "20240229", 22, 2, product="sfc", source="aws"))
    assert [(p["source"], p["available"]) for p in one] == [("Aws", True)]


def test_probe_sources_of_a_local_archive(tmp_path, monkeypatch):
    (tmp_path / "aifs" / "20240301T00Z").mkdir(parents=True)
    (tmp_path / "aifs" / "20240301T00Z" / "lead006.nc").write_bytes(b"CDF\x01")
    monkeypatch.setenv("VELMOR_EARTH2_ARCHIVE", str(tmp_path))
    probes = json.loads(velmor.probe_sources_json("aifs", "20240301", 0, 6, source="earth2-archive"))
    assert probes == [{"source": "Earth2Archive", "available": True,
                       "grib_url": "file://" + str(tmp_path / "aifs" / "20240301T00Z" / "lead006.nc"), "idx_url": None}]
    assert velmor.available_forecast_hours_json("aifs", "20240301", 0, source="earth2-archive") == "[\n  6\n]"


@pytest.mark.parametrize("call, kind, message", [
    (lambda: velmor.latest_run_json("nope", "20240301"), ValueError, f"unknown model 'nope'; {MODELS}"),
    (lambda: velmor.latest_run_json("hrrr", "20240301", source="ftp"), ValueError, f"unknown source 'ftp'; {SOURCES}"),
    (lambda: velmor.available_forecast_hours_json("x", "20240301", 0), ValueError, f"unknown model 'x'; {MODELS}"),
    (lambda: velmor.probe_sources_json("hrrr", "2024", 0, 0), ValueError,
     "invalid cycle date '2024', expected YYYYMMDD"),
    (lambda: velmor.probe_sources_json("hrrr", "20240301", 24, 0), ValueError, "invalid cycle hour 24, expected 0..23"),
    (lambda: velmor.probe_sources_json("hrrr", "20240301", 0, 1000), ValueError, "invalid forecast hour 1000"),
    (lambda: velmor.probe_sources_json("aifs", "20240301", 0, 6, source="aifs-inference"), RuntimeError,
     "earth2 archive error: VELMOR_AIFS_INFERENCE_ARCHIVE is not set for aifs-inference source"),
])
def test_argument_and_run_errors(call, kind, message, monkeypatch):
    monkeypatch.delenv("VELMOR_AIFS_INFERENCE_ARCHIVE", raising=False)
    monkeypatch.delenv("VELMOR_EARTH2_ARCHIVE", raising=False)
    with pytest.raises(kind) as info:
        call()
    assert str(info.value) == message


def test_signatures_and_registration():
    assert velmor.latest_run_json.__text_signature__ == "(model, date, source=None, forecast_hour=None)"
    assert velmor.available_forecast_hours_json.__text_signature__ == "(model, date, hour, product=None, source=None)"
    assert velmor.probe_sources_json.__text_signature__ == (
        "(model, date, hour, forecast_hour, product=None, source=None, variable_patterns=None)")
    with pytest.raises(TypeError):
        velmor.probe_sources_json("hrrr", "20240301", 0, 0, variable_patterns="TMP")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_an_unreachable_host_fails_only_its_own_candidates(world, tmp_path, monkeypatch):
    dead = f"http://127.0.0.1:{closed_port()}/files"
    monkeypatch.setenv("VELMOR_GOOGLE_HRRR_BASE_URL", dead)
    monkeypatch.setenv("VELMOR_AZURE_HRRR_BASE_URL", dead)
    # The hosts after the one that answers are unreachable: the search still finds the run.
    assert json.loads(velmor.latest_run_json("hrrr", "20240301")) == {
        "model": "Hrrr", "cycle": {"date_yyyymmdd": "20240229", "hour_utc": 22}, "source": "Aws"}
    # A date the server has no run of says so, and names what could not be asked.
    log = tmp_path / "requests.log"
    monkeypatch.setenv("VELMOR_NOMADS_REQUEST_LOG", str(log))
    monkeypatch.setenv("VELMOR_NOMADS_RATE_STATE", str(tmp_path / "pacing.state"))
    monkeypatch.setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "60")
    with pytest.raises(RuntimeError) as info:
        velmor.latest_run_json("hrrr", "20240220")
    assert str(info.value) == ("no working source found for model 'hrrr' while probing latest availability: "
                               "no run of 20240220 or 20240219 on nomads or aws; google, azure unreachable")
    # The probes of the NOAA server keep its pacing: one probe per cycle of the two days, each
    # sent at least the interval after the one before (the log's times are taken after each
    # request, so only the whole span is held to the interval, less a little for the last).
    probes = [json.loads(line) for line in log.read_text().splitlines()]
    probes = [p for p in probes if p["kind"] == "get_range"]
    assert len(probes) == 48
    starts = [p["ts_ms"] - p["elapsed_ms"] for p in probes]
    assert starts[-1] - starts[0] >= 47 * 60 - 30


def test_a_search_whose_every_host_is_unreachable_ends_at_once(world, monkeypatch):
    dead = f"http://127.0.0.1:{closed_port()}/files"
    for name in ["VELMOR_NOMADS_BASE_URL", "VELMOR_AWS_HRRR_BASE_URL", "VELMOR_GOOGLE_HRRR_BASE_URL",
                 "VELMOR_AZURE_HRRR_BASE_URL"]:
        monkeypatch.setenv(name, dead)
    start = time.monotonic()
    with pytest.raises(RuntimeError) as info:
        velmor.latest_run_json("hrrr", "20240301")
    assert time.monotonic() - start < 10
    assert str(info.value).startswith("no working source found for model 'hrrr' while probing latest availability: "
                                      f"nomads, aws, google, azure unreachable (could not reach {dead[:-6]}: ")
