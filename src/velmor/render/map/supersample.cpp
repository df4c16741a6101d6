/*
 * Renders a map larger than requested and shrinks the result, altering the caller's state in place
 * instead of copying it. render_supersampled saves the measures, has scale_pixel_measures multiply
 * them, composes the large canvas and puts the saved values back before the reduction starts. The
 * image, the text boxes and the map sizes in the timing are then brought back to requested pixels.
 * Since the state holds enlarged values while the large canvas is composed, no other thread may
 * use it during the call.
 */
#include "velmor/render/map/supersample.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "velmor/render/raster/resample.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

// The product is formed in 64 bits, so an overflow ends at the maximum: 3,000,000,000 times 2
// gives 4,294,967,295 instead of a small wrapped number.
std::uint32_t times(std::uint32_t v, std::uint32_t f) {
  const std::uint64_t p = std::uint64_t(v) * f;
  return p > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(p);
}
// A measure of 0 counts as 1 before scaling, so 0 at factor 3 gives 3.
std::uint32_t times_at_least_1(std::uint32_t v, std::uint32_t f) { return times(std::max<std::uint32_t>(v, 1), f); }
std::int32_t times_signed(std::int32_t v, std::uint32_t f) {
  const std::int64_t p = std::int64_t(v) * std::int64_t(f);
  return std::int32_t(
      std::clamp<std::int64_t>(p, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// What scale_pixel_measures changes, kept to be put back.
struct SavedMeasures {
  std::uint32_t width = 0, height = 0;
  LayoutScale layout_scale;
  std::int32_t frame_inset_px = 0;
  std::uint32_t frame_line_width = 0;
  std::vector<std::uint32_t> line_widths;
  std::vector<PointMarker> markers;
  std::vector<PlaceLabel> labels;
  std::vector<ContourStyle> contours;
  std::vector<WindBarbStyle> barbs;
  std::vector<StreamlineStyle> streamlines;
};

// Markers and labels are copied whole, while overlays and layers give up only their width or
// style, one entry each in the state's order.
SavedMeasures save_measures(const MapRenderState& s) {
  SavedMeasures m{
      s.width, s.height, s.layout_scale, s.frame_inset_px, s.frame_line_width, {}, s.point_markers, s.place_labels, {},
      {},      {}};
  for (const LineOverlay& l : s.line_overlays) m.line_widths.push_back(l.width);
  for (const ContourLayerState& c : s.contour_layers) m.contours.push_back(c.style);
  for (const BarbLayerState& b : s.barb_layers) m.barbs.push_back(b.style);
  for (const StreamlineLayerState& l : s.streamline_layers) m.streamlines.push_back(l.style);
  return m;
}

void restore_measures(MapRenderState& s, SavedMeasures&& m) {
  s.width = m.width;
  s.height = m.height;
  s.layout_scale = m.layout_scale;
  s.frame_inset_px = m.frame_inset_px;
  s.frame_line_width = m.frame_line_width;
  // Entries are matched by index, so the overlays and layers must keep their number and order
  // between saving and restoring.
  for (std::size_t i = 0; i < s.line_overlays.size(); ++i) s.line_overlays[i].width = m.line_widths[i];
  s.point_markers = std::move(m.markers);
  s.place_labels = std::move(m.labels);
  for (std::size_t i = 0; i < s.contour_layers.size(); ++i) s.contour_layers[i].style = m.contours[i];
  for (std::size_t i = 0; i < s.barb_layers.size(); ++i) s.barb_layers[i].style = m.barbs[i];
  for (std::size_t i = 0; i < s.streamline_layers.size(); ++i) s.streamline_layers[i].style = m.streamlines[i];
}

}  // namespace

void scale_pixel_measures(MapRenderState& s, std::uint32_t f) {
  // Read while width and height are still the requested ones, because the scale is worked out from
  // them. A scale of 1.5 at factor 2 is then fixed at 3.0, so the chrome has its intended size
  // again after the reduction.
  const float chrome = layout_chrome_scale(s.layout_scale, s.width, s.height);
  s.width = times(s.width, f);
  s.height = times(s.height, f);
  s.layout_scale = LayoutScale{LayoutScale::Fixed{chrome * float(f)}};
  if (s.frame_mode) {
    // The inset is scaled as an unsigned number, so a negative one (no
    // inset) stays negative.
    s.frame_inset_px = std::int32_t(times(std::uint32_t(s.frame_inset_px), f));
    s.frame_line_width = times_at_least_1(s.frame_line_width, f);
  }
  for (LineOverlay& l : s.line_overlays) l.width = times_at_least_1(l.width, f);
  for (PointMarker& m : s.point_markers) {
    m.radius = times_at_least_1(m.radius, f);
    m.line_width = times_at_least_1(m.line_width, f);
    // An outline of 0 stays 0, while the radius and line width above become at least the factor.
    m.outline_width = times(m.outline_width, f);
  }
  for (PlaceLabel& p : s.place_labels) {
    p.dot_radius = times(p.dot_radius, f);
    p.dot_outline_width = times(p.dot_outline_width, f);
    p.halo_radius = times(p.halo_radius, f);
    p.text_size = times_at_least_1(p.text_size, f);
    p.offset_x = times_signed(p.offset_x, f);
    p.offset_y = times_signed(p.offset_y, f);
  }
  for (ContourLayerState& c : s.contour_layers) {
    c.style.width = times_at_least_1(c.style.width, f);
    // Major levels keep their weight over the ordinary ones.
    if (c.style.major_width) c.style.major_width = times_at_least_1(*c.style.major_width, f);
  }
  for (BarbLayerState& b : s.barb_layers) {
    b.style.width = times_at_least_1(b.style.width, f);
    // The length is a floating-point value, so it is multiplied without the saturation used for
    // the integer measures.
    b.style.length_px *= double(f);
  }
  for (StreamlineLayerState& l : s.streamline_layers) l.style.width = times_at_least_1(l.style.width, f);
}

RenderedCanvas render_supersampled(MapRenderState& state, FieldValues values, std::size_t rows, std::size_t columns) {
  const std::uint32_t f = state.supersample_factor;
  // Factors 0 and 1 leave here, so the divisions by the factor below never see a zero.
  if (f < 2) return compose_map_canvas(state, values, rows, columns);

  const Clock::time_point start = Clock::now();
  const std::uint32_t width = state.width, height = state.height;
  SavedMeasures saved = save_measures(state);
  scale_pixel_measures(state, f);
  RenderedCanvas large = compose_map_canvas(state, values, rows, columns);
  restore_measures(state, std::move(saved));

  const Clock::time_point t = Clock::now();
  RenderedCanvas out;
  out.canvas = lanczos3_resize(large.canvas, width, height);
  large.canvas = RgbaCanvas{};
  if (state.supersample_sharpen) out.canvas = sharpen_interior(out.canvas);
  const DurationMs reduce_ms = elapsed_ms(t);

  // The texts' boxes at the requested size, each holding what its large box held.
  out.texts = std::move(large.texts);
  const std::int64_t k = f;
  // Rounds toward minus infinity, where plain integer division would cut toward zero: at factor 2,
  // -5 gives -3. Its mirror image rounds up, so a large box from 5 to 9 becomes 2 to 5, which
  // spans 4 to 10 in large pixels and loses nothing.
  const auto down = [k](std::int64_t v) { return v >= 0 ? v / k : -((-v + k - 1) / k); };
  const auto up = [&](std::int64_t v) { return -down(-v); };
  for (TakenText& t : out.texts) t.box = {down(t.box.x0), down(t.box.y0), up(t.box.x1), up(t.box.y1)};
  out.timing = large.timing;
  // The copied stage times stay, but the total is replaced below by one that also spans the
  // scaling and the reduction.
  out.timing.downsample_ms = reduce_ms;
  out.timing.postprocess_ms = reduce_ms;
  out.timing.total_ms = elapsed_ms(start);
  out.timing.map_w = large.timing.map_w / f;
  out.timing.map_h = large.timing.map_h / f;
  if (auto& r = out.timing.domain_clip_rect) *r = DomainRect{r->x0 / f, r->x1 / f, r->y0 / f, r->y1 / f};
  return out;
}

}  // namespace velmor::render
