// Crop windows of fields, volumes and latitude/longitude grids, checked against their input;
// the 32-bit grid of decoded coordinates and the broadcast pressure volume.
#include "velmor/products/gridded/crop.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace velmor::products {
namespace {

using Doubles = std::vector<double>;

// A 4 × 3 field (or level) holding its own indices, plus `base`.
Doubles indices(std::size_t n, double base = 0) {
  // Whole numbers this small are exact in a double, so the crops can be compared with plain
  // equality; each value also tells which input index it came from.
  Doubles v(n);
  std::iota(v.begin(), v.end(), base);
  return v;
}

// A row with only three initialisers leaves `error` null and must succeed, so an empty `expected`
// there means a valid crop of no values.
struct FieldCase {
  const char* name;
  CropWindow window;
  Doubles expected;  // empty with `error` set: the crop fails with that text
  const char* error = nullptr;
};

TEST(CropField2d, WindowsOfAFourByThreeField) {
  const Doubles field = indices(12);
  // Windows are written x start, x end, y start, y end, with the ends exclusive. The value at
  // column x, row y is y * 4 + x, so {1, 3, 0, 2} takes columns 1 and 2 of rows 0 and 1: 1, 2, 5,
  // 6.
  const FieldCase cases[] = {
      {"inner", {1, 3, 0, 2}, {1, 2, 5, 6}},
      {"whole grid", {0, 4, 0, 3}, field},
      {"last column", {3, 4, 0, 3}, {3, 7, 11}},
      {"no columns", {1, 1, 0, 3}, {}},
      {"no rows", {0, 4, 2, 2}, {}},
      {"past the last column", {2, 5, 0, 1}, {}, "crop window x 2..5, y 0..1 does not fit a 4x3 grid"},
      {"past the last row", {0, 1, 1, 4}, {}, "crop window x 0..1, y 1..4 does not fit a 4x3 grid"},
      {"columns reversed", {3, 1, 0, 1}, {}, "crop window x 3..1, y 0..1 does not fit a 4x3 grid"},
      {"rows reversed", {0, 1, 2, 1}, {}, "crop window x 0..1, y 2..1 does not fit a 4x3 grid"},
      {"empty but outside", {7, 7, 0, 1}, {}, "crop window x 7..7, y 0..1 does not fit a 4x3 grid"},
  };
  for (const FieldCase& c : cases) {
    // All rows share the assertions below, so the trace is what names the failing one.
    SCOPED_TRACE(c.name);
    auto got = crop_field_2d(field, 4, c.window);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), BundleError::Kind::CropWindow);
      EXPECT_EQ(got.error().message(), c.error);
      // A failed crop holds no value, so the row must end before the dereference below.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(CropField2d, OnlyWholeRowsOfTheInputCount) {
  // Eleven values of 4-wide rows: two whole rows; a window into the third reads past the input.
  const Doubles short_field = indices(11);
  EXPECT_EQ(crop_field_2d(short_field, 4, {0, 4, 1, 2}).value(), (Doubles{4, 5, 6, 7}));
  // Index 8 is present in the input, but 11 / 4 gives two whole rows, so row 2 is refused even for
  // its first column.
  EXPECT_EQ(crop_field_2d(short_field, 4, {0, 1, 2, 3}).error().message(),
            "crop window x 0..1, y 2..3 does not fit a 4x2 grid");
  // No row width: only the empty window at the origin fits.
  EXPECT_EQ(crop_field_2d(short_field, 0, {0, 0, 0, 0}).value(), Doubles{});
  // This window selects no columns, yet its row end of 1 is already outside a grid with no rows.
  EXPECT_FALSE(crop_field_2d(short_field, 0, {0, 0, 0, 1}).has_value());
}

TEST(CropField2d, SinglePrecisionCropsAlike) {
  const std::vector<float> field = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  EXPECT_EQ(crop_field_2d_f32(field, 3, {1, 3, 1, 2}).value(), (std::vector<float>{4.5f, 5.5f}));
  EXPECT_EQ(crop_field_2d_f32(field, 3, {0, 4, 0, 1}).error().message(),
            "crop window x 0..4, y 0..1 does not fit a 3x2 grid");
}

TEST(CropVolume3d, SameRectangleOfEveryLevelLevelZeroFirst) {
  const Doubles volume = indices(24);  // 4 × 3 × 2
  // Index is (z * 3 + y) * 4 + x. Level 0 gives 5, 6 from row 1 and 9, 10 from row 2; level 1
  // repeats them 12 higher.
  EXPECT_EQ(crop_volume_3d(volume, 4, 3, 2, {1, 3, 1, 3}).value(), (Doubles{5, 6, 9, 10, 17, 18, 21, 22}));
  EXPECT_EQ(crop_volume_3d(volume, 4, 3, 2, {0, 4, 0, 3}).value(), volume);
  EXPECT_EQ(crop_volume_3d(volume, 4, 3, 2, {0, 2, 2, 2}).value(), Doubles{});

  // Row 3 of level 0 would be index 12, which exists as the start of level 1. The window must
  // therefore be checked against ny, not just the volume's length.
  auto past = crop_volume_3d(volume, 4, 3, 2, {0, 1, 0, 4});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "crop window x 0..1, y 0..4 does not fit a 4x3 grid");
  // A volume that is not nx·ny·nz values long does not match the shape it is given.
  auto short_volume = crop_volume_3d(Doubles(23), 4, 3, 2, {0, 1, 0, 1});
  ASSERT_FALSE(short_volume.has_value());
  EXPECT_EQ(short_volume.error().kind(), BundleError::Kind::Core);
  EXPECT_EQ(short_volume.error().message(), "invalid field data length: expected 24, got 23");
  EXPECT_FALSE(crop_volume_3d(Doubles(25), 4, 3, 2, {0, 1, 0, 1}).has_value());
  // 2^40 * 2^30 is 2^70, which a 64-bit size_t would wrap to 0, so the shape has to be refused
  // before any length is compared.
  auto huge = crop_volume_3d(volume, std::size_t{1} << 40, std::size_t{1} << 30, 2, {0, 1, 0, 1});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "invalid grid shape: nx=1099511627776, ny=1073741824");
}

core::LatLonGrid grid_4x3() {
  std::vector<float> lat(12), lon(12);
  for (std::size_t k = 0; k < 12; ++k) {
    // Latitude depends on the row alone and longitude on the column alone: k = 6 is row 1, column
    // 2, giving 49 and -98.
    lat[k] = 50.0f - float(k / 4);
    lon[k] = -100.0f + float(k % 4);
  }
  return core::new_lat_lon_grid(4, 3, std::move(lat), std::move(lon)).value();
}

TEST(CropLatLonGrid, KeepsTheWindowsPoints) {
  const core::LatLonGrid grid = grid_4x3();
  auto got = crop_lat_lon_grid(grid, {1, 3, 1, 3});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->nx(), 2u);
  EXPECT_EQ(got->ny(), 2u);
  EXPECT_EQ(got->lat(), (std::vector<float>{49, 49, 48, 48}));
  EXPECT_EQ(got->lon(), (std::vector<float>{-99, -98, -99, -98}));
  EXPECT_EQ(crop_lat_lon_grid(grid, {0, 4, 0, 3}).value(), grid);
}

TEST(CropLatLonGrid, EmptyAndOutsideWindowsFail) {
  const core::LatLonGrid grid = grid_4x3();
  // The first two windows fit the grid but leave a side of zero. Field and volume crops return no
  // values for such windows, while a grid cannot have an empty side, so the error reports the
  // window's own shape.
  const std::pair<CropWindow, const char*> rows[] = {
      {{2, 2, 0, 3}, "invalid grid shape: nx=0, ny=3"},
      {{0, 4, 1, 1}, "invalid grid shape: nx=4, ny=0"},
      {{0, 5, 0, 3}, "crop window x 0..5, y 0..3 does not fit a 4x3 grid"},
      {{0, 1, 3, 4}, "crop window x 0..1, y 3..4 does not fit a 4x3 grid"},
  };
  for (const auto& [window, text] : rows) {
    auto got = crop_lat_lon_grid(grid, window);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), text);
  }
}

TEST(ToF32GridArrays, NearestFloatsOfAWholeGrid) {
  // Most of these have no exact float, and 1e-50 is below the smallest one and becomes zero.
  // Equality treats -0.0 and 0.0 as the same, so the sign of zero is not checked.
  const Doubles lat = {0.1, 0.2, 0.3, 90.0, -90.0, 1e-50};
  const Doubles lon = {-179.75, 180.0, 359.9, 0.0, 1.0 / 3.0, -0.0};
  auto grid = to_f32_grid_arrays(lat, lon, 3, 2);
  ASSERT_TRUE(grid.has_value()) << grid.error().message();
  EXPECT_EQ(grid->nx(), 3u);
  EXPECT_EQ(grid->ny(), 2u);
  for (std::size_t k = 0; k < lat.size(); ++k) {
    EXPECT_EQ(grid->lat()[k], static_cast<float>(lat[k])) << k;
    EXPECT_EQ(grid->lon()[k], static_cast<float>(lon[k])) << k;
  }
}

TEST(ToF32GridArrays, ShapeMustMatchBothArrays) {
  const Doubles six(6), five(5);
  // In the first two rows the empty arrays do match nx * ny = 0, so a length check alone would
  // accept them; a zero side must fail by itself.
  const struct {
    Doubles lat, lon;
    std::size_t nx, ny;
    const char* error;
  } rows[] = {
      {{}, {}, 3, 0, "invalid grid shape: nx=3, ny=0"},    {{}, {}, 0, 2, "invalid grid shape: nx=0, ny=2"},
      {six, five, 3, 2, "invalid grid shape: nx=3, ny=2"}, {five, five, 3, 2, "invalid grid shape: nx=3, ny=2"},
      {six, six, 2, 2, "invalid grid shape: nx=2, ny=2"},
  };
  for (const auto& r : rows) {
    auto got = to_f32_grid_arrays(r.lat, r.lon, r.nx, r.ny);
    ASSERT_FALSE(got.has_value()) << r.error;
    EXPECT_EQ(got.error().kind(), BundleError::Kind::Core);
    EXPECT_EQ(got.error().message(), r.error);
  }
}

TEST(BroadcastPressure3d, LevelsInPascalsPerPoint) {
  // Input levels are in hectopascals, hence the factor of 100. Each level fills a run of three
  // points before the next begins, the same level-first order as the cropped volumes.
  EXPECT_EQ(broadcast_pressure_3d(Doubles{1000, 500}, 3), (Doubles{100000, 100000, 100000, 50000, 50000, 50000}));
  EXPECT_EQ(broadcast_pressure_3d(Doubles{1000, 500}, 0), Doubles{});
  EXPECT_EQ(broadcast_pressure_3d(Doubles{}, 4), Doubles{});
  EXPECT_EQ(broadcast_pressure_3d(Doubles{962.5}, 1), Doubles{96250});
}

}  // namespace
}  // namespace velmor::products
