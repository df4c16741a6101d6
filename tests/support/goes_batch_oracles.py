#!/usr/bin/env python3
"""Peer answers for the satellite batch tests.

    goes_batch_oracles.py report CASE OUT
        the expected satellite batch report of CASE ("full" or "skipped"), written by
        json.dumps(indent=2) from a dict built here member by member
    goes_batch_oracles.py gif GIF PNG... OUT
        the GIF read by Pillow: screen size, loop, and per frame its size, duration, disposal
        and the mean absolute difference of its RGB pixels from the PNG of the same position
"""
import json
import sys


def bounds():
    return [-127.0, -111.0, 30.0, 44.5]


def channel_file(channel):
    name = "OR_ABI-L2-CMIPC-M6C%02d_G18_s20251211801172_e20251211803545_c20251211804002.nc" % channel
    key = "ABI-L2-CMIPC/2025/121/18/" + name
    return {
        "key": key,
        "url": "https://noaa-goes18.s3.amazonaws.com/" + key,
        "size_bytes": 1000000 + channel,
        "last_modified": "" if channel == 3 else "2025-05-01T18:04:01.000Z",
        "local_path": "/cache/satellite/noaa-goes18/" + key,
        "cache_hit": channel == 13,
    }


def artifact(product, title, kind, band, keys):
    return {
        "product": product,
        "title": title,
        "kind": kind,
        "band": band,
        "satellite": "G18",
        "scan_time_utc": "2025-05-01T18:01:17.200Z",
        "product_time_utc": "2025-05-01T18:01:17.200Z",
        "domain": "pacific_southwest",
        "domain_label": "Pacific Southwest",
        "bounds": bounds(),
        "resolution": "2 km ABI native" if band else "mixed ABI native channels",
        "png_path": "/out/satellite/g18/pacific_southwest/20250501T180117Z/" + product + ".png",
        "source_keys": keys,
        "generated_at_utc": "2025-05-01T18:07:00Z",
        "mapbox_overlay": {
            "overlay_type": "image",
            "bounds": bounds(),
            "coordinates": [[-127.0, 44.5], [-111.0, 44.5], [-111.0, 30.0], [-127.0, 30.0]],
            "opacity": 0.78,
            "timestamp": "2025-05-01T18:01:17.200Z",
        },
        "timing_ms": 842,
    }


def report(case):
    skipped = case == "skipped"
    keys = [channel_file(c)["key"] for c in (1, 2, 3, 13)]
    r = {
        "ok": True,
        "skipped": skipped,
        "generated_at_utc": "2025-05-01T18:07:01.123456Z",
        "satellite": "G18",
        "source_bucket": "noaa-goes18",
        "abi_product": "ABI-L2-CMIPC",
        "abi_sector": "conus",
        "scan_id": "G18_ABI-L2-CMIPC_20250501T180117Z",
        "scan_time_utc": "2025-05-01T18:01:17.200Z",
        "scan_end_time_utc": "2025-05-01T18:03:54.500Z",
        "domain": "pacific_southwest",
        "domain_label": "Pacific Southwest",
        "bounds": bounds(),
        "width": 1400,
        "height": 1100,
        "products": ["goes_geocolor", "goes_abi_band_13"],
        "source_keys": keys,
        "glm_source_keys": [],
        "channel_files": {} if skipped else {str(c): channel_file(c) for c in (1, 2, 3, 13)},
        "artifacts": [] if skipped else [
            artifact("goes_geocolor", "GeoColor", "abi_rgb_composite", None, keys[:3]),
            artifact("goes_abi_band_13", "Band 13", "abi_single_band", 13, keys[3:]),
        ],
    }
    r["report_path"] = None if skipped else "/out/satellite/g18/pacific_southwest/20250501T180117Z/velmor_satellite_report.json"
    r["timing"] = {"discovery_ms": 412, "abi_download_ms": 0 if skipped else 2300, "glm_download_ms": 0,
                   "render_ms": 0 if skipped else 5100, "total_ms": 430 if skipped else 7900}
    return json.dumps(r, indent=2, ensure_ascii=False)


def gif(path, pngs):
    from PIL import Image, ImageChops, ImageStat

    out = {"frames": []}
    with Image.open(path) as im:
        out["screen"] = list(im.size)
        out["loop"] = im.info.get("loop")
        out["n_frames"] = im.n_frames
        for i in range(im.n_frames):
            im.seek(i)
            frame = {"duration": im.info.get("duration"), "disposal": getattr(im, "disposal_method", None),
                     "tile": list(im.tile[0][1]) if im.tile else None}
            # The frame's own pixels, not the composited screen.
            rgb = im.convert("RGB")
            x0, y0, x1, y1 = im.dispose_extent if hasattr(im, "dispose_extent") else (0, 0) + im.size
            rgb = rgb.crop((x0, y0, x1, y1))
            frame["size"] = list(rgb.size)
            if i < len(pngs):
                with Image.open(pngs[i]) as ref:
                    ref = ref.convert("RGB")
                    if ref.size == rgb.size:
                        diff = ImageStat.Stat(ImageChops.difference(rgb, ref)).mean
                        frame["mean_abs_diff"] = sum(diff) / 3.0
            out["frames"].append(frame)
    return json.dumps(out)


def main():
    cmd = sys.argv[1]
    if cmd == "report":
        text = report(sys.argv[2])
    elif cmd == "gif":
        text = gif(sys.argv[2], sys.argv[3:-1])
    else:
        raise SystemExit("unknown command " + cmd)
    with open(sys.argv[-1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
