#pragma once

// The projected frame of a grid: the projection chosen for its points, every
// point in the projected plane, and the extent the map rectangle shows (the
// data's, or a requested geographic box's, with a margin and fitted to the
// rectangle's aspect ratio). Also the template that a decoded grid's native
// projection stands for.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::render {

struct ProjectedMapOptions {
  std::optional<double> origin_lat_deg;         // Lambert origin; absent: from the data
  std::optional<GeoBounds> crop_bounds;         // the geographic box to frame
  std::optional<ProjectionTemplate> template_;  // absent: chosen from the points
  double target_aspect = 1.0;                   // width / height of the map rectangle
  double pad_fraction = 0.0;                    // margin, half on each side, before the aspect fit
  double polygon_clip_pad = 0.0;                // frame growth within which basemap rings are kept
  double line_clip_pad = 0.0;                   // frame growth within which basemap line points are kept
  std::uint8_t extent_class = 0;                // 0 regional, 1 wide, 2 global: detail and graticule
  BasemapStyle basemap_style = BasemapStyle::Filled;
  // Whether the basemap keeps to the crop box too, or is drawn over the whole frame the box
  // is fitted into (its corners and margins hold geography outside the box).
  bool basemap_inside_crop = true;
};

// A grid's projected frame with the basemap and graticule drawn into it.
struct ProjectedMap {
  std::optional<InverseRasterSpec> inverse_raster;  // never set by the builder
  std::vector<double> x, y;                         // every grid point, non-finite where unprojectable
  std::vector<LineOverlay> line_overlays;           // graticule first, then basemap lines
  std::vector<PolygonFill> polygon_fills;           // basemap areas
  ProjectedExtent extent;
  std::optional<MapProjection> projection;  // the one x, y and the overlays are in, which winds are turned into
};

// The frame's projected points lent with the frame itself as their proof of
// identity. Only for a frame shared read-only (made const and never changed
// while shared, as the kept frames are); none for no frame.
std::optional<ProjectedDomainView> lent_frame_points(std::shared_ptr<const ProjectedMap> frame);

// Where the overlays of a frame may lie: basemap points outside the line
// rectangle (or outside an active crop box) break their line, and a jump
// longer than max_jump starts a new one.
struct OverlayClip {
  std::optional<GeoBounds> crop;  // only a crop narrower than the globe
  ProjectedExtent lines;
  double max_jump = 0.0;
};

// An open polyline being built; `finish` turns it into an overlay when it has
// two or more points.
struct OverlayRun {
  std::vector<ProjectedXY> points;
  Rgba color = 0;
  std::uint32_t width = 1;
  LineRole role = LineRole::Generic;

  void finish(std::vector<LineOverlay>& out);
};

// Adds one geographic point to the run, breaking or restarting it as the
// clip says.
void push_overlay_point(OverlayRun& run, std::vector<LineOverlay>& out, const MapProjection& projection,
                        const OverlayClip& clip, double lon, double lat);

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

// project_latlon_grid, then the graticule (VELMOR_BASEMAP_GRATICULE, wide and
// global frames only) and the basemap of the options' look and extent class,
// densified, projected and clipped to the frame.
std::expected<ProjectedMap, std::string> build_projected_map(std::span<const float> lats, std::span<const float> lons,
                                                             const ProjectedMapOptions& options);

// Replaces the request's projected frame, line overlays, base polygon fills
// and inverse raster with the map's.
void apply_projected_map(MapRenderRequest& request, const ProjectedMap& map);

}  // namespace velmor::render
