#pragma once
// GLM flashes as map markers: a plus sign per flash, coloured by its age before a reference
// time (white for the newest through yellow, orange and red to dark red at the end of the
// window) and sized by the flash's area, placed with the Lambert conformal constants of the
// map it is drawn on. Pure functions.
#include <cstdint>
#include <span>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/lightning/flashes.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// Age in minutes before the reference: whole milliseconds (truncated), 0 for a flash at or
// after it.
double glm_flash_age_minutes(const core::UtcDateTime& reference, const core::UtcDateTime& time);
// The ramp colour (red in the lowest byte, alpha 255) of an age fraction; fractions above 1
// take the last stop.
render::Rgba glm_age_color(double fraction);
// 4 pixels up to 1 km^2 (and without an area), 12 from 1000 km^2, logarithmic between.
std::uint32_t glm_marker_size(std::optional<double> area_m2);
// Projected metres on the sphere of radius 6,370,000 m.
render::ProjectedXY glm_marker_position(double lat, double lon, const render::MapProjection::LambertConformal& lcc);

// One marker per flash, oldest first (equal ages keep their order) so newer flashes draw on
// top. A window of 1 minute or less (or NaN) counts as 1 minute. Every marker has a one-pixel
// dark outline, so that the white of the newest flashes shows on a white basemap.
std::vector<render::PointMarker> glm_flash_markers(std::span<const GlmFlash> flashes,
                                                   const core::UtcDateTime& reference, double window_min,
                                                   const render::MapProjection::LambertConformal& lcc);

}  // namespace velmor::products
