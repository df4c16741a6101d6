/*
 * Builds classic NetCDF headers byte by byte and checks what the parser makes of them in the
 * CDF-1, CDF-2 and CDF-5 layouts. Good headers are compared field by field. Bad ones go through
 * `parse_error`, which reduces the result to its text, and that text is matched against a literal
 * or against `eoh`. Because the expected messages hold byte offsets, they also pin the order in
 * which the parser reads fields and judges them.
 */
#include "velmor/netcdf/classic/header.hpp"

#include <gtest/gtest.h>

#include "nc_test_support.hpp"

namespace velmor::netcdf {
namespace {

using testing::Be;
using testing::classic_header;
using testing::TDim;
using testing::TVar;

std::expected<ClassicHeader, NcError> parse(const Be& b) { return parse_classic_header(b.bytes, b.format); }

// Returns `parsed` for an accepted header, so a case that should fail but does not shows up as a
// plain text mismatch. The error's kind is checked here once for all callers.
std::string parse_error(const Be& b) {
  auto h = parse(b);
  if (h) return "parsed";
  EXPECT_EQ(h.error().kind(), NcError::Kind::InvalidData);
  return h.error().text();
}

// The offset is where the failed read starts, and `have` counts the bytes left from there, not the
// size of the file.
std::string eoh(std::uint64_t offset, std::uint64_t need, std::uint64_t have) {
  return "unexpected end of header at offset " + std::to_string(offset) + ": need " + std::to_string(need) +
         " bytes, have " + std::to_string(have);
}

// A header whose only content is one global attribute, written by `attr`.
template <class F>
Be with_global_attribute(NcFormat f, F attr) {
  Be b(f);
  // In CDF-1 this prefix ends at byte 24: magic 4, record count 4, absent dimension list 8, tag 4,
  // count 4. In CDF-5 the counts take 8 bytes and it ends at 36. The offsets expected further down
  // build on these.
  b.count(0).absent().u32(12).count(1);
  attr(b);
  return b;
}

TEST(ClassicHeader, SmallestHeadersAndTruncatedMagic) {
  for (NcFormat f : {NcFormat::Classic, NcFormat::Offset64, NcFormat::Cdf5}) {
    Be b(f);
    b.count(0).absent().absent().absent();
    // Magic, record count and three absent lists: 4 + 4 + 3 × 8 = 32, or 4 + 8 + 3 × 12 = 48 with
    // 8-byte counts.
    EXPECT_EQ(b.bytes.size(), f == NcFormat::Cdf5 ? 48u : 32u);
    auto h = parse(b);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_TRUE(h->dimensions.empty() && h->attributes.empty() && h->variables.empty());
  }
  const std::vector<std::uint8_t> three = {'C', 'D', 'F'};
  EXPECT_EQ(parse_classic_header(three, NcFormat::Classic).error().text(), eoh(0, 4, 3));
  EXPECT_EQ(parse_error(Be(NcFormat::Classic)), eoh(4, 4, 0));
  // A wrong format argument is a caller's mistake and throws, unlike bad bytes, which come back as
  // an error. It is noticed before the three short bytes are.
  EXPECT_THROW((void)parse_classic_header(three, NcFormat::Nc4), std::logic_error);
}

TEST(ClassicHeader, AbsentListsDiscardTheirCountAndTrailingBytesAreIgnored) {
  Be b(NcFormat::Classic);
  // A zero tag means the list is absent whatever count follows. If 7 or 9 were believed, the
  // parser would look for entries that are not there.
  b.count(0).u32(0).count(7).absent().u32(0).count(9).raw("anything after the header");
  auto h = parse(b);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(h->dimensions.empty() && h->variables.empty());
}

TEST(ClassicHeader, RecordCountAndUnlimitedDimensions) {
  struct Case {
    NcFormat format;
    std::uint64_t stored, numrecs;
  };
  const Case cases[] = {
      {NcFormat::Classic, 3, 3},
      {NcFormat::Classic, 0xFFFFFFFF, 0},  // streaming marker
      {NcFormat::Offset64, 0xFFFFFFFF, 0},
      {NcFormat::Cdf5, UINT64_MAX, UINT64_MAX},  // no marker in CDF-5
  };
  for (const Case& c : cases) {
    // Two unlimited dimensions; t's unlimited dimension is its second.
    auto bytes = classic_header(c.format, c.stored, {{"time", 0}, {"x", 4}, {"rec2", 0}},
                                {{"t", {1, 0}, 3, 8, 100}, {"s", {}, 5, 4, 200}, {"u", {2}, 1, 4, 300}});
    auto h = parse_classic_header(bytes, c.format);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->numrecs, c.numrecs);
    EXPECT_EQ(h->dimensions[0], (NcDimension{"time", c.numrecs, true}));
    EXPECT_EQ(h->dimensions[1], (NcDimension{"x", 4, false}));
    EXPECT_EQ(h->dimensions[2], (NcDimension{"rec2", c.numrecs, true}));
    const NcVariable& t = h->variables[0];
    // Each variable holds full copies of its dimensions, in its own order and with the record
    // count already filled in as the size.
    EXPECT_EQ(t.dimensions, (std::vector<NcDimension>{h->dimensions[1], h->dimensions[0]}));
    EXPECT_TRUE(t.is_record);
    EXPECT_EQ(t.dtype, NcType(NcType::Kind::Short));
    // The stored size goes to `record_size` for a record variable and to `data_size` for a fixed
    // one; the other field stays 0.
    EXPECT_EQ(t.record_size, 8u);
    EXPECT_EQ(t.data_size, 0u);
    EXPECT_EQ(t.data_offset, 100u);
    const NcVariable& s = h->variables[1];  // scalar: fixed
    EXPECT_FALSE(s.is_record);
    EXPECT_EQ(s.data_size, 4u);
    EXPECT_EQ(s.record_size, 0u);
    EXPECT_TRUE(h->variables[2].is_record);
    EXPECT_EQ(h->variables[2].dimensions[0].size, c.numrecs);
  }
}

TEST(ClassicHeader, AttributeValuesOfEveryType) {
  Be b(NcFormat::Classic);  // CDF-1 accepts the CDF-5 type codes too
  b.count(0).absent().u32(12).count(7);
  b.name("b").u32(1).count(3).raw("\x80\x7F\x01").pad();
  b.name("u").u32(7).count(2).raw("\xFF\x80").pad();
  // Two shorts packed in one word, 0x8000 and 0xFFFF, then a third of 2 bytes. The 6 bytes are
  // padded to 8.
  b.name("s").u32(3).count(3).u32(0x8000FFFF).uint(0x0102, 2).pad();
  b.name("f").u32(5).count(2).u32(0x3FC00000).u32(0x7FC00001);
  b.name("d").u32(6).count(1).u64(0xBFF0000000000000);
  b.name("w").u32(11).count(1).u64(UINT64_MAX);
  b.name("i").u32(10).count(1).u64(0x8000000000000000);
  b.absent();
  auto h = parse(b);
  ASSERT_TRUE(h) << h.error().message();
  const auto& a = h->attributes;
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0].value, NcAttrValue{(std::vector<std::int8_t>{-128, 127, 1})});
  EXPECT_EQ(a[1].value, NcAttrValue{(std::vector<std::uint8_t>{255, 128})});
  EXPECT_EQ(a[2].value, NcAttrValue{(std::vector<std::int16_t>{-32768, -1, 0x0102})});
  const auto& floats = std::get<std::vector<float>>(a[3].value.data);
  EXPECT_EQ(floats[0], 1.5f);
  // Compared as bits because a NaN never equals itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(floats[1]), 0x7FC00001u);  // NaN payload kept
  EXPECT_EQ(a[4].value, NcAttrValue{std::vector<double>{-1.0}});
  EXPECT_EQ(a[5].value, NcAttrValue{std::vector<std::uint64_t>{UINT64_MAX}});
  EXPECT_EQ(a[6].value, NcAttrValue{std::vector<std::int64_t>{INT64_MIN}});
  EXPECT_EQ(a[6].value.kind(), NcAttrValue::Kind::Int64s);
}

TEST(ClassicHeader, CharValuesAndNames) {
  struct Case {
    std::string stored, text;
  };
  const Case cases[] = {
      {std::string("abc\0\0", 5), "abc"},
      {std::string("a\0b\0", 4), std::string("a\0b", 3)},  // inner NUL stays
      {std::string("\0\0", 2), ""},
      {"x\xFFy", "x\xEF\xBF\xBDy"},  // invalid byte replaced by U+FFFD
  };
  for (const Case& c : cases) {
    auto b = with_global_attribute(NcFormat::Offset64, [&](Be& b) {
      b.name("").u32(2).count(c.stored.size()).raw(c.stored);
      // Fills up to a multiple of 4: 5 bytes take 3 more, 4 take none. The non-zero filler would
      // show in the text if padding were read as content.
      b.raw(std::string((4 - c.stored.size() % 4) % 4, '\xEE'));  // padding of any content
    });
    b.absent();
    auto h = parse(b);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->attributes[0].name, "");
    EXPECT_EQ(h->attributes[0].value, NcAttrValue{c.text});
  }
  // A 5-byte name is followed by 3 padding bytes of any content.
  Be b(NcFormat::Classic);
  b.count(0).u32(10).count(1).count(5).raw("hello\x01\x02\x03").count(7).absent().absent();
  auto h = parse(b);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->dimensions[0], (NcDimension{"hello", 7, false}));
}

TEST(ClassicHeader, MalformedHeadersFailWithTheirTexts) {
  const NcFormat C1 = NcFormat::Classic;
  struct Case {
    const char* what;
    Be bytes;
    std::string text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, Be b, std::string text) { cases.push_back({what, std::move(b), std::move(text)}); };
  {
    Be b(C1);
    b.count(0).u32(12);
    add("attribute tag where dimensions belong", b, "expected NC_DIMENSION tag (0x0000000A), got 0x0000000C");
  }
  {
    Be b(C1);
    b.count(0).absent().absent().u32(12);
    add("attribute tag where variables belong", b, "expected NC_VARIABLE tag (0x0000000B), got 0x0000000C");
  }
  {
    Be b(C1);
    b.count(0).absent().u32(5);
    add("bad attribute tag", b, "expected NC_ATTRIBUTE tag (0x0000000C), got 0x00000005");
  }
  // The count is 0, so an unknown type is refused even when there are no values to read.
  for (std::uint32_t code : {0u, 12u, 0xFFFFFFFFu}) {
    add("attribute type code", with_global_attribute(C1, [&](Be& b) { b.name("a").u32(code).count(0); }),
        "unknown NC type code " + std::to_string(code));
  }
  // The cut-off count is reported and not the unknown type 13, so the count is read before the
  // type is judged. The name ends at 32 and the type at 36.
  add("type 13 with nelems cut off",
      with_global_attribute(C1, [](Be& b) { b.name("a").u32(13).raw(std::string(2, '\0')); }), eoh(36, 4, 2));
  // Values start at 40 and are read one by one, so the error names the third int at 48. The byte
  // values in the next case are read as one block and fail at 40.
  add("int values cut after two of three",
      with_global_attribute(C1, [](Be& b) { b.name("a").u32(4).count(3).u32(1).u32(2).raw(std::string(2, '\0')); }),
      eoh(48, 4, 2));
  add("byte values cut off", with_global_attribute(C1, [](Be& b) { b.name("a").u32(1).count(5).raw("abc"); }),
      eoh(40, 5, 3));
  // This count times 8 does not fit in 64 bits. The parser must still read the one value present
  // and stop at 68, not trust a wrapped length.
  add("double values whose byte length overflows",
      with_global_attribute(NcFormat::Cdf5, [](Be& b) { b.name("a").u32(6).u64(UINT64_MAX / 2).u64(7); }),
      eoh(68, 8, 0));
  add("attribute padding cut off",
      with_global_attribute(C1, [](Be& b) { b.name("a").u32(3).count(1).raw(std::string("\0\1", 2)); }), eoh(42, 2, 0));
  {
    Be b(C1);
    // The missing padding byte at 23 is reported before the bad text, so a name is decoded only
    // after its padding has been read.
    b.count(0).u32(10).count(1).count(3).raw("\xFF\xFE\xFD");
    add("name padding cut off, bytes also not UTF-8", b, eoh(23, 1, 0));
  }
  {
    Be b(C1);
    b.count(0).u32(10).count(1).count(9).raw("abc");
    add("name cut off", b, eoh(20, 9, 3));
  }
  {
    Be b(C1);
    // Names must be valid UTF-8, whereas bad bytes in char attribute values are replaced.
    b.count(0).u32(10).count(1).name("a\xFF").count(1).absent().absent();
    add("name not UTF-8", b, "invalid UTF-8 name: invalid utf-8 sequence of 1 bytes from index 1");
  }
  {
    Be b(C1);
    b.count(0).u32(10).count(1).name("a\xE2\x82").count(1).absent().absent();
    add("name ending inside a sequence", b, "invalid UTF-8 name: incomplete utf-8 byte sequence from index 1");
  }
  {
    // Two dimensions allow the ids 0 and 1, so 2 is the first one out of range.
    auto bytes = classic_header(C1, 0, {{"x", 1}, {"y", 2}}, {{"t", {0, 2}, 5, 4, 0}});
    // Serves only to carry the ready-made bytes and their format into `parse_error`.
    Be b(C1, false);
    b.bytes = bytes;
    add("dimension id out of range", b, "variable 't' references dimension index 2 but only 2 dimensions exist");
  }
  {
    auto bytes = classic_header(C1, 0, {{"x", 1}}, {{"t", {0}, 99, 4, 0}});
    Be b(C1, false);
    b.bytes = bytes;
    add("variable type code", b, "unknown NC type code 99");
  }
  {
    // Declared counts far beyond what the bytes hold end at the first missing entry.
    Be b(C1);
    b.count(0).u32(10).count(0xFFFFFFFF).name("x").count(1);
    add("dimension count beyond the file", b, eoh(28, 4, 0));
  }
  {
    Be b(NcFormat::Cdf5);
    b.u64(0).absent().absent().u32(11).u64(UINT64_MAX);
    add("variable count beyond the file", b, eoh(48, 8, 0));
  }
  for (Case& c : cases) EXPECT_EQ(parse_error(c.bytes), c.text) << c.what;
}

TEST(ClassicHeader, RefusesHeadersThatWouldMultiplyLongDimensionNames) {
  // One dimension with a 64 KiB name used 2048 times by one variable: the copies would hold
  // 128 MiB from a file of about 72 KiB.
  const std::string long_name(65536, 'd');
  // Every id names the same dimension. A use costs 4 bytes in the file but a full copy of the name
  // in memory.
  std::vector<std::uint64_t> ids(2048, 0);
  auto bytes = classic_header(NcFormat::Classic, 0, {{long_name, 1}}, {{"v", ids, 1, 4, 0}});
  auto h = parse_classic_header(bytes, NcFormat::Classic);
  ASSERT_FALSE(h);
  // `rfind` with position 0 tests for a prefix, which leaves the limit itself out of the test.
  EXPECT_EQ(h.error().text().rfind("dimension names copied into variables exceed ", 0), 0u) << h.error().text();
  // A tenth of that is still far inside the bound.
  ids.resize(200);
  bytes = classic_header(NcFormat::Classic, 0, {{long_name, 1}}, {{"v", ids, 1, 4, 0}});
  ASSERT_TRUE(parse_classic_header(bytes, NcFormat::Classic));
}

}  // namespace
}  // namespace velmor::netcdf
