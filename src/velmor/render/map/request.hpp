#pragma once

// The description of one map: the filled field on its latitude/longitude
// grid and its colour scale, the overlay layers that share that grid, the
// titles, the projected frame with its basemap, and the canvas settings.
// Callers make a request with the builders below (defaults that go together,
// overlays that must share the base grid) and the renderer checks it with
// validate_render_request before it prepares anything.
//
// Every per-grid-point list holds nx * ny values, row-major, column index
// fastest: grid point (i, j) is element j * nx + i.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/map/error.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/frame_winds.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::render {

// The filled base field; NaN marks a missing value.
struct MapField {
  std::string name;   // the product key
  std::string units;  // "m^2/s^2", "kt", ...
  core::LatLonGrid grid;
  std::vector<float> values;
};

// One packed colour (or other 32-bit value) per grid point.
struct GridValues {
  core::LatLonGrid grid;
  std::vector<std::uint32_t> values;
};

// Projected position of every grid point; x and y hold nx * ny values.
struct ProjectedGrid {
  std::vector<double> x;
  std::vector<double> y;
  std::size_t nx = 0;
  std::size_t ny = 0;
};

// The colour scale of the filled field: explicit, or a built-in preset made
// into its scale when the map is prepared.
using MapScale = std::variant<ColorScale, ScalePreset>;

// Asks for the data raster to be drawn by taking every pixel of the projected
// frame back to latitude and longitude.
struct InverseRasterSpec {
  std::optional<double> origin_lat;
  std::optional<double> central_lon;
  std::optional<GeoBounds> geo_clip;  // pixels outside are not drawn
  ProjectionTemplate template_;
};

// The inset frame drawn round the data domain.
struct DomainFrame {
  std::int32_t inset_px = 0;  // negative: no inset rectangle
  Rgba line_color = 0;
  std::uint32_t line_width = 1;
  bool clip_to_domain_rect = false;  // the inset also clips the map-area fill, the polygon fills and the data
  bool compact_colorbar = false;     // a horizontal bar placed against the inset frame
  bool fit_chrome = false;           // titles span the inset frame
};

// A contour layer's values are its own list, or, when that is empty, the
// lent one: read in place, it must outlive the render. Lent values are drawn
// times lent_scale, multiplied in single precision as each value is read:
// the same values as a list scaled beforehand (heights in metres lent as
// decametres, say).
struct ContourLayer {
  std::vector<float> values;
  std::vector<double> levels;
  ContourStyle style;
  std::span<const float> lent_values;
  float lent_scale = 1.0f;
};

// The values a contour layer is drawn from, its own (scale 1) or the lent ones.
struct ContourValues {
  std::span<const float> values;
  float scale = 1.0f;
};
inline ContourValues contour_values(const ContourLayer& layer) {
  if (layer.values.empty()) return {layer.lent_values, layer.lent_scale};
  return {layer.values, 1.0f};
}

// A wind layer's components are its own lists, or, when both are empty, the
// lent ones: read in place, they must outlive the render (a wind pair is
// two grid-sized lists, and barbs and streamlines of one map draw the same).
// Lent components are drawn times lent_scale, multiplied in single precision
// as each value is read: the same values as a list converted beforehand
// (metres per second lent as knots, say).
// With `turn` set the components are drawn turned into the frame's axes, each
// where it is read (the renderer turns the few it draws, not the grid).
struct WindBarbLayer {
  std::vector<float> u;
  std::vector<float> v;
  WindBarbStyle style;
  std::span<const float> lent_u, lent_v;
  float lent_scale = 1.0f;
  std::optional<FrameWindTurn> turn;
};

struct StreamlineLayer {
  std::vector<float> u;
  std::vector<float> v;
  StreamlineStyle style;
  std::span<const float> lent_u, lent_v;
  float lent_scale = 1.0f;
  std::optional<FrameWindTurn> turn;
};

// The components a wind layer is drawn from, its own (scale 1) or the lent ones.
struct WindComponents {
  std::span<const float> u, v;
  float scale = 1.0f;
};
template <class Layer>
WindComponents wind_components(const Layer& layer) {
  if (layer.u.empty() && layer.v.empty()) return {layer.lent_u, layer.lent_v, layer.lent_scale};
  return {layer.u, layer.v, 1.0f};
}

// Kept with the request for its callers; the renderer never reads it.
struct MapNote {
  std::string text;
  bool flag = false;
};

struct MapRenderRequest {
  MapField field;
  std::optional<GridValues> rgba_grid;  // drawn instead of colouring `field`
  std::optional<models::RecipeDisplayInfo> display_info;
  MapScale scale = default_color_scale();  // the placeholder: a blank map without bar or precoloured grid
  std::optional<std::string> title;
  std::optional<std::string> subtitle_left;
  std::optional<std::string> subtitle_center;
  std::optional<std::string> subtitle_right;
  std::optional<ProjectedDomain> projected_domain;  // without it the field fills the map rectangle
  // Read in place when projected_domain is not set; its lists must outlive the render.
  std::optional<ProjectedDomainView> lent_projected_domain;
  std::vector<PolygonFill> base_polygon_fills;  // painted into the base layer
  std::vector<PolygonFill> polygon_fills;       // painted by the layer pass
  PolygonFillList polygon_fill_list;            // painted by the layer pass after polygon_fills
  std::vector<PlaceLabel> place_labels;
  std::vector<PointMarker> point_markers;
  std::vector<LineOverlay> line_overlays;
  std::vector<ContourLayer> contours;
  std::vector<WindBarbLayer> wind_barbs;
  std::vector<StreamlineLayer> streamlines;
  std::optional<MapNote> note;
  std::optional<double> tick_step;
  std::optional<InverseRasterSpec> inverse_raster;
  std::uint64_t fill_subdivisions = 8;
  std::uint64_t fill_min_levels = 5;
  std::uint64_t color_subdivisions = 8;
  std::uint64_t bar_subdivisions = 1;
  std::uint64_t bar_min_levels = std::numeric_limits<std::uint64_t>::max();
  bool continuous_colorbar = false;
  std::optional<DomainFrame> domain_frame;
  LayoutScale layout_scale;  // Auto {1200 x 900, 1.0, 3.0}
  std::uint32_t width = 1100;
  std::uint32_t height = 850;
  Rgba background = pack_rgba(255, 255, 255, 255);  // opaque white: the plot style's colours
  std::uint32_t supersample_factor = 1;
  bool colorbar = false;
  bool supersample_sharpen = true;
  bool nearest_sampling = false;
  VisualMode visual_mode = VisualMode::OverlayAnalysis;
};

// The five refinement settings of a request as one record.
ScaleRefinement request_refinement(const MapRenderRequest& request);

// The request's projected domain, its own or the lent one (its own first),
// or none when the field fills the map rectangle.
std::optional<ProjectedDomainView> projected_domain_view(const MapRenderRequest& request);

// ---- map kinds --------------------------------------------------------------

enum class DiagnosticMapKind : std::uint8_t {
  LiftedIndex,
  TemperatureAdvection700,
  TemperatureAdvection850,
  BulkShear01Km,
  BulkShear06Km,
  ApparentTemperature,
  HeatIndex,
  WindChill,
};
inline constexpr std::size_t diagnostic_map_kind_count = 8;

enum class SevereMapKind : std::uint8_t {
  SbCape,
  MlCape,
  MuCape,
  SbEcape,
  MlEcape,
  MuEcape,
  SbEcapeDerivedCapeRatio,
  MlEcapeDerivedCapeRatio,
  MuEcapeDerivedCapeRatio,
  SbEcapeNativeCapeRatio,
  MlEcapeNativeCapeRatio,
  MuEcapeNativeCapeRatio,
  SbNcape,
  MlNcape,
  MuNcape,
  SbCin,
  MlCin,
  MuCin,
  SbEcin,
  MlEcin,
  MuEcin,
  EcapeCape,
  EcapeCin,
  Lcl,
  Lfc,
  El,
  EcapeLfc,
  EcapeEl,
  Srh01Km,
  Srh03Km,
  Stp,
  StpFixed,
  StpEffective,
  Scp,
  Ehi,
  Tehi,
  Tts,
  VtpMod,
  Uh,
  EcapeScpExp,
  EcapeEhi01KmExp,
  EcapeEhi03KmExp,
  EcapeStpExp,
};
inline constexpr std::size_t severe_map_kind_count = 43;

// The kind of a number (0..7 and 0..42), none past the last.
std::optional<DiagnosticMapKind> diagnostic_map_kind_from_number(std::uint64_t number);
std::optional<SevereMapKind> severe_map_kind_from_number(std::uint64_t number);

std::string_view diagnostic_map_kind_title(DiagnosticMapKind kind);  // "LIFTED INDEX", ...
std::string_view severe_map_kind_title(SevereMapKind kind);          // "SBCAPE", ...
ScalePreset severe_map_kind_preset(SevereMapKind kind);
double severe_map_kind_tick_step(SevereMapKind kind);

// ---- builders -----------------------------------------------------------------

// InvalidGridShape {nx, ny} of the grid unless there is one value per grid point.
std::expected<MapField, RenderError> new_map_field(std::string name, std::string units, core::LatLonGrid grid,
                                                   std::vector<float> values);

// A request with the defaults of MapRenderRequest around the field.
MapRenderRequest new_map_render_request(MapField field);
// The colours of a colour map over the given levels, with a colour bar and no refinement.
MapRenderRequest new_palette_request(MapField field, std::vector<double> levels, ColormapId colormap, Extend extend);
MapRenderRequest new_preset_request(MapField field, DiagnosticMapKind kind);
MapRenderRequest new_severe_kind_request(MapField field, SevereMapKind kind);

// Replaces any previous precoloured grid; validate_render_request checks its shape.
void set_rgba_grid(MapRenderRequest& request, GridValues grid);

// Overlays must lie on the base grid exactly (a NaN coordinate matches a NaN
// at the same point); otherwise OverlayGridMismatch and the request is unchanged.
// The layer holds a copy of the values; lend_contour_layer reads the field's
// values in place instead, so they must outlive the render.
std::expected<void, RenderError> add_contour_layer(MapRenderRequest& request, const MapField& field,
                                                   std::vector<double> levels, const ContourStyle& style);
std::expected<void, RenderError> lend_contour_layer(MapRenderRequest& request, const MapField& field,
                                                    std::vector<double> levels, const ContourStyle& style);
// Strides of 0 are stored as 1. The layer holds copies of the components;
// lend_wind_barbs reads the fields' values in place instead, so they must
// outlive the render.
std::expected<void, RenderError> add_wind_barbs(MapRenderRequest& request, const MapField& u, const MapField& v,
                                                const WindBarbStyle& style);
std::expected<void, RenderError> lend_wind_barbs(MapRenderRequest& request, const MapField& u, const MapField& v,
                                                 const WindBarbStyle& style);

// InvalidGridShape {nx, ny} unless x holds nx * ny values and y as many as x.
std::expected<ProjectedGrid, RenderError> new_projected_grid(std::vector<double> x, std::vector<double> y,
                                                             std::size_t nx, std::size_t ny);
// InvalidGridShape {nx, ny} of the grid unless there is one value per grid point.
std::expected<GridValues, RenderError> new_grid_values(core::LatLonGrid grid, std::vector<std::uint32_t> values);

// ---- the check ----------------------------------------------------------------

// The largest part count a request may ask the scale refinement for: every
// level interval (and, for the colours, every colour step) is cut into this
// many parts, so the refined lists grow by this factor.
inline constexpr std::uint64_t max_scale_subdivisions = 1024;

// The first fault of the request, in this order: the canvas size (no pixels,
// or more than max_canvas_pixels at the request's own supersample factor),
// the three refinement part counts (fill, colour, bar) against
// max_scale_subdivisions, the field's value count, the precoloured grid, the
// projected domain, then every contour, wind-barb and streamline layer.
// Only counts are checked, never the values, so NaN passes.
std::expected<void, RenderError> validate_render_request(const MapRenderRequest& request);

}  // namespace velmor::render
