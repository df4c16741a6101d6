/*
 * Turns one recipe and the decoded fields into a map render request, without drawing it. The
 * filled values are converted to display units first, because a spread map's colour scale is
 * measured from them; scale, framing and projected coordinates follow, then contours and winds.
 * The ground mask and the optional band polygons come last, since both edit layers already in the
 * request. Std, min and max maps stop before the contours, height-only maps before the ground
 * mask. Layers that read decoded values in place get their own copy before anything in them is
 * blanked, so the decoded fields stay usable for other maps.
 */
#include "velmor/products/direct/map_layers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "velmor/contour/projected_fill.hpp"
#include "velmor/products/direct/layer_lists.hpp"
#include "velmor/products/direct/speed_lanes.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/products/render_context/render_context.hpp"

namespace velmor::products {
namespace {

using core::CanonicalField;
using core::StatisticalProductKind;
using core::VerticalLevelKind;
using models::WeatherStyle;
using render::pack_rgba;
using Clock = std::chrono::steady_clock;

// Kept in double for the speed computation; the unit conversion of single wind fields narrows it
// to float. 10 m/s become about 19.44 kt.
constexpr double knots_per_mps = 1.9438445;

// False without a selector. The kind is tested before statistic_value() is read, so a selector of
// another kind never reaches that call.
bool is_statistic(const std::optional<core::EnsembleSelector>& e, core::EnsembleStatistic stat) {
  return e && e->kind() == core::EnsembleSelectorKind::Statistic && e->statistic_value() == stat;
}

bool is_spread_product(const core::FieldSelector& s) {
  return s.product.kind() == StatisticalProductKind::EnsembleStandardDeviation ||
         s.product.kind() == StatisticalProductKind::EnsembleSpread;
}

// The pointer refers into `fields` and is good only as long as that entry stays there; null means
// the field was not decoded.
const core::SelectedField2D* find_field(const DecodedFields& fields, const core::FieldSelector& selector) {
  auto it = fields.find(selector);
  return it == fields.end() ? nullptr : &it->second;
}

// A taken list may still hold an earlier map's values. The transform writes exactly values.size()
// elements, the size asked for, so none of them survives.
template <class F>
std::vector<float> mapped(std::span<const float> values, F f) {
  std::vector<float> out = take_float_list(values.size());
  std::transform(values.begin(), values.end(), out.begin(), f);
  return out;
}

// The wind speed of the recipe's wind pair in knots, when the recipe draws it
// as its fill and both components are decoded.
std::optional<std::expected<render::MapField, render::RenderError>> wind_speed_fill(const models::DirectRecipe& recipe,
                                                                                    const core::SelectedField2D& filled,
                                                                                    const DecodedFields& fields) {
  // Two pressure-and-wind recipes are matched by slug; any other recipe needs both the Height
  // style and a geopotential height fill. An empty result means "fill with the field itself",
  // which differs from an error inside the result.
  const bool wants =
      recipe.slug == "mslp_10m_winds" || recipe.slug == "gefs_avg_mslp_10m_winds" ||
      (recipe.style == WeatherStyle::Height && filled.selector.field == CanonicalField::GeopotentialHeight);
  if (!wants || recipe.wind_u == nullptr || recipe.wind_v == nullptr || !recipe.wind_u->selector ||
      !recipe.wind_v->selector)
    return std::nullopt;
  const core::SelectedField2D* u = find_field(fields, *recipe.wind_u->selector);
  const core::SelectedField2D* v = find_field(fields, *recipe.wind_v->selector);
  if (u == nullptr || v == nullptr) return std::nullopt;
  // The shorter component bounds the loop, so neither is read past its end. The result is placed
  // on u's grid, and a failure of new_map_field travels back to the caller, which ends the build
  // with it.
  const std::size_t n = std::min(u->values.size(), v->values.size());
  std::vector<float> speed = take_float_list(n);
  speed_lanes::scaled_speeds(u->values.data(), v->values.data(), n, knots_per_mps, speed.data());
  return render::new_map_field(std::string(recipe.slug) + "_wind_speed", "kt", u->grid, std::move(speed));
}

// Marks every point of the isobaric level's map where the ground lies above
// that level, widened by one point, sets those points to NaN in the fill, the
// contours and the barbs, and covers the cells between them with grey rings.
void mask_below_ground(render::MapRenderRequest& request, const core::SelectedField2D& filled,
                       const DecodedFields& fields) {
  const std::optional<render::ProjectedDomainView> view = render::projected_domain_view(request);
  // Only isobaric levels can lie under the ground in this sense, and the rings need projected
  // coordinates, so other maps are left as they are.
  if (filled.selector.vertical.kind() != VerticalLevelKind::IsobaricHpa || !view) return;
  const core::SelectedField2D* psfc =
      find_field(fields, core::FieldSelector{CanonicalField::Pressure, core::VerticalLevel::surface(), {}});
  if (psfc == nullptr) return;
  const std::size_t nx = psfc->grid.nx(), ny = psfc->grid.ny(), n = nx * ny;
  const render::ProjectedDomainView& domain = *view;
  // The mask is indexed by the surface pressure's grid. Coordinates of another size would pair a
  // mask point with the wrong place, so the whole step is skipped then; a grid one point wide or
  // high has no cells to cover.
  if (nx <= 1 || ny <= 1 || domain.x.size() != n || domain.y.size() != n || psfc->values.size() != n) return;

  // The level is in hPa and surface pressure in Pa. At 850 hPa the threshold is 85000: a point
  // with 83000 Pa at the surface is masked, one with exactly 85000 is not, and neither is one
  // whose pressure is missing.
  const float threshold = float(filled.selector.vertical.pressure_hpa()) * 100.0f;
  std::vector<std::uint8_t> below(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float p = psfc->values[i];
    if (std::isfinite(p) && p < threshold) below[i] = 1, any = true;
  }
  // Leaving here also spares the copies below: with nothing to mask, layers go on reading the
  // decoded values in place.
  if (!any) return;
  const std::vector<std::uint8_t> mask = dilate_mask_3x3(below, nx, ny);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto blank = [&](std::vector<float>& values) {
    // A list of another length does not match the mask point for point and is left unchanged.
    if (values.size() != n) return;
    for (std::size_t i = 0; i < n; ++i)
      if (mask[i]) values[i] = nan;
  };
  blank(request.field.values);
  // Layers reading decoded values in place get their own lists to blank, as
  // the barbs below.
  for (render::ContourLayer& layer : request.contours) {
    // An empty own list means the layer reads lent values. The copy already has the scale
    // multiplied in, so the lent scale goes back to 1; keeping it would leave a factor that no
    // longer belongs to these values.
    if (layer.values.empty()) {
      layer.values = kept_copy(layer.lent_values, layer.lent_scale);
      layer.lent_values = {};
      layer.lent_scale = 1.0f;
    }
    blank(layer.values);
  }
  // Barbs reading the decoded winds in place get their own lists to blank;
  // the streamlines go on over the masked ground.
  for (render::WindBarbLayer& layer : request.wind_barbs) {
    const render::WindComponents winds = render::wind_components(layer);
    if (layer.u.empty() && layer.v.empty()) {
      layer.u = kept_copy(winds.u, winds.scale);
      layer.v = kept_copy(winds.v, winds.scale);
      layer.lent_u = layer.lent_v = {};
      layer.lent_scale = 1.0f;
    }
    blank(layer.u);
    blank(layer.v);
  }

  const render::Rgba grey = pack_rgba(0xd2, 0xc8, 0xb5, 255);
  const auto point = [&](std::size_t r, std::size_t c) {
    return render::ProjectedXY{domain.x[r * nx + c], domain.y[r * nx + c]};
  };
  // A cell is named by its upper-left index and counts only when all four corners are masked. It
  // reads row r + 1 and column c + 1, hence the loop bounds below.
  const auto cell_below = [&](std::size_t r, std::size_t c) {
    return mask[r * nx + c] && mask[r * nx + c + 1] && mask[(r + 1) * nx + c] && mask[(r + 1) * nx + c + 1];
  };
  for (std::size_t r = 0; r + 1 < ny; ++r) {
    // The body advances c itself: by one past an open cell, or to the end of a run of masked
    // cells, so that each run in a row gives one ring instead of one per cell.
    for (std::size_t c = 0; c + 1 < nx;) {
      if (!cell_below(r, c)) {
        ++c;
        continue;
      }
      const std::size_t c0 = c;
      while (c + 1 < nx && cell_below(r, c)) ++c;
      const std::size_t c1 = c - 1;
      std::vector<render::ProjectedXY> ring;
      // Cells c0 to c1 have c1 - c0 + 2 points along each side, plus one to close the ring. Cells
      // 3 to 5 use points 3 to 6 in both rows: 4 + 4 + 1 = 9 points.
      ring.reserve(2 * (c1 - c0 + 2) + 1);
      for (std::size_t k = c0; k <= c1 + 1; ++k) ring.push_back(point(r, k));
      // The second row is walked backwards so the outline does not cross itself. The test
      // decrements k before the body runs, so k goes from c1 + 1 down to c0 and stays correct when
      // c0 is 0.
      for (std::size_t k = c1 + 2; k-- > c0;) ring.push_back(point(r + 1, k));
      ring.push_back(ring.front());
      const bool finite = std::all_of(ring.begin(), ring.end(),
                                      [](const auto& p) { return std::isfinite(p.first) && std::isfinite(p.second); });
      // A single corner without a finite projected position leaves out the ring of the whole run;
      // the values there are blanked all the same.
      if (finite)
        request.polygon_fills.push_back(render::PolygonFill{{std::move(ring)}, grey, render::PolygonRole::Generic});
    }
  }
}

// The fill drawn as contour band polygons over the projected grid; the raster
// fill is then emptied so that only the polygons colour the map.
std::expected<void, render::RenderError> fill_with_contour_bands(render::MapRenderRequest& request,
                                                                 std::uint64_t fill_subdivisions) {
  render::ColorScale scale = std::holds_alternative<render::ColorScale>(request.scale)
                                 ? std::get<render::ColorScale>(request.scale)
                                 : render::preset_color_scale(std::get<render::ScalePreset>(request.scale));
  if (fill_subdivisions > 1) scale = render::rebin_color_scale(scale, fill_subdivisions, 2);
  // Dereferenced without a test: the caller must have checked that the request has a projected
  // domain.
  const render::ProjectedDomainView domain = *render::projected_domain_view(request);
  const render::ProjectedGrid grid{std::vector<double>(domain.x.begin(), domain.x.end()),
                                   std::vector<double>(domain.y.begin(), domain.y.end()), request.field.grid.nx(),
                                   request.field.grid.ny()};
  auto fill = contour::build_projected_contour_fill(request.field, grid, scale, {}, pack_rgba(0, 0, 0, 255), 1);
  if (!fill) return std::unexpected(std::move(fill.error()));
  request.polygon_fill_list.append(std::move(fill->polygon_fills));
  std::move(fill->line_overlays.begin(), fill->line_overlays.end(), std::back_inserter(request.line_overlays));
  // Must follow the band building, which reads these values. The list keeps its length, so the
  // field still matches its grid.
  std::fill(request.field.values.begin(), request.field.values.end(), std::numeric_limits<float>::quiet_NaN());
  return {};
}

}  // namespace

// Any other statistic, or no selector, counts as an ordinary map that gets contours and winds.
bool is_statistic_render(const std::optional<core::EnsembleSelector>& ensemble) {
  using core::EnsembleStatistic;
  return is_statistic(ensemble, EnsembleStatistic::Std) || is_statistic(ensemble, EnsembleStatistic::Min) ||
         is_statistic(ensemble, EnsembleStatistic::Max);
}

// Spread can come from the ensemble selector or from the field's own product. Either way the
// values are differences, so they take no temperature offset and get a scale fitted to the data.
bool is_spread_render(const core::FieldSelector& filled, const std::optional<core::EnsembleSelector>& ensemble) {
  return is_statistic(ensemble, core::EnsembleStatistic::Std) || is_spread_product(filled);
}

bool is_height_only_map(const models::DirectRecipe& recipe, const core::FieldSelector& filled,
                        const std::optional<core::EnsembleSelector>& ensemble) {
  return recipe.contour == nullptr && !is_statistic_render(ensemble) &&
         filled.field == CanonicalField::GeopotentialHeight && !is_spread_product(filled);
}

// Rounds a positive x up to 1, 2, 2.5, 5 or 10 times a power of ten. For 37 the power is 10, and
// 10 and 20 and 25 fall short, so the result is 50; for 70 even 50 falls short and the last line
// gives 100. Zero or a negative x has no usable logarithm, so callers pass only positive values.
double nice_ceiling(double x) {
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  for (double m : {1.0, 2.0, 2.5, 5.0})
    if (m * p >= x) return m * p;
  return 10.0 * p;
}

// Fits the levels to the data: the top is the rounded 99th percentile and the step about a
// sixteenth of it, rounded up. A percentile of 3.2 gives top 5, a sixteenth of 0.3125 and step
// 0.5, so 11 levels from 0 to 5.
render::ColorScale spread_color_scale(std::span<const float> values) {
  std::vector<double> finite;
  finite.reserve(values.size());
  for (float v : values)
    if (std::isfinite(v)) finite.push_back(std::max(double(v), 0.0));
  std::sort(finite.begin(), finite.end());
  double p99 = 1.0;
  // Of 101 finite values this takes index 99, the second largest, so one outlier cannot stretch
  // the scale.
  if (!finite.empty()) p99 = finite[std::size_t(std::round(double(finite.size() - 1) * 0.99))];
  // An all-zero field would give nice_ceiling a zero; it gets the same top of 1 as a field with no
  // finite values.
  if (!(std::isfinite(p99) && p99 > 0.0)) p99 = 1.0;
  const double top = std::max(nice_ceiling(p99), 0.1);
  double s = top * 0.0625;
  if (!(std::isfinite(s) && s > 0.0)) s = 0.1;
  const double step = std::max(nice_ceiling(s), 0.01);

  render::ColorScale scale;
  // Half a step of slack keeps the top level despite rounding in the repeated additions. The tiny
  // margin settles ties: with top 2.5 and step 0.2 the levels end at 2.4, as 2.6 sits just on the
  // half step and is left out.
  for (double level = 0.0; level < top + 0.5 * step - 1e-9 * step; level += step) scale.levels.push_back(level);
  for (std::uint32_t hex : {0xf7fbffu, 0xdeebf7u, 0xc6dbefu, 0x9ecae1u, 0x6baed6u, 0x3182bdu, 0x08519cu, 0x08306bu})
    scale.colors.push_back(pack_rgba(std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), 255));
  scale.extend = render::Extend::Max;
  return scale;
}

// Writes to a separate list, because marking points in the mask being read would let them spread
// further. One row 0 0 1 0 0 becomes 0 1 1 1 0. A mask shorter than the grid yields all zeros.
std::vector<std::uint8_t> dilate_mask_3x3(std::span<const std::uint8_t> mask, std::size_t nx, std::size_t ny) {
  std::vector<std::uint8_t> out(mask.size(), 0);
  if (mask.size() < nx * ny) return out;
  for (std::size_t r = 0; r < ny; ++r) {
    for (std::size_t c = 0; c < nx; ++c) {
      if (!mask[r * nx + c]) continue;
      for (std::size_t rr = r == 0 ? 0 : r - 1; rr <= std::min(r + 1, ny - 1); ++rr)
        for (std::size_t cc = c == 0 ? 0 : c - 1; cc <= std::min(c + 1, nx - 1); ++cc) out[rr * nx + cc] = 1;
    }
  }
  return out;
}

// The order of the cases matters. Spread is tested before the temperature conversions, so a 2 K
// spread stays 2 K instead of losing 273.15, and the 2 m level before the general one: 300 K there
// becomes about 80.3 degF, on other levels 26.85 degC. Precipitation is in inches only for the Qpf
// style.
render::MapField prepare_direct_field(WeatherStyle style, const core::SelectedField2D& field,
                                      const std::optional<core::EnsembleSelector>& ensemble) {
  render::MapField out{core::field_selector_key(field.selector), field.units, field.grid, {}};
  const std::span<const float> v = field.values;
  const CanonicalField f = field.selector.field;
  const bool temperature_style = style == WeatherStyle::Temperature || style == WeatherStyle::Dewpoint;
  const auto set = [&](auto convert, const char* units) {
    out.values = mapped(v, convert);
    out.units = units;
  };
  if (f == CanonicalField::ColumnIntegratedSmoke) {
    set([](float x) { return x * 1e6f; }, "mg/m^2");
  } else if (f == CanonicalField::SmokeMassDensity) {
    set([](float x) { return x * 1e9f; }, "ug/m^3");
  } else if (temperature_style && is_spread_render(field.selector, ensemble)) {
    set([](float x) { return x; }, "K");
  } else if (temperature_style && field.selector.vertical == core::VerticalLevel::height_above_ground(2)) {
    set([](float x) { return (x - 273.15f) * 9.0f / 5.0f + 32.0f; }, "degF");
  } else if (temperature_style) {
    set([](float x) { return x - 273.15f; }, "degC");
  } else if (f == CanonicalField::PressureReducedToMeanSeaLevel) {
    set([](float x) { return x * 0.01f; }, "hPa");
  } else if (f == CanonicalField::AbsoluteVorticity) {
    set([](float x) { return x * 1e5f; }, "10^-5 s^-1");
  } else if (f == CanonicalField::WindSpeed || f == CanonicalField::WindGust) {
    set([](float x) { return x * float(knots_per_mps); }, "kt");
  } else if (f == CanonicalField::PrecipitableWater ||
             (f == CanonicalField::TotalPrecipitation && style == WeatherStyle::Qpf)) {
    set([](float x) { return x / 25.4f; }, "in");
  } else if (f == CanonicalField::TotalPrecipitation) {
    set([](float x) { return x; }, "mm");
  } else if (f == CanonicalField::Visibility) {
    set([](float x) { return x * 0.0006213712f; }, "mi");
  } else {
    // No conversion, so the units set from the decoded field stay.
    out.values = mapped(v, [](float x) { return x; });
  }
  return out;
}

std::expected<DirectMapBuild, render::RenderError> build_direct_map_request(
    const models::DirectRecipe& recipe, const core::SelectedField2D& filled_field, const DecodedFields& fields,
    render::ProjectedMap projected_map, const render::GeoBounds& frame_bounds, std::uint32_t width,
    std::uint32_t height, DirectLayerMemos& memos, std::uint8_t fill_mode, std::uint64_t fill_subdivisions,
    const std::optional<core::EnsembleSelector>& ensemble, std::optional<render::ProjectedDomainView> lent_domain) {
  DirectMapBuild out;
  const Clock::time_point start = Clock::now();
  const bool statistic = is_statistic_render(ensemble);

  // 1. The filled field.
  std::optional<std::expected<render::MapField, render::RenderError>> speed;
  // A std, min or max map shows the statistic of its own field, so the wind speed does not replace
  // it.
  if (!statistic) speed = wind_speed_fill(recipe, filled_field, fields);
  if (speed && !*speed) return std::unexpected(std::move(speed->error()));
  render::MapField field = speed ? std::move(**speed) : prepare_direct_field(recipe.style, filled_field, ensemble);
  out.field_prepare_ms = core::elapsed_ms(start);

  // 2. Height-only maps and the visual mode.
  const bool height_only = is_height_only_map(recipe, filled_field.selector, ensemble);
  const render::VisualMode mode = direct_recipe_visual_mode(recipe, filled_field.selector.vertical.kind(), height_only);

  // 3. The request and its colour scale.
  render::MapRenderRequest& request = out.request;
  if (height_only) {
    const Clock::time_point t = Clock::now();
    request = render::new_map_render_request(std::move(field));
    // The height field contours itself here. The recipe's own layers are appended after it further
    // down, not assigned, or this one would be lost.
    if (auto self = cached_contour_layer(memos.contours, filled_field.selector, filled_field.values))
      request.contours.push_back(std::move(*self));
    out.contour_prepare_ms += core::elapsed_ms(t);
  } else {
    const bool spread = is_spread_render(filled_field.selector, ensemble);
    render::ColorScale scale =
        spread ? spread_color_scale(field.values) : direct_recipe_color_scale(recipe, *recipe.filled);
    // Moves the field away, so the spread scale above has to be measured first.
    request = render::new_map_render_request(std::move(field));
    request.colorbar = true;
    request.scale = std::move(scale);
  }

  // 5. Chrome and framing.
  const bool near_global =
      std::abs(frame_bounds.north - frame_bounds.south) >= 100.0 && render::longitude_span(frame_bounds) >= 300.0;
  // A near-global map spans at least 100 degrees of latitude and 300 of longitude. Unless it is
  // height-only, it keeps the request's default subdivisions.
  if (!near_global || height_only) {
    request.fill_subdivisions = 4;
    request.fill_min_levels = 2;
    request.color_subdivisions = 4;
  }
  request.bar_subdivisions = 1;
  request.bar_min_levels = std::numeric_limits<std::uint64_t>::max();
  request.continuous_colorbar = recipe.style != WeatherStyle::Dewpoint;
  if (!near_global) request.domain_frame = render::DomainFrame{5, pack_rgba(0, 0, 0, 255), 3, true, true, true};
  request.title = apply_title_suffix(recipe.title);
  request.width = width;
  request.height = height;
  request.layout_scale = chrome_scale_from_env();
  request.supersample_factor = supersample_factor_from_env();
  request.supersample_sharpen = supersample_sharpen_from_env();
  request.visual_mode = mode;
  // With a lent domain the x, y and extent of projected_map go unread, but its overlays, polygons,
  // raster and projection are still used.
  if (lent_domain) {
    request.lent_projected_domain = *lent_domain;
  } else {
    // The coordinates are moved but the projection is copied, because the wind layers read it
    // again below.
    request.projected_domain = render::ProjectedDomain{std::move(projected_map.x), std::move(projected_map.y),
                                                       projected_map.extent, projected_map.projection};
  }
  request.line_overlays = std::move(projected_map.line_overlays);
  request.base_polygon_fills = std::move(projected_map.polygon_fills);
  request.inverse_raster = std::move(projected_map.inverse_raster);

  // Statistic maps end here whatever fill_mode says: no contours, winds, ground mask or bands.
  if (statistic) return out;

  // 6. Contour layers.
  Clock::time_point t = Clock::now();
  auto contours = direct_contour_layers(recipe, fields, memos.contours);
  if (height_only) {
    std::move(contours.begin(), contours.end(), std::back_inserter(request.contours));
  } else {
    request.contours = std::move(contours);
  }
  // Added, not assigned: a height-only map has already counted its own contour layer.
  out.contour_prepare_ms += core::elapsed_ms(t);

  // 7. Wind layers.
  t = Clock::now();
  request.streamlines = direct_streamline_layers(recipe, fields, frame_bounds, memos.streamlines, memos.strides,
                                                 projected_map.projection);
  request.wind_barbs =
      direct_barb_layers(recipe, fields, frame_bounds, memos.barbs, memos.strides, projected_map.projection);
  out.barb_prepare_ms = core::elapsed_ms(t);

  if (height_only) return out;

  // 8. Below ground, then 9. filled contours.
  t = Clock::now();
  // Has to come before the bands, which are built from the field's values: masked points must
  // already be NaN by then, or bands would be drawn under the grey.
  mask_below_ground(request, filled_field, fields);
  // The domain test is what allows fill_with_contour_bands to dereference the view; without a
  // domain the raster fill stays.
  if (fill_mode == 3 && render::projected_domain_view(request)) {
    auto filled = fill_with_contour_bands(request, fill_subdivisions);
    if (!filled) return std::unexpected(std::move(filled.error()));
  }
  out.contour_prepare_ms += core::elapsed_ms(t);
  return out;
}

}  // namespace velmor::products
