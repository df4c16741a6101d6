#pragma once

// The two projected frames the projected map and contour fill tests share: a
// Lambert conformal frame over the contiguous US and a cropped north polar
// stereographic frame over Alaska, each with the PROJ definition of the same
// projection.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "velmor/render/projection/projected_map.hpp"

namespace velmor::render::testing {

using T = ProjectionTemplate;

inline constexpr Rgba wide_graticule = pack_rgba(42, 52, 66, 24);

struct LatLon {
  std::vector<float> lats, lons;
};

// A regular latitude/longitude grid, row-major from the south-west corner.
inline LatLon latlon_grid(double south, double north, std::size_t ny, double west, double east, std::size_t nx) {
  LatLon g;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      g.lats.push_back(float(south + (north - south) * double(r) / double(ny - 1)));
      g.lons.push_back(float(west + (east - west) * double(c) / double(nx - 1)));
    }
  return g;
}

// A grid with the options that frame it.
struct Frame {
  std::string name;
  LatLon grid;
  ProjectedMapOptions options;
  std::string proj;  // the same projection for PROJ
};

// A wide frame (extent class 1) with the clip pads the products use.
inline ProjectedMapOptions wide_options(ProjectionTemplate tmpl, double aspect, double pad) {
  ProjectedMapOptions o;
  o.template_ = tmpl;
  o.target_aspect = aspect;
  o.pad_fraction = pad;
  o.line_clip_pad = 0.1;
  o.polygon_clip_pad = 0.2;
  o.extent_class = 1;
  return o;
}

// Lambert conformal over the contiguous US, the common operational frame.
inline Frame conus_frame() {
  Frame f{"conus", latlon_grid(21.0, 52.0, 17, -125.0, -66.0, 31),
          wide_options(T{T::LambertConformal{33.0, 45.0, -97.0}}, 1.45, 0.04),
          "+proj=lcc +lat_1=33 +lat_2=45 +lon_0=-97 +lat_0=40"};
  f.options.origin_lat_deg = 40.0;
  return f;
}

// North polar stereographic over Alaska, cropped to a box inside the grid.
inline Frame alaska_frame() {
  Frame f{"alaska", latlon_grid(48.0, 74.0, 27, -178.0, -128.0, 41),
          wide_options(T{T::PolarStereographic{false, 60.0, -150.0}}, 1.2, 0.02),
          "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-150"};
  f.options.crop_bounds = GeoBounds{-172.0, -136.0, 51.0, 72.0};
  return f;
}

// The number of graticule lines of a colour at the head of the overlays;
// none of that colour may follow.
inline std::size_t leading_graticule(const ProjectedMap& m, Rgba color) {
  std::size_t n = 0;
  while (n < m.line_overlays.size() && m.line_overlays[n].color == color) ++n;
  for (std::size_t i = n; i < m.line_overlays.size(); ++i) EXPECT_NE(m.line_overlays[i].color, color) << i;
  return n;
}

}  // namespace velmor::render::testing
