#pragma once
// The per-point forward transforms of the WRF projections, shared by the scalar path and the
// vector lanes (which fall back to these for the points they do not take). Internal to the
// projection module.
#include <cmath>
#include <numbers>

#include "velmor/python/wrf_render/projection.hpp"

namespace velmor::python::wrf_formulas {

inline constexpr double pi = std::numbers::pi;
inline constexpr double deg = pi / 180.0;
inline constexpr double R = kWrfEarthRadiusM;

// The offset from the central meridian in radians, taken into [-pi, pi). Offsets already in
// range are kept bit for bit.
inline double wrap_offset(double d) {
  if (d >= -pi && d < pi) return d;
  const double w = d - 2.0 * pi * std::floor((d + pi) / (2.0 * pi));
  return w >= pi ? w - 2.0 * pi : w;  // rounding can land on +pi itself
}

inline PlanePoint forward(const WrfProjection::LambertConformal& p, double lat, double lon) {
  const double rho = R * p.f / std::pow(std::tan(pi / 4.0 + lat * deg / 2.0), p.n);
  const double theta = p.n * wrap_offset(lon * deg - p.lambda0);
  return {rho * std::sin(theta), p.rho0 - rho * std::cos(theta)};
}

inline PlanePoint forward(const WrfProjection::PolarStereographic& p, double lat, double lon) {
  const double phi = lat * deg;
  const double dlon = (lon - p.stand_lon) * deg;
  if (p.north) {
    const double rho = p.k * std::tan(pi / 4.0 - phi / 2.0);
    return {rho * std::sin(dlon), -rho * std::cos(dlon)};
  }
  const double rho = p.k * std::tan(pi / 4.0 + phi / 2.0);
  return {rho * std::sin(dlon), rho * std::cos(dlon)};
}

inline PlanePoint forward(const WrfProjection::Mercator& p, double lat, double lon) {
  return {p.c * wrap_offset(lon * deg - p.cen_lon * deg), p.c * std::log(std::tan(pi / 4.0 + lat * deg / 2.0))};
}

inline PlanePoint forward(const WrfProjection::LatitudeLongitude&, double lat, double lon) { return {lon, lat}; }

// Lambert over [begin, end) of the lists, one point at a time.
inline void lambert_scalar(const WrfProjection::LambertConformal& p, const double* lat, const double* lon,
                           std::size_t begin, std::size_t end, double* x, double* y) {
  for (std::size_t i = begin; i < end; ++i) {
    const PlanePoint q = forward(p, lat[i], lon[i]);
    x[i] = q.x;
    y[i] = q.y;
  }
}

// Lambert over whole lists in the lanes of the vector unit (the points near a pole, beyond
// the vector functions' ranges or not finite go through lambert_scalar). The vector sine,
// cosine, exp and log differ from the C library's in the last bits only, so the results are
// within a few units in the last place of the scalar ones.
void lambert_lanes(const WrfProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                   double* x, double* y);

}  // namespace velmor::python::wrf_formulas
