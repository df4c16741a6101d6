#pragma once

// Floats made integers the way pixel and grid-index arithmetic needs them:
// NaN gives 0, values beyond the integer type's range stop at its ends, and
// everything else is truncated toward zero (callers floor, ceil or round
// first). Wide integers narrowed the same way stop at the narrow type's ends.

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace velmor::render {

template <std::integral I>
I saturate_cast(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = double(std::numeric_limits<I>::min());
  constexpr double hi = double(std::numeric_limits<I>::max());  // rounds up to 2^64 for 64-bit types
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return I(v);
}

template <std::integral I, std::integral J>
constexpr I saturate_cast(J v) {
  if (std::cmp_less(v, std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (std::cmp_greater(v, std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return I(v);
}

}  // namespace velmor::render
