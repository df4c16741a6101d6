#pragma once
// Small surface and pressure bundles of plausible values for the derived computation tests:
// a regular 0.25-degree latitude/longitude grid, north row first, and a standard-atmosphere
// column with a warm moist ground and a wind that veers and strengthens with height.
#include <cmath>
#include <cstddef>
#include <vector>

#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"

namespace velmor::products::test {

inline SurfaceFields surface_bundle(std::size_t nx, std::size_t ny) {
  SurfaceFields s;
  s.nx = nx;
  s.ny = ny;
  s.projection = core::LatitudeLongitudeProjection{};
  const std::size_t n = nx * ny;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      s.lat.push_back(40.0 - 0.25 * static_cast<double>(j));
      s.lon.push_back(-100.0 + 0.25 * static_cast<double>(i));
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    const double w = static_cast<double>(c) / static_cast<double>(n);
    s.psfc_pa.push_back(100500.0 - 300.0 * w);
    s.orog_m.push_back(50.0 + 20.0 * w);
    s.t2_k.push_back(303.0 + 2.0 * w);
    s.q2_kgkg.push_back(0.016 + 0.002 * w);
    s.u10_ms.push_back(2.0 + w);
    s.v10_ms.push_back(6.0 - w);
  }
  return s;
}

inline constexpr double kLevels[] = {1000, 925, 850, 700, 500, 400, 300, 250, 200};

inline PressureFields pressure_bundle(std::size_t nx, std::size_t ny) {
  PressureFields p;
  const std::size_t n = nx * ny;
  for (double mb : kLevels) {
    p.pressure_levels_hpa.push_back(mb);
    const double z = 44330.0 * (1.0 - std::pow(mb / 1013.25, 0.1903));
    for (std::size_t c = 0; c < n; ++c) {
      const double w = static_cast<double>(c) / static_cast<double>(n);
      p.gh_m_3d.push_back(z + 5.0 * w);
      p.temperature_c_3d.push_back(28.0 + 2.0 * w - 0.0072 * z);
      p.qvapor_kgkg_3d.push_back(std::max(0.015 * std::exp(-z / 2500.0), 1e-5));
      p.u_ms_3d.push_back(3.0 + 0.004 * z + w);
      p.v_ms_3d.push_back(8.0 * std::exp(-z / 3000.0) - 1.0 + 0.5 * w);
    }
  }
  return p;
}

}  // namespace velmor::products::test
