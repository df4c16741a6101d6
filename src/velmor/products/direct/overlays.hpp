#pragma once

// The line layers over the fill of a direct map: the contour layer of a field
// (display scaling, levels and line style by field and level), the wind-barb
// and streamline layers of a recipe's wind pair, the memos that compute each
// once per domain-hour, and the test for a regular latitude/longitude grid.

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/products/direct/barb_spacing.hpp"
#include "velmor/products/direct/memo.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// The decoded fields of a domain-hour by selector.
using DecodedFields = std::unordered_map<core::FieldSelector, core::SelectedField2D>;

// The layers' copies for each recipe have their grid-sized lists in kept ones
// (products/direct/layer_lists).
struct KeptListCopy {
  std::optional<render::ContourLayer> operator()(const std::optional<render::ContourLayer>& stored) const;
  std::vector<render::WindBarbLayer> operator()(const std::vector<render::WindBarbLayer>& stored) const;
  std::vector<render::StreamlineLayer> operator()(const std::vector<render::StreamlineLayer>& stored) const;
};

using ContourLayerMemo =
    OnceMemo<core::FieldSelector, std::optional<render::ContourLayer>, std::hash<core::FieldSelector>, KeptListCopy>;
using BarbLayerMemo = OnceMemo<WindLayerKey, std::vector<render::WindBarbLayer>, WindLayerKeyHash, KeptListCopy>;
using StreamlineLayerMemo =
    OnceMemo<WindLayerKey, std::vector<render::StreamlineLayer>, WindLayerKeyHash, KeptListCopy>;

// Heights in dam on their level's list, sea-level pressure in hPa with
// extrema, one unlabelled updraft-helicity line at 75 over 2-5 km, and 0..200
// step 10 for everything else. The layer lends the values with the display
// scale (metres as decametres, pascals as hectopascals), so they must outlive it.
render::ContourLayer contour_layer_for_field(const core::FieldSelector& selector, std::span<const float> values);
std::optional<render::ContourLayer> cached_contour_layer(ContourLayerMemo& memo, const core::FieldSelector& selector,
                                                         std::span<const float> values);

// Zero or one layer each; a recipe without the field (or the bound, decoded
// wind pair) gets none.
std::vector<render::ContourLayer> direct_contour_layers(const models::DirectRecipe& recipe, const DecodedFields& fields,
                                                        ContourLayerMemo& memo);
// The wind layers lend the decoded components, read as knots (lent_scale),
// and the coordinates of their grid, so `fields` must outlive them. Where the
// map's frame turns them (east and north drawn in a Lambert frame,
// grid-relative winds in a frame other than their grid's) the layers carry the
// turn and the renderer turns each wind it draws; without a frame the
// components are drawn as decoded.
std::vector<render::WindBarbLayer> direct_barb_layers(const models::DirectRecipe& recipe, const DecodedFields& fields,
                                                      const render::GeoBounds& frame_bounds, BarbLayerMemo& memo,
                                                      BarbStrideMemo& stride_memo,
                                                      const std::optional<render::MapProjection>& frame = std::nullopt);
std::vector<render::StreamlineLayer> direct_streamline_layers(
    const models::DirectRecipe& recipe, const DecodedFields& fields, const render::GeoBounds& frame_bounds,
    StreamlineLayerMemo& memo, BarbStrideMemo& stride_memo,
    const std::optional<render::MapProjection>& frame = std::nullopt);

// Metres per second to knots, in single precision.
std::vector<float> to_knots(std::span<const float> values);

// Latitude constant along rows and longitude constant down columns, checked on
// three sampled rows and columns; more than 8 points and at least 2 rows.
bool is_regular_latlon_grid(std::span<const float> lats, std::span<const float> lons);

// VELMOR_BARB_WIDTH (1..8, default 1), VELMOR_BARB_LENGTH_PX (6..48, default
// 17), and VELMOR_WIND_STREAMLINES (none means automatic).
std::uint32_t barb_width_from_env();
double barb_length_from_env();
std::optional<bool> streamlines_switch_from_env();

}  // namespace velmor::products
