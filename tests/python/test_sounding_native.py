"""The finished sounding page: title band, location inset, summary and source panels and the
parameter band drawn over the composed page, checked at their pixel coordinates."""
import json
import math
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import velmor

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sounding_columns import supercell_column  # noqa: E402

TITLE_BAND = (18, 22, 31)
BORDER = (58, 66, 82)
PANEL = (10, 14, 22)
MAP = (7, 10, 16)
GRID = (34, 41, 54)
RED = (255, 86, 95)
ORANGE = (255, 151, 79)
WHITE = (231, 235, 241)
DIVIDER = (50, 50, 70)


def column(**metadata):
    return supercell_column(**{"station_id": " WK82 ", **metadata})


def render(tmp_path, name, col):
    out = tmp_path / name
    velmor.render_sounding_column(col, str(out))
    with Image.open(out) as im:
        assert im.size == (2400, 1800) and im.mode == "RGBA"
        return np.asarray(im.convert("RGBA"))[:, :, :3]


def window(lat, lon, r_lat=0.0, r_lon=0.0):
    """The inset's map window, written out from its definition."""
    k = 480 / 466
    a0 = max(3.2 * r_lat, 0.55) if r_lat > 0 else 1.25
    c = abs(math.cos(math.radians(lat)))
    b0 = max(3.2 * r_lon, 0.55) if r_lon > 0 else 1.25 / max(c, 0.35)
    cp = max(c, 0.25)
    g = cp * b0
    lon_half, lat_half = (a0 * k / cp, a0) if g / max(a0, 0.001) < k else (b0, g / k)
    lon_half, lat_half = min(max(lon_half, 0.35), 12), min(max(lat_half, 0.35), 8)
    return lon - lon_half, lon + lon_half, max(lat - lat_half, -89), min(lat + lat_half, 89)


def pixel_of(win, lat, lon):
    west, east, south, north = win
    half_up = lambda v: int(math.floor(v + 0.5))  # noqa: E731  (positive values here)
    return (half_up(1188 + (lon - west) / max(east - west, 1e-9) * 480),
            half_up(110 + (north - lat) / max(north - south, 1e-9) * 466))


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("native")
    return {
        "point": render(tmp, "point.png", column(latitude_deg=35.2, longitude_deg=-97.4)),
        "box": render(tmp, "box.png", column(latitude_deg=35.2, longitude_deg=-97.4, box_radius_lat_deg=0.5,
                                             box_radius_lon_deg=0.75, sample_method="box_mean")),
        "nowhere": render(tmp, "nowhere.png", column()),
    }


def test_title_band_and_parameter_band(pages):
    px = pages["point"]
    assert tuple(px[2, 2]) == TITLE_BAND and tuple(px[40, 2397]) == TITLE_BAND
    assert (px[43, :] == BORDER).all()
    assert (px[1164, :] == BORDER).all()
    assert tuple(px[1170, 5]) == MAP and tuple(px[1799, 2399]) == MAP
    assert tuple(px[1180, 15]) == PANEL and tuple(px[1180, 1135]) == PANEL and tuple(px[1180, 2389]) == PANEL
    assert tuple(px[1180, 2390]) == MAP
    assert (px[1178:1786, 1119] == GRID).all() and (px[1178:1786, 1739] == GRID).all()
    # The composed page's divider and panels right of the middle column are kept.
    assert (px[44:1164, 1680] == DIVIDER).all()
    # The title is centred: its ink is balanced about x 1200.
    ink = np.nonzero((px[:43] != TITLE_BAND).any(axis=2).any(axis=0))[0]
    assert abs((ink.min() + ink.max()) / 2 - 1200) <= 6


def test_point_inset_marks_the_sounding(pages):
    px = pages["point"]
    assert (px[44:604, 1176] == BORDER).all() and (px[44:604, 1679] == BORDER).all()
    assert (px[110, 1188:1668] != MAP).any()
    assert tuple(px[110, 1188]) == GRID and tuple(px[575, 1667]) == GRID
    x, y = pixel_of(window(35.2, -97.4), 35.2, -97.4)
    assert (x, y) == (1428, 343)
    assert tuple(px[y + 4, x + 4]) == RED and tuple(px[y, x + 12]) == WHITE and tuple(px[y, x - 18]) == WHITE
    assert not (px[110:576, 1188:1668] == ORANGE).all(axis=2).any()
    # Basemap lines in both shades cross an Oklahoma window (state lines at least).
    region = px[111:575, 1189:1667]
    assert (region == (128, 143, 164)).all(axis=2).any()


def test_box_inset_draws_the_footprint(pages):
    px = pages["box"]
    win = window(35.2, -97.4, 0.5, 0.75)
    x0, y0 = pixel_of(win, 34.7, -98.15)
    x1, y1 = pixel_of(win, 35.7, -96.65)
    mid = (x0 + x1) // 2
    for yy in (y0 - 1, y0, y0 + 1, y1 - 1, y1, y1 + 1):
        assert tuple(px[yy, mid]) == ORANGE, yy
    midy = (y0 + y1) // 2 + 40
    for xx in (x0 - 1, x0, x0 + 1, x1 - 1, x1, x1 + 1):
        assert tuple(px[midy, xx]) == ORANGE, xx


def test_summary_and_source_panels(pages):
    px = pages["point"]
    assert (px[604:1164, 1176] == BORDER).all() and (px[1163, 1176:1680] == BORDER).all()
    assert (px[662, 1186:1671] == GRID).all()
    assert (px[716, 1190:1413] == GRID).all() and (px[716, 1440:1663] == GRID).all()
    assert (px[946, 1190:1663] == GRID).all()  # SHEAR / MOTION's rule, below the DCAPE row
    # The box line's glyphs reach down over the frame's bottom row near its left end.
    assert (px[1034, 1190:1662] == BORDER).all() and (px[1145, 1400:1662] == BORDER).all()
    assert (px[1088, 1198:1655] == GRID).all()


def test_without_a_location_the_inset_says_no_data(pages):
    nowhere, point = pages["nowhere"], pages["point"]
    # Its frame, its title and "No Data" in its middle: no map and no second hodograph inside.
    assert (nowhere[44:604, 1176] == BORDER).all()
    inside = nowhere[46:602, 1178:1678]
    inked = (inside != inside[0, 0]).any(axis=2)
    rows = np.nonzero(inked.any(axis=1))[0] + 46
    assert rows.size and all(56 <= y < 90 or 320 <= y < 356 for y in rows), sorted(set(rows))
    assert inked[56 - 46:90 - 46].sum() > 100 and inked[320 - 46:356 - 46].sum() > 40
    middle = np.nonzero(inked[320 - 46:356 - 46].any(axis=0))[0] + 1178
    assert abs((middle.min() + middle.max()) / 2 - (1176 + 504 / 2)) < 6  # centred
    assert not (point[46:602, 1178:1678] == inside[0, 0]).all()
    assert (nowhere[604:] == point[604:]).all()


def test_far_longitudes_give_a_page_at_once(tmp_path):
    # Longitudes a turn or many away draw the inset of their place on the globe; NaN and infinity
    # are refused by the JSON text or leave the inset out. Each call runs in a child process,
    # so that a call that never returned would fail the test instead of freezing it.
    import subprocess
    import textwrap

    script = textwrap.dedent(f"""
        import json, sys, time
        sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})
        import velmor
        from sounding_columns import supercell_column
        # The first page of a process reads the basemap: draw one before the clock runs.
        velmor.render_sounding_column(supercell_column(latitude_deg=35.2, longitude_deg=-97.4),
                                      {str(tmp_path)!r} + "/warm.png")
        for lon in (1e16, -1e20, 540.0, float("nan"), float("inf")):
            col = supercell_column(latitude_deg=35.2, longitude_deg=lon)
            start = time.monotonic()
            try:
                velmor.render_sounding_column(col, {str(tmp_path)!r} + "/far_" + repr(lon) + ".png")
                outcome = "page"
            except ValueError as e:
                outcome = "refused: " + str(e)
            print(json.dumps([repr(lon), outcome, time.monotonic() - start]))
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    rows = [json.loads(line) for line in run.stdout.splitlines()]
    assert [r[0] for r in rows] == ["1e+16", "-1e+20", "540.0", "nan", "inf"]
    for lon, outcome, seconds in rows:
        assert seconds < 1.0, (lon, seconds)
        if lon in ("nan", "inf"):
            # Missing in a column passed from Python: no location, the inset left out.
            assert outcome == "page", outcome
        else:
            assert outcome == "page", outcome
    # 540 is -180 on the globe: the same page.
    wrapped = render(tmp_path, "wrapped.png", column(latitude_deg=35.2, longitude_deg=-180.0))
    far = render(tmp_path, "far540.png", column(latitude_deg=35.2, longitude_deg=540.0))
    assert (wrapped == far).all()
