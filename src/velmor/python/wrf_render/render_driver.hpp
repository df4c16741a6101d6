#pragma once
// The projected map render behind render_wrf_map and render_projected_map: the caller's
// arrays checked against each other and the render spec, the projected geometry, the map request
// with its colour scale, basemap and layers, the drawing, the overlay fill laid over the base
// map, the PNG file and the response that describes what was drawn.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/python/bridge.hpp"
#include "velmor/python/wrf_render/geometry.hpp"
#include "velmor/python/wrf_render/render_spec.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::python {

// One caller array after intake: its values copied row-major (index = row * cols + col).
struct GridArray {
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t cols = 0;
};

// lat, lon and field share one shape; the optional arrays are checked by the render.
struct RenderArrays {
  GridArray lat, lon, field;
  std::optional<GridArray> contour_field, overlay_field, wind_u, wind_v;
};

// "<name> shape mismatch: expected (r, c), got (r, c)" when the shapes differ.
std::optional<std::string> grid_shape_mismatch(const GridArray& reference, const GridArray& candidate,
                                               std::string_view name);

struct RenderLayers {
  std::optional<BasemapStyle> basemap_style;  // none when the render spec names none
  bool contours = false;
  bool overlay_fill = false;
  bool wind_barbs = false;
};

// What the response is written from.
struct ProjectedRenderOutcome {
  ProjectedSurfaceSpec surface;
  ProjectedGeometry geometry;  // without the per-point coordinates
  std::size_t ny = 0, nx = 0;
  std::string output_path;
  RenderLayers layers;
};

// Pixels within a distance sum of 6 from white become transparent black, whatever their alpha.
void clear_near_white(render::RgbaCanvas& canvas);
// Source-over of `overlay` onto `base` over their common top-left area, in 8-bit RGBA.
void composite_over(render::RgbaCanvas& base, const render::RgbaCanvas& overlay);

// Creates the missing parent folders, encodes the canvas (adaptive row filters, zlib level 6)
// and writes the file atomically, so that a failure leaves an existing file as it was.
std::expected<void, HandlerError> write_projected_map_png(const std::filesystem::path& path,
                                                          const render::RgbaCanvas& canvas);

// Draws the map and writes its PNG file.
std::expected<ProjectedRenderOutcome, HandlerError> render_projected_map_core(const RenderSpec& spec,
                                                                              const RenderArrays& arrays);

// The response: kind, schema version, output path, the geometry report, the layers.
std::string write_render_response(const ProjectedRenderOutcome& outcome);

}  // namespace velmor::python
