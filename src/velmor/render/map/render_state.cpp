/*
 * Turns a map request into the state the drawing reads, then takes that state apart again when the
 * image is finished. Preparation checks the request and canvas size first, then copies outlines,
 * contour levels and grid positions into lists from a buffer pool, while the field, contour values
 * and winds stay borrowed from the request. The drawing gets its raster inputs as pointers and
 * spans into that state, so recycling must come after the last use of them. Each thread has its
 * own pool, and pools of ended threads pass their largest lists on through one shared store.
 */
#include "velmor/render/map/render_state.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <span>
#include <utility>
#include <variant>

#include "velmor/core/huge_pages.hpp"
#include "velmor/core/try.hpp"
#include "velmor/render/map/canvas_limit.hpp"
#include "velmor/render/projection/grid_lanes.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/spare_lists.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

// The styles that fill smoothly refine their scales; the quality styles
// also supersample.
bool smooth_fill_style(PlotStyle s) {
  return s == PlotStyle::CleanAtlasFast || s == PlotStyle::CleanAtlasQuality || s == PlotStyle::CleanAtlasCombined ||
         s == PlotStyle::OperationalFast || s == PlotStyle::OperationalQuality;
}
// Each style named here is also in smooth_fill_style, so a style that supersamples refines its
// scale too; the two Fast styles refine without supersampling.
bool quality_style(PlotStyle s) {
  return s == PlotStyle::CleanAtlasQuality || s == PlotStyle::CleanAtlasCombined || s == PlotStyle::OperationalQuality;
}

// The request holds either a full colour scale or a preset. A preset is first expanded to a full
// scale, so both go through the same lookup builder with the same refinement.
ColorLookup lookup_for(const MapRenderRequest& r, PlotStyle style) {
  const ScaleRefinement refinement = effective_refinement(r, style);
  if (const ColorScale* scale = std::get_if<ColorScale>(&r.scale))
    return prepare_color_lookup(scale->colors, scale->levels, scale->extend, scale->mask_below, refinement);
  const ColorScale preset = preset_color_scale(std::get<ScalePreset>(r.scale));
  return prepare_color_lookup(preset.colors, preset.levels, preset.extend, preset.mask_below, refinement);
}

// Each ring gets its own pool list, while the outer vector is an ordinary allocation. The rings
// come back to the pool through give_polygons.
std::vector<std::vector<ProjectedXY>> copy_rings(RenderBufferPool& pool,
                                                 const std::vector<std::vector<ProjectedXY>>& rings) {
  std::vector<std::vector<ProjectedXY>> out;
  out.reserve(rings.size());
  for (const auto& ring : rings) out.push_back(pool.take_points_copy(ring));
  return out;
}

std::vector<PolygonFill> copy_polygons(RenderBufferPool& pool, const std::vector<PolygonFill>& fills) {
  std::vector<PolygonFill> out;
  out.reserve(fills.size());
  for (const PolygonFill& f : fills) out.push_back(PolygonFill{copy_rings(pool, f.rings), f.color, f.role});
  return out;
}

// The points, the bulk of a long list, come from the pool; the ends and
// colours are a few bytes a polygon.
PolygonFillList copy_polygon_list(RenderBufferPool& pool, const PolygonFillList& list) {
  // An empty list skips the pool; taking from it would tie up a spare list, perhaps a large one,
  // to hold nothing.
  std::vector<ProjectedXY> points =
      list.points.empty() ? std::vector<ProjectedXY>{} : pool.take_points_copy(list.points);
  // The ends stay valid unchanged because the points are copied whole and in the same order.
  return PolygonFillList{std::move(points), list.point_ends, list.ring_ends, list.colors, list.roles};
}

// The great-circle distance of two points in metres, on the projections' sphere.
double distance_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double rad = 3.14159265358979323846 / 180.0;
  const double a = std::sin((lat2 - lat1) * rad / 2.0), b = std::sin((lon2 - lon1) * rad / 2.0);
  // The haversine form, which keeps its precision for the short distances between neighbouring
  // grid points.
  const double h = a * a + std::cos(lat1 * rad) * std::cos(lat2 * rad) * b * b;
  // Rounding can lift h just above 1, where asin gives NaN, hence the cap. The order of min's
  // arguments matters: with h first a NaN passes through and the caller can detect it, while with
  // 1.0 first it would turn into half the sphere's circumference.
  return 2.0 * EARTH_RADIUS_M * std::asin(std::sqrt(std::min(h, 1.0)));
}

// The grid's spacing at its middle point: the mean of the steps to the next column and the
// next row (a latitude/longitude grid's differ away from the equator). 0 where it cannot be
// read: a grid of one row or column, or positions that are missing or not finite.
double grid_step_near_middle(std::span<const float> lat, std::span<const float> lon, std::size_t nx, std::size_t ny) {
  if (nx < 2 || ny < 2 || lat.size() < nx * ny || lon.size() < nx * ny) return 0.0;
  // The cap leaves room for the next row and column, and changes the result just for a size of 2.
  // With nx = 5 and ny = 2, j is min(1, 0) = 0 and i is min(2, 3) = 2, so k = 2 and the neighbours
  // read are 3 and 7.
  const std::size_t j = std::min(ny / 2, ny - 2), i = std::min(nx / 2, nx - 2), k = j * nx + i;
  const double across = distance_m(lat[k], lon[k], lat[k + 1], lon[k + 1]);
  const double along = distance_m(lat[k], lon[k], lat[k + nx], lon[k + nx]);
  const double step = (across + along) / 2.0;
  // A missing position given as NaN makes the sum NaN, which is reported here as an unknown
  // spacing.
  return std::isfinite(step) ? step : 0.0;
}

// Leaves the fills in place with their rings moved out, so the caller must drop them and not draw
// them again.
void give_polygons(RenderBufferPool& pool, std::vector<PolygonFill>& fills) {
  for (PolygonFill& f : fills)
    for (auto& ring : f.rings) pool.give_points(std::move(ring));
}

}  // namespace

// ---- pool ---------------------------------------------------------------------

namespace {

// The spare lists of thread pools whose threads ended: the largest few of each kind.
constexpr SpareBounds kEndedThreadBounds{8};

struct EndedThreadSpares {
  SpareLists<double> values;
  SpareLists<ProjectedXY> points;
};

// Keeps the largest of the lists ended threads left and those of a pool whose thread ends. Among
// lists as large the newest come first: the pool's (the last given first), then those left before.
template <class T>
void keep_largest(SpareLists<T>& left, std::vector<std::vector<T>>&& own) {
  SpareLists<T> kept;
  // Walks backwards because give appends, which puts the pool's newest list at the end.
  for (auto v = own.rbegin(); v != own.rend(); ++v) kept.keep(std::move(*v), kEndedThreadBounds);
  for (std::vector<T>& v : left.lists) kept.keep(std::move(v), kEndedThreadBounds);
  left = std::move(kept);
}

// The lists ended threads left, after the pool's own: the largest last, so handed out first.
template <class T>
void adopt_all(std::vector<std::vector<T>>& own, SpareLists<T>& left) {
  for (auto v = left.lists.rbegin(); v != left.lists.rend(); ++v) own.push_back(std::move(*v));
  // The moved-from vectors are still elements of the store; without this reset the next thread
  // would adopt them as empty spares.
  left = {};
}

template <class T>
std::vector<T> take_last(std::vector<std::vector<T>>& lists) {
  // With no spare the caller gets a vector without capacity, and its own reserve then makes the
  // allocation.
  if (lists.empty()) return {};
  std::vector<T> v = std::move(lists.back());
  lists.pop_back();
  return v;
}

}  // namespace

RenderBufferPool::~RenderBufferPool() {
  // A pool that is not a thread's own simply frees its lists. The emptiness test also covers a
  // pool that was moved from: it keeps shared_ but has nothing to leave.
  if (!shared_ || (values_.empty() && points_.empty())) return;
  HandedOn<EndedThreadSpares>::leave([&](EndedThreadSpares& left) {
    keep_largest(left.values, std::move(values_));
    keep_largest(left.points, std::move(points_));
  });
}

// A thread's pool takes over every list the ended threads left, at its first take.
void RenderBufferPool::adopt_ended_thread_spares() {
  if (!shared_) return;
  // adopted_ belongs to this pool and records that the takeover has happened, so later takes do
  // not repeat it.
  HandedOn<EndedThreadSpares>::take_over(adopted_, [&](EndedThreadSpares& left) {
    adopt_all(values_, left.values);
    adopt_all(points_, left.points);
  });
}

// The list handed out has no elements, since give clears each one before storing it. take_widened
// relies on this, as it appends to what it gets.
std::vector<double> RenderBufferPool::take() {
  adopt_ended_thread_spares();
  return take_last(values_);
}

std::vector<ProjectedXY> RenderBufferPool::take_points() {
  adopt_ended_thread_spares();
  return take_last(points_);
}

std::vector<double> RenderBufferPool::take_filled(std::size_t n, double value) {
  std::vector<double> v = take();
  // Reserving first means the assign below fits in the existing capacity and does not allocate
  // again.
  core::reserve_populated(v, n);
  v.assign(n, value);
  return v;
}

std::vector<double> RenderBufferPool::take_reserved(std::size_t n) {
  std::vector<double> v = take();
  core::reserve_populated(v, n);
  return v;
}

std::vector<double> RenderBufferPool::take_widened(std::span<const float> values, float scale) {
  std::vector<double> v = take();
  core::reserve_populated(v, values.size());
  // Through a small buffer rather than a resize, which would first write
  // zeros over the whole list.
  double chunk[2048];
  float scaled[std::size(chunk)];
  for (std::size_t i = 0; i < values.size(); i += std::size(chunk)) {
    // The last part may be short: 5000 values are handled as 2048, 2048 and 904.
    std::span<const float> part = values.subspan(i, std::min(std::size(chunk), values.size() - i));
    // At a scale of 1 the values are widened straight from the caller's list, without the pass
    // through scaled.
    if (scale != 1.0f) {
      // The product is taken in float, before widening, so it equals what the layers get when they
      // scale a borrowed value as they read it. Multiplying in double could differ in the last
      // digits.
      std::transform(part.begin(), part.end(), scaled, [scale](float x) { return x * scale; });
      part = std::span<const float>(scaled, part.size());
    }
    grid_lanes::widen(part, chunk);
    v.insert(v.end(), chunk, chunk + part.size());
  }
  return v;
}

std::vector<double> RenderBufferPool::take_copy(std::span<const double> values) {
  std::vector<double> v = take();
  core::reserve_populated(v, values.size());
  v.assign(values.begin(), values.end());
  return v;
}

std::vector<ProjectedXY> RenderBufferPool::take_points_copy(std::span<const ProjectedXY> points) {
  std::vector<ProjectedXY> v = take_points();
  core::reserve_populated(v, points.size());
  v.assign(points.begin(), points.end());
  return v;
}

// A list that never held anything is not worth keeping.
void RenderBufferPool::give(std::vector<double>&& buffer) {
  if (buffer.capacity() == 0) return;
  // Clearing drops the elements but keeps the capacity, which is what makes the list worth
  // storing.
  buffer.clear();
  values_.push_back(std::move(buffer));
}

void RenderBufferPool::give_points(std::vector<ProjectedXY>&& buffer) {
  if (buffer.capacity() == 0) return;
  buffer.clear();
  points_.push_back(std::move(buffer));
}

RenderBufferPool& thread_buffer_pool() {
  // Built on a thread's first call and destroyed when the thread ends, at which point the
  // destructor hands its lists on. shared_ is set here alone, so a pool made elsewhere neither
  // leaves nor adopts lists.
  thread_local RenderBufferPool pool = [] {
    RenderBufferPool p;
    p.shared_ = true;
    return p;
  }();
  return pool;
}

// ---- preparation ----------------------------------------------------------------

bool is_blank_map(const MapRenderRequest& r) {
  if (r.rgba_grid || r.colorbar) return false;
  // A request with a preset yields null here and so is not blank, whatever levels the preset
  // expands to.
  const ColorScale* s = std::get_if<ColorScale>(&r.scale);
  return s != nullptr && s->levels.size() == 2 && s->levels[0] == 0.0 && s->levels[1] == 1.0 && s->colors.size() == 1 &&
         s->colors[0] == 0 && s->extend == Extend::Neither;
}

ScaleRefinement effective_refinement(const MapRenderRequest& r, PlotStyle style) {
  ScaleRefinement ref = request_refinement(r);
  if (smooth_fill_style(style)) {
    // The style sets a floor, not a fixed value: a request for 4 parts becomes 16, and one for 32
    // stays 32. The level threshold below goes the other way, so 8 becomes 5 and 3 stays 3.
    ref.fill_subdivisions = std::max<std::uint64_t>(ref.fill_subdivisions, 16);
    ref.color_subdivisions = std::max<std::uint64_t>(ref.color_subdivisions, 16);
    ref.fill_min_levels = std::min<std::uint64_t>(ref.fill_min_levels, 5);
  }
  return ref;
}

SupersampleSettings effective_supersample(std::uint32_t factor, bool sharpen, PlotStyle style) {
  SupersampleSettings s;
  // For a quality style, factors 0, 1 and 2 all give 2, while 3 and above are kept. Other styles
  // keep their factor, with 0 read as 1.
  if (factor < 3 && quality_style(style)) {
    s.factor = 2;
  } else {
    s.factor = factor == 0 ? 1 : factor;
  }
  if (style == PlotStyle::CleanAtlasQuality || style == PlotStyle::OperationalQuality) {
    s.sharpen = false;
  } else if (style == PlotStyle::CleanAtlasCombined) {
    s.sharpen = true;
  } else {
    s.sharpen = sharpen;
  }
  return s;
}

Rgba streamline_color(VisualMode mode, Rgba own) {
  switch (mode) {
    case VisualMode::FilledMeteorology:
      return own;
    case VisualMode::UpperAirAnalysis:
    case VisualMode::OverlayAnalysis:
      return pack_rgba(28, 34, 42, 255);
    case VisualMode::SevereDiagnostic:
      return pack_rgba(34, 38, 42, 255);
    case VisualMode::PanelMember:
    case VisualMode::ComparisonPanel:
      return pack_rgba(44, 50, 58, 255);
  }
  // Reached when mode holds a value that no case names; the layer then keeps its own colour.
  return own;
}

bool trim_whitespace_enabled() { return renderer_env_switch("VELMOR_TRIM_VERTICAL_WHITESPACE").value_or(false); }

std::expected<PreparedMap, RenderError> prepare_map_render(const MapRenderRequest& r, PlotStyle style,
                                                           RenderBufferPool& pool) {
  const Clock::time_point start = Clock::now();
  // This check and the canvas check below are the two places that return an error, and both come
  // before the first list is taken, so a refused request leaves nothing to give back to the pool.
  VELMOR_TRY_VOID(validate_render_request(r));
  PreparedMap out;
  out.timing.validate_ms = elapsed_ms(start);

  // The style may raise the factor past what the check saw; the canvas is
  // held to the same bound at the size it will really be drawn.
  const SupersampleSettings supersample = effective_supersample(r.supersample_factor, r.supersample_sharpen, style);
  VELMOR_TRY_VOID(check_canvas_size(r.width, r.height, supersample.factor));

  MapRenderState& s = out.state;
  const bool blank = is_blank_map(r);
  // A blank map ignores the request's visual mode, which affects both the chrome chosen here and
  // the streamline colour further down.
  const VisualMode mode = blank ? VisualMode::OverlayAnalysis : r.visual_mode;
  s.layout_style = chrome_style(style, mode);
  s.color_lookup = blank ? default_color_lookup() : lookup_for(r, style);

  const MapField& field = r.field;
  const std::size_t nx = field.grid.nx(), ny = field.grid.ny();
  out.rows = ny;
  out.columns = nx;

  Clock::time_point t = Clock::now();
  if (blank) {
    // 0.5 lies inside the placeholder scale's single interval from 0 to 1. field_values stays
    // empty in this branch, which is how filled() knows to use this list.
    out.values = pool.take_filled(nx * ny, 0.5);
  } else {
    out.field_values = field.values;
  }
  out.timing.data_buffer_ms = elapsed_ms(t);

  t = Clock::now();
  if (const std::optional<ProjectedDomainView> d = projected_domain_view(r)) {
    // x and y are borrowed, and copying the frame pointer keeps a kept frame alive for as long as
    // the state.
    s.projected_domain = ProjectedGridView{d->x, d->y, nx, ny, d->frame};
    s.projected_extent = d->extent;
  }
  out.timing.projected_grid_ms = elapsed_ms(t);

  // A projection that cannot be resolved leaves the map without the inverse
  // raster; it is not an error.
  if (r.inverse_raster) {
    const InverseRasterSpec& spec = *r.inverse_raster;
    auto projection =
        resolve_projection(spec.template_, spec.origin_lat, spec.central_lon, field.grid.lat(), field.grid.lon());
    if (projection) {
      // The switch, the projection and both position lists are set together, so whoever finds
      // inverse_raster set can rely on the others.
      s.inverse_raster = InverseRasterOn{spec.geo_clip};
      s.projection = *projection;
      s.grid_lats = pool.take_widened(field.grid.lat());
      s.grid_lons = pool.take_widened(field.grid.lon());
    }
  }

  if (r.rgba_grid) s.rgba_grid = r.rgba_grid->values;

  t = Clock::now();
  s.line_overlays.reserve(r.line_overlays.size());
  for (const LineOverlay& l : r.line_overlays)
    s.line_overlays.push_back(LineOverlay{pool.take_points_copy(l.points), l.color, l.width, l.role});
  out.timing.projected_lines_ms = elapsed_ms(t);

  t = Clock::now();
  s.base_polygon_fills = copy_polygons(pool, r.base_polygon_fills);
  out.timing.projected_polygons_ms = elapsed_ms(t);
  // These two copies fall after the polygon reading, so their time shows up in state_prep_ms but
  // in no stage of its own.
  s.polygon_fills = copy_polygons(pool, r.polygon_fills);
  s.polygon_fill_list = copy_polygon_list(pool, r.polygon_fill_list);
  s.place_labels = r.place_labels;
  s.point_markers = r.point_markers;

  t = Clock::now();
  s.contour_layers.reserve(r.contours.size());
  for (const ContourLayer& c : r.contours) {
    const ContourValues v = contour_values(c);
    // The layer's own value list is left empty because the values are read from the borrowed
    // floats; the levels are the part that is copied.
    s.contour_layers.push_back(ContourLayerState{{}, pool.take_copy(c.levels), ny, nx, c.style, v.values, v.scale});
  }
  if (!s.contour_layers.empty()) {
    // One spacing serves all the layers, as they share the base grid, and it is worked out only
    // when there is a contour layer to use it.
    const double step = grid_step_near_middle(field.grid.lat(), field.grid.lon(), nx, ny);
    for (ContourLayerState& c : s.contour_layers) c.grid_step_m = step;
  }
  out.timing.contour_prep_ms = elapsed_ms(t);

  t = Clock::now();
  s.barb_layers.reserve(r.wind_barbs.size());
  for (const WindBarbLayer& w : r.wind_barbs) {
    const WindComponents c = wind_components(w);
    s.barb_layers.push_back(BarbLayerState{c.u, c.v, ny, nx, w.style, c.scale, layer_wind_turn(w.turn)});
  }
  s.streamline_layers.reserve(r.streamlines.size());
  for (const StreamlineLayer& l : r.streamlines) {
    const WindComponents c = wind_components(l);
    StreamlineLayerState layer{c.u, c.v, ny, nx, l.style, c.scale, layer_wind_turn(l.turn)};
    // layer.style is a copy, so the recolouring does not touch the request.
    layer.style.color = streamline_color(mode, l.style.color);
    s.streamline_layers.push_back(layer);
  }
  out.timing.barb_prep_ms = elapsed_ms(t);

  s.title = r.title;
  s.subtitle_left = r.subtitle_left;
  s.subtitle_center = r.subtitle_center;
  s.subtitle_right = r.subtitle_right;
  // Without a domain frame the state keeps its defaults, such as an inset of -1, and frame_mode
  // stays unset. With one, frame_mode is set even when fit_chrome is false, so its presence alone
  // tells that there is a frame.
  if (r.domain_frame) {
    const DomainFrame& f = *r.domain_frame;
    s.frame_inset_px = f.inset_px;
    s.frame_line_color = f.line_color;
    s.frame_line_width = f.line_width;
    s.clip_to_domain_rect = f.clip_to_domain_rect;
    s.compact_colorbar = f.compact_colorbar;
    s.frame_mode = FrameMode{f.fit_chrome};
  }
  s.tick_step = r.tick_step;
  s.layout_scale = r.layout_scale;
  s.width = r.width;
  s.height = r.height;
  s.background = r.background;
  s.colorbar = r.colorbar;
  s.continuous_colorbar = r.continuous_colorbar;
  s.nearest_sampling = r.nearest_sampling;
  // The effective settings go in, not the request's, so the drawing uses the same factor the
  // canvas check was made with.
  s.supersample_factor = supersample.factor;
  s.supersample_sharpen = supersample.sharpen;

  out.timing.state_prep_ms = elapsed_ms(start);
  return out;
}

void recycle_state_buffers(RenderBufferPool& pool, MapRenderState&& state, std::vector<double>&& values) {
  // Empty for a map that is not blank, in which case give ignores it.
  pool.give(std::move(values));
  pool.give(std::move(state.grid_lats));
  pool.give(std::move(state.grid_lons));
  for (LineOverlay& l : state.line_overlays) pool.give_points(std::move(l.points));
  give_polygons(pool, state.base_polygon_fills);
  give_polygons(pool, state.polygon_fills);
  pool.give_points(std::move(state.polygon_fill_list.points));
  for (ContourLayerState& c : state.contour_layers) {
    pool.give(std::move(c.values));
    pool.give(std::move(c.levels));
  }
  // Drops the borrowed spans and the hold on the kept frame along with the moved-from lists, so
  // nothing in the state refers to the request any longer.
  state = MapRenderState{};
}

std::optional<FrameEdgePositions> frame_edge_positions(const MapRenderState& state,
                                                       std::optional<std::span<const ProjectedPixel>> pixels,
                                                       std::uint32_t width, std::uint32_t height) {
  // The edge cells need the pixel table, the projected extent and the grid positions together; if
  // one is missing there is no edge data.
  if (!pixels || !state.projected_extent || !state.projected_domain) return std::nullopt;
  return FrameEdgePositions{state.projected_domain->x, state.projected_domain->y, *state.projected_extent, width,
                            height};
}

MapDataInputs map_data_inputs(const MapRenderState& state, FieldValues values, std::size_t rows, std::size_t columns,
                              std::optional<std::span<const ProjectedPixel>> pixels, std::uint32_t width,
                              std::uint32_t height) {
  MapDataInputs in;
  in.width = width;
  in.height = height;
  in.nx = columns;
  in.ny = rows;
  in.values = values.f64;
  in.float_values = values.f32;
  // The lookup and projection are passed by address and the grid lists as spans, so the state must
  // neither move nor be recycled while these inputs are in use.
  in.lookup = &state.color_lookup;
  in.pixels = pixels;
  in.edge = frame_edge_positions(state, pixels, width, height);
  if (state.rgba_grid) in.rgba_grid = std::span<const Rgba>(*state.rgba_grid);
  in.nearest_sampling = state.nearest_sampling;
  in.extent = state.projected_extent;
  in.projection = &state.projection;
  // When this is skipped the position spans keep their defaults, although the projection pointer
  // above is set either way; in_raster code must go by the flag, not the pointer.
  if (state.inverse_raster) {
    in.inverse_raster = true;
    in.geo_clip = state.inverse_raster->clip;
    in.grid_lats = state.grid_lats;
    in.grid_lons = state.grid_lons;
  }
  return in;
}

}  // namespace velmor::render
