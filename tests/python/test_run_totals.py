"""Precipitation named a run total, against ecCodes' reading of the same files on a local server:
the 0-N h message where the file has one, the sum of the hourly buckets that cover 0-N h where it
has only those, and missing, with a blocker naming the bucket the sum lacks, where one is gone.
Never one hour's rain under the total's name: not in a point series, not in a warmed store, not
on a map titled "Total QPF"."""
import importlib.util
import json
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
GONE = 3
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
            {"recipe_slug": "total_qpf", "reason": "missing GRIB message for filled selector total_precipitation_surface"}]
