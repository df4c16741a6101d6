"""A domain that no point of the model's grid reaches gets no map: every recipe of every lane
(direct, derived, windowed) is blocked with the domain and the model named, and the run
reports it as it reports any blocked recipe."""
import importlib.util
import json
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest

import velmor

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[1] / "support" / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

DATE = "20240301"
# HRRR on a corner of its Lambert grid (with the hourly windowed inputs at hour 1) and GFS on
# a 10-degree piece of its latitude/longitude grid (30 N to 40 N, 100 W to 90 W).
RUNS = [f"hrrr:{DATE}:12:1:nomads:full:windowed", f"gfs:{DATE}:12:0:nomads"]
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("outside_grid_world")
    with model_world.served_world(root, RUNS):
        yield root


def request_of(root, out_dir, model, domain, products, hour):
    return {"date_yyyymmdd": DATE, "cycle_utc": 12, "forecast_hour": hour, "cache_dir": str(root / "cache"),
            "model": model, "domains": [domain], "products": products, "out_dir": str(out_dir)}


@pytest.mark.parametrize("model, domain, hour, direct, derived, windowed", [
    ("hrrr", "deu", 1, ["2m_temperature", "500mb_height_winds"], ["vpd_2m"], ["qpf_1h", "uh_2to5km_1h_max"]),
    ("gfs", "ca_san_diego", 0, ["2m_temperature"], ["vpd_2m"], []),
])
def test_every_lane_blocks_each_recipe(world, tmp_path, model, domain, hour, direct, derived, windowed):
    report = json.loads(velmor.render_maps_json(json.dumps(
        request_of(world, tmp_path / "maps", model, domain, direct + derived + windowed, hour))))
    [entry] = report["domains"]
    reason = f"domain '{domain}' is outside the {model} grid"
    assert entry["direct"]["recipes"] == []
    assert entry["direct"]["blockers"] == [{"recipe_slug": s, "reason": reason} for s in direct]
    assert entry["derived"]["recipes"] == []
    assert entry["derived"]["blockers"] == [
        {"recipe_slug": s, "reason": reason, "source_route": "blocked_no_fast_route"} for s in derived]
    if windowed:
        assert [b["reason"] for b in entry["windowed"]["blockers"]] == [reason] * len(windowed)
    summary = entry["summary"]
    assert (summary["output_count"], summary["output_paths"], summary["windowed_blocker_count"]) == (
        0, [], len(windowed))
    assert list((tmp_path / "maps").rglob("*.png")) == []


def test_the_command_line_reports_the_blockers_and_fails(world, tmp_path):
    request = tmp_path / "r.json"
    request.write_text(json.dumps(request_of(world, tmp_path / "maps", "hrrr", "deu", ["2m_temperature"], 1)))
    run = subprocess.run(CLI + ["render-maps", "--request", str(request)], capture_output=True, cwd=tmp_path,
                         timeout=300)
    # Nothing was drawn: the command fails with the first blocker on stderr, the report on stdout.
    assert run.returncode == 1, run.stderr
    assert run.stderr.decode().splitlines()[-1] == "velmor: domain 'deu' is outside the hrrr grid", run.stderr
    [entry] = json.loads(run.stdout)["domains"]
    assert entry["direct"]["blockers"] == [{"recipe_slug": "2m_temperature",
                                            "reason": "domain 'deu' is outside the hrrr grid"}]
    assert list((tmp_path / "maps").rglob("*.png")) == []


def requested_paths(root):
    port = (root / "port").read_text().strip()
    stats = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())
    return [entry["path"] for entry in stats["log"]]


# A recipe computed from the pressure-level volume: the surface file tells where the grid lies,
# and a domain outside it costs no pressure-level request. A box over the grid asks for them.
@pytest.mark.parametrize("area, outside", [({"domains": ["deu"]}, True),
                                           ({"domains": [], "bounds": [-123.5, -121.0, 20.5, 22.5]}, False)])
def test_the_grid_is_checked_before_the_pressure_levels_are_fetched(world, tmp_path, area, outside):
    before = len(requested_paths(world))
    request = {**request_of(world, tmp_path / "maps", "hrrr", "deu", ["sbcape"], 1), **area}
    request["cache_dir"] = str(tmp_path / "cache")
    [entry] = json.loads(velmor.render_maps_json(json.dumps(request)))["domains"]
    asked = requested_paths(world)[before:]
    assert any("wrfsfc" in p for p in asked), asked
    assert any("wrfprs" in p for p in asked) is not outside, asked
    reasons = [b["reason"] for b in entry["derived"].get("blockers", [])]
    if outside:
        assert reasons == ["domain 'deu' is outside the hrrr grid"]
    else:
        assert not any("outside" in r for r in reasons), reasons
