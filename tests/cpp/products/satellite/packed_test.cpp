/*
 * Checks the unpacking of stored numbers into f32, x * scale + offset, along with the rules that
 * turn a value into NaN. The cases cover masking by fill value and valid range, the rounding of
 * the result and the reading of range attributes.
 */
#include "velmor/products/satellite/abi/packed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace velmor::products {
namespace {

using Range = std::optional<std::pair<double, double>>;

TEST(UnpackScaled, FillRangeAndNonFiniteRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A value is missing when it lies less than 0.5 from the fill: 100 against 100.25 is, 100
  // against 100.5 is not. Both ends of the range are valid.
  const struct {
    double x, scale, offset;
    std::optional<double> fill;
    Range range;
    double expected;  // NaN: missing
  } cases[] = {
      {100, 0.5, -10, {}, {}, 40.0},
      {100, 0.5, -10, 100, {}, nan},
      {100, 0.5, -10, 100.5, {}, 40.0},  // a distance of exactly 0.5 is not a fill
      {100, 0.5, -10, 100.25, {}, nan},
      {0, 1, 0, {}, Range({0, 4095}), 0},
      {4095, 1, 0, {}, Range({0, 4095}), 4095},
      {-1, 1, 0, {}, Range({0, 4095}), nan},
      {4096, 1, 0, {}, Range({0, 4095}), nan},
      {5, 1, 0, {}, Range({10, 0}), nan},  // low above high: nothing is valid
      {nan, 1, 0, {}, {}, nan},
      {inf, 1, 0, {}, {}, nan},
      {-inf, 1, 0, -1, Range({0, 1}), nan},
      {1e300, 1e10, 0, {}, {}, inf},  // beyond f32 after scaling: not tested again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    auto out = unpack_scaled_f32({c.x}, c.scale, c.offset, c.fill, c.range);
    ASSERT_EQ(out.size(), 1u);
    if (std::isnan(c.expected)) {
      // NaN never compares equal to itself, so the bits are compared, which also pins one single
      // NaN pattern for missing values.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0]), 0x7FC00000u);
    } else {
      EXPECT_EQ(out[0], static_cast<float>(c.expected));
    }
  }
  EXPECT_TRUE(unpack_scaled_f32({}, 2, 1, {}, {}).empty());
}

TEST(UnpackScaled, RoundsTheUnfusedF64Result) {
  // Both paths (with and without masking) give x * scale + offset rounded once to f32.
  const double scale = static_cast<float>(0.05541), offset = static_cast<float>(89.62);
  std::vector<double> packed;
  for (int i = -3; i < 4100; ++i) packed.push_back(i);
  auto plain = unpack_scaled_f32(std::vector<double>(packed), scale, offset, {}, {});
  // Of the inputs -3 to 4099, the three below 0 and the four above 4095 must be masked.
  auto masked = unpack_scaled_f32(std::vector<double>(packed), scale, offset, -1.0, Range({0, 4095}));
  for (std::size_t i = 0; i < packed.size(); ++i) {
    // volatile forces the product to be rounded on its own. A fused multiply-add would round once
    // and could differ in the last bit.
    volatile double product = packed[i] * scale;
    const float expected = static_cast<float>(product + offset);
    EXPECT_EQ(plain[i], expected);
    if (packed[i] >= 0 && packed[i] <= 4095)
      EXPECT_EQ(masked[i], expected);
    else
      EXPECT_TRUE(std::isnan(masked[i]));
  }
}

TEST(ValidRange, FirstTwoValuesOnly) {
  EXPECT_FALSE(valid_range_of(std::nullopt));
  EXPECT_FALSE(valid_range_of(std::vector<double>{3}));
  EXPECT_EQ(valid_range_of(std::vector<double>{0, 4095, 7}), (std::pair<double, double>(0, 4095)));
  // The extremes show that widening keeps the sign of signed types and does not turn large
  // unsigned values negative.
  EXPECT_EQ(slice_to_f64_vec(std::vector<std::int8_t>{-128, 127}), (std::vector<double>{-128, 127}));
  EXPECT_EQ(slice_to_f64_vec(std::vector<std::uint32_t>{4294967295u}), (std::vector<double>{4294967295.0}));
}

}  // namespace
}  // namespace velmor::products
