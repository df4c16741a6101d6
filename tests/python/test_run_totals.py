"""Precipitation named a run total, against ecCodes' reading of the same files on a local server:
the 0-N h message where the file has one, the sum of the hourly buckets that cover 0-N h where it
has only those, and missing, with a blocker naming the bucket the sum lacks, where one is gone.
Never one hour's rain under the total's name: not in a point series, not in a warmed store, not
on a map titled "Total QPF", and not from a cache an older build filled with the bucket. The run
total of a chosen hour sums every bucket since the start of the run, whichever hours were asked
for; a map that sums buckets names the hour whose file lacks its message."""
import ctypes
import ctypes.util
import importlib.util
import json
import shutil
import struct
import subprocess
import sys
import sysconfig
from pathlib import Path

import eccodes as ec
import numpy as np
import pytest

import velmor

_support = Path(__file__).resolve().parents[1] / "support"
_spec = importlib.util.spec_from_file_location("model_world", _support / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

HOURS = [0, 1, 2, 3, 4, 5, 6]
GRID = "grid=180x106,30000"
# One run per kind of file; the data of every hour are the same in all three.
DATES = {"run totals": "20240307", "buckets only": "20240308", "bucket missing": "20240309"}
# The hour whose surface file of the last run lacks its APCP bucket.
GONE = 4
# A grid point (row and column as the file stores them) under the storm's track.
POINT_INDEX = (60, 27)
VARIABLES = ["precip_accum_mm", "precip_hourly_mm"]


def surface_path(date, fhour):
    return f"aws-hrrr/hrrr.{date}/conus/hrrr.t12z.wrfsfcf{fhour:02}.grib2"


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("run_totals_world")
    hours = ",".join(str(h) for h in HOURS)
    runs = [f"hrrr:{DATES['run totals']}:12:{hours}:aws:sfconly:windowed:{GRID}",
            f"hrrr:{DATES['buckets only']}:12:{hours}:aws:sfconly:windowed:nototal:{GRID}",
            f"hrrr:{DATES['bucket missing']}:12:{hours}:aws:sfconly:windowed:nototal:{GRID}"]
    with model_world.served_world(root, runs) as port:
        # The file of hour GONE written again without its APCP message, inventory and all.
        date = DATES["bucket missing"]
        size, dx = GRID[len("grid="):].split(",")
        nx, ny = (int(v) for v in size.split("x"))
        grid = model_world._fixtures.lambert(nx, ny, 21.138123, 237.280472, 262.5, 38.5, float(dx))
        [(_, _, rows)] = [f for f in model_world.files_of("hrrr", date, 12, GONE, windowed=False, grid=grid)
                          if "wrfsfc" in f[1]]
        model_world.write_file(root / "served", surface_path(date, GONE), grid, [r for r in rows if r[0] != "APCP"],
                               date, 12, GONE, True)
        yield port, root


def eccodes_precipitation(root, date, fhour, index):
    """ecCodes' APCP messages of the hour at the grid point INDEX: {(start, end): value}, and the
    point's latitude and longitude."""
    out, where = {}, None
    with open(root / "served" / surface_path(date, fhour), "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            if ec.codes_get(h, "shortName") == "tp":
                # The point in the file's own order; the series finds it by its coordinates.
                k = index[0] * ec.codes_get(h, "Nx") + index[1]
                lats, lons = ec.codes_get_array(h, "latitudes"), ec.codes_get_array(h, "longitudes")
                where = (float(lats[k]), float((lons[k] + 180.0) % 360.0 - 180.0))
                start = ec.codes_get(h, "forecastTime")
                out[(start, start + ec.codes_get(h, "lengthOfTimeRange"))] = float(np.float32(ec.codes_get_values(h)[k]))
            ec.codes_release(h)
    return out, where


@pytest.fixture(scope="module")
def oracle(world):
    """Per run: the point, and for every hour ecCodes' messages there."""
    _, root = world
    out = {}
    for kind, date in DATES.items():
        messages, where = {}, None
        for h in HOURS[1:]:
            messages[h], at = eccodes_precipitation(root, date, h, POINT_INDEX)
            where = where or at
        out[kind] = (where, messages)
    return out


def expected_rows(messages, kind):
    """(hour, run total, hourly amount) as ecCodes' values say they must be."""
    rows, total = [(0, None, None)], 0.0
    for h in HOURS[1:]:
        bucket = messages[h].get((h - 1, h))
        if kind == "run totals":
            rows.append((h, messages[h][(0, h)], bucket))
            continue
        # The sum of the buckets from hour 1, in order, as far as every one is there.
        total = None if total is None or bucket is None else total + bucket
        rows.append((h, total, bucket))
    return rows


def series(kind, world, oracle, tmp_path):
    (lat, lon), _ = oracle[kind]
    request = {"model": "hrrr", "source": "aws", "cycle_utc": 12, "date_yyyymmdd": DATES[kind],
               "forecast_hours": HOURS, "variables": VARIABLES, "lat": lat, "lon": lon}
    point = json.loads(velmor.sample_point_timeseries_json(json.dumps({**request, "cache_dir": str(tmp_path / "p")})))
    store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**request, "bounds": [lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5], "cache_dir": str(tmp_path / "s")})))
    sampled = json.loads(velmor.sample_point_timeseries_store_json(json.dumps(
        {"store_id": store["store_id"], "lat": lat, "lon": lon, "forecast_hours": HOURS})))
    return point, store, sampled


def rows_of(report):
    return [(h["forecast_hour"], h["values"]["precip_accum_mm"], h["values"]["precip_hourly_mm"])
            for h in report["hours"]]


def precipitation_blockers(report):
    return [(b["forecast_hour"], b["reason"]) for b in report.get("blockers", []) if "total_precipitation" in b["reason"]]


@pytest.mark.parametrize("kind", list(DATES))
def test_point_series_run_total_is_the_total_or_the_sum_of_the_buckets(kind, world, oracle, tmp_path):
    point, store, sampled = series(kind, world, oracle, tmp_path)
    _, messages = oracle[kind]
    want = expected_rows(messages, kind)
    for report in (point, sampled):
        got = rows_of(report)
        assert [r[0] for r in got] == HOURS
        for (h, total, hourly), (_, want_total, want_hourly) in zip(got, want):
            assert (total is None) == (want_total is None), (kind, h, total, want_total)
            assert (hourly is None) == (want_hourly is None), (kind, h, hourly, want_hourly)
            if want_total is not None:
                assert total == pytest.approx(want_total, abs=1e-4), (kind, h)
            if want_hourly is not None:
                assert hourly == pytest.approx(want_hourly, abs=1e-4), (kind, h)
    # From hour 2 on a bucket is a fraction of the run total: the series must not be the buckets.
    if kind != "bucket missing":
        assert all(total > hourly + 0.1 for h, total, hourly in rows_of(point)[2:])
    # No hour lacks its total (the analysis hour has rained nothing) but where a bucket is gone:
    # its own hour keeps the plain blocker, and every later hour names the missing bucket.
    late = [(h, "missing GRIB message for selector total_precipitation_surface: no 0-{} h run total, and no "
                f"{GONE - 1}-{GONE} h bucket (f{GONE:03}) to sum it from".format(h)) for h in HOURS if h > GONE]
    plain = "missing GRIB message for selector total_precipitation_surface"
    expected = [(GONE, plain)] + late if kind == "bucket missing" else []
    assert precipitation_blockers(point) == expected
    assert precipitation_blockers(store) == expected


def test_the_run_totals_agree_whichever_way_the_files_give_them(world, oracle, tmp_path):
    """The same rain written as run totals and as buckets alone gives the same series, within
    the packing of the two messages."""
    totals, _, _ = series("run totals", world, oracle, tmp_path / "totals")
    buckets, _, _ = series("buckets only", world, oracle, tmp_path / "buckets")
    for (h, a, ha), (_, b, hb) in zip(rows_of(totals)[1:], rows_of(buckets)[1:]):
        assert b == pytest.approx(a, abs=2e-3 * h), h
        assert hb == pytest.approx(ha, abs=1e-4), h


def render(world, tmp_path, kind, products):
    request = {"date_yyyymmdd": DATES[kind], "cycle_utc": 12, "forecast_hour": 6, "source": "aws",
               "domain": "conus", "products": products, "cache_dir": str(tmp_path / "cache"),
               "out_dir": str(tmp_path / kind)}
    [domain] = json.loads(velmor.render_maps_json(json.dumps(request)))["domains"]
    return domain


@pytest.mark.parametrize("kind", ["run totals", "buckets only"])
def test_a_total_qpf_map_is_the_run_total_or_not_drawn(kind, world, tmp_path):
    domain = render(world, tmp_path, kind, ["total_qpf", "qpf_total"])
    direct = domain["direct"]
    [windowed] = domain["windowed"]["products"]
    # The windowed total sums the buckets where the file has no 0-6 h message.
    assert windowed["product"] == "QpfTotal" and Path(windowed["output_path"]).is_file()
    if kind == "run totals":
        [recipe] = direct["recipes"]
        assert recipe["recipe_slug"] == "total_qpf" and Path(recipe["output_path"]).is_file()
        assert direct.get("blockers", []) == []
    else:
        # The direct map draws one message: with no run total in the file there is none to draw.
        assert direct["recipes"] == []
        assert direct["blockers"] == [
            {"recipe_slug": "total_qpf", "reason": "missing GRIB message for filled selector total_precipitation_surface: "
             "the file has no run total of precipitation to draw (the qpf_total map sums the hourly buckets)"}]


def velmor_command():
    """The installed command of the interpreter that runs the tests, else the module's entry."""
    script = Path(sysconfig.get_path("scripts")) / "velmor"
    return [str(script)] if script.exists() else [sys.executable, "-c", "import sys, velmor; sys.exit(velmor.cli_main())"]


def run_velmor(args, cwd):
    """Exit code, standard output and the lines of standard error the command writes itself."""
    run = subprocess.run(velmor_command() + args, capture_output=True, text=True, cwd=cwd, timeout=300)
    return run.returncode, run.stdout, [line for line in run.stderr.splitlines() if line.startswith("velmor: ")]


def request_hours(asked):
    """The hours a request of ASKED reports."""
    if "forecast_hours" in asked:
        return sorted(set(asked["forecast_hours"]))
    return list(range(asked["forecast_hour_start"], asked["forecast_hour_end"] + 1))


def run_total_blocker(h):
    return (h, f"missing GRIB message for selector total_precipitation_surface: no 0-{h} h run total, and no "
               f"{GONE - 1}-{GONE} h bucket (f{GONE:03}) to sum it from")


# Chosen hours on files with buckets alone: each run total sums every bucket from hour 1, read for
# it whether or not its hour was asked for; a blocker names only a bucket the server lacks, and
# only under an hour that was asked for.
CHOSEN_HOURS = [
    ("buckets only", {"forecast_hours": [0, 4, 6]}, []),
    ("buckets only", {"forecast_hours": [6]}, []),
    ("buckets only", {"forecast_hour_start": 4, "forecast_hour_end": 6}, []),
    ("bucket missing", {"forecast_hours": [0, 5, 6]}, [run_total_blocker(5), run_total_blocker(6)]),
    ("bucket missing", {"forecast_hours": [2, 3]}, []),
    ("bucket missing", {"forecast_hour_start": 3, "forecast_hour_end": 5}, [(GONE, "missing GRIB message for "
                                                                            "selector total_precipitation_surface"),
                                                                           run_total_blocker(5)]),
]


@pytest.mark.parametrize("kind, asked, blockers", CHOSEN_HOURS)
def test_the_run_total_of_chosen_hours_sums_every_bucket_since_the_start(kind, asked, blockers, world, oracle,
                                                                         tmp_path):
    (lat, lon), messages = oracle[kind]
    want = {h: row for h, *row in expected_rows(messages, kind)}
    hours = request_hours(asked)
    request = {"model": "hrrr", "source": "aws", "cycle_utc": 12, "date_yyyymmdd": DATES[kind], **asked,
               "variables": VARIABLES, "lat": lat, "lon": lon}
    point = json.loads(velmor.sample_point_timeseries_json(json.dumps({**request, "cache_dir": str(tmp_path / "p")})))
    store = json.loads(velmor.warm_point_timeseries_store_json(json.dumps(
        {**request, "bounds": [lon - 0.5, lon + 0.5, lat - 0.5, lat + 0.5], "cache_dir": str(tmp_path / "s")})))
    sampled = json.loads(velmor.sample_point_timeseries_store_json(json.dumps(
        {"store_id": store["store_id"], "lat": lat, "lon": lon, "forecast_hours": hours})))
    for report in (point, sampled):
        got = rows_of(report)
        assert [r[0] for r in got] == hours
        for h, total, hourly in got:
            want_total, want_hourly = want[h]
            assert (total is None) == (want_total is None), (kind, asked, h, total, want_total)
            if want_total is not None:
                assert total == pytest.approx(want_total, abs=1e-4), (kind, asked, h)
            if want_hourly is not None:
                assert hourly == pytest.approx(want_hourly, abs=1e-4), (kind, asked, h)
    assert precipitation_blockers(point) == blockers
    assert precipitation_blockers(store) == blockers


@pytest.mark.parametrize("kind, hours, first_line", [
    ("buckets only", "4,6", None),
    ("bucket missing", "5,6", "velmor: {}: no 0-5 h run total, and no 3-4 h bucket (f004) to sum it from (f005)"),
])
def test_the_command_sums_the_buckets_of_chosen_hours(kind, hours, first_line, world, oracle, tmp_path):
    (lat, lon), messages = oracle[kind]
    want = {h: total for h, total, _ in expected_rows(messages, kind)}
    code, out, lines = run_velmor(["sample-point-timeseries", "--date", DATES[kind], "--cycle", "12", "--source", "aws",
                                   "--forecast-hours", hours, "--lat", repr(lat), "--lon", repr(lon), "--variable",
                                   ",".join(VARIABLES)], tmp_path)
    assert code == 0, lines
    assert (lines[0] if lines else None) == (first_line and first_line.format(
        "missing GRIB message for selector total_precipitation_surface"))
    for h, total, _ in rows_of(json.loads(out)):
        assert (total is None) == (want[h] is None), h
        if total is not None:
            assert total == pytest.approx(want[h], abs=1e-4), h
    # The default cache sits in the working folder.
    assert (tmp_path / "velmor_outputs" / "cache").is_dir()


_XXHASH = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
_XXHASH.XXH3_64bits.restype = ctypes.c_uint64
_XXHASH.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
# The run total's selector in a decoded-field entry: canonical field 17, the surface, no product.
RUN_TOTAL_SELECTOR = struct.pack("<III", 17, 0, 0)


def run_total_entry(values, grid_key, form):
    """A decoded-field entry of the run total holding VALUES: written by a build before entries
    recorded their choice ("old", field form 6, which knew no choice and filled the run total with
    the last hour's bucket where a file had none), or in today's form (7) with the run total's
    present choice (2)."""
    def text(t):
        return struct.pack("<Q", len(t)) + t.encode()
    body = (RUN_TOTAL_SELECTOR + text("kg m-2") + struct.pack("<Q", len(values)) +
            np.asarray(values, dtype="<f4").tobytes() + text(grid_key) + b"\x00")
    if form == "current":
        body = struct.pack("<I", 2) + body
    return struct.pack("<IQ", 6 if form == "old" else 7, _XXHASH.XXH3_64bits(body, len(body))) + body


def entry_values(path):
    """The values of a current decoded-field entry of a 2 m field: seal, choice, selector, units."""
    data = path.read_bytes()
    at = 12 + 4 + 14
    at += 8 + struct.unpack_from("<Q", data, at)[0]
    n = struct.unpack_from("<Q", data, at)[0]
    return np.frombuffer(data, dtype="<f4", count=n, offset=at + 8)


def eccodes_north_first(root, date, fhour, short_name, window=None):
    """ecCodes' values of the message, rows north first as the decoded-field cache keeps them."""
    with open(root / "served" / surface_path(date, fhour), "rb") as f:
        while (h := ec.codes_grib_new_from_file(f)) is not None:
            try:
                if ec.codes_get(h, "shortName") != short_name:
                    continue
                if window and (ec.codes_get(h, "forecastTime"), ec.codes_get(h, "lengthOfTimeRange")) != window:
                    continue
                values = ec.codes_get_values(h).astype(np.float32).reshape(ec.codes_get(h, "Ny"), -1)
                return (values[::-1] if ec.codes_get(h, "jScansPositively") else values).ravel()
            finally:
                ec.codes_release(h)
    raise AssertionError(f"no {short_name} message in f{fhour:03}")


def plant_bucket_entries(root, cache, date, hours, form, folders):
    """Under the run total's name in each request folder of FOLDERS (hour -> folder), the hour's
    last-hour bucket, beside the grid entry of the point series' folder of that hour."""
    for h in hours:
        [point_folder] = [p.parent for p in cache.glob(f"hrrr/{date}/12z/f{h:03}/sfc/aws/*/fields/temperature_2m_agl.bin")]
        [grid] = list((point_folder / "grids").iterdir())
        fields = folders[h] / "fields"
        (fields / "grids").mkdir(parents=True, exist_ok=True)
        if not (fields / "grids" / grid.name).exists():
            shutil.copy(grid, fields / "grids" / grid.name)
        bucket = eccodes_north_first(root, date, h, "tp", (h - 1, 1))
        (fields / "total_precipitation_surface.bin").write_bytes(run_total_entry(bucket, grid.stem, form))


def test_an_entry_an_older_build_filled_with_the_bucket_is_not_served(world, oracle, tmp_path):
    """A cache filled before entries recorded how they were chosen holds the last hour's bucket
    under the run total's name: the point series and the total_qpf map read the run total again
    from the files, as over a fresh cache. The same entry in today's form is served (it is read
    as the cache is), so it is the record of its choice that keeps the old one out."""
    port, root = world
    kind, date = "buckets only", DATES["buckets only"]
    (lat, lon), messages = oracle[kind]
    sums = {h: total for h, total, _ in expected_rows(messages, kind)}
    hours = list(range(1, 7))
    point_args = ["sample-point-timeseries", "--date", date, "--cycle", "12", "--source", "aws",
                  "--forecast-hours", "1,2,3,4,5,6", "--lat", repr(lat), "--lon", repr(lon),
                  "--variable", "precip_accum_mm,temperature_2m_c"]
    map_args = ["render-maps", "--date", date, "--cycle", "12", "--source", "aws", "--forecast-hour", "6",
                "--product", "total_qpf"]
    refusal = ("velmor: missing GRIB message for filled selector total_precipitation_surface: the file has no run "
               "total of precipitation to draw (the qpf_total map sums the hourly buckets)")
    for form in ("old", "current"):
        folder = tmp_path / form
        folder.mkdir()
        cache = folder / "velmor_outputs" / "cache"
        # The cache as this build fills it: the series, and the map it refuses (no run total).
        code, _, _ = run_velmor(point_args, folder)
        assert code == 0
        point_folders = {h: p.parent.parent for h in hours
                         for p in cache.glob(f"hrrr/{date}/12z/f{h:03}/sfc/aws/*/fields/temperature_2m_agl.bin")}
        assert sorted(point_folders) == hours
        # The entries hold the values as the decoder writes them: north first.
        t2m = entry_values(point_folders[6] / "fields" / "temperature_2m_agl.bin")
        np.testing.assert_array_equal(t2m, eccodes_north_first(root, date, 6, "2t"))
        code, _, lines = run_velmor(map_args, folder)
        assert (code, lines[:1]) == (1, [refusal])
        [map_folder] = [p.parent for p in cache.glob(f"hrrr/{date}/12z/f006/sfc/aws/*/fetch.grib2")
                        if p.parent != point_folders[6]]
        plant_bucket_entries(root, cache, date, hours, form, point_folders)
        plant_bucket_entries(root, cache, date, [6], form, {6: map_folder})

        code, out, _ = run_velmor(point_args, folder)
        assert code == 0
        totals = {row["forecast_hour"]: row["values"]["precip_accum_mm"] for row in json.loads(out)["hours"]}
        buckets = {h: float(np.float32(messages[h][(h - 1, h)])) for h in hours}
        code_map, map_out, map_lines = run_velmor(map_args, folder)
        if form == "old":
            # Read again from the files: the sums of the buckets, and no map.
            for h in hours:
                assert totals[h] == pytest.approx(sums[h], abs=1e-4), h
            assert (code_map, map_lines[:1]) == (1, [refusal])
            assert not list((folder / "velmor_outputs").rglob("*.png"))
        else:
            # Served as stored.
            for h in hours:
                assert totals[h] == pytest.approx(buckets[h], abs=1e-4), h
            assert code_map == 0, map_lines
            assert len(list((folder / "velmor_outputs").rglob("*.png"))) == 1


def test_a_map_that_sums_buckets_names_the_hour_whose_file_lacks_its_message(world, tmp_path):
    """The file of hour GONE is there without its APCP message: the map that sums hours 1-6 names
    that hour and the message; a whole file missing is named as before."""
    code, out, lines = run_velmor(["render-maps", "--date", DATES["bucket missing"], "--cycle", "12", "--source", "aws",
                                   "--forecast-hour", "6", "--product", "qpf_total,qpf_6h"], tmp_path)
    text = (f"no APCP surface accumulation fields were found in subset: the f{GONE:03} file has no APCP:surface "
            "message")
    assert (code, lines[:1]) == (1, ["velmor: " + text])
    [domain] = json.loads(out)["domains"]
    assert [b["reason"] for b in domain["windowed"]["blockers"]] == [text, text]
