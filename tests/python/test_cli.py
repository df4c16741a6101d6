"""The `velmor` command line in subprocesses (words, exit code, stdout, stderr), the
capabilities document and the domain listing from Python."""
import importlib.util
import json
import os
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

ROOT = Path(__file__).resolve().parents[2]
# The command line of the module this test imports (the console script calls the same function).
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


def cli(*words, cwd=None, env=None):
    run = subprocess.run(CLI + list(words), capture_output=True, cwd=cwd, env=env, timeout=300)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def test_help_version_and_usage(tmp_path):
    code, out, err = cli(cwd=tmp_path)
    assert (code, err) == (0, "")
    assert out.startswith("velmor 0.5.11\n\nUSAGE:\n  velmor capabilities\n")
    assert out.count("\n") == 13
    assert cli("--help", "render-maps") == (0, out, "")
    assert cli("--version") == (0, "velmor 0.5.11\n", "")
    assert cli("version", "extra", "--x") == (0, "velmor 0.5.11\n", "")
    code, out, _ = cli("render-lightning", "--label", "-h")
    assert code == 0 and out.startswith("USAGE:\n  velmor render-lightning [--domain california]")
    _, out, _ = cli("render-satellite", "--help")
    assert "Default ABI source: NOAA noaa-goes19 / ABI-L2-CMIPC." in out
    env = dict(os.environ, VELMOR_GOES19_BUCKET="my-goes-mirror")
    _, out, _ = cli("satellite", "--help", env=env)
    assert "Default ABI source: NOAA my-goes-mirror / ABI-L2-CMIPC." in out
    for command in ["list-domains", "domains", "prepare-data", "fetch", "render-maps", "render-map",
                    "sample-point-timeseries", "meteogram-data"]:
        code, out, err = cli(command, "--help")
        assert (code, err) == (0, "") and out.startswith("USAGE:\n"), command


@pytest.mark.parametrize("words,message", [
    (["x"], "unknown command 'x'"),
    (["Render-maps"], "unknown command 'Render-maps'"),
    ([""], "unknown command ''"),
    (["prepare-data", "--cycle"], "--cycle requires a value"),
    (["prepare-data", "--cycle", "300x"], "invalid --cycle value '300x': invalid digit found in string"),
    (["prepare-data", "--cycle", "300"], "invalid --cycle value '300': number too large to fit in target type"),
    (["prepare-data", "--date=20240501"], "unknown prepare-data option '--date=20240501'"),
    (["fetch"], "ValueError: prepare-model-data request requires date_yyyymmdd"),
    (["point-timeseries", "--lat", "40", "--lon", "-97"],
     "ValueError: sample-point-timeseries request requires date_yyyymmdd"),
    (["domains", "--kind", "planet"], "ValueError: unsupported domain kind 'planet'"),
    (["list-domains", "--limit", "-1"], "invalid --limit value '-1': invalid digit found in string"),
    (["satellite", "--bogus"], "unknown render-satellite option '--bogus'"),
    (["render-maps", "--request-json", "{"], None),
])
def test_failures_print_one_stderr_line_and_exit_2(tmp_path, words, message):
    code, out, err = cli(*words, cwd=tmp_path)
    assert (code, out) == (2, "")
    assert err.endswith("\n") and err.count("\n") == 1 and err.startswith("velmor: ")
    if message is not None:
        assert err == f"velmor: {message}\n"
    else:
        assert err.startswith("velmor: invalid request JSON: ")


def test_request_file_errors(tmp_path):
    missing = tmp_path / "missing.json"
    code, _, err = cli("render-maps", "--request", str(missing))
    assert code == 2 and err == f"velmor: failed to read request file '{missing}': No such file or directory\n"
    latin1 = tmp_path / "latin1.json"
    latin1.write_bytes(b'{"model": "caf\xe9"}')
    _, _, err = cli("prepare-data", "--request", str(latin1))
    assert err == f"velmor: failed to read request file '{latin1}': stream did not contain valid UTF-8\n"


def test_documents_are_stable_pretty_json_and_match_the_functions(tmp_path):
    caps = velmor.agent_capabilities_json()
    domains = velmor.list_domains_json()
    for text in (caps, domains):
        assert text == json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False)
    assert cli("capabilities", "--help", cwd=tmp_path) == (0, caps + "\n", "")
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
    with pytest.raises(ValueError, match="^unsupported domain kind 'cities'$"):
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
    assert (code, err) == (0, ""), err
    report = json.loads(out)
    pngs = [p for p in (tmp_path / "maps").rglob("*.png")]
    assert len(pngs) == 1 and str(pngs[0]) in out
    assert report == json.loads(out)
    code, out, err = cli("render-maps", cwd=tmp_path)
    assert (code, out, err) == (2, "", "velmor: ValueError: render-maps request requires date_yyyymmdd\n")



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
