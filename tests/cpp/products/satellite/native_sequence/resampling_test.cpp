/*
 * Checks how a cropped axis is resampled to a requested number of pixels and how one output pixel
 * is then read from a channel window. The expected axis values are literals, and the sampler cases
 * bypass file reading by setting values and positions by hand. The last test ties the two halves
 * together, since the pixel reader takes its two corner indices and fraction from the AxisPosition
 * that axis_position computes.
 */
#include "velmor/products/satellite/native_sequence/resampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::products {
namespace {

// Output pixel i of count sits at window position (i + 0.5) * n / count - 0.5, where n is the
// number of source points. For 10..13 and count 2 this gives 0.5 and 2.5, hence 105 and 125. For
// count 8 the first position is -0.25, which is held at the window's first point, so the result is
// 100 and not 97.5.
TEST(ResampleAxis, PixelCentresSpreadOverTheWindow) {
  std::vector<double> axis(20);
  for (std::size_t k = 0; k < axis.size(); ++k) axis[k] = 10.0 * double(k);
  const struct {
    std::size_t first, last, count;
    std::vector<double> want;
  } cases[] = {
      {10, 13, 4, {100, 110, 120, 130}},
      {10, 13, 2, {105, 125}},
      {10, 13, 8, {100, 102.5, 107.5, 112.5, 117.5, 122.5, 127.5, 130}},  // ends held
      {13, 10, 3, {130, 130, 130}},                                       // reversed: axis[first]
      {19, 19, 2, {190, 190}},
      {10, 13, 0, {}},
  };
  for (const auto& c : cases) {
    const std::vector<double> got = resample_axis(axis, c.first, c.last, c.count);
    ASSERT_EQ(got.size(), c.want.size()) << c.first << ".." << c.last << " x" << c.count;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.count << " #" << i;
  }
  // The crop frames' example: 0.10, 0.11, ... 0.16 over [1, 4].
  const std::vector<double> s{0.10, 0.11, 0.12, 0.13, 0.14, 0.15, 0.16};
  // Three pixels over four points fall at positions 0.1667, 1.5 and 2.8333, so only the middle one
  // is a short decimal.
  const std::vector<double> two = resample_axis(s, 1, 4, 2), three = resample_axis(s, 1, 4, 3);
  EXPECT_NEAR(two[0], 0.115, 1e-15);
  EXPECT_NEAR(two[1], 0.135, 1e-15);
  EXPECT_EQ(resample_axis(s, 1, 4, 4), (std::vector<double>{0.11, 0.12, 0.13, 0.14}));
  EXPECT_NEAR(three[0], 0.111667, 1e-6);
  EXPECT_NEAR(three[1], 0.125, 1e-15);
  EXPECT_NEAR(three[2], 0.138333, 1e-6);
}

// A 2 x 2 window whose positions the test sets directly.
ChannelSampler sampler(std::vector<float> values, AxisPosition column, AxisPosition row) {
  // The values are row-major with two per row. The second entry of both position lists is absent,
  // so index 1 tests a pixel outside the source while index 0 is the pixel under test.
  ChannelSampler s;
  s.values = std::move(values);
  s.width = 2;
  s.column_positions = {column, std::nullopt};
  s.row_positions = {row, std::nullopt};
  return s;
}

TEST(SampleChannelPixel, BilinearThenFirstFiniteCornerThenNaN) {
  const float nan = NAN;
  const AxisPosition zero{0, 1, 0.0f}, quarter{0, 1, 0.25f}, half{0, 1, 0.5f};
  // Both fractions 0: s00 exactly.
  EXPECT_EQ(sample_channel_pixel(sampler({1.5f, 2, 3, 4}, zero, zero), 0, 0), 1.5f);
  // top = 1 * 0.75 + 2 * 0.25, bottom = 3 * 0.75 + 4 * 0.25, result = bottom * 0.5 + top * 0.5.
  const float top = 1.0f * 0.75f + 2.0f * 0.25f, bottom = 3.0f * 0.75f + 4.0f * 0.25f;
  // Works out as top 1.25 and bottom 3.25, giving 2.25 halfway between the rows.
  EXPECT_EQ(sample_channel_pixel(sampler({1, 2, 3, 4}, quarter, half), 0, 0), bottom * 0.5f + top * (1.0f - 0.5f));
  // A missing corner: the first finite of s00, s10, s01, s11, unweighted.
  EXPECT_EQ(sample_channel_pixel(sampler({nan, 2, 3, 4}, quarter, half), 0, 0), 2.0f);
  // Infinity counts as missing just like NaN, so the search passes over s00 and s10 and stops at
  // s01.
  EXPECT_EQ(sample_channel_pixel(sampler({nan, INFINITY, 3, 4}, quarter, half), 0, 0), 3.0f);
  EXPECT_TRUE(std::isnan(sample_channel_pixel(sampler({nan, nan, nan, nan}, quarter, half), 0, 0)));
  // An absent position, an index beyond the positions, and corners beyond the values.
  const ChannelSampler s = sampler({1, 2, 3, 4}, quarter, half);
  EXPECT_TRUE(std::isnan(sample_channel_pixel(s, 1, 0)));
  EXPECT_TRUE(std::isnan(sample_channel_pixel(s, 0, 1)));
  EXPECT_TRUE(std::isnan(sample_channel_pixel(s, 7, 0)));
  EXPECT_EQ(sample_channel_pixel(sampler({1, 2}, quarter, half), 0, 0), 1.0f);  // rows past the end read NaN
  const AxisPosition huge{~std::uint64_t{0}, ~std::uint64_t{0}, 0.0f};
  EXPECT_TRUE(std::isnan(sample_channel_pixel(sampler({1, 2, 3, 4}, huge, huge), 0, 0)));  // saturates, no wrap
}

TEST(SampleChannelPixel, PositionsOnRisingAndFallingAxes) {
  // The positions the frames store are the composites' rule; the cases of the crop resampling.
  const std::vector<double> up{0, 1, 2, 3}, down{3, 2, 1, 0}, one{5.0};
  // The upper end of a rising axis belongs to the last interval with fraction 1, which keeps the
  // second index on the axis. On the falling axis 2.25 lies between 3 and 2, a fraction of (3 -
  // 2.25) / 1 = 0.75 from the first. A single point accepts a miss of 1e-11 but not of 1e-9.
  const struct {
    const std::vector<double>* axis;
    double t;
    std::optional<AxisPosition> want;
  } cases[] = {
      {&up, 1, AxisPosition{1, 2, 0.0f}},
      {&up, 2.25, AxisPosition{2, 3, 0.25f}},
      {&up, 3, AxisPosition{2, 3, 1.0f}},
      {&up, 0, AxisPosition{0, 1, 0.0f}},
      {&up, 3.5, std::nullopt},
      {&up, -0.1, std::nullopt},
      {&up, NAN, std::nullopt},
      {&up, INFINITY, std::nullopt},
      {&down, 2.25, AxisPosition{0, 1, 0.75f}},
      {&down, 2, AxisPosition{1, 2, 0.0f}},
      {&down, 0, AxisPosition{2, 3, 1.0f}},
      {&one, 5.0 + 1e-11, AxisPosition{0, 0, 0.0f}},
      {&one, 5.0 + 1e-9, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(axis_position(*c.axis, c.t), c.want) << c.t;
  const std::vector<double> flat{0, 1, 1, 2};
  // Repeated axis values must not lead to a division by zero, and the fraction has to come out as
  // 0.
  EXPECT_EQ(axis_position(flat, 1.0)->fraction, 0.0f);
}

}  // namespace
}  // namespace velmor::products
