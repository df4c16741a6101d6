#include "velmor/grib/grib2/unpack.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "grib_builder.hpp"

namespace velmor::grib {
namespace {

using namespace velmor::grib::testing;

// A message on an nx × ny grid with the given section 5, optional section 6 and section 7.
Grib2Message field(std::uint32_t nx, std::uint32_t ny, DataRepresentation d, Bytes data,
                   std::optional<std::vector<bool>> bitmap = std::nullopt) {
  Grib2Message m;
  m.grid.nx = nx;
  m.grid.ny = ny;
  m.grid.num_points = nx * ny;
  m.data_representation = std::move(d);
  m.data = std::move(data);
  m.bitmap = std::move(bitmap);
  return m;
}

DataRepresentation simple(std::uint8_t bits, float r = 0, std::int16_t e = 0, std::int16_t d = 0,
                          std::uint16_t template_number = 0) {
  DataRepresentation dr;
  dr.template_number = template_number;
  dr.bits_per_value = bits;
  dr.reference_value = r;
  dr.binary_scale = e;
  dr.decimal_scale = d;
  return dr;
}

std::vector<double> unpack_ok(const Grib2Message& m) {
  auto r = unpack_message_values(m);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : std::vector<double>{};
}

std::string unpack_error(const Grib2Message& m) {
  auto r = unpack_message_values(m);
  return r ? "<no error>" : r.error().message();
}

// Equality that treats NaN as equal to NaN.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "at " << i;
    }
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GridPointCount, DeclaredCountOrGridShape) {
  GridDefinition g;
  g.num_points = 12;
  g.nx = 1000;
  g.ny = 1000;
  EXPECT_EQ(grid_point_count(g).value(), 12u);
  // 100,000,000 declared is not taken at its word; exactly that many from the shape is fine.
  g.num_points = 100'000'000;
  g.nx = 10'000;
  g.ny = 10'000;
  EXPECT_EQ(grid_point_count(g).value(), 100'000'000u);
  g.nx = 100'000'001;
  g.ny = 1;
  EXPECT_EQ(grid_point_count(g).error().message(),
            "Unpack error: grid has 100000001 points which exceeds the 100M sanity limit "
            "(nx=100000001, ny=1, is_reduced=false)");
  g.num_points = 0;
  g.nx = 0;
  EXPECT_EQ(grid_point_count(g).error().message(), "Unpack error: grid has 0 data points");
  g.is_reduced = true;
  EXPECT_EQ(grid_point_count(g).error().message(), "Unpack error: grid has 0 data points");
  g.points_per_row = std::vector<std::uint32_t>{4, 8, 4};
  EXPECT_EQ(grid_point_count(g).value(), 16u);
}

TEST(Unpack, SimplePackingReadsWholeFieldsAndCutsToTheGrid) {
  // 3 points of 2 bits in one octet: four fields, the fourth is cut off.
  expect_values(unpack_ok(field(3, 1, simple(2), {0b00011011})), {0, 1, 2});
  // (X × 2^E + R) × 10^(−D), with the multiplication by 10^(−D): 3 × 0.1 is not 0.3.
  expect_values(unpack_ok(field(1, 1, simple(8, 0, 0, 1), {3})), {3 * 0.1});
  expect_values(unpack_ok(field(2, 1, simple(8, 10.0f, -1, -2), {3, 4})),
                {(3 * 0.5 + 10.0) * 100.0, (4 * 0.5 + 10.0) * 100.0});
  // A short data section gives fewer values; bits past the end are never read.
  expect_values(unpack_ok(field(4, 1, simple(12), {0xAB, 0xCD})), {0xABC});
}

// Every width, on sections long enough for several blocks of values and ending part-way
// through a field, against the bit reader field by field: the loops specialised by width and
// the word-at-a-time reads near the end of the data must agree with it.
TEST(Unpack, SimplePackingEveryWidthMatchesTheBitReader) {
  std::mt19937 rng(12);
  const DataRepresentation d = simple(0, -3.25f, -3, 1);
  const Scaling scale(d);
  for (std::uint32_t width = 1; width <= 72; ++width) {
    for (std::size_t octets : {std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{(1300 * width) / 8 + 3}}) {
      Bytes data(octets);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      DataRepresentation dw = d;
      dw.bits_per_value = static_cast<std::uint8_t>(width);
      const std::vector<double> got = unpack_simple(data, dw);
      const std::size_t count = 8 * octets / width;
      ASSERT_EQ(got.size(), count) << width << " bits, " << octets << " octets";
      for (std::size_t i = 0; i < count; ++i) {
        const double want = scale(static_cast<double>(read_bits(data, std::uint64_t{i} * width, width)));
        ASSERT_EQ(got[i], want) << width << " bits, " << octets << " octets, field " << i;
      }
    }
  }
  // Spherical harmonics put their unpacked first value ahead of the same fields.
  DataRepresentation sh = simple(16, -3.25f, -3, 1, 50);
  sh.spectral_real_part_00 = 2.0f;
  Bytes data(2 * 1000 + 1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::vector<double> got = unpack_ok(field(1001, 1, sh, data));
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(got[0], 2.0);
  EXPECT_EQ(std::vector<double>(got.begin() + 1, got.end()), unpack_simple(data, sh));
}

// Straight to floats: each value the float of unpack_message_values' double, at every width
// with a loop of its own and at others; any message that path would cut, widen, map or refuse
// is left to it.
TEST(Unpack, SimplePackingStraightToFloats) {
  std::mt19937 random(7);
  for (const std::uint8_t width : {1, 8, 12, 13, 16, 24, 31, 32, 40}) {
    SCOPED_TRACE(int(width));
    const std::uint32_t nx = 1001, ny = 3;  // past a block of 512, and odd
    std::vector<std::uint8_t> data((std::size_t{nx} * ny * width + 7) / 8);
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
    const Grib2Message m = field(nx, ny, simple(width, 101325.5f, -3, 1), data);
    std::vector<float> got{1, 2, 3};
    ASSERT_TRUE(unpack_simple_floats(m, got));
    const std::vector<double> want = unpack_ok(m);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], static_cast<float>(want[k])) << k;
  }
  const std::vector<float> kept{4, 5};
  const auto refused = [&](const Grib2Message& m) {
    std::vector<float> out = kept;
    return !unpack_simple_floats(m, out) && out == kept;
  };
  EXPECT_TRUE(refused(field(2, 1, simple(0, 7.0f), {})));                            // a constant
  EXPECT_TRUE(refused(field(3, 1, simple(8), {5, 6}, std::vector<bool>{0, 1, 1})));  // a bitmap
  EXPECT_TRUE(refused(field(2, 1, simple(8, 1.0f, 0, 0, 61), {1, 2})));              // another template
  EXPECT_TRUE(refused(field(3, 1, simple(8), {1, 2})));                              // too few values
  EXPECT_TRUE(refused(field(0, 0, simple(8), {1})));                                 // no points
  Grib2Message claims_more = field(2, 1, simple(8), {1, 2});
  claims_more.data_representation.num_packed_values = 3;
  EXPECT_TRUE(refused(claims_more));
  Grib2Message lambert = field(2, 2, simple(8), {1, 2, 3, 4});
  lambert.grid.template_number = 30;
  lambert.grid.num_points = 5;  // a shape the point count disagrees with
  EXPECT_TRUE(refused(lambert));
}

TEST(Unpack, ConstantFields) {
  expect_values(unpack_ok(field(2, 2, simple(0, 2.5f, 0, 1), {})), {0.25, 0.25, 0.25, 0.25});
  expect_values(unpack_ok(field(3, 1, simple(0, 7.0f), {0xFF})), {7, 7, 7});
  // A single-point constant field keeps its one value even without data octets.
  expect_values(unpack_ok(field(1, 1, simple(0, 7.0f), {})), {7});
  // The bitmap still marks the missing points of a constant field.
  expect_values(unpack_ok(field(2, 2, simple(0, 1.0f), {}, std::vector<bool>{1, 0, 1, 1})), {1, kNaN, 1, 1});
}

TEST(Unpack, Bitmaps) {
  // Five set flags, three values: the last two set positions stay NaN.
  expect_values(unpack_ok(field(6, 1, simple(8), {1, 2, 3}, std::vector<bool>{1, 1, 0, 1, 1, 1})),
                {1, 2, kNaN, 3, kNaN, kNaN});
  // Longer than the grid: cut to N. Shorter: the result is shorter too.
  expect_values(unpack_ok(field(3, 1, simple(8), {5, 6}, std::vector<bool>{0, 1, 1, 0, 0, 0, 0, 0})), {kNaN, 5, 6});
  expect_values(unpack_ok(field(4, 1, simple(8), {5, 6}, std::vector<bool>{1, 1})), {5, 6});
  // Missing points are the standard quiet NaN.
  const auto v = unpack_ok(field(2, 1, simple(8), {1}, std::vector<bool>{0, 1}));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v[0]), 0x7FF8000000000000ull);
}

TEST(Unpack, IeeePacking) {
  DataRepresentation d;
  d.template_number = 4;
  d.bits_per_value = 32;
  // 1.5f and -2.0f big-endian, plus two octets that do not fill a number.
  expect_values(unpack_ok(field(4, 1, d, {0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 0x12, 0x34})), {1.5, -2.0});
  d.bits_per_value = 64;
  expect_values(unpack_ok(field(4, 1, d, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})), {3.141592653589793});
  d.bits_per_value = 16;
  EXPECT_EQ(unpack_error(field(4, 1, d, {1, 2})),
            "Unpack error: IEEE float packing: unsupported bits_per_value=16 (expected 32 or 64)");
  EXPECT_EQ(unpack_error(field(4, 1, d, {})), "<no error>");
}

TEST(Unpack, SpectralSimplePacking) {
  // The (0,0) coefficient from section 5, then the packed rest.
  DataRepresentation d = simple(8, 1.0f, 0, 0, 50);
  d.spectral_real_part_00 = -0.5f;
  expect_values(unpack_ok(field(3, 1, d, {2, 3})), {-0.5, 3, 4});
  // Without it in section 5, the first four data octets carry it.
  d.spectral_real_part_00.reset();
  expect_values(unpack_ok(field(3, 1, d, {0x3F, 0xC0, 0, 0, 2, 3})), {1.5, 3, 4});
  EXPECT_TRUE(unpack_ok(field(3, 1, d, {0x3F, 0xC0, 0})).empty());
}

TEST(Unpack, LogPreprocessing) {
  DataRepresentation d = simple(8, 0, 0, 0, 61);
  d.preprocessing_parameter = 1.0f;
  expect_values(unpack_ok(field(2, 1, d, {0, 2})), {std::exp(0.0) - 1.0, std::exp(2.0) - 1.0});
}

DataRepresentation run_length(std::uint8_t bits, std::uint16_t max_value, std::vector<std::uint16_t> levels,
                              std::int16_t decimal = 0) {
  DataRepresentation d;
  d.template_number = 200;
  d.bits_per_value = bits;
  d.run_length_max_value = max_value;
  d.run_length_levels = std::move(levels);
  d.decimal_scale = decimal;
  return d;
}

TEST(Unpack, RunLengthPacking) {
  // 4-bit codes, levels 1..3: base 12. Level 2 then run digits 5, 5: 1 + 1 + 12 = 14 values.
  const auto d = run_length(4, 3, {150, 275, 1000}, 1);
  std::vector<double> want(14, 275 * 0.1);
  want.push_back(kNaN);
  want.push_back(150 * 0.1);
  expect_values(unpack_ok(field(16, 1, d, {0x25, 0x50, 0x10})), want);
  // The trailing padding code after the last value is not a value.
  expect_values(unpack_ok(field(1, 1, d, {0x10})), {150 * 0.1});

  struct Case {
    const char* what;
    Bytes data;
    std::uint32_t points;
    std::string message;
  };
  const Case cases[] = {
      {"ends early", {0x10}, 3, "run-length data ends after 2 of 3 values"},
      {"run past the grid", {0x25, 0x50}, 10, "run-length runs hold more than the field's 10 values"},
      {"run without a level", {0x52}, 2, "run-length code 5 at position 0 follows no level"},
      {"highest level, then missing", {0x30}, 2, "<no error>"},
  };
  for (const Case& c : cases) {
    const std::string got = unpack_error(field(c.points, 1, d, c.data));
    EXPECT_EQ(got, c.message == "<no error>" ? c.message : "Unpack error: " + c.message) << c.what;
  }
  const auto few_levels = run_length(4, 3, {150});
  EXPECT_EQ(unpack_error(field(1, 1, few_levels, {0x20})),
            "Unpack error: run-length level 2 beyond the 1 levels defined");
  // Run digits that would describe an enormous run are refused without building it.
  const auto wide = run_length(8, 1, {1});
  EXPECT_EQ(unpack_error(field(1000, 1, wide, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
            "Unpack error: run-length runs hold more than the field's 1000 values");
  EXPECT_EQ(unpack_error(field(4, 1, run_length(0, 3, {1}), {1})),
            "Unpack error: run-length packing: unsupported bits_per_value=0");
}

TEST(Unpack, TemplatesAndCounts) {
  const auto unsupported = unpack_message_values(field(2, 1, simple(8, 0, 0, 0, 7), {1, 2}));
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().kind(), GribError::Kind::UnsupportedTemplate);
  EXPECT_EQ(unsupported.error().template_number(), 7);
  EXPECT_EQ(unsupported.error().message(), "Unsupported data representation template: 7");
  // More packed values than grid points is a damaged message.
  DataRepresentation d = simple(8);
  d.num_packed_values = 5;
  EXPECT_EQ(unpack_error(field(2, 2, d, {1, 2, 3, 4, 5})),
            "Unpack error: data representation declares 5 packed values but the grid has 4 "
            "points");
  EXPECT_EQ(unpack_error(field(0, 0, simple(8), {1})), "Unpack error: grid has 0 data points");
}

TEST(ReadBits, FieldsAcrossOctetsAndPastTheEnd) {
  const Bytes b = {0b10110011, 0b01010101, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(read_bits(b, 0, 0), 0u);
  EXPECT_EQ(read_bits(b, 0, 1), 1u);
  EXPECT_EQ(read_bits(b, 1, 3), 0b011u);
  EXPECT_EQ(read_bits(b, 6, 4), 0b1101u);
  EXPECT_EQ(read_bits(b, 8, 24), 0x55FF00u);
  EXPECT_EQ(read_bits(b, 4, 56), 0x355FF001234567ull);
  // Wider than 56 bits, and a field that runs past the end (its missing bits are 0).
  EXPECT_EQ(read_bits(b, 8, 64), 0x55FF00123456789Aull);
  EXPECT_EQ(read_bits(b, 64, 16), 0x9A00u);
  EXPECT_EQ(read_bits(b, 1000, 8), 0u);
  // Only the last 64 bits of a wider field are kept.
  EXPECT_EQ(read_bits(b, 0, 72), 0x55FF00123456789Aull);
  // Short buffers take the byte-at-a-time path; the results agree with the word path.
  const Bytes tail(b.end() - 3, b.end());
  EXPECT_EQ(read_bits(tail, 3, 13), read_bits(b, 6 * 8 + 3, 13));
}

TEST(Scaling, PackedIntegers) {
  DataRepresentation d = simple(0, 1.5f, 2, 1);
  EXPECT_EQ(scale_packed_values(std::vector<std::int64_t>{-3, 0, 5}, d),
            (std::vector<double>{(-12 + 1.5) * 0.1, 1.5 * 0.1, (20 + 1.5) * 0.1}));
}

TEST(FlipGridRows, ReversesRowsOnlyForMatchingShapes) {
  std::vector<double> v = {1, 2, 3, 4, 5, 6};
  flip_grid_rows(v, 2, 3);
  EXPECT_EQ(v, (std::vector<double>{5, 6, 3, 4, 1, 2}));
  flip_grid_rows(v, 3, 3);
  EXPECT_EQ(v, (std::vector<double>{5, 6, 3, 4, 1, 2}));
  flip_grid_rows(v, 0, 6);
  EXPECT_EQ(v, (std::vector<double>{5, 6, 3, 4, 1, 2}));
  flip_grid_rows(v, 3, 2);
  EXPECT_EQ(v, (std::vector<double>{4, 1, 2, 5, 6, 3}));
}

}  // namespace
}  // namespace velmor::grib
