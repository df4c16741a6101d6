"""render_glm_lightning_json and `velmor render-lightning` over the GLM storm of the GOES world
(netCDF4-written GLM files): defaults, custom areas, labels, folders and the refusals."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmor

SUPPORT = Path(__file__).resolve().parents[1] / "support"


@pytest.fixture(scope="module")
def storm(tmp_path_factory):
    pytest.importorskip("netCDF4")
    folder = tmp_path_factory.mktemp("glm_storm")
    subprocess.run([sys.executable, str(SUPPORT / "goes_world.py"), str(folder), "--glm-storm", "3"], check=True)
    return folder


def render(request, cwd, monkeypatch):
    monkeypatch.chdir(cwd)
    text = velmor.render_glm_lightning_json(json.dumps(request))
    report = json.loads(text)
    assert text.startswith("{\n  \"ok\"")
    assert list(report) == ["ok", "domain", "domain_label", "bounds", "png_path", "data_json_path",
                            "flash_count_total", "flash_count_in_domain", "flash_count_drawn", "n_files",
                            "time_window", "data_dir", "timing"]
    assert text == json.dumps(report, indent=2, ensure_ascii=False)
    return report


def test_defaults_draw_california_from_the_glm_folder_setting(storm, tmp_path, monkeypatch):
    monkeypatch.setenv("VELMOR_GLM_DIR", str(storm))
    report = render({}, tmp_path, monkeypatch)
    assert (report["ok"], report["domain"], report["domain_label"]) == (True, "california", "California")
    assert report["n_files"] == 3 and report["flash_count_in_domain"] > 0
    assert report["data_dir"] == str(storm)
    png = Path(report["png_path"])
    assert png.is_file() and Path(tmp_path / "velmor_outputs").resolve() in png.resolve().parents
    from PIL import Image
    assert Image.open(png).size == (1500, 1300)
    assert Path(report["data_json_path"]).is_file()
    assert set(report["time_window"]) == {"first", "last"}
    assert list(report["timing"]) == ["ingest_ms", "render_request_ms", "render_ms", "write_json_ms", "total_ms"]


def test_custom_areas_labels_and_folders(storm, tmp_path, monkeypatch):
    monkeypatch.delenv("VELMOR_GLM_DIR", raising=False)
    monkeypatch.setenv("KPZ_GLM_DIR", str(storm))
    box = [-125.0, -113.0, 32.0, 42.5]
    report = render({"bounds": box, "width": 600, "height": 500}, tmp_path, monkeypatch)
    assert (report["domain"], report["domain_label"], report["bounds"]) == ("custom", "Custom", box)
    assert report["data_dir"] == str(storm)
    report = render({"domain": " My_Box ", "bounds": box, "out": "maps"}, tmp_path, monkeypatch)
    assert (report["domain"], report["domain_label"]) == ("my_box", "My Box")
    assert Path(tmp_path / "maps").resolve() in Path(report["png_path"]).resolve().parents
    # With bounds the name is never looked up; a given label stays as it is.
    report = render({"domain": "california", "bounds": box, "label": "west coast", "data_dir": str(storm)},
                    tmp_path, monkeypatch)
    assert (report["domain"], report["domain_label"], report["bounds"]) == ("california", "west coast", box)


@pytest.mark.parametrize("request_json,message", [
    ('{"bounds": [1, 2, 3]}', "bounds must be [west,east,south,north]"),
    ('{"bounds": [0, 10, 50, 40]}',
     "bounds must be finite [west,east,south,north] values with south < north and valid latitudes"),
    ('{"domain": "atlantis"}', "unknown bounded domain 'atlantis'"),
    ('{"width": -1}', "Invalid render-glm-lightning request: "),
    ('{"domain": "../x", "bounds": [0, 10, 40, 50]}', "'../x'"),
])
def test_refusals_before_any_file(tmp_path, monkeypatch, request_json, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as err:
        velmor.render_glm_lightning_json(request_json)
    assert message in str(err.value)
    assert list(tmp_path.iterdir()) == []


def test_a_zero_or_oversized_image_is_a_clean_runtime_error(storm, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for size in ({"width": 0}, {"height": 0}, {"width": 100000, "height": 100000}):
        with pytest.raises(RuntimeError):
            velmor.render_glm_lightning_json(json.dumps({"data_dir": str(storm), **size}))


def test_the_command_line_gives_the_same_report(storm, tmp_path):
    env = dict(os.environ, VELMOR_GLM_DIR=str(storm))
    cmd = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())", "lightning", "--width", "400",
           "--height", "300", "--out", "cli"]
    run = subprocess.run(cmd, capture_output=True, cwd=tmp_path, env=env, timeout=300)
    assert (run.returncode, run.stderr) == (0, b"")
    report = json.loads(run.stdout)
    assert report["domain"] == "california" and Path(tmp_path, report["png_path"]).is_file()


@pytest.mark.parametrize("slug,label", [
    ("custom", "Custom"), ("my_area", "My Area"), ("__north__coast_", "North Coast"), ("eAST_bay", "East Bay"),
    ("_", ""), ("conus", "CONUS"), ("il_chicago", "Chicago, IL")])
def test_domain_labels(slug, label, storm, tmp_path, monkeypatch):
    report = render({"domain": slug, "bounds": [-125, -113, 32, 42], "data_dir": str(storm)}, tmp_path, monkeypatch)
    assert report["domain_label"] == label
