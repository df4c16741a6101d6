/*
 * Cuts rectangular windows out of flat row-major arrays and prepares coordinate and pressure
 * arrays for the grid code. The public crop functions check shape and window, then share one copy
 * routine that does no checking of its own. Windows are half-open, and a failed check returns a
 * BundleError without a partial result.
 */
#include "velmor/products/gridded/crop.hpp"

#include <algorithm>
#include <utility>

namespace velmor::products {
namespace {

// Ends are exclusive, so x 2..5 fits a grid 5 wide, and an empty window such as 3..3 fits too.
// Testing start against end also keeps the width and height subtraction from wrapping.
bool fits(const CropWindow& w, std::size_t nx, std::size_t ny) {
  return w.x_start <= w.x_end && w.x_end <= nx && w.y_start <= w.y_end && w.y_end <= ny;
}

// The window of every level of an nx × ny × nz block that `data` is known to hold.
template <class T>
std::vector<T> copy_window(std::span<const T> data, std::size_t nx, std::size_t ny, std::size_t nz,
                           const CropWindow& w) {
  const std::size_t width = w.width(), height = w.height();
  std::vector<T> out;
  out.reserve(width * height * nz);
  for (std::size_t z = 0; z < nz; ++z) {
    for (std::size_t y = w.y_start; y < w.y_end; ++y) {
      // Levels are outermost, then rows, then x. With nx 4, ny 3 and x_start 1, the row at z 1, y
      // 2 starts at (1 * 3 + 2) * 4 + 1 = 21.
      const auto row = data.begin() + static_cast<std::ptrdiff_t>((z * ny + y) * nx + w.x_start);
      out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(width));
    }
  }
  return out;
}

template <class T>
std::expected<std::vector<T>, BundleError> crop_2d(std::span<const T> field, std::size_t nx, const CropWindow& w) {
  // The row count comes from the field's length, counting whole rows: 12 values with nx 4 make 3
  // rows. The zero test avoids a division by zero.
  const std::size_t rows = nx == 0 ? 0 : field.size() / nx;
  if (!fits(w, nx, rows)) return std::unexpected(BundleError::crop_window(w, nx, rows));
  return copy_window(field, nx, rows, 1, w);
}

}  // namespace

std::expected<std::vector<double>, BundleError> crop_field_2d(std::span<const double> field, std::size_t nx,
                                                              const CropWindow& window) {
  return crop_2d(field, nx, window);
}

std::expected<std::vector<float>, BundleError> crop_field_2d_f32(std::span<const float> field, std::size_t nx,
                                                                 const CropWindow& window) {
  return crop_2d(field, nx, window);
}

std::expected<std::vector<double>, BundleError> crop_volume_3d(std::span<const double> volume, std::size_t nx,
                                                               std::size_t ny, std::size_t nz,
                                                               const CropWindow& window) {
  std::size_t cells = 0, expected = 0;
  // The products are checked for overflow first, because a wrapped count could match the volume's
  // length and let the copy read out of bounds.
  if (__builtin_mul_overflow(nx, ny, &cells) || __builtin_mul_overflow(cells, nz, &expected)) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(nx, ny)));
  }
  if (volume.size() != expected) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_field_data_length(expected, volume.size())));
  }
  if (!fits(window, nx, ny)) return std::unexpected(BundleError::crop_window(window, nx, ny));
  return copy_window(volume, nx, ny, nz, window);
}

std::expected<core::LatLonGrid, BundleError> crop_lat_lon_grid(const core::LatLonGrid& grid, const CropWindow& window) {
  if (!fits(window, grid.nx(), grid.ny())) {
    return std::unexpected(BundleError::crop_window(window, grid.nx(), grid.ny()));
  }
  const std::size_t width = window.width(), height = window.height();
  // An empty window passes the fit test but cannot form a grid, so it is refused here as an
  // invalid shape.
  if (width == 0 || height == 0) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(width, height)));
  }
  auto lat = crop_field_2d_f32(grid.lat(), grid.nx(), window);
  if (!lat) return std::unexpected(std::move(lat.error()));
  auto lon = crop_field_2d_f32(grid.lon(), grid.nx(), window);
  if (!lon) return std::unexpected(std::move(lon.error()));
  auto out = core::new_lat_lon_grid(width, height, std::move(*lat), std::move(*lon));
  if (!out) return std::unexpected(BundleError::core(std::move(out.error())));
  return std::move(*out);
}

std::expected<core::LatLonGrid, BundleError> to_f32_grid_arrays(std::span<const double> lat,
                                                                std::span<const double> lon, std::size_t nx,
                                                                std::size_t ny) {
  std::size_t n = 0;
  // The order matters: the multiplication fills n before the lengths are compared with it.
  if (nx == 0 || ny == 0 || __builtin_mul_overflow(nx, ny, &n) || lat.size() != n || lon.size() != n) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(nx, ny)));
  }
  // Narrowing rounds to float precision; near 100 degrees neighbouring floats are about 0.000008
  // degrees apart.
  const auto narrow = [](std::span<const double> v) {
    std::vector<float> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](double x) { return static_cast<float>(x); });
    return out;
  };
  auto grid = core::new_lat_lon_grid(nx, ny, narrow(lat), narrow(lon));
  if (!grid) return std::unexpected(BundleError::core(std::move(grid.error())));
  return std::move(*grid);
}

std::vector<double> broadcast_pressure_3d(std::span<const double> levels_hpa, std::size_t points_per_level) {
  std::vector<double> out;
  out.reserve(levels_hpa.size() * points_per_level);
  // Converts hPa to Pa and repeats each level for a whole layer, keeping levels outermost as in
  // the cropped volumes. Levels 1000 and 850 with 2 points give 100000, 100000, 85000, 85000.
  for (double level : levels_hpa) out.insert(out.end(), points_per_level, level * 100.0);
  return out;
}

}  // namespace velmor::products
