"""prepare_model_data_json against the model-file world on a local server: the plan of every
product, one download per key, the cache on the second run, the defaults and the refusals."""
import importlib.util
import json
import subprocess
import sys
import sysconfig
import urllib.request
from pathlib import Path

import pytest

import velmor

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[1] / "support" / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)
_spec = importlib.util.spec_from_file_location(
    "gil_counter", Path(__file__).resolve().parents[1] / "support" / "gil_counter.py")
gil_counter = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gil_counter)

DATE = "20240301"
SFC0 = "/files/nomads/pub/data/nccf/com/hrrr/prod/hrrr.20240301/conus/hrrr.t12z.wrfsfcf00.grib2"
SFC1 = SFC0.replace("f00", "f01")
PRS0 = SFC0.replace("wrfsfc", "wrfprs")
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("prepare_world")
    with model_world.served_world(root, [f"hrrr:{DATE}:12:0,1:nomads"]) as port:
        yield port, root


def stats(port):
    return json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["counts"]


def prepare(cache, **fields):
    request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "cache_dir": str(cache), **fields}
    text = velmor.prepare_model_data_json(json.dumps(request))
    report = json.loads(text)
    # A value tree: every object's keys sorted, two-space indentation, "[]" when empty.
    assert text == json.dumps(report, indent=2, sort_keys=True, ensure_ascii=False)
    return report


def test_default_product_warms_each_hour_once_then_answers_from_the_cache(world, tmp_path):
    port, _ = world
    before = stats(port)
    first = prepare(tmp_path, forecast_hours=[0, 1])
    assert first["requested_products"] == ["2m_temperature_10m_winds"]
    assert (first["planned_fetch_count"], first["prepared_count"], first["cache_hits"]) == (2, 2, 0)
    assert (first["ok"], first["partial"], first["error_count"], first["errors"]) == (True, False, 0, [])
    assert [(e["forecast_hour"], e["fetch_product"], e["plan_kind"], e["fetch_policy"], e["fetch_mode"])
            for e in first["prepared"]] == [(h, "sfc", "plot_recipe_fetch_plan", "PreferIndexedSubset",
                                             "WholeFileStructuredExtract") for h in (0, 1)]
    entry = first["prepared"][0]
    assert entry["source"] == "Nomads" and entry["url"].endswith(SFC0)
    assert "TMP:2 m above ground" in entry["variable_patterns"]
    assert Path(entry["cache_path"]).stat().st_size == entry["bytes"]
    assert Path(entry["metadata_path"]).is_file()
    assert first["total_bytes"] == sum(e["bytes"] for e in first["prepared"])
    assert (first["model"], first["source"], first["cycle_utc"], first["use_cache"]) == ("Hrrr", None, 12, True)

    again = prepare(tmp_path, forecast_hours=[0, 1])
    assert again["cache_hits"] == 2
    assert [e["cache_hit"] for e in again["prepared"]] == [True, True]
    after = stats(port)
    assert {p: after.get(p, 0) - before.get(p, 0) for p in (SFC0, SFC1)} == {SFC0: 1, SFC1: 1}


def test_one_download_per_key_on_the_pool_in_job_order(world, tmp_path):
    port, _ = world
    before = stats(port)
    # Two products of the same family and patterns share their downloads; repeated hours and
    # repeated products add nothing.
    report = prepare(tmp_path, products=["2m_temperature_10m_winds", "2m_temperature_10m_winds", "prs"],
                     forecast_hours=[1, 0, 1], download_workers=8, use_cache=False)
    assert report["download_workers"] == 8
    assert report["planned_fetch_count"] == 4
    assert [(e["requested_product"], e["forecast_hour"]) for e in report["prepared"]] == [
        ("2m_temperature_10m_winds", 1), ("2m_temperature_10m_winds", 0), ("prs", 1), ("prs", 0)]
    fallback = report["prepared"][2]
    assert (fallback["plan_kind"], fallback["fetch_policy"], fallback["fetch_mode"], fallback["variable_patterns"]) == (
        "direct_product_fallback", None, None, [])
    assert fallback["plan_error"].startswith("unknown plot recipe 'prs'")
    after = stats(port)
    assert {p: after.get(p, 0) - before.get(p, 0) for p in (SFC0, SFC1, PRS0)} == {SFC0: 1, SFC1: 1, PRS0: 1}


@pytest.mark.parametrize("fields, expect", [
    ({"forecast_hours": [], "forecast_hour": 1}, {"forecast_hours": [1], "planned_fetch_count": 1}),
    ({}, {"forecast_hours": [0], "planned_fetch_count": 1}),
    ({"no_cache": True, "use_cache": True}, {"use_cache": False}),
    ({"use_cache": False}, {"use_cache": False}),
    ({"download_workers": 0}, {"download_workers": 1}),
    # The pool is capped; the report shows the workers that ran.
    ({"download_workers": 10_000}, {"download_workers": 32}),
    ({"products": []}, {"requested_products": ["2m_temperature_10m_winds"]}),
])
def test_defaults(world, tmp_path, fields, expect):
    report = prepare(tmp_path, **fields)
    assert {k: report[k] for k in expect} == expect


def test_skipped_unbuilt_and_failed_entries(world, tmp_path):
    report = prepare(tmp_path, products=["DCAPE", "dcape", "2m_temperature_10m_winds"], forecast_hours=[0, 5])
    assert (report["skipped_fetch_count"], report["prepared_count"]) == (2, 1)
    skipped = report["errors"][0]
    assert skipped == {"requested_product": "DCAPE", "fetch_product": "DCAPE", "plan_kind": "derived_recipe_no_fetch_plan",
                       "stage": "plan_fetch", "skipped": True, "variable_patterns": [],
                       "plan_error": skipped["plan_error"],
                       "error": "Derived map product does not have a precise GRIB fetch warm plan; skipping full-file "
                                "fallback warm so render/Sovrent can build it from the needed fields."}
    failed = report["errors"][2]
    assert (failed["stage"], failed["forecast_hour"], failed["plan_kind"]) == ("fetch", 5, "plot_recipe_fetch_plan")
    assert (report["error_count"], report["fatal_error_count"], report["ok"], report["partial"]) == (3, 1, True, True)

    only_skipped = prepare(tmp_path, products=["dcape"])
    assert (only_skipped["ok"], only_skipped["partial"], only_skipped["fatal_error_count"],
            only_skipped["planned_fetch_count"]) == (True, False, 0, 0)
    all_failed = prepare(tmp_path, forecast_hours=[5])
    assert (all_failed["ok"], all_failed["partial"]) == (False, False)


@pytest.mark.parametrize("model, product", [
    # HRRR's URL rules give their surface file to any word they do not know; GFS's refuse it.
    ("hrrr", "nonsense_product"), ("hrrr", "../../escape"), ("hrrr", "surface"), ("gfs", "../../escape"),
    ("hrrr", "sbcape_typo"),
])
def test_a_product_that_names_nothing_is_refused_before_any_request(world, tmp_path, model, product):
    port, _ = world
    before = sum(stats(port).values())
    request = {"date_yyyymmdd": DATE, "cycle_utc": 12 if model == "hrrr" else 0, "model": model,
               "products": ["2m_temperature_10m_winds", product], "cache_dir": str(tmp_path / "cache")}
    with pytest.raises(ValueError) as info:
        velmor.prepare_model_data_json(json.dumps(request))
    # The model's products are too many to list: the refusal says where they are.
    assert str(info.value) == f"unknown or unsupported product '{product}' for model {model}; see velmor capabilities"
    assert sum(stats(port).values()) == before
    assert list(tmp_path.iterdir()) == []


def test_a_fallback_names_a_file_family_of_the_model(world, tmp_path):
    # The surface family by its own name, and the pressure file by a word the rules know.
    report = prepare(tmp_path, products=["sfc", "pressure"], forecast_hours=[0])
    assert [(e["plan_kind"], e["url"].endswith(u)) for e, u in zip(report["prepared"], (SFC0, PRS0))] == [
        ("direct_product_fallback", True), ("direct_product_fallback", True)]


def installed_velmor():
    """The installed command of the interpreter that runs the tests, else the module's entry."""
    script = Path(sysconfig.get_path("scripts")) / "velmor"
    return [str(script)] if script.exists() else CLI


def run_velmor(args, cwd):
    """Exit code, standard output and the lines of standard error the command writes itself."""
    run = subprocess.run(installed_velmor() + args, capture_output=True, text=True, cwd=cwd, timeout=120)
    return run.returncode, run.stdout, [line for line in run.stderr.splitlines() if line.startswith("velmor: ")]


def test_a_file_the_cache_could_not_keep_is_a_failure(world, tmp_path):
    # The cache folder can be written, but a file stands where the run's folders would be made.
    cache = tmp_path / "cache"
    cache.mkdir()
    (cache / "hrrr").write_text("a file where the model's folder would be")
    report = prepare(cache, forecast_hours=[0])
    assert (report["ok"], report["prepared_count"], report["fatal_error_count"]) == (False, 0, 1)
    [error] = report["errors"]
    assert error["stage"] == "fetch"
    assert error["error"].startswith(f"not kept: the cache folder {cache / 'hrrr'} cannot be made: a file stands "
                                     "in its place"), error["error"]
    assert f"fetch cache: could not store {cache}/" in error["error"]
    # Nothing it fetched is used: no text says so.
    assert "are used" not in json.dumps(report)
    assert any(w.endswith("; the fetched bytes were not kept") for w in report["warnings"]), report["warnings"]
    code, out, lines = run_velmor(["prepare-data", "--date", DATE, "--cycle", "12", "--cache-dir", str(cache)],
                                  tmp_path)
    assert code == 1
    assert lines[-1] == "velmor: " + json.loads(out)["errors"][0]["error"]
    assert not any("are used" in line for line in lines)
    # Without the cache nothing is kept, and the report names no cache file.
    [entry] = prepare(tmp_path / "unused", forecast_hours=[0], use_cache=False)["prepared"]
    assert (entry["cache_path"], entry["metadata_path"]) == (None, None)
    assert not (tmp_path / "unused").exists()


@pytest.mark.parametrize("where", ["under a file", "a file"])
def test_a_cache_folder_that_cannot_be_written_is_refused_before_any_fetch(world, tmp_path, where):
    port, _ = world
    blocked = tmp_path / "file"
    blocked.write_text("a file where the cache folder would be")
    cache = blocked / "cache" if where == "under a file" else blocked
    refusal = (f"the cache folder {cache} cannot be written (Not a directory): prepare-data keeps what it fetches "
               "there, so nothing was fetched. Choose a writable folder with --cache-dir (a request's `cache_dir`)")
    before = sum(stats(port).values())
    with pytest.raises(ValueError) as info:
        prepare(cache, forecast_hours=[0, 1])
    assert str(info.value) == refusal
    # The newest-run search, which asks the server, comes after the check too.
    code, out, lines = run_velmor(["prepare-data", "--date", DATE, "--forecast-hours", "0-1", "--cache-dir",
                                   str(cache)], tmp_path)
    assert (code, out, lines) == (2, "", ["velmor: " + refusal])
    assert sum(stats(port).values()) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file"]


def test_without_the_cache_it_says_the_fetched_bytes_were_not_kept(world, tmp_path):
    port, _ = world
    args = ["prepare-data", "--date", DATE, "--cycle", "12", "--forecast-hours", "0-1", "--no-cache"]
    for run in (1, 2):
        before = stats(port)
        code, out, lines = run_velmor(args, tmp_path)
        report = json.loads(out)
        assert (code, report["ok"], report["use_cache"], report["prepared_count"]) == (0, True, False, 2)
        warning = (f"prepare-data ran without the cache (--no-cache, a request's `no_cache`): the 2 fetched files ({report['total_bytes']} "
                   "bytes) were not kept, so a later run fetches them again")
        # One line on standard error, the same in the report.
        assert lines == ["velmor: warning: " + warning]
        assert report["warnings"] == [warning]
        assert "are used" not in out
        # Nothing kept: the default cache folder is not even made, and the second run fetches the
        # files again.
        assert sorted(p.name for p in tmp_path.iterdir()) == []
        after = stats(port)
        assert after.get(SFC0, 0) > before.get(SFC0, 0), run
        assert after.get(SFC1, 0) > before.get(SFC1, 0), run


def test_latest_run_search_settles_cycle_and_source(world, tmp_path):
    request = {"date_yyyymmdd": DATE, "cache_dir": str(tmp_path), "source": None}
    report = json.loads(velmor.prepare_model_data_json(json.dumps(request)))
    assert (report["cycle_utc"], report["source"], report["prepared_count"]) == (12, "Nomads", 1)


# What a refused model or source name is told after its name.
MODELS = ("expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, "
          "hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf")
SOURCES = "expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, aifs-inference or earth2-archive"


@pytest.mark.parametrize("request_json, kind, message", [
    ("{", ValueError, "Invalid prepare-model-data request: EOF while parsing an object at line 1 column 1"),
    ('{"download_workers": "8"}', ValueError,
     'Invalid prepare-model-data request: invalid type: string "8", expected usize at line 1 column 24'),
    ('{"download_workers": -1}', ValueError,
     "Invalid prepare-model-data request: invalid value: integer `-1`, expected usize at line 1 column 23"),
    ('{"date": "20240301", "date_yyyymmdd": "20240301"}', ValueError,
     "Invalid prepare-model-data request: duplicate field `date_yyyymmdd` at line 1 column 36"),
    ('{"model": "xyz"}', ValueError, f"unknown model 'xyz'; {MODELS}"),
    ('{"cycle_utc": 0}', ValueError, "prepare-model-data request requires date_yyyymmdd"),
    ('{"date": "20240301", "source": "ftp"}', ValueError, f"unknown source 'ftp'; {SOURCES}"),
    ('{"date": "2024-03-01", "cycle": 12}', ValueError, "invalid cycle date '2024-03-01', expected YYYYMMDD"),
    ('{"date": "20240230", "cycle": 30}', ValueError, "invalid cycle date '20240230', expected YYYYMMDD"),
    ('{"date": "20240301", "cycle": 24}', ValueError, "invalid cycle hour 24, expected 0..23"),
    ('{"date": "20240301", "model": "nam", "source": "google"}', RuntimeError,
     "no working source found for model 'nam' while probing latest availability"),
    # Hours no run publishes, refused before the run is searched for or anything is fetched.
    ('{"date": "20240301", "cycle": 12, "forecast_hour": 99}', ValueError,
     "unsupported forecast hour '99' for model 'hrrr' cycle '12z': the 12z run publishes f000 to f048"),
    ('{"date": "20240301", "cycle": 13, "forecast_hours": [0, 1000]}', ValueError,
     "unsupported forecast hour '1000' for model 'hrrr' cycle '13z': the 13z run publishes f000 to f018"),
    ('{"date": "20240301", "forecast_hour": 49}', ValueError,
     "unsupported forecast hour '49' for model 'hrrr' cycle '00z': no cycle of the model publishes it; the "
     "longest run (00z) publishes f000 to f048"),
])
def test_refusals(world, request_json, kind, message):
    port, _ = world
    before = sum(stats(port).values())
    with pytest.raises(kind) as info:
        velmor.prepare_model_data_json(request_json)
    # The reader's words first, then what is wrong in the request's own words.
    assert str(info.value) == message or str(info.value).startswith(message + " ("), str(info.value)
    if "forecast_hour" in request_json:
        assert sum(stats(port).values()) == before


def test_the_command_line_refuses_hours_past_the_run(world, tmp_path):
    port, _ = world
    before = sum(stats(port).values())
    run = subprocess.run(CLI + ["prepare-data", "--date", DATE, "--cycle", "12", "--forecast-hour", "99",
                                "--cache-dir", str(tmp_path)], capture_output=True, timeout=120)
    assert (run.returncode, run.stdout) == (2, b"")
    assert run.stderr.decode() == ("velmor: unsupported forecast hour '99' for model 'hrrr' cycle '12z': "
                                   "the 12z run publishes f000 to f048\n")
    assert sum(stats(port).values()) == before


def test_the_interpreter_lock_is_released_while_downloads_run(world, tmp_path, monkeypatch):
    port, _ = world
    # Every file of the NOAA server answers after 300 ms.
    monkeypatch.setenv("VELMOR_NOMADS_BASE_URL", f"http://localhost:{port}/slow/300/1000/nomads")
    with gil_counter.GilCounter() as ticks:
        report = prepare(tmp_path, forecast_hours=[0])
    assert report["prepared_count"] == 1
    assert ticks.during > 0

