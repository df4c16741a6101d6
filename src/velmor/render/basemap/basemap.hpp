#pragma once

// The basemap line and polygon sets in geographic coordinates, read from the
// shapefiles of the basemap folders (render/basemap_files) once per process.
// Three detail levels, each in the ordinary and the white look; a missing or
// damaged file only makes its layer empty, and fallbacks decide the result.
//
// Extent class 0 takes detailed_line_sets / physical_polygon_sets, class 1
// standard_line_sets / standard_polygon_sets, class 2 light_line_sets /
// country_polygon_sets.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "velmor/render/map/records.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

struct BasemapBuildFolders;

// (longitude, latitude) in degrees.
using GeoLine = std::vector<std::pair<double, double>>;
// Outer rings and holes together, filled even-odd.
using GeoPolygon = std::vector<GeoLine>;

struct BasemapLineSet {
  std::vector<GeoLine> lines;
  Rgba color = 0;
  std::uint32_t width = 1;  // 1 or 2
  LineRole role = LineRole::Coast;
};

struct BasemapPolygonSet {
  std::vector<GeoPolygon> polygons;
  Rgba color = 0;
  PolygonRole role = PolygonRole::Ocean;
};

// Fourteen once-only cells: the six sets for each look and the two plain line
// lists. Each cell is filled by its first caller (concurrent first callers
// wait) and never changes afterwards; getters hand out the cell itself, to
// be read for as long as the cache lives. A loader that
// throws leaves its cell empty for the next caller to try again.
//
// The process uses one, behind the free functions below; a cache of its own
// (with its own build-time search folders) serves tests and tools.
class BasemapCache {
 public:
  BasemapCache();
  explicit BasemapCache(const BasemapBuildFolders& build);
  BasemapCache(const BasemapCache&) = delete;
  BasemapCache& operator=(const BasemapCache&) = delete;
  ~BasemapCache();

  const std::vector<BasemapLineSet>& detailed_line_sets(bool white);
  const std::vector<BasemapLineSet>& standard_line_sets(bool white);
  const std::vector<BasemapLineSet>& light_line_sets(bool white);
  const std::vector<BasemapPolygonSet>& physical_polygon_sets(bool white);
  const std::vector<BasemapPolygonSet>& standard_polygon_sets(bool white);
  const std::vector<BasemapPolygonSet>& country_polygon_sets(bool white);
  const std::vector<GeoLine>& cartopy_lines();
  const std::vector<GeoLine>& county_lines();

  struct Cells;

 private:
  std::unique_ptr<Cells> cells_;
};

BasemapCache& process_basemap_cache();

inline const std::vector<BasemapLineSet>& detailed_line_sets(bool white) {
  return process_basemap_cache().detailed_line_sets(white);
}
inline const std::vector<BasemapLineSet>& standard_line_sets(bool white) {
  return process_basemap_cache().standard_line_sets(white);
}
inline const std::vector<BasemapLineSet>& light_line_sets(bool white) {
  return process_basemap_cache().light_line_sets(white);
}
inline const std::vector<BasemapPolygonSet>& physical_polygon_sets(bool white) {
  return process_basemap_cache().physical_polygon_sets(white);
}
inline const std::vector<BasemapPolygonSet>& standard_polygon_sets(bool white) {
  return process_basemap_cache().standard_polygon_sets(white);
}
inline const std::vector<BasemapPolygonSet>& country_polygon_sets(bool white) {
  return process_basemap_cache().country_polygon_sets(white);
}
inline const std::vector<GeoLine>& cartopy_lines() { return process_basemap_cache().cartopy_lines(); }
inline const std::vector<GeoLine>& county_lines() { return process_basemap_cache().county_lines(); }

}  // namespace velmor::render
