#pragma once

// Geographic points placed on a finished map: projected into the plane of
// the map's field, with the projection the field's grid is drawn in (its
// native projection when it has one, else the one the renderer picks for
// the grid's own coordinates).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/records.hpp"

namespace velmor::products {

// One (x, y) per point, in point order. The points are projected in single
// precision, as grid coordinates are. No points give an empty list without
// projecting anything; otherwise the projection's error comes back as it is.
std::expected<std::vector<render::ProjectedXY>, std::string> project_points_for_grid(
    std::span<const core::GeoPoint> points, std::span<const float> grid_lats, std::span<const float> grid_lons,
    const std::optional<core::GridProjection>& grid_projection);

}  // namespace velmor::products
