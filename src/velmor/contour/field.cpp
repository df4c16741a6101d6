/*
 * Turns raw values, levels and thresholds into checked objects. The constructors of those types
 * are private, so a ContourField, ContourLevels or IsobandBins can only be first built by passing
 * the checks here. A failed check returns the first error found and builds nothing. Isoline levels
 * and band thresholds share one finiteness and order check, after which the thresholds are cut
 * into bins.
 */
#include "velmor/contour/field.hpp"

#include <cmath>

namespace velmor::contour {

namespace {

// Shared by isoline levels and band thresholds: all finite first, then order.
std::expected<void, ContourError> check_ascending_finite(std::span<const double> levels) {
  // A NaN makes the <= in the second loop false, so the order check alone would let it through.
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (!std::isfinite(levels[i])) return std::unexpected(ContourError::level_not_finite(i, levels[i]));
  for (std::size_t i = 0; i + 1 < levels.size(); ++i)
    if (levels[i + 1] <= levels[i])
      return std::unexpected(ContourError::levels_not_ascending(i, levels[i], levels[i + 1]));
  return {};
}

}  // namespace

std::expected<ContourField, ContourError> new_contour_field(ContourGrid grid, std::vector<double> values) {
  const std::size_t expected = grid.points().size();
  if (values.size() != expected) return std::unexpected(ContourError::value_count_mismatch(expected, values.size()));
  return ContourField(std::move(grid), std::move(values));
}

std::optional<std::array<double, 4>> cell_corner_values(const ContourField& field, std::size_t col, std::size_t row) {
  const ContourGrid& g = field.grid();
  // new_contour_grid refuses shapes below 2x2, so these subtractions do not wrap, whereas col + 1
  // would wrap for the largest possible col.
  if (col >= g.nx() - 1 || row >= g.ny() - 1) return std::nullopt;
  return std::array<double, 4>{field.value(col, row), field.value(col + 1, row), field.value(col + 1, row + 1),
                               field.value(col, row + 1)};
}

std::expected<ContourLevels, ContourError> validate_isoline_levels(std::span<const double> levels) {
  if (levels.empty()) return std::unexpected(ContourError::no_levels());
  if (auto ok = check_ascending_finite(levels); !ok) return std::unexpected(ok.error());
  return ContourLevels(std::vector<double>(levels.begin(), levels.end()));
}

std::expected<IsobandBins, ContourError> build_isoband_bins(std::span<const double> thresholds, render::Extend extend) {
  if (thresholds.size() < 2) return std::unexpected(ContourError::too_few_thresholds());
  if (auto ok = check_ascending_finite(thresholds); !ok) return std::unexpected(ok.error());
  const std::size_t n = thresholds.size();
  const bool below = render::extends_min(extend);
  const bool above = render::extends_max(extend);
  std::vector<BandBin> bins;
  bins.reserve(n - 1 + (below ? 1 : 0) + (above ? 1 : 0));
  if (below) bins.push_back({std::nullopt, thresholds[0], 0, false});
  // Thresholds 0, 10, 20 without extension give [0, 10) and [10, 20]. Extended both ways they give
  // below 0, [0, 10), [10, 20) and 20 upwards, so 20 still has exactly one bin.
  for (std::size_t i = 0; i + 1 < n; ++i) bins.push_back({thresholds[i], thresholds[i + 1], 0, i + 2 == n && !above});
  if (above) bins.push_back({thresholds[n - 1], std::nullopt, 0, true});
  // Numbered last, because an open bin below shifts the others by one.
  for (std::size_t i = 0; i < bins.size(); ++i) bins[i].index = i;
  return IsobandBins(std::vector<double>(thresholds.begin(), thresholds.end()), std::move(bins), extend);
}

}  // namespace velmor::contour
