#pragma once
// The render request of a projected map: where the PNG goes, the product and its units, the
// colour scale, the map surface (projection, canvas, chrome, basemap) and the optional contour,
// overlay-fill and wind-barb layers. Reading fills in no defaults: what an absent field means
// is the render's business.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/python/wrf_render/scale_spec.hpp"
#include "velmor/python/wrf_render/styles.hpp"
#include "velmor/python/wrf_render/surface_spec.hpp"

namespace velmor::python {

struct ContourSpec {
  std::vector<double> levels;  // as given: any order, repeats and the empty list allowed
  std::optional<ContourStyle> style;
};

struct OverlaySpec {
  ScaleSpec scale;
  std::optional<render::VisualMode> visual_mode;
};

struct RenderSpec {
  std::string output_path;
  std::string product_key;
  std::string field_units;
  ScaleSpec scale;
  // The fields from `projection` to `domain_frame`, in the order the request record lists them.
  ProjectedSurfaceSpec surface;
  std::optional<ContourSpec> contour;
  std::optional<OverlaySpec> overlay;
  std::optional<WindBarbStyle> wind_barbs;
};

// null gives none.
core::JsonResult<std::optional<ContourSpec>> read_contour_spec(core::JsonReader& r);
core::JsonResult<std::optional<OverlaySpec>> read_overlay_spec(core::JsonReader& r);
core::JsonResult<RenderSpec> read_render_spec(core::JsonReader& r);

// The whole text as one render spec, then only white space; the error is the reader's
// message with its position.
core::JsonResult<RenderSpec> parse_render_spec(std::string_view text);

// "Invalid projected map render spec: " and the reader's message.
std::string render_spec_error_text(const core::JsonError& error);

}  // namespace velmor::python
