#pragma once
// Cutting decoded grids down to the part a product shows. A 2-D field of an nx × ny grid is
// row-major (column x, row y at y·nx + x); a 3-D volume is level-major ((z·ny + y)·nx + x).
// A crop keeps a half-open rectangle of columns and rows with the same layout, the window's
// width as its row width, and is filled by one copy per row (and level). Every crop checks its
// window against its input first and never reads outside it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/gridded/bundle_error.hpp"

namespace velmor::products {

// Columns x_start .. x_end − 1 and rows y_start .. y_end − 1. It fits a grid when
// x_start ≤ x_end ≤ nx and y_start ≤ y_end ≤ ny.
struct CropWindow {
  std::uint64_t x_start = 0;
  std::uint64_t x_end = 0;
  std::uint64_t y_start = 0;
  std::uint64_t y_end = 0;
  std::uint64_t width() const { return x_end - x_start; }
  std::uint64_t height() const { return y_end - y_start; }
  bool operator==(const CropWindow&) const = default;
};

// The window of `field`, whose rows are `nx` wide (its whole rows count; a window past them is
// a CropWindow error).
std::expected<std::vector<double>, BundleError> crop_field_2d(std::span<const double> field, std::size_t nx,
                                                              const CropWindow& window);
std::expected<std::vector<float>, BundleError> crop_field_2d_f32(std::span<const float> field, std::size_t nx,
                                                                 const CropWindow& window);

// The same rectangle of every level, level 0 first. The volume must hold nx·ny·nz values
// (else the core's InvalidFieldDataLength).
std::expected<std::vector<double>, BundleError> crop_volume_3d(std::span<const double> volume, std::size_t nx,
                                                               std::size_t ny, std::size_t nz,
                                                               const CropWindow& window);

// The grid of the window; an empty window is the core's InvalidGridShape with its width and
// height.
std::expected<core::LatLonGrid, BundleError> crop_lat_lon_grid(const core::LatLonGrid& grid, const CropWindow& window);

// The 32-bit grid of decoded 64-bit coordinates (each the nearest float); InvalidGridShape
// with nx and ny unless both are positive and both arrays hold nx·ny values.
std::expected<core::LatLonGrid, BundleError> to_f32_grid_arrays(std::span<const double> lat,
                                                                std::span<const double> lon, std::size_t nx,
                                                                std::size_t ny);

// A level-major volume of pressures in Pa: each level (hPa) × 100, `points_per_level` times.
std::vector<double> broadcast_pressure_3d(std::span<const double> levels_hpa, std::size_t points_per_level);

}  // namespace velmor::products
