#!/usr/bin/env python3
"""Pillow's side of the sequence_gif benchmark: the same three PNG frames opened, converted to
RGB, quantised to 256 colours each (Pillow's default method) and saved as a looping GIF with
the same delay and disposal, in memory, then written to a file; one warm-up, then the median of
RUNS runs in milliseconds. One thread.

    sequence_gif_peer.py OUT_GIF RUNS PNG...
"""
import io
import statistics
import sys
import time

from PIL import Image


def once(out, pngs):
    frames = []
    for p in pngs:
        with Image.open(p) as im:
            frames.append(im.convert("RGB").quantize(256))
    buf = io.BytesIO()
    frames[0].save(buf, format="GIF", save_all=True, append_images=frames[1:], duration=180, loop=0, disposal=2)
    with open(out, "wb") as f:
        f.write(buf.getvalue())


def main():
    out, runs, pngs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    once(out, pngs)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        once(out, pngs)
        times.append((time.perf_counter() - t0) * 1000.0)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
