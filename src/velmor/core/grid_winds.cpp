/*
 * Turns wind components between a projected grid's axes and true east and north. A projection is
 * reduced to a factor and a reference longitude; each point's longitude then gives an angle, and
 * the angle a plane rotation of the pair. The list forms do this in place, so running them twice
 * over the same data would turn the winds twice.
 */
#include "velmor/core/grid_winds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

namespace velmor::core {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Longitude difference in (−180, 180].
double wrapped_lon_diff(double dlon) {
  // Brings far-off values near first, since adding 360 to a huge one may not change it and the
  // loops would never end. Infinity becomes NaN, which fails both loop tests and is returned.
  if (!(std::abs(dlon) <= 540)) dlon = std::fmod(dlon, 360.0);
  while (dlon <= -180) dlon += 360;
  while (dlon > 180) dlon -= 360;
  return dlon;
}

template <class T>
void rotate_lists(const GridProjection& projection, std::span<const T> lat, std::span<const T> lon, std::span<T> u,
                  std::span<T> v) {
  const GridEastAngle angle(projection);
  if (!angle.turns()) return;
  const std::size_t n = std::min({lat.size(), lon.size(), u.size(), v.size()});
  for (std::size_t k = 0; k < n; ++k) {
    // One bad component leaves both untouched, since each result mixes u and v.
    if (!std::isfinite(u[k]) || !std::isfinite(v[k])) continue;
    const double a = angle.at(double(lon[k]));
    if (!std::isfinite(a)) continue;
    const WindPair e = grid_wind_to_earth(a, double(u[k]), double(v[k]));
    u[k] = static_cast<T>(e.u);
    v[k] = static_cast<T>(e.v);
  }
}

}  // namespace

double lambert_cone_constant(double latin1_deg, double latin2_deg) {
  const double p1 = latin1_deg * kDegToRad, p2 = latin2_deg * kDegToRad;
  // Equal latitudes would make the quotient below 0/0.
  if (std::abs(latin1_deg - latin2_deg) < 1e-9) return std::sin(p1);
  // For 30 and 60 degrees this is 0.549 / 0.768, about 0.716, between the sines of the two
  // latitudes.
  const double n = std::log(std::cos(p1) / std::cos(p2)) /
                   std::log(std::tan(std::numbers::pi / 4 + p2 / 2) / std::tan(std::numbers::pi / 4 + p1 / 2));
  return std::isfinite(n) ? n : std::sin(p1);
}

// Other projections keep factor 0, which makes turns() false and at() return 0.
GridEastAngle::GridEastAngle(const GridProjection& projection) {
  if (const auto* l = std::get_if<LambertConformalProjection>(&projection)) {
    factor_ = lambert_cone_constant(l->latin1, l->latin2);
    lov_ = l->lov;
  } else if (const auto* p = std::get_if<PolarStereographicProjection>(&projection)) {
    factor_ = p->south_pole ? -1.0 : 1.0;
    lov_ = p->lov;
  }
}

double GridEastAngle::at(double lon_deg) const {
  if (factor_ == 0) return 0.0;
  // With lov 262.5 and a longitude of -120, the difference -382.5 wraps to -22.5 before it is
  // scaled; unwrapped, a factor other than ±1 would give a wrong angle.
  return factor_ * wrapped_lon_diff(lon_deg - lov_) * kDegToRad;
}

double grid_east_angle(const GridProjection& projection, double /*lat_deg*/, double lon_deg) {
  return GridEastAngle(projection).at(lon_deg);
}

bool grid_axes_turn(const GridProjection& projection) {
  return std::holds_alternative<LambertConformalProjection>(projection) ||
         std::holds_alternative<PolarStereographicProjection>(projection);
}

WindPair grid_wind_to_earth(double a, double u, double v) {
  const double c = std::cos(a), s = std::sin(a);
  // Projects the wind on east (c, s) and north (-s, c). At a = 90 degrees, (1, 0) becomes (0, -1).
  return {u * c + v * s, -u * s + v * c};
}

WindPair earth_wind_to_grid(double a, double u, double v) {
  const double c = std::cos(a), s = std::sin(a);
  // The transpose of the rotation above, so the same angle undoes it up to rounding.
  return {u * c - v * s, u * s + v * c};
}

void rotate_grid_winds_to_earth(const GridProjection& projection, std::span<const float> lat,
                                std::span<const float> lon, std::span<float> u, std::span<float> v) {
  rotate_lists(projection, lat, lon, u, v);
}

void rotate_grid_winds_to_earth(const GridProjection& projection, std::span<const double> lat,
                                std::span<const double> lon, std::span<double> u, std::span<double> v) {
  rotate_lists(projection, lat, lon, u, v);
}

}  // namespace velmor::core
