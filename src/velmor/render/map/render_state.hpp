#pragma once

// The prepared form of a map request that the drawing reads, how it is made
// from the request (the check, the blank-map rule, the colour lookup, the
// f64 copies of the lists it does not borrow, the supersample settings), and the per-thread
// pool whose buffers those copies come from, so that a render worker drawing
// map after map allocates only while its lists still grow.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/map/error.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/map/timing.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/rasterize.hpp"

namespace velmor::render {

// ---- the prepared state -------------------------------------------------------

// The inverse raster is on; pixels outside the clip, when set, are not drawn.
struct InverseRasterOn {
  std::optional<GeoBounds> clip;
};

// The values are borrowed from the request: the level placement reads every
// one once, a few of them again, so each is read in place as `f32` times
// `scale` (single precision), then widened, instead of widening the whole
// field beforehand. A layer made directly with f64 values leaves f32 empty.
struct ContourLayerState {
  std::vector<double> values;  // read when f32 is empty
  std::vector<double> levels;
  std::size_t ny = 0, nx = 0;
  ContourStyle style;
  std::span<const float> f32;
  float scale = 1.0f;
  double grid_step_m = 0.0;  // the grid's spacing near its middle, 0 where not known

  std::size_t value_count() const { return f32.empty() ? values.size() : f32.size(); }
  double value(std::size_t k) const { return f32.empty() ? values[k] : double(f32[k] * scale); }
  // True when the values fill the ny x nx grid.
  bool values_cover_grid() const { return nx != 0 && ny != 0 && value_count() / nx >= ny; }
};

// The winds are borrowed from the request: a barb layer reads one point in
// every stride, not worth widening whole fields for. Each value is drawn
// times `scale` (single precision), then widened.
// With a turn, each wind read is turned into the frame's axes (see wind_at).
struct BarbLayerState {
  std::span<const float> u, v;
  std::size_t ny = 0, nx = 0;
  WindBarbStyle style;
  float scale = 1.0f;
  std::optional<LayerWindTurn> turn;
};

// The filled field as the layers read it: the request's f32 values read in
// place (widened one by one as they are read, which is exact), or f64 values.
struct FieldValues {
  std::span<const float> f32;
  std::span<const double> f64;  // read when f32 is empty

  FieldValues() = default;
  FieldValues(std::span<const float> values) : f32(values) {}
  FieldValues(std::span<const double> values) : f64(values) {}
  FieldValues(const std::vector<double>& values) : f64(values) {}
  std::size_t size() const { return f32.empty() ? f64.size() : f32.size(); }
};

// The projected position of every grid point, borrowed from the request
// (the largest lists of a map, read only).
struct ProjectedGridView {
  std::span<const double> x, y;
  std::size_t nx = 0, ny = 0;
  std::shared_ptr<const ProjectedMap> frame;  // the lent kept frame x and y belong to, if any
};

// The winds are borrowed from the request too: a trace reads the four
// corners of the cells it passes, widening them as it reads (exact), which
// saves widening two whole fields for the few cells traced.
struct StreamlineLayerState {
  std::span<const float> u, v;
  std::size_t ny = 0, nx = 0;
  StreamlineStyle style;
  float scale = 1.0f;  // as the barbs'
  std::optional<LayerWindTurn> turn;
};

// Grid point k's wind as a layer draws it: the components times the scale in
// single precision, turned into the frame's axes where the layer has a turn.
template <class LayerState>
ProjectedPoint wind_at(const LayerState& layer, std::size_t k) {
  if (layer.turn) {
    const FloatWind w = layer.turn->at(k, layer.u[k], layer.v[k], layer.scale);
    return {double(w.u), double(w.v)};
  }
  return {double(layer.u[k] * layer.scale), double(layer.v[k] * layer.scale)};
}

// Present when the request has a domain frame.
struct FrameMode {
  bool fit_chrome = false;
};

struct MapRenderState {
  ColorLookup color_lookup;
  std::optional<double> tick_step;
  std::optional<ProjectedExtent> projected_extent;
  std::optional<InverseRasterOn> inverse_raster;  // none: off
  MapProjection projection;                       // meaningful only with the inverse raster on
  std::vector<double> grid_lats, grid_lons;       // only with the inverse raster on
  std::vector<PolygonFill> base_polygon_fills;
  std::vector<PolygonFill> polygon_fills;
  PolygonFillList polygon_fill_list;
  std::vector<PlaceLabel> place_labels;
  std::vector<PointMarker> point_markers;
  std::vector<LineOverlay> line_overlays;
  std::vector<ContourLayerState> contour_layers;
  std::vector<BarbLayerState> barb_layers;
  std::vector<StreamlineLayerState> streamline_layers;
  std::optional<std::string> title, subtitle_left, subtitle_center, subtitle_right;
  std::optional<ProjectedGridView> projected_domain;  // with the base field's nx and ny
  std::optional<std::vector<Rgba>> rgba_grid;
  LayoutStyle layout_style;
  std::int32_t frame_inset_px = -1;
  Rgba frame_line_color = 0;
  std::uint32_t frame_line_width = 0;
  bool clip_to_domain_rect = false;
  bool compact_colorbar = false;
  std::optional<FrameMode> frame_mode;  // none without a domain frame
  LayoutScale layout_scale;
  std::uint32_t width = 0, height = 0;
  Rgba background = 0;
  std::uint32_t supersample_factor = 1;
  bool colorbar = false;
  bool continuous_colorbar = false;
  bool supersample_sharpen = false;
  bool nearest_sampling = false;
};

// Stage durations of the preparation, in whole milliseconds.
struct RenderStateTiming {
  DurationMs validate_ms = 0;
  DurationMs data_buffer_ms = 0;
  DurationMs projected_grid_ms = 0;
  DurationMs projected_lines_ms = 0;
  DurationMs projected_polygons_ms = 0;  // the base polygon fills only
  DurationMs contour_prep_ms = 0;
  DurationMs barb_prep_ms = 0;
  DurationMs state_prep_ms = 0;  // the whole preparation, the check included
};

// ---- the buffer pool ----------------------------------------------------------

// Spare f64 and point lists, handed out most recently returned first. A
// list taken is filled to exactly the length asked for, its capacity kept;
// where it needs more room, the new pages are filled in at once
// (core::reserve_populated).
class RenderBufferPool {
 public:
  RenderBufferPool() = default;
  RenderBufferPool(RenderBufferPool&&) = default;
  RenderBufferPool& operator=(RenderBufferPool&&) = default;
  ~RenderBufferPool();

  std::vector<double> take_filled(std::size_t n, double value);
  // An empty list with room for at least n values (nothing written).
  std::vector<double> take_reserved(std::size_t n);
  // Each value times `scale` in single precision, then widened.
  std::vector<double> take_widened(std::span<const float> values, float scale = 1.0f);
  std::vector<double> take_copy(std::span<const double> values);
  std::vector<ProjectedXY> take_points_copy(std::span<const ProjectedXY> points);

  void give(std::vector<double>&& buffer);
  void give_points(std::vector<ProjectedXY>&& buffer);

  std::size_t spare_lists() const { return values_.size(); }
  std::size_t spare_point_lists() const { return points_.size(); }

 private:
  std::vector<double> take();
  std::vector<ProjectedXY> take_points();

  void adopt_ended_thread_spares();
  friend RenderBufferPool& thread_buffer_pool();

  std::vector<std::vector<double>> values_;
  std::vector<std::vector<ProjectedXY>> points_;
  // A thread's pool: it leaves its spare lists to the threads that come after it, and takes
  // theirs over at its first take.
  bool shared_ = false;
  bool adopted_ = false;
};

// The calling thread's pool, made on first use and kept for the thread's
// life. Renders never nest on a thread, so it is never borrowed twice. A render worker may
// live for one request only, so a pool whose thread ends hands its spare lists on to the
// next thread's pool (a few of them, the largest): the lists of a continental grid are
// megabytes each, and fresh ones cost a page fault every four kilobytes.
RenderBufferPool& thread_buffer_pool();

// ---- preparation --------------------------------------------------------------

// No precoloured grid, no colour bar, and exactly the placeholder scale
// (levels [0, 1], one colour of four zero bytes, no extension; any cut-off).
bool is_blank_map(const MapRenderRequest& request);

// The refinement the lookup is built with: the request's, with the smooth
// fill styles cutting every interval and colour step into at least 16 parts
// from at most 5 levels on.
ScaleRefinement effective_refinement(const MapRenderRequest& request, PlotStyle style);

struct SupersampleSettings {
  std::uint32_t factor = 1;
  bool sharpen = false;
};
// The quality styles draw at least at twice the size below a factor of 3;
// otherwise a factor of 0 is 1. The quality styles 3 and 7 never sharpen,
// style 4 always does.
SupersampleSettings effective_supersample(std::uint32_t factor, bool sharpen, PlotStyle style);

// The colour a streamline layer is drawn in under a visual mode.
Rgba streamline_color(VisualMode mode, Rgba own);

// VELMOR_TRIM_VERTICAL_WHITESPACE, read at every call: "1", "on", "yes",
// "true" (trimmed, any case) are true, everything else false.
bool trim_whitespace_enabled();

struct PreparedMap {
  // The filled field the layers draw.
  FieldValues filled() const { return field_values.empty() ? FieldValues(values) : FieldValues(field_values); }

  MapRenderState state;
  std::span<const float> field_values;  // the request's filled field, borrowed
  std::vector<double> values;           // 0.5 everywhere for a blank map, else empty
  std::size_t rows = 0, columns = 0;
  RenderStateTiming timing;
};

// Checks the request, refuses a canvas that the effective supersample factor
// would make larger than max_canvas_pixels, and prepares the state with its
// lists taken from the pool. A request whose inverse raster cannot be
// resolved is drawn without it. The request is only read; the state borrows
// its projected domain, contour values and winds, so it must outlive the state.
std::expected<PreparedMap, RenderError> prepare_map_render(const MapRenderRequest& request, PlotStyle style,
                                                           RenderBufferPool& pool);

// Gives every f64 and point list of the state, and the values buffer, back to
// the pool and drops the rest.
void recycle_state_buffers(RenderBufferPool& pool, MapRenderState&& state, std::vector<double>&& values);

// Where the state's projected grid lands off a width x height frame, for the
// cells its edge cuts: none without the grid's pixel table.
std::optional<FrameEdgePositions> frame_edge_positions(const MapRenderState& state,
                                                       std::optional<std::span<const ProjectedPixel>> pixels,
                                                       std::uint32_t width, std::uint32_t height);

// The data raster inputs of a prepared map drawn into a width x height frame,
// with the grid's frame pixel positions when the canvas composition made them.
MapDataInputs map_data_inputs(const MapRenderState& state, FieldValues values, std::size_t rows, std::size_t columns,
                              std::optional<std::span<const ProjectedPixel>> pixels, std::uint32_t width,
                              std::uint32_t height);

}  // namespace velmor::render
