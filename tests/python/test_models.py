"""The model catalogue and URL resolution through the module's functions."""
import json

import pytest

import velmor


HOSTS = {
    "VELMOR_NOMADS_BASE_URL": "http://nomads.test",
    "VELMOR_AWS_HRRR_BASE_URL": "http://aws-hrrr.test",
    "VELMOR_GOOGLE_HRRR_BASE_URL": "http://google-hrrr.test",
    "VELMOR_AZURE_HRRR_BASE_URL": "http://azure-hrrr.test/",
}


@pytest.fixture(autouse=True)
def test_hosts(monkeypatch):
    for name, value in HOSTS.items():
        monkeypatch.setenv(name, value)


def test_list_models_json():
    text = velmor.list_models_json()
    assert not text.endswith("\n")
    assert text.startswith('[\n  {\n    "id": "Hrrr",\n    "description": ')
    models = json.loads(text)
    assert len(models) == 23
    first, last = models[0], models[-1]
    assert list(first) == [
        "id", "description", "default_product", "cycle_hours_utc", "max_forecast_hour",
        "sources", "runtime_family", "ensemble_mode",
    ]
    assert first["cycle_hours_utc"] == list(range(24))
    assert [s["id"] for s in first["sources"]] == ["Nomads", "Aws", "Google", "Azure"]
    assert first["sources"][3] == {
        "id": "Azure", "idx_available": False, "priority": 4, "max_age_hours": None,
        "notes": "Azure mirror without .idx coverage",
    }
    assert last["id"] == "WrfGdex"
    assert last["runtime_family"] == "wrf_netcdf_archive"
    assert [m["id"] for m in models if m["max_forecast_hour"] == 0] == ["Rtma", "Urma", "WrfGdex"]


def test_resolve_urls_json_default_product_and_keywords():
    text = velmor.resolve_urls_json("hrrr", "20240101", 12, 6)
    assert text == velmor.resolve_urls_json(model="hrrr", date="20240101", hour=12, forecast_hour=6)
    assert text == velmor.resolve_urls_json("hrrr", "20240101", 12, 6, None)
    assert text == velmor.resolve_urls_json("hrrr", "20240101", 12, 6, product="sfc")
    urls = json.loads(text)
    file = "hrrr.20240101/conus/hrrr.t12z.wrfsfcf06.grib2"
    assert urls == [
        {"source": "Nomads", "grib_url": f"http://nomads.test/pub/data/nccf/com/hrrr/prod/{file}",
         "idx_url": f"http://nomads.test/pub/data/nccf/com/hrrr/prod/{file}.idx"},
        {"source": "Aws", "grib_url": f"http://aws-hrrr.test/{file}",
         "idx_url": f"http://aws-hrrr.test/{file}.idx"},
        {"source": "Google", "grib_url": f"http://google-hrrr.test/{file}",
         "idx_url": f"http://google-hrrr.test/{file}.idx"},
        {"source": "Azure", "grib_url": f"http://azure-hrrr.test/{file}", "idx_url": None},
    ]


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("gfs-x", "20240101", 0, 0), ValueError, "unknown model 'gfs-x'"),
        (("gfs", "2024-01-01", 0, 0), ValueError, "invalid cycle date '2024-01-01', expected YYYYMMDD"),
        # The whole message reaches Python, also past a NUL.
        (("hrrr", "2024\x000101", 0, 1), ValueError, "invalid cycle date '2024\x000101', expected YYYYMMDD"),
        (("gfs", "20240101", 24, 0), ValueError, "invalid cycle hour 24, expected 0..23"),
        (("gfs", "20240101", 0, 1000), ValueError, "invalid forecast hour 1000"),
        (("aifs", "20240101", 0, 43849), ValueError, "invalid forecast hour 43849"),
        (("gfs", "20240101", 0, 3, "foo"), RuntimeError, "unsupported product 'foo' for model 'gfs'"),
        (("gefs", "20240101", 0, 241), RuntimeError,
         "unsupported forecast hour '241' for model 'gefs' cycle '00z': "
         "GEFS pgrb2ap5 fields are expected every 3 hours through f384"),
    ],
)
def test_resolve_urls_json_refusals(args, exc, message):
    with pytest.raises(exc) as info:
        velmor.resolve_urls_json(*args)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_resolve_urls_json_aifs_bound_and_archive():
    # 1000 is within the bound of the archive model; whatever the archive says, it is no refusal.
    try:
        text = velmor.resolve_urls_json("aifs", "20240101", 0, 1000)
    except RuntimeError:
        return
    urls = json.loads(text)
    assert [u["source"] for u in urls] == ["Earth2Archive"]
    assert urls[0]["grib_url"].startswith("file://")
    assert urls[0]["idx_url"] is None


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("hrrr",), {}, TypeError,
         "resolve_urls_json() missing 3 required positional arguments: 'date', 'hour', and 'forecast_hour'"),
        (("hrrr", "20240101", 12), {}, TypeError,
         "resolve_urls_json() missing 1 required positional argument: 'forecast_hour'"),
        (("hrrr", "20240101", 12, 6, "sfc", "x"), {}, TypeError,
         "resolve_urls_json() takes from 4 to 5 positional arguments but 6 were given"),
        (("hrrr", "20240101", 12, 6), {"cycle": 1}, TypeError,
         "resolve_urls_json() got an unexpected keyword argument 'cycle'"),
        (("hrrr", "20240101", 12, 6), {"model": "gfs"}, TypeError,
         "resolve_urls_json() got multiple values for argument 'model'"),
        (("hrrr", "20240101", 300, 6), {}, OverflowError, "out of range integral type conversion attempted"),
        (("hrrr", "20240101", -1, 6), {}, OverflowError, "out of range integral type conversion attempted"),
        (("hrrr", "20240101", 12, 65536), {}, OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_resolve_urls_json_argument_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        velmor.resolve_urls_json(*args, **kwargs)
    assert str(info.value) == message


def test_resolve_urls_json_argument_kinds():
    with pytest.raises(TypeError, match=r"^argument 'hour': "):
        velmor.resolve_urls_json("hrrr", "20240101", "12", 6)
    with pytest.raises(TypeError, match=r"^argument 'model': "):
        velmor.resolve_urls_json(b"hrrr", "20240101", 12, 6)
    with pytest.raises(TypeError):
        velmor.list_models_json(1)


def test_responses_name_models_and_sources_by_variant():
    # Requests use slugs ("hrrr-ak", "wrf", "earth2-archive"); responses never do.
    text = velmor.list_models_json()
    models = json.loads(text)
    assert [m["id"] for m in models] == [
        "Hrrr", "HrrrAk", "Gfs", "Gdas", "Gefs", "Aigfs", "Aigefs", "Hgefs", "EcmwfOpenData", "Aifs",
        "Rap", "Nam", "Hiresw", "Href", "Sref", "Rtma", "Urma", "Nbm", "RrfsA", "RrfsPublic", "Refs",
        "RrfsFireWx", "WrfGdex",
    ]
    sources = {s["id"] for m in models for s in m["sources"]}
    assert sources == {"Aws", "Nomads", "Google", "Azure", "Ecmwf", "Ncei", "Gdex", "AifsInference",
                       "Earth2Archive"}
    assert '"id": "WrfGdex",\n' in text and '"wrf"' not in text
    urls = velmor.resolve_urls_json("hrrr-ak", "20240101", 0, 1)
    assert urls.startswith('[\n  {\n    "source": "Nomads",\n    "grib_url": ')
