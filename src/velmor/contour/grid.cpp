/*
 * Builds contour grids from loose points, words the errors of the contour input checks and reads
 * the corners of a cell. new_contour_grid checks shape, point count and finiteness in that order
 * and stops at the first failure. The finiteness pass also finds out whether the grid is
 * rectilinear, and if so its smallest steps and largest absolute coordinates are stored with it.
 * Coordinates and levels quoted in errors go through contour_number_text, so they appear without
 * an exponent.
 */
#include "velmor/contour/grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace velmor::contour {

// Plain decimal text that reads back as the same double. NaN and the infinities are answered
// first, since they have no digits or exponent to take apart. Zero gives "0", and negative zero
// keeps its sign as "-0".
std::string contour_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form; they are
  // then laid out positionally. (The fixed form of to_chars would print the
  // exact binary value of large numbers instead of padding with zeros.)
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // out and only the end pointer of the result is needed.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, std::size_t(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  // The digits without sign and point: 1234.5 arrives as 1.2345e+03 and leaves 12345 here, with
  // exponent 3 and therefore point 4.
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits += sci[k];
  // atoi accepts the plus sign in "+03", which from_chars would reject. It needs a terminated
  // string, hence the copy of the view.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exponent.
  const long point = long(exponent) + 1;  // digits before the decimal point
  if (point <= 0) {
    // 0.00025 is 2.5e-04, so digits are 25 and point is -3: three zeros go between "0." and the
    // digits.
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    // 1.5e+10 has digits 15 and point 11, so nine zeros are padded on to give 15000000000.
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
  } else {
    // Digits 12345 with point 4 split into 1234 and 5.
    out.append(digits, 0, std::size_t(point));
    out += '.';
    out.append(digits, std::size_t(point));
  }
  return out;
}

ContourError ContourError::grid_too_small(std::size_t nx, std::size_t ny) {
  return {Kind::GridTooSmall, fmt::format("grid shape must be at least 2x2, got {}x{}", nx, ny)};
}

ContourError ContourError::axis_too_short(std::string_view axis, std::size_t count) {
  return {Kind::AxisTooShort, fmt::format("{} axis must contain at least 2 values, got {}", axis, count)};
}

ContourError ContourError::axis_not_monotonic(std::string_view axis, std::size_t index, double first, double second) {
  return {Kind::AxisNotMonotonic,
          fmt::format("{} axis must be strictly monotonic; values at {} and {} were {} and {}", axis, index, index + 1,
                      contour_number_text(first), contour_number_text(second))};
}

ContourError ContourError::axis_value_not_finite(std::string_view axis, std::size_t index, double value) {
  return {Kind::AxisValueNotFinite,
          fmt::format("{} axis value at {} was not finite: {}", axis, index, contour_number_text(value))};
}

ContourError ContourError::point_count_mismatch(std::size_t expected, std::size_t actual) {
  return {Kind::PointCountMismatch,
          fmt::format("projected grid point count mismatch: expected {}, got {}", expected, actual)};
}

ContourError ContourError::point_not_finite(std::size_t index, double x, double y) {
  return {Kind::PointNotFinite, fmt::format("projected grid point at {} was not finite: ({}, {})", index,
                                            contour_number_text(x), contour_number_text(y))};
}

ContourError ContourError::value_count_mismatch(std::size_t expected, std::size_t actual) {
  return {Kind::ValueCountMismatch, fmt::format("field value count mismatch: expected {}, got {}", expected, actual)};
}

ContourError ContourError::no_levels() { return {Kind::NoLevels, "at least one contour level is required"}; }

ContourError ContourError::too_few_thresholds() {
  return {Kind::TooFewThresholds, "at least two thresholds are required to form bins"};
}

ContourError ContourError::level_not_finite(std::size_t index, double value) {
  return {Kind::LevelNotFinite, fmt::format("level at index {} was not finite: {}", index, contour_number_text(value))};
}

ContourError ContourError::levels_not_ascending(std::size_t index, double first, double second) {
  return {Kind::LevelsNotAscending,
          fmt::format("levels must be strictly ascending; values at {} and {} were {} and {}", index, index + 1,
                      contour_number_text(first), contour_number_text(second))};
}

std::expected<ContourGrid, ContourError> new_contour_grid(std::vector<ContourPoint> points, std::size_t nx,
                                                          std::size_t ny) {
  // Has to come before the overflow test below, which divides by ny.
  if (nx < 2 || ny < 2) return std::unexpected(ContourError::grid_too_small(nx, ny));
  // A shape whose point count does not fit in memory can never match.
  const std::size_t expected =
      nx > std::numeric_limits<std::size_t>::max() / ny ? std::numeric_limits<std::size_t>::max() : nx * ny;
  // From here on row * nx + col is a valid index for every row below ny and column below nx.
  if (points.size() != expected) return std::unexpected(ContourError::point_count_mismatch(expected, points.size()));
  // The first point that is not finite, in index order, is the error.
  auto check_finite = [&](std::size_t from, std::size_t to) -> std::expected<void, ContourError> {
    for (std::size_t i = from; i < to; ++i)
      if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
        return std::unexpected(ContourError::point_not_finite(i, points[i].x, points[i].y));
    return {};
  };
  // Rectilinear: every row repeats the x of row 0 and has one y. While rows
  // do, a row is finite exactly when its y is (the x of row 0 are checked
  // first, and a NaN equals nothing), so one pass over the points answers
  // both questions.
  if (auto ok = check_finite(0, nx); !ok) return std::unexpected(ok.error());
  // Once cleared this stays cleared, and the remaining rows are only checked for finiteness.
  bool rectilinear = true;
  for (std::size_t row = 0; row < ny; ++row) {
    const ContourPoint* r = points.data() + row * nx;
    if (rectilinear) {
      const double y = r[0].y;
      bool repeats = true;
      // The single & compares both coordinates without a branch. Row 0 is compared with its own x,
      // so for that row only the shared y is really tested.
      for (std::size_t col = 0; col < nx; ++col) repeats &= (r[col].x == points[col].x) & (r[col].y == y);
      // A row with an infinite y can still repeat, so it is sent on to check_finite, which reports
      // its first point.
      if (repeats && std::isfinite(y)) continue;
      rectilinear = false;
    }
    // The rows skipped above are known to be finite, so checking from this row on still finds the
    // first bad point in index order.
    if (auto ok = check_finite(row * nx, row * nx + nx); !ok) return std::unexpected(ok.error());
  }
  std::optional<RectilinearExtent> extent;
  if (rectilinear) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The steps start at infinity so that the first real one replaces it, and with at least two
    // columns and rows each minimum gets one. Steps are absolute, so descending axes work too: x
    // of 10, 7, 5 gives min_dx 2 and max_abs_x 10. Order is not checked here, and a repeated x
    // gives a min_dx of 0.
    RectilinearExtent e{inf, inf, 0, 0};
    for (std::size_t col = 0; col < nx; ++col) {
      e.max_abs_x = std::max(e.max_abs_x, std::abs(points[col].x));
      if (col + 1 < nx) e.min_dx = std::min(e.min_dx, std::abs(points[col + 1].x - points[col].x));
    }
    // Column 0 is enough, since each row was found to have a single y.
    for (std::size_t row = 0; row < ny; ++row) {
      e.max_abs_y = std::max(e.max_abs_y, std::abs(points[row * nx].y));
      if (row + 1 < ny) e.min_dy = std::min(e.min_dy, std::abs(points[(row + 1) * nx].y - points[row * nx].y));
    }
    extent = e;
  }
  return ContourGrid(std::move(points), nx, ny, extent);
}

std::optional<std::array<ContourPoint, 4>> cell_corner_points(const ContourGrid& grid, std::size_t col,
                                                              std::size_t row) {
  // Same bounds as cell_corner_values, so a cell has corner points exactly when it has corner
  // values.
  if (col >= grid.nx() - 1 || row >= grid.ny() - 1) return std::nullopt;
  return std::array<ContourPoint, 4>{grid.point(col, row), grid.point(col + 1, row), grid.point(col + 1, row + 1),
                                     grid.point(col, row + 1)};
}

}  // namespace velmor::contour
