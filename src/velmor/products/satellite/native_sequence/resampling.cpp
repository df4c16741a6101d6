/*
 * Spreads output pixels over a window of a source axis and reads a channel's blended value at one
 * output pixel. The sampler already carries a position for each output column and row, so sampling
 * only fetches four corners and hands them to sample_lanes. Index arithmetic saturates rather than
 * wraps, which turns an out-of-range position into NaN.
 */
#include "velmor/products/satellite/native_sequence/resampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/products/satellite/native_sequence/sample_lanes.hpp"

namespace velmor::products {

namespace {

std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

// The position's index as a size; a value beyond the platform's range is out of every window.
std::size_t as_index(std::uint64_t v) {
  return v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max() : std::size_t(v);
}

}  // namespace

std::vector<double> resample_axis(std::span<const double> axis, std::size_t first, std::size_t last,
                                  std::size_t count) {
  std::vector<double> out;
  if (count == 0 || axis.empty()) return out;
  out.reserve(count);
  const std::size_t span = last >= first ? last - first : 0;
  const double n = double(span) + 1.0;
  const std::size_t top = axis.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // For window 10 to 13 (n = 4) and count 2, p is 0.5 and 2.5, so the pixels sit at 10.5 and
    // 12.5. With count 8 the outer pixels fall at -0.25 and 3.25, and the next line limits them to
    // 0 and 3.
    double p = ((double(i) + 0.5) * n) / double(count) - 0.5;
    p = std::min(std::max(p, 0.0), double(span)) + double(first);
    const double floor_p = std::floor(p);
    const std::size_t lo = std::min(std::size_t(floor_p), top);
    const std::size_t hi = std::min(std::size_t(std::ceil(p)), top);
    const double f = p - floor_p;
    out.push_back(f * axis[hi] + (1.0 - f) * axis[lo]);
  }
  return out;
}

float sample_channel_pixel(const ChannelSampler& s, std::size_t column, std::size_t row) {
  if (column >= s.column_positions.size() || row >= s.row_positions.size()) return NAN;
  const std::optional<AxisPosition>& cx = s.column_positions[column];
  const std::optional<AxisPosition>& ry = s.row_positions[row];
  if (!cx || !ry) return NAN;
  const std::size_t n = s.values.size();
  const auto at = [&](std::uint64_t c, std::uint64_t r) {
    // A wrapped sum or product could land on a valid but unrelated cell; the saturated maximum
    // always fails the i < n test.
    const std::size_t i = saturating_add(as_index(c), saturating_mul(s.width, as_index(r)));
    return i < n ? s.values[i] : NAN;
  };
  const float s00 = at(cx->lower, ry->lower), s10 = at(cx->upper, ry->lower);
  const float s01 = at(cx->lower, ry->upper), s11 = at(cx->upper, ry->upper);
  return sample_lanes::blend_corners(s00, s10, s01, s11, cx->fraction, 1.0f - cx->fraction, ry->fraction,
                                     1.0f - ry->fraction);
}

}  // namespace velmor::products
