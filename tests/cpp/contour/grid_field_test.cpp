/*
 * Pins down how contour data is checked and reported, from number formatting through grids, fields
 * and isoline levels to isoband bins. Grids are built from row-major points, and a field then
 * takes its shape from a grid, so the field checks depend on a grid that was accepted. Several
 * inputs carry two faults at once; the error that comes back shows which check runs first. Numbers
 * inside messages are expected in the same plain decimal form that the number test covers, so a
 * change in formatting would fail tests well beyond that one.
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

// Builds nx * ny points row by row, with point (c, r) at index r * nx + c and coordinates equal to
// its column and row. A wrong index is therefore readable from the point itself.
std::vector<ContourPoint> lattice(std::size_t nx, std::size_t ny) {
    std::vector<ContourPoint> pts;
    for (std::size_t r = 0; r < ny; ++r)
        for (std::size_t c = 0; c < nx; ++c) pts.push_back({double(c), double(r)});
    return pts;
}

} // namespace

// The text uses the fewest digits that identify the value and no exponent, however large or small
// it is. Negative zero keeps its sign, and NaN is capitalised while inf is not.
TEST(ContourNumberText, ShortestPlainDecimal) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2"},          {-2.0, "-2"},     {0.5, "0.5"},       {0.1, "0.1"},   {-0.0, "-0"},
        {1e-7, "0.0000001"}, {1.5e-10, "0.00000000015"},           {123.456, "123.456"},
        {1e21, "1000000000000000000000"},      {1.25e22, "12500000000000000000000"},
        {kNaN, "NaN"},       {kInf, "inf"},    {-kInf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(contour_number_text(c.value), c.text) << c.text;
}

TEST(ContourGrid, ChecksShapeCountAndFinitenessInThatOrder) {
    // Five points do match 1 * 5, so the shape is the one thing wrong here.
    auto too_small = new_contour_grid(lattice(1, 5), 1, 5);
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error().kind(), ContourError::Kind::GridTooSmall);
    EXPECT_EQ(too_small.error().message(), "grid shape must be at least 2x2, got 1x5");
    // Shape is judged before the point count.
    EXPECT_EQ(new_contour_grid({}, 3, 1).error().message(), "grid shape must be at least 2x2, got 3x1");

    // After pop_back the NaN is still present at index 4, now the last of five points. The count
    // error must win over it.
    auto pts = lattice(3, 2);
    pts[4] = {kNaN, 1.0};
    pts.pop_back();
    auto count = new_contour_grid(pts, 3, 2);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().kind(), ContourError::Kind::PointCountMismatch);
    EXPECT_EQ(count.error().message(), "projected grid point count mismatch: expected 6, got 5");

    // Two points are bad, and the lower index is the one reported. The message prints the whole
    // point, including its finite x.
    pts = lattice(3, 2);
    pts[2] = {2.0, kInf};
    pts[4] = {kNaN, 1.0};
    auto bad = new_contour_grid(pts, 3, 2);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ContourError::Kind::PointNotFinite);
    EXPECT_EQ(bad.error().message(), "projected grid point at 2 was not finite: (2, inf)");

    // A shape too big to hold can never match the points given.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    // The product huge * 3 does not fit in size_t, so the test checks the kind and pins no
    // expected count.
    EXPECT_EQ(new_contour_grid(lattice(2, 2), huge, 3).error().kind(), ContourError::Kind::PointCountMismatch);

    auto ok = new_contour_grid(lattice(3, 2), 3, 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->nx(), 3u);
    EXPECT_EQ(ok->ny(), 2u);
    // Arguments are column, then row: (2, 1) reads index 1 * 3 + 2 = 5.
    EXPECT_EQ(ok->point(2, 1), (ContourPoint{2.0, 1.0}));
}

TEST(ContourGrid, CellCornersInCornerOrderAndNoneAtTheLastColumnOrRow) {
    std::vector<ContourPoint> pts;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) pts.push_back({10.0 * c + r, 100.0 * r - c});
    auto grid = new_contour_grid(pts, 4, 3);
    ASSERT_TRUE(grid);
    // With four columns, the corners of this cell sit at indexes 5, 6, 10 and 9, in that order.
    // The values read further down follow the same path, which keeps each value paired with its
    // point.
    auto corners = cell_corner_points(*grid, 1, 1);
    ASSERT_TRUE(corners);
    EXPECT_EQ((*corners)[0], (ContourPoint{11.0, 99.0}));
    EXPECT_EQ((*corners)[1], (ContourPoint{21.0, 98.0}));
    EXPECT_EQ((*corners)[2], (ContourPoint{22.0, 198.0}));
    EXPECT_EQ((*corners)[3], (ContourPoint{12.0, 199.0}));
    // Column 3 and row 2 hold points but have no neighbour beyond them, so no cell starts there.
    EXPECT_FALSE(cell_corner_points(*grid, 3, 0));
    EXPECT_FALSE(cell_corner_points(*grid, 0, 2));
    EXPECT_FALSE(cell_corner_points(*grid, std::numeric_limits<std::size_t>::max(), 0));

    std::vector<double> values(12);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i);
    values[6] = kNaN;
    auto field = new_contour_field(*grid, values);
    ASSERT_TRUE(field);
    auto v = cell_corner_values(*field, 1, 1);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], 5.0);
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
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
        // Left at its default in the valid rows, where the loop does not compare it.
        ContourError::Kind kind;
        const char* message; // empty when valid
    } cases[] = {
        {{5.0}, {}, ""},
        {{-1.5, 0.0, 2.25}, {}, ""},
        {{}, ContourError::Kind::NoLevels, "at least one contour level is required"},
        // Finiteness is checked for every entry before any order.
        {{1.0, kNaN, 0.0}, ContourError::Kind::LevelNotFinite, "level at index 1 was not finite: NaN"},
        {{3.0, 1.0, -kInf}, ContourError::Kind::LevelNotFinite, "level at index 2 was not finite: -inf"},
        {{0.0, 2.0, 2.0}, ContourError::Kind::LevelsNotAscending,
         "levels must be strictly ascending; values at 1 and 2 were 2 and 2"},
        {{0.5, -0.25}, ContourError::Kind::LevelsNotAscending,
         "levels must be strictly ascending; values at 0 and 1 were 0.5 and -0.25"},
    };
    // An accepted list must come back unchanged and in the same order. A refused one must match in
    // both kind and text.
    for (const auto& c : cases) {
        auto r = validate_isoline_levels(c.levels);
        if (std::string(c.message).empty()) {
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
    // Bin numbers start at 0 from the lowest bin, so Min moves the band from 0 to 10 up to number
    // 1. The final flag is true on the topmost bin alone, even when that bin has no upper bound.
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
        // The thresholds stay as given; the open ends appear in the bins and add no entries here.
        EXPECT_EQ(std::vector<double>(bins->thresholds().begin(), bins->thresholds().end()), t);
    }

    EXPECT_EQ(build_isoband_bins(std::vector<double>{3.0}, Extend::Both).error().message(),
              "at least two thresholds are required to form bins");
    EXPECT_EQ(build_isoband_bins(std::vector<double>{}, Extend::Neither).error().kind(),
              ContourError::Kind::TooFewThresholds);
    // The equal pair at 0 and 1 comes earlier, yet the NaN at 2 is reported, since finiteness is
    // checked across the list before order.
    EXPECT_EQ(build_isoband_bins(std::vector<double>{1.0, 1.0, kNaN}, Extend::Max).error().message(),
              "level at index 2 was not finite: NaN");
    EXPECT_EQ(build_isoband_bins(std::vector<double>{0.0, 1e-7, 1e-7}, Extend::Max).error().message(),
              "levels must be strictly ascending; values at 1 and 2 were 0.0000001 and 0.0000001");
}

// These errors are made directly, with no grid involved, so the wording alone is under test.
TEST(ContourError, AxisVariantsKeepTheirMessages) {
    EXPECT_EQ(ContourError::axis_too_short("x", 1).message(), "x axis must contain at least 2 values, got 1");
    // One index is passed and the message derives the second: 3 gives "3 and 4".
    EXPECT_EQ(ContourError::axis_not_monotonic("y", 3, 2.5, 2.5).message(),
              "y axis must be strictly monotonic; values at 3 and 4 were 2.5 and 2.5");
    EXPECT_EQ(ContourError::axis_value_not_finite("x", 0, kNaN).message(), "x axis value at 0 was not finite: NaN");
}
