"""The GRIB2 grid-relative bit says how a message's wind components are resolved, not where its
points lie. A producer may set it on the wind messages alone: such a file is still one grid for
every lane, and its winds are turned by their own messages' flag.

Three worlds of one HRRR hour on a 60 km grid of its own cone, written with ecCodes, whose 10 m
and isobaric winds are a uniform 10 m/s along the grid's x axis: marked grid-relative on the
UGRD and VGRD messages alone, on every message, and on none (east and north)."""
import importlib.util
import json
from pathlib import Path

import pytest

import velmor

_spec = importlib.util.spec_from_file_location(
    "model_world", Path(__file__).resolve().parents[1] / "support" / "model_world.py")
model_world = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(model_world)

DATE = "20240301"
RUN = f"hrrr:{DATE}:12:0:nomads:grid=90x54,60000:full:westerly"
FLAGS = {"winds": ":uv=winds", "every": ":uv=grid", "none": ""}
# The southern plains lie near the cone's central meridian, the Pacific Northwest some 22
# degrees west of it, where grid-relative components turn by about 14 degrees.
DOMAINS = ["southern_plains", "pacific_northwest"]
PRODUCTS = ["sbcape", "mslp_10m_winds"]


@pytest.fixture(scope="module")
def maps(tmp_path_factory):
    """{world: {(domain, product): PNG bytes}}, each world served and drawn on its own."""
    out = {}
    for name, flag in FLAGS.items():
        root = tmp_path_factory.mktemp(f"wind_flags_{name}")
        with model_world.served_world(root, [RUN + flag]):
            request = {"date_yyyymmdd": DATE, "cycle_utc": 12, "forecast_hour": 0, "model": "hrrr",
                       "cache_dir": str(root / "cache"), "domains": DOMAINS, "products": PRODUCTS,
                       "out_dir": str(root / "maps")}
            report = json.loads(velmor.render_maps_json(json.dumps(request)))
        drawn = {}
        for entry in report["domains"]:
            for lane in ("direct", "derived"):
                assert not (entry.get(lane) or {}).get("blockers"), (name, entry["domain"]["slug"], entry[lane]["blockers"])
            for path in entry["summary"]["output_paths"]:
                product = next(p for p in PRODUCTS if path.endswith(f"_{p}.png"))
                drawn[(entry["domain"]["slug"], product)] = Path(path).read_bytes()
        out[name] = drawn
    return out


def test_a_file_whose_winds_alone_carry_the_bit_draws_every_product(maps):
    assert sorted(maps["winds"]) == sorted((d, p) for d in DOMAINS for p in PRODUCTS)


def test_its_winds_are_turned_as_their_own_messages_say(maps):
    # The same pictures as the file that marks every message: the bit on the other messages
    # changes nothing, the bit on the winds turns them.
    assert maps["winds"] == maps["every"]
    # Turned: the barbs of the far west differ from those of east/north components.
    assert maps["winds"][("pacific_northwest", "mslp_10m_winds")] != maps["none"][("pacific_northwest",
                                                                                     "mslp_10m_winds")]
