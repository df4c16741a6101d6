"""The point time-series functions against the model-file world on a local server: one point
sampled through the caches, and warmed stores sampled from memory without a request."""
import importlib.util
import json
import math
import subprocess
import sys
import urllib.request
from pathlib import Path

import eccodes as ec
import numpy as np
import pytest

import velmor

# What a refused model or source name is told after its name.
MODELS = ("expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, "
          "hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf")
SOURCES = "expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, aifs-inference or earth2-archive"


def _load(name):
    spec = importlib.util.spec_from_file_location(name, Path(__file__).resolve().parents[1] / "support" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


model_world = _load("model_world")
gil_counter = _load("gil_counter")

GFS6 = "aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006"
RUN = {"model": "gfs", "source": "aws", "date_yyyymmdd": "20240301", "cycle_utc": 0}
BOX_A = [-95.0, -94.0, 34.0, 35.0]
BOX_B = [-99.0, -98.0, 38.0, 39.0]


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("point_world")
    with model_world.served_world(root, ["gfs:20240301:00:5,6:aws"]) as port:
        yield port, root


def served(port):
    return sum(json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["counts"].values())


def eccodes_2t_celsius(root, grid_index):
    """ecCodes' 2 m temperature and coordinates at a grid index (the file stores its rows north
    first and west to east, as the reports number them)."""
    with open(root / "served" / GFS6, "rb") as f:
        while True:
            h = ec.codes_grib_new_from_file(f)
            if ec.codes_get(h, "shortName") == "2t":
                break
            ec.codes_release(h)
        values = ec.codes_get_values(h)
        lats, lons = ec.codes_get_array(h, "latitudes"), ec.codes_get_array(h, "longitudes")
        ec.codes_release(h)
    lon = (lons[grid_index] + 180.0) % 360.0 - 180.0
    return float(np.float32(values[grid_index])) - 273.15, lats[grid_index], lon


def warm(cache, bounds, **fields):
    request = {**RUN, "forecast_hours": [6], "variables": ["t2m"], "bounds": bounds, "cache_dir": str(cache), **fields}
    return json.loads(velmor.warm_point_timeseries_store_json(json.dumps(request)))


def sample_store(**fields):
    return json.loads(velmor.sample_point_timeseries_store_json(json.dumps({"forecast_hours": [6], **fields})))


def test_nothing_warmed_yet():
    # The stores live as long as the process, and another test of this process may have warmed
    # one already: ask a fresh interpreter.
    probe = """
import velmor
for request, want in (('{"lat": 35, "lon": -95}', "no point timeseries store is warmed"),
                      ('{"lat": 35, "lon": -95, "store_id": "gfs:x"}', "point timeseries store 'gfs:x' is not warmed")):
    try:
        velmor.sample_point_timeseries_store_json(request)
    except RuntimeError as error:
        assert str(error) == want, str(error)
    else:
        raise AssertionError("answered without a warmed store")
"""
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_sample_point_reports_the_value_ecCodes_has_at_the_grid_index(world, tmp_path):
    _, root = world
    request = {**RUN, "forecast_hours": [6], "variables": ["t2m"], "cache_dir": str(tmp_path),
               "point": {"lat_deg": 35.1, "lon_deg": -95.05}, "lat": 0.0, "lon": 0.0}
    text = velmor.sample_point_timeseries_json(json.dumps(request))
    report = json.loads(text)
    assert list(report) == ["schema_version", "run", "point", "method", "variables", "hours", "fetches", "total_ms"]
    assert report["point"] == {"lat_deg": 35.1, "lon_deg": -95.05}  # the point wins over lat/lon
    assert report["method"] == "nearest"
    assert report["run"]["source"] == "Aws" and report["run"]["model"] == "Gfs"
    hour = report["hours"][0]
    value, lat, lon = eccodes_2t_celsius(root, hour["grid_point"]["grid_index"])
    assert (hour["grid_point"]["lat_deg"], hour["grid_point"]["lon_deg"]) == pytest.approx((lat, lon), abs=1e-4)
    assert hour["values"]["temperature_2m_c"] == pytest.approx(value, abs=1e-4)


def test_a_warmed_store_answers_without_a_request(world, tmp_path):
    port, root = world
    text = velmor.warm_point_timeseries_store_json(json.dumps(
        {**RUN, "forecast_hours": [6], "variables": ["t2m"], "bounds": BOX_A, "cache_dir": str(tmp_path)}))
    report = json.loads(text)
    assert list(report) == ["schema_version", "store_id", "run", "bounds", "variables", "requested_forecast_hours",
                            "loaded_forecast_hours", "grid_points", "fetches", "memory_bytes_estimate", "total_ms"]
    assert report["store_id"] == "gfs:20240301:00:aws:-95.000:-94.000:34.000:35.000:f006-f006:temperature_2m_c"
    assert report["bounds"] == {"west_lon_deg": -95.0, "east_lon_deg": -94.0, "south_lat_deg": 34.0,
                                "north_lat_deg": 35.0}
    assert report["grid_points"] == 25
    before = served(port)
    sampled = sample_store(store_id=report["store_id"], point={"lat_deg": 34.6, "lon_deg": -94.6})
    assert served(port) == before
    assert "fetches" not in sampled
    hour = sampled["hours"][0]
    value, lat, lon = eccodes_2t_celsius(root, hour["grid_point"]["grid_index"])
    assert (hour["grid_point"]["lat_deg"], hour["grid_point"]["lon_deg"]) == pytest.approx((lat, lon), abs=1e-4)
    assert hour["values"]["temperature_2m_c"] == pytest.approx(value, abs=1e-4)
    # Hours the store does not hold come back with every variable missing.
    wide = sample_store(store_id=report["store_id"], lat=34.6, lon=-94.6, forecast_hours=[], forecast_hour_start=5,
                        forecast_hour_end=7)
    assert [(h["forecast_hour"], h.get("missing", [])) for h in wide["hours"]] == [
        (5, ["temperature_2m_c"]), (6, []), (7, ["temperature_2m_c"])]


def test_store_reports_name_the_unknown_keys_of_their_requests(world, tmp_path):
    typo = "unknown request key `use_cahce` ignored (did you mean `use_cache`?)"
    assert warm(tmp_path, BOX_A, use_cahce=True)["warnings"] == [typo]
    store = warm(tmp_path, BOX_A)
    assert "warnings" not in store
    point = {"store_id": store["store_id"], "lat": 34.6, "lon": -94.6}
    assert sample_store(**point, metod="idw")["warnings"] == [
        "unknown request key `metod` ignored (did you mean `method`?)"]
    assert "warnings" not in sample_store(**point)


def test_a_rewarm_keeps_one_id_and_the_newest_store_answers(world, tmp_path):
    first = warm(tmp_path / "one", BOX_A)
    other = warm(tmp_path / "two", BOX_B)
    point = {"lat": 34.6, "lon": -94.6}
    assert sample_store(**point)["hours"][0]["grid_point"]["lat_deg"] == pytest.approx(38.0)  # B is the newest
    # Another cache folder, the same run, box, hours and variables: the same store, replaced.
    again = warm(tmp_path / "three", BOX_A, use_cache=False)
    assert again["store_id"] == first["store_id"]
    assert sample_store(**point)["hours"][0]["grid_point"]["lat_deg"] == pytest.approx(34.5)
    assert sample_store(store_id=other["store_id"], **point)["hours"][0]["grid_point"]["lat_deg"] == pytest.approx(38.0)


@pytest.mark.parametrize("call, request_json, kind, message", [
    ("warm", '"x"', ValueError, "Invalid warm-point-timeseries-store request: invalid type: string \"x\", "
                                "expected struct WarmPointTimeseriesStoreRequestJson at line 1 column 3 (the request "
                                "is a text; a request is a JSON object such as {\"date_yyyymmdd\": \"20240301\"})"),
    ("warm", '{"model": "xyz"}', ValueError, f"unknown model 'xyz'; {MODELS}"),
    ("warm", '{"model": "gfs"}', ValueError, "warm-point-timeseries-store request requires date_yyyymmdd"),
    ("warm", '{"date": "20240301", "source": "ftp"}', ValueError, f"unknown source 'ftp'; {SOURCES}"),
    ("warm", '{"date": "20240301", "forecast_hour_start": 5, "forecast_hour_end": 3}', ValueError,
     "forecast_hour_start must be <= forecast_hour_end"),
    ("warm", '{"date": "20240301"}', ValueError,
     "warm-point-timeseries-store request requires bounds=[west,east,south,north]"),
    ("warm", '{"date": "20240301", "bounds": [-100, -90, 30]}', ValueError, "bounds must be [west,east,south,north]"),
    ("warm", json.dumps({**RUN, "forecast_hours": [6], "bounds": [-80, -79, 34, 35]}), RuntimeError,
     "point timeseries grid store bounds selected no grid points"),
    ("warm", json.dumps({**RUN, "forecast_hours": [9], "bounds": BOX_A}), RuntimeError,
     "point timeseries grid store loaded no hours"),
    ("sample", "[", ValueError, "Invalid sample-point-timeseries-store request: EOF while parsing a list at line 1 "
                                "column 1"),
    ("sample", '{"lat": 1}', ValueError,
     "sample-point-timeseries-store request requires point={lat_deg,lon_deg} or lat/lon"),
    ("sample", '{"lat": 1, "lon": 2, "method": " nearest"}', ValueError,
     "unsupported point sample method ' nearest' (did you mean `nearest`?); expected nearest or inverse-distance-4"),
    ("sample", '{"lat": 1, "lon": 2, "forecast_hour_start": 5, "forecast_hour_end": 3}', ValueError,
     "forecast_hour_start must be <= forecast_hour_end"),
    ("sample", '{"lat": 35, "lon": -95, "method": "idw"}', RuntimeError,
     "point timeseries grid store currently supports nearest sampling only"),
    ("point", '{"model": "xyz"}', ValueError, f"unknown model 'xyz'; {MODELS}"),
    ("point", '{"lat": 1, "lon": 2}', ValueError, "sample-point-timeseries request requires date_yyyymmdd"),
    ("point", '{"date": "20240301", "lat": 1}', ValueError,
     "sample-point-timeseries request requires point={lat_deg,lon_deg} or lat/lon"),
    ("point", '{"date": "20240301", "lat": 1, "lon": 2, "method": "best"}', ValueError,
     "unsupported point sample method 'best'; expected nearest or inverse-distance-4"),
    ("point", '{"date": "20240301", "cycle": 30, "lat": 1, "lon": 2, "forecast_hours": [0]}', RuntimeError,
     "invalid cycle hour 30, expected 0..23"),
])
def test_refusals(world, call, request_json, kind, message):
    if call == "sample":
        warm(Path(world[1]) / "refusals", BOX_A)  # a store to refuse against
    fn = {"warm": velmor.warm_point_timeseries_store_json, "sample": velmor.sample_point_timeseries_store_json,
          "point": velmor.sample_point_timeseries_json}[call]
    with pytest.raises(kind) as info:
        fn(request_json)
    # The reader's words first, then what is wrong in the request's own words.
    assert str(info.value) == message or str(info.value).startswith(message + " ("), str(info.value)


def test_the_interpreter_lock_is_released_for_loading_only(world, tmp_path, monkeypatch):
    port, _ = world
    monkeypatch.setenv("VELMOR_AWS_GFS_BASE_URL", f"http://127.0.0.1:{port}/slow/300/1000/aws-gfs")
    with gil_counter.GilCounter() as ticks:
        report = warm(tmp_path, BOX_A, use_cache=False)
    assert ticks.during > 0
    point = {**RUN, "forecast_hours": [6], "variables": ["t2m"], "lat": 34.6, "lon": -94.6, "use_cache": False,
             "cache_dir": str(tmp_path)}
    with gil_counter.GilCounter() as ticks:
        velmor.sample_point_timeseries_json(json.dumps(point))
    assert ticks.during > 0
    # A long sample from the store (twenty thousand hours) keeps the lock throughout.
    with gil_counter.GilCounter() as ticks:
        long = sample_store(store_id=report["store_id"], lat=34.6, lon=-94.6, forecast_hours=list(range(20000)))
    assert len(long["hours"]) == 20000
    assert ticks.during == 0


# HRRR on a 60 km grid of its own cone over the whole of CONUS, 10 m winds a uniform 10 m/s
# along the grid's x axis: on 1 March marked grid-relative (as real HRRR files are), on 2 March
# marked east/north (then a plain westerly).
WIND_RUNS = {"grid": "20240301", "earth": "20240302"}
HRRR_CONE = "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lat_0=38.5 +lon_0=262.5 +R=6371229"
WIND_VARIABLES = ["wind_direction_10m_deg", "wind_speed_10m_ms", "wind_u_10m_ms", "wind_v_10m_ms"]
CITIES = {"Seattle": (47.6062, -122.3321), "Denver": (39.7392, -104.9903), "Boston": (42.3601, -71.0589)}


@pytest.fixture(scope="module")
def wind_world(tmp_path_factory):
    root = tmp_path_factory.mktemp("wind_world")
    runs = [f"hrrr:{date}:12:1:aws:grid=90x54,60000:westerly:sfconly" + (":uv=grid" if uv == "grid" else "")
            for uv, date in WIND_RUNS.items()]
    with model_world.served_world(root, runs) as port:
        yield port, root


def pyproj_direction(lat, lon):
    """Where a wind along the HRRR grid's x axis blows from at (lat, lon): the grid axis turned by
    pyproj's meridian convergence of the cone there."""
    import pyproj
    turn = math.radians(pyproj.Proj(HRRR_CONE).get_factors(lon, lat).meridian_convergence)
    u, v = math.cos(turn), -math.sin(turn)
    return math.degrees(math.atan2(-u, -v)) % 360.0


@pytest.mark.parametrize("uv", ["grid", "earth"])
def test_wind_directions_turn_grid_relative_components_by_the_projection(wind_world, tmp_path, uv):
    hrrr = {"model": "hrrr", "source": "aws", "date_yyyymmdd": WIND_RUNS[uv], "cycle_utc": 12}
    store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**hrrr, "forecast_hours": [1], "variables": WIND_VARIABLES, "bounds": [-125, -66, 37, 49],
         "cache_dir": str(tmp_path / "store")})))
    directions = {}
    for city, (lat, lon) in CITIES.items():
        for cached in (False, True):  # decoded, then read back from the decoded-field cache
            report = json.loads(velmor.sample_point_timeseries_json(json.dumps(
                {**hrrr, "forecast_hours": [1], "variables": WIND_VARIABLES, "cache_dir": str(tmp_path / "sample"),
                 "point": {"lat_deg": lat, "lon_deg": lon}})))
            hour = report["hours"][0]
            point = hour["grid_point"]
            expected = pyproj_direction(point["lat_deg"], point["lon_deg"]) if uv == "grid" else 270.0
            values = hour["values"]
            assert values["wind_direction_10m_deg"] == pytest.approx(expected, abs=0.1), (city, cached)
            assert values["wind_speed_10m_ms"] == pytest.approx(10.0, abs=1e-4)
            direction = math.radians(values["wind_direction_10m_deg"])
            assert (values["wind_u_10m_ms"], values["wind_v_10m_ms"]) == pytest.approx(
                (-10.0 * math.sin(direction), -10.0 * math.cos(direction)), abs=1e-3)
        sampled = sample_store(store_id=store["store_id"], point={"lat_deg": lat, "lon_deg": lon}, forecast_hours=[1])
        assert sampled["hours"][0]["values"]["wind_direction_10m_deg"] == pytest.approx(expected, abs=0.1), city
        directions[city] = values["wind_direction_10m_deg"]
    if uv == "grid":
        # The west of the domain turns one way, the east the other, by up to 16 degrees.
        assert directions["Seattle"] < 256 and directions["Boston"] > 285
        assert abs(directions["Denver"] - 270) < 6


# ---- points off the grid, hours past the run, runs that sample nothing ------------------------

EDGE_RUNS = ["hrrr:20240301:12:0,1:aws:sfconly", "gfs:20240301:00:6:aws", "gfs:20240302:00:6:aws:global=2.5"]
CLI = [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


@pytest.fixture(scope="module")
def edge_world(tmp_path_factory):
    root = tmp_path_factory.mktemp("edge_world")
    with model_world.served_world(root, EDGE_RUNS) as port:
        yield port, root


def hrrr_fixture_point(i, j):
    """(lat, lon) at grid coordinates (i, j) of the world's 48x32 HRRR corner (3 km cells)."""
    import pyproj
    proj = pyproj.Proj(HRRR_CONE)
    x0, y0 = proj(237.280472 - 360.0, 21.138123)
    lon, lat = proj(x0 + 3000.0 * i, y0 + 3000.0 * j, inverse=True)
    return lat, lon


HRRR = {"model": "hrrr", "source": "aws", "date_yyyymmdd": "20240301", "cycle_utc": 12}
GFS_REGIONAL = {**RUN, "forecast_hours": [6]}
GFS_GLOBAL = {**RUN, "date_yyyymmdd": "20240302", "forecast_hours": [6]}
# (run, point, on the grid): just inside an edge, beyond 1.5 cells of it, far away.
EDGE_CASES = [
    ({**HRRR, "forecast_hours": [0, 1]}, hrrr_fixture_point(0.4, 15), True),
    ({**HRRR, "forecast_hours": [0, 1]}, hrrr_fixture_point(47.3, 31.5), True),
    ({**HRRR, "forecast_hours": [0, 1]}, hrrr_fixture_point(-4, 15), False),
    ({**HRRR, "forecast_hours": [0, 1]}, hrrr_fixture_point(20, 35), False),
    ({**HRRR, "forecast_hours": [0, 1]}, (50.0, 10.0), False),
    (GFS_REGIONAL, (35.0, -90.2), True),
    (GFS_REGIONAL, (29.8, -99.9), True),
    (GFS_REGIONAL, (35.0, -89.5), False),
    (GFS_REGIONAL, (40.5, -95.0), False),
    (GFS_REGIONAL, (50.0, 10.0), False),
    # A global grid takes every point: across the date line, at the poles, west of 0 E.
    (GFS_GLOBAL, (50.0, 10.0), True),
    (GFS_GLOBAL, (-89.9, 179.9), True),
    (GFS_GLOBAL, (90.0, -0.1), True),
    (GFS_GLOBAL, (0.3, -179.99), True),
]


@pytest.mark.parametrize("run, point, inside", EDGE_CASES)
def test_a_point_off_the_grid_gets_no_values(edge_world, tmp_path, run, point, inside):
    port, _ = edge_world
    lat, lon = point
    for method in ("nearest", "inverse-distance-4"):
        before = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["counts"]
        report = json.loads(velmor.sample_point_timeseries_json(json.dumps(
            {**run, "variables": ["t2m", "mslp"], "lat": lat, "lon": lon, "method": method,
             "cache_dir": str(tmp_path / method)})))
        after = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["counts"]
        asked = sorted({p.split("/")[-1] for p in after if after[p] != before.get(p, 0) and "grib2" in p})
        hours = run["forecast_hours"]
        if inside:
            assert "blockers" not in report, (method, report.get("blockers"))
            for hour in report["hours"]:
                assert None not in hour["values"].values(), (method, hour)
                assert hour["grid_point"] is not None
            continue
        model = run["model"]
        assert report["blockers"] == [{"forecast_hour": h, "variable": None, "reason": f"point ({lat!r}, {lon!r}) is outside the "
                                                                      f"{model} grid"} for h in hours], method
        for hour in report["hours"]:
            assert (hour["grid_point"], set(hour["values"].values())) == (None, {None}), method
        # The first hour shows the point off the grid; the run's other hours are not fetched.
        assert len(report["fetches"]) == 1
        if model == "hrrr":
            assert [name for name in asked if name.endswith(".grib2")] == ["hrrr.t12z.wrfsfcf00.grib2"], asked


def test_the_command_line_fails_a_series_without_a_value(edge_world, tmp_path):
    cache = str(tmp_path / "cache")
    words = ["sample-point-timeseries", "--date", "20240301", "--model", "hrrr", "--source", "aws", "--cycle", "12",
             "--forecast-hours", "0,1", "--variable", "t2m", "--cache-dir", cache]
    run = subprocess.run(CLI + words + ["--lat", "50", "--lon", "10"], capture_output=True, timeout=120)
    assert run.returncode == 1, run.stderr
    assert run.stderr.decode().splitlines()[-1] == "velmor: point (50.0, 10.0) is outside the hrrr grid"
    assert json.loads(run.stdout)["blockers"][0]["forecast_hour"] == 0
    # Inside the grid, with its values, the command succeeds.
    lat, lon = hrrr_fixture_point(10, 10)
    run = subprocess.run(CLI + words + ["--lat", str(lat), "--lon", str(lon)], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert None not in json.loads(run.stdout)["hours"][0]["values"].values()
    # A run without its files: every hour blocked by its download, exit 1 with the first cause,
    # told as the run the server lacks, then the source's account.
    run = subprocess.run(CLI + words[:2] + ["20240305"] + words[3:] + ["--lat", str(lat), "--lon", str(lon)],
                         capture_output=True, timeout=120)
    assert run.returncode == 1, run.stderr
    [first] = [b["reason"] for b in json.loads(run.stdout)["blockers"] if b["forecast_hour"] == 0]
    url = first.split("HTTP request failed for ")[1].split(": ")[0]
    assert run.stderr.decode().splitlines()[-2:] == ["velmor: hrrr 12z run of 20240305 f000 not found (aws: HTTP 404)",
                                                     f"  aws: {url}: status code 404"]


@pytest.mark.parametrize("fields, message", [
    ({"cycle_utc": 12, "forecast_hour_end": 99},
     "unsupported forecast hour '99' for model 'hrrr' cycle '12z': the 12z run publishes f000 to f048"),
    ({"cycle_utc": 13, "forecast_hours": [0, 6, 19]},
     "unsupported forecast hour '19' for model 'hrrr' cycle '13z': the 13z run publishes f000 to f018"),
    ({"forecast_hour_end": 49},
     "unsupported forecast hour '49' for model 'hrrr' cycle '00z': no cycle of the model publishes it; the "
     "longest run (00z) publishes f000 to f048"),
])
def test_hours_past_the_run_are_refused_before_any_request(edge_world, tmp_path, fields, message):
    port, _ = edge_world
    log = lambda: len(json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["log"])
    before = log()
    request = {"model": "hrrr", "source": "aws", "date_yyyymmdd": "20240301", "lat": 35.0, "lon": -97.0,
               "cache_dir": str(tmp_path), **fields}
    with pytest.raises(ValueError) as info:
        velmor.sample_point_timeseries_json(json.dumps(request))
    assert str(info.value) == message
    words = ["sample-point-timeseries", "--date", "20240301", "--source", "aws", "--lat", "35", "--lon", "-97",
             "--cache-dir", str(tmp_path)]
    if "cycle_utc" in fields:
        words += ["--cycle", str(fields["cycle_utc"])]
    if "forecast_hour_end" in fields:
        words += ["--forecast-hour-end", str(fields["forecast_hour_end"])]
    else:
        words += ["--forecast-hours", ",".join(map(str, fields["forecast_hours"]))]
    run = subprocess.run(CLI + words, capture_output=True, timeout=120)
    assert (run.returncode, run.stdout, run.stderr.decode()) == (2, b"", f"velmor: {message}\n")
    assert log() == before


# ---- precipitation by time range ----------------------------------------------------------------

# One HRRR run per order of the two APCP messages of an hour: the last hour's before the run
# total (as real files write them), and the run total first.
APCP_RUNS = {"bucket first": "20240303", "total first": "20240304"}
APCP_HOURS = [0, 1, 2, 3, 4, 5, 6]


@pytest.fixture(scope="module")
def apcp_world(tmp_path_factory):
    root = tmp_path_factory.mktemp("apcp_world")
    runs = [f"hrrr:{APCP_RUNS['bucket first']}:12:0,1,2,3,4,5,6:aws:sfconly:windowed",
            f"hrrr:{APCP_RUNS['total first']}:12:0,1,2,3,4,5,6:aws:sfconly:windowed:totalfirst"]
    with model_world.served_world(root, runs) as port:
        yield port, root


def eccodes_apcp(root, date, fhour, lat, lon):
    """ecCodes' reading of each APCP message of the hour at the grid point nearest (lat, lon):
    {(start hour, end hour): value}."""
    path = root / "served" / f"aws-hrrr/hrrr.{date}/conus/hrrr.t12z.wrfsfcf{fhour:02}.grib2"
    out = {}
    with open(path, "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            if ec.codes_get(h, "shortName") == "tp":
                lats, lons = ec.codes_get_array(h, "latitudes"), ec.codes_get_array(h, "longitudes")
                k = int(np.argmin((lats - lat) ** 2 + ((lons + 180.0) % 360.0 - 180.0 - lon) ** 2))
                start = ec.codes_get(h, "forecastTime")
                out[(start, start + ec.codes_get(h, "lengthOfTimeRange"))] = float(
                    np.float32(ec.codes_get_values(h)[k]))
            ec.codes_release(h)
    return out


def test_precipitation_is_read_by_its_time_range_in_either_message_order(apcp_world, tmp_path):
    _, root = apcp_world
    lat, lon = hrrr_fixture_point(24, 16)
    variables = ["precip_accum_mm", "precip_hourly_mm"]
    series = {}
    for order, date in APCP_RUNS.items():
        request = {**HRRR, "date_yyyymmdd": date, "forecast_hours": APCP_HOURS, "variables": variables,
                   "lat": lat, "lon": lon}
        point = json.loads(velmor.sample_point_timeseries_json(json.dumps({**request, "cache_dir": str(tmp_path / order)})))
        # A second read comes from the decoded-field cache and must say the same.
        again = json.loads(velmor.sample_point_timeseries_json(json.dumps({**request, "cache_dir": str(tmp_path / order)})))
        store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
            {**request, "bounds": [lon - 0.3, lon + 0.3, lat - 0.3, lat + 0.3], "cache_dir": str(tmp_path / "s" / order)})))
        sampled = sample_store(store_id=store["store_id"], lat=lat, lon=lon, forecast_hours=APCP_HOURS)
        rows = [[(h["forecast_hour"], h["values"]["precip_accum_mm"], h["values"]["precip_hourly_mm"])
                 for h in report["hours"]] for report in (point, again, sampled)]
        assert rows[0] == rows[1] == rows[2], order
        series[order] = rows[0]
        for fhour, accum, hourly in rows[0]:
            messages = eccodes_apcp(root, date, fhour, lat, lon)
            if fhour == 0:
                # The analysis hour has no precipitation message.
                assert (accum, hourly) == (None, None)
                continue
            # The accumulation is the run total; the hourly amount is the last hour's message
            # (at f001 the 0-1 h total is both).
            assert accum == pytest.approx(messages[(0, fhour)], abs=1e-4), (order, fhour)
            assert hourly == pytest.approx(messages[(fhour - 1, fhour)], abs=1e-4), (order, fhour)
    assert series["bucket first"] == series["total first"]
    # The accumulation grows with the run.
    accums = [accum for _, accum, _ in series["bucket first"][1:]]
    assert accums == sorted(accums) and accums[-1] > accums[0]

