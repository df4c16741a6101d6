#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets, one folder per target, from files the real tools
write: the test fixture generators (ecCodes, h5py, ncgen, pyshp) and a few h5py chunks of
every filter written here.

Usage: make_seeds.py OUT_DIR

OUT_DIR/<target>/ receives the seeds of each target (grib2, hdf5_file, hdf5_filters,
netcdf_classic, shapefile, dbf). Files larger than MAX_SEED bytes are left out: the fuzzer
mutates small inputs faster, and the headers these readers start from sit at the front. A
generator that fails (a tool missing) is reported and skipped, so the committed seeds still
serve. The text formats (json, request_json, idx, bucket_listing) and the cache files
(cache_files) have only the committed seeds.
"""
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES / "hdf5"))
from btree_patch import empty_leaves, one_leaf, patch_leaf_records, two_counts  # noqa: E402
MAX_SEED = 64 * 1024


def run_generator(script, out, *args):
    out.mkdir(parents=True, exist_ok=True)
    result = subprocess.run([sys.executable, str(FIXTURES / script), str(out), *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        print(f"make_seeds: {script} failed, its seeds are left out: {result.stderr.strip()[-300:]}",
              file=sys.stderr)
        return False
    return True


def copy_small(files, dest, prefix=""):
    dest.mkdir(parents=True, exist_ok=True)
    for f in sorted(files):
        if f.stat().st_size <= MAX_SEED:
            shutil.copy(f, dest / (prefix + f.name))


def shapefile_seed(shp, shx):
    """The shapefile target's input: the .shx length, the .shx, then the .shp."""
    index = shx.read_bytes() if shx else b""
    return struct.pack("<I", len(index)) + index + shp.read_bytes()


def pipeline_body(filters):
    """A version 2 filter pipeline message body: no names, so ids below 256 carry no name
    length."""
    body = struct.pack("<BB", 2, len(filters))
    for code, flags, values in filters:
        body += struct.pack("<H", code)
        if code >= 256:
            body += struct.pack("<H", 0)
        body += struct.pack("<HH", flags, len(values))
        body += b"".join(struct.pack("<I", v) for v in values)
    return body


def filter_seeds(dest, work):
    """One seed per chunk of datasets written with every built-in filter, in the layout the
    hdf5_filters target reads (see hdf5_filters_fuzz.cpp)."""
    try:
        import h5py
        import numpy as np
        from h5py import h5d, h5p, h5s, h5t, h5z
    except ImportError as e:
        print(f"make_seeds: no h5py ({e}), filter seeds left out", file=sys.stderr)
        return
    dest.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(7)
    ints = rng.integers(-500, 500, size=(16, 16)).astype("<i4")
    smooth = (np.sin(np.arange(256) / 9.0).reshape(16, 16) * 40).astype("<f4")
    path = work / "filters.h5"
    with h5py.File(path, "w", libver="latest") as f:
        f.create_dataset("gzip", data=ints, chunks=(8, 8), compression="gzip")
        f.create_dataset("shuffle_gzip", data=ints, chunks=(8, 8), shuffle=True, compression="gzip")
        f.create_dataset("fletcher", data=ints, chunks=(8, 8), fletcher32=True)
        f.create_dataset("so_int", data=ints, chunks=(8, 8), scaleoffset=True)
        f.create_dataset("so_i2", data=(ints // 4).astype("<i2"), chunks=(8, 8), scaleoffset=True)
        f.create_dataset("so_float", data=smooth, chunks=(8, 8), scaleoffset=2)
        f.create_dataset("so_double", data=smooth.astype("<f8"), chunks=(8, 8), scaleoffset=3)
        for key, t, data in (("nbit_i16", h5t.STD_I16LE, (ints // 4).astype("<i2")),
                             ("nbit_f32", h5t.IEEE_F32LE, smooth)):
            t = t.copy()
            if key == "nbit_i16":
                t.set_precision(12)
            dcpl = h5p.create(h5p.DATASET_CREATE)
            dcpl.set_chunk((8, 8))
            dcpl.set_filter(h5z.FILTER_NBIT)
            dsid = h5d.create(f.id, key.encode(), t, h5s.create_simple(data.shape), dcpl=dcpl)
            dsid.write(h5s.ALL, h5s.ALL, data)
        try:
            import hdf5plugin

            f.create_dataset("lz4", data=ints, chunks=(8, 8), **hdf5plugin.LZ4(nbytes=64))
        except Exception as e:  # noqa: BLE001 - the plugin is optional here
            print(f"make_seeds: no LZ4 chunks ({e})", file=sys.stderr)
        for name in f:
            ds = f[name]
            dcpl = ds.id.get_create_plist()
            filters = []
            for i in range(dcpl.get_nfilters()):
                code, flags, values, _ = dcpl.get_filter(i)
                filters.append((code, flags, [int(v) for v in values]))
            body = pipeline_body(filters)
            element_size = ds.dtype.itemsize
            chunk_bytes = int(np.prod(ds.chunks)) * element_size
            for i in range(min(ds.id.get_num_chunks(), 2)):
                info = ds.id.get_chunk_info(i)
                mask, raw = ds.id.read_direct_chunk(info.chunk_offset)
                seed = struct.pack("<H", len(body)) + body + struct.pack("<IIB", chunk_bytes, mask, element_size) + raw
                (dest / f"{name}.{i}").write_bytes(seed)


def write_hdf5_seeds(out, files):
    """The HDF5 files both readers take, as seeds of each target; a file past the seed size is named and left out."""
    for target in ("hdf5_file", "netcdf_access"):
        (out / target).mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            if len(data) <= MAX_SEED:
                (out / target / name).write_bytes(bytes(data))
            else:
                print(f"make_seeds: {name} holds {len(data)} bytes, past the seed size", file=sys.stderr)


def heap_object_seeds(out, work):
    """Dense attributes and links kept as fractal heap objects, as h5py and netCDF4-python write
    them and as damaged indexes name them: many attribute records naming one attribute, a
    huge-object index of attributes past the managed size, filtered huge links, and a filtered
    huge object that claims far more than it inflates to."""
    try:
        import h5py
        import numpy as np
        from libhdf5_handle import deflate_group_plist
    except ImportError as e:
        print(f"make_seeds: no h5py ({e}), heap object seeds left out", file=sys.stderr)
        return
    files = {}
    path = work / "heap_attrs.h5"
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("d", data=np.arange(4, dtype="<i4"))
        d.attrs["big"] = np.arange(700, dtype="<f8")  # past the heap's managed objects: a huge one
        for i in range(12):
            d.attrs[f"s{i:02d}"] = np.int32(i)
    files["heap_attrs.h5"] = bytearray(path.read_bytes())
    path = work / "heap_huge_attrs.h5"
    with h5py.File(path, "w", libver="latest") as f:
        h = f.create_dataset("h", data=np.arange(2, dtype="<i2"))
        for i in range(6):
            h.attrs[f"t{i:02d}"] = np.int16(i)
        for i in range(4):  # four huge objects in the heap's B-tree
            h.attrs[f"h{i:02d}"] = np.arange(520, dtype="<i8") + i
    files["heap_huge_attrs.h5"] = bytearray(path.read_bytes())
    # Records of small attributes of /d made to name the huge object of "big" (type 8 records
    # begin with the 8-byte heap ID; a huge object's ID has type bits 01).
    shared = bytearray(files["heap_attrs.h5"])

    def share(data, at):
        if data[at] & 0x30 == 0x10:
            share.big = bytes(data[at:at + 8])

    def name_big(data, at):
        # Six records more name "big": its copies stay within what the reader allows, so the
        # fuzzer starts from a file that reads.
        if name_big.left and bytes(data[at:at + 8]) != share.big:
            data[at:at + 8] = share.big
            name_big.left -= 1

    share.big = None
    name_big.left = 6
    patch_leaf_records(shared, 8, share)
    if share.big:
        patch_leaf_records(shared, 8, name_big)
        files["heap_shared_attrs.h5"] = shared
    gcpl = deflate_group_plist()
    if gcpl is not None:
        path = work / "heap_links.h5"
        with h5py.File(path, "w", libver="latest") as f:
            group = h5py.Group(h5py.h5g.create(f.id, b"packed", gcpl=gcpl))
            target = f.create_dataset("target", data=np.arange(3))
            for i in range(10):  # past the eight links a group keeps in its header
                group[f"{i:02d}" + "x" * 4500] = target
        files["heap_filtered_links.h5"] = bytearray(path.read_bytes())
        # Filtered records (type 2): address, stored length, mask, unfiltered size, key; the
        # unfiltered size is made to claim 1032 times the stored bytes.
        claims = bytearray(files["heap_filtered_links.h5"])
        patch_leaf_records(claims, 2, lambda data, at: struct.pack_into(
            "<Q", data, at + 20, 1032 * struct.unpack_from("<Q", data, at + 8)[0]))
        files["heap_filtered_claim.h5"] = claims
    try:
        import netCDF4

        path = work / "heap_attrs.nc"
        with netCDF4.Dataset(path, "w") as nc:
            nc.createDimension("x", 3)
            v = nc.createVariable("v", "f4", ("x",))
            v[:] = [1, 2, 3]
            v.setncattr("big", np.arange(700, dtype="<f8"))
            for i in range(12):
                v.setncattr(f"s{i:02d}", np.int32(i))
            nc.setncattr("history", "x" * 5000)
        files["heap_attrs.nc"] = bytearray(path.read_bytes())
        shared = bytearray(files["heap_attrs.nc"])
        share.big = None
        name_big.left = 6
        patch_leaf_records(shared, 8, share)
        if share.big:
            patch_leaf_records(shared, 8, name_big)
            files["heap_shared_attrs.nc"] = shared
    except ImportError as e:
        print(f"make_seeds: no netCDF4 ({e}), its heap object seeds left out", file=sys.stderr)
    write_hdf5_seeds(out, files)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_seeds(dest):
    """Small images in every PNG colour type and bit depth Pillow writes, one interlaced; and
    1-bit images whose header asks for a large canvas (64 MiB as RGBA) behind 2 KB of image data
    that is not zlib data, or that goes wrong after one row."""
    dest.mkdir(parents=True, exist_ok=True)
    head = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 4096, 4096, 1, 0, 0, 0, 0))
    row = b"\0" + b"\x5a" * 512
    one_row = b"\x78\x01\x00" + struct.pack("<HH", len(row), 0xFFFF ^ len(row)) + row
    for name, idat in (("1bit_not_zlib", b"\xff" * 2048), ("1bit_row_then_junk", one_row.ljust(2048, b"\xff"))):
        (dest / f"{name}.png").write_bytes(b"\x89PNG\r\n\x1a\n" + head + png_chunk(b"IDAT", idat) +
                                           png_chunk(b"IEND", b""))
    try:
        from PIL import Image
    except ImportError:
        print("make_seeds: Pillow missing, no PNG seeds of its images", file=sys.stderr)
        return
    base = Image.new("RGBA", (13, 7))
    for y in range(7):
        for x in range(13):
            base.putpixel((x, y), (x * 19, y * 36, (x + y) * 12, 255 - x * 9))
    for mode in ("1", "L", "LA", "P", "RGB", "RGBA", "I;16"):
        base.convert(mode).save(dest / f"{mode.replace(';', '')}.png")
    base.save(dest / "interlaced.png", interlace=1)


def shared_object_seeds(out, work):
    """Objects that many links or references share: groups linked twice at every level (and
    the plain tree of the same groups), and variable-length strings that fill a global heap
    collection and spill into the next, as attribute values and as netCDF dimension lists."""
    if run_generator("netcdf/gen_nc4_shared.py", work / "shared", "groups"):
        files = [work / "shared" / name for name in ("linked_3.h5", "linked_16.h5", "tree_16.h5")]
        copy_small(files, out / "hdf5_file", "shared_")
        copy_small(files, out / "netcdf_access", "shared_")
    try:
        import h5py
        import netCDF4
        import numpy as np
    except ImportError as e:
        print(f"make_seeds: {e}, the global heap seeds are left out", file=sys.stderr)
        return
    heap = work / "shared" / "heap_full.h5"
    heap.parent.mkdir(parents=True, exist_ok=True)
    with h5py.File(heap, "w") as f:
        # About 150 objects of this size fill a 4 KiB collection.
        f.attrs.create("names", [f"n{k:04}" for k in range(300)], dtype=h5py.string_dtype())
    nc = work / "shared" / "heap_dims.nc"
    ds = netCDF4.Dataset(nc, "w")
    ds.createDimension("t", None)
    ds.createDimension("x", 2)
    # Two dimension references of 24 bytes each a variable: 100 fill a 4 KiB collection.
    for k in range(100):
        ds.createVariable(f"v{k}", "i1", ("t", "x"))
    ds["v0"][:] = np.ones((2, 2), dtype="i1")
    ds.close()
    copy_small([heap, nc], out / "hdf5_file", "shared_")
    copy_small([heap, nc], out / "netcdf_access", "shared_")


def adam7_png(width, height, depth, colour, pixels):
    """An interlaced PNG of `pixels` (rows of bytes per pixel, or of 0/1 for 1-bit grey)."""
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        for row in pixels[y0::dy]:
            sub = row[x0::dx]
            if not sub:
                continue
            if depth == 1:
                bits = "".join(str(v) for v in sub).ljust((len(sub) + 7) // 8 * 8, "0")
                raw += b"\0" + int(bits, 2).to_bytes(len(bits) // 8, "big")
            else:
                raw += b"\0" + b"".join(sub)
    head = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1))
    return b"\x89PNG\r\n\x1a\n" + head + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def bounded_read_seeds(out, work):
    """Inputs whose reads must stay bounded by what they hold: string attributes sharing global
    heap collections, many huge attributes found by key, attribute records with distinct IDs
    naming one huge object that is no attribute message, a netCDF group linked a second time,
    and interlaced images, whole, with junk after their first pass and broken in each pass."""
    png = out / "png_decode"
    png.mkdir(parents=True, exist_ok=True)
    pixels = [[bytes(((x * 19) % 256, (y * 36) % 256, (x + y) * 12 % 256, 255 - x * 9)) for x in range(13)]
              for y in range(7)]
    (png / "adam7_rgba.png").write_bytes(adam7_png(13, 7, 8, 6, pixels))
    (png / "adam7_1bit.png").write_bytes(adam7_png(13, 7, 1, 0, [[(x + y) % 2 for x in range(13)] for y in range(7)]))
    # 4096 x 4096 1-bit: the first pass (512 pixels a row, 512 rows) reaches row 4088, then junk.
    stream = zlib.compressobj()
    first = stream.compress(b"".join(b"\0" + b"\x5a" * 64 for _ in range(512))) + stream.flush(zlib.Z_SYNC_FLUSH)
    head = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 4096, 4096, 1, 0, 0, 0, 1))
    (png / "adam7_first_pass_then_junk.png").write_bytes(
        b"\x89PNG\r\n\x1a\n" + head + png_chunk(b"IDAT", (first + b"\xff" * 2048)[:2048]) + png_chunk(b"IEND", b""))
    # 2048 x 1024 1-bit images whose data break two rows into each of the seven passes.
    sys.path.insert(0, str(FIXTURES / "sounding"))
    from gen_interlaced_png import at_limit_files, broken_after, one_row_files
    for k in range(1, 8):
        (png / f"adam7_broken_after_pass_{k}.png").write_bytes(broken_after(2048, 1024, k))
    # Images of the most pixels the decoder takes, whole and broken in each pass: the largest
    # image it accepts stays inside the fuzzer's memory limits. The 1-bit ones are committed.
    # So are the one-row RGBA images at 8 and 16 bits, interlaced and not, whose passes are the
    # widest an image at the limit has (generated: they are too large to commit).
    try:
        for name, data in {**at_limit_files(), **one_row_files()}.items():
            (png / f"{name}.png").write_bytes(data)
    except ImportError as e:
        print(f"make_seeds: {e}, the images at the pixel limit are left out", file=sys.stderr)
    if run_generator("netcdf/gen_nc4_shared.py", work / "relinked", "relinked"):
        copy_small([work / "relinked" / "relinked.nc"], out / "hdf5_file", "shared_")
        copy_small([work / "relinked" / "relinked.nc"], out / "netcdf_access", "shared_")
    try:
        import h5py
        import numpy as np
    except ImportError as e:
        print(f"make_seeds: no h5py ({e}), the bounded read seeds are left out", file=sys.stderr)
        return
    files = {}
    path = work / "vlen_attrs.h5"
    text = h5py.string_dtype("utf-8")
    with h5py.File(path, "w") as f:
        f.create_dataset("names", data=[f"name_{k}" for k in range(300)], dtype=text)
        for i in range(20):
            f.attrs.create(f"a{i:02d}", f"text_{i:02d}_" + "x" * i, dtype=text)
    files["gheap_vlen_attrs.h5"] = bytearray(path.read_bytes())
    path = work / "many_huge_attrs.h5"
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("d", data=np.arange(4, dtype="<i4"))
        for i in range(8):  # each its own huge object, found by key
            d.attrs[f"h{i:02d}"] = np.arange(520, dtype="<i8") + i * 1000
    files["heap_many_huge_attrs.h5"] = bytearray(path.read_bytes())
    path = work / "heap_attrs.h5"
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("d", data=np.arange(4, dtype="<i4"))
        d.attrs["big"] = np.arange(700, dtype="<f8")
        for i in range(12):
            d.attrs[f"s{i:02d}"] = np.int32(i)
    # The records of the small attributes name "big" with other reserved bits each, and the
    # huge-object record of "big" points at the superblock: no attribute message.
    crafted = bytearray(path.read_bytes())

    def find_big(data, at):
        if data[at] & 0x30 == 0x10:
            find_big.id = bytes(data[at:at + 8])

    def name_big(data, at):
        if find_big.id and data[at] & 0x30 != 0x10:
            name_big.variant += 1
            data[at:at + 8] = find_big.id
            data[at] = 0x10 | (name_big.variant & 0x0F)

    find_big.id = None
    name_big.variant = 0
    patch_leaf_records(crafted, 8, find_big)
    if find_big.id:
        patch_leaf_records(crafted, 8, name_big)
        patch_leaf_records(crafted, 1, lambda data, at: struct.pack_into("<Q", data, at, 0))
        files["heap_ids_naming_no_attribute.h5"] = crafted
    write_hdf5_seeds(out, files)


def damaged_huge_tree_seeds(out, work):
    """Huge-object B-trees rewritten by hand: one leaf of every record with its checksum wrong,
    a root whose two pointers reach one leaf with two record counts, and a root over empty
    leaves that each declare far more than they hold."""
    try:
        import h5py
        import numpy as np
    except ImportError as e:
        print(f"make_seeds: no h5py ({e}), the damaged huge-object tree seeds are left out", file=sys.stderr)
        return
    path = work / "few_huge_attrs.h5"
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("d", data=np.arange(4, dtype="<i4"))
        for i in range(4):
            d.attrs[f"h{i:02d}"] = np.arange(520, dtype="<i8") + i * 1000
        for i in range(6):  # past the attributes an object header keeps itself
            d.attrs[f"s{i:02d}"] = np.int32(i)
    data = path.read_bytes()
    write_hdf5_seeds(out, {"huge_leaf_bad_checksum.h5": one_leaf(data, flip_checksum=True),
                           "huge_two_counts.h5": two_counts(data),
                           "huge_empty_leaves.h5": empty_leaves(data, 1 << 16, 0)})


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="velmor_seeds_") as tmp:
        work = Path(tmp)
        for script, sub, args in (("grib/gen_grib_fixtures.py", "grib", ()),
                                  ("grib/gen_grib_fixtures.py", "packings", ("packings",)),
                                  ("grib/gen_grid_fixtures.py", "grids", ())):
            if run_generator(script, work / sub, *args):
                copy_small((work / sub).glob("*.grib2"), out / "grib2", sub + "_")
                copy_small((work / sub).glob("*.grib2"), out / "grib2_extract", sub + "_")
        for script, sub in (("hdf5/gen_structure.py", "structure"), ("hdf5/gen_messages.py", "messages"),
                            ("hdf5/gen_corpus.py", "corpus")):
            if run_generator(script, work / sub):
                copy_small([*(work / sub).glob("*.h5"), *(work / sub).glob("*.nc")], out / "hdf5_file", sub + "_")
        if run_generator("netcdf/gen_classic.py", work / "netcdf"):
            copy_small((work / "netcdf").glob("*.nc"), out / "netcdf_classic")
            copy_small((work / "netcdf").glob("*.nc"), out / "netcdf_access")
        if run_generator("netcdf/gen_nc4.py", work / "nc4"):
            # Nested groups, shadowed dimensions, chunked and deflated variables, a group cycle.
            copy_small([*(work / "nc4").glob("*.nc"), *(work / "nc4").glob("*.h5")], out / "netcdf_classic", "nc4_")
            copy_small((work / "nc4").glob("*.nc"), out / "netcdf_access", "nc4_")
        if run_generator("netcdf/gen_nc4_meta.py", work / "nc4meta"):
            # Unlimited dimensions resolved from their variables, named types, string lists.
            copy_small((work / "nc4meta").glob("*.nc"), out / "netcdf_access", "meta_")
        if run_generator("basemap/gen_shapefiles.py", work / "shapes"):
            (out / "shapefile").mkdir(parents=True, exist_ok=True)
            for shp in sorted((work / "shapes").glob("*.shp")):
                shx = shp.with_suffix(".shx")
                (out / "shapefile" / (shp.stem + ".indexed")).write_bytes(
                    shapefile_seed(shp, shx if shx.exists() else None))
                (out / "shapefile" / (shp.stem + ".plain")).write_bytes(shapefile_seed(shp, None))
            copy_small((work / "shapes").glob("*.dbf"), out / "dbf")
        filter_seeds(out / "hdf5_filters", work)
        heap_object_seeds(out, work)
        shared_object_seeds(out, work)
        png_seeds(out / "png_decode")
        bounded_read_seeds(out, work)
        damaged_huge_tree_seeds(out, work)


if __name__ == "__main__":
    main()
