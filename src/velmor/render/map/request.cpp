/*
 * Builds map requests and checks them before drawing. A builder starts from the member defaults,
 * then writes the settings that go together, taken from constant tables indexed by the number of
 * the map kind. The contour and barb functions compare a layer's grid with the grid of
 * request.field, so that field must be in place before layers are added. A request stays an open
 * struct that callers may change after building, so validate_render_request counts the lists again
 * and stops at the first fault.
 */
#include "velmor/render/map/request.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "velmor/core/try.hpp"
#include "velmor/render/map/canvas_limit.hpp"

namespace velmor::render {
namespace {

// The position is the number of the DiagnosticMapKind, here and in the two tables below. A missing
// entry would still compile and leave an empty title at the end.
constexpr std::array<std::string_view, diagnostic_map_kind_count> diagnostic_titles = {
    "LIFTED INDEX",
    "700 MB TEMPERATURE ADVECTION",
    "850 MB TEMPERATURE ADVECTION",
    "0-1 KM BULK SHEAR",
    "0-6 KM BULK SHEAR",
    "APPARENT TEMPERATURE",
    "HEAT INDEX",
    "WIND CHILL",
};

// Kinds 0..7: lifted index, the two temperature advections, the two bulk
// shears, then the three felt temperatures.
constexpr std::array<DiagnosticScale, diagnostic_map_kind_count> diagnostic_scales = {
    DiagnosticScale::LiftedIndex,
    DiagnosticScale::TemperatureAdvection,
    DiagnosticScale::TemperatureAdvection,
    DiagnosticScale::BulkShear,
    DiagnosticScale::BulkShear,
    DiagnosticScale::ApparentTemperature,
    DiagnosticScale::ApparentTemperature,
    DiagnosticScale::ApparentTemperature,
};

// In step with diagnostic_titles: a row inserted in one table alone would pair a title with the
// mode of another kind.
constexpr std::array<VisualMode, diagnostic_map_kind_count> diagnostic_modes = {
    VisualMode::SevereDiagnostic,  VisualMode::UpperAirAnalysis,  VisualMode::UpperAirAnalysis,
    VisualMode::SevereDiagnostic,  VisualMode::SevereDiagnostic,  VisualMode::FilledMeteorology,
    VisualMode::FilledMeteorology, VisualMode::FilledMeteorology,
};

// Title, preset and step share one row, so they cannot drift apart; only the row order has to
// follow the enum.
struct SevereRow {
  std::string_view title;
  ScalePreset preset;
  // Rows with the same preset carry the same step, for example 500 with SP::Cape and 0.25 with
  // SP::CapeRatio.
  double tick_step;
};

using SP = ScalePreset;
// The row number is the SevereMapKind number: row 28 is "0-1 KM SRH" and Srh01Km is 28. Inserting
// a row in the middle also shifts the literal ranges in severe_note_flag.
constexpr std::array<SevereRow, severe_map_kind_count> severe_rows = {{
    {"SBCAPE", SP::Cape, 500},
    {"MLCAPE", SP::Cape, 500},
    {"MUCAPE", SP::Cape, 500},
    {"SBECAPE", SP::Cape, 500},
    {"MLECAPE", SP::Cape, 500},
    {"MUECAPE", SP::Cape, 500},
    {"SB ECAPE/DERIVED CAPE RATIO", SP::CapeRatio, 0.25},
    {"ML ECAPE/DERIVED CAPE RATIO", SP::CapeRatio, 0.25},
    {"MU ECAPE/DERIVED CAPE RATIO", SP::CapeRatio, 0.25},
    {"SB ECAPE/NATIVE CAPE RATIO", SP::CapeRatio, 0.25},
    {"ML ECAPE/NATIVE CAPE RATIO", SP::CapeRatio, 0.25},
    {"MU ECAPE/NATIVE CAPE RATIO", SP::CapeRatio, 0.25},
    {"SBNCAPE", SP::Cape, 500},
    {"MLNCAPE", SP::Cape, 500},
    {"MUNCAPE", SP::Cape, 500},
    {"SBCIN", SP::Cin, 50},
    {"MLCIN", SP::Cin, 50},
    {"MUCIN", SP::Cin, 50},
    {"SBECIN", SP::Cin, 50},
    {"MLECIN", SP::Cin, 50},
    {"MUECIN", SP::Cin, 50},
    {"ECAPE CAPE", SP::Cape, 500},
    {"ECAPE CIN", SP::Cin, 50},
    {"LCL", SP::Lcl, 500},
    {"LFC", SP::Lfc, 500},
    {"EL", SP::El, 1000},
    {"ECAPE LFC", SP::Lfc, 500},
    {"ECAPE EL", SP::El, 1000},
    {"0-1 KM SRH", SP::Srh, 50},
    {"0-3 KM SRH", SP::Srh, 50},
    {"STP", SP::Stp, 1},
    {"STP (FIXED)", SP::Stp, 1},
    {"STP (EFFECTIVE)", SP::Stp, 1},
    {"SCP", SP::Scp, 1},
    {"EHI", SP::Ehi, 1},
    {"TEHI", SP::Stp, 1},
    {"TTS", SP::Stp, 1},
    {"VTP MOD", SP::Stp, 1},
    {"UH", SP::Uh, 20},
    {"ECAPE SCP (EXP)", SP::Scp, 1},
    {"ECAPE EHI 0-1 KM (EXP)", SP::Ehi, 1},
    {"ECAPE EHI 0-3 KM (EXP)", SP::Ehi, 1},
    {"ECAPE STP (EXP)", SP::Stp, 1},
}};

// The ratio maps and the experimental ECAPE composites carry the note flag.
bool severe_note_flag(SevereMapKind kind) {
  const auto k = std::size_t(kind);
  // Rows 6 to 11 are the six ratios, 39 to 42 the composites. The second range has no upper end,
  // so a row appended after 42 is flagged too.
  return (k >= 6 && k <= 11) || k >= 39;
}

// Palette, preset and kind requests colour the field on its own levels.
void without_refinement(MapRenderRequest& r) {
  // The request defaults are 8, 5, 8, 1 and the maximum, so the two fill settings and the colour
  // setting change. The bar pair is written as well, which keeps the result independent of those
  // defaults.
  r.fill_subdivisions = 1;
  r.fill_min_levels = std::numeric_limits<std::uint64_t>::max();
  r.color_subdivisions = 1;
  r.bar_subdivisions = 1;
  r.bar_min_levels = std::numeric_limits<std::uint64_t>::max();
}

// nx * ny of a grid, saturating (a grid that holds its lists never needs it).
std::uint64_t point_count(std::size_t nx, std::size_t ny) {
  // The limit is tested by division, before multiplying, and nx != 0 guards that division. With nx
  // = 2^33 and ny = 2^31 the plain product would wrap to 0 and match an empty list; here it
  // becomes the maximum.
  if (nx != 0 && ny > std::numeric_limits<std::uint64_t>::max() / nx) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(nx) * ny;
}

// Callers pass string literals as the layer name, so a view of it stays valid after the return.
std::expected<void, RenderError> check_count(std::string_view layer, std::uint64_t expected, std::size_t actual) {
  if (actual == expected) return {};
  return std::unexpected(RenderError(render_error::LayerShapeMismatch{layer, expected, actual}));
}

// The limit itself passes: 1024 parts are accepted and 1025 are refused.
std::expected<void, RenderError> check_parts(std::string_view setting, std::uint64_t value) {
  if (value <= max_scale_subdivisions) return {};
  return std::unexpected(RenderError(render_error::ScaleRefinementTooLarge{setting, value, max_scale_subdivisions}));
}

// Exact equality of shape and of every coordinate, a NaN matching a NaN: the
// fields of one model run share coordinates that may have points without a
// place, and those points are left out of every layer alike.
bool same_coordinates(const std::vector<float>& a, const std::vector<float>& b) {
  // Skipping the walk gives the same answer even for a list with NaN, because the comparison below
  // lets NaN match NaN.
  if (&a == &b) return true;
  // With both ends given, lists of different length compare unequal and neither is read past its
  // end. There is no tolerance: a coordinate that differs in its last bit makes the grids differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

// The dimensions are compared as well as the lists, since a 2 x 6 and a 3 x 4 grid both hold 12
// points.
bool same_grid(const core::LatLonGrid& a, const core::LatLonGrid& b) {
  return a.nx() == b.nx() && a.ny() == b.ny() && same_coordinates(a.lat(), b.lat()) &&
         same_coordinates(a.lon(), b.lon());
}

}  // namespace

// The values go in by position and all five have the same type, so a swapped pair would compile
// unnoticed.
ScaleRefinement request_refinement(const MapRenderRequest& r) {
  return ScaleRefinement{r.fill_subdivisions, r.fill_min_levels, r.color_subdivisions, r.bar_subdivisions,
                         r.bar_min_levels};
}

std::optional<ProjectedDomainView> projected_domain_view(const MapRenderRequest& r) {
  // When both domains are set, the lent one is ignored.
  if (r.projected_domain)
    return ProjectedDomainView{r.projected_domain->x, r.projected_domain->y, r.projected_domain->extent, nullptr,
                               r.projected_domain->projection};
  return r.lent_projected_domain;
}

// The range is tested before the cast because the enum is one byte wide: 256 would otherwise wrap
// to 0 and come out as LiftedIndex.
std::optional<DiagnosticMapKind> diagnostic_map_kind_from_number(std::uint64_t number) {
  if (number >= diagnostic_map_kind_count) return std::nullopt;
  return DiagnosticMapKind(number);
}

// The limit is also the row count of severe_rows, so a kind obtained here cannot make at() throw
// in the lookups below.
std::optional<SevereMapKind> severe_map_kind_from_number(std::uint64_t number) {
  if (number >= severe_map_kind_count) return std::nullopt;
  return SevereMapKind(number);
}

// A kind made by casting a number past the table is a programming error:
// the tables are read with at(), which refuses it.
std::string_view diagnostic_map_kind_title(DiagnosticMapKind kind) { return diagnostic_titles.at(std::size_t(kind)); }
// The returned view points at a string literal in the table and stays valid for the whole program.
std::string_view severe_map_kind_title(SevereMapKind kind) { return severe_rows.at(std::size_t(kind)).title; }
ScalePreset severe_map_kind_preset(SevereMapKind kind) { return severe_rows.at(std::size_t(kind)).preset; }
double severe_map_kind_tick_step(SevereMapKind kind) { return severe_rows.at(std::size_t(kind)).tick_step; }

std::expected<MapField, RenderError> new_map_field(std::string name, std::string units, core::LatLonGrid grid,
                                                   std::vector<float> values) {
  // Tested before anything is moved, as the error still needs the dimensions of the grid. The
  // arguments are taken by value, so on failure they are destroyed with the call.
  if (values.size() != grid.size())
    return std::unexpected(RenderError(render_error::InvalidGridShape{grid.nx(), grid.ny()}));
  return MapField{std::move(name), std::move(units), std::move(grid), std::move(values)};
}

// The other request builders start here, so a changed default in MapRenderRequest reaches them
// too, except for the settings they write themselves.
MapRenderRequest new_map_render_request(MapField field) {
  MapRenderRequest r;
  r.field = std::move(field);
  return r;
}

MapRenderRequest new_palette_request(MapField field, std::vector<double> levels, ColormapId colormap, Extend extend) {
  MapRenderRequest r = new_map_render_request(std::move(field));
  // The levels are handed on as given; neither their order nor their number is looked at here.
  // Title and tick step stay unset.
  r.scale = ColorScale{std::nullopt, std::move(levels), palette_colors(colormap), extend};
  r.colorbar = true;
  r.visual_mode = VisualMode::FilledMeteorology;
  without_refinement(r);
  return r;
}

MapRenderRequest new_preset_request(MapField field, DiagnosticMapKind kind) {
  const auto k = std::size_t(kind);
  MapRenderRequest r = new_map_render_request(std::move(field));
  // at() comes first and throws for a number past the table, which is what allows the unchecked
  // [k] reads below.
  r.scale = diagnostic_color_scale(diagnostic_scales.at(k));
  r.title = std::string(diagnostic_titles[k]);
  // Kinds 0 to 2, the lifted index and the two advections, tick every 2; the shears and felt
  // temperatures tick every 5.
  r.tick_step = k <= 2 ? 2.0 : 5.0;
  r.visual_mode = diagnostic_modes[k];
  r.colorbar = true;
  without_refinement(r);
  // An empty note with its flag off, which is still different from having no note.
  r.note = MapNote{};
  models::RecipeDisplayInfo info;
  info.name = std::string(diagnostic_titles[k]);
  // Read from r.field because the parameter was moved from above and no longer holds its units.
  info.units = r.field.units;
  info.kind = "derived";
  r.display_info = std::move(info);
  return r;
}

MapRenderRequest new_severe_kind_request(MapField field, SevereMapKind kind) {
  // The row lives in a constant table, so the reference stays good while the request is filled.
  const SevereRow& row = severe_rows.at(std::size_t(kind));
  MapRenderRequest r = new_map_render_request(std::move(field));
  // The preset itself is stored, while new_preset_request turns its scale into colours at once.
  r.scale = row.preset;
  r.title = std::string(row.title);
  r.tick_step = row.tick_step;
  r.visual_mode = VisualMode::SevereDiagnostic;
  r.colorbar = true;
  without_refinement(r);
  // Kind 6, the first ratio, gets true; kind 0, SBCAPE, gets false.
  r.note = MapNote{std::string(), severe_note_flag(kind)};
  models::RecipeDisplayInfo info;
  info.name = std::string(row.title);
  info.units = r.field.units;
  r.display_info = std::move(info);
  return r;
}

void set_rgba_grid(MapRenderRequest& request, GridValues grid) { request.rgba_grid = std::move(grid); }

namespace {
std::expected<void, RenderError> push_contour_layer(MapRenderRequest& request, const MapField& field,
                                                    std::vector<double> levels, const ContourStyle& style, bool lend) {
  // Compared with the base grid as it is now. Replacing request.field later is not noticed here,
  // and validation compares counts, not coordinates.
  if (!same_grid(field.grid, request.field.grid))
    return std::unexpected(RenderError(render_error::OverlayGridMismatch{"contour"}));
  // The levels are owned by the layer in both cases; lending concerns the values alone.
  ContourLayer layer{{}, std::move(levels), style};
  if (lend) {
    // The layer's own list stays empty, which is how contour_values knows to use the lent one. Its
    // lent_scale stays 1 until the caller changes it.
    layer.lent_values = field.values;
  } else {
    layer.values = field.values;
  }
  request.contours.push_back(std::move(layer));
  return {};
}
}  // namespace

std::expected<void, RenderError> add_contour_layer(MapRenderRequest& request, const MapField& field,
                                                   std::vector<double> levels, const ContourStyle& style) {
  return push_contour_layer(request, field, std::move(levels), style, false);
}

std::expected<void, RenderError> lend_contour_layer(MapRenderRequest& request, const MapField& field,
                                                    std::vector<double> levels, const ContourStyle& style) {
  return push_contour_layer(request, field, std::move(levels), style, true);
}

namespace {
std::expected<void, RenderError> push_wind_barbs(MapRenderRequest& request, const MapField& u, const MapField& v,
                                                 const WindBarbStyle& style, bool lend) {
  // u is tested before v, so when both grids differ the error names u.
  if (!same_grid(u.grid, request.field.grid))
    return std::unexpected(RenderError(render_error::OverlayGridMismatch{"wind_barb_u"}));
  if (!same_grid(v.grid, request.field.grid))
    return std::unexpected(RenderError(render_error::OverlayGridMismatch{"wind_barb_v"}));
  WindBarbLayer layer;
  layer.style = style;
  // Both components are lent or both copied: wind_components turns to the lent pair only when both
  // own lists are empty, so a mixed layer would lose its lent half.
  if (lend) {
    layer.lent_u = u.values;
    layer.lent_v = v.values;
  } else {
    layer.u = u.values;
    layer.v = v.values;
  }
  // Applied to the layer's copy of the style, so the caller's style keeps its 0.
  if (layer.style.stride_x == 0) layer.style.stride_x = 1;
  if (layer.style.stride_y == 0) layer.style.stride_y = 1;
  request.wind_barbs.push_back(std::move(layer));
  return {};
}
}  // namespace

std::expected<void, RenderError> add_wind_barbs(MapRenderRequest& request, const MapField& u, const MapField& v,
                                                const WindBarbStyle& style) {
  return push_wind_barbs(request, u, v, style, false);
}

std::expected<void, RenderError> lend_wind_barbs(MapRenderRequest& request, const MapField& u, const MapField& v,
                                                 const WindBarbStyle& style) {
  return push_wind_barbs(request, u, v, style, true);
}

std::expected<ProjectedGrid, RenderError> new_projected_grid(std::vector<double> x, std::vector<double> y,
                                                             std::size_t nx, std::size_t ny) {
  // x is measured against the shape and y against x, which covers both lists: 3 columns and 2 rows
  // need 6 values in each. A shape with a zero side accepts two empty lists.
  if (x.size() != point_count(nx, ny) || y.size() != x.size())
    return std::unexpected(RenderError(render_error::InvalidGridShape{nx, ny}));
  return ProjectedGrid{std::move(x), std::move(y), nx, ny};
}

std::expected<GridValues, RenderError> new_grid_values(core::LatLonGrid grid, std::vector<std::uint32_t> values) {
  // The grid is still intact here, so the error can report its dimensions; it is moved only once
  // the count fits.
  if (values.size() != point_count(grid.nx(), grid.ny()))
    return std::unexpected(RenderError(render_error::InvalidGridShape{grid.nx(), grid.ny()}));
  return GridValues{std::move(grid), std::move(values)};
}

std::expected<void, RenderError> validate_render_request(const MapRenderRequest& r) {
  // Settings first: they size what the preparation allocates.
  VELMOR_TRY_VOID(check_canvas_size(r.width, r.height, r.supersample_factor));
  VELMOR_TRY_VOID(check_parts("fill_subdivisions", r.fill_subdivisions));
  VELMOR_TRY_VOID(check_parts("color_subdivisions", r.color_subdivisions));
  VELMOR_TRY_VOID(check_parts("bar_subdivisions", r.bar_subdivisions));

  const std::size_t nx = r.field.grid.nx(), ny = r.field.grid.ny();
  // The base field's grid gives the one count that every list below is measured against.
  const std::uint64_t n = point_count(nx, ny);
  // Every drawing step reads the values by grid position.
  VELMOR_TRY_VOID(check_count("field", n, r.field.values.size()));
  if (r.rgba_grid) {
    const GridValues& g = *r.rgba_grid;
    // Shape is compared besides the count. A 2 x 6 colour grid on a 3 x 4 field is refused
    // although both counts in the error are then 12.
    if (g.grid.nx() != nx || g.grid.ny() != ny || g.values.size() != n)
      return std::unexpected(RenderError(render_error::LayerShapeMismatch{"rgba_grid", n, g.values.size()}));
  }
  // Asking through the view checks the domain that will be used, whether own or lent.
  if (const std::optional<ProjectedDomainView> d = projected_domain_view(r)) {
    // With fewer than two columns or rows there is no cell between neighbouring points.
    if (nx < 2 || ny < 2) return std::unexpected(RenderError(render_error::DegenerateProjectedGrid{}));
    // Once x and y are known to be equally long, counting x below covers both.
    if (d->x.size() != d->y.size()) return std::unexpected(RenderError(render_error::InvalidProjectedGrid{}));
    VELMOR_TRY_VOID(check_count("projected_domain", n, d->x.size()));
  }
  // A layer whose own and lent lists are both empty counts 0 and is refused unless the grid is
  // empty too.
  for (const ContourLayer& c : r.contours) VELMOR_TRY_VOID(check_count("contour", n, contour_values(c).values.size()));
  for (const WindBarbLayer& w : r.wind_barbs) {
    // A layer that owns u but not v is read from its own lists even if a pair is lent, so it fails
    // below on the v count.
    const WindComponents c = wind_components(w);
    VELMOR_TRY_VOID(check_count("wind_barb_u", n, c.u.size()));
    VELMOR_TRY_VOID(check_count("wind_barb_v", n, c.v.size()));
    // The turn has its own latitude and longitude per grid point, so those lists must match the
    // grid as well.
    if (w.turn) {
      VELMOR_TRY_VOID(check_count("wind_barb_lat", n, w.turn->lat.size()));
      VELMOR_TRY_VOID(check_count("wind_barb_lon", n, w.turn->lon.size()));
    }
  }
  // The same checks as for barbs, under other names, so the error tells which kind of layer
  // failed.
  for (const StreamlineLayer& s : r.streamlines) {
    const WindComponents c = wind_components(s);
    VELMOR_TRY_VOID(check_count("wind_streamline_u", n, c.u.size()));
    VELMOR_TRY_VOID(check_count("wind_streamline_v", n, c.v.size()));
    if (s.turn) {
      VELMOR_TRY_VOID(check_count("wind_streamline_lat", n, s.turn->lat.size()));
      VELMOR_TRY_VOID(check_count("wind_streamline_lon", n, s.turn->lon.size()));
    }
  }
  return {};
}

}  // namespace velmor::render
