/*
 * Rearranges decoded grid points in place into row-major order, north row first, with longitudes
 * rising along rows where a grid's rows are parallels. orient_decoded_grid gives the latitudes,
 * longitudes and values the same scanning-mode reordering, so index n still means one point in all
 * three. Only then does it wrap and rotate longitudes, since that step reads the first nx entries
 * as one row.
 */
#include "velmor/io/grid_order.hpp"

#include <algorithm>
#include <vector>

#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::io {
namespace {

void reverse_line(std::span<double> data, std::size_t start, std::size_t length) {
  std::reverse(data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(start + length));
}

}  // namespace

void to_north_first_rows(std::span<double> data, std::size_t nx, std::size_t ny, std::uint8_t scanning_mode) {
  // Dividing avoids an overflowing nx * ny; a list of the wrong size is left untouched.
  if (nx == 0 || ny == 0 || data.size() / nx != ny || data.size() % nx != 0) return;
  const bool westward = scanning_mode & kScanPointsWestward;
  const bool alternate = scanning_mode & kScanAlternateRows;
  if (scanning_mode & kScanColumnsConsecutive) {
    // Lines are columns of ny points: turn back every other one, then transpose.
    if (alternate) {
      for (std::size_t i = 1; i < nx; i += 2) reverse_line(data, i * ny, ny);
    }
    // The transpose reads from a copy, as writing in place would overwrite points not yet moved.
    std::vector<double> columns(data.begin(), data.end());
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) data[j * nx + i] = columns[i * ny + j];
    }
    if (westward) {
      for (std::size_t j = 0; j < ny; ++j) reverse_line(data, j * nx, nx);
    }
  } else if (westward || alternate) {
    // Row j runs westward when the flag says so, except where the alternate-row rule turns it.
    for (std::size_t j = 0; j < ny; ++j) {
      // With both flags set the even rows are reversed, with alternate alone the odd ones.
      if (westward != (alternate && j % 2 == 1)) reverse_line(data, j * nx, nx);
    }
  }
  if (scanning_mode & kScanRowsNorthward) {
    grib::flip_grid_rows(data, static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
  }
}

std::size_t normalize_grid_longitudes(std::uint16_t template_number, std::size_t nx, std::size_t ny,
                                      std::span<double> lat, std::span<double> lon, std::span<double> values) {
  for (double& v : lon) {
    if (v > 180) v -= 360;
  }
  // Longitudes stay wrapped even when 0 is returned here.
  if (!grid_rows_are_parallels(template_number) || nx < 2 || ny == 0) return 0;
  const std::size_t n = nx * ny;
  if (n / nx != ny || lat.size() != n || lon.size() != n || values.size() != n) return 0;
  // The first row's drop sets the shift for every row: 0, 90, 180, 270 wraps to 0, 90, 180, -90,
  // so k = 3 and rotation gives -90, 0, 90, 180.
  std::size_t k = 1;
  while (k < nx && !(lon[k] < lon[k - 1])) ++k;
  if (k == nx) return 0;
  for (std::span<double> list : {lat, lon, values}) {
    for (std::size_t j = 0; j < ny; ++j) {
      const auto row = list.begin() + static_cast<std::ptrdiff_t>(j * nx);
      std::rotate(row, row + static_cast<std::ptrdiff_t>(k), row + static_cast<std::ptrdiff_t>(nx));
    }
  }
  return k;
}

void orient_decoded_grid(const grib::GridDefinition& grid, std::span<double> lat, std::span<double> lon,
                         std::span<double> values) {
  for (std::span<double> list : {lat, lon, values}) to_north_first_rows(list, grid.nx, grid.ny, grid.scanning_mode);
  normalize_grid_longitudes(grid.template_number, grid.nx, grid.ny, lat, lon, values);
}

}  // namespace velmor::io
