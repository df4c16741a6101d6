"""render_maps_json: the product names and their aliases, the intake's refusals in order (none
of which writes a file), and the plain, heavy-only and mixed runs against the model-file world
on a local server, with the reports they return and the maps they write."""
import hashlib
import importlib.util
import json
import re
import urllib.request
from pathlib import Path

import pytest

import velmor

# What a refused model or source name is told after its name.
MODELS = ("expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, aifs, rap, nam, "
          "hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf")
SOURCES = "expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, aifs-inference or earth2-archive"

_support = Path(__file__).resolve().parents[1] / "support"
_spec = importlib.util.spec_from_file_location("model_world", _support / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)
_spec = importlib.util.spec_from_file_location("gil_counter", _support / "gil_counter.py")
gil_counter = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gil_counter)

DATE = "20240301"
# HRRR on a 30 km Lambert grid from the real grid's corner: about the real grid's extent, so
# the CONUS and Southern Plains maps have data under them.
RUN = f"hrrr:{DATE}:12:0:nomads:full:grid=180x106,30000"
PRS = f"/files/nomads/pub/data/nccf/com/hrrr/prod/hrrr.{DATE}/conus/hrrr.t{{:02}}z.wrfprsf00.grib2"

LONG_LAYERS = ("custom JSON composites/grid_overlays are not implemented in velmor v0.5.0; use built-in direct "
               "recipes with fill/contour/isopleth layers such as 500mb_height_winds, mslp_10m_winds, "
               "cloud_cover_levels, and precipitation_type")
WINDOWED_TAIL = ("HRRR supports the full windowed family, while the v0.5 cross-model GRIB path supports "
                 "qpf_total only")


def refusal(request, kind=ValueError):
    with pytest.raises(kind) as info:
        velmor.render_maps_json(json.dumps(request))
    assert type(info.value) is kind
    return str(info.value)


# ---- product names ---------------------------------------------------------------------------

# A windowed name reaches its product's slug: aifs builds no windowed product, so its refusal
# names the slug the name parsed to.
@pytest.mark.parametrize("name, slug", [
    ("qpf_1h", "qpf_1h"), ("QPF-6h", "qpf_6h"), ("  qpf 12h ", "qpf_12h"), ("qpf24h", "qpf_24h"),
    ("qpf_total", "qpf_total"),
    ("uh_1h", "uh_2to5km_1h_max"), ("uh25km_3h", "uh_2to5km_3h_max"), ("uh_run_max", "uh_2to5km_run_max"),
    ("10m_wind_1h", "10m_wind_1h_max"), ("wind_10m_run_max", "10m_wind_run_max"),
    ("10m_wind_accum", "10m_wind_run_max"), ("wind10m_day1_max", "10m_wind_0_24h_max"),
    ("10m_wind_24_48_max", "10m_wind_24_48h_max"), ("wind10m_2day_max", "10m_wind_0_48h_max"),
    ("Tmax 0-24h", "2m_temp_0_24h_max"), ("tmin_24_48h", "2m_temp_24_48h_min"), ("dtr_0_48h", "2m_temp_0_48h_range"),
    ("diurnal_tempday2_min", "2m_temp_24_48h_min"), ("2m_temperature_0_24h_max", "2m_temp_0_24h_max"),
    ("temp2m_2day_range", "2m_temp_0_48h_range"),
    ("rh2m_0_48_range", "2m_rh_0_48h_range"), ("relative_humidity_2m_day1_max", "2m_rh_0_24h_max"),
    ("td2m_day1_range", "2m_dewpoint_0_24h_range"), ("2m_dewpoint24_48h_min", "2m_dewpoint_24_48h_min"),
    ("2m_vapor_pressure_deficit_24_48h_max", "2m_vpd_24_48h_max"), ("diurnal_vpd2day_min", "2m_vpd_0_48h_min"),
])
def test_windowed_aliases(name, slug):
    for field in ("windowed_products", "products"):
        message = refusal({"model": "aifs", "date": DATE, field: [name]})
        assert message == f"windowed product '{slug}' is not supported for model aifs; {WINDOWED_TAIL}"


@pytest.mark.parametrize("name, normalised", [
    ("Foo Bar", "foo_bar"), ("temp_0_24h_max", "temp_0_24h_max"), ("2m_temp_0_24h", "2m_temp_0_24h"),
    ("tmax_0_24", "tmax_0_24"), ("qpf_total_", "qpf_total_"), ("2m_temp__0_24h_max", "2m_temp__0_24h_max"),
])
def test_names_no_rule_accepts(name, normalised):
    # The names are too many to list: the refusal says where they are, after a near one if any.
    assert re.fullmatch(rf"unsupported windowed product '{normalised}'( \(did you mean `\w+`\?\))?; see velmor "
                        "capabilities", refusal({"date": DATE, "windowed_products": [name]}))
    # In the free list the entry is quoted as written.
    assert re.fullmatch(rf"unknown or unsupported product '{name}' for model hrrr( \(did you mean `\w+`\?\))?; see "
                        "velmor capabilities", refusal({"date": DATE, "products": [name]}))


TOTAL_ONLY = ["hrrr-ak", "gfs", "gdas", "gefs", "aigfs", "aigefs", "rap", "nam", "hiresw", "sref", "nbm", "rrfs-a"]
NONE = ["hgefs", "ecmwf-open-data", "aifs", "href", "rtma", "urma", "rrfs-public", "refs", "rrfs-firewx", "wrf"]


@pytest.mark.parametrize("model", ["hrrr"] + TOTAL_ONLY + NONE)
def test_windowed_products_by_model(model):
    # An accepted list gets past the products to the ensemble check, which refuses the block.
    passed = {"hrrr": "ensemble selectors currently apply only to model=aifs",
              "aifs": "AIFS ensemble selectors are currently supported only for direct map products"}
    for products in (["qpf_total"], ["qpf_total", "qpf_1h", "uh_1h"], ["tmax_0_24h"]):
        message = refusal({"model": model, "date": DATE, "windowed_products": products, "ensemble": {}})
        if model == "hrrr" or (model in TOTAL_ONLY and products == ["qpf_total"]):
            assert message == passed.get(model, passed["hrrr"])
        else:
            # The first product the model cannot build: the first one that is not qpf_total, or
            # for a model without windowed products the first one.
            first = products[0] if model in NONE else next(p for p in products if p != "qpf_total")
            slug = "2m_temp_0_24h_max" if first == "tmax_0_24h" else "uh_2to5km_1h_max" if first == "uh_1h" else first
            assert message == f"windowed product '{slug}' is not supported for model {model}; {WINDOWED_TAIL}"


# ---- intake refusals -----------------------------------------------------------------------

BAD_BOUNDS = "bounds must be finite [west,east,south,north] values with south < north and valid latitudes"
UNKNOWN_DOMAIN = "unknown bounded domain '{}'; use velmor list-domains or pass bounds=[west,east,south,north]"

# In the order the intake tests them: each request also breaks every later rule, so the message
# shows which rule is tested first.
LATER = {"source_mode": "quick", "place_label_density": "lots", "composites": [{}], "products": ["foo"],
         "ensemble": {"selector": "x"}}
OK_MODE = {"source_mode": "Fastest", "place_label_density": "major+AUX"}
REFUSALS = [
    ("{", "Invalid render-maps request: EOF while parsing an object at line 1 column 1"),
    ({"model": "nope", "source": "x", "domains": [], **LATER}, f"unknown model 'nope'; {MODELS}"),
    ({"source": "x", "domains": [], **LATER}, "render-maps request requires date_yyyymmdd"),
    ({"date": DATE, "source": " X ", "domains": [], **LATER}, f"unknown source 'x'; {SOURCES}"),
    ({"date": DATE, "bounds": [1, 2, 3], "domains": [], **LATER}, "bounds must be [west,east,south,north]"),
    ({"date": DATE, "bounds": [0, 10, 20, 20], **LATER}, BAD_BOUNDS),
    ({"date": DATE, "bounds": [0, 10, -91, 0], **LATER}, BAD_BOUNDS),
    ({"date": DATE, "bounds": [0, 10, 0, 90.5], **LATER}, BAD_BOUNDS),
    ({"date": DATE, "bounds": [-130, -60, 20, 55], "domain": "../x", **LATER},
     "domain slug '../x' is not a plain name of a-z, 0-9, '_' and '-'"),
    ({"date": DATE, "domains": [], "domain": "nowhere", **LATER}, "domains must not be empty"),
    ({"date": DATE, "domains": ["conus", " Nowhere Land "], **LATER}, UNKNOWN_DOMAIN.format(" Nowhere Land ")),
    ({"date": DATE, "region": "Atlantis", **LATER}, UNKNOWN_DOMAIN.format("Atlantis")),
    ({"date": DATE, **LATER}, "unsupported source_mode 'quick'; expected canonical or fastest"),
    ({"date": DATE, **LATER, "source_mode": " fastest"}, "unsupported source_mode ' fastest' (did you mean "
     "`fastest`?); expected canonical or fastest"),
    ({"date": DATE, **LATER, "source_mode": ""}, "unsupported source_mode ''; expected canonical or fastest"),
    ({"date": DATE, **LATER, "source_mode": "FASTEST"}, "unsupported place_label_density 'lots'; expected none, major, "
     "major-and-aux or dense"),
    ({"date": DATE, **LATER, "source_mode": "FASTEST", "place_label_density": "Major_Or_Aux"},
     "unsupported place_label_density 'major-or-aux' (did you mean `major-and-aux`?); expected none, major, "
     "major-and-aux or dense"),
    ({"date": DATE, **LATER, **OK_MODE}, LONG_LAYERS),
    ({"date": DATE, **LATER, **OK_MODE, "composites": [], "grid_overlays": [1]}, LONG_LAYERS),
    ({"date": DATE, **LATER, **OK_MODE, "composites": []},
     "unknown or unsupported product 'foo' for model hrrr; see velmor capabilities"),
    ({"date": DATE, **LATER, **OK_MODE, "composites": [], "products": ["500MB Height Winds"]},
     "ensemble selectors currently apply only to model=aifs"),
    ({"model": "aifs", "date": DATE, **LATER, **OK_MODE, "composites": [], "products": ["qpf_total"]},
     f"windowed product 'qpf_total' is not supported for model aifs; {WINDOWED_TAIL}"),
    ({"model": "aifs", "date": DATE, "derived_recipes": ["sbcape"], "ensemble": {"member_index": 1}},
     "AIFS ensemble selectors are currently supported only for direct map products"),
    ({"model": "aifs", "date": DATE, "ensemble": {"selector": "Member"}}, "ensemble selector=member requires "
     "member_index"),
    ({"model": "aifs", "date": DATE, "ensemble": {}}, "ensemble selector=stat requires stat"),
    ({"model": "aifs", "date": DATE, "ensemble": {"selector": " Statistic ", "stat": "Mode"}},
     "unknown Earth2 ensemble stat 'mode'; expected one of mean, std, min, max, p10, p50 or p90"),
    ({"model": "aifs", "date": DATE, "ensemble": {"stat": "Standard Deviation", "selector": "median"}},
     "unknown ensemble selector 'median', expected member or stat"),
]


@pytest.mark.parametrize("request_json, message", REFUSALS)
def test_refusals_in_order_write_nothing(tmp_path, monkeypatch, request_json, message):
    monkeypatch.chdir(tmp_path)
    if not isinstance(request_json, str):
        request_json = {**request_json, "out_dir": str(tmp_path / "maps"), "cache_dir": str(tmp_path / "cache")}
    text = request_json if isinstance(request_json, str) else json.dumps(request_json)
    with pytest.raises(ValueError) as info:
        velmor.render_maps_json(text)
    # The reader's words first, then what is wrong in the request's own words.
    assert str(info.value) == message or str(info.value).startswith(message + " ("), str(info.value)
    assert list(tmp_path.iterdir()) == []


def test_archive_hour_failure_is_a_runtime_error(tmp_path, monkeypatch):
    monkeypatch.delenv("VELMOR_EARTH2_ARCHIVE", raising=False)
    # aifs reads the hour from the Earth2 archive when none is given; accepted ensemble choices
    # get that far.
    for ensemble in ({"member_index": 3}, {"selector": " Stat ", "stat": "Median"}, {"stat": "standard-deviation"}):
        message = refusal({"model": "aifs", "date": DATE, "ensemble": ensemble, "out_dir": str(tmp_path / "m")},
                          RuntimeError)
        assert "VELMOR_EARTH2_ARCHIVE" in message and "is not set" in message
    assert list(tmp_path.iterdir()) == []


# ---- runs in the model-file world --------------------------------------------------------------

@pytest.fixture(scope="module")
def world(tmp_path_factory):
    root = tmp_path_factory.mktemp("render_maps_world")
    with model_world.served_world(root, [RUN]) as port:
        yield port, root


def render(root, **fields):
    request = {"date_yyyymmdd": DATE, "cache_dir": str(root / "cache"), **fields}
    text = velmor.render_maps_json(json.dumps(request))
    report = json.loads(text)
    # A value tree written with two-space indentation, keys sorted at every level.
    assert text == json.dumps(report, indent=2, sort_keys=True, ensure_ascii=False)
    return report


def check_identity(recipe):
    data = Path(recipe["output_path"]).read_bytes()
    assert recipe["content_identity"] == {"bytes_len": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    assert data[:8] == b"\x89PNG\r\n\x1a\n"


def test_default_request_draws_the_models_default_product_over_conus(world, tmp_path, monkeypatch):
    _, root = world
    monkeypatch.chdir(tmp_path)
    with gil_counter.GilCounter() as ticks:
        report = render(root, cycle_utc=12)
    # The other Python thread ran while the map was drawn.
    assert ticks.during > 0
    # The plain route: the unified run's report, nothing added.
    assert not {"agent_api", "run_kind", "agent_total_ms", "heavy_derived"} & report.keys()
    assert (report["model"], report["source"], report["cycle_utc"], report["forecast_hour"]) == ("Hrrr", "Nomads",
                                                                                                   12, 0)
    assert (report["source_mode"], report["use_cache"], report["out_dir"]) == ("canonical", True,
                                                                                 str(Path("velmor_outputs/maps")))
    assert report["requested"] == {"direct_recipe_slugs": ["2m_temperature_10m_winds"], "derived_recipe_slugs": [],
                                   "windowed_products": []}
    [domain] = report["domains"]
    assert domain["domain"] == {"slug": "conus", "bounds": [-127.0, -66.0, 23.0, 51.5]}
    [recipe] = domain["direct"]["recipes"]
    assert Path(recipe["output_path"]).parent == Path("velmor_outputs/maps/conus")
    check_identity(recipe)
    png = Path(recipe["output_path"]).read_bytes()
    assert (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (1400, 1100)


def probe_counts(port):
    counts = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats").read())["counts"]
    return {hour: counts.get(PRS.format(hour), 0) for hour in range(12, 24)}


def test_heavy_only_run_pins_the_first_domains_cycle_and_source(world, tmp_path):
    port, root = world
    before = probe_counts(port)
    report = render(root, products=["sbecape"], domains=["southern_plains", "tx_dallas_fort_worth"],
                    out_dir=str(tmp_path / "maps"))
    # The newest run was searched for once (23z down to the world's 12z), for the first domain.
    after = probe_counts(port)
    assert all(after[h] - before[h] == 1 for h in range(13, 24))
    assert list(report) == ["agent_api", "agent_total_ms", "cache_root", "cycle_utc", "date_yyyymmdd", "domains",
                            "forecast_hour", "heavy_derived", "model", "out_dir", "requested", "run_kind", "source",
                            "source_mode", "total_ms", "use_cache"]
    assert (report["agent_api"], report["run_kind"]) == ("velmor-agent-v1", "render_maps_heavy_derived")
    # No cycle asked for: the first domain found the world's run, the second drew the same.
    assert (report["date_yyyymmdd"], report["cycle_utc"], report["source"]) == (DATE, 12, "Nomads")
    assert report["requested"] == {"direct_recipe_slugs": [], "derived_recipe_slugs": ["sbecape"],
                                   "windowed_products": []}
    assert report["agent_total_ms"] == report["total_ms"] == report["heavy_derived"]["total_ms"]
    section = report["heavy_derived"]
    assert {k: section[k] for k in ("runner", "route", "source_mode", "requested_recipe_slugs", "domain_count",
                                    "output_count", "blocker_count")} == {
        "runner": "derived_batch", "route": "heavy_ecape", "source_mode": "canonical",
        "requested_recipe_slugs": ["sbecape"], "domain_count": 2, "output_count": 2, "blocker_count": 0}
    assert [d["domain"]["slug"] for d in report["domains"]] == ["southern_plains", "tx_dallas_fort_worth"]
    for entry, lane in zip(report["domains"], section["domains"]):
        assert entry["derived"] == entry["heavy_derived"] == lane
        assert entry["summary"] == {"png_count": 1, "blocker_count": 0}
        assert (lane["model"], lane["date_yyyymmdd"], lane["cycle_utc"], lane["source"]) == ("Hrrr", DATE, 12,
                                                                                               "Nomads")
        [recipe] = lane["recipes"]
        assert recipe["recipe_slug"] == "sbecape"
        assert Path(recipe["output_path"]).parent == tmp_path / "maps" / entry["domain"]["slug"]
        check_identity(recipe)


def test_mixed_run_merges_the_heavy_results(world, tmp_path):
    _, root = world
    report = render(root, cycle_utc=12, products=["2m_temperature", "sbecape"], domain="tx_dallas_fort_worth",
                    out_dir=str(tmp_path / "maps"))
    assert report["run_kind"] == "render_maps_mixed"
    # The unified run's own lists and time; the heavy time covers the whole run.
    assert report["requested"]["direct_recipe_slugs"] == ["2m_temperature"]
    assert report["requested"]["derived_recipe_slugs"] == []
    assert report["agent_total_ms"] == report["heavy_derived"]["total_ms"] >= report["total_ms"]
    [domain] = report["domains"]
    assert domain["heavy_derived"] == report["heavy_derived"]["domains"][0]
    for recipe in domain["direct"]["recipes"] + domain["heavy_derived"]["recipes"]:
        check_identity(recipe)


def test_heavy_only_metro_is_cut_to_its_box_before_the_cell_limit(world, tmp_path, monkeypatch):
    # HRRR's Lambert grid is framed on its own extent: the metro's heavy compute is still cut to
    # the metro, so a limit below the whole grid (180 x 106 = 19080 cells) lets the metro through.
    _, root = world
    monkeypatch.setenv("VELMOR_MAX_HEAVY_CELLS", "6000")
    report = render(root, cycle_utc=12, products=["sbecape"], domains=["tx_dallas_fort_worth"],
                    out_dir=str(tmp_path / "maps"))
    [lane] = report["heavy_derived"]["domains"]
    [recipe] = lane["recipes"]
    check_identity(recipe)
    # A domain whose cut holds more cells than the limit is still refused, with its own count.
    message = refusal({"date_yyyymmdd": DATE, "cycle_utc": 12, "cache_dir": str(root / "cache"),
                       "products": ["sbecape"], "domains": ["conus"], "out_dir": str(tmp_path / "maps")},
                      RuntimeError)
    assert message.startswith("Refusing heavy ECAPE/severe compute on "), message


def test_place_label_density_changes_the_names_on_the_map(world, tmp_path):
    # Each setting draws its own set of names over the same Southern Plains map; "none" draws
    # none. Before, every setting drew the default set.
    _, root = world
    drawn = {}
    for density in ("none", "major", "Major_And_Aux", "dense"):
        report = render(root, cycle_utc=12, domain="southern_plains", place_label_density=density,
                        out_dir=str(tmp_path / density))
        [domain] = report["domains"]
        [recipe] = domain["direct"]["recipes"]
        check_identity(recipe)
        drawn[density] = recipe["content_identity"]["sha256"]
    assert len(set(drawn.values())) == 4, drawn
