#pragma once
// What the single-band and the composite map requests share: the Lambert conformal frame
// around the caller's box, the scan-time and satellite subtitles and the presentation
// settings of satellite maps.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

// "2024-05-20 21:01Z": the seconds are dropped, never rounded.
std::string scan_minute_text(const core::UtcDateTime& t);

// The frame of a satellite map over the box (south and north in either order), on a cone with
// parallels 30 and 60 through `central_lon`, fitted to the frame `map` is drawn in: its field's
// coordinates, its canvas and its chrome (set first, by set_satellite_map_chrome and the colour
// bar's setting).
std::expected<render::ProjectedMap, GoesError> satellite_projected_map(const render::MapRenderRequest& map,
                                                                       const render::GeoBounds& bounds,
                                                                       double central_lon);

// Title, "{label} | {scan minute}" and "{satellite} {product id}", the canvas size and the
// presentation every satellite map shares (layout rule, inset domain frame).
void set_satellite_map_chrome(render::MapRenderRequest& map, std::string title, const std::string& domain_label,
                              const AbiScene& scene, std::uint32_t width, std::uint32_t height);

}  // namespace velmor::products
