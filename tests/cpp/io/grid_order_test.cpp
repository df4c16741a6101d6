// The layout rules of decoded grids: storage order to north-first rows for every scanning mode,
// and the longitude rule that turns only grids whose rows are parallels.
#include "velmor/io/grid_order.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::io {
namespace {

// Storage index of the point in row r (from the north) and column c (from the west), as WMO
// Code Table 3.4 defines the scanning mode.
std::size_t storage_index(std::size_t r, std::size_t c, std::size_t nx, std::size_t ny, std::uint8_t scan) {
  const std::size_t i = (scan & 128) ? nx - 1 - c : c;  // along x, in the direction points run
  const std::size_t j = (scan & 64) ? ny - 1 - r : r;   // along y, in the direction rows run
  if (scan & 32) {
    const std::size_t along = (scan & 16) && i % 2 == 1 ? ny - 1 - j : j;
    return i * ny + along;
  }
  const std::size_t along = (scan & 16) && j % 2 == 1 ? nx - 1 - i : i;
  return j * nx + along;
}

TEST(GridOrder, EveryScanningModeComesOutNorthFirstAndEastward) {
  const std::size_t nx = 4, ny = 3;
  for (unsigned scan = 0; scan < 256; scan += 16) {
    SCOPED_TRACE(scan);
    // Each stored entry holds the canonical position it belongs to.
    std::vector<double> stored(nx * ny);
    for (std::size_t r = 0; r < ny; ++r) {
      for (std::size_t c = 0; c < nx; ++c) stored[storage_index(r, c, nx, ny, scan)] = double(r * nx + c);
    }
    to_north_first_rows(stored, nx, ny, static_cast<std::uint8_t>(scan));
    for (std::size_t k = 0; k < nx * ny; ++k) EXPECT_EQ(stored[k], double(k));
  }
}

TEST(GridOrder, ListsOfAnotherLengthAreLeftAlone) {
  std::vector<double> v = {1, 2, 3};
  to_north_first_rows(v, 2, 2, 64 | 128);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
}

TEST(GridOrder, OnlyGridsWhoseRowsAreParallelsAreTurned) {
  // Two rows of a global grid from 0° to 300° in steps of 60°.
  const std::vector<double> row = {0, 60, 120, 180, 240, 300};
  const auto lists = [&] {
    std::vector<double> lon = row;
    lon.insert(lon.end(), row.begin(), row.end());
    std::vector<double> lat = {10, 10, 10, 10, 10, 10, 0, 0, 0, 0, 0, 0};
    std::vector<double> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    return std::tuple{lat, lon, values};
  };
  for (const std::uint16_t tpl : {0, 40}) {
    auto [lat, lon, values] = lists();
    EXPECT_EQ(normalize_grid_longitudes(tpl, 6, 2, lat, lon, values), 4u);
    EXPECT_EQ(lon, (std::vector<double>{-120, -60, 0, 60, 120, 180, -120, -60, 0, 60, 120, 180}));
    EXPECT_EQ(values, (std::vector<double>{4, 5, 0, 1, 2, 3, 10, 11, 6, 7, 8, 9}));
    EXPECT_EQ(lat[0], 10);
    EXPECT_EQ(lat[6], 0);
  }
  for (const std::uint16_t tpl : {1, 10, 20, 30, 90}) {
    auto [lat, lon, values] = lists();
    EXPECT_EQ(normalize_grid_longitudes(tpl, 6, 2, lat, lon, values), 0u);
    EXPECT_EQ(lon, (std::vector<double>{0, 60, 120, 180, -120, -60, 0, 60, 120, 180, -120, -60}));
    EXPECT_EQ(values[4], 4);
  }
  // One column, or longitudes that never drop, turn nothing.
  std::vector<double> lat = {1, 2}, lon = {200, 350}, values = {0, 1};
  EXPECT_EQ(normalize_grid_longitudes(0, 1, 2, lat, lon, values), 0u);
  EXPECT_EQ(lon, (std::vector<double>{-160, -10}));
  EXPECT_EQ(normalize_grid_longitudes(0, 2, 1, lat, lon, values), 0u);
  EXPECT_EQ(values, (std::vector<double>{0, 1}));
}

TEST(GridOrder, RowsAreParallelsByTemplateAndByProjection) {
  EXPECT_TRUE(grid_rows_are_parallels(0));
  EXPECT_TRUE(grid_rows_are_parallels(40));
  for (const std::uint16_t tpl : {1, 10, 20, 30, 90}) EXPECT_FALSE(grid_rows_are_parallels(tpl));
  EXPECT_TRUE(projection_rows_are_parallels(std::nullopt));
  EXPECT_TRUE(projection_rows_are_parallels(core::LatitudeLongitudeProjection{}));
  EXPECT_FALSE(projection_rows_are_parallels(core::PolarStereographicProjection{60, -135, false}));
  EXPECT_FALSE(projection_rows_are_parallels(core::OtherProjection{90}));
}

}  // namespace
}  // namespace velmor::io
