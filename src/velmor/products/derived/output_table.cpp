/*
 * Turns a computed derived field into a styled map request. A static table gives each recipe its
 * output, units and style; the style picks how levels and colours are made, and the request is
 * then completed with size, titles, map geometry, optional contour fill and, for one recipe, wind
 * barbs. The order matters: the styled request is created first because it replaces the whole
 * object, and the base overlays go in before the contour fill appends its own. Values are computed
 * in double and narrowed to float for drawing.
 */
#include "velmor/products/derived/output_table.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "velmor/products/derived/contour_fill.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/color/color.hpp"
#include "velmor/render/projection/frame_winds.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
using O = DerivedOutput;
using render::ColormapId;
using render::Extend;
using render::Rgba;
using render::SevereMapKind;
using render::VisualMode;

// Metres per second to knots: 10 m/s becomes about 19.44 kt.
constexpr double kKnotsPerMs = 1.9438445;

// Selects the branch of styled_request, and with it which of the row's later members are read at
// all.
enum class Style : std::uint8_t { Palette, ColorList, SevereKind, Preset, Wetbulb, LapseRate };

// One row of the output table; levels are (start, stop, step) of derived_level_range.
struct Row {
  R recipe;
  O output;
  std::string_view units;
  Style style;
  VisualMode mode;
  // Read for Palette and ColorList rows only; the other styles bring their own levels.
  double start = 0, stop = 0, step = 0;
  // Read for Palette rows only.
  ColormapId colormap = ColormapId::Temperature;
  Extend extend = Extend::Neither;
  double tick = 0;
  // Read for SevereKind rows only, so the default has no effect on the others.
  SevereMapKind kind = SevereMapKind::SbCape;
};

constexpr VisualMode kSevere = VisualMode::SevereDiagnostic;
constexpr VisualMode kUpper = VisualMode::UpperAirAnalysis;
constexpr VisualMode kFilled = VisualMode::FilledMeteorology;

// The initialiser stops after the mode, leaving levels and tick at zero; a severe row takes its
// look from the kind.
Row severe(R r, O o, std::string_view units, SevereMapKind kind) {
  Row row{r, o, units, Style::SevereKind, kSevere};
  row.kind = kind;
  return row;
}
Row palette(R r, O o, std::string_view units, VisualMode mode, double a, double b, double s, ColormapId id, Extend e,
            double tick) {
  return Row{r, o, units, Style::Palette, mode, a, b, s, id, e, tick};
}
// The colormap given here merely fills the position before the extend value. The colours come from
// row_colors, keyed by recipe.
Row color_list(R r, O o, std::string_view units, VisualMode mode, double a, double b, double s, Extend e, double tick) {
  return Row{r, o, units, Style::ColorList, mode, a, b, s, ColormapId::Temperature, e, tick};
}

const std::vector<Row>& rows() {
  // Built on first use and never changed afterwards, so pointers to its rows stay valid for the
  // whole run. Stop values are exclusive, hence the odd ends: 0, 2501, 100 yields 26 levels, the
  // last being 2500.
  static const std::vector<Row> table = [] {
    const std::string_view jkg = "J/kg", degc = "degC", none = "dimensionless";
    return std::vector<Row>{
        severe(R::Sbcape, O::SbcapeJkg, jkg, SevereMapKind::SbCape),
        severe(R::Sbcin, O::SbcinJkg, jkg, SevereMapKind::SbCin),
        severe(R::Sblcl, O::SblclM, "m", SevereMapKind::Lcl),
        severe(R::Mlcape, O::MlcapeJkg, jkg, SevereMapKind::MlCape),
        severe(R::Mlcin, O::MlcinJkg, jkg, SevereMapKind::MlCin),
        severe(R::Mucape, O::MucapeJkg, jkg, SevereMapKind::MuCape),
        severe(R::Mucin, O::MucinJkg, jkg, SevereMapKind::MuCin),
        color_list(R::Dcape, O::DcapeJkg, jkg, kSevere, 0, 2501, 100, Extend::Max, 250),
        palette(R::ThetaE2m10mWinds, O::ThetaE2mK, "K", kUpper, 280, 381, 4, ColormapId::Temperature, Extend::Both, 8),
        color_list(R::Vpd2m, O::Vpd2mHpa, "hPa", kFilled, 0, 41, 2, Extend::Max, 4),
        color_list(R::DewpointDepression2m, O::DewpointDepression2mC, degc, kFilled, 0, 41, 4, Extend::Max, 8),
        Row{R::Wetbulb2m, O::Wetbulb2mC, degc, Style::Wetbulb, kFilled},
        color_list(R::FireWeatherComposite, O::FireWeatherComposite, "index", kSevere, 0, 101, 10, Extend::Neither, 20),
        Row{R::ApparentTemperature2m, O::ApparentTemperature2mC, degc, Style::Preset, kFilled},
        palette(R::HeatIndex2m, O::HeatIndex2mC, degc, kFilled, -30, 51, 5, ColormapId::Temperature, Extend::Both, 5),
        palette(R::WindChill2m, O::WindChill2mC, degc, kFilled, -40, 31, 5, ColormapId::Temperature, Extend::Both, 5),
        palette(R::LiftedIndex, O::LiftedIndexC, degc, kSevere, -12, 13, 1, ColormapId::Temperature, Extend::Both, 1),
        Row{R::LapseRate700500, O::LapseRate700500Cpkm, "degC/km", Style::LapseRate, kSevere},
        Row{R::LapseRate03km, O::LapseRate03kmCpkm, "degC/km", Style::LapseRate, kSevere},
        palette(R::BulkShear01km, O::Shear01kmKt, "kt", kSevere, 0, 81, 5, ColormapId::Winds, Extend::Max, 5),
        palette(R::BulkShear06km, O::Shear06kmKt, "kt", kSevere, 0, 81, 5, ColormapId::Winds, Extend::Max, 5),
        severe(R::Srh01km, O::Srh01kmM2s2, "m^2/s^2", SevereMapKind::Srh01Km),
        severe(R::Srh03km, O::Srh03kmM2s2, "m^2/s^2", SevereMapKind::Srh03Km),
        severe(R::Ehi01km, O::Ehi01km, none, SevereMapKind::Ehi),
        severe(R::Ehi03km, O::Ehi03km, none, SevereMapKind::Ehi),
        severe(R::StpFixed, O::StpFixed, none, SevereMapKind::StpFixed),
        severe(R::ScpMu03km06kmProxy, O::ScpMu03km06kmProxy, none, SevereMapKind::Scp),
        palette(R::TemperatureAdvection700mb, O::TemperatureAdvection700mbCph, "degC/hr", kUpper, -12, 13, 1,
                ColormapId::Temperature, Extend::Both, 1),
        palette(R::TemperatureAdvection850mb, O::TemperatureAdvection850mbCph, "degC/hr", kUpper, -12, 13, 1,
                ColormapId::Temperature, Extend::Both, 1),
    };
  }();
  return table;
}

// Null for a recipe without a row; callers treat that as "not drawn here" and must check it.
const Row* find_row(R recipe) {
  const auto& table = rows();
  auto it = std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.recipe == recipe; });
  return it == table.end() ? nullptr : &*it;
}

std::vector<Rgba> hex_colors(std::initializer_list<std::string_view> texts) {
  std::vector<Rgba> out;
  for (std::string_view t : texts) out.push_back(render::parse_hex_color(t));
  return out;
}

// Called for ColorList rows only. A new row of that style needs its own case, or it silently gets
// the fire weather colours.
std::vector<Rgba> row_colors(R recipe) {
  switch (recipe) {
    // The contour style uses these colours too, but with its own levels and tick step, which
    // replace this row's once the fill is applied.
    case R::Dcape: {
      const auto& c = dcape_colors();
      return {c.begin(), c.end()};
    }
    case R::Vpd2m:
      return hex_colors({"#185a91", "#2781ac", "#43a4b8", "#6ebea8", "#9ad38e", "#c4e27e", "#e5e87e", "#f7db76",
                         "#f8c366", "#f0a355", "#e28248", "#cf6441", "#b84a3d", "#9d353c", "#80253f"});
    case R::DewpointDepression2m:
      return hex_colors({"#006837", "#1a9850", "#66bd63", "#a6d96a", "#d9ef8b", "#fee08b", "#fdae61", "#f46d43",
                         "#d73027", "#a50026"});
    default:  // fire weather composite
      // Ten colours for the ten intervals between the eleven levels 0, 10, ... 100.
      return hex_colors({"#fafaf7", "#e0ecd6", "#a9dc8b", "#5bb35d", "#eee85e", "#fcc443", "#f7912d", "#e74c29",
                         "#b81c26", "#771223"});
  }
}

// The resolved preset and mask that replace a severe kind's preset reference; none for the
// kinds (CIN, LCL) that keep the reference.
std::optional<render::ColorScale> severe_scale(SevereMapKind kind) {
  auto masked = [](render::ScalePreset p, double mask) {
    render::ColorScale s = render::preset_color_scale(p);
    s.mask_below = mask;
    return s;
  };
  using P = render::ScalePreset;
  // For surface-based and mixed-layer CAPE, SRH, EHI and fixed STP the contour fill later
  // overwrites this scale with its own, built from the same preset and mask. To change one of
  // those, edit projected_contour_fill_spec; to keep the two alike, edit both.
  switch (kind) {
    case SevereMapKind::SbCape:
    case SevereMapKind::MlCape:
    case SevereMapKind::MuCape:
      return masked(P::Cape, 250);
    case SevereMapKind::Srh01Km:
    case SevereMapKind::Srh03Km:
      return masked(P::Srh, 100);
    case SevereMapKind::StpFixed:
      return masked(P::Stp, 1);
    case SevereMapKind::Scp:
      return masked(P::Scp, 1);
    case SevereMapKind::Ehi:
      return masked(P::Ehi, 0.5);
    default:
      return std::nullopt;
  }
}

std::vector<double> lapse_rate_levels() {
  std::vector<double> levels;
  double v = 3.0;
  // Counting to 71 fixes the number of levels even though repeated adding of 0.1 drifts slightly;
  // they run from 3.0 to about 10.0.
  for (int i = 0; i < 71; ++i, v += 0.1) levels.push_back(v);
  return levels;
}

// Each branch assigns a whole new request and consumes the field, so anything set on the request
// beforehand would be lost. That is why the visual mode is written after the switch.
render::MapRenderRequest styled_request(const Row& row, render::MapField field) {
  render::MapRenderRequest r;
  switch (row.style) {
    case Style::Palette:
      r = render::new_palette_request(std::move(field), derived_level_range(row.start, row.stop, row.step),
                                      row.colormap, row.extend);
      r.tick_step = row.tick;
      break;
    case Style::ColorList:
      r = render::new_map_render_request(std::move(field));
      // The plain request is given its scale by hand here, so the colour bar has to be switched on
      // by hand as well.
      r.scale = render::ColorScale{std::nullopt, derived_level_range(row.start, row.stop, row.step),
                                   row_colors(row.recipe), row.extend};
      r.colorbar = true;
      r.tick_step = row.tick;
      break;
    case Style::SevereKind:
      r = render::new_severe_kind_request(std::move(field), row.kind);
      // Kinds without a resolved scale, CIN and LCL, keep what the constructor gave them.
      if (auto scale = severe_scale(row.kind)) r.scale = std::move(*scale);
      break;
    case Style::Preset:
      r = render::new_preset_request(std::move(field), render::DiagnosticMapKind::ApparentTemperature);
      break;
    case Style::Wetbulb:
      r = render::new_map_render_request(std::move(field));
      r.scale = wetbulb_color_scale();
      r.colorbar = true;
      r.tick_step = 5.0;
      break;
    case Style::LapseRate:
      r = render::new_palette_request(std::move(field), lapse_rate_levels(), ColormapId::LapseRate, Extend::Both);
      r.tick_step = 1.0;
      break;
  }
  r.visual_mode = row.mode;
  return r;
}

// Keeps length and order, so each value still belongs to the same grid cell. The product is formed
// in double and narrowed once.
std::vector<float> knots(const std::vector<double>& ms) {
  std::vector<float> out(ms.size());
  std::transform(ms.begin(), ms.end(), out.begin(), [](double v) { return static_cast<float>(v * kKnotsPerMs); });
  return out;
}

// Grid cells between barbs, chosen so that about `target` barbs fit along `count` cells. With a
// target of 30, 600 columns give 20, 100 columns round to 3 and stay at 3, and 6000 columns would
// give 200 but stop at a cap of 128. The result is never below 3 with the caps used here.
std::uint64_t barb_stride(double count, double target, std::uint64_t cap) {
  const double s = std::round(count / target);
  if (s < 4.0) return 3;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(s), cap);
}

}  // namespace

std::vector<double> derived_level_range(double start, double stop, double step) {
  std::vector<double> out;
  // Written as a negation so that a NaN step is refused along with zero and negative ones; with
  // any of these the loop would not advance properly.
  if (!(step > 0.0)) return out;
  // The stop is exclusive, less a billionth of a step to absorb rounding. From 0 to 1 by 0.1 the
  // tenth addition lands just under 1, and without the margin it would slip in as an eleventh
  // level.
  for (double v = start; v < stop - 1e-9 * step; v += step) out.push_back(v);
  return out;
}

// The pointer refers into `fields`, which must outlive it. The error names both the output and the
// recipe, since a recipe can need outputs beyond the one in its row.
std::expected<const std::vector<double>*, std::string> lookup_derived_output(const DerivedComputedFields& fields,
                                                                             DerivedOutput output,
                                                                             std::string_view recipe_slug) {
  const auto& grid = fields[output];
  if (!grid)
    return std::unexpected(fmt::format("derived field '{}' was not computed for requested recipe '{}'",
                                       derived_output_name(output), recipe_slug));
  return &*grid;
}

// Exposes just the output and units of a row, keeping the styling private to this code.
std::optional<DerivedOutputRow> derived_output_row(DerivedRecipe recipe) {
  const Row* row = find_row(recipe);
  if (!row) return std::nullopt;
  return DerivedOutputRow{row->output, row->units};
}

std::expected<render::MapField, render::RenderError> derived_map_field(DerivedRecipe recipe, std::string_view units,
                                                                       const core::LatLonGrid& grid,
                                                                       std::span<const double> values) {
  // Narrowed in cell order; NaN stays NaN. An error from the field constructor is handed on to the
  // caller.
  std::vector<float> v(values.size());
  std::transform(values.begin(), values.end(), v.begin(), [](double x) { return static_cast<float>(x); });
  return render::new_map_field(std::string(derived_recipe_slug(recipe)), std::string(units), grid, std::move(v));
}

render::ColorScale wetbulb_color_scale() {
  static constexpr std::string_view stops[] = {"#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff",
                                               "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000",
                                               "#852c40", "#b28f85", "#e7e0da", "#959391", "#454844"};
  std::vector<double> levels;
  // 201 levels from -50 to 50. Halves are exact in binary, so level 100 is exactly 0. The ramp
  // below is stretched from its 17 stops to the same count and must change with it.
  for (int i = 0; i <= 200; ++i) levels.push_back(-50.0 + 0.5 * i);
  return render::ColorScale{std::nullopt, std::move(levels), render::color_ramp_from_hex(stops, 201), Extend::Both};
}

DerivedBarbStrides derived_barb_strides(std::size_t nx, std::size_t ny, const render::ProjectedExtent& extent,
                                        std::span<const double> x, std::span<const double> y) {
  // The box starts inside out, so the first cell found sets all four bounds.
  std::size_t x0 = nx, x1 = 0, y0 = ny, y1 = 0;
  bool any = false;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t c = j * nx + i;
      // Coordinate arrays shorter than the grid are tolerated: cells beyond their end are left out
      // of the count.
      if (c >= x.size() || c >= y.size()) continue;
      const double px = x[c], py = y[c];
      // A NaN coordinate fails these comparisons, so such a cell never widens the box.
      if (px >= extent.x_min && px <= extent.x_max && py >= extent.y_min && py <= extent.y_max) {
        any = true;
        x0 = std::min(x0, i), x1 = std::max(x1, i), y0 = std::min(y0, j), y1 = std::max(y1, j);
      }
    }
  }
  // With no cell inside the extent the box is still inside out and the unsigned difference would
  // wrap, so the whole grid is counted instead, as at least 1. Otherwise columns 200 to 799 count
  // as 600, giving a stride of 20.
  const double columns = any ? double(x1 - x0 + 1) : double(std::max<std::size_t>(nx, 1));
  const double rows_ = any ? double(y1 - y0 + 1) : double(std::max<std::size_t>(ny, 1));
  // Aims at about 30 barbs across and 18 down the visible part of the grid, not the full grid, so
  // a zoomed map keeps a similar density.
  return DerivedBarbStrides{barb_stride(columns, 30.0, 128), barb_stride(rows_, 18.0, 96)};
}

std::expected<DerivedMapRequest, std::string> build_derived_map_request(
    DerivedRecipe recipe, const core::LatLonGrid& grid, const render::ProjectedMap& projected,
    std::string_view date_yyyymmdd, std::uint8_t cycle_hour, std::uint16_t forecast_hour, core::SourceId source,
    core::ModelId model, std::uint32_t width, std::uint32_t height, const DerivedComputedFields& fields,
    std::uint8_t contour_fill_mode, std::uint64_t contour_fill_subdivision) {
  const std::string_view slug = derived_recipe_slug(recipe);
  const Row* row = find_row(recipe);
  // ECAPE recipes are refused even if a row were added for them. Testing the row here also makes
  // the dereferences below valid.
  if (derived_recipe_row(recipe).is_ecape || !row)
    return std::unexpected(fmt::format("heavy derived recipe '{}' must render through the cropped ECAPE path", slug));
  auto values = lookup_derived_output(fields, row->output, slug);
  if (!values) return std::unexpected(std::move(values.error()));
  auto field = derived_map_field(recipe, row->units, grid, **values);
  if (!field) return std::unexpected(field.error().message());
  render::MapRenderRequest r = styled_request(*row, std::move(*field));

  r.width = width;
  r.height = height;
  r.layout_scale = chrome_scale_from_env();
  r.supersample_factor = supersample_factor_from_env();
  r.supersample_sharpen = supersample_sharpen_from_env();
  r.domain_frame = render::DomainFrame{5, render::pack_rgba(0, 0, 0, 255), 3, true, true, true};
  // The hour label is padded to three digits: hour 6 reads "F006".
  r.subtitle_left =
      format_init_valid_title(model, date_yyyymmdd, cycle_hour, forecast_hour, fmt::format("F{:03}", forecast_hour));
  r.subtitle_right = fmt::format("source: {}", core::source_id_slug(source));
  r.subtitle_center.reset();
  // The contour fill borrows the coordinates as lists of its own; every other recipe reads
  // the kept frame's in place rather than copying tens of megabytes per map.
  if (projected_contour_fill_spec(recipe)) {
    // A real copy, because the fill moves these arrays out and back, which it could not do with
    // the const frame shared by other maps.
    r.projected_domain = render::ProjectedDomain{projected.x, projected.y, projected.extent, projected.projection};
  } else {
    // Only a view, so `projected` must outlive the returned request. As `projected_domain` stays
    // empty, the fill step below returns without touching the request.
    r.lent_projected_domain =
        render::ProjectedDomainView{projected.x, projected.y, projected.extent, nullptr, projected.projection};
  }
  // Assigned before the fill, which appends its isolines to this list; a later assignment would
  // discard them.
  r.line_overlays = projected.line_overlays;
  r.base_polygon_fills = projected.polygon_fills;
  r.polygon_fills.clear();

  // Called for all recipes, and it decides itself whether there is anything to do. Only failure
  // matters here; the stage times are dropped.
  auto filled = apply_projected_contour_fill(recipe, r, contour_fill_mode, contour_fill_subdivision);
  if (!filled) return std::unexpected(filled.error().message());

  if (recipe == R::ThetaE2m10mWinds) {
    // The wind components are separate outputs from the one in the row, so a map whose theta-e was
    // computed can still fail here.
    auto u = lookup_derived_output(fields, O::SurfaceU10Ms, slug);
    if (!u) return std::unexpected(std::move(u.error()));
    auto v = lookup_derived_output(fields, O::SurfaceV10Ms, slug);
    if (!v) return std::unexpected(std::move(v.error()));
    // Measured on the model grid's own cells, the same indexing the wind arrays use.
    const DerivedBarbStrides s = derived_barb_strides(grid.nx(), grid.ny(), projected.extent, projected.x, projected.y);
    render::WindBarbStyle style;
    style.stride_x = s.x;
    style.stride_y = s.y;
    style.length_px = 20.0;
    style.color = render::pack_rgba(0, 0, 0, 255);
    style.width = 1;
    // The outputs are east and north: drawn turned into the frame's axes where it turns them,
    // each barb at its own point. The request's field shares the grid's coordinates.
    render::WindBarbLayer layer{knots(**u), knots(**v), style};
    // Without a projection the layer gets no turn and the components are used as they are.
    if (projected.projection)
      layer.turn = render::FrameWindTurn{*projected.projection, r.field.grid.lat(), r.field.grid.lon(), std::nullopt};
    r.wind_barbs.push_back(std::move(layer));
  }
  return DerivedMapRequest{std::move(r), std::string(slug)};
}

}  // namespace velmor::products
