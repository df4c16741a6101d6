#pragma once
// A small lane for the derived map tests: a regular latitude/longitude grid, its projected frame
// in the plane of grid indices (x = column, y = row counted upwards) and fields that rise
// smoothly from one corner to the other.
#include <cmath>
#include <cstddef>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products::test {

inline core::LatLonGrid lane_grid(std::size_t nx, std::size_t ny) {
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(static_cast<float>(45.0 - 0.25 * static_cast<double>(j)));
      lon.push_back(static_cast<float>(-100.0 + 0.25 * static_cast<double>(i)));
    }
  }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

inline render::ProjectedMap index_frame(std::size_t nx, std::size_t ny) {
  render::ProjectedMap m;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      m.x.push_back(static_cast<double>(i));
      m.y.push_back(static_cast<double>(ny - 1 - j));
    }
  }
  m.extent = render::ProjectedExtent{0.0, double(nx - 1), 0.0, double(ny - 1)};
  return m;
}

// A hump in the middle of the grid rising to `peak`.
inline std::vector<double> hump(std::size_t nx, std::size_t ny, double peak) {
  std::vector<double> v;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double dx = (double(i) - 0.5 * double(nx - 1)) / double(nx);
      const double dy = (double(j) - 0.5 * double(ny - 1)) / double(ny);
      v.push_back(peak * std::exp(-8.0 * (dx * dx + dy * dy)));
    }
  }
  return v;
}

inline DerivedComputedFields every_output(std::size_t nx, std::size_t ny) {
  DerivedComputedFields f;
  for (std::size_t o = 0; o < kDerivedOutputCount; ++o) f.grids[o] = hump(nx, ny, 10.0);
  for (DerivedOutput o : {DerivedOutput::SbcapeJkg, DerivedOutput::MlcapeJkg, DerivedOutput::MucapeJkg})
    f[o] = hump(nx, ny, 3500.0);
  f[DerivedOutput::DcapeJkg] = hump(nx, ny, 1800.0);
  f[DerivedOutput::Srh01kmM2s2] = hump(nx, ny, 400.0);
  f[DerivedOutput::Srh03kmM2s2] = hump(nx, ny, 400.0);
  f[DerivedOutput::Ehi01km] = hump(nx, ny, 4.0);
  f[DerivedOutput::Ehi03km] = hump(nx, ny, 4.0);
  f[DerivedOutput::StpFixed] = hump(nx, ny, 4.0);
  return f;
}

}  // namespace velmor::products::test
