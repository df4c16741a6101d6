/*
 * Looks up target coordinates on an axis and checks the two neighbouring indices and the fraction
 * between them, for rising, falling, constant, single-point and empty axes.
 */
#include "velmor/products/satellite/rgb/axis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::products {
namespace {

TEST(AxisSamples, PositionsOnAscendingDescendingAndShortAxes) {
  struct Case {
    std::vector<double> axis;
    double target;
    std::optional<AxisPosition> want;
  };
  // Longer axes have no tolerance at their ends: -1e-9 is already outside. On the constant axis
  // the interval has no width, and the fraction must be 0 instead of the NaN of 0 / 0.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, 1.5, AxisPosition{1, 2, 0.5f}},
      {{0, 1, 2, 3}, 3, AxisPosition{2, 3, 1.0f}},
      {{0, 1, 2, 3}, 0, AxisPosition{0, 1, 0.0f}},
      {{0, 1, 2, 3}, 3.0000001, std::nullopt},
      {{0, 1, 2, 3}, -1e-9, std::nullopt},
      {{0, 1, 2, 3}, NAN, std::nullopt},
      {{0, 1, 2, 3}, INFINITY, std::nullopt},
      {{3, 2, 1, 0}, 1.5, AxisPosition{1, 2, 0.5f}},
      {{3, 2, 1, 0}, 3, AxisPosition{0, 1, 0.0f}},
      {{3, 2, 1, 0}, -0.5, std::nullopt},
      {{5, 7}, 6, AxisPosition{0, 1, 0.5f}},
      {{5, 7}, 7.5, std::nullopt},
      {{5}, 5, AxisPosition{0, 0, 0.0f}},
      {{5}, 5.000000001, std::nullopt},
      {{5}, NAN, std::nullopt},
      {{}, 0, std::nullopt},
      {{4, 4, 4}, 4, AxisPosition{1, 2, 0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(axis_position(c.axis, c.target), c.want) << c.target;
    // Asking twice shows that axis_samples returns one entry per target and keeps a slot for
    // targets off the axis.
    EXPECT_EQ(axis_samples(c.axis, std::vector<double>{c.target, c.target}),
              (std::vector<std::optional<AxisPosition>>{c.want, c.want}));
  }
}

}  // namespace
}  // namespace velmor::products
