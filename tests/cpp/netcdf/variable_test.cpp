#include "velmor/netcdf/classic/variable.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "nc_test_support.hpp"

namespace velmor::netcdf {
namespace {

using namespace testing;  // the hand-made file builders; C1 and C5 name the formats

std::string read_error(const NcFile& f, const char* name) {
  auto a = classic_read_variable_f64(f, name);
  return a ? "read" : a.error().message();
}

TEST(ClassicRecordStride, PaddedSumExceptForALoneRecordVariable) {
  struct Case {
    const char* what;
    std::vector<testing::TVar> vars;
    std::uint64_t stride;
  };
  const Case cases[] = {
      {"int and short(3)", {{"a", {0}, 4, 4, 0}, {"b", {0, 1}, 3, 6, 0}}, 12},
      {"short(3), fixed, byte", {{"a", {0, 1}, 3, 6, 0}, {"f", {1}, 5, 12, 0}, {"c", {0}, 1, 1, 0}}, 12},
      // One record variable: its records follow each other without padding, whatever its
      // (padded) vsize says.
      {"lone byte", {{"b", {0}, 1, 4, 0}}, 1},
      {"lone byte(3)", {{"b", {0, 1}, 1, 4, 0}, {"f", {1}, 4, 12, 0}}, 3},
      {"lone short(3)", {{"s", {0, 1}, 3, 8, 0}}, 6},
      {"no record variable", {{"f", {1}, 4, 12, 0}}, 0},
  };
  for (const Case& c : cases) {
    auto f = open_bytes(testing::classic_header(C1, 0, {{"time", 0}, {"x", 3}}, c.vars));
    EXPECT_EQ(classic_record_stride(*f.classic()), c.stride) << c.what;
  }
  // The lone variable of the two-variable file reads records 3 bytes apart.
  auto [bytes, h] = laid_out(C1, 2, {{"time", 0}, {"x", 3}}, {{"f", {1}, 4, 12, 0}, {"b", {0, 1}, 1, 4, 12}});
  put(bytes, h + 12, seq_bytes(6));
  auto b = classic_read_variable_f64(open_bytes(bytes), "b");
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->shape(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(b->values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ClassicRead, SeveralRecordVariablesInterleave) {
  // a: int per record, b: short(3) per record; stride 4 + 8.
  auto [bytes, h] = laid_out(C1, 2, {{"time", 0}, {"x", 3}}, {{"a", {0}, 4, 4, 0}, {"b", {0, 1}, 3, 6, 4}});
  put(bytes, h, {0, 0, 0, 7, 0, 1, 0, 2, 0, 3, 9, 9, 0, 0, 0, 8, 0, 4, 0, 5, 0, 6});
  auto f = open_bytes(bytes);
  auto a = classic_read_variable_f64(f, "a");
  auto b = classic_read_variable_f64(f, "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->values(), (std::vector<double>{7, 8}));
  EXPECT_EQ(b->values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ClassicRead, ValuesConvertExactlyOrToTheNearestDouble) {
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> stored;
    double value;
  };
  const Case cases[] = {
      {1, {0xFF}, -1.0},
      {1, {0x80}, -128.0},
      {7, {0xFF}, 255.0},
      {7, {0x80}, 128.0},
      {3, {0x80, 0x00}, -32768.0},
      {8, {0xFF, 0xFF}, 65535.0},
      {4, {0x80, 0, 0, 0}, -2147483648.0},
      {9, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
      {5, {0x3F, 0xC0, 0, 0}, 1.5},
      {5, {0x80, 0, 0, 0}, -0.0},
      {6, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, 3.141592653589793},
      {10, {0x00, 0x20, 0, 0, 0, 0, 0, 0x01}, 9007199254740992.0},  // 2^53 + 1
      {11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 18446744073709551616.0},
      {11, {0x80, 0, 0, 0, 0, 0, 0, 0}, 9223372036854775808.0},
      {5, {0x7F, 0xC0, 0, 0}, NAN},
  };
  for (const Case& c : cases) {
    auto [bytes, h] = laid_out(C5, 0, {}, {{"v", {}, c.type, 8, 0}});
    put(bytes, h, c.stored);
    auto v = classic_read_variable_f64(open_bytes(bytes), "v");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_TRUE(v->shape().empty());  // a variable without dimensions is 0-D
    EXPECT_TRUE(testing::same_value(v->values().at(0), c.value)) << c.type << " " << v->values()[0];
  }
}

TEST(ClassicRead, LookupAndTypeChecksComeFirst) {
  // c is Char with data far beyond the file; t appears twice.
  auto [bytes, h] = laid_out(C1, 0, {{"x", 2}}, {{"c", {0}, 2, 4, 1000}, {"t", {0}, 1, 4, 0}, {"t", {0}, 1, 4, 2}});
  put(bytes, h, {5, 6, 7, 8});
  auto f = open_bytes(bytes);
  EXPECT_EQ(classic_read_variable_f64(f, "c").error(), NcError::type_mismatch("numeric type", "Char"));
  EXPECT_EQ(classic_read_variable_f64(f, "q").error(), NcError::variable_not_found("q"));
  EXPECT_EQ(classic_read_variable_f64(f, "/t").error(), NcError::variable_not_found("/t"));
  EXPECT_EQ(classic_read_variable_f64(f, "t")->values(), (std::vector<double>{5, 6}));
  // The typed read insists on the variable's own type.
  auto wrong = classic_read_variable_typed<std::int16_t>(*f.classic(), f.classic()->root.variables[1]);
  EXPECT_EQ(wrong.error(), NcError::type_mismatch("Short", "Byte"));
}

TEST(ClassicRead, FixedDataMustLieInTheFile) {
  // short(2, 3) at offset 100: bytes 100 to 112, whatever vsize says.
  auto bytes = testing::classic_header(C1, 0, {{"y", 2}, {"x", 3}}, {{"s", {0, 1}, 3, 99, 100}});
  ASSERT_LE(bytes.size(), 100u);
  bytes.resize(112);
  EXPECT_EQ(classic_read_variable_f64(open_bytes(bytes), "s")->shape(), (std::vector<std::uint64_t>{2, 3}));
  bytes.resize(111);
  EXPECT_EQ(read_error(open_bytes(bytes), "s"),
            "invalid data: variable 's' data extends beyond file: offset=100, size=12, file_len=111");

  struct Case {
    std::vector<testing::TDim> dims;
    std::uint32_t type;
    std::uint64_t begin;
    std::string text;
  };
  const Case cases[] = {
      {{{"a", 1ull << 32}, {"b", 1ull << 32}}, 1, 0, "variable element count exceeds u64 capacity"},
      {{{"a", 1ull << 62}}, 6, 0, "variable 'v' size in bytes exceeds platform usize"},
      {{{"a", 16}}, 6, UINT64_MAX - 64, "variable 'v' byte range exceeds platform usize"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < c.dims.size(); ++i) ids.push_back(i);
    auto f = open_bytes(testing::classic_header(C5, 0, c.dims, {{"v", ids, c.type, 8, c.begin}}));
    EXPECT_EQ(read_error(f, "v"), "invalid data: " + c.text);
  }
}

TEST(ClassicRead, RecordsAreTestedAgainstTheFileInOrder) {
  // b: short(2) per record, 3 records; the file ends inside record 2.
  auto [bytes, h] = laid_out(C1, 3, {{"time", 0}, {"x", 2}}, {{"b", {0, 1}, 3, 4, 0}});
  put(bytes, h, seq_bytes(11));
  EXPECT_EQ(read_error(open_bytes(bytes), "b"), "invalid data: record 2 for variable 'b' extends beyond file");
  bytes.push_back(0);
  EXPECT_EQ(classic_read_variable_f64(open_bytes(bytes), "b")->values(),
            (std::vector<double>{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B00}));

  // No records: nothing is read, even from beyond the file.
  auto none = testing::classic_header(C1, 0, {{"time", 0}, {"x", 2}}, {{"b", {0, 1}, 3, 4, 5000}});
  auto empty = classic_read_variable_f64(open_bytes(none), "b");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->shape(), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(empty->size(), 0u);
}

TEST(ClassicRead, RecordCountsTheFileCannotHoldFailBeforeAnyAllocation) {
  // A CDF-5 header may claim 2^64 - 1 records; the first record past the end names the fault.
  auto [bytes, h] = laid_out(C5, UINT64_MAX, {{"time", 0}}, {{"b", {0}, 1, 4, 0}});
  put(bytes, h, {1, 2, 3});
  EXPECT_EQ(read_error(open_bytes(bytes), "b"), "invalid data: record 3 for variable 'b' extends beyond file");
  auto [wide, wh] = laid_out(C5, 1ull << 50, {{"time", 0}, {"x", 1000}}, {{"d", {0, 1}, 6, 8000, 0}});
  EXPECT_EQ(read_error(open_bytes(wide), "d"), "invalid data: record 0 for variable 'd' extends beyond file");
  auto [huge, hh] = laid_out(C5, UINT64_MAX, {{"time", 0}, {"x", 1ull << 40}}, {{"d", {0, 1}, 6, 8, 0}});
  EXPECT_EQ(read_error(open_bytes(huge), "d"),
            "invalid data: record variable 'd' element count exceeds platform usize");

  // Two record variables whose vsize is 0 put every record at the same place: refused.
  auto [overlap, oh] = laid_out(C5, 1ull << 40, {{"time", 0}}, {{"a", {0}, 1, 0, 0}, {"b", {0}, 1, 0, 0}});
  put(overlap, oh, {9});
  EXPECT_EQ(read_error(open_bytes(overlap), "b"),
            "invalid data: record variable 'b' has 1 bytes per record but records are 0 bytes apart");
}

// Records hold one slab of the other dimensions each, so a variable whose unlimited dimension
// is not its first (or that has two) has no layout: it was read as (records, ...) from the
// bytes of another shape.
TEST(ClassicRead, TheUnlimitedDimensionMustComeFirst) {
  auto [bytes, h] = laid_out(C1, 2, {{"time", 0}, {"x", 3}},
                             {{"b", {1, 0}, 1, 4, 0}, {"c", {0, 0}, 1, 4, 4}, {"ok", {0, 1}, 1, 4, 8}});
  put(bytes, h, seq_bytes(24));
  const NcFile f = open_bytes(bytes);
  EXPECT_EQ(
      read_error(f, "b"),
      "invalid data: record variable 'b' has the unlimited dimension 'time' at position 1: only the first may be");
  EXPECT_EQ(
      read_error(f, "c"),
      "invalid data: record variable 'c' has the unlimited dimension 'time' at position 1: only the first may be");
  EXPECT_EQ(read_error(f, "ok"), "read");
}

TEST(ClassicRead, BigEndianDecoders) {
  const std::vector<std::uint8_t> seven = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_be_elements<std::int32_t>(seven, 2).error().message(),
            "invalid data: need 8 bytes for 2 elements of i32, got 7");
  EXPECT_EQ(decode_be_elements<double>(seven, 1).error().text(), "need 8 bytes for 1 elements of f64, got 7");
  const std::vector<std::uint8_t> nine = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0xAA};
  EXPECT_EQ(*decode_be_elements<std::int32_t>(nine, 2), (std::vector<std::int32_t>{1, -2}));
  EXPECT_EQ(*decode_be_elements<std::uint16_t>(nine, 4), (std::vector<std::uint16_t>{0, 1, 0xFFFF, 0xFFFE}));
}

}  // namespace
}  // namespace velmor::netcdf
