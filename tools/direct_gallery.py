#!/usr/bin/env python3
"""Draw every direct recipe HRRR can serve from the test world's hour and lay them out on one sheet.

Usage: direct_gallery.py BUILD_DIR OUT_DIR [COLUMNS]

Runs the products test that asks the model-file world's HRRR hour (tests/support/model_world.py)
for every recipe of the HRRR catalogue with VELMOR_DIRECT_GALLERY_DIR=OUT_DIR, which leaves one PNG
per drawn recipe and OUT_DIR/blockers.txt (slug, tab, reason) for the rest. Writes
OUT_DIR/contact_sheet.png (each map shrunk to a tile under its slug, in name order) and prints
the recipes that could not be drawn and why.
"""
import os
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageDraw

TILE_W, TILE_H, LABEL_H = 320, 240, 18


def run_test(build_dir, out_dir):
    env = dict(os.environ, VELMOR_DIRECT_GALLERY_DIR=str(out_dir))
    exe = Path(build_dir) / "velmor_products_tests"
    subprocess.run([str(exe), "--gtest_filter=DirectLane.EveryRecipeOfTheHourIsDrawnOrBlockedWithItsReason"], env=env,
                   check=True)


def slug_of(name):
    # velmor_{model}_{date}_{H}z_f{FFF}_{domain}_{recipe}.png
    parts = name[: -len(".png")].split("_", 6)
    return parts[6] if len(parts) == 7 else name


def contact_sheet(maps, columns, path):
    rows = max(1, (len(maps) + columns - 1) // columns)
    sheet = Image.new("RGB", (columns * TILE_W, rows * (TILE_H + LABEL_H)), "white")
    draw = ImageDraw.Draw(sheet)
    for i, png in enumerate(maps):
        x, y = (i % columns) * TILE_W, (i // columns) * (TILE_H + LABEL_H)
        with Image.open(png) as im:
            im = im.convert("RGB")
            im.thumbnail((TILE_W, TILE_H))
            sheet.paste(im, (x + (TILE_W - im.width) // 2, y + LABEL_H))
        draw.text((x + 4, y + 3), slug_of(png.name), fill="black")
    sheet.save(path)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build_dir, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    columns = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    out_dir.mkdir(parents=True, exist_ok=True)
    run_test(build_dir, out_dir)
    maps = sorted(p for p in out_dir.glob("velmor_*.png"))
    contact_sheet(maps, columns, out_dir / "contact_sheet.png")
    blockers = [line.split("\t", 1) for line in (out_dir / "blockers.txt").read_text().splitlines() if line]
    print(f"{len(maps)} recipes drawn, {len(blockers)} could not be drawn; sheet: {out_dir / 'contact_sheet.png'}")
    for slug, reason in blockers:
        print(f"  {slug}: {reason}")


if __name__ == "__main__":
    main()
