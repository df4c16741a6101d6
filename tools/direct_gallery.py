#!/usr/bin/env python3
"""Draw every direct (or derived) recipe HRRR can serve from the test world's hour and lay them out.

Usage: direct_gallery.py BUILD_DIR OUT_DIR [COLUMNS]
       direct_gallery.py --derived BUILD_DIR OUT_DIR [COLUMNS]

Runs the products test that asks the model-file world's HRRR hour (tests/support/model_world.py)
for every recipe of the HRRR catalogue with VELMOR_DIRECT_GALLERY_DIR=OUT_DIR, which leaves one PNG
per drawn recipe and OUT_DIR/blockers.txt (slug, tab, reason) for the rest. Writes
OUT_DIR/contact_sheet.png (each map shrunk to a tile under its slug, in name order) and prints
the recipes that could not be drawn and why.

With --derived the derived lane's test (VELMOR_DERIVED_GALLERY_DIR=OUT_DIR) draws all derived
recipes of the HRRR ':full' hour, one lane per recipe, for the world's own box and for conus;
blockers.txt then starts each line with the domain, and one sheet is written per domain
(OUT_DIR/contact_sheet_{domain}.png).
"""
import os
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageDraw

TILE_W, TILE_H, LABEL_H = 320, 240, 18


TESTS = {
    "direct": ("VELMOR_DIRECT_GALLERY_DIR", "DirectLane.EveryRecipeOfTheHourIsDrawnOrBlockedWithItsReason"),
    "derived": ("VELMOR_DERIVED_GALLERY_DIR", "DerivedLaneWorld.GalleryOfEveryRecipe"),
}


def run_test(build_dir, out_dir, kind="direct"):
    variable, test = TESTS[kind]
    env = dict(os.environ, **{variable: str(out_dir)})
    exe = Path(build_dir) / "velmor_products_tests"
    subprocess.run([str(exe), f"--gtest_filter={test}"], env=env, check=True)


def domain_of(name):
    parts = name[: -len(".png")].split("_", 6)
    return parts[5] if len(parts) == 7 else ""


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
    args = sys.argv[1:]
    kind = "derived" if args[:1] == ["--derived"] else "direct"
    args = args[1:] if kind == "derived" else args
    if len(args) < 2:
        sys.exit(__doc__)
    build_dir, out_dir = Path(args[0]), Path(args[1])
    columns = int(args[2]) if len(args) > 2 else 8
    out_dir.mkdir(parents=True, exist_ok=True)
    run_test(build_dir, out_dir, kind)
    maps = sorted(p for p in out_dir.glob("velmor_*.png"))
    if kind == "derived":
        for domain in sorted({domain_of(p.name) for p in maps}):
            contact_sheet([p for p in maps if domain_of(p.name) == domain], columns,
                          out_dir / f"contact_sheet_{domain}.png")
    else:
        contact_sheet(maps, columns, out_dir / "contact_sheet.png")
    blockers = [line.split("\t", 1) for line in (out_dir / "blockers.txt").read_text().splitlines() if line]
    print(f"{len(maps)} recipes drawn, {len(blockers)} could not be drawn; sheets in {out_dir}")
    for slug, reason in blockers:
        print(f"  {slug}: {reason}")


if __name__ == "__main__":
    main()
