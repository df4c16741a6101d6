/*
 * Finds the cell of a sorted axis that holds a coordinate by bisection, then its linear weight;
 * the list form repeats this for each target.
 */
#include "velmor/products/satellite/rgb/axis.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::products {

std::optional<AxisPosition> axis_position(std::span<const double> s, double t) {
  const std::size_t n = s.size();
  if (n == 0) return std::nullopt;
  if (n == 1) {
    if (std::isfinite(t) && std::fabs(t - s[0]) <= 1e-10) return AxisPosition{0, 0, 0.0f};
    return std::nullopt;
  }
  if (!std::isfinite(t)) return std::nullopt;
  const bool ascending = s[n - 1] >= s[0];
  if (ascending ? (t < s[0] || t > s[n - 1]) : (t > s[0] || t < s[n - 1])) return std::nullopt;
  std::size_t lower = 0, upper = n - 1;
  // The target stays between s[lower] and s[upper] throughout. One equal to an inner node becomes
  // the lower end: 1 on {0, 1, 2} gives cell 1..2 with fraction 0.
  while (upper - lower > 1) {
    const std::size_t mid = (lower + upper) / 2;
    if (ascending ? t >= s[mid] : s[mid] >= t)
      lower = mid;
    else
      upper = mid;
  }
  const double d = s[upper] - s[lower];
  // The signs cancel on a descending axis: 9.5 in the cell 10..8 gives -0.5 / -2 = 0.25. A cell of
  // nearly no width takes 0, avoiding a division by zero.
  const float fraction = std::fabs(d) <= 1e-15 ? 0.0f : float(std::clamp((t - s[lower]) / d, 0.0, 1.0));
  return AxisPosition{lower, upper, fraction};
}

std::vector<std::optional<AxisPosition>> axis_samples(std::span<const double> axis, std::span<const double> targets) {
  std::vector<std::optional<AxisPosition>> out;
  out.reserve(targets.size());
  for (double t : targets) out.push_back(axis_position(axis, t));
  return out;
}

}  // namespace velmor::products
