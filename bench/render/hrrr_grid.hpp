#pragma once

// The 1,905,141 points of the HRRR CONUS grid (1799 x 1059 at 3 km on a
// Lambert conformal plane): first point 21.138123 N, 237.280472 E, both
// standard parallels 38.5 N, central meridian 262.5 E, rows northward.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor/render/projection/projection.hpp"

namespace velmor::bench {

inline constexpr std::uint32_t hrrr_nx = 1799, hrrr_ny = 1059;
inline constexpr double hrrr_dx = 3000.0;

inline void hrrr_points(std::vector<float>& lats, std::vector<float>& lons) {
  using namespace velmor::render;
  const MapProjection plane{lambert_conformal_constants(38.5, 38.5, -97.5, 38.5)};
  const ProjectedPoint first = project_point(plane, 21.138123, 237.280472);
  const InverseProjection inverse(plane);
  lats.resize(std::size_t(hrrr_nx) * hrrr_ny);
  lons.resize(lats.size());
  for (std::uint32_t j = 0; j < hrrr_ny; ++j) {
    const auto row = inverse.row(first.y + hrrr_dx * j);
    for (std::uint32_t i = 0; i < hrrr_nx; ++i) {
      const auto g = inverse.at(row, first.x + hrrr_dx * i);
      const std::size_t k = std::size_t(j) * hrrr_nx + i;
      lats[k] = g ? float(g->lat) : NAN;
      lons[k] = g ? float(g->lon) : NAN;
    }
  }
}

}  // namespace velmor::bench
