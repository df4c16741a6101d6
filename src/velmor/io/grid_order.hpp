#pragma once
// How a decoded GRIB2 grid is laid out for every consumer: rows in row-major order with the
// northernmost row first and points running eastward, longitudes folded into (−180, 180], and
// on grids whose rows are parallels every row starting at its westernmost point. Values and
// coordinates arrive in the order the message stores them (entry k of each belongs to the k-th
// stored point) and are moved together, so each value keeps its coordinates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::io {

// Scanning-mode flags, by their values.
inline constexpr std::uint8_t kScanPointsWestward = 128;
inline constexpr std::uint8_t kScanRowsNorthward = 64;
inline constexpr std::uint8_t kScanColumnsConsecutive = 32;
inline constexpr std::uint8_t kScanAlternateRows = 16;

// Regular and Gaussian latitude/longitude grids (templates 0 and 40): every row one parallel,
// every column one meridian, so all rows share their longitudes and one shift turns them all.
// Only these grids are rotated to start at their westernmost point. Every other grid keeps its
// columns in file order: the rows of a rotated, Lambert, polar stereographic or space-view grid
// are curves that can cross 180° each at its own column (HRRR-AK's polar grid does so in most
// rows), and turning each row on its own would tear neighbouring cells apart.
constexpr bool grid_rows_are_parallels(std::uint16_t template_number) {
  return template_number == 0 || template_number == 40;
}

// The same rule for a decoded field by the projection it carries: fields that did not come
// from GRIB2 (no projection) are latitude/longitude grids, and so are those whose projection is
// latitude/longitude. A rotated grid also carries that projection but is left in file order.
inline bool projection_rows_are_parallels(const std::optional<core::GridProjection>& projection) {
  return !projection || std::holds_alternative<core::LatitudeLongitudeProjection>(*projection);
}

// Reorders the `nx` × `ny` entries of `data` from storage order to row-major, north-first,
// eastward order: alternate lines turned back (bit 16), columns-consecutive storage transposed
// (bit 32), westward rows reversed (bit 128) and northward rows flipped (bit 64). Leaves
// `data` alone unless it holds exactly `nx` × `ny` entries.
void to_north_first_rows(std::span<double> data, std::size_t nx, std::size_t ny, std::uint8_t scanning_mode);

// The longitude rule of decoded grids, on row-major data: every longitude above 180 loses 360;
// then, on a grid whose rows are parallels with `nx` ≥ 2, when the first row's longitudes
// drop at column k (the first k ≥ 1 below column k − 1), every row of `lat`, `lon` and
// `values` is rotated left by that one k. Returns k, or 0 when nothing was rotated. Each list
// must hold `nx` × `ny` entries (else nothing is rotated).
std::size_t normalize_grid_longitudes(std::uint16_t template_number, std::size_t nx, std::size_t ny,
                                      std::span<double> lat, std::span<double> lon, std::span<double> values);

// Both of the above for one message's coordinates and values, all in storage order.
void orient_decoded_grid(const grib::GridDefinition& grid, std::span<double> lat, std::span<double> lon,
                         std::span<double> values);

}  // namespace velmor::io
