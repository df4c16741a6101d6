#pragma once

// The structured grid the contouring engine works on, and the engine's error.
// Grid points may lie anywhere in the plane (projected map coordinates), so a
// cell is a general quadrilateral, not an axis-aligned box.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::contour {

struct ContourPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ContourPoint&) const = default;
};

class ContourError {
 public:
  enum class Kind : std::uint8_t {
    GridTooSmall,
    AxisTooShort,
    AxisNotMonotonic,
    AxisValueNotFinite,
    PointCountMismatch,
    PointNotFinite,
    ValueCountMismatch,
    NoLevels,
    TooFewThresholds,
    LevelNotFinite,
    LevelsNotAscending,
  };

  static ContourError grid_too_small(std::size_t nx, std::size_t ny);
  static ContourError axis_too_short(std::string_view axis, std::size_t count);
  static ContourError axis_not_monotonic(std::string_view axis, std::size_t index, double first, double second);
  static ContourError axis_value_not_finite(std::string_view axis, std::size_t index, double value);
  static ContourError point_count_mismatch(std::size_t expected, std::size_t actual);
  static ContourError point_not_finite(std::size_t index, double x, double y);
  static ContourError value_count_mismatch(std::size_t expected, std::size_t actual);
  static ContourError no_levels();
  static ContourError too_few_thresholds();
  static ContourError level_not_finite(std::size_t index, double value);
  static ContourError levels_not_ascending(std::size_t index, double first, double second);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  bool operator==(const ContourError&) const = default;

 private:
  ContourError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// A number as the error messages print it: the shortest decimal that reads
// back to the same value, never with an exponent, "2" rather than "2.0";
// "NaN", "inf" and "-inf" for the non-finite values.
std::string contour_number_text(double value);

// Spacing and extent of a rectilinear grid, one whose every point is exactly
// (x of its column, y of its row), so that every cell is an axis-aligned
// rectangle. The spacings are the smallest |x[c + 1] - x[c]| and
// |y[r + 1] - y[r]| as computed in double precision.
struct RectilinearExtent {
  double min_dx = 0;
  double min_dy = 0;
  double max_abs_x = 0;
  double max_abs_y = 0;
};

// nx x ny points, row-major (column fastest), every coordinate finite. The
// points are shared, not copied, by copies of the grid and by the isobands
// computed on it (whose whole-cell pieces refer to them).
class ContourGrid {
 public:
  std::span<const ContourPoint> points() const { return *points_; }
  std::size_t nx() const { return nx_; }
  std::size_t ny() const { return ny_; }
  const ContourPoint& point(std::size_t col, std::size_t row) const { return (*points_)[row * nx_ + col]; }
  const std::shared_ptr<const std::vector<ContourPoint>>& shared_points() const { return points_; }
  // Present when the grid is rectilinear.
  const std::optional<RectilinearExtent>& rectilinear() const { return rectilinear_; }

 private:
  friend std::expected<ContourGrid, ContourError> new_contour_grid(std::vector<ContourPoint> points, std::size_t nx,
                                                                   std::size_t ny);
  ContourGrid(std::vector<ContourPoint> points, std::size_t nx, std::size_t ny,
              std::optional<RectilinearExtent> rectilinear)
      : points_(std::make_shared<const std::vector<ContourPoint>>(std::move(points))),
        nx_(nx),
        ny_(ny),
        rectilinear_(rectilinear) {}
  std::shared_ptr<const std::vector<ContourPoint>> points_;
  std::size_t nx_;
  std::size_t ny_;
  std::optional<RectilinearExtent> rectilinear_;
};

// Checks, in order: at least 2 x 2, exactly nx * ny points, every point
// finite; notes on the way whether the grid is rectilinear.
std::expected<ContourGrid, ContourError> new_contour_grid(std::vector<ContourPoint> points, std::size_t nx,
                                                          std::size_t ny);

// The corners of cell (col, row) in the engine's corner order: (col, row),
// (col + 1, row), (col + 1, row + 1), (col, row + 1). None past the last
// column or row.
std::optional<std::array<ContourPoint, 4>> cell_corner_points(const ContourGrid& grid, std::size_t col,
                                                              std::size_t row);

}  // namespace velmor::contour
