#pragma once

// The projected frame of a grid: the projection chosen for its points, every
// point in the projected plane, and the extent the map rectangle shows (the
// data's, or a requested geographic box's, with a margin and fitted to the
// rectangle's aspect ratio). Also the template that a decoded grid's native
// projection stands for.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::render {

struct ProjectedMapOptions {
  std::optional<double> origin_lat_deg;         // Lambert origin; absent: from the data
  std::optional<GeoBounds> crop_bounds;         // the geographic box to frame
  std::optional<ProjectionTemplate> template_;  // absent: chosen from the points
  double target_aspect = 1.0;                   // width / height of the map rectangle
  double pad_fraction = 0.0;                    // margin, half on each side, before the aspect fit
};

// The template a grid's native projection maps onto, kind for kind: LatLon to
// Geographic, Lambert, polar stereographic and Mercator with their own
// numbers, Other to Unsupported.
ProjectionTemplate projection_template_for_grid(const core::GridProjection& projection);

// The options' template, else the one chosen for the points; a Geographic
// template is centred on the crop box when one is given.
std::expected<MapProjection, std::string> choose_projection(std::span<const float> lats, std::span<const float> lons,
                                                            const ProjectedMapOptions& options);

// Projects every point (up to the shorter list) and frames them, or the crop
// box when one is given; the extent only ever grows by the margin and the
// aspect fit.
std::expected<ProjectedDomain, std::string> project_and_crop_grid(std::span<const float> lats,
                                                                  std::span<const float> lons,
                                                                  const MapProjection& projection,
                                                                  const std::optional<GeoBounds>& crop,
                                                                  double pad_fraction, double target_aspect);

// The lists must have the same, non-zero length; then choose_projection and
// project_and_crop_grid.
std::expected<ProjectedDomain, std::string> project_latlon_grid(std::span<const float> lats,
                                                                std::span<const float> lons,
                                                                const ProjectedMapOptions& options);

}  // namespace velmor::render
