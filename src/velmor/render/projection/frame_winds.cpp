#include "velmor/render/projection/frame_winds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "velmor/core/grid_winds.hpp"

namespace velmor::render {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Smaller turns leave a drawn barb where it is to well below a pixel.
constexpr double kNoTurn = 1e-6;

// The frame's local derivatives by central differences of a thousandth of a
// degree: x and y per unit of distance east and north, then the wind along
// them scaled back to its own speed. Half a turn from the central meridian the
// frame is cut, and a neighbour past the cut lands on the far edge: within two
// steps of it the east difference is one-sided, towards the centre.
ProjectedPoint stretched_wind(const MapProjection& frame, double lat, double lon, double u, double v) {
  constexpr double d = 1e-3;
  const double south = std::max(lat - d, -89.999), north = std::min(lat + d, 89.999);
  if (!(north > south)) return {kNan, kNan};
  const double c = std::max(std::cos(lat * kDegToRad), 1e-6);
  const double meridian = std::visit([](const auto& k) { return k.central_lon_deg; }, frame.kind);
  const double from_centre = wrap_longitude(lon - meridian);
  double east = lon + d, west = lon - d, span = 2 * d;
  if (from_centre > 180.0 - 2 * d) {
    east = lon;
    span = d;
  } else if (from_centre < -180.0 + 2 * d) {
    west = lon;
    span = d;
  }
  const ProjectedPoint e1 = project_point(frame, lat, east), e0 = project_point(frame, lat, west);
  const ProjectedPoint n1 = project_point(frame, north, lon), n0 = project_point(frame, south, lon);
  const double ex = (e1.x - e0.x) / (span * c), ey = (e1.y - e0.y) / (span * c);
  const double nx = (n1.x - n0.x) / (north - south), ny = (n1.y - n0.y) / (north - south);
  const double wx = u * ex + v * nx, wy = u * ey + v * ny;
  const double speed = std::hypot(u, v), drawn = std::hypot(wx, wy);
  if (speed == 0) return {0, 0};
  if (!std::isfinite(drawn) || drawn == 0) return {kNan, kNan};
  return {wx * speed / drawn, wy * speed / drawn};
}

// How a frame that only turns does so: east lies `factor` times the longitude from
// `meridian` counter-clockwise from its x axis (factor 0 for the frames whose axes are
// east and north). None for the frames that stretch.
struct FrameTurn {
  double factor = 0.0, meridian = 0.0;
};

std::optional<FrameTurn> frame_turn(const MapProjection& frame) {
  if (const auto* l = std::get_if<MapProjection::LambertConformal>(&frame.kind))
    return FrameTurn{l->n, l->central_lon_deg};
  if (const auto* p = std::get_if<MapProjection::PolarStereographic>(&frame.kind))
    return FrameTurn{p->south_pole ? -1.0 : 1.0, p->central_lon_deg};
  if (std::holds_alternative<MapProjection::Geographic>(frame.kind) ||
      std::holds_alternative<MapProjection::Mercator>(frame.kind))
    return FrameTurn{};
  return std::nullopt;
}

// The turn's angle at a longitude, radians.
double turn_at(const FrameTurn& t, double lon) { return t.factor * wrap_longitude(lon - t.meridian) * kDegToRad; }

// The frame turns exactly as the grid does at every longitude: a Lambert frame
// of the grid's cone and meridian, or a polar stereographic one about the
// same pole and meridian.
bool turns_as_grid(const std::optional<FrameTurn>& turn, const core::GridEastAngle& grid) {
  if (!turn || turn->factor == 0.0) return false;
  return std::abs(turn->factor - grid.factor()) < 1e-12 && std::abs(wrap_longitude(turn->meridian - grid.lov())) < 1e-9;
}

}  // namespace

std::optional<double> frame_east_angle(const MapProjection& frame, double /*lat*/, double lon) {
  const auto turn = frame_turn(frame);
  if (!turn) return std::nullopt;
  // Exactly 0 where the axes are east and north, whatever the sign of the longitude.
  return turn->factor == 0.0 ? 0.0 : turn_at(*turn, lon);
}

ProjectedPoint earth_wind_in_frame(const MapProjection& frame, double lat, double lon, double u, double v) {
  if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(u) || !std::isfinite(v)) return {kNan, kNan};
  if (const auto a = frame_east_angle(frame, lat, lon)) {
    const core::WindPair w = core::earth_wind_to_grid(*a, u, v);
    return {w.u, w.v};
  }
  return stretched_wind(frame, lat, lon, u, v);
}

std::optional<FrameWinds> winds_in_frame(const MapProjection& frame, const FrameWindSource& source) {
  const std::size_t n = std::min({source.lat.size(), source.lon.size(), source.u.size(), source.v.size()});
  const std::optional<FrameTurn> turn = frame_turn(frame);
  const bool stretches = !turn;
  std::optional<core::GridEastAngle> grid;
  if (source.grid_axes != nullptr && core::grid_axes_turn(*source.grid_axes)) grid.emplace(*source.grid_axes);
  // East and north drawn in a frame whose axes are east and north: nothing to work out.
  const bool axes_east_north = std::holds_alternative<MapProjection::Geographic>(frame.kind) ||
                               std::holds_alternative<MapProjection::Mercator>(frame.kind);
  if (axes_east_north && !grid) return std::nullopt;
  // Grid-relative winds in the frame of their own grid.
  if (grid && turns_as_grid(turn, *grid)) return std::nullopt;
  FrameWinds out;
  out.u.resize(n);
  out.v.resize(n);
  bool turned = stretches && n > 0;
  const double scale = source.scale;
  for (std::size_t k = 0; k < n; ++k) {
    const double u = source.u[k], v = source.v[k], lat = source.lat[k], lon = source.lon[k];
    double x = u, y = v;
    if (std::isfinite(u) && std::isfinite(v) && std::isfinite(lat) && std::isfinite(lon)) {
      const double from_grid = grid ? grid->at(lon) : 0.0;
      if (stretches) {
        const core::WindPair e = core::grid_wind_to_earth(from_grid, u, v);
        const ProjectedPoint w = stretched_wind(frame, lat, lon, e.u, e.v);
        x = w.x;
        y = w.y;
      } else {
        // Both frames turn only: the grid's axes to east, east to the frame's.
        const double a = turn_at(*turn, lon) - from_grid;
        if (std::abs(a) > kNoTurn) {
          turned = true;
          const core::WindPair w = core::earth_wind_to_grid(a, u, v);
          x = w.u;
          y = w.v;
        }
      }
    }
    out.u[k] = static_cast<float>(x * scale);
    out.v[k] = static_cast<float>(y * scale);
  }
  if (!turned) return std::nullopt;
  return out;
}

}  // namespace velmor::render
