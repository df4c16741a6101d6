#pragma once
// Wind components on a projected grid. A GRIB2 grid says (in its resolution and component
// flags) whether its u and v are resolved toward east and north or along the grid's own x and
// y axes; regional models on Lambert and polar stereographic grids use the latter, whose axes
// turn away from east by up to tens of degrees across the domain. A direction, or a wind drawn
// in another frame, needs the components turned by the grid's angle at each point.
#include <cstdint>
#include <span>

#include "velmor/core/latlon_grid.hpp"

namespace velmor::core {

// Bit 5 of the resolution and component flags (the 0x08 bit): set when u and v are resolved
// along the grid's x and y axes.
inline constexpr std::uint8_t kGridRelativeWindsFlag = 0x08;
inline bool winds_are_grid_relative(std::uint8_t resolution_flags) {
  return (resolution_flags & kGridRelativeWindsFlag) != 0;
}

// The cone constant of a Lambert conformal grid: sin of the latitude of a tangent cone, the
// secant formula otherwise (conformal on a sphere; the convergence it gives is exact on the
// ellipsoid too to well below a tenth of a degree over a regional grid).
double lambert_cone_constant(double latin1_deg, double latin2_deg);

// The angle, radians counter-clockwise, from the grid's x axis to east at a point: the east
// unit vector in grid axes is (cos a, sin a). Lambert grids turn by n·(lon − lov), polar
// stereographic ones by ±(lon − lov); latitude/longitude and Mercator grids, and projections
// whose angle is not known here, by 0.
double grid_east_angle(const GridProjection& projection, double lat_deg, double lon_deg);

// False for the projections whose axes are east and north everywhere, for which there is
// nothing to turn.
bool grid_axes_turn(const GridProjection& projection);

// grid_east_angle with the projection's constants worked out once, for many points.
class GridEastAngle {
 public:
  explicit GridEastAngle(const GridProjection& projection);
  // Radians; depends on the longitude only.
  double at(double lon_deg) const;
  bool turns() const { return factor_ != 0; }
  // The angle is factor · (lon − lov) with the difference wrapped into (−180, 180].
  double factor() const { return factor_; }
  double lov() const { return lov_; }

 private:
  double factor_ = 0;  // radians of turn per radian of longitude from lov
  double lov_ = 0;
};

struct WindPair {
  double u = 0, v = 0;
};

// Components along the grid's axes to east and north, and the reverse, by the angle above.
WindPair grid_wind_to_earth(double east_angle, double u, double v);
WindPair earth_wind_to_grid(double east_angle, double u, double v);

// Turns grid-relative components to east and north in place at every point of the lists
// (lat, lon, u and v of one grid, the shortest length taken). Non-finite values stay as they
// are; a projection whose axes do not turn leaves the lists untouched.
void rotate_grid_winds_to_earth(const GridProjection& projection, std::span<const float> lat,
                                std::span<const float> lon, std::span<float> u, std::span<float> v);
void rotate_grid_winds_to_earth(const GridProjection& projection, std::span<const double> lat,
                                std::span<const double> lon, std::span<double> u, std::span<double> v);

}  // namespace velmor::core
