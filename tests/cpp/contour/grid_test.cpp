#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/contour/grid.hpp"

using namespace velmor::contour;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<ContourPoint> lattice(std::size_t nx, std::size_t ny) {
  std::vector<ContourPoint> pts;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) pts.push_back({double(c), double(r)});
  return pts;
}

}  // namespace

TEST(ContourNumberText, ShortestPlainDecimal) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {-2.0, "-2"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
      {1.25e22, "12500000000000000000000"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(contour_number_text(c.value), c.text) << c.text;
}

TEST(ContourGrid, ChecksShapeCountAndFinitenessInThatOrder) {
  auto too_small = new_contour_grid(lattice(1, 5), 1, 5);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().kind(), ContourError::Kind::GridTooSmall);
  EXPECT_EQ(too_small.error().message(), "grid shape must be at least 2x2, got 1x5");
  // Shape is judged before the point count.
  EXPECT_EQ(new_contour_grid({}, 3, 1).error().message(), "grid shape must be at least 2x2, got 3x1");

  auto pts = lattice(3, 2);
  pts[4] = {kNaN, 1.0};
  pts.pop_back();
  auto count = new_contour_grid(pts, 3, 2);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind(), ContourError::Kind::PointCountMismatch);
  EXPECT_EQ(count.error().message(), "projected grid point count mismatch: expected 6, got 5");

  pts = lattice(3, 2);
  pts[2] = {2.0, kInf};
  pts[4] = {kNaN, 1.0};
  auto bad = new_contour_grid(pts, 3, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ContourError::Kind::PointNotFinite);
  EXPECT_EQ(bad.error().message(), "projected grid point at 2 was not finite: (2, inf)");

  // A shape too big to hold can never match the points given.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(new_contour_grid(lattice(2, 2), huge, 3).error().kind(), ContourError::Kind::PointCountMismatch);

  auto ok = new_contour_grid(lattice(3, 2), 3, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->nx(), 3u);
  EXPECT_EQ(ok->ny(), 2u);
  EXPECT_EQ(ok->point(2, 1), (ContourPoint{2.0, 1.0}));
}

TEST(ContourError, AxisVariantsKeepTheirMessages) {
  EXPECT_EQ(ContourError::axis_too_short("x", 1).message(), "x axis must contain at least 2 values, got 1");
  EXPECT_EQ(ContourError::axis_not_monotonic("y", 3, 2.5, 2.5).message(),
            "y axis must be strictly monotonic; values at 3 and 4 were 2.5 and 2.5");
  EXPECT_EQ(ContourError::axis_value_not_finite("x", 0, kNaN).message(), "x axis value at 0 was not finite: NaN");
}

TEST(ContourGrid, RectilinearGridsAreRecognisedWithTheirSpacingAndExtent) {
  // Axes given per column and row; a point may then be moved off its place.
  struct Case {
    const char* name;
    std::vector<double> xs, ys;
    std::size_t moved = std::size_t(-1);  // index of a point nudged off the lattice
    bool rectilinear = true;
    RectilinearExtent extent{};
  };
  const std::vector<Case> cases{
      {"even", {0, 1, 2}, {0, 1}, std::size_t(-1), true, {1, 1, 2, 1}},
      {"uneven and descending", {5, -1, -1.5, -40}, {3, 2.5, -7}, std::size_t(-1), true, {0.5, 0.5, 40, 7}},
      {"a point in a later row off its column", {0, 1, 2}, {0, 1, 2}, 7, false, {}},
      {"a point in row 0 off its row", {0, 1, 2}, {0, 1, 2}, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ContourPoint> pts;
    for (double y : c.ys)
      for (double x : c.xs) pts.push_back({x, y});
    if (c.moved < pts.size()) pts[c.moved].y += 1e-12;
    const auto grid = new_contour_grid(pts, c.xs.size(), c.ys.size());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->rectilinear().has_value(), c.rectilinear);
    if (!c.rectilinear) continue;
    EXPECT_EQ(grid->rectilinear()->min_dx, c.extent.min_dx);
    EXPECT_EQ(grid->rectilinear()->min_dy, c.extent.min_dy);
    EXPECT_EQ(grid->rectilinear()->max_abs_x, c.extent.max_abs_x);
    EXPECT_EQ(grid->rectilinear()->max_abs_y, c.extent.max_abs_y);
  }
}

TEST(ContourGrid, TheFirstNonFinitePointIsFoundInEveryRowOfALattice) {
  // Rows that repeat row 0 are judged by their y alone: a whole row at an
  // infinite y, a NaN x or y further along, and a bad point after the lattice
  // was already broken are each reported at their own index.
  struct Case {
    std::size_t index;
    ContourPoint bad;
    bool whole_row;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {8, {0, kInf}, true, 8},  // row 2 of 4 columns, every point at y = inf
      {9, {kNaN, 2}, false, 9},
      {10, {2, kNaN}, false, 10},
      {3, {3, -kInf}, false, 3},  // last point of row 0
  };
  for (const Case& c : cases) {
    auto pts = lattice(4, 3);
    if (c.whole_row)
      for (std::size_t i = c.index; i < c.index + 4; ++i) pts[i].y = c.bad.y;
    else
      pts[c.index] = c.bad;
    const auto grid = new_contour_grid(pts, 4, 3);
    ASSERT_FALSE(grid) << c.index;
    EXPECT_EQ(grid.error().message(), "projected grid point at " + std::to_string(c.expected) + " was not finite: (" +
                                          contour_number_text(pts[c.expected].x) + ", " +
                                          contour_number_text(pts[c.expected].y) + ")");
  }
  // The lattice broken in row 1, a bad point in row 2.
  auto pts = lattice(4, 3);
  pts[5].x = 1.5;
  pts[11].y = kInf;
  EXPECT_EQ(new_contour_grid(pts, 4, 3).error().message(), "projected grid point at 11 was not finite: (3, inf)");
}
