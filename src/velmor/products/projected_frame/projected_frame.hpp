#pragma once

// The projected frame of a map over a model grid, shared by the direct,
// derived and windowed map renderers: which projection template a domain's
// map gets, which geographic box is framed and with which margin, and which
// projection, central longitude and geographic clip the per-pixel (inverse)
// data raster uses. The frame itself is made by render::build_projected_map;
// this module only chooses its inputs.
//
// Every setting (VELMOR_PROJECTION_VARIANT, VELMOR_PROJECTED_FRAME_SOURCE,
// VELMOR_PRESENTATION_PAD_FRACTION, VELMOR_PROJECTED_FRAME_PAD_FRACTION,
// VELMOR_INVERSE_RASTER_GEO_CLIP) is read again at each call. Only
// shared_projected_map_frame keeps anything: the last few frames it built,
// each with the settings it was built under.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

// VELMOR_PROJECTION_VARIANT, trimmed, lower-cased, with '-' and '_' removed:
// "aea"/"albers"/"albersequalarea", "crop"/"geographic"/"rectangular"/
// "platecarree", "mercator"/"webmap"/"webmercator", "atlas"/"robinson",
// "lambertpresentation"/"lcc"; anything else (plain "lambert" included) is Auto.
enum class ProjectionVariant : std::uint8_t { Auto, Albers, Geographic, Mercator, LambertPresentation, Robinson };
ProjectionVariant projection_variant_from_env();

// Where a frame comes from: the grid's own extent in its own projection, or
// the requested box. Auto is Native for a grid on a projection other than
// latitude/longitude and Bounds otherwise.
enum class FrameSource : std::uint8_t { Native, Bounds, Auto };
FrameSource frame_source_from_env();
// The setting resolved for a grid: Native or Bounds, never Auto.
FrameSource resolved_frame_source(const std::optional<core::GridProjection>& grid_projection);

// 0 regional, 1 continental (latitude span >= 45 or longitude span >= 65),
// 2 global (latitude span >= 100 and longitude span >= 300).
std::uint8_t extent_class_of(const render::GeoBounds& box);
bool is_global_box(const render::GeoBounds& box);
// West to east within one turn, south >= -5, north <= 88, a latitude span of
// at least 45, east of at most -35 and a longitude span of 80 to 155.
bool is_north_america_wide(const render::GeoBounds& box);

// Polar stereographic beyond 55 degrees, geographic for a large box that is
// not CONUS-like, else Lambert conformal with parallels inside the box.
render::ProjectionTemplate auto_projection_template(const render::GeoBounds& box);

// Robinson for a global box (before the grid's own projection), the grid's own
// projection when it is not latitude/longitude, else by variant.
render::ProjectionTemplate frame_projection_template(const std::optional<core::GridProjection>& grid_projection,
                                                     const render::GeoBounds& box, ProjectionVariant variant);

// Widens (or heightens) a box drawn with the geographic template to the map
// aspect (width / height); every other box comes back unchanged. A widened
// box may run east past 180 so that it stays continuous.
render::GeoBounds fit_frame_bounds_to_aspect(const render::GeoBounds& box,
                                             const std::optional<render::ProjectionTemplate>& tmpl, double aspect);

// The box the map of a width x height canvas in `mode` shows for a field of
// that grid: the domain box fitted to the map area's aspect.
render::GeoBounds presentation_frame_bounds(const render::GeoBounds& domain,
                                            const std::optional<core::GridProjection>& grid_projection,
                                            render::VisualMode mode, std::uint32_t width, std::uint32_t height);

// 39 for a CONUS-like box, 45 for a North-America-wide one; none for a grid on
// its own projection, for a global box and otherwise.
std::optional<double> presentation_origin_latitude(const std::optional<core::GridProjection>& grid_projection,
                                                   const render::GeoBounds& box);

// The options a frame is built with, and the box it frames, before the build.
struct ProjectedFrameOptions {
  render::ProjectedMapOptions options;
  render::GeoBounds frame_box;
};
ProjectedFrameOptions projected_frame_options(std::span<const float> lats, std::span<const float> lons,
                                              const std::optional<core::GridProjection>& grid_projection,
                                              const render::GeoBounds& box, double aspect);

// The projected frame of a grid for a box and map aspect, with its inverse
// raster projection set; the error is build_projected_map's.
std::expected<render::ProjectedMap, std::string> build_projected_map_frame(
    std::span<const float> lats, std::span<const float> lons,
    const std::optional<core::GridProjection>& grid_projection, const render::GeoBounds& box, double aspect);

// build_projected_map_frame over the grid's coordinates, shared: the last
// four frames built in this process are kept with their grid, projection,
// box, aspect and frame settings (the ones above and VELMOR_BASEMAP_GRATICULE),
// and a call with all of them the same gets the kept frame, read-only,
// without building it again. Callers that ask for one frame at the same time
// wait for one build. A failed build is not kept.
std::expected<std::shared_ptr<const render::ProjectedMap>, std::string> shared_projected_map_frame(
    const core::LatLonGrid& grid, const std::optional<core::GridProjection>& grid_projection,
    const render::GeoBounds& box, double aspect);

// The projection the per-pixel raster draws a regular latitude/longitude grid
// with; none for grids on their own projection, irregular grids and polar
// stereographic maps.
std::optional<render::InverseRasterSpec> choose_map_projection(
    const std::optional<core::GridProjection>& grid_projection, const render::GeoBounds& box,
    std::span<const float> lats, std::span<const float> lons);

}  // namespace velmor::products
