"""The full-size HRRR-like surface file of the map_from_grib benchmark, and the local file server
that serves it in the bucket layout.

world(ROOT) writes ROOT/hrrr.YYYYMMDD/conus/hrrr.tHHz.wrfsfcfFF.grib2 with ecCodes: 19 messages on
the 1799 x 1059 3 km Lambert conformal CONUS grid, simple packing at 16 bits a value (72 MB), and
beside it its ".idx" inventory in the NOAA form. The map needs three of them (PRMSL and the 10 m
winds); they sit among the others, as in a real surface file. The pressure is smooth at the
synoptic scale with two lows and two highs and a faint ripple of terrain noise; the winds follow
the pressure gradient round the lows.

serve(ROOT) is a small threaded HTTP/1.1 server on 127.0.0.1 that answers GET and HEAD with a
single "Range: bytes=A-B" read by seek, so that a range costs what it carries on both sides.
"""
import contextlib
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import eccodes as ec
import numpy as np

DATE, CYCLE, FHOUR = "20240501", 18, 3
NX, NY, DX = 1799, 1059, 3000.0
REL = f"hrrr.{DATE}/conus/hrrr.t{CYCLE:02}z.wrfsfcf{FHOUR:02}.grib2"

# (idx variable, idx level, discipline, category, number, surface type, surface value)
MESSAGES = [
    ("REFC", "entire atmosphere", 0, 16, 196, 10, None),
    ("VIS", "surface", 0, 19, 0, 1, None),
    ("GUST", "surface", 0, 2, 22, 1, None),
    ("PRMSL", "mean sea level", 0, 3, 1, 101, None),
    ("PRES", "surface", 0, 3, 0, 1, None),
    ("HGT", "surface", 0, 3, 5, 1, None),
    ("TMP", "surface", 0, 0, 0, 1, None),
    ("TMP", "2 m above ground", 0, 0, 0, 103, 2),
    ("SPFH", "2 m above ground", 0, 1, 0, 103, 2),
    ("DPT", "2 m above ground", 0, 0, 6, 103, 2),
    ("RH", "2 m above ground", 0, 1, 1, 103, 2),
    ("UGRD", "10 m above ground", 0, 2, 2, 103, 10),
    ("VGRD", "10 m above ground", 0, 2, 3, 103, 10),
    ("WIND", "10 m above ground", 0, 2, 1, 103, 10),
    ("CAPE", "surface", 0, 7, 6, 1, None),
    ("CIN", "surface", 0, 7, 7, 1, None),
    ("PWAT", "entire atmosphere (considered as a single layer)", 0, 1, 3, 200, None),
    ("TCDC", "entire atmosphere", 0, 6, 1, 10, None),
    ("HPBL", "surface", 0, 3, 196, 1, None),
]


def grid_keys():
    return [("gridDefinitionTemplateNumber", 30), ("Nx", NX), ("Ny", NY), ("shapeOfTheEarth", 6),
            ("scanningMode", 64), ("latitudeOfFirstGridPointInDegrees", 21.138123),
            ("longitudeOfFirstGridPointInDegrees", 237.280472), ("LaDInDegrees", 38.5), ("LoVInDegrees", 262.5),
            ("Latin1InDegrees", 38.5), ("Latin2InDegrees", 38.5), ("latitudeOfSouthernPoleInDegrees", -90.0),
            ("longitudeOfSouthernPoleInDegrees", 0.0), ("DxInMetres", DX), ("DyInMetres", DX),
            ("numberOfDataPoints", NX * NY)]


def fields():
    """Every message's values by name, rows south to north (the file's scanning)."""
    x = np.arange(NX, dtype=np.float64)[None, :] / NX
    y = np.arange(NY, dtype=np.float64)[:, None] / NY
    def bump(cx, cy, s):
        return np.exp(-((x - cx) ** 2 / (1.7 * s) ** 2 + (y - cy) ** 2 / s ** 2) / 2.0)
    lows = 2600.0 * bump(0.58, 0.62, 0.09) + 1500.0 * bump(0.86, 0.30, 0.07)
    highs = 1700.0 * bump(0.25, 0.45, 0.14) + 1300.0 * bump(0.70, 0.88, 0.10)
    waves = 500.0 * np.sin(6.0 * x + 2.0 * y) * np.cos(4.0 * y - 3.0 * x)
    ripple = 10.0 * np.sin(190.0 * x + 31.0 * y) * np.sin(150.0 * y - 37.0 * x)
    smooth_mslp = 101300.0 + highs - lows + waves
    mslp = smooth_mslp + ripple
    gy, gx = np.gradient(smooth_mslp, DX)
    # Winds along the isobars of the smooth pressure, slowed by friction and capped at a gale.
    u = np.clip(-gy * 3500.0, -28.0, 28.0) + 1.5 * np.sin(23.0 * y + 5.0 * x)
    v = np.clip(gx * 3500.0, -28.0, 28.0) + 1.5 * np.cos(19.0 * x - 4.0 * y)
    smooth = np.sin(5.0 * x + 3.0 * y)
    temp = 300.0 - 25.0 * y + 4.0 * smooth
    out = {"PRMSL": mslp, "UGRD": u, "VGRD": v, "WIND": np.hypot(u, v), "TMP": temp, "DPT": temp - 8.0 - 4.0 * x,
           "RH": 60.0 + 30.0 * smooth, "SPFH": 0.010 + 0.004 * smooth, "PRES": mslp - 8000.0 * x * (1 - x),
           "HGT": 2000.0 * x * (1 - x) + 100.0 * smooth, "GUST": 8.0 + np.hypot(u, v), "REFC": 20.0 * (smooth + 1),
           "VIS": 24000.0 - 10000.0 * (smooth + 1), "CAPE": 1500.0 * (smooth + 1), "CIN": -50.0 * (smooth + 1),
           "PWAT": 25.0 + 10.0 * smooth, "TCDC": 50.0 + 50.0 * smooth, "HPBL": 1000.0 + 500.0 * smooth}
    return out


def message(row, values):
    var, _, discipline, category, number, surface, value = row
    h = ec.codes_grib_new_from_samples("regular_ll_sfc_grib2")
    for k, v in grid_keys():
        ec.codes_set(h, k, v)
    for k, v in (("discipline", discipline), ("parameterCategory", category), ("parameterNumber", number),
                 ("typeOfFirstFixedSurface", surface), ("centre", 7), ("dataDate", int(DATE)),
                 ("dataTime", CYCLE * 100), ("forecastTime", FHOUR)):
        ec.codes_set(h, k, v)
    if value is None:
        ec.codes_set_missing(h, "scaleFactorOfFirstFixedSurface")
        ec.codes_set_missing(h, "scaledValueOfFirstFixedSurface")
    else:
        ec.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
        ec.codes_set(h, "scaledValueOfFirstFixedSurface", value)
    ec.codes_set(h, "bitsPerValue", 16)
    ec.codes_set(h, "decimalScaleFactor", 0)
    ec.codes_set_values(h, np.ascontiguousarray(values, dtype=np.float64).ravel())
    blob = ec.codes_get_message(h)
    ec.codes_release(h)
    return blob


def world(root):
    """Writes the file and its inventory under ROOT once (kept when already whole). Its path."""
    path = Path(root) / REL
    idx = Path(str(path) + ".idx")
    if path.exists() and idx.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    values = fields()
    lines, offset = [], 0
    with open(str(path) + ".part", "wb") as f:
        for i, row in enumerate(MESSAGES):
            blob = message(row, values[row[0]])
            lines.append(f"{i + 1}:{offset}:d={DATE}{CYCLE:02}:{row[0]}:{row[1]}:{FHOUR} hour fcst:")
            f.write(blob)
            offset += len(blob)
    os.replace(str(path) + ".part", path)
    idx.write_text("\n".join(lines) + "\n")
    return path


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, body):
        rel = self.path.split("?", 1)[0].lstrip("/")
        path = os.path.realpath(os.path.join(self.root, rel))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        spec = self.headers.get("Range", "")
        if spec.startswith("bytes=") and "," not in spec:
            first, _, last = spec[6:].partition("-")
            start, end, status = int(first), min(int(last) if last else size - 1, size - 1), 206
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if body:
            with open(path, "rb") as f:
                f.seek(start)
                left = end - start + 1
                while left > 0:
                    chunk = f.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)


@contextlib.contextmanager
def serve(root):
    """Serves ROOT on 127.0.0.1 from a thread; yields the base URL."""
    handler = type("Handler", (_Handler,), {"root": str(root)})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    # map_from_grib_world.py serve ROOT PORT_FILE: serves ROOT until killed, its port in PORT_FILE.
    import signal
    import sys
    _, _, served, port_file = sys.argv
    world(served)
    with serve(served) as url:
        Path(port_file + ".part").write_text(url.rsplit(":", 1)[1])
        os.replace(port_file + ".part", port_file)
        signal.sigwait({signal.SIGTERM, signal.SIGINT})
