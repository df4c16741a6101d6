#pragma once

// A field of values on a contour grid, the validated isoline levels and the
// bins that filled contours are cut into.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/contour/grid.hpp"
#include "velmor/render/color/extend.hpp"

namespace velmor::contour {

// Values row-major like the grid's points. A NaN or infinite value marks a
// missing datum: every cell touching it is left out by the engine.
class ContourField {
 public:
  const ContourGrid& grid() const { return grid_; }
  std::span<const double> values() const { return values_; }
  double value(std::size_t col, std::size_t row) const { return values_[row * grid_.nx() + col]; }

 private:
  friend std::expected<ContourField, ContourError> new_contour_field(ContourGrid grid, std::vector<double> values);
  ContourField(ContourGrid grid, std::vector<double> values) : grid_(std::move(grid)), values_(std::move(values)) {}
  ContourGrid grid_;
  std::vector<double> values_;
};

// Only the count is checked; the values themselves may be anything.
std::expected<ContourField, ContourError> new_contour_field(ContourGrid grid, std::vector<double> values);

// The corner values of cell (col, row) in corner order, or none past the last
// column or row.
std::optional<std::array<double, 4>> cell_corner_values(const ContourField& field, std::size_t col, std::size_t row);

// Isoline levels: non-empty, finite, strictly ascending.
class ContourLevels {
 public:
  std::span<const double> values() const { return values_; }

 private:
  friend std::expected<ContourLevels, ContourError> validate_isoline_levels(std::span<const double> levels);
  explicit ContourLevels(std::vector<double> values) : values_(std::move(values)) {}
  std::vector<double> values_;
};

// Every entry is checked for finiteness before any order is checked.
std::expected<ContourLevels, ContourError> validate_isoline_levels(std::span<const double> levels);

// One band: v belongs when v >= lower (if any) and v < upper, or v <= upper
// when closed_top is set (if any upper).
struct BandBin {
  std::optional<double> lower;
  std::optional<double> upper;
  std::size_t index = 0;
  bool closed_top = false;
  bool operator==(const BandBin&) const = default;
};

// Bins in ascending order, built from at least two finite, strictly ascending
// thresholds; the extend decides whether open bins sit below and above.
class IsobandBins {
 public:
  std::span<const double> thresholds() const { return thresholds_; }
  std::span<const BandBin> bins() const { return bins_; }
  render::Extend extend() const { return extend_; }

 private:
  friend std::expected<IsobandBins, ContourError> build_isoband_bins(std::span<const double> thresholds,
                                                                     render::Extend extend);
  IsobandBins(std::vector<double> thresholds, std::vector<BandBin> bins, render::Extend extend)
      : thresholds_(std::move(thresholds)), bins_(std::move(bins)), extend_(extend) {}
  std::vector<double> thresholds_;
  std::vector<BandBin> bins_;
  render::Extend extend_;
};

// A value equal to the top threshold belongs to the last closed bin when no
// bin lies above it, else to the open bin above; a value equal to any other
// threshold belongs to the bin that starts there.
std::expected<IsobandBins, ContourError> build_isoband_bins(std::span<const double> thresholds, render::Extend extend);

}  // namespace velmor::contour
