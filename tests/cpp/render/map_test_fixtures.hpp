#pragma once

// Small regular latitude/longitude grids and fields for the map request,
// preparation and data raster tests, and map frames for the layer tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::render::testing {

// Column i at lon0 + i * dlon, row j at lat0 + j * dlat.
inline core::LatLonGrid regular_grid(std::size_t nx, std::size_t ny, double lon0 = 0.0, double dlon = 1.0,
                                     double lat0 = 0.0, double dlat = 1.0) {
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(lat0 + double(j) * dlat));
      lon.push_back(float(lon0 + double(i) * dlon));
    }
  auto g = core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  EXPECT_TRUE(g.has_value());
  return g ? std::move(*g) : core::LatLonGrid{};
}

// A field on `grid` whose value at (i, j) is f(i, j).
inline MapField field_on(core::LatLonGrid grid, const std::function<float(std::size_t, std::size_t)>& f,
                         std::string units = "K") {
  MapField field{"test", std::move(units), std::move(grid), {}};
  for (std::size_t j = 0; j < field.grid.ny(); ++j)
    for (std::size_t i = 0; i < field.grid.nx(); ++i) field.values.push_back(f(i, j));
  return field;
}

// An nx x ny field of value j * nx + i on the 1-degree grid at the origin.
inline MapField index_field(std::size_t nx, std::size_t ny) {
  return field_on(regular_grid(nx, ny), [nx](std::size_t i, std::size_t j) { return float(j * nx + i); });
}

// A layout whose map rectangle is w x h at (x, y); the other words keep
// their defaults.
inline MapLayout map_frame(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  MapLayout l;
  l.map_x = x;
  l.map_y = y;
  l.map_w = w;
  l.map_h = h;
  return l;
}

}  // namespace velmor::render::testing
