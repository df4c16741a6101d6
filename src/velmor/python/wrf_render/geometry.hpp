#pragma once
// Where a caller's lat/lon grid lands on the map: every point projected, the four grid
// corners, the extent of the finite points, that extent fitted to the map frame's aspect, and
// the frame's pixel rectangle on the canvas; and the report the geometry, overlay and render
// responses open with.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/python/wrf_render/projection.hpp"
#include "velmor/python/wrf_render/surface_spec.hpp"

namespace velmor::python {

struct ProjectedExtent {
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
};

struct ProjectedCorner {
  std::string_view grid_corner;
  double lat = 0.0, lon = 0.0, x = 0.0, y = 0.0;
};

struct PixelBounds {
  std::uint32_t x_start = 0, y_start = 0, x_end = 0, y_end = 0;
  friend bool operator==(const PixelBounds&, const PixelBounds&) = default;
};

struct ProjectedGeometry {
  WrfProjection projection;
  std::vector<double> x, y;  // one per grid point, flat row-major order (empty unless kept)
  std::array<ProjectedCorner, 4> corners;
  ProjectedExtent valid;   // of the finite points; +inf/-inf without one
  ProjectedExtent padded;  // widened to the frame's aspect
  PixelBounds frame;
  std::uint32_t width = 0, height = 0;
  render::VisualMode visual_mode = render::VisualMode::FilledMeteorology;
  bool colorbar = true;
  bool has_title = false;
};

// The map frame on a W x H canvas under the standard or compact chrome.
PixelBounds geometry_pixel_bounds(std::uint32_t width, std::uint32_t height, bool colorbar, bool has_title,
                                  render::VisualMode mode);

// `valid` widened along its shorter side so that width / height equals `aspect`.
ProjectedExtent pad_extent_to_aspect(const ProjectedExtent& valid, double aspect);

// Whether the geometry keeps every point's x and y, or only the extents and corners they give.
enum class KeepPoints : bool { No, Yes };

// lat and lon hold ny * nx values each (row-major); fails with the projection's error text.
std::expected<ProjectedGeometry, std::string> compute_projected_geometry(const ProjectedSurfaceSpec& spec,
                                                                         std::span<const double> lat,
                                                                         std::span<const double> lon, std::size_t ny,
                                                                         std::size_t nx,
                                                                         KeepPoints points = KeepPoints::Yes);

// The shared report members from "grid_shape" to "projected_corners" (and "projected_domain"
// when asked for), written into an open object of a pretty writer after the response's own
// "kind", "schema_version" and whatever it places before the geometry.
void write_geometry_report_members(core::JsonWriter& w, const ProjectedSurfaceSpec& spec, const ProjectedGeometry& g,
                                   std::size_t ny, std::size_t nx, bool include_projected_domain);

// The whole geometry response text.
std::expected<std::string, std::string> describe_geometry_json(const ProjectedSurfaceSpec& spec,
                                                               std::span<const double> lat, std::span<const double> lon,
                                                               std::size_t ny, std::size_t nx,
                                                               bool include_projected_domain);

}  // namespace velmor::python
