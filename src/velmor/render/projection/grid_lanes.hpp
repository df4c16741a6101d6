#pragma once

// Whole-grid passes over coordinate and value lists in the lanes of the
// vector unit: the finite range of a list, the sums behind the circular mean
// of longitudes, the finite box of projected points, and float lists widened
// to double. All but the sums give exactly what a plain loop gives (a zero
// bound may come out with either sign).

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor/render/projection/projection.hpp"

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
Box finite_box(std::span<const float> x, std::span<const float> y);

// project_points of a Lambert projection and finite_box of the points it
// gives, in one pass while they are still in the vector unit's registers.
Box project_lambert_boxed(const MapProjection::LambertConformal& p, std::span<const float> lats,
                          std::span<const float> lons, std::span<double> x, std::span<double> y);

// The box of the projected points (x, y both finite) whose geographic point
// the test contains, as GeoBoundsTest::contains decides it point by point.
Box box_inside(std::span<const float> lats, std::span<const float> lons, std::span<const double> x,
               std::span<const double> y, const GeoBoundsTest& test);

// project_points of a Lambert projection and box_inside of the points it
// gives, in one pass.
Box project_lambert_box_inside(const MapProjection::LambertConformal& p, std::span<const float> lats,
                               std::span<const float> lons, std::span<double> x, std::span<double> y,
                               const GeoBoundsTest& test);

// Sums of the sine and cosine of the finite longitudes (degrees); the vector
// functions and the order of the additions differ from a plain loop in the
// last bits.
struct Direction {
  double sin_sum = 0.0, cos_sum = 0.0;
  bool any = false;
};
Direction longitude_direction(std::span<const float> lons);
// The same sums through the vector library's general sine and cosine, where
// longitude_direction takes forms cut down to longitudes within (-179.9,
// 179.9): the formula the tests hold it to, bit for bit.
Direction longitude_direction_general(std::span<const float> lons);

// out[i] = double(in[i]) for the shorter length.
void widen(std::span<const float> in, std::span<double> out);

// Where projected points fall on a frame of w x h pixels showing the extent
// [x_min, x_min + dx] x [y_min, y_min + dy], y upwards: u = (x - x_min) / dx,
// v = 1 - (y - y_min) / dy, px = u * last_x, py = v * last_y, in that order of
// operations, and whether u and v lie in [-0.1, 1.1] and (px, py) in
// [0, w) x [0, h) (NaN fails). n points; px, py and inside take n entries
// each (inside 1 or 0).
struct FrameScale {
  double x_min, dx, y_min, dy, last_x, last_y, w, h;
};
void frame_positions(const double* x, const double* y, std::size_t n, const FrameScale& f, double* px, double* py,
                     std::uint8_t* inside);

}  // namespace velmor::render::grid_lanes
