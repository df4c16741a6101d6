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

#include "velmor/core/grid_winds.hpp"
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

// How winds turn into a frame's axes, with the frame's and the grid's constants
// worked out once for many points.
class FrameWindTurner {
 public:
  // None where nothing turns at any point: east and north in a frame whose
  // axes are east and north (geographic, Mercator), winds along a grid's axes
  // in the frame of that grid's own cone and meridian. `grid_axes` is set when
  // u and v lie along that grid's x and y axes rather than east and north.
  static std::optional<FrameWindTurner> make(const MapProjection& frame, const core::GridProjection* grid_axes);

  // The wind (u, v) at a point in the frame's x and y, of the same speed. A
  // non-finite component or coordinate leaves the pair as it is, and so does a
  // turn below a millionth of a radian in a frame that only turns.
  ProjectedPoint at(double lat, double lon, double u, double v) const;

  // For the frames that only turn: the angle, radians counter-clockwise, by
  // which a wind turns at a longitude (it depends on nothing else there).
  bool only_turns() const { return !stretches_; }
  double angle_at(double lon) const;

 private:
  FrameWindTurner() = default;
  MapProjection frame_;
  bool stretches_ = false;
  double factor_ = 0.0, meridian_ = 0.0;  // the frame's turn: factor · (lon − meridian)
  std::optional<core::GridEastAngle> grid_;
};

// A wind's components in single precision, as a list of them holds them.
struct FloatWind {
  float u = 0.0f, v = 0.0f;
};

// Winds drawn turned into the map frame's axes: a wind layer turns each wind
// it reads (a barb's point, the corners of the cell a streamline steps
// through) where it stands, so the work follows what is drawn rather than the
// grid. The coordinates are those of the winds' grid, point for point, and lent:
// they must outlive the render.
struct FrameWindTurn {
  MapProjection frame;
  std::span<const float> lat, lon;
  // Set when u and v lie along this grid's x and y axes rather than east and north.
  std::optional<core::GridProjection> grid_axes;
};

// The turn a layer reads winds with: the turner and the lent coordinates.
struct LayerWindTurn {
  FrameWindTurner turner;
  std::span<const float> lat, lon;

  // Grid point k's wind (u, v) times `scale` (in single precision, as an
  // unturned layer draws it), turned into the frame's axes and rounded to
  // single precision; past the coordinates, non-finite.
  FloatWind at(std::size_t k, float u, float v, float scale) const;
};

// None where the frame turns nothing (see FrameWindTurner::make).
std::optional<LayerWindTurn> layer_wind_turn(const std::optional<FrameWindTurn>& turn);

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
// frame). The turn's sine and cosine are taken once per distinct longitude
// met in turn (a latitude/longitude grid's columns), not at every point.
std::optional<FrameWinds> winds_in_frame(const MapProjection& frame, const FrameWindSource& source);

}  // namespace velmor::render
