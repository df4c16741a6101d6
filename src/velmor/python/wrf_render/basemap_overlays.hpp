#pragma once
// The basemap of a projected map: the process-wide coastline, border and area sets in degrees,
// projected with the grid's WRF projection and cut down to what can show on its map frame.
// Lines are split into the runs that stay inside the frame widened by a tenth; polygons keep
// every ring whose bounding box reaches into the frame widened by half, whole.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/python/wrf_render/geometry.hpp"
#include "velmor/render/basemap/basemap.hpp"
#include "velmor/render/map/records.hpp"

namespace velmor::python {

// Pieces in the order found; colour, width and role are those of their source set.
std::vector<render::LineOverlay> project_basemap_lines(const WrfProjection& projection, const ProjectedExtent& extent,
                                                       const std::vector<render::BasemapLineSet>& sets);
std::vector<render::PolygonFill> project_basemap_polygons(const WrfProjection& projection,
                                                          const ProjectedExtent& extent,
                                                          const std::vector<render::BasemapPolygonSet>& sets);

// The same with the process-wide sets of a look (any look other than filled takes the white set).
std::vector<render::LineOverlay> project_basemap_lines(const WrfProjection& projection, const ProjectedExtent& extent,
                                                       BasemapStyle look);
std::vector<render::PolygonFill> project_basemap_polygons(const WrfProjection& projection,
                                                          const ProjectedExtent& extent, BasemapStyle look);

// Both parts of a look's projected basemap.
struct ProjectedBasemap {
  std::vector<render::LineOverlay> lines;
  std::vector<render::PolygonFill> polygons;
};

// project_basemap_lines and project_basemap_polygons of a look, the last projection and frame
// remembered on each thread with what they gave: a worker drawing map after map of one domain
// projects its basemap once. The same as the two calls, bit for bit.
ProjectedBasemap projected_basemap(const WrfProjection& projection, const ProjectedExtent& extent, BasemapStyle look);

struct OverlayCounts {
  std::uint64_t line_overlays = 0, line_points = 0, polygon_fills = 0, polygon_rings = 0, polygon_points = 0;
};

// The whole overlays response text; fails with the geometry's error.
std::expected<std::string, std::string> describe_basemap_overlays_json(const ProjectedSurfaceSpec& spec,
                                                                       std::span<const double> lat,
                                                                       std::span<const double> lon, std::size_t ny,
                                                                       std::size_t nx, bool include_geometry);

}  // namespace velmor::python
