"""velmor's side of the map_from_grib benchmark: the render-maps request for the map, in a fresh
process whose caches start empty.

Usage: map_from_grib_ours.py OUT_DIR CACHE_DIR REPEATS   (the base URL setting already in the
environment)

Prints "cold MS" for the first request (empty caches: the inventory and the ranges fetched, the
messages decoded, the map drawn and its PNG written) and "warm MS" for the quickest of REPEATS
requests after it (the same request again, its caches filled), each timed around the call, and
after each the report of that request.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import map_from_grib_world as world  # noqa: E402
import velmor  # noqa: E402


def main():
    out, cache, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    request = json.dumps({"model": "hrrr", "source": "aws", "date_yyyymmdd": world.DATE, "cycle_utc": world.CYCLE,
                          "forecast_hour": world.FHOUR, "products": ["mslp_10m_winds"], "domains": ["conus"],
                          "out_dir": out, "cache_dir": cache})
    def one():
        t0 = time.perf_counter()
        report = json.loads(velmor.render_maps_json(request))
        ms = (time.perf_counter() - t0) * 1000.0
        [recipe] = report["domains"][0]["direct"]["recipes"]
        if not os.path.isfile(recipe["output_path"]):
            raise SystemExit("no map written")
        return ms, report
    cold, report = one()
    print(f"cold {cold:.1f}")
    print("cold_report " + json.dumps(report, sort_keys=True))
    best, best_report = float("inf"), None
    for _ in range(repeats):
        ms, report = one()
        if ms < best:
            best, best_report = ms, report
    print(f"warm {best:.1f}")
    print("warm_report " + json.dumps(best_report, sort_keys=True))


if __name__ == "__main__":
    main()
