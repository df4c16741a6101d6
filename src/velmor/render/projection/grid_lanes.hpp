#pragma once

// Whole-grid passes over coordinate and value lists in the lanes of the
// vector unit: the finite range of a list, the sums behind the circular mean
// of longitudes, the finite box of projected points, and float lists widened
// to double. All but the sums give exactly what a plain loop gives (a zero
// bound may come out with either sign).

#include <cstddef>
#include <span>

namespace velmor::render::grid_lanes {

struct Range {
  double min = 0.0, max = 0.0;
  bool any = false;  // a finite value was seen; min and max are meaningless without one
};

// The smallest and largest finite value.
Range finite_range(std::span<const float> values);

// The box of the points whose x and y are both finite.
struct Box {
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  bool any = false;
};
Box finite_box(std::span<const double> x, std::span<const double> y);

// Sums of the sine and cosine of the finite longitudes (degrees); the vector
// functions and the order of the additions differ from a plain loop in the
// last bits.
struct Direction {
  double sin_sum = 0.0, cos_sum = 0.0;
  bool any = false;
};
Direction longitude_direction(std::span<const float> lons);

// out[i] = double(in[i]) for the shorter length.
void widen(std::span<const float> in, std::span<double> out);

}  // namespace velmor::render::grid_lanes
