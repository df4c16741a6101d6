/*
 * Prepares what satellite maps have in common: set_satellite_map_chrome fills in titles, size and
 * presentation, and satellite_projected_map then builds the projection from the finished request.
 * The order matters, because the projection takes its aspect ratio from the frame as drawn, and
 * that depends on the chrome.
 */
#include "velmor/products/satellite/imagery/map_frame.hpp"

#include <fmt/format.h>

#include <cmath>

#include "velmor/render/map/render_map.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {

std::string scan_minute_text(const core::UtcDateTime& t) {
  const core::UtcCivil c = core::utc_civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute);
}

std::expected<render::ProjectedMap, GoesError> satellite_projected_map(const render::MapRenderRequest& map,
                                                                       const render::GeoBounds& b, double central_lon) {
  // The frame fitted to the map as it is drawn, chrome and all: one scale across and down.
  const double aspect = render::drawn_frame_aspect(map, render::plot_style_from_env());
  const std::span<const float> lat = map.field.grid.lat(), lon = map.field.grid.lon();
  double south = b.south, north = b.north;
  // A NaN edge takes the other edge's value for the crop box, because std::min and std::max give
  // results that depend on argument order when one side is NaN.
  if (std::isnan(south)) south = north;
  if (std::isnan(north)) north = south;
  render::ProjectedMapOptions options;
  options.origin_lat_deg = (b.south + b.north) * 0.5;
  // Only south and north are sorted: edges of 50 and 20 give a crop from 20 to 50. West and east
  // pass through as given, since west above east can mean a box across the 180 degree meridian.
  options.crop_bounds = render::GeoBounds{b.west, b.east, std::min(south, north), std::max(south, north)};
  options.template_ = render::ProjectionTemplate{render::ProjectionTemplate::LambertConformal{30.0, 60.0, central_lon}};
  options.target_aspect = aspect;
  options.pad_fraction = 0.02;
  options.polygon_clip_pad = 0.5;
  options.line_clip_pad = 0.1;
  options.extent_class = 0;  // regional: no graticule
  options.basemap_style = render::BasemapStyle::Filled;
  auto projected = render::build_projected_map(lat, lon, options);
  if (!projected) return std::unexpected(invalid_data_error(std::move(projected.error())));
  return std::move(*projected);
}

// Leaves the colour scale and the `colorbar` switch alone; the caller sets those, and the switch
// has to be set before the projection is built.
void set_satellite_map_chrome(render::MapRenderRequest& map, std::string title, const std::string& domain_label,
                              const AbiScene& scene, std::uint32_t width, std::uint32_t height) {
  map.title = std::move(title);
  map.subtitle_left = fmt::format("{} | {}", domain_label, scan_minute_text(scene.start_time));
  // Clears any centre text already in the request, so only the left and right subtitles remain.
  map.subtitle_center.reset();
  map.subtitle_right = fmt::format("{} {}", goes_satellite_code(scene.satellite), scene.product_id);
  map.layout_scale = render::LayoutScale{render::LayoutScale::Auto{1500, 1300, 1.0f, 2.3f}};
  map.width = width;
  map.height = height;
  map.visual_mode = render::VisualMode::OverlayAnalysis;
  map.continuous_colorbar = true;
  map.domain_frame = render::DomainFrame{5, render::pack_rgba(0, 0, 0, 255), 3, true, true, true};
}

}  // namespace velmor::products
