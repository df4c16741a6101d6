"""map_from_grib: the whole job of one full-size map, from a GRIB file on a local file server
to its PNG, against a Python peer doing the same work, both on one core.

The world (bench/products/map_from_grib_world.py) is a 72 MB HRRR-like 3 km CONUS surface file
of 19 messages, written with ecCodes and served in the bucket layout by a local server. Ours is
velmor's render-maps request for `mslp_10m_winds` over CONUS at 1400 x 1100 (one render thread),
the peer map_from_grib_peer.py: the same three messages fetched by their byte ranges and
decoded with ecCodes, drawn with matplotlib and pyproj (fill, isobars with clabel, barbs, coasts
and state lines, H and L from scipy.ndimage's filters) and written as a PNG of the same size.
Each side runs in its own fresh process pinned to the same single core (VELMOR_BENCH_CPU, or the
core that was idle longest over a second before the runs), with one thread for its numeric
libraries, and times itself
around the work: "cold" is its first map (our caches empty), "warm" the quickest of the REPEATS
maps after it (VELMOR_BENCH_REPEATS, 3). The server runs in a process of its own, unpinned, for
both sides alike. Prints one line per phase, and our report's stage timings of each phase.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
import map_from_grib_world as world  # noqa: E402

THREADS = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1", "VELMOR_RENDER_THREADS": "1"}


def fail(why):
    print(f"bench map_from_grib: the peer (matplotlib+ecCodes_1core) did not run: {why}")
    sys.exit(1)


def pinned(cmd, cpu, env):
    done = subprocess.run(["taskset", "-c", str(cpu)] + cmd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["exit %d" % done.returncode])[-1]
    values = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        values[key] = value
    return values, None


def stages(report):
    """The report's main stage timings, as "name ms" pairs."""
    r = json.loads(report)
    shared = r["shared_timing"]
    [fetch] = r["domains"][0]["direct"]["fetches"]
    [recipe] = r["domains"][0]["direct"]["recipes"]
    t, image = recipe["timing"], recipe["timing"]["image_timing"]
    picks = [("report_total", r["total_ms"]), ("shared_load_decode", shared["shared_load_decode_ms"]),
             ("shared_fetch", shared["shared_fetch_ms_total"]), ("extract", fetch.get("extract_ms", 0)),
             ("render", t["render_ms"]), ("contour", image["contour_ms"]), ("rasterize", image["rasterize_ms"]),
             ("projected_pixel", image["projected_pixel_ms"]), ("barb", image["barb_ms"]),
             ("png_encode", t["png_encode_ms"]), ("file_write", t["file_write_ms"])]
    return ", ".join(f"{k} {v}" for k, v in picks)


def quietest_cpu():
    """The core of this process's set that was idle longest over one second (/proc/stat)."""
    allowed = sorted(os.sched_getaffinity(0))
    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *ticks = line.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    out[int(name[3:])] = int(ticks[3]) + int(ticks[4])
        return out
    before = idle()
    time.sleep(1.0)
    after = idle()
    return max(allowed, key=lambda c: after.get(c, 0) - before.get(c, 0))


def main():
    cpu = int(os.environ["VELMOR_BENCH_CPU"]) if "VELMOR_BENCH_CPU" in os.environ else quietest_cpu()
    repeats = os.environ.get("VELMOR_BENCH_REPEATS", "3")
    python = sys.executable
    served = ROOT / "build" / "bench" / "map_from_grib_world"
    world.world(served)
    with tempfile.TemporaryDirectory(prefix="velmor_map_from_grib_") as tmp:
        tmp = Path(tmp)
        port_file = tmp / "port"
        server = subprocess.Popen([python, str(HERE / "map_from_grib_world.py"), "serve", str(served), str(port_file)])
        try:
            for _ in range(600):
                if port_file.exists() or server.poll() is not None:
                    break
                time.sleep(0.05)
            if not port_file.exists():
                fail("the file server did not start")
            base = f"http://127.0.0.1:{port_file.read_text().strip()}"
            env = {**os.environ, **THREADS, "VELMOR_AWS_HRRR_BASE_URL": base}
            ours, why = pinned([python, str(HERE / "map_from_grib_ours.py"), str(tmp / "maps"), str(tmp / "cache"),
                                repeats], cpu, env)
            if ours is None:
                print(f"bench map_from_grib: ours did not run: {why}")
                sys.exit(1)
            peer, why = pinned([python, str(HERE / "map_from_grib_peer.py"), base, world.REL, str(tmp / "peer.png"),
                                str(ROOT / "assets" / "basemap" / "natural_earth_10m"), repeats], cpu, env)
            if peer is None or "warm" not in peer:
                fail(why or "no figure printed")
            keep = os.environ.get("VELMOR_BENCH_KEEP")
            if keep:
                Path(keep).mkdir(parents=True, exist_ok=True)
                shutil.copy(tmp / "peer.png", Path(keep) / "peer.png")
                for png in (tmp / "maps").rglob("*.png"):
                    shutil.copy(png, Path(keep) / "ours.png")
        finally:
            server.terminate()
            server.wait()
    for phase in ("cold", "warm"):
        o, p = float(ours[phase]), float(peer[phase])
        print(f"bench map_from_grib_conus_mslp_10m_winds_{phase}_1thread: {o:.0f} ms; "
              f"matplotlib+ecCodes_1thread: {p:.0f} ms; ratio {p / o:.2f}")
    print(f"  both sides on core {cpu}")
    for phase in ("cold", "warm"):
        print(f"  our {phase} stages (ms): {stages(ours[phase + '_report'])}")


if __name__ == "__main__":
    main()
