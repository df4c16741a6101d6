#pragma once

// The speed of a wind from its two components, over a whole grid in the
// lanes of the vector unit.

#include <cstddef>

namespace velmor::products::speed_lanes {

// out[i] = float(std::sqrt(double(u[i]) * u[i] + double(v[i]) * v[i]) * scale)
// for i < n, every step in double precision and in that order, so every
// vector unit gives the bits of that scalar expression (square roots are
// correctly rounded in both). `out` may not overlap u or v.
void scaled_speeds(const float* u, const float* v, std::size_t n, double scale, float* out);

}  // namespace velmor::products::speed_lanes
