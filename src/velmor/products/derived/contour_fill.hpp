#pragma once
// The severe-weather recipes whose maps are filled contours computed in the projected plane
// rather than a raster of grid cells, with a few isolines drawn over the bands. Each style is
// built fresh on every call; nothing is shared between render workers.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/render/map/error.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {

struct ContourFillSpec {
  std::optional<double> tick_step;
  render::MapScale scale;
  std::vector<double> contour_levels;
  render::Rgba line_color = 0;
  std::uint32_t line_width = 1;
};

// The 16 DCAPE colours, shared by the raster and the contour-filled style.
const std::array<render::Rgba, 16>& dcape_colors();

// The style of "sbcape", "mlcape", "dcape", the two SRH, the two EHI and "stp_fixed"; none for
// every other recipe.
std::optional<ContourFillSpec> projected_contour_fill_spec(DerivedRecipe recipe);

struct ContourFillTiming {
  core::DurationMs elapsed_ms = 0;
  // The stage times of the fill; all zero for a map that is not contour-filled.
  core::DurationMs grid_ms = 0, field_ms = 0, bands_ms = 0, polygons_ms = 0, isolines_ms = 0, lines_ms = 0,
                   total_ms = 0;
};

// Turns a built derived request into a contour-filled one when it has a projected domain and
// the recipe a style: the style's scale and tick step, the band polygons and isolines appended,
// every base value NaN. The request keeps the new scale when the contour engine fails.
std::expected<ContourFillTiming, render::RenderError> apply_projected_contour_fill(
    DerivedRecipe recipe, render::MapRenderRequest& request, std::uint8_t contour_fill_mode,
    std::uint64_t contour_fill_subdivision);

}  // namespace velmor::products
