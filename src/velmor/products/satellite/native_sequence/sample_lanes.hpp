#pragma once
// The bilinear samples of one output row of one channel in the lanes of the vector unit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace velmor::products::sample_lanes {

// The bilinear blend of four corners in single precision with the column's weights fx and rx
// (1 - fx) and the row's fy and ry (1 - fy) when all four are finite; else the first finite of
// s00, s10, s01, s11 unweighted, NaN when none is.
inline float blend_corners(float s00, float s10, float s01, float s11, float fx, float rx, float fy, float ry) {
  if (std::isfinite(s00) && std::isfinite(s10) && std::isfinite(s01) && std::isfinite(s11)) {
    const float top = s00 * rx + s10 * fx;
    const float bottom = s01 * rx + s11 * fx;
    return bottom * fy + top * ry;
  }
  for (float v : {s00, s10, s01, s11})
    if (std::isfinite(v)) return v;
  return NAN;
}

// For each output column c < n: the corners r0[lower[c]], r0[upper[c]], r1[lower[c]] and
// r1[upper[c]] (rows r0 and r1 of the window, every index inside them) through blend_corners
// with the column's weights fraction[c] and rest[c] and the row's fy and ry, written to out[c].
void blend_row(const float* r0, const float* r1, const std::int32_t* lower, const std::int32_t* upper,
               const float* fraction, const float* rest, float fy, float ry, std::size_t n, float* out);

}  // namespace velmor::products::sample_lanes
