#pragma once
// Which computed grid each ordinary (non-ECAPE) derived map shows, in which units and how it is
// styled, and the map request of one recipe: the styled base field, the presentation every
// derived map shares and, for the severe recipes that have one, the projected contour fill.
// Stateless; the lane's fields, grid and frame are only read.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

// start, start + step, ... by repeated addition, stopping before the first value that is not
// below stop - 1e-9 * step: (0, 85, 5) gives 0..80. The direct styles' level_range includes its
// stop instead; the derived table is written for this exclusive form.
std::vector<double> derived_level_range(double start, double stop, double step);

struct DerivedMapRequest {
  render::MapRenderRequest request;
  std::string recipe_slug;
};

// The present grid of an output, or "derived field '{output}' was not computed for requested
// recipe '{recipe}'".
std::expected<const std::vector<double>*, std::string> lookup_derived_output(const DerivedComputedFields& fields,
                                                                             DerivedOutput output,
                                                                             std::string_view recipe_slug);

// The output a recipe's map shows and its units text; none for the ECAPE recipes.
struct DerivedOutputRow {
  DerivedOutput output;
  std::string_view units;
};
std::optional<DerivedOutputRow> derived_output_row(DerivedRecipe recipe);

// The base field: the recipe slug, the units, the lane grid and the values in 32 bits.
std::expected<render::MapField, render::RenderError> derived_map_field(DerivedRecipe recipe, std::string_view units,
                                                                       const core::LatLonGrid& grid,
                                                                       std::span<const double> values);

// The wet-bulb scale: -50..50 by 0.5 and the 17-stop ramp resampled to 201 colours.
render::ColorScale wetbulb_color_scale();

// Grid cells between barbs: the visible part of the grid over 30 columns and 18 rows of barbs.
struct DerivedBarbStrides {
  std::uint64_t x = 3, y = 3;
  bool operator==(const DerivedBarbStrides&) const = default;
};
DerivedBarbStrides derived_barb_strides(std::size_t nx, std::size_t ny, const render::ProjectedExtent& extent,
                                        std::span<const double> x, std::span<const double> y);

// The error is the message of the failure (a refused recipe, an output not computed, the
// renderer's grid-shape or contour error); nothing is drawn or written. A request of a recipe
// without contour fill reads the frame's coordinates in place (lent_projected_domain), so
// the frame must outlive it.
std::expected<DerivedMapRequest, std::string> build_derived_map_request(
    DerivedRecipe recipe, const core::LatLonGrid& grid, const render::ProjectedMap& projected,
    std::string_view date_yyyymmdd, std::uint8_t cycle_hour, std::uint16_t forecast_hour, core::SourceId source,
    core::ModelId model, std::uint32_t width, std::uint32_t height, const DerivedComputedFields& fields,
    std::uint8_t contour_fill_mode, std::uint64_t contour_fill_subdivision);

}  // namespace velmor::products
