#pragma once

// Geographic points placed on a finished map: projected into the plane of
// the map's field, with the projection the map's frame was built in. A frame
// of a latitude/longitude grid is drawn in a projection chosen for the
// domain (Lambert, Albers, Mercator, Robinson, ...), not in the grid's own,
// so only the frame knows it. Without a frame's projection the points go
// through the grid's native projection when it has one, else the one the
// renderer picks for the grid's own coordinates.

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
// projecting anything; with a frame's projection nothing can fail; otherwise
// the projection's error comes back as it is.
std::expected<std::vector<render::ProjectedXY>, std::string> project_points_for_grid(
    std::span<const core::GeoPoint> points, std::span<const float> grid_lats, std::span<const float> grid_lons,
    const std::optional<core::GridProjection>& grid_projection,
    const std::optional<render::MapProjection>& frame_projection = std::nullopt);

}  // namespace velmor::products
