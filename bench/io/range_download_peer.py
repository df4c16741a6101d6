#!/usr/bin/env python3
"""Peer side of the range_download benchmark: the network part of a cold fetch, as a Python
user would write it with the standard library.

Usage: range_download_peer.py GRIB_URL REPEATS PATTERN...

One fetch: the ".idx" inventory GET, the entries the patterns select ("VAR" or "VAR:level
text", the level matched as a substring, as ours), their byte ranges merged where adjacent, and
one GET per merged range read with readinto straight into its part of one bytearray sized from
the ranges (urllib's fastest way to a buffer: no per-range bytes object, no join). Prints
"first MS" for the first fetch of the process and "median MS" for the median of REPEATS more,
then the byte count.
"""
import statistics
import sys
import time
import urllib.request


def matches(variable, level, pattern):
    name, colon, text = pattern.partition(":")
    return variable == name and (not colon or text in level)


def ranges(idx_text, patterns):
    rows = [line.split(":") for line in idx_text.splitlines() if line.strip()]
    offsets = [int(r[1]) for r in rows]
    picked = sorted({i for i, r in enumerate(rows) if any(matches(r[3], r[4], p) for p in patterns)})
    merged = []
    for i in picked:
        start = offsets[i]
        end = offsets[i + 1] - 1 if i + 1 < len(rows) else None
        if merged and merged[-1][1] is not None and start <= merged[-1][1] + 1:
            merged[-1][1] = end
        else:
            merged.append([start, end])
    return merged


def fetch(url, patterns):
    with urllib.request.urlopen(url + ".idx") as r:
        idx = r.read().decode()
    parts = ranges(idx, patterns)
    if any(end is None for _, end in parts):
        raise SystemExit("range_download_peer: the selection runs to the end of the file")
    buf = bytearray(sum(end - start + 1 for start, end in parts))
    view, at = memoryview(buf), 0
    for start, end in parts:
        req = urllib.request.Request(url, headers={"Range": f"bytes={start}-{end}"})
        with urllib.request.urlopen(req) as r:
            length = end - start + 1
            got = 0
            while got < length:
                n = r.readinto(view[at + got:at + length])
                if not n:
                    raise SystemExit("range_download_peer: a short range")
                got += n
        at += length
    return buf


def main():
    url, repeats, patterns = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    t0 = time.perf_counter()
    size = len(fetch(url, patterns))
    first = (time.perf_counter() - t0) * 1e3
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fetch(url, patterns)
        times.append((time.perf_counter() - t0) * 1e3)
    print(f"first {first:.3f}")
    print(f"median {statistics.median(times):.3f}")
    print(f"bytes {size}")


if __name__ == "__main__":
    main()
