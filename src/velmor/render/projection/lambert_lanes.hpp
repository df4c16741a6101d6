#pragma once

// The Lambert conformal forward transform, one point at a time and in the
// lanes of the vector unit. Internal to the projection module: every Lambert
// point, single or in a list, goes through lambert_lanes, so that a point
// projects to the same bits however it is asked for.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "velmor/render/projection/projection.hpp"

namespace velmor::render::lambert {

inline constexpr double pi = std::numbers::pi;
inline constexpr double to_rad = pi / 180.0;
inline constexpr double max_lat = 89.999;

// With the C library's functions: for the points the lanes do not take
// (non-finite, within about 0.1 degree of a pole, offsets of a turn and a
// half or more from the central meridian).
inline ProjectedPoint forward_scalar(const MapProjection::LambertConformal& p, double lat, double lon) {
  // An infinite latitude is no point, not a pole.
  const double clamped =
      std::isfinite(lat) ? std::clamp(lat, -max_lat, max_lat) : std::numeric_limits<double>::quiet_NaN();
  const double dlon = wrap_longitude(lon - p.central_lon_deg);
  const double phi = clamped * to_rad;
  const double rho = p.f * EARTH_RADIUS_M / std::pow(std::tan(pi / 4.0 + phi / 2.0), p.n);
  const double theta = p.n * (dlon * to_rad);
  return {rho * std::sin(theta), p.rho0 - rho * std::cos(theta)};
}

// Each point's result depends on that point alone. The vector sine, cosine,
// exp and log differ from the C library's in the last bits only.
void lambert_lanes(const MapProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                   double* x, double* y);
void lambert_lanes(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t count,
                   double* x, double* y);

// lambert_lanes with the vector library's general sine, cosine, log and exp
// where lambert_lanes has forms cut down to the arguments its lanes take: the
// straightforward formula the tests hold it to, bit for bit.
void lambert_lanes_general(const MapProjection::LambertConformal& p, const double* lat, const double* lon,
                           std::size_t count, double* x, double* y);

}  // namespace velmor::render::lambert
