/*
 * Runs the shapefile reader on fixture files and on damaged copies of them, and compares the
 * outcome with known values. For good files, read_all opens the file and steps a pass to its end,
 * and describe turns the records into text that can be matched with a reading by pyshp. For bad
 * ones a test builds a Damaged, edits its bytes in memory or its index on disk, calls save and
 * expects a certain error kind and code. The byte offsets used here follow from the fixtures'
 * exact layout, so a fixture with other shapes needs them worked out again.
 */
#include "velmor/render/basemap/shapefile.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <bit>
#include <cmath>

#include "basemap_test_fixtures.hpp"

namespace velmor::render {
namespace {

using namespace velmor::render::test;
using Kind = ShapefileError::Kind;

// Prints the bit pattern and not a decimal, so two readings match just when the doubles are
// identical: 1.0 gives 3ff0000000000000, and 0.0 and -0.0 come out different.
std::string hex(double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); }
std::string text_of(const ShapePoint& p) { return hex(p.x) + " " + hex(p.y) + " - -\n"; }
std::string text_of(const ShapePointM& p) { return hex(p.x) + " " + hex(p.y) + " - " + hex(p.m) + "\n"; }
std::string text_of(const ShapePointZ& p) { return hex(p.x) + " " + hex(p.y) + " " + hex(p.z) + " " + hex(p.m) + "\n"; }

template <class P>
std::string part_text(const std::vector<P>& pts, std::string_view patch = "-") {
  std::string s = fmt::format("part {} {}\n", patch, pts.size());
  for (const auto& p : pts) s += text_of(p);
  return s;
}

// The record in the form gen_shapefiles.py writes pyshp's reading in.
std::string describe(const ShapeRecord& rec) {
  const int type = int(shape_type_of(rec));
  // The branches choose a layout by the list a record type has: points, parts, rings or, failing
  // those, patches. The null record has to be named first, because it would otherwise fall to the
  // last branch, which needs patches to compile. Point records have no list and are written as one
  // part of one point.
  return std::visit(
      [&]<class S>(const S& s) -> std::string {
        if constexpr (std::is_same_v<S, NullShapeRecord>) {
          return "record 0 0\n";
        } else if constexpr (std::is_same_v<S, ShapePoint> || std::is_same_v<S, ShapePointM> ||
                             std::is_same_v<S, ShapePointZ>) {
          return fmt::format("record {} 1\npart - 1\n", type) + text_of(s);
        } else if constexpr (requires { s.points; }) {
          return fmt::format("record {} 1\n", type) + part_text(s.points);
        } else if constexpr (requires { s.parts; }) {
          std::string out = fmt::format("record {} {}\n", type, s.parts.size());
          for (const auto& part : s.parts) out += part_text(part);
          return out;
        } else if constexpr (requires { s.rings; }) {
          std::string out = fmt::format("record {} {}\n", type, s.rings.size());
          for (const auto& ring : s.rings) out += part_text(ring.points);
          return out;
        } else {
          std::string out = fmt::format("record {} {}\n", type, s.patches.size());
          for (const auto& patch : s.patches) out += part_text(patch.points, std::to_string(int(patch.type)));
          return out;
        }
      },
      rec);
}

// Collects the records in pass order until the pass yields an empty optional. An error at any
// record drops those already read, so a caller gets the whole file or an error.
std::expected<std::vector<ShapeRecord>, ShapefileError> read_all(const fs::path& shp) {
  auto reader = open_shapefile(shp);
  if (!reader) return std::unexpected(reader.error());
  ShapePass pass(*reader);
  std::vector<ShapeRecord> out;
  for (;;) {
    auto rec = next_shape(pass);
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return out;
    out.push_back(std::move(**rec));
  }
}

std::string describe_file(const fs::path& shp) {
  auto recs = read_all(shp);
  if (!recs) return fmt::format("error {} {}\n", int(recs.error().kind()), recs.error().code());
  std::string s;
  for (const auto& r : *recs) s += describe(r);
  return s;
}

std::string read_text(const fs::path& p) {
  auto b = read_bytes(p);
  return std::string(b.begin(), b.end());
}

// A scratch copy of a fixture, to be damaged by the test.
struct Damaged {
  // Must stay declared before shp: members are initialised in this order, and shp is built from
  // dir.path().
  ScratchDir dir;
  fs::path shp;
  std::vector<std::uint8_t> bytes;
  Damaged(const std::string& fixture, bool with_index = false)
      : dir("shp-damage"), shp(dir.path() / (fixture + ".shp")) {
    copy_shapefile(fixture, shp, with_index);
    bytes = read_bytes(shp);
  }
  fs::path shx() const {
    fs::path p = shp;
    return p.replace_extension("shx");
  }
  // Edits to bytes reach the reader only through this call, whereas put_index_be32 writes the
  // index straight to disk.
  void save() const { write_bytes(shp, bytes); }
  // The file code, the lengths and the index offsets are big-endian, unlike the shape types and
  // counts in the .shp, which the tests write with put_le32.
  void put_index_be32(std::size_t at, std::int32_t v) const {
    auto b = read_bytes(shx());
    put_be32(b, at, v);
    write_bytes(shx(), b);
  }
};

TEST(ShapefileReader, EveryShapeTypeReadsAsPyshpReadsIt) {
  for (const char* name : {"point", "pointm", "pointz", "multipoint", "multipointm", "multipointz", "polyline",
                           "polylinem", "polylinez", "polygon", "polygonm", "polygonz", "multipatch"}) {
    SCOPED_TRACE(name);
    const fs::path shp = shape_fixtures() / (std::string(name) + ".shp");
    const std::string expected = read_text(shape_fixtures() / (std::string(name) + ".expected"));
    EXPECT_EQ(describe_file(shp), expected);
    // Without its index the file is read back to back and gives the same.
    ScratchDir dir("shp-noindex");
    copy_shapefile(name, dir.path() / "copy.shp", false);
    ASSERT_FALSE(fs::exists(dir.path() / "copy.shx"));
    EXPECT_EQ(describe_file(dir.path() / "copy.shp"), expected);
  }
}

TEST(ShapefileReader, HeaderAndIndex) {
  auto reader = open_shapefile(shape_fixtures() / "polyline.shp");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().shape_type, ShapeType::PolyLine);
  EXPECT_EQ(std::uint64_t(reader->header().file_length) * 2, fs::file_size(shape_fixtures() / "polyline.shp"));
  EXPECT_DOUBLE_EQ(reader->header().box_max.y, 12.0);
  ASSERT_TRUE(reader->index());
  ASSERT_EQ(reader->index()->size(), 3u);
  // Offsets count 16-bit words: 50 * 2 = 100 bytes, the end of the file header, where the first
  // record begins.
  EXPECT_EQ((*reader->index())[0].offset, 50);
}

TEST(ShapefileReader, RingKindsAndLoaders) {
  auto recs = read_all(shape_fixtures() / "polygon.shp");
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 3u);
  const auto& square = std::get<PolygonShape<ShapePoint>>((*recs)[0]);
  ASSERT_EQ(square.rings.size(), 2u);
  EXPECT_EQ(square.rings[0].kind, RingKind::Outer);  // (0,0) (0,10) (10,10) (10,0): clockwise
  EXPECT_EQ(square.rings[1].kind, RingKind::Inner);

  // Rings of two points are lines, never polygons; parts of one point are nothing.
  auto lines = load_shapefile_polylines(shape_fixtures() / "polygon.shp");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[2], (ShapeLine{{20, 20}, {20, 20}}));
  auto polys = load_shapefile_polygons(shape_fixtures() / "polygon.shp");
  ASSERT_TRUE(polys);
  ASSERT_EQ(polys->size(), 2u);
  EXPECT_EQ((*polys)[0].size(), 2u);  // the hole stays a ring of its polygon
  EXPECT_EQ((*polys)[1], (ShapeRings{{{30, 30}, {30, 31}, {31, 30}, {30, 30}}}));

  auto plines = load_shapefile_polylines(shape_fixtures() / "polyline.shp");
  ASSERT_TRUE(plines);
  // Three lines from two records: the first has parts of three and two points, the second is null,
  // and the last has a one-point part that is dropped before (6,6) (7,7).
  EXPECT_EQ(*plines, (std::vector<ShapeLine>{{{0, 0}, {1, 1}, {2, 0}}, {{10, 10}, {11, 12}}, {{6, 6}, {7, 7}}}));
  auto none = load_shapefile_polygons(shape_fixtures() / "polyline.shp");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Only 2-D types count: a PolygonZ file is no error and gives nothing.
  for (auto* load : {+[](const fs::path& p) { return load_shapefile_polylines(p).value().size(); },
                     +[](const fs::path& p) { return load_shapefile_polygons(p).value().size(); }})
    EXPECT_EQ(load(shape_fixtures() / "polygonz.shp"), 0u);
}

TEST(ShapefileReader, PointMeasureIsKeptAsRead) {
  Damaged d("pointm");
  // 100 bytes of file header, 8 of record header, 4 of type and 16 of x and y make 128. Shapefiles
  // count a measure below -1e38 as no data, and the reader has to hand the number on without
  // replacing it.
  put_f64(d.bytes, 128, -1e40);  // m of the first record
  d.save();
  auto recs = read_all(d.shp);
  ASSERT_TRUE(recs);
  EXPECT_EQ(std::get<ShapePointM>((*recs)[0]).m, -1e40);
}

TEST(ShapefileReader, DamagedHeadersAndIndexes) {
  struct Case {
    const char* what;
    void (*damage)(Damaged&);
    Kind kind;
    std::int32_t code;
  };
  const Case cases[] = {
      {"text file",
       [](Damaged& d) {
         // The expected code is the first four bytes read big-endian, h e l l = 68 65 6c 6c. Six
         // bytes are also too few for a header, so this case requires the file code to be checked
         // before the missing rest is reported as Io.
         d.bytes.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       },
       Kind::InvalidFileCode, 0x68656c6c},
      {"header shape type 2", [](Damaged& d) { put_le32(d.bytes, 32, 2); }, Kind::InvalidShapeType, 2},
      {"header shape type -1", [](Damaged& d) { put_le32(d.bytes, 32, -1); }, Kind::InvalidShapeType, -1},
      {"short header", [](Damaged& d) { d.bytes.resize(60); }, Kind::Io, 0},
      {"index with a bad file code", [](Damaged& d) { d.put_index_be32(0, 1234); }, Kind::InvalidFileCode, 1234},
      {"index longer than its file", [](Damaged& d) { d.put_index_be32(24, 0x7fffffff); }, Kind::Io, 0},
      {"index shorter than its own header", [](Damaged& d) { d.put_index_be32(24, 10); }, Kind::Io, 0},
      {"index is a folder",
       [](Damaged& d) {
         // The name has to be free before the folder can be made. An index that exists but can't
         // be read must give an error, not a pass that goes on without it.
         fs::remove(d.shx());
         fs::create_directory(d.shx());
       },
       Kind::Io, 0},
      {"negative index offset", [](Damaged& d) { d.put_index_be32(100, -50); }, Kind::Io, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Damaged d("polyline", true);
    c.damage(d);
    d.save();
    auto reader = open_shapefile(d.shp);
    // The error may come from opening the file or from reading its first record, and either will
    // do. If both succeed, -777 matches the code of no case, so the test fails even where the
    // expected kind is Io.
    ShapefileError err = reader ? [&] {
            ShapePass pass(*reader);
            auto r = next_shape(pass);
            return r ? ShapefileError(Kind::Io, -777) : r.error();
        }()
                                    : reader.error();
    EXPECT_EQ(err.kind(), c.kind);
    EXPECT_EQ(err.code(), c.code);
  }
  EXPECT_EQ(open_shapefile(shape_fixtures() / "missing.shp").error().kind(), Kind::Io);
}

// Offsets in the first record of polyline.shp (two parts of 3 and 2 points):
// content length at 104, type 108, box 112, part count 144, point count 148,
// part starts 152 and 156, points from 160.
TEST(ShapefileReader, DamagedRecordsFailTheWholeFile) {
  struct Case {
    const char* what;
    bool with_index;
    void (*damage)(Damaged&);
    Kind kind;
    std::int32_t code;
  };
  const Case cases[] = {
      {"content one word too long", false, [](Damaged& d) { put_be32(d.bytes, 104, 65); }, Kind::RecordSizeMismatch, 0},
      {"point count larger than the content", false, [](Damaged& d) { put_le32(d.bytes, 148, 0x7fffffff); },
       Kind::RecordSizeMismatch, 0},
      {"point count and content larger than the file", false,
       [](Damaged& d) {
         // The content length is made to agree with the count: 44 bytes of type, box and counts, 8
         // of part starts and 16 a point give 3,200,000,052 bytes, or 1,600,000,026 words, which
         // still fits the signed field. The size comparison therefore passes and the short file
         // itself must cause the error. 16LL keeps the product from overflowing an int.
         const std::int32_t n = 200'000'000;
         put_le32(d.bytes, 148, n);
         put_be32(d.bytes, 104, std::int32_t((44 + 8 + 16LL * n) / 2));
       },
       Kind::Io, 0},
      {"part count and content larger than the file", false,
       [](Damaged& d) {
         // The same idea with part starts: 44 + 4 * 500,000,000 + 80 bytes for five points is
         // 2,000,000,124 bytes, or 1,000,000,062 words.
         const std::int32_t p = 500'000'000;
         put_le32(d.bytes, 144, p);
         put_be32(d.bytes, 104, std::int32_t((44 + 4LL * p + 16 * 5) / 2));
       },
       Kind::Io, 0},
      {"negative point count", false, [](Damaged& d) { put_le32(d.bytes, 148, -5); }, Kind::RecordSizeMismatch, 0},
      {"negative content length", false, [](Damaged& d) { put_be32(d.bytes, 104, -4); }, Kind::RecordSizeMismatch, 0},
      {"part starts out of order", false,
       [](Damaged& d) {
         put_le32(d.bytes, 152, 3);
         put_le32(d.bytes, 156, 0);
       },
       Kind::RecordSizeMismatch, 0},
      {"part start past the points", false, [](Damaged& d) { put_le32(d.bytes, 156, 6); }, Kind::RecordSizeMismatch, 0},
      {"record type 2", false, [](Damaged& d) { put_le32(d.bytes, 108, 2); }, Kind::InvalidShapeType, 2},
      {"truncated last record", false, [](Damaged& d) { d.bytes.resize(d.bytes.size() - 10); }, Kind::Io, 0},
      {"truncated last record, with index", true, [](Damaged& d) { d.bytes.resize(d.bytes.size() - 10); }, Kind::Io, 0},
      {"header length beyond the file", false, [](Damaged& d) { put_be32(d.bytes, 24, 100000); }, Kind::Io, 0},
      {"index entry past the file", true, [](Damaged& d) { d.put_index_be32(116, 100000); }, Kind::Io, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Damaged d("polyline", c.with_index);
    c.damage(d);
    d.save();
    auto lines = load_shapefile_polylines(d.shp);
    ASSERT_FALSE(lines);  // nothing read before the bad record is returned either
    EXPECT_EQ(lines.error().kind(), c.kind);
    EXPECT_EQ(lines.error().code(), c.code);
  }

  Damaged patch("multipatch");
  // 100 bytes of file header, 8 of record header, 44 of type, box and counts, 8 for two part
  // starts and 4 for the first patch type lead to byte 164.
  put_le32(patch.bytes, 100 + 8 + 44 + 8 + 4, 9);  // type of the second patch
  patch.save();
  auto recs = read_all(patch.shp);
  ASSERT_FALSE(recs);
  EXPECT_EQ(recs.error().kind(), Kind::InvalidPatchType);
  EXPECT_EQ(recs.error().code(), 9);
}

TEST(ShapefileReader, PassFollowsTheIndexAndTheHeaderLength) {
  const auto shx_of = [](const Damaged& d) { return read_bytes(d.shx()); };
  {
    // The first two entries swapped: records come in index order, by
    // seeking back and forth.
    Damaged d("polyline", true);
    auto b = shx_of(d);
    std::vector<std::uint8_t> swapped(b.begin(), b.begin() + 100);
    // An entry is 8 bytes, offset then length, after a 100-byte header, so entry i spans bytes 100
    // + 8i up to 108 + 8i.
    for (int i : {1, 0, 2}) swapped.insert(swapped.end(), b.begin() + 100 + 8 * i, b.begin() + 108 + 8 * i);
    write_bytes(d.shx(), swapped);
    auto recs = read_all(d.shp);
    ASSERT_TRUE(recs);
    ASSERT_EQ(recs->size(), 3u);
    EXPECT_EQ(shape_type_of((*recs)[0]), ShapeType::NullShape);
    EXPECT_EQ(std::get<PolyLineShape<ShapePoint>>((*recs)[1]).parts.size(), 2u);
    EXPECT_EQ(std::get<PolyLineShape<ShapePoint>>((*recs)[2]).parts[0].size(), 1u);

    // Reversed, the pass ends after the first entry: reading the last
    // record brings the position to the header's length, which is tested first.
    std::vector<std::uint8_t> rev(b.begin(), b.begin() + 100);
    for (int i : {2, 1, 0}) rev.insert(rev.end(), b.begin() + 100 + 8 * i, b.begin() + 108 + 8 * i);
    write_bytes(d.shx(), rev);
    EXPECT_EQ(read_all(d.shp)->size(), 1u);
  }
  {
    // The index runs out first.
    Damaged d("polyline", true);
    auto b = shx_of(d);
    b.resize(108);
    // 54 words are 108 bytes, the header and one entry. The length field has to shrink along with
    // the file, since an index longer than its file is an Io error.
    put_be32(b, 24, 54);
    write_bytes(d.shx(), b);
    EXPECT_EQ(read_all(d.shp)->size(), 1u);
  }
  {
    // The header's length ends the pass first: only the first record,
    // though the index lists three.
    Damaged d("polyline", true);
    auto b = shx_of(d);
    // Bytes 104 to 107 of the index hold the first record's content length in words, 66 for its
    // 132 bytes. With 50 words of file header and 4 of record header, the new file length is 120
    // words.
    const std::int32_t first_len = (b[104] << 24 | b[105] << 16 | b[106] << 8 | b[107]);
    put_be32(d.bytes, 24, 50 + 4 + first_len);
    d.save();
    EXPECT_EQ(read_all(d.shp)->size(), 1u);
  }
  {
    // A null record whose content is longer than its type code: the next
    // record is still found where its length says, without an index.
    Damaged d("polyline");
    // The null record starts where the first one ends, at 108 + 66 * 2 = 240. The two low bytes of
    // the length are enough for a record this small.
    const std::size_t null_at = 100 + 8 + std::size_t(d.bytes[106] << 8 | d.bytes[107]) * 2;
    std::vector<std::uint8_t> pad{0, 0, 0, 0};
    // null_at + 12 lies just past the record's 8-byte header and 4-byte type, so the padding
    // becomes the tail of its content. The record's length and the file's length both have to grow
    // to cover it.
    d.bytes.insert(d.bytes.begin() + std::ptrdiff_t(null_at + 12), pad.begin(), pad.end());
    put_be32(d.bytes, null_at + 4, 4);  // 8 bytes of content
    put_be32(d.bytes, 24, std::int32_t(d.bytes.size() / 2));
    d.save();
    auto lines = load_shapefile_polylines(d.shp);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 3u);
  }
}

// Every truncation and every byte set to a hostile value ends in a value or an
// error: no crash, no hang, no allocation beyond the file.
TEST(ShapefileReader, DamageSweepNeverCrashes) {
  for (const char* name : {"polyline", "polygonz", "multipatch", "multipointm"}) {
    SCOPED_TRACE(name);
    for (bool with_index : {false, true}) {
      Damaged d(name, with_index);
      const auto original = d.bytes;
      for (std::size_t len = 0; len < original.size(); ++len) {
        d.bytes.assign(original.begin(), original.begin() + std::ptrdiff_t(len));
        d.save();
        auto r = read_all(d.shp);
        // Less than the 100-byte header can't be opened. For longer cuts no particular result is
        // demanded, just that the call returns.
        if (len < 100) {
          EXPECT_FALSE(r);
        }
      }
      for (std::size_t at = 0; at < original.size(); ++at) {
        // In the highest byte of a signed count, 0xFF and 0x80 make it negative and 0x7F makes it
        // huge and positive.
        for (std::uint8_t v : {std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(0x7F)}) {
          d.bytes = original;
          d.bytes[at] = v;
          d.save();
          (void)read_all(d.shp);
          (void)load_shapefile_polygons(d.shp);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::render
