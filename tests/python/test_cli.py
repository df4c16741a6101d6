"""The `velmor` command line in subprocesses (words, exit code, stdout, stderr), the
capabilities document and the domain listing from Python."""
import datetime
import importlib.util
import json
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import sysconfig
import time
import urllib.request
from pathlib import Path

import pytest

import velmor

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[1] / "support" / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

_spec = importlib.util.spec_from_file_location(
    "memory_allowance", Path(__file__).resolve().parents[1] / "support" / "memory_allowance.py")
memory_allowance = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(memory_allowance)

ROOT = Path(__file__).resolve().parents[2]
# The command line of the module this test imports (the console script calls the same function).
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


def cli(*words, cwd=None, env=None):
    run = subprocess.run(CLI + list(words), capture_output=True, cwd=cwd, env=env, timeout=300)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def test_help_version_and_usage(tmp_path):
    # A missing command is a usage error, told in one line.
    assert cli(cwd=tmp_path) == (2, "", f"velmor: missing command; {COMMANDS}\n")
    code, out, err = cli("--help", cwd=tmp_path)
    assert (code, err) == (0, "")
    assert out.startswith("velmor 0.5.11\n\nUSAGE:\n  velmor capabilities\n")
    assert "--forecast-hours" in out
    assert out.count("\n") == 15
    assert "[--forecast-hour-end H]" in out and "Exit codes: 0 done, 1 the work failed" in out
    assert cli("--help", "render-maps") == (0, out, "")
    # prepare-data tries the model's sources in turn; its help says so.
    _, out, _ = cli("prepare-data", "--help")
    assert "from each of the model's sources in turn" in out and "source nomads" not in out
    assert cli("--version") == (0, "velmor 0.5.11\n", "")
    assert cli("version", "extra", "--x") == (0, "velmor 0.5.11\n", "")
    code, out, _ = cli("render-lightning", "--label", "-h")
    assert code == 0 and out.startswith("USAGE:\n  velmor render-lightning [--domain california]")
    _, out, _ = cli("render-satellite", "--help")
    # The satellite a request reads when it names none, and the bucket its listings go to.
    assert "[--satellite goes18]" in out and "Default ABI source: NOAA noaa-goes18 / ABI-L2-CMIPC." in out
    env = dict(os.environ, VELMOR_GOES18_BUCKET="my-goes-mirror")
    _, out, _ = cli("satellite", "--help", env=env)
    assert "Default ABI source: NOAA my-goes-mirror / ABI-L2-CMIPC." in out
    for command in ["capabilities", "list-domains", "domains", "prepare-data", "fetch", "render-maps", "render-map",
                    "sample-point-timeseries", "meteogram-data", "render-lightning", "render-satellite"]:
        code, out, err = cli(command, "--help")
        assert (code, err) == (0, "") and out.startswith("USAGE:\n"), command
        # Every usage says what the command does when given nothing more.
        assert "By default" in out or "It takes no options" in out, command


COMMANDS = ("expected one of capabilities, list-domains, prepare-data, render-maps, render-lightning, "
            "render-satellite or sample-point-timeseries (velmor --help shows the usage)")
MODELS = ("expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, "
          "hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf")
KINDS = "expected one of country, region, metro or route"
FRESH = (datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=1)).strftime("%Y%m%d")


@pytest.mark.parametrize("words,message", [
    (["x"], f"unknown command 'x'; {COMMANDS}"),
    (["Render-maps"], f"unknown command 'Render-maps' (did you mean `render-maps`?); {COMMANDS}"),
    ([""], f"unknown command ''; {COMMANDS}"),
    (["prepare-data", "--cycle"], "--cycle requires a value"),
    (["prepare-data", "--cycle", "300x"], "invalid --cycle value '300x': expected a whole number from 0 to 23"),
    (["prepare-data", "--cycle", "300"], "invalid --cycle value '300': expected a whole number from 0 to 23"),
    (["prepare-data", "--forecast-hours", "1,,2"],
     "invalid --forecast-hours component '': expected a whole number, 0 or more"),
    (["prepare-data", "--forcast-hours", "1"],
     "unknown prepare-data option '--forcast-hours' (did you mean `--forecast-hours`?)"),
    (["prepare-data", "--date=20240501"],
     "unknown prepare-data option '--date=20240501' (an option and its value are two words: --date 20240501)"),
    (["fetch"], "missing --date YYYYMMDD (the run's date)"),
    (["point-timeseries", "--lat", "40", "--lon", "-97"],
     "missing --date YYYYMMDD (the run's date)"),
    (["domains", "--kind", "planet"], f"unsupported domain kind 'planet'; {KINDS}"),
    (["list-domains", "--kind", "metroo"], f"unsupported domain kind 'metroo' (did you mean `metro`?); {KINDS}"),
    (["list-domains", "--limit", "-1"], "invalid --limit value '-1': expected a whole number, 0 or more"),
    (["satellite", "--bogus"], "unknown render-satellite option '--bogus'"),
    (["render-maps", "--request-json", "{"], None),
    # Every numeric option is told what it expects in the same words.
    (["render-maps", "--width", "1e3"], "invalid --width value '1e3': expected a whole number from 1 to 10000"),
    (["render-maps", "--member", "256", "--member", "65536"],
     "invalid --member value '65536': expected a whole number from 0 to 65535"),
    (["sample-point-timeseries", "--lat", "north"], "invalid --lat value 'north': expected a number"),
    (["sample-point-timeseries", "--fhours", "0,x"], "invalid --fhours component 'x': expected a whole number, 0 or more"),
    (["prepare-data", "--hours", "0-x"], "invalid --hours range end '0-x': expected a whole number, 0 or more"),
    (["render-lightning", "--max-age-min", ""], "invalid --max-age-min value '': expected a number"),
    (["render-satellite", "--sequence-count", "-2"],
     "invalid --sequence-count value '-2': expected a whole number, 0 or more"),
    (["render-maps", "--bounds", "1,2,x,4"], "invalid --bounds component 'x': expected a number"),
    # What no run can serve is refused before anything is asked, in the words the user typed.
    (["render-maps", "--date", "20261345"], "invalid cycle date '20261345', expected YYYYMMDD"),
    (["render-maps", "--date", "20240301", "--cycle", "25"], "invalid --cycle value '25': expected a whole number from 0 to 23"),
    (["prepare-data", "--date", ""], "invalid cycle date '', expected YYYYMMDD"),
    (["prepare-data", "--model", "gfs", "--date", "20240301", "--cycle", "3"],
     "gfs has no 03z run; it runs at 00z, 06z, 12z and 18z"),
    (["sample-point-timeseries", "--date", "20240301", "--lat", "nan", "--lon", "-97"],
     "--lat nan is outside -90..90"),
    (["sample-point-timeseries", "--date", "20240301", "--lat", "35", "--lon", "400"],
     "--lon 400 is outside -180..360"),
    (["render-maps", "--date", "20240301", "--cycle", "12", "--bounds", "-90,-100,30,40"],
     "bounds west -90 is not west of east -100: bounds are [west,east,south,north] with west < east, or west > 0 > "
     "east for a box across the date line"),
    (["render-maps", "--date", "20240301", "--cycle", "12", "--place-label-density", "low"],
     "unsupported --place-label-density 'low'; expected none, major, major-and-aux or dense"),
    (["render-maps", "--date", "20240301", "--cycle", "12", "--product", "qpf_6h"],
     "qpf_6h not drawn: 6-h QPF requires forecast hour >= 6"),
    (["render-maps", "--date", "20240301", "--cycle", "12", "--product", "qpf_6h,qpf_1h"],
     "qpf_6h not drawn: 6-h QPF requires forecast hour >= 6; qpf_1h not drawn: 1-h QPF requires forecast hour >= 1 "
     "because HRRR APCP windows start at 0-1 h"),
    (["render-satellite", "--sequence-count", "0"], "invalid --sequence-count value '0': expected a whole number, 1 or more"),
    (["render-lightning", "--height", "10001"], "invalid --height value '10001': expected a whole number from 1 to 10000"),
    # Every value refused before any work exits 2 and says what is taken, or where to find it.
    (["render-maps", "--date", FRESH, "--cycle", "12", "--bounds", "-1000,-90,30,40"],
     "--bounds west -1000 is outside -180..360"),
    (["render-lightning", "--bounds", "-100,400,30,40"], "--bounds east 400 is outside -180..360"),
    (["render-satellite", "--bounds", "-1000,-90,30,40"], "--bounds west -1000 is outside -180..360"),
    (["render-maps", "--date", FRESH, "--model", "hrr"], f"unknown model 'hrr' (did you mean `hrrr`?); {MODELS}"),
    (["sample-point-timeseries", "--date", FRESH, "--lat", "35", "--lon", "-97", "--model", "nope"],
     f"unknown model 'nope'; {MODELS}"),
    (["prepare-data", "--date", FRESH, "--source", "aw"],
     "unknown source 'aw' (did you mean `aws`?); expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, "
     "aifs-inference or earth2-archive"),
    (["render-maps", "--date", FRESH, "--cycle", "12", "--product", "sbcap"],
     "unknown or unsupported product 'sbcap' for model hrrr (did you mean `sbcape`?); see velmor capabilities"),
    (["render-maps", "--date", FRESH, "--cycle", "12", "--direct-recipe", "nope"],
     "unknown recipe 'nope'; see velmor capabilities"),
    (["render-maps", "--date", FRESH, "--cycle", "12", "--derived-recipe", "nope"],
     "unsupported derived recipe 'nope'; see velmor capabilities"),
    (["render-maps", "--date", FRESH, "--cycle", "12", "--domain", "southern_plain"],
     "unknown --domain 'southern_plain' (did you mean `southern_plains`?); use velmor list-domains or pass --bounds "
     "west,east,south,north"),
    (["sample-point-timeseries", "--date", FRESH, "--cycle", "12", "--lat", "35", "--lon", "-97", "--variable",
      "temprature"],
     "unsupported point-timeseries variable 'temprature' (did you mean `temperature_2m_c`?); expected one of "
     "temperature_2m_c, dewpoint_2m_c, wetbulb_2m_c, relative_humidity_2m_pct, wind_u_10m_ms, wind_v_10m_ms, "
     "wind_speed_10m_ms, wind_direction_10m_deg, wind_gust_10m_ms, precip_accum_mm, precip_hourly_mm, cloud_low_pct, "
     "cloud_middle_pct, cloud_high_pct, mslp_hpa, vpd_2m_hpa, hdw or fire_weather_composite"),
    (["render-satellite", "--sector", "bogus"],
     "unsupported GOES ABI sector 'bogus', expected conus, full_disk, meso1, or meso2"),
    (["render-satellite", "--satellite", "goes99"],
     "unsupported GOES satellite: goes99 (did you mean `goes19`?); expected one of goes16, goes17, goes18 or goes19 "
     "(or the name of a GOES bucket)"),
    (["render-satellite", "--product", "goes_abi_band_99"],
     "unknown GOES satellite product: goes_abi_band_99 (did you mean `goes_abi_band_09`?); expected goes_abi_band_01 "
     "to goes_abi_band_16 or one of goes_geocolor, goes_glm_fed_geocolor, goes_airmass_rgb, goes_sandwich_rgb, "
     "goes_day_night_cloud_micro_combo_rgb, goes_fire_temperature_rgb, goes_dust_rgb"),
    (["sample-point-timeseries", "--date", FRESH, "--cycle", "12", "--lat", "35", "--lon", "-97", "--method", "nearst"],
     "unsupported point sample method 'nearst' (did you mean `nearest`?); expected nearest or inverse-distance-4"),
    (["render-maps", "--date", FRESH, "--cycle", "12", "--place-label-density", "dens"],
     "unsupported --place-label-density 'dens' (did you mean `dense`?); expected none, major, major-and-aux or dense"),
    (["render-maps", "--date", FRESH, "--model", "aifs", "--stat", "meen"],
     "unknown Earth2 ensemble stat 'meen' (did you mean `mean`?); expected one of mean, std, min, max, p10, p50 or "
     "p90"),
    (["render-lightning", "--max-age-min", "-5"], "--max-age-min -5 is not a number of minutes, 1 or more"),
    (["render-lightning", "--max-age-min", "nan"], "--max-age-min nan is not a number of minutes, 1 or more"),
    (["render-satellite", "--glm-max-age-min", "0"], "--glm-max-age-min 0 is not a number of minutes, 1 or more"),
    (["capabilities", "--bogus"], "unknown capabilities option '--bogus'; capabilities takes no options"),
    (["capabilities", "extra"], "unknown capabilities option 'extra'; capabilities takes no options"),
    (["render-maps", "--request-json", '{"model": "hrrr", "date_yyyymmdd": 20240301}'],
     "invalid request JSON: key `date_yyyymmdd` holds the number 20240301; expected a text in double quotes, at line "
     "1 column 43"),
])
def test_failures_print_one_stderr_line_and_exit_2(tmp_path, words, message):
    code, out, err = cli(*words, cwd=tmp_path)
    assert (code, out) == (2, "")
    assert err.endswith("\n") and err.count("\n") == 1 and err.startswith("velmor: ")
    if message is not None:
        assert err == f"velmor: {message}\n"
    else:
        assert err.startswith("velmor: invalid request JSON: ")


def test_request_file_errors_in_the_authors_words(tmp_path):
    cases = [
        (b"", "the request is empty; a request is a JSON object such as {\"date_yyyymmdd\": \"20240301\"}"),
        (b'{"date": "20240301", "forecast_hour": -1}',
         "key `forecast_hour` holds the number -1; expected a forecast hour the hrrr runs publish, from 0 to 48, at line 1 column 40"),
        (b'{"date": "20240301", "cycle": 12,}', "a comma stands before the end of a list or object, at line 1 column 34"),
    ]
    for text, words in cases:
        request = tmp_path / "r.json"
        request.write_bytes(text)
        assert cli("prepare-data", "--request", str(request), cwd=tmp_path) == (
            2, "", f"velmor: invalid request JSON in '{request}': {words}\n"), text
    # A file of megabytes is no request: refused at once by its size, nothing of it echoed.
    large = tmp_path / "large.json"
    large.write_bytes(b'{"' + b"k" * (50 << 20) + b'": 1}')
    code, out, err = cli("render-maps", "--request", str(large), cwd=tmp_path)
    assert (code, out, err) == (2, "", f"velmor: request file '{large}' is {(50 << 20) + 7} bytes; a request file "
                                       "holds at most 4194304 bytes (4 MiB)\n")
    # A key name of a megabyte inside the bound is named, cut to a readable length.
    near = tmp_path / "near.json"
    near.write_text(json.dumps({"k" * (1 << 20): 1, "date": "20240301", "cycle": 12, "model": "nope"}))
    code, _, err = cli("render-maps", "--request", str(near), cwd=tmp_path)
    assert code == 2 and err.splitlines()[0] == f"velmor: warning: unknown request key `{'k' * 64}...` ignored"


# A stream has no size to tell: one that goes on past the bound (a 5 MB pipe, /dev/zero) is
# refused as holding more than the bound, not by the byte count read before stopping.
def test_request_streams_past_the_bound(tmp_path):
    over = "holds more than 4194304 bytes (4 MiB), the most a request file may hold"
    feeder = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdout.buffer.write(b' ' * 5000000)"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    run = subprocess.run(CLI + ["render-maps", "--request", "/dev/stdin"], stdin=feeder.stdout, capture_output=True,
                         cwd=tmp_path, timeout=300)
    feeder.stdout.close()
    feeder.wait(timeout=300)
    assert (run.returncode, run.stdout, run.stderr.decode()) == (2, b"", f"velmor: request file '/dev/stdin' {over}\n")
    assert cli("prepare-data", "--request", "/dev/zero", cwd=tmp_path) == (
        2, "", f"velmor: request file '/dev/zero' {over}\n")


def test_request_file_errors(tmp_path):
    missing = tmp_path / "missing.json"
    code, _, err = cli("render-maps", "--request", str(missing))
    assert code == 2 and err == f"velmor: failed to read request file '{missing}': No such file or directory\n"
    latin1 = tmp_path / "latin1.json"
    latin1.write_bytes(b'{"model": "caf\xe9"}')
    _, _, err = cli("prepare-data", "--request", str(latin1))
    assert err == f"velmor: failed to read request file '{latin1}': stream did not contain valid UTF-8\n"


def deep_member_text(levels):
    """{"zzz": [[[ ... ]]], "width": "bad"}: an unknown member nested `levels` deep."""
    return '{"zzz": ' + "[" * levels + "]" * levels + ', "width": "bad"}'


# A request file of 4 MB (near the most a request file may hold) whose unknown member nests two
# million deep is refused at the depth a field may nest, naming the member that holds it, within
# memory bounded by the file's size; the same member nested as deep as a field may be is
# skipped, and the bad value after it named.
def test_a_deeply_nested_member_is_refused_with_its_key_in_bounded_memory(tmp_path):
    cases = [(2_000_000, "lists or objects are nested too deeply, at line 1 column 135 (in key `zzz`)"),
             (126, 'key `width` holds the text "bad"; expected a whole number of pixels, 1 or more, '
                   "at line 1 column 276")]
    for levels, message in cases:
        path = tmp_path / f"deep_{levels}.json"
        path.write_text(deep_member_text(levels))
        setup = f"import sys, velmor\nsys.argv = ['velmor', 'render-maps', '--request', {str(path)!r}]\n"
        code, out, err = memory_allowance.run_capped(setup, "sys.exit(velmor.cli_main())",
                                                     8 * path.stat().st_size + (64 << 20))
        assert (code, out, err) == (2, "", f"velmor: invalid request JSON in '{path}': {message}\n"), levels


def test_documents_are_stable_pretty_json_and_match_the_functions(tmp_path):
    caps = velmor.agent_capabilities_json()
    domains = velmor.list_domains_json()
    for text in (caps, domains):
        assert text == json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False)
    assert cli("capabilities", cwd=tmp_path) == (0, caps + "\n", "")
    assert cli("list-domains", cwd=tmp_path) == (0, domains + "\n", "")
    assert cli("domains", "--kind", "metro", "--limit", "3") == (0, velmor.list_domains_json("metro", 3) + "\n", "")
    doc = json.loads(caps)
    assert doc["domains"]["count"] == json.loads(domains)["count"]
    assert doc["entrypoints"]["console_scripts"] == [{"commands": [
        "capabilities", "list-domains", "prepare-data", "render-maps", "render-lightning", "render-satellite",
        "sample-point-timeseries"], "name": "velmor"}]
    assert "{selector:'member', member_index:N}" in doc["render_maps_request_schema"]["ensemble"]
    by_id = {m["id"]: m for m in doc["models"]}
    assert len(by_id["hrrr"]["windowed_products"]) == 49
    total_only = {"hrrr-ak", "gfs", "gdas", "gefs", "aigfs", "aigefs", "rap", "nam", "hiresw", "sref", "nbm",
                  "rrfs-a"}
    for model_id, model in by_id.items():
        expected = model["windowed_products"] if model_id == "hrrr" else (
            ["qpf_total"] if model_id in total_only else [])
        assert model["windowed_products"] == expected, model_id
        assert list(model) == sorted(model)
    assert by_id["aifs"]["max_forecast_hour"] == 43848
    assert len(by_id["aifs"]["derived_recipes"]) == 42


def test_list_domains_json_arguments():
    assert json.loads(velmor.list_domains_json(limit=0)) == {"count": 0, "domains": []}
    assert json.loads(velmor.list_domains_json(kind="watch-area"))["count"] == 0
    assert velmor.list_domains_json(kind="city") == velmor.list_domains_json(kind="metro")
    with pytest.raises(OverflowError):
        velmor.list_domains_json(limit=-1)
    with pytest.raises(OverflowError):
        velmor.list_domains_json(limit=2 ** 64)
    with pytest.raises(TypeError, match="^argument 'limit': "):
        velmor.list_domains_json(limit="3")
    with pytest.raises(TypeError, match="^argument 'kind': "):
        velmor.list_domains_json(kind=3)
    with pytest.raises(ValueError, match="^unsupported domain kind 'cities'; expected one of "):
        velmor.list_domains_json("Cities ")


def test_a_non_utf8_country_label_lists_as_replacement_character(tmp_path):
    shapefile = pytest.importorskip("shapefile")
    folder = tmp_path / "basemap" / "natural_earth_110m"
    folder.mkdir(parents=True)
    with shapefile.Writer(str(folder / "ne_110m_admin_0_countries"), shapeType=shapefile.POLYGON,
                          encoding="latin-1") as w:
        w.field("ADM0_A3", "C", 3)
        w.field("NAME", "C", 40)
        w.field("ISO_A3", "C", 3)
        w.poly([[[10, 40], [12, 40], [12, 42], [10, 42], [10, 40]]])
        w.record("XCR", "Caf\u00e9 \x81Land", "XCR")
    # Without the code-page file beside it the bytes are not UTF-8: the table reader takes them
    # as Windows-1252, where 0xE9 is "é" and 0x81 is unassigned (U+FFFD).
    (folder / "ne_110m_admin_0_countries.cpg").unlink(missing_ok=True)
    env = dict(os.environ, VELMOR_BASEMAP_DIR=str(tmp_path / "basemap"))
    code, out, err = cli("list-domains", "--kind", "country", env=env)
    assert (code, err) == (0, "")
    listed = json.loads(out)["domains"]
    assert [d["slug"] for d in listed] == ["xcr"]
    assert listed[0]["label"] == "Caf\u00e9 \ufffdLand"


def test_prepare_data_against_the_model_world(tmp_path):
    with model_world.served_world(tmp_path / "world", ["hrrr:20240301:12:0:nomads"]):
        code, out, err = cli("fetch", "--date", "20240301", "--cycle", "12", "--cache-dir", str(tmp_path / "cache"),
                             cwd=tmp_path)
    assert (code, err) == (0, ""), err
    report = json.loads(out)
    assert out.endswith("}\n") and report["ok"] is True and report["prepared_count"] == 1


def installed_script():
    candidate = Path(sysconfig.get_path("scripts")) / "velmor"
    return str(candidate) if candidate.exists() else shutil.which("velmor")


@pytest.mark.skipif(installed_script() is None, reason="velmor is not pip-installed here")
def test_the_installed_console_script(tmp_path):
    run = subprocess.run([installed_script(), "--version"], capture_output=True, cwd=tmp_path, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"velmor 0.5.11\n", b"")


@pytest.mark.skipif(os.environ.get("VELMOR_SLOW_TESTS") != "1", reason="slow: set VELMOR_SLOW_TESTS=1")
def test_fresh_pip_install_runs_outside_the_checkout(tmp_path):
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "--no-build-isolation", str(clone)]
    subprocess.run(pip, check=True, timeout=3600)
    shutil.rmtree(clone)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELMOR_") and k != "PYTHONPATH"}
    run = subprocess.run([str(venv / "bin" / "velmor"), "list-domains", "--kind", "country", "--limit", "3"],
                         capture_output=True, cwd=tmp_path, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    listed = json.loads(run.stdout)
    assert listed["count"] == 3 and all(d["kind"] == "country" for d in listed["domains"])


def test_render_maps_from_a_request_file_outside_the_checkout(tmp_path):
    request = tmp_path / "r.json"
    request.write_text(json.dumps({"date_yyyymmdd": "20240301", "cycle_utc": 12, "out_dir": str(tmp_path / "maps"),
                                   "cache_dir": str(tmp_path / "cache")}))
    with model_world.served_world(tmp_path / "world", ["hrrr:20240301:12:0:nomads:full:grid=180x106,30000"]):
        code, out, err = cli("render-map", "--domain", "ignored", "--request", str(request), cwd=tmp_path)
    # The request file replaces the options, and says so.
    ignored = "option `--domain` ignored: the request file replaces the command-line options"
    assert (code, err) == (0, f"velmor: warning: {ignored}\n"), err
    report = json.loads(out)
    pngs = [p for p in (tmp_path / "maps").rglob("*.png")]
    assert len(pngs) == 1 and str(pngs[0]) in out
    assert report == json.loads(out)
    code, out, err = cli("render-maps", cwd=tmp_path)
    assert (code, out, err) == (2, "", "velmor: missing --date YYYYMMDD (the run's date)\n")



def interrupted_at_the_slow_request(argv, port, cwd):
    """Runs ARGV in a child that takes Ctrl-C as a terminal delivers it (whatever this process
    ignores), sends SIGINT once its first request waits at the slow server, and returns the
    child's exit code, stdout and stderr."""
    env = dict(os.environ, VELMOR_NOMADS_BASE_URL=f"http://localhost:{port}/slow/30000/1000/nomads")
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    stats = f"http://127.0.0.1:{port}/__stats"
    for _ in range(1200):
        if any(e["path"].startswith("/slow/") for e in json.loads(urllib.request.urlopen(stats).read())["log"]):
            break
        time.sleep(0.05)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    urllib.request.urlopen(f"http://127.0.0.1:{port}/__reset").read()
    return proc.returncode, out, err


def test_ctrl_c_ends_the_command_with_one_line_and_exit_code_130(tmp_path):
    request = {"date_yyyymmdd": "20240301", "cycle_utc": 12, "cache_dir": str(tmp_path / "cache")}
    with model_world.served_world(tmp_path / "world", ["hrrr:20240301:12:0:nomads"]) as port:
        words = ["prepare-data", "--date", "20240301", "--cycle", "12", "--cache-dir", str(tmp_path / "cache")]
        assert interrupted_at_the_slow_request(CLI + words, port, tmp_path) == (130, b"", b"velmor: interrupted\n")
        # A module call keeps raising KeyboardInterrupt.
        script = ("import json, sys, velmor\n"
                  "try:\n"
                  "    velmor.prepare_model_data_json(sys.argv[1])\n"
                  "except KeyboardInterrupt:\n"
                  "    sys.exit(7)\n")
        code, out, err = interrupted_at_the_slow_request([sys.executable, "-c", script, json.dumps(request)], port,
                                                         tmp_path)
        assert (code, out) == (7, b""), err


# ---- the command line as a new user meets it ----------------------------------------------------
# Yesterday's 12z run (f000-f048) and 13z run (f000-f018) of HRRR on the NOAA server, dated from
# the clock so that the newest run is always the day before; a small grid, so the points and
# boxes asked for lie in its south-west corner.

YESTERDAY = datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=1)
D = YESTERDAY.strftime("%Y%m%d")
TODAY = (YESTERDAY + datetime.timedelta(days=1)).strftime("%Y%m%d")
LATER = (YESTERDAY + datetime.timedelta(days=3)).strftime("%Y%m%d")
POINT = ["--lat", "21.5", "--lon", "-122.5"]
BOX = "-122.6,-121.6,21.3,22.2"


@pytest.fixture(scope="module")
def two_runs(tmp_path_factory):
    root = tmp_path_factory.mktemp("two_runs")
    runs = [f"hrrr:{D}:12:{','.join(map(str, range(49)))}:nomads", f"hrrr:{D}:13:{','.join(map(str, range(19)))}:nomads"]
    with model_world.served_world(root, runs) as port:
        yield port


def requests_served(port):
    return len(json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["log"])


def test_a_default_hour_range_ends_where_the_run_ends(two_runs, tmp_path):
    cache = ["--cache-dir", str(tmp_path / "cache")]
    for cycle, hours in [("13", 19), ("12", 49)]:
        code, out, err = cli("sample-point-timeseries", "--date", D, "--cycle", cycle, *POINT, *cache, cwd=tmp_path)
        # The world's files lack a few of the default variables' fields: each is named once,
        # with the hours it concerns; the run total is no gap at f000, where nothing has fallen.
        last = f"f{hours - 1:03}"
        lines = err.splitlines()
        assert code == 0 and err and all(line.startswith("velmor: missing GRIB message for selector ") and
                                         line.endswith(f" (f000-{last})") for line in lines
                                         if "total_precipitation" not in line), err
        assert [line for line in lines if "total_precipitation" in line] == [
            f"velmor: missing GRIB message for selector total_precipitation_surface (f001-{last})"]
        report = json.loads(out)
        assert [h["forecast_hour"] for h in report["hours"]] == list(range(hours)), cycle
        assert all(h["values"]["temperature_2m_c"] is not None for h in report["hours"])
    # The warmed point store of the module takes the same default; warmed in a process of its
    # own, so that the store does not outlive this test in the test process.
    request = {"date_yyyymmdd": D, "cycle_utc": 13, "bounds": [-122.6, -122.3, 21.3, 21.7], "variables": ["t2m"],
               "cache_dir": str(tmp_path / "cache")}
    warm = subprocess.run([sys.executable, "-c", "import sys, velmor; print(velmor.warm_point_timeseries_store_json("
                           "sys.argv[1]))", json.dumps(request)], capture_output=True, timeout=300, check=True)
    warmed = json.loads(warm.stdout)
    assert warmed["requested_forecast_hours"] == list(range(19))
    # A start past the run's end is the caller's own hour, refused as such; so is a named end.
    for words in (["--forecast-hour-end", "48"], ["--forecast-hour-start", "30"]):
        before = requests_served(two_runs)
        code, out, err = cli("sample-point-timeseries", "--date", D, "--cycle", "13", *POINT, *words, *cache)
        hour = words[1]
        assert (code, out, err) == (2, "", f"velmor: unsupported forecast hour '{hour}' for model 'hrrr' "
                                           "cycle '13z': the 13z run publishes f000 to f018\n")
        assert requests_served(two_runs) == before


@pytest.mark.parametrize("words", [
    ["render-maps", "--bounds", BOX],
    ["prepare-data"],
    ["sample-point-timeseries", *POINT, "--forecast-hour-end", "1"],
])
def test_a_date_after_today_is_refused_and_a_missing_run_is_named(two_runs, tmp_path, words):
    before = requests_served(two_runs)
    common = ["--cache-dir", str(tmp_path / "cache")] + (["--out-dir", str(tmp_path)] if words[0] == "render-maps" else [])
    code, out, err = cli(*words, "--date", LATER, *common, cwd=tmp_path)
    assert (code, out, err) == (2, "", f"velmor: date {LATER} is after today (UTC)\n")
    assert requests_served(two_runs) == before
    # Today's 12z run is not on the server: the run, the hour and each source's answer come
    # first, the download's own account after them.
    code, out, err = cli(*words, "--date", TODAY, "--cycle", "12", *common, cwd=tmp_path)
    where = "nomads, aws, google, azure" if words[0] == "prepare-data" else "nomads"
    lines = err.splitlines()
    assert code == 1 and json.loads(out)
    assert lines[0] == f"velmor: hrrr 12z run of {TODAY} f000 not found ({where}: HTTP 404)", err
    assert len(lines) > 1 and all(line.startswith("  ") and line.endswith("status code 404") for line in lines[-1:])


def test_the_newest_run_is_drawn_at_any_hour(two_runs, tmp_path):
    """The README's main command names today's date and no cycle: the newest run published,
    here yesterday's 13z, is drawn."""
    request = {"date_yyyymmdd": TODAY, "bounds": [float(v) for v in BOX.split(",")], "out_dir": str(tmp_path / "a"),
               "cache_dir": str(tmp_path / "cache")}
    report = json.loads(velmor.render_maps_json(json.dumps(request)))
    assert (report["date_yyyymmdd"], report["cycle_utc"]) == (D, 13)
    assert report["domains"][0]["summary"]["output_count"] == 1
    code, out, err = cli("render-maps", "--date", TODAY, "--bounds", BOX, "--out-dir", str(tmp_path / "b"),
                         "--cache-dir", str(tmp_path / "cache"), cwd=tmp_path)
    # The search waits for the NOAA pacing between its probes, and says so once.
    assert code == 0 and err in ("", "velmor: looking for the newest hrrr run on nomads ...\n"), err
    assert json.loads(out)["domains"][0]["summary"]["output_paths"][0].endswith(f"_{D}_13z_f000_custom_"
                                                                                "2m_temperature_10m_winds.png")


SETTINGS_REFUSED = [
    (["render-satellite", "--discovery-retries", "3"], "VELMOR_GOES_BUCKET_ENDPOINT", "http://127.0.0.1:9000/goes",
     "expected http:// or https:// and a host name with an optional port"),
    (["prepare-data", "--date", D], "VELMOR_NOMADS_BASE_URL", "ftp://localhost/files",
     "expected http:// or https://, a host name with an optional port and an optional path"),
    (["render-maps", "--date", D], "VELMOR_AWS_HRRR_BASE_URL", "http://127.0.0.1:8000/a?b=1",
     "expected http:// or https://, a host name with an optional port and an optional path"),
    (["sample-point-timeseries", "--date", D, *POINT], "VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "1.5",
     "expected a whole number of seconds (0 for the default of 300)"),
    (["render-satellite"], "VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "-1",
     "expected a whole number of seconds (0 for the default of 300)"),
    (["prepare-data", "--date", D], "VELMOR_NOMADS_MIN_INTERVAL_MS", " 100",
     "expected a whole number of milliseconds (0 for the default of 2500)"),
    (["render-maps", "--date", D], "VELMOR_RENDER_THREADS", "4x",
     "expected a whole number of render threads (0 for the default)"),
    (["render-maps", "--date", D], "VELMOR_DOMAIN_JOBS", "two", "expected a whole number of domain workers (0 counts as 1)"),
]


@pytest.mark.parametrize("words, name, value, expected", SETTINGS_REFUSED)
def test_settings_are_checked_before_any_work(two_runs, tmp_path, words, name, value, expected):
    before = requests_served(two_runs)
    start = time.monotonic()
    code, out, err = cli(*words, "--cache-dir", str(tmp_path / "cache"), cwd=tmp_path,
                         env=dict(os.environ, **{name: value}))
    # At once: the satellite discovery would otherwise pause 20 s between its listings.
    assert time.monotonic() - start < 15
    assert (code, out, err) == (2, "", f"velmor: invalid {name} {json.dumps(value)}: {expected}\n")
    assert requests_served(two_runs) == before
    assert not (tmp_path / "cache").exists()


def test_the_satellite_functions_check_the_endpoint_first(tmp_path, monkeypatch):
    monkeypatch.setenv("VELMOR_GOES_BUCKET_ENDPOINT", "http://127.0.0.1:9000/goes")
    monkeypatch.chdir(tmp_path)
    box = {"west": -100, "east": -95, "south": 30, "north": 35}
    for call, request in [(velmor.render_goes_satellite_json, {}), (velmor.render_goes_native_sequence_json, box)]:
        start = time.monotonic()
        with pytest.raises(RuntimeError, match="^invalid VELMOR_GOES_BUCKET_ENDPOINT "):
            call(json.dumps({**request, "discovery_retries": 3, "retry_sleep_ms": 20000}))
        assert time.monotonic() - start < 15
    assert list(tmp_path.iterdir()) == []


def test_ctrl_c_ends_the_pause_between_discovery_listings(tmp_path):
    server = tmp_path / "bucket"
    server.mkdir()
    (server / "manifest.json").write_text(json.dumps({"buckets": {"noaa-goes19": {"objects": []}}, "faults": []}))
    port_file = tmp_path / "port"
    bucket = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "bucket_world.py"), "--root",
                               str(server), "--port-file", str(port_file)])
    try:
        for _ in range(200):
            if port_file.exists() and port_file.read_text().strip():
                break
            time.sleep(0.05)
        port = int(port_file.read_text())
        env = dict(os.environ, VELMOR_GOES_BUCKET_ENDPOINT=f"http://localhost:{port}")
        words = ["render-satellite", "--satellite", "goes19", "--scan-lookback-hours", "1", "--discovery-retries", "5", "--retry-sleep-ms",
                 "60000", "--cache-dir", str(tmp_path / "cache"), "--out-dir", str(tmp_path / "out")]
        proc = subprocess.Popen(CLI + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=tmp_path,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        count = f"http://127.0.0.1:{port}/__count?path=noaa-goes19:list"
        for _ in range(600):
            if int(urllib.request.urlopen(count).read()) >= 1:
                break
            time.sleep(0.05)
        time.sleep(0.5)  # into the minute's pause
        listed = int(urllib.request.urlopen(count).read())
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        took = time.monotonic() - sent
        assert (proc.returncode, out, err) == (130, b"", b"velmor: interrupted\n")
        # Generous for a loaded machine; the pause it cuts was a minute long.
        assert took < 5, took
        # No listing after the pause: it was not waited out.
        assert listed >= 1 and int(urllib.request.urlopen(count).read()) == listed
    finally:
        bucket.terminate()
        bucket.wait(timeout=10)


@pytest.mark.parametrize("words", [["list-domains"], ["capabilities"], ["--help"]])
def test_a_reader_that_stops_reading_ends_the_command_quietly(tmp_path, words):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        run = subprocess.run(CLI + words, stdout=write_end, stderr=subprocess.PIPE, cwd=tmp_path, timeout=60)
    finally:
        os.close(write_end)
    assert (run.returncode, run.stderr) == (141, b"")
    # Through a shell's pipe as a user types it, where the reader stops after one line.
    run = subprocess.run(" ".join(map(shlex.quote, CLI + words)) + " | head -n 1", shell=True, capture_output=True,
                         cwd=tmp_path, timeout=60, executable="/bin/bash")
    assert run.returncode == 0 and run.stderr == b"" and run.stdout.count(b"\n") == 1


def test_any_other_write_failure_is_one_error_line(tmp_path):
    with open("/dev/full", "wb") as full:
        run = subprocess.run(CLI + ["list-domains"], stdout=full, stderr=subprocess.PIPE, cwd=tmp_path, timeout=60)
    assert (run.returncode, run.stderr) == (1, b"velmor: failed printing to stdout: No space left on device\n")


OBJECT = 'a request is a JSON object such as {"date_yyyymmdd": "20240301"}'
HOURS = "expected a whole number from 0 to 23"


@pytest.mark.parametrize("lane, given, first_line", [
    # A cycle hour is an hour of the day, in a request file and in Python as on the command line.
    ("words", ["render-maps", "--date", "20240301", "--cycle", "1e20"], f"invalid --cycle value '1e20': {HOURS}"),
    ("words", ["render-maps", "--date", "20240301", "--cycle", "300"], f"invalid --cycle value '300': {HOURS}"),
    ("file", '{"date_yyyymmdd": "20240301", "cycle_utc": 300}',
     f"key `cycle_utc` holds the number 300; {HOURS}, at line 1 column 46"),
    ("file", '{"date_yyyymmdd": "20240301", "cycle_utc": "13"}',
     f"key `cycle_utc` holds the text \"13\"; {HOURS}, at line 1 column 47"),
    ("python", '{"date_yyyymmdd": "20240301", "cycle_utc": 300}',
     "Invalid render-maps request: invalid value: integer `300`, expected u8 at line 1 column 46 "
     f"(`cycle_utc` is a cycle hour: a whole number from 0 to 23)"),
    ("python", '{"date_yyyymmdd": "20240301", "cycle_utc": "13"}',
     "Invalid render-maps request: invalid type: string \"13\", expected u8 at line 1 column 47 "
     f"(`cycle_utc` is a cycle hour: a whole number from 0 to 23)"),
    # A request that is no object is told so, not what its first value should have been.
    ("file", "[1,2]", f"the request is a list; {OBJECT}"),
    ("python", "[1,2]", "Invalid render-maps request: invalid type: integer `1`, expected a string at line 1 column 2 "
                        f"(the request is a list; {OBJECT})"),
    # A side of 0 pixels is refused in the words of a map's size, wherever it is asked for.
    ("words", ["render-maps", "--date", "20240301", "--cycle", "12", "--width", "0"],
     "invalid render canvas size: width=0, height=1100; a map is at least one pixel wide and one high"),
    ("python", '{"date_yyyymmdd": "20240301", "cycle_utc": 12, "output_width": 0}',
     "invalid render canvas size: width=0, height=1100; a map is at least one pixel wide and one high"),
    # Options: what a slip may have meant, the joined form, the kinds that hold domains.
    ("words", ["list-domains", "--knd", "metro"], "unknown list-domains option '--knd' (did you mean `--kind`?)"),
    ("words", ["capabilities", "--jsn"], "unknown capabilities option '--jsn'; capabilities takes no options"),
    ("words", ["render-maps", "--date=20261216"],
     "unknown render-maps option '--date=20261216' (an option and its value are two words: --date 20261216)"),
    ("words", ["list-domains", "--kind"], "--kind requires a value; expected one of country, region, metro or route"),
    ("words", ["list-domains", "--kind", "planet"],
     "unsupported domain kind 'planet'; expected one of country, region, metro or route"),
])
def test_texts_say_what_is_so(tmp_path, lane, given, first_line):
    if lane == "python":
        with pytest.raises(ValueError) as err:
            velmor.render_maps_json(given)
        assert str(err.value) == first_line
        return
    if lane == "file":
        (tmp_path / "request.json").write_text(given)
        words = ["render-maps", "--request", "request.json"]
        first_line = "invalid request JSON in 'request.json': " + first_line
    else:
        words = given
    code, out, err = cli(*words, cwd=tmp_path)
    assert (code, out, err.splitlines()[0]) == (2, "", f"velmor: {first_line}")


def test_what_the_help_and_the_document_offer_is_there(tmp_path):
    # "help COMMAND" is the command's own usage.
    assert cli("help", "render-maps", cwd=tmp_path) == cli("render-maps", "--help", cwd=tmp_path)
    assert cli("help", "list-domains", cwd=tmp_path)[1].startswith("USAGE:\n  velmor list-domains")
    # The kinds a refusal offers each hold domains.
    for kind in ["country", "region", "metro", "route"]:
        code, out, _ = cli("list-domains", "--kind", kind, cwd=tmp_path)
        assert code == 0 and json.loads(out)["count"] > 0, kind
    # The satellite the document names as the default is the one the command's usage names.
    schema = json.loads(velmor.agent_capabilities_json())
    satellite = json.dumps(schema).split('"satellite": "GOES satellite id; default ')[1].split('"')[0]
    assert satellite == "goes18"
    assert f"[--satellite {satellite}]" in cli("render-satellite", "--help", cwd=tmp_path)[1]
