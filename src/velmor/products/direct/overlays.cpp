/*
 * Builds the contour, wind barb and streamline layers of a direct map from the decoded fields its
 * recipe names. Each builder looks up its fields, gives no layer when one is absent, and otherwise
 * takes the levels or style from a memo shared between callers. Only after that does it attach
 * views of the decoded values, together with the factor that turns them into display units. The
 * layers therefore own no field data, and the decoded fields must outlive them. Environment
 * variables set the barb size and can switch streamlines on or off; without a switch, the shape of
 * the grid decides.
 */
#include "velmor/products/direct/overlays.hpp"

#include <algorithm>
#include <cmath>

#include "velmor/core/env.hpp"
#include "velmor/core/grid_winds.hpp"
#include "velmor/products/direct/layer_lists.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/render/projection/frame_winds.hpp"

namespace velmor::products {
namespace {

using core::CanonicalField;
using core::VerticalLevelKind;
using render::pack_rgba;

constexpr float knots_per_mps = 1.9438445f;

// How one field is contoured: `scale` takes the stored values to the unit in which `start`, `stop`
// and `step` are given.
struct ContourRow {
  float scale;
  double start, stop, step;
  render::Rgba color;
};

// Pressure is scaled from Pa to hPa, so 101325 becomes 1013.25 and falls within 960 to 1044.
// Heights go from metres to decametres: 5640 m at 500 hPa becomes 564, which is one of the levels
// counted in sixes from 450.
ContourRow contour_row(const core::FieldSelector& s) {
  const render::Rgba black = pack_rgba(0, 0, 0, 255);
  const render::Rgba soft = pack_rgba(0, 0, 0, 220);
  if (s.field == CanonicalField::PressureReducedToMeanSeaLevel) return {0.01f, 960, 1044, 2, black};
  if (s.field == CanonicalField::GeopotentialHeight) {
    if (s.vertical.kind() == VerticalLevelKind::IsobaricHpa) {
      switch (s.vertical.pressure_hpa()) {
        case 200:
          return {0.1f, 1020, 1320, 6, soft};
        case 250:
          return {0.1f, 900, 1200, 6, soft};
        case 300:
          return {0.1f, 700, 1096, 6, soft};
        case 500:
          return {0.1f, 450, 648, 6, soft};
        case 700:
          return {0.1f, 100, 400, 6, soft};
        case 850:
          return {0.1f, 0, 198, 6, soft};
        default:
          break;
      }
    }
    // Reached by heights on other pressure levels and by those not on a pressure level at all.
    return {0.1f, 0, 200, 10, black};
  }
  return {1.0f, 0, 200, 10, black};
}

// Copies only the component lists and the style. Lent views, their scale and the turn are left at
// their defaults, so a layer without lists of its own draws nothing useful until lend_decoded has
// run on the copy.
template <class Layer>
std::vector<Layer> kept_wind_copy(const std::vector<Layer>& layers) {
  std::vector<Layer> out;
  out.reserve(layers.size());
  for (const Layer& l : layers) out.push_back(Layer{kept_copy(l.u), kept_copy(l.v), l.style});
  return out;
}

// The layer draws the decoded components, metres per second, as knots.
template <class Layer>
void lend_knots(Layer& layer, const core::SelectedField2D& u, const core::SelectedField2D& v) {
  layer.lent_u = u.values;
  layer.lent_v = v.values;
  layer.lent_scale = knots_per_mps;
}

// Layers without lists of their own lend the decoded pair, drawn turned into
// the frame's axes where the frame turns them (east and north in a Lambert
// frame, grid-relative winds in a frame other than their grid's): the renderer
// turns each wind it draws where it stands.
template <class Layer>
void lend_decoded(std::vector<Layer>& layers, const core::SelectedField2D& u, const core::SelectedField2D& v,
                  const std::optional<render::MapProjection>& frame) {
  // The grid's own axes matter only if the winds are stored along them, the projection is known
  // and those axes really turn; otherwise the winds are handled as east and north.
  const bool grid_axes = u.grid_relative_winds && u.projection && core::grid_axes_turn(*u.projection);
  for (Layer& layer : layers) {
    // A layer holding either component itself keeps its own data, scale and direction.
    if (!layer.u.empty() || !layer.v.empty()) continue;
    lend_knots(layer, u, v);
    if (frame && render::FrameWindTurner::make(*frame, grid_axes ? &*u.projection : nullptr))
      layer.turn = render::FrameWindTurn{*frame, u.grid.lat(), u.grid.lon(),
                                         grid_axes ? u.projection : std::optional<core::GridProjection>{}};
  }
}

// The layer bounds must match exactly; helicity over another depth is contoured by the general
// row, 0 to 200 in tens.
bool is_uh_2to5km(const core::FieldSelector& s) {
  return s.field == CanonicalField::UpdraftHelicity &&
         s.vertical == core::VerticalLevel::layer_above_ground(2000, 5000);
}

// Null when the recipe has no such field, the field has no selector, or it was not decoded. The
// pointer leads into `fields` and is valid only as long as that entry.
const core::SelectedField2D* bound_field(const models::RecipeFieldSpec* spec, const DecodedFields& fields) {
  if (spec == nullptr || !spec->selector) return nullptr;
  auto it = fields.find(*spec->selector);
  return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

// An absent layer stays absent. Owned values are duplicated, while lent values are copied as a
// view of the same memory, which cached_contour_layer then points at the current caller's field.
std::optional<render::ContourLayer> KeptListCopy::operator()(const std::optional<render::ContourLayer>& stored) const {
  if (!stored) return std::nullopt;
  render::ContourLayer copy{{}, stored->levels, stored->style, stored->lent_values, stored->lent_scale};
  if (!stored->values.empty()) copy.values = kept_copy(stored->values);
  return copy;
}
std::vector<render::WindBarbLayer> KeptListCopy::operator()(const std::vector<render::WindBarbLayer>& stored) const {
  return kept_wind_copy(stored);
}
std::vector<render::StreamlineLayer> KeptListCopy::operator()(
    const std::vector<render::StreamlineLayer>& stored) const {
  return kept_wind_copy(stored);
}

// Unlike the lent layers, this makes a converted list of its own: 10 m/s becomes about 19.4.
std::vector<float> to_knots(std::span<const float> values) { return kept_copy(values, knots_per_mps); }

render::ContourLayer contour_layer_for_field(const core::FieldSelector& selector, std::span<const float> values) {
  render::ContourLayer layer;
  render::ContourStyle& style = layer.style;
  style.width = 1;
  style.pattern = render::LinePattern::Solid;
  style.labels = true;
  style.show_extrema = false;
  style.major_every = 2;
  style.major_width = 2;
  layer.lent_values = values;
  // A single unlabelled line at 75 marks the swaths; with one level there are no major lines to
  // pick out. The early return also leaves the scale at its default.
  if (is_uh_2to5km(selector)) {
    layer.levels = {75.0};
    style.color = pack_rgba(0, 0, 0, 255);
    style.labels = false;
    style.major_every.reset();
    style.major_width.reset();
    return layer;
  }
  const ContourRow row = contour_row(selector);
  layer.lent_scale = row.scale;
  layer.levels = level_range(row.start, row.stop, row.step);
  style.color = row.color;
  style.show_extrema = selector.field == CanonicalField::PressureReducedToMeanSeaLevel;
  return layer;
}

std::optional<render::ContourLayer> cached_contour_layer(ContourLayerMemo& memo, const core::FieldSelector& selector,
                                                         std::span<const float> values) {
  // The memo keeps the levels, style and scale; the layer reads the caller's values in place.
  std::optional<render::ContourLayer> layer =
      memo.get(selector, [&] { return std::optional(contour_layer_for_field(selector, values)); });
  // The key is the selector alone, so a stored layer may still view the field of whichever caller
  // computed it first. Replacing the view on each call ties the layer to the lifetime of this
  // caller's values.
  if (layer && layer->values.empty()) layer->lent_values = values;
  return layer;
}

std::vector<render::ContourLayer> direct_contour_layers(const models::DirectRecipe& recipe, const DecodedFields& fields,
                                                        ContourLayerMemo& memo) {
  const core::SelectedField2D* field = bound_field(recipe.contour, fields);
  if (field == nullptr) return {};
  auto layer = cached_contour_layer(memo, field->selector, field->values);
  if (!layer) return {};
  std::vector<render::ContourLayer> out;
  out.push_back(std::move(*layer));
  return out;
}

// Unset or zero gives 1, and larger widths stop at 8.
std::uint32_t barb_width_from_env() {
  const auto v = core::env_u32("VELMOR_BARB_WIDTH", core::EnvTrim::Yes);
  if (!v || *v == 0) return 1;
  return std::min<std::uint32_t>(*v, 8);
}

double barb_length_from_env() {
  auto v = core::env_f64("VELMOR_BARB_LENGTH_PX", core::EnvTrim::Yes);
  // Zero, negative and non-finite lengths fall back to 17 before the clamp, so 0 gives 17 whereas
  // 3 gives 6 and 100 gives 48.
  const double len = v && std::isfinite(*v) && *v > 0.0 ? *v : 17.0;
  return std::clamp(len, 6.0, 48.0);
}

// No value means that the user made no choice, which leaves the decision to
// direct_streamline_layers.
std::optional<bool> streamlines_switch_from_env() {
  const auto word = core::env_word("VELMOR_WIND_STREAMLINES");
  if (!word) return std::nullopt;
  if (*word == "force") return true;
  return core::switch_word(*word);
}

std::vector<render::WindBarbLayer> direct_barb_layers(const models::DirectRecipe& recipe, const DecodedFields& fields,
                                                      const render::GeoBounds& frame_bounds, BarbLayerMemo& memo,
                                                      BarbStrideMemo& stride_memo,
                                                      const std::optional<render::MapProjection>& frame) {
  const core::SelectedField2D* u = bound_field(recipe.wind_u, fields);
  const core::SelectedField2D* v = bound_field(recipe.wind_v, fields);
  // Both components are needed; one alone gives no layer.
  if (u == nullptr || v == nullptr) return {};
  // The memo keeps the style; the layer reads the decoded winds as knots in place.
  std::vector<render::WindBarbLayer> layers = memo.get(WindLayerKey{u->selector, v->selector, frame_bounds}, [&] {
    // The strides also depend on the grid, which is not part of the key, so one memo must serve a
    // single grid.
    const Strides s = barb_strides(u->selector, v->selector, u->grid, frame_bounds, stride_memo);
    render::WindBarbLayer layer;
    layer.style.stride_x = s.x;
    layer.style.stride_y = s.y;
    layer.style.color = pack_rgba(0, 0, 0, 255);
    layer.style.width = barb_width_from_env();
    layer.style.length_px = barb_length_from_env();
    return std::vector<render::WindBarbLayer>{layer};
  });
  // Done after the memo, since the views belong to this caller's fields and `frame` is not in the
  // key: two frames with equal bounds share a style but may turn the winds differently.
  lend_decoded(layers, *u, *v, frame);
  return layers;
}

std::vector<render::StreamlineLayer> direct_streamline_layers(const models::DirectRecipe& recipe,
                                                              const DecodedFields& fields,
                                                              const render::GeoBounds& frame_bounds,
                                                              StreamlineLayerMemo& memo, BarbStrideMemo& stride_memo,
                                                              const std::optional<render::MapProjection>& frame) {
  const core::SelectedField2D* u = bound_field(recipe.wind_u, fields);
  const core::SelectedField2D* v = bound_field(recipe.wind_v, fields);
  if (u == nullptr || v == nullptr) return {};
  // Without a switch, streamlines are drawn only on grids that are not regular in latitude and
  // longitude. Deciding this before the memo keeps unused layers out of it.
  const bool on = streamlines_switch_from_env().value_or(!is_regular_latlon_grid(u->grid.lat(), u->grid.lon()));
  if (!on) return {};
  // As the barbs: the memo keeps the style.
  std::vector<render::StreamlineLayer> layers = memo.get(WindLayerKey{u->selector, v->selector, frame_bounds}, [&] {
    const Strides s = streamline_strides(u->selector, v->selector, u->grid, frame_bounds, stride_memo);
    render::StreamlineLayer layer;
    // A stride of zero would never advance over the grid, so each is at least one.
    layer.style.stride_x = std::max<std::uint64_t>(s.x, 1);
    layer.style.stride_y = std::max<std::uint64_t>(s.y, 1);
    // Traced half lines of at most 14 steps of 0.8 cells, ending below 2.5 kt.
    layer.style.max_steps = 14;
    // With 14 steps, a half line covers at most 11.2 cells.
    layer.style.step = 0.8;
    layer.style.min_speed = 2.5;
    layer.style.color = pack_rgba(18, 24, 32, 72);
    layer.style.width = 1;
    return std::vector<render::StreamlineLayer>{layer};
  });
  lend_decoded(layers, *u, *v, frame);
  return layers;
}

// True when rows keep one latitude and columns one longitude, judged from nine sample points. Even
// spacing is not tested, and grids of eight points or fewer count as not regular.
bool is_regular_latlon_grid(std::span<const float> lats, std::span<const float> lons) {
  const std::size_t n = lats.size();
  if (n != lons.size() || n <= 8) return false;
  std::size_t nx = 0;
  // The row length is where the latitude first leaves that of point 0: for 15 points changing at
  // index 5, nx is 5 and ny is 3. If it never changes, nx stays 0 and the grid is refused; a
  // change at index 1 is refused too, as the points do not run along latitude rows.
  for (std::size_t k = 1; k < n; ++k) {
    if (std::abs(lats[k] - lats[0]) > 0.0001f) {
      nx = k;
      break;
    }
  }
  if (nx <= 1 || n % nx != 0) return false;
  const std::size_t ny = n / nx;
  if (ny < 2) return false;
  // The distance of two longitudes round the circle. Taken with fmod rather
  // than by subtracting 360 until it fits, which never ends for an infinite or
  // huge coordinate; an infinite one gives NaN, and NaN fails every check.
  auto lon_diff = [](float a, float b) {
    // For 359.5 and -0.5 the difference of 360 becomes 0; for 359.5 and 0.5 it is 359, folded to
    // 1.
    double d = std::fmod(std::abs(double(a) - double(b)), 360.0);
    if (d > 180.0) d = 360.0 - d;
    return d;
  };
  // First, middle and last of each direction; on a grid two wide, the middle and last coincide,
  // which only repeats a check.
  const std::size_t rows[] = {0, ny / 2, ny - 1};
  const std::size_t cols[] = {0, nx / 2, nx - 1};
  for (std::size_t j : rows) {
    for (std::size_t i : cols) {
      // Written as a negated <= so that a NaN coordinate is refused rather than let through.
      if (!(std::abs(double(lats[j * nx + i]) - double(lats[j * nx])) <= 0.001)) return false;
      if (!(lon_diff(lons[j * nx + i], lons[i]) <= 0.001)) return false;
    }
  }
  return true;
}

}  // namespace velmor::products
