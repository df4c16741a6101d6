#include "velmor/render/projection/frame_winds.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

std::optional<FrameWindTurner> FrameWindTurner::make(const MapProjection& frame,
                                                     const core::GridProjection* grid_axes) {
  FrameWindTurner t;
  t.frame_ = frame;
  const std::optional<FrameTurn> turn = frame_turn(frame);
  t.stretches_ = !turn;
  if (turn) {
    t.factor_ = turn->factor;
    t.meridian_ = turn->meridian;
  }
  if (grid_axes != nullptr && core::grid_axes_turn(*grid_axes)) t.grid_.emplace(*grid_axes);
  // East and north drawn in a frame whose axes are east and north: nothing to work out.
  const bool axes_east_north = std::holds_alternative<MapProjection::Geographic>(frame.kind) ||
                               std::holds_alternative<MapProjection::Mercator>(frame.kind);
  if (axes_east_north && !t.grid_) return std::nullopt;
  // Grid-relative winds in the frame of their own grid.
  if (t.grid_ && turns_as_grid(turn, *t.grid_)) return std::nullopt;
  return t;
}

double FrameWindTurner::angle_at(double lon) const {
  // Both frames turn only: the grid's axes to east, east to the frame's.
  const double from_grid = grid_ ? grid_->at(lon) : 0.0;
  return turn_at(FrameTurn{factor_, meridian_}, lon) - from_grid;
}

ProjectedPoint FrameWindTurner::at(double lat, double lon, double u, double v) const {
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(lat) || !std::isfinite(lon)) return {u, v};
  if (stretches_) {
    const core::WindPair e = core::grid_wind_to_earth(grid_ ? grid_->at(lon) : 0.0, u, v);
    return stretched_wind(frame_, lat, lon, e.u, e.v);
  }
  const double a = angle_at(lon);
  if (!(std::abs(a) > kNoTurn)) return {u, v};
  const core::WindPair w = core::earth_wind_to_grid(a, u, v);
  return {w.u, w.v};
}

FloatWind LayerWindTurn::at(std::size_t k, float u, float v, float scale) const {
  if (k >= lat.size() || k >= lon.size()) return {float(kNan), float(kNan)};
  // Scaled first, as the layer's components are drawn unturned, so that lent components and
  // lists of them converted beforehand turn alike. Rounded into floats, not through a pair of
  // doubles: g++ 12's vectoriser drops a double-float-double round trip of such a pair.
  const ProjectedPoint w = turner.at(lat[k], lon[k], u * scale, v * scale);
  return {static_cast<float>(w.x), static_cast<float>(w.y)};
}

std::optional<LayerWindTurn> layer_wind_turn(const std::optional<FrameWindTurn>& turn) {
  if (!turn) return std::nullopt;
  auto turner = FrameWindTurner::make(turn->frame, turn->grid_axes ? &*turn->grid_axes : nullptr);
  if (!turner) return std::nullopt;
  return LayerWindTurn{std::move(*turner), turn->lat, turn->lon};
}

namespace {

// The cosine and sine of a frame's turn by longitude, kept for the longitudes met last in
// each slot: the points of a latitude/longitude grid share their column's, so a whole grid
// costs one sine and cosine per column. The same values as worked out at each point.
class TurnsByLongitude {
 public:
  struct Turn {
    bool turns = false;  // by more than a millionth of a radian
    double c = 1.0, s = 0.0;
  };

  explicit TurnsByLongitude(const FrameWindTurner& turner) : turner_(turner), slots_(kSlots) {}

  const Turn& at(float lon) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(lon);
    Slot& slot = slots_[(bits * 2654435761u) >> (32 - kSlotBits)];
    if (!slot.filled || slot.bits != bits) {
      const double a = turner_.angle_at(lon);
      slot.filled = true;
      slot.bits = bits;
      slot.turn.turns = std::abs(a) > kNoTurn;
      slot.turn.c = std::cos(a);
      slot.turn.s = std::sin(a);
    }
    return slot.turn;
  }

 private:
  static constexpr unsigned kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;
  struct Slot {
    std::uint32_t bits = 0;
    bool filled = false;
    Turn turn;
  };
  const FrameWindTurner& turner_;
  std::vector<Slot> slots_;
};

}  // namespace

std::optional<FrameWinds> winds_in_frame(const MapProjection& frame, const FrameWindSource& source) {
  const std::size_t n = std::min({source.lat.size(), source.lon.size(), source.u.size(), source.v.size()});
  const std::optional<FrameWindTurner> turner = FrameWindTurner::make(frame, source.grid_axes);
  if (!turner) return std::nullopt;
  const bool stretches = !turner->only_turns();
  std::optional<TurnsByLongitude> turns;
  if (!stretches) turns.emplace(*turner);
  FrameWinds out;
  out.u.resize(n);
  out.v.resize(n);
  bool turned = stretches && n > 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double u = source.u[k], v = source.v[k], lat = source.lat[k], lon = source.lon[k];
    ProjectedPoint w{u, v};
    if (stretches) {
      w = turner->at(lat, lon, u, v);
    } else if (std::isfinite(u) && std::isfinite(v) && std::isfinite(lat) && std::isfinite(lon)) {
      // As FrameWindTurner::at, with the longitude's cosine and sine kept.
      const TurnsByLongitude::Turn& t = turns->at(source.lon[k]);
      if (t.turns) {
        turned = true;
        w = {u * t.c - v * t.s, u * t.s + v * t.c};
      }
    }
    out.u[k] = static_cast<float>(w.x * double(source.scale));
    out.v[k] = static_cast<float>(w.y * double(source.scale));
  }
  if (!turned) return std::nullopt;
  return out;
}

}  // namespace velmor::render
