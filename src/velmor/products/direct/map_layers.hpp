#pragma once

// One direct recipe of one domain-hour made into the map request the renderer
// draws: the filled field in display units (or the wind speed of the recipe's
// wind pair), its colour scale, the contour and wind layers over it, the map
// chrome, grey rings over the parts of an isobaric map that lie below ground,
// and, when asked, filled contour polygons in place of the raster fill.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/products/direct/overlays.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

// The layer memos one domain-hour's render workers share.
struct DirectLayerMemos {
  ContourLayerMemo contours;
  BarbLayerMemo barbs;
  StreamlineLayerMemo streamlines;
  BarbStrideMemo strides;
};

// The ensemble standard deviation, minimum or maximum: such a map shows the
// filled field alone, without contours, winds or below-ground masking.
bool is_statistic_render(const std::optional<core::EnsembleSelector>& ensemble);
// The std statistic, or a field stored as an ensemble standard deviation or spread.
bool is_spread_render(const core::FieldSelector& filled, const std::optional<core::EnsembleSelector>& ensemble);

// A map of heights drawn as lines only (transparent fill, no colour bar): the
// recipe has no contour field, the render is no statistic map, and the filled
// field is geopotential height but not a spread of it, which is coloured with
// spread_color_scale instead (its values would never reach the height lines).
// The one rule for the visual mode of every direct map and the key of its
// projected frame.
bool is_height_only_map(const models::DirectRecipe& recipe, const core::FieldSelector& filled,
                        const std::optional<core::EnsembleSelector>& ensemble);

// The first of p, 2p, 2.5p, 5p (p = 10^floor(log10 x)) that is >= x, else 10p.
double nice_ceiling(double x);

// Blues from 0 to a rounded 99th percentile of the finite values (negatives
// taken as 0) in about 16 steps, open above.
render::ColorScale spread_color_scale(std::span<const float> values);

// A point is marked when any point of its 3 x 3 neighbourhood (clipped at the
// grid edges) is. `mask` holds nx * ny flags.
std::vector<std::uint8_t> dilate_mask_3x3(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny);

// A copy of the field in display units (degrees F at 2 m and C aloft for the
// temperature styles, hPa, knots, inches, miles, ...), named by its selector key.
render::MapField prepare_direct_field(models::WeatherStyle style, const core::SelectedField2D& field,
                                      const std::optional<core::EnsembleSelector>& ensemble);

struct DirectMapBuild {
  render::MapRenderRequest request;
  core::DurationMs field_prepare_ms = 0;
  core::DurationMs contour_prepare_ms = 0;
  core::DurationMs barb_prepare_ms = 0;
};

// `projected_map` is the frame of this canvas and is moved into the request;
// with `lent_domain` the request reads the grid's projected points from there
// in place instead (they must outlive the request) and the map's own x and y
// are not read. `fill_mode` 3 asks for filled contours, refitted to
// `fill_subdivisions` parts per level when that is above 1. The wind layers
// read the winds of `fields` in place, which must outlive the request too.
std::expected<DirectMapBuild, render::RenderError> build_direct_map_request(
    const models::DirectRecipe& recipe, const core::SelectedField2D& filled_field, const DecodedFields& fields,
    render::ProjectedMap projected_map, const render::GeoBounds& frame_bounds, std::uint32_t width,
    std::uint32_t height, DirectLayerMemos& memos, std::uint8_t fill_mode, std::uint64_t fill_subdivisions,
    const std::optional<core::EnsembleSelector>& ensemble,
    std::optional<render::ProjectedDomainView> lent_domain = std::nullopt);

}  // namespace velmor::products
