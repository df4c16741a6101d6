#pragma once
// Where target coordinates fall on a fixed-grid scan-angle axis (ascending or descending):
// the cell's two indices and the share of the upper one, for bilinear sampling.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmor::products {

struct AxisPosition {
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;  // lower + 1, except on a one-element axis (both 0)
  float fraction = 0.0f;    // in [0, 1], towards `upper`
  bool operator==(const AxisPosition&) const = default;
};

// The position of `target` on `axis`; none off the axis or for a target that is not finite.
// A one-element axis holds only targets within 1e-10 of its value.
std::optional<AxisPosition> axis_position(std::span<const double> axis, double target);

// One position per target, in target order.
std::vector<std::optional<AxisPosition>> axis_samples(std::span<const double> axis, std::span<const double> targets);

}  // namespace velmor::products
