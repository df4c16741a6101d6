/*
 * Checks contour inputs in three groups: a 4x3 point grid with values laid over it, lists of
 * isoline levels, and isoband bins built from thresholds. The builders hand back either a result
 * or a ContourError, and the tests read whichever side applies. The grid has to be built first,
 * because a field is made from it and the value count is judged against its points. Error messages
 * are compared as exact text, so rewording one breaks these tests.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/contour/field.hpp"
#include "velmor/contour/grid.hpp"

using namespace velmor::contour;
using velmor::render::Extend;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ContourGrid, CellCornersInCornerOrderAndNoneAtTheLastColumnOrRow) {
  std::vector<ContourPoint> pts;
  // Rows are the outer loop, so point (c, r) lands at index r * 4 + c. Mixing c and r into both
  // coordinates keeps the points distinct, so swapped axes would show.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) pts.push_back({10.0 * c + r, 100.0 * r - c});
  auto grid = new_contour_grid(pts, 4, 3);
  ASSERT_TRUE(grid);
  // Corners go round the cell as (1, 1), (2, 1), (2, 2), (1, 2). Point (2, 1), for example, is x =
  // 10 * 2 + 1 = 21 and y = 100 * 1 - 2 = 98.
  auto corners = cell_corner_points(*grid, 1, 1);
  ASSERT_TRUE(corners);
  EXPECT_EQ((*corners)[0], (ContourPoint{11.0, 99.0}));
  EXPECT_EQ((*corners)[1], (ContourPoint{21.0, 98.0}));
  EXPECT_EQ((*corners)[2], (ContourPoint{22.0, 198.0}));
  EXPECT_EQ((*corners)[3], (ContourPoint{12.0, 199.0}));
  EXPECT_FALSE(cell_corner_points(*grid, 3, 0));
  EXPECT_FALSE(cell_corner_points(*grid, 0, 2));
  // Adding 1 to this column wraps to 0, so a bound test written as column + 1 < nx would accept
  // it.
  EXPECT_FALSE(cell_corner_points(*grid, std::numeric_limits<std::size_t>::max(), 0));

  std::vector<double> values(12);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i);
  // A field accepts NaN, unlike a level list. Index 6 is row 1, column 2, the second corner of
  // cell (1, 1).
  values[6] = kNaN;
  auto field = new_contour_field(*grid, values);
  ASSERT_TRUE(field);
  auto v = cell_corner_values(*field, 1, 1);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], 5.0);
  EXPECT_TRUE(std::isnan((*v)[1]));
  EXPECT_EQ((*v)[2], 10.0);
  EXPECT_EQ((*v)[3], 9.0);
  EXPECT_FALSE(cell_corner_values(*field, 3, 1));
  EXPECT_FALSE(cell_corner_values(*field, 2, 2));

  auto short_field = new_contour_field(*grid, std::vector<double>(11));
  ASSERT_FALSE(short_field);
  EXPECT_EQ(short_field.error().kind(), ContourError::Kind::ValueCountMismatch);
  EXPECT_EQ(short_field.error().message(), "field value count mismatch: expected 12, got 11");
}

TEST(ContourLevels, ValidationOrderAndMessages) {
  const struct {
    std::vector<double> levels;
    ContourError::Kind kind;
    const char* message;  // empty when valid
  } cases[] = {
      {{5.0}, {}, ""},
      {{-1.5, 0.0, 2.25}, {}, ""},
      {{}, ContourError::Kind::NoLevels, "at least one contour level is required"},
      // Finiteness is checked for every entry before any order.
      {{1.0, kNaN, 0.0}, ContourError::Kind::LevelNotFinite, "level at index 1 was not finite: NaN"},
      {{3.0, 1.0, -kInf}, ContourError::Kind::LevelNotFinite, "level at index 2 was not finite: -inf"},
      {{0.0, 2.0, 2.0},
       ContourError::Kind::LevelsNotAscending,
       "levels must be strictly ascending; values at 1 and 2 were 2 and 2"},
      {{0.5, -0.25},
       ContourError::Kind::LevelsNotAscending,
       "levels must be strictly ascending; values at 0 and 1 were 0.5 and -0.25"},
  };
  for (const auto& c : cases) {
    auto r = validate_isoline_levels(c.levels);
    if (std::string(c.message).empty()) {
      // The streamed text is evaluated on failure alone, so error() is not called on a valid
      // result.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(std::vector<double>(r->values().begin(), r->values().end()), c.levels);
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().kind(), c.kind);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(IsobandBins, OpenAndClosedBinsForEveryExtend) {
  using B = BandBin;
  // Three thresholds enclose two bands. Min adds a bin below 0 and Max one above 20, so Both
  // yields four.
  const std::vector<double> t{0.0, 10.0, 20.0};
  const struct {
    Extend extend;
    std::vector<BandBin> bins;
  } cases[] = {
      {Extend::Neither, {B{0.0, 10.0, 0, false}, B{10.0, 20.0, 1, true}}},
      {Extend::Min, {B{std::nullopt, 0.0, 0, false}, B{0.0, 10.0, 1, false}, B{10.0, 20.0, 2, true}}},
      {Extend::Max, {B{0.0, 10.0, 0, false}, B{10.0, 20.0, 1, false}, B{20.0, std::nullopt, 2, true}}},
      {Extend::Both,
       {B{std::nullopt, 0.0, 0, false}, B{0.0, 10.0, 1, false}, B{10.0, 20.0, 2, false},
        B{20.0, std::nullopt, 3, true}}},
  };
  for (const auto& c : cases) {
    auto bins = build_isoband_bins(t, c.extend);
    ASSERT_TRUE(bins);
    EXPECT_EQ(std::vector<BandBin>(bins->bins().begin(), bins->bins().end()), c.bins)
        << velmor::render::extend_text(c.extend);
    EXPECT_EQ(bins->extend(), c.extend);
    EXPECT_EQ(std::vector<double>(bins->thresholds().begin(), bins->thresholds().end()), t);
  }

  // Extend::Both does not lower the minimum: one threshold is still refused.
  EXPECT_EQ(build_isoband_bins(std::vector<double>{3.0}, Extend::Both).error().message(),
            "at least two thresholds are required to form bins");
  EXPECT_EQ(build_isoband_bins(std::vector<double>{}, Extend::Neither).error().kind(),
            ContourError::Kind::TooFewThresholds);
  EXPECT_EQ(build_isoband_bins(std::vector<double>{1.0, 1.0, kNaN}, Extend::Max).error().message(),
            "level at index 2 was not finite: NaN");
  EXPECT_EQ(build_isoband_bins(std::vector<double>{0.0, 1e-7, 1e-7}, Extend::Max).error().message(),
            "levels must be strictly ascending; values at 1 and 2 were 0.0000001 and 0.0000001");
}
