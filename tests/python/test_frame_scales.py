"""One scale across and down in the frames drawn outside the model lanes: a GLM lightning map, an
ABI band 13 CONUS map and a native-sequence crop, each of landmarks drawn where the data puts
them (a flash on each for the GLM map, a cold cloud top on a disk round each in a band 13 scan
written with netCDF4 and served by a local bucket server), found on the drawn pixels and fitted
to pyproj's projection of the frame (the Lambert cone on parallels 30 and 60 of the lightning and
satellite maps, the geostationary view of the native crop) with one scale and an offset: every
landmark within a pixel of it. Before, the GLM and band 13 maps were fitted to the layout of
another chrome scale than the one they are drawn with (sx/sy 0.978 and 1.006: the Oregon line and
Cape Mendocino 12-15 px off)."""
import json
import sys
from pathlib import Path

import numpy as np
import pytest

import velmor

pyproj = pytest.importorskip("pyproj")
ndimage = pytest.importorskip("scipy.ndimage")
Image = pytest.importorskip("PIL.Image")

SUPPORT = Path(__file__).resolve().parents[1] / "support"
sys.path.insert(0, str(SUPPORT))

# Coast and lake points round the frame and one inland, (lat, lon).
LANDMARKS = {
    "Cape Mendocino": (40.44, -124.41),
    "Yakima": (46.60, -120.51),
    "Duluth": (46.79, -92.10),
    "Lake Michigan's south end": (41.62, -87.25),
    "Cape Cod": (41.68, -69.96),
    "the Florida tip": (25.12, -81.09),
    "Brownsville": (25.90, -97.50),
    "Denver": (39.74, -104.99),
}
BOUNDS = [-126.0, -66.0, 23.0, 50.0]


def fit_one_scale(found, projected):
    """Least squares px = a + k x, py = b - k y over the landmarks: the worst miss in pixels, and
    the ratio of the scales two separate fits across and down give."""
    names = sorted(found)
    px = np.array([found[n][0] for n in names])
    py = np.array([found[n][1] for n in names])
    x = np.array([projected[n][0] for n in names])
    y = np.array([projected[n][1] for n in names])
    one = np.ones_like(x)
    zero = np.zeros_like(x)
    a = np.block([[one[:, None], zero[:, None], x[:, None]], [zero[:, None], one[:, None], -y[:, None]]])
    sol, *_ = np.linalg.lstsq(a, np.concatenate([px, py]), rcond=None)
    miss = np.hypot(sol[0] + sol[2] * x - px, sol[1] - sol[2] * y - py)
    sx = np.polyfit(x, px, 1)[0]
    sy = -np.polyfit(y, py, 1)[0]
    return dict(zip(names, miss)), sx / sy


def blobs(mask, min_pixels=12, max_pixels=5000):
    """Centroids of the connected areas of `mask` of landmark size (not the pale ground off the
    scan that some styles draw), the gaps where a line crosses them closed and
    their holes filled: a line along an edge shaves a sliver, which moves a centroid less than a
    box's centre."""
    closed = ndimage.binary_fill_holes(ndimage.binary_closing(mask, structure=np.ones((3, 3)), iterations=2))
    labels, n = ndimage.label(closed)
    out = []
    for k in range(1, n + 1):
        ys, xs = np.nonzero(labels == k)
        if not min_pixels <= len(xs) <= max_pixels:
            continue
        out.append((xs.mean(), ys.mean(), len(xs)))
    return out


def match(centres, projected):
    """Each landmark's blob: the nearest to where an affine fit of all blobs to the landmarks
    puts it (landmarks and blobs are few and far apart)."""
    names = sorted(projected)
    assert len(centres) == len(names), f"{len(centres)} blobs for {len(names)} landmarks"
    # Seed the match with a fit of the blobs' bounding box to the landmarks' (the frame's box).
    cx = np.array([c[0] for c in centres])
    cy = np.array([c[1] for c in centres])
    x = np.array([projected[n][0] for n in names])
    y = np.array([projected[n][1] for n in names])
    kx = (cx.max() - cx.min()) / (x.max() - x.min())
    ky = (cy.max() - cy.min()) / (y.max() - y.min())
    found = {}
    for n in names:
        ex = cx.min() + (projected[n][0] - x.min()) * kx
        ey = cy.min() + (y.max() - projected[n][1]) * ky
        k = int(np.argmin(np.hypot(cx - ex, cy - ey)))
        found[n] = (cx[k], cy[k])
    assert len({found[n] for n in names}) == len(names), "two landmarks on one blob"
    return found


def lambert(bounds):
    central = (bounds[0] + bounds[1]) / 2.0
    proj = pyproj.Proj(f"+proj=lcc +lat_1=30 +lat_2=60 +lat_0={(bounds[2] + bounds[3]) / 2} +lon_0={central} "
                       "+R=6371229 +units=m")
    return {n: proj(lon, lat) for n, (lat, lon) in LANDMARKS.items()}


def check(found, projected, what):
    miss, ratio = fit_one_scale(found, projected)
    worst = max(miss, key=miss.get)
    assert miss[worst] <= 1.0, f"{what}: {worst} {miss[worst]:.2f} px off one scale (sx/sy {ratio:.4f})"
    assert abs(ratio - 1.0) < 0.003, f"{what}: sx/sy {ratio:.4f}"


# ---- the GLM map ----

@pytest.fixture(scope="module")
def glm_landmarks(tmp_path_factory):
    pytest.importorskip("netCDF4")
    import goes_world
    folder = tmp_path_factory.mktemp("glm_landmarks")
    goes_world.write_glm_landmarks(str(folder), list(LANDMARKS.values()))
    return folder


# The default size and two others in the default style; the default size in a baseline style and
# in a quality style (drawn at twice the size and reduced).
SIZES_AND_STYLES = [((1500, 1300), None), ((900, 700), None), ((1400, 800), None), ((1500, 1300), "baseline"),
                    ((1500, 1300), "quality")]


def set_style(monkeypatch, style):
    if style is None:
        monkeypatch.delenv("VELMOR_PLOT_STYLE", raising=False)
    else:
        monkeypatch.setenv("VELMOR_PLOT_STYLE", style)


@pytest.mark.parametrize("size,style", SIZES_AND_STYLES)
def test_the_glm_map_has_one_scale(glm_landmarks, tmp_path, monkeypatch, size, style):
    monkeypatch.chdir(tmp_path)
    set_style(monkeypatch, style)
    w, h = size
    report = json.loads(velmor.render_glm_lightning_json(json.dumps(
        {"data_dir": str(glm_landmarks), "bounds": BOUNDS, "width": w, "height": h, "max_age_min": 10})))
    assert report["flash_count_in_domain"] == len(LANDMARKS) == report["flash_count_drawn"]
    rgb = np.asarray(Image.open(report["png_path"]).convert("RGB")).astype(int)
    # Nine minutes of ten old: every marker is drawn the ramp's dark red.
    red = (rgb[..., 0] > 150) & (rgb[..., 1] < 90) & (rgb[..., 2] < 90)
    centres = blobs(red, min_pixels=6)
    projected = lambert(BOUNDS)
    check(match(centres, projected), projected, f"GLM map {w}x{h} {style}")


# ---- the ABI band 13 map and the native crop, from a local bucket ----

@pytest.fixture(scope="module")
def abi_bucket(tmp_path_factory):
    pytest.importorskip("netCDF4")
    import goes_world
    from test_goes_requests import NEWEST, served, shifted
    root = tmp_path_factory.mktemp("abi_landmarks")
    world = root / "world"
    world.mkdir()
    path, _, _ = goes_world.write_cmip(str(world), "G16", "C", 13, 2, landmarks=list(LANDMARKS.values()))
    with served(root / "server", {"noaa-goes16": {"objects": [shifted(path, NEWEST)]}}):
        yield root


def cold(rgb, frame=None):
    """The cold cloud tops inside the frame: the ramp's pale blue, not the white off the scan."""
    area = rgb if frame is None else rgb[frame[1]:frame[3], frame[0]:frame[2]]
    r, g, b = area[..., 0], area[..., 1], area[..., 2]
    return (g > 150) & (b - r >= 20)


def inner_frame(rgb):
    """The box inside the inset frame's dark lines (x0, y0, x1, y1), a few pixels in."""
    dark = rgb.max(axis=2) < 64
    h, w = dark.shape
    cols = np.nonzero(dark[h // 4:3 * h // 4].mean(axis=0) > 0.9)[0]
    rows = np.nonzero(dark[:, w // 4:3 * w // 4].mean(axis=1) > 0.9)[0]
    x0 = cols[cols < w // 2].max() + 4
    x1 = cols[cols > w // 2].min() - 4
    y0 = rows[rows < h // 2].max() + 4
    y1 = rows[rows > h // 2].min() - 4
    return x0, y0, x1, y1


@pytest.mark.parametrize("size,style", [((1400, 1100), None), ((900, 700), None), ((1400, 1100), "baseline"),
                                        ((1400, 1100), "quality")])
def test_the_band_13_map_has_one_scale(abi_bucket, tmp_path, monkeypatch, size, style):
    monkeypatch.chdir(tmp_path)
    set_style(monkeypatch, style)
    w, h = size
    report = json.loads(velmor.render_goes_satellite_json(json.dumps(
        {"satellite": "goes16", "products": ["c13"], "bounds": BOUNDS, "width": w, "height": h,
         "discovery_retries": 0, "no_glm": True})))
    rgb = np.asarray(Image.open(tmp_path / report["artifacts"][0]["png_path"]).convert("RGB")).astype(int)
    box = inner_frame(rgb)
    centres = [(x + box[0], y + box[1], n) for x, y, n in blobs(cold(rgb, box))]
    projected = lambert(BOUNDS)
    check(match(centres, projected), projected, f"band 13 map {w}x{h} {style}")


@pytest.mark.parametrize("options", [{}, {"downsample": 1.5}, {"max_width": 420}])
def test_the_native_crop_has_one_scale(abi_bucket, tmp_path, monkeypatch, options):
    monkeypatch.chdir(tmp_path)
    report = json.loads(velmor.render_goes_native_sequence_json(json.dumps(
        {"satellite": "goes16", "product": "c13", "bounds": BOUNDS, "latest_count": 1, "discovery_retries": 0,
         **options})))
    frame = report["frames"][0]
    rgb = np.asarray(Image.open(tmp_path / frame["png_path"]).convert("RGB")).astype(int)
    centres = blobs(cold(rgb), min_pixels=3)
    import goes_world
    geos = pyproj.Proj(f"+proj=geos +h={goes_world.H_SAT} +lon_0=-75 +sweep=x +a={goes_world.A_EARTH} "
                       f"+b={goes_world.B_EARTH} +units=m")
    projected = {n: geos(lon, lat) for n, (lat, lon) in LANDMARKS.items()}
    check(match(centres, projected), projected, f"native crop {options}")
