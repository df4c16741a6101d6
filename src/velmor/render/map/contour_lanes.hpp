#pragma once

// The scan of a contour layer's grid in the lanes of the vector unit: where
// each value lies among levels a fixed step apart, and which cells of a row
// may span a level.

#include <cstddef>
#include <cstdint>

namespace velmor::render::contour_lanes {

// Levels a fixed step apart: `count` (1 to 126) strictly increasing finite
// levels with (levels[k] - first) * inv_step within level_slack of k for
// every k, first = levels[0] and inv_step > 0.
struct SteppedLevels {
  const double* levels = nullptr;
  std::size_t count = 0;
  double first = 0.0, inv_step = 1.0;
};
inline constexpr double level_slack = 1e-6;

// Writes each value's level code: 0 when it is not finite, else
// lower_bound + upper_bound + 1 of it in the levels, so 2k + 1 strictly
// between levels k - 1 and k and 2k + 2 on level k. t = (v - first) *
// inv_step never decreases as v grows, and level k has t within level_slack
// of k: a value whose t lies at least 1e-3 from the nearest whole number k in
// [0, count - 1] is below level k when t < k and above it when t > k, and
// only the values nearer than that are compared with level k itself.
void level_codes(const double* values, std::size_t n, const SteppedLevels& levels, std::uint8_t* codes);
// The same codes for the values double(values[i] * scale), the product taken in single
// precision and widened (exact).
void level_codes(const float* values, float scale, std::size_t n, const SteppedLevels& levels, std::uint8_t* codes);

// The cells of one row that may span a level, from the codes of its two grid
// rows (count + 1 each): bit i % 64 of `maybe[i / 64]` (i < count) is cleared
// when no corner of cell i is finite, or when all its finite corners share
// one odd code (all strictly between the same two levels), and set
// otherwise. `maybe` holds (count + 63) / 64 words, all overwritten.
void cells_maybe_spanning(const std::uint8_t* lower, const std::uint8_t* upper, std::size_t count,
                          std::uint64_t* maybe);

}  // namespace velmor::render::contour_lanes
