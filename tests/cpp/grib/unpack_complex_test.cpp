// Complex packing (5.2) and spatial differencing (5.3) on hand-made data sections: the layout
// of groups, the integration of differences, missing values, and damaged sections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bit_writer.hpp"
#include "packed_row.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_complex.hpp"

namespace velmor::grib {
namespace {

using testing::BitWriter;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Layout {
  std::uint32_t groups;
  std::uint8_t ref_bits;
  std::uint8_t width_ref, width_bits;
  std::uint32_t length_ref;
  std::uint8_t length_increment, length_bits;
  std::uint32_t last_length;
};

DataRepresentation complex_packing(const Layout& l, std::uint16_t template_number = 2, std::uint8_t order = 0,
                                   std::uint8_t extra_octets = 0) {
  DataRepresentation d;
  d.template_number = template_number;
  d.num_groups = l.groups;
  d.bits_per_value = l.ref_bits;
  d.group_width_reference = l.width_ref;
  d.group_width_bits = l.width_bits;
  d.group_length_reference = l.length_ref;
  d.group_length_increment = l.length_increment;
  d.group_length_bits = l.length_bits;
  d.last_group_length = l.last_length;
  d.spatial_order = order;
  d.spatial_extra_octets = extra_octets;
  return d;
}

std::expected<std::vector<double>, GribError> unpack(std::uint32_t points, const DataRepresentation& d,
                                                     std::vector<std::uint8_t> data) {
  return testing::unpack_row(points, d, std::move(data));
}

void expect_values(const std::expected<std::vector<double>, GribError>& got, const std::vector<double>& want) {
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan((*got)[i])) << "at " << i << ": " << (*got)[i];
    } else {
      EXPECT_EQ((*got)[i], want[i]) << "at " << i;
    }
  }
}

// Three groups: references 1, 5, 2 (3 bits); widths 2, 0, 3 (2 bits); lengths 1 + 2 × coded
// (3 bits), the last replaced by `last`. Every table, and the values, start on an octet.
std::vector<std::uint8_t> three_groups() {
  BitWriter w;
  w.put(1, 3).put(5, 3).put(2, 3).align();
  w.put(2, 2).put(0, 2).put(3, 2).align();
  w.put(1, 3).put(0, 3).put(6, 3).align();
  w.put(0, 2).put(3, 2).put(1, 2).put(7, 3).put(0, 3).align();
  return w.bytes();
}

TEST(ComplexPacking, GroupsInOrder) {
  DataRepresentation d = complex_packing({3, 3, 0, 2, 1, 2, 3, 2});
  d.reference_value = 0.5f;
  d.binary_scale = 1;
  // Group 0: 1 + (0, 3, 1); group 1 (width 0): 5 once, no bits; group 2: 2 + (7, 0).
  const std::vector<double> x = {1, 4, 2, 5, 9, 2};
  std::vector<double> want;
  for (double v : x) want.push_back(v * 2 + 0.5);
  expect_values(unpack(6, d, three_groups()), want);
  // The last length stands, also when it is 0: that group contributes nothing.
  d.last_group_length = 0;
  want.resize(4);
  expect_values(unpack(6, d, three_groups()), want);
}

TEST(ComplexPacking, ReferencesOfNoBitsAndWideValues) {
  // No bits per reference: every reference is 0 and no bits are read for them.
  BitWriter w;
  w.put(4, 3).put(0, 3).align().put(5, 4).align();
  expect_values(unpack(4, complex_packing({2, 0, 0, 3, 1, 0, 0, 1}), w.bytes()), {5, 0});
  // A group 72 bits wide keeps the last 64 bits of its field.
  const std::vector<std::uint8_t> wide = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  expect_values(unpack(1, complex_packing({1, 0, 72, 0, 0, 0, 0, 1}), wide),
                {static_cast<double>(0x0102030405060708ull)});
}

TEST(ComplexPacking, MissingValuesInValuesAndWholeGroups) {
  // Group 0: reference all ones, width 0; group 1: reference 3, width 2, values 3, 0, 2.
  BitWriter w;
  w.put(15, 4).put(3, 4).align().put(0, 2).put(2, 2).align().put(2, 2).put(3, 2).align();
  w.put(3, 2).put(0, 2).put(2, 2).align();
  DataRepresentation d = complex_packing({2, 4, 0, 2, 0, 1, 2, 3});
  d.missing_value_management = 1;
  expect_values(unpack(5, d, w.bytes()), {kNaN, kNaN, kNaN, 3, 5});
  // Secondary missing values are all ones minus one: reference 14, value 2.
  BitWriter s;
  s.put(14, 4).put(3, 4).align().put(0, 2).put(2, 2).align().put(2, 2).put(3, 2).align();
  s.put(2, 2).put(1, 2).put(3, 2).align();
  d.missing_value_management = 2;
  expect_values(unpack(5, d, s.bytes()), {kNaN, kNaN, kNaN, 4, kNaN});
  // Without missing-value management the same codes are ordinary values.
  d.missing_value_management = 0;
  expect_values(unpack(5, d, s.bytes()), {14, 14, 5, 4, 6});
}

// One group of `codes` (reference 0, width 2) after first values and minimum of one octet.
std::vector<std::uint8_t> differenced(std::vector<std::uint8_t> descriptors, const std::vector<unsigned>& codes) {
  BitWriter w;
  for (unsigned c : codes) w.put(c, 2);
  for (std::uint8_t b : w.align().bytes()) descriptors.push_back(b);
  return descriptors;
}

TEST(SpatialDifferencing, FirstValuesMinimumAndIntegration) {
  const auto layout = [](std::uint32_t n) { return Layout{1, 0, 2, 0, 0, 0, 0, n}; };
  // Order 2, first values 10 and 12, minimum -1 (sign bit set): 0, 0, 1, 2 become -1, -1, 0, 1,
  // then 10, 12, 0 + 2 × 12 - 10 = 14, 1 + 2 × 14 - 12 = 17.
  expect_values(unpack(4, complex_packing(layout(4), 3, 2, 1), differenced({10, 12, 0x81}, {0, 0, 1, 2})),
                {10, 12, 14, 17});
  // Order 1: 7, then 7 + (2 - 1) = 8, 8 + (0 - 1) = 7.
  expect_values(unpack(3, complex_packing(layout(3), 3, 1, 1), differenced({7, 0x81}, {3, 2, 0})), {7, 8, 7});
  // Order 3: three first values, the minimum (+2) added, no integration.
  expect_values(unpack(5, complex_packing(layout(5), 3, 3, 1), differenced({4, 5, 6, 2}, {0, 0, 0, 1, 3})),
                {4, 5, 6, 3, 5});
  // Order 0 is plain complex packing.
  expect_values(unpack(2, complex_packing(layout(2), 3, 0, 1), differenced({}, {1, 2})), {1, 2});
  // A negative minimum can take the values below zero: they scale as signed integers.
  expect_values(unpack(3, complex_packing(layout(3), 3, 1, 1), differenced({1, 0x83}, {0, 0, 0})), {1, -2, -5});
}

TEST(SpatialDifferencing, ConstantFieldWithAnEmptyDataSection) {
  // As real GFS category fields come: 0 bits per value, no groups, not even the first values
  // and the minimum in the data section. The reference value holds everywhere.
  DataRepresentation d = complex_packing(Layout{0, 0, 0, 0, 0, 0, 0, 0}, 3, 2, 2);
  d.reference_value = 2.0f;
  expect_values(unpack(4, d, {}), {2, 2, 2, 2});
}

TEST(SpatialDifferencing, MissingValuesAreLeftOutOfTheIntegration) {
  const auto with_missing = [](std::uint32_t n, std::uint8_t order) {
    DataRepresentation d = complex_packing({1, 0, 2, 0, 0, 0, 0, n}, 3, order, 1);
    d.missing_value_management = 1;
    return d;
  };
  // Order 1, first value 5, minimum 0: the first value goes to the first point present.
  expect_values(unpack(6, with_missing(6, 1), differenced({5, 0}, {3, 1, 3, 2, 3, 1})), {kNaN, 5, kNaN, 7, kNaN, 8});
  // Order 2, first values 10 and 12, minimum -1.
  expect_values(unpack(6, with_missing(6, 2), differenced({10, 12, 0x81}, {3, 0, 0, 1, 3, 2})),
                {kNaN, 10, 12, 14, kNaN, 17});
}

TEST(ComplexPacking, DamagedSectionsFail) {
  struct Case {
    const char* what;
    DataRepresentation d;
    std::uint32_t points;
    std::vector<std::uint8_t> data;
    std::string message;
  };
  DataRepresentation huge_length = complex_packing({2, 0, 0, 0, 0, 255, 64, 1});
  const Case cases[] = {
      {"more groups than points", complex_packing({5, 8, 0, 0, 1, 0, 0, 1}), 4, std::vector<std::uint8_t>(16, 0),
       "complex packing: 5 groups for a grid of 4 points"},
      {"descriptors past the end",
       complex_packing({3, 8, 0, 8, 1, 0, 0, 1}),
       4,
       {1, 2, 3, 4},
       "complex packing: the descriptors of 3 groups need 6 octets but the section holds 4"},
      {"lengths past the grid",
       complex_packing({1, 0, 0, 0, 0, 0, 0, 5}),
       4,
       {},
       "complex packing: the groups hold more values than the grid's 4 points"},
      {"a coded length near 2^64", huge_length, 4, std::vector<std::uint8_t>(16, 0xFF),
       "complex packing: the groups hold more values than the grid's 4 points"},
      {"values past the end",
       complex_packing({1, 0, 8, 0, 0, 0, 0, 4}),
       4,
       {1, 2},
       "complex packing: the values of the groups need more than the 2 octets the section "
       "holds"},
      {"descriptors of the differencing cut short",
       complex_packing({1, 0, 2, 0, 0, 0, 0, 1}, 3, 2, 1),
       4,
       {1, 2},
       "spatial differencing: the data section holds 2 octets, fewer than the 3 of its first "
       "values and overall minimum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::outcome(unpack(c.points, c.d, c.data)), "Unpack error: " + c.message) << c.what;
  }
  // Exactly the descriptors and no groups: no values.
  DataRepresentation no_groups = complex_packing({0, 0, 0, 0, 0, 0, 0, 0}, 3, 2, 1);
  const auto none = unpack_spatial_differencing(std::vector<std::uint8_t>{1, 2, 3}, no_groups, 4);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

DataRepresentation spherical(std::uint16_t subset_j, std::int32_t laplacian) {
  DataRepresentation d;
  d.template_number = 51;
  d.bits_per_value = 8;
  d.laplacian_scaling = laplacian;
  d.spectral_subset_j = d.spectral_subset_k = d.spectral_subset_m = subset_j;
  d.spectral_subset_count = (subset_j + 1u) * (subset_j + 2u);
  d.spectral_subset_precision = 1;
  return d;
}

TEST(SphericalHarmonicsComplexPacking, OrderOfCoefficientsAndScaling) {
  // Truncation J = 1: (m, n) = (0, 0), (0, 1), (1, 1), real and imaginary parts. The subset
  // J = 0 holds (0, 0) as two IEEE numbers; the rest is packed and divided by (n(n+1))^0.5.
  const std::vector<std::uint8_t> data = {0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 4, 9, 6, 8};
  const double f = 1.0 / std::pow(2.0, 0.5);
  expect_values(unpack(6, spherical(0, 500'000), data), {1.5, -2.0, 4 * f, 0.0, 6 * f, 8 * f});
  // Everything unpacked: the subset is the whole truncation.
  std::vector<std::uint8_t> all;
  for (int k = 0; k < 6; ++k) all.insert(all.end(), {0x3F, 0x80, 0, 0});
  expect_values(unpack(6, spherical(1, 0), all), std::vector<double>(6, 1.0));
}

TEST(SphericalHarmonicsComplexPacking, DescriptionsThatCannotBeRead) {
  const std::vector<std::uint8_t> data(64, 0);
  DataRepresentation rectangular = spherical(0, 0);
  rectangular.spectral_subset_k = 1;
  DataRepresentation half_precision = spherical(0, 0);
  half_precision.spectral_subset_precision = 2;
  const std::pair<std::string, std::string> cases[] = {
      {testing::outcome(unpack(7, spherical(0, 0), data)),
       "7 values are not the coefficients of a triangular truncation"},
      {testing::outcome(unpack(6, spherical(2, 0), data)),
       "the unpacked subset J=2, K=2, M=2 is not a triangular truncation within J=1"},
      {testing::outcome(unpack(6, rectangular, data)),
       "the unpacked subset J=0, K=1, M=0 is not a triangular truncation within J=1"},
      {testing::outcome(unpack(6, half_precision, data)),
       "unpacked numbers of precision 2 are not read (expected 1, IEEE single)"},
      {testing::outcome(unpack(12, spherical(1, 0), std::vector<std::uint8_t>(20, 0))),
       "the section holds 20 octets, fewer than the 30 of its 12 values"},
  };
  for (const auto& [got, want] : cases) {
    EXPECT_EQ(got, "Unpack error: spherical harmonics complex packing: " + want);
  }
}

}  // namespace
}  // namespace velmor::grib
