"""Times Pillow's PNG encoder on raw RGBA pixels, for the png_encode benchmark.

Usage: png_encode_pillow.py PIXELS WIDTH HEIGHT REPEATS
Prints one JSON object: per zlib level, the best time in milliseconds and the size in bytes.
"""
import io
import json
import sys
import time

from PIL import Image


def main() -> None:
    path, width, height, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    with open(path, "rb") as f:
        image = Image.frombytes("RGBA", (width, height), f.read())
    out = {}
    for level in (6, 1):
        best = None
        size = 0
        for _ in range(repeats):
            buf = io.BytesIO()
            start = time.perf_counter()
            image.save(buf, "PNG", compress_level=level)
            elapsed = (time.perf_counter() - start) * 1000.0
            best = elapsed if best is None else min(best, elapsed)
            size = buf.tell()
        out[str(level)] = {"ms": best, "bytes": size}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
