#pragma once

// Wind components for drawing in a projected frame. Barbs and streamlines
// read u and v as the frame's x (right) and y (up); winds resolved toward
// east and north must first be turned by the frame's angle at each point,
// and winds resolved along a grid's own axes by the difference of the grid's
// angle and the frame's. Conformal frames (Lambert, polar stereographic,
// Mercator) only turn; the frames that are not (Albers, Robinson) also
// stretch a direction, so there the components follow the frame's local
// derivatives and keep their speed. A geographic frame draws east and north
// as they are.

#include <optional>
#include <span>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::render {

// The angle, radians counter-clockwise, from the frame's x axis to east at a
// point, for the frames that only turn (0 for Geographic and Mercator); none
// for Albers and Robinson.
std::optional<double> frame_east_angle(const MapProjection& frame, double lat, double lon);

// An east/north wind at a point in the frame's x and y, of the same speed.
// Non-finite components or coordinates give non-finite output.
ProjectedPoint earth_wind_in_frame(const MapProjection& frame, double lat, double lon, double u, double v);

struct FrameWindSource {
  std::span<const float> lat, lon, u, v;  // one grid, point for point
  float scale = 1.0f;                     // applied to the components (metres per second to knots, say)
  // Set when u and v lie along this grid's x and y axes rather than east and north.
  const core::GridProjection* grid_axes = nullptr;
};

struct FrameWinds {
  std::vector<float> u, v;
};

// The components in the frame's x and y, times the scale, for the shortest
// of the four lists; none when no point turns by more than a millionth of a
// radian, so that the components can be drawn as they stand (a grid-relative
// wind in the frame of its own grid, an east/north wind in a geographic
// frame).
std::optional<FrameWinds> winds_in_frame(const MapProjection& frame, const FrameWindSource& source);

}  // namespace velmor::render
