#include "velmor/render/map/layer_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/map/linework.hpp"
#include "velmor/render/map/wind_layers.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/rasterize.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

// Visits the byte ranges of the canvas outside the map rectangle, top to
// bottom: whole rows above and below it, the margins left and right of it.
template <class Visit>
void outside_frame_ranges(const RgbaCanvas& canvas, const MapLayout& layout, Visit&& visit) {
  const std::size_t stride = std::size_t(canvas.width) * 4;
  const std::uint64_t x0 = std::min<std::uint64_t>(layout.map_x, canvas.width);
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t(layout.map_x) + layout.map_w, canvas.width);
  const std::uint64_t y0 = std::min<std::uint64_t>(layout.map_y, canvas.height);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t(layout.map_y) + layout.map_h, canvas.height);
  for (std::uint64_t y = 0; y < canvas.height; ++y) {
    const std::size_t row = y * stride;
    if (y < y0 || y >= y1) {
      visit(row, stride);
      continue;
    }
    visit(row, x0 * 4);
    visit(row + x1 * 4, stride - x1 * 4);
  }
}

// The canvas pixels outside the map rectangle, kept so that they can be put
// back: lines may run on into the margin beyond the frame, which must not
// reach the titles or the colour bar. Only the margin is kept, not the
// whole canvas.
class OutsideFrame {
 public:
  OutsideFrame(const RgbaCanvas& canvas, const MapLayout& layout) {
    // Sized first: grown piece by piece, the list would be copied and
    // reallocated a dozen times, a canvas-sized margin through fresh pages.
    std::size_t bytes = 0;
    outside_frame_ranges(canvas, layout, [&](std::size_t, std::size_t n) { bytes += n; });
    saved_ = spare_pixel_bytes(bytes);
    outside_frame_ranges(canvas, layout, [&](std::size_t at, std::size_t n) {
      saved_.insert(saved_.end(), canvas.pixels.begin() + std::ptrdiff_t(at),
                    canvas.pixels.begin() + std::ptrdiff_t(at + n));
    });
  }

  void restore(RgbaCanvas& canvas, const MapLayout& layout) const {
    std::size_t k = 0;
    outside_frame_ranges(canvas, layout, [&](std::size_t at, std::size_t n) {
      std::copy_n(saved_.data() + k, n, canvas.pixels.data() + at);
      k += n;
    });
  }

  OutsideFrame(const OutsideFrame&) = delete;
  OutsideFrame& operator=(const OutsideFrame&) = delete;
  ~OutsideFrame() { keep_spare_pixels(std::move(saved_)); }

 private:
  std::vector<std::uint8_t> saved_;
};

// The canvas pixels of the frame that lie off the data clip, kept so that they can be put back
// once the line layers are drawn: a line's stroke reaches a few pixels past the last point or
// cell it passes, and the lines end where the fill ends. Nothing is kept without a clip.
class OffDataPixels {
 public:
  // The first pixel of [from, count) of a mask row whose alpha is 0 (`painted` false) or not
  // (`painted` true), count when there is none; two pixels at a time over long runs.
  static std::uint64_t next_with_alpha(const std::uint8_t* row, std::uint64_t from, std::uint64_t count, bool painted) {
    constexpr std::uint64_t alphas = 0xFF000000FF000000ull;
    std::uint64_t x = from;
    for (; x + 2 <= count; x += 2) {
      std::uint64_t two;
      std::memcpy(&two, row + 4 * x, sizeof two);
      const std::uint64_t a = two & alphas;
      // Both pixels unpainted, or both painted, keep the run going.
      const bool go_on = painted ? a == 0 : ((a & 0xFF000000ull) != 0 && (a >> 56) != 0);
      if (!go_on) break;
    }
    for (; x < count; ++x)
      if ((row[4 * x + 3] != 0) == painted) return x;
    return count;
  }

  OffDataPixels(const RgbaCanvas& canvas, const MapLayout& layout, const RgbaCanvas* mask) {
    if (mask == nullptr) return;
    const std::uint64_t w = std::min<std::uint64_t>(mask->width, layout.map_w);
    const std::uint64_t h = std::min<std::uint64_t>(mask->height, layout.map_h);
    const std::uint64_t columns =
        layout.map_x >= canvas.width ? 0 : std::min<std::uint64_t>(w, canvas.width - layout.map_x);
    // Kept as runs of neighbouring pixels of a row, each run's bytes one after the other: the
    // runs are found first, so that their bytes are copied once into room of their size (kept
    // memory where the thread has some).
    std::size_t total = 0;
    for (std::uint64_t fy = 0; fy < h; ++fy) {
      const std::uint64_t cy = std::uint64_t(layout.map_y) + fy;
      if (cy >= canvas.height) break;
      const std::uint8_t* row = mask->pixels.data() + mask->byte_offset(0, std::uint32_t(fy));
      std::uint64_t fx = 0;
      while (fx < columns) {
        fx = next_with_alpha(row, fx, columns, false);
        if (fx == columns) break;
        const std::uint64_t start = fx;
        fx = next_with_alpha(row, fx, columns, true);
        const std::size_t at = canvas.byte_offset(std::uint32_t(layout.map_x + start), std::uint32_t(cy));
        const std::size_t bytes = std::size_t(fx - start) * 4;
        runs_.push_back({at, bytes});
        total += bytes;
      }
    }
    saved_ = spare_pixel_bytes(total);
    for (const auto& [at, bytes] : runs_)
      saved_.insert(saved_.end(), canvas.pixels.begin() + std::ptrdiff_t(at),
                    canvas.pixels.begin() + std::ptrdiff_t(at + bytes));
  }

  void restore(RgbaCanvas& canvas) const {
    const std::uint8_t* from = saved_.data();
    for (const auto& [at, bytes] : runs_) {
      std::copy_n(from, bytes, canvas.pixels.data() + at);
      from += bytes;
    }
  }

  OffDataPixels(const OffDataPixels&) = delete;
  OffDataPixels& operator=(const OffDataPixels&) = delete;
  ~OffDataPixels() { keep_spare_pixels(std::move(saved_)); }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> runs_;  // canvas byte offset, length
  std::vector<std::uint8_t> saved_;
};

}  // namespace

bool raster_is_blank(const MapRenderState& state, FieldValues values) {
  // Every way of rasterizing leaves a pixel transparent when the values it
  // is made from are all NaN: NaN has no colour, and every mix or nearest
  // pick of NaN values is NaN. An infinite value may still be coloured (as
  // the open ends of the scale), so only NaN counts. A precoloured grid
  // draws its colours, not the values.
  if (state.rgba_grid || values.size() == 0) return false;
  const auto nan = [](auto v) { return std::isnan(v); };
  return values.f32.empty() ? std::all_of(values.f64.begin(), values.f64.end(), nan)
                            : std::all_of(values.f32.begin(), values.f32.end(), nan);
}

void blit_data_raster(RgbaCanvas& canvas, const MapLayout& layout, const RgbaCanvas& raster, const RgbaCanvas* mask) {
  // The columns that land on the canvas; an opaque pixel replaces the canvas's
  // (as blend_pixel does at alpha 255), written in place.
  const std::uint32_t columns = std::uint32_t(
      std::min<std::uint64_t>(raster.width, canvas.width - std::min<std::uint64_t>(layout.map_x, canvas.width)));
  if (columns == 0) return;
  for (std::uint32_t fy = 0; fy < raster.height; ++fy) {
    const std::uint64_t cy = std::uint64_t(layout.map_y) + fy;
    if (cy >= canvas.height) break;
    const std::uint8_t* src = raster.pixels.data() + raster.byte_offset(0, fy);
    std::uint8_t* dst = canvas.pixels.data() + canvas.byte_offset(layout.map_x, std::uint32_t(cy));
    // A mask lets no pixel through below its last row.
    if (mask != nullptr && fy >= mask->height) continue;
    const std::uint8_t* mask_pixels = mask != nullptr ? mask->pixels.data() + mask->byte_offset(0, fy) : nullptr;
    const auto one = [&](std::uint32_t fx) {
      const std::uint8_t* s = src + std::size_t(fx) * 4;
      const std::uint8_t a = s[3];
      if (a == 0) return;
      if (mask != nullptr && (fx >= mask->width || mask_pixels[std::size_t(fx) * 4 + 3] == 0)) return;
      if (a == 255) {
        std::copy_n(s, 4, dst + std::size_t(fx) * 4);
        return;
      }
      blend_pixel(canvas, std::int32_t(layout.map_x + fx), std::int32_t(cy), pack_rgba(s[0], s[1], s[2]), a);
    };
    std::uint32_t fx = 0;
    // Sixteen pixels at a time: those wholly opaque where the mask (if any)
    // lets every one through are copied at once, those wholly transparent or
    // masked off passed over; the others go a pixel at a time.
    for (; fx + 16 <= columns; fx += 16) {
      const std::uint32_t opaque = alpha_bits16(src + std::size_t(fx) * 4, 255);
      std::uint32_t off = alpha_bits16(src + std::size_t(fx) * 4, 0);
      const bool mask_inside = mask != nullptr && fx + 16 <= mask->width;
      if (mask_inside) off |= alpha_bits16(mask_pixels + std::size_t(fx) * 4, 0);
      if (off == 0xFFFFu) continue;
      if (opaque == 0xFFFFu && off == 0 && (mask == nullptr || mask_inside)) {
        std::memcpy(dst + std::size_t(fx) * 4, src + std::size_t(fx) * 4, 64);
        continue;
      }
      for (std::uint32_t k = 0; k < 16; ++k) one(fx + k);
    }
    for (; fx < columns; ++fx) one(fx);
  }
}

MapLayerTimings draw_map_layers(RgbaCanvas& canvas, FieldValues values, std::size_t rows, std::size_t columns,
                                const MapRenderState& state, const MapLayout& layout,
                                std::optional<std::span<const ProjectedPixel>> pixels,
                                std::optional<DomainRect> domain_rect, PixelRect polygon_clip, Rgba background,
                                TextBoxRecord* texts) {
  MapLayerTimings timing;
  TextBoxRecord own_record;
  TextBoxRecord& record = texts != nullptr ? *texts : own_record;
  const std::optional<ProjectedExtent>& extent = state.projected_extent;

  if (extent) {
    fill_basemap_polygons(canvas, layout, *extent, state.polygon_fills, state.layout_style, polygon_clip);
    fill_basemap_polygons(canvas, layout, *extent, state.polygon_fill_list, state.layout_style, polygon_clip);
  }

  Clock::time_point t = Clock::now();
  const bool blank = raster_is_blank(state, values);
  RgbaCanvas raster =
      blank ? spare_canvas(layout.map_w, layout.map_h)
            : rasterize_map_data(map_data_inputs(state, values, rows, columns, pixels, layout.map_w, layout.map_h));
  timing.rasterize_ms = elapsed_ms(t);

  ClipMasks masks = build_clip_masks(raster, state, domain_rect);
  const RgbaCanvas* clip = masks.clip();

  t = Clock::now();
  if (!blank) blit_data_raster(canvas, layout, raster, clip);
  timing.raster_blit_ms = elapsed_ms(t);

  // The contour labels and the H/L marks break the lines, barbs and coasts drawn over the fill
  // where they meet their glyphs and halo: the frame as the fill left it is the ground laid bare
  // under them.
  t = Clock::now();
  std::optional<GroundUnderTexts> ground;
  if (std::any_of(state.contour_layers.begin(), state.contour_layers.end(),
                  [](const ContourLayerState& l) { return l.style.labels || l.style.show_extrema; }))
    ground = ground_under_texts(canvas, layout.map_x, layout.map_y, layout.map_w, layout.map_h);
  timing.contour_ms += elapsed_ms(t);

  // Winds and contour labels keep to the drawn data, where it stops short of the frame too;
  // the data layers end where the fill ends: what the streamlines, contours and barbs draw off
  // the data is put back once the last of them is drawn. The basemap is geography and is drawn
  // over the whole frame, before them, so that every lane draws the same frame alike.
  DataClip data_clip = build_data_clip(masks, raster, state);
  std::optional<OffDataPixels> off_data;
  const auto keep_off_data = [&] {
    if (!off_data) off_data.emplace(canvas, layout, data_clip.mask);
  };

  DurationMs linework = 0;
  std::optional<OutsideFrame> before_overlays;
  if (extent && !state.line_overlays.empty()) before_overlays.emplace(canvas, layout);
  if (extent) {
    t = Clock::now();
    draw_linework(canvas, layout, *extent, state.line_overlays, state.layout_style, masks.geography());
    linework += elapsed_ms(t);
    t = Clock::now();
    draw_point_markers(canvas, layout, *extent, state.point_markers, clip);
    linework += elapsed_ms(t);
  }

  if (!state.streamline_layers.empty()) keep_off_data();
  t = Clock::now();
  draw_streamline_layers(canvas, layout, state.streamline_layers, pixels, data_clip.mask);
  timing.barb_ms = elapsed_ms(t);

  // The texts inside the frame are laid out before any is drawn, through the canvas's record:
  // the highs and lows first (each fixed to its point), then the places (dot and name, each
  // name may move round its dot), then the contour labels while the lines are drawn (each may
  // move along its line); every one keeps off those laid out before it. The barbs come after
  // them, and a barb that would stand on a text is left out.
  t = Clock::now();
  const std::vector<ExtremumMark> marks =
      place_extremum_marks(layout, state.contour_layers, pixels, data_clip.mask, &record);
  timing.contour_ms += elapsed_ms(t);
  t = Clock::now();
  std::vector<PlacedPlaceLabel> places;
  if (extent) {
    const std::vector<InkShape> barbs = state.place_labels.empty()
                                            ? std::vector<InkShape>{}
                                            : wind_barb_inks(layout, state.barb_layers, pixels, data_clip.mask);
    // The places keep inside the inset frame's line whether or not the inset clips the data.
    places = place_place_labels(layout, *extent, state.place_labels, clip, domain_rect, &record, barbs,
                                state.frame_line_width);
  }
  linework += elapsed_ms(t);

  t = Clock::now();
  const std::optional<FrameEdgePositions> edge = frame_edge_positions(state, pixels, layout.map_w, layout.map_h);
  if (!state.contour_layers.empty()) keep_off_data();
  const LabelRegistry labels = draw_contour_lines(canvas, layout, state.contour_layers, pixels, data_clip.mask,
                                                  edge ? &*edge : nullptr, &record);
  timing.contour_ms += elapsed_ms(t);

  t = Clock::now();
  // A barb's staff and feathers stay on the data, but their strokes' soft edges reach a pixel
  // or two past it.
  if (!state.barb_layers.empty()) keep_off_data();
  draw_wind_barb_layers(canvas, layout, state.barb_layers, pixels, data_clip.mask, &record);
  if (off_data) off_data->restore(canvas);
  timing.barb_ms += elapsed_ms(t);

  t = Clock::now();
  if (!value_texts_left_undrawn()) {
    draw_contour_label_texts(canvas, labels, ground ? &*ground : nullptr);
    draw_extremum_marks(canvas, layout, marks, ground ? &*ground : nullptr);
  }
  timing.contour_ms += elapsed_ms(t);

  t = Clock::now();
  draw_placed_place_labels(canvas, state.place_labels, places);
  linework += elapsed_ms(t);
  if (before_overlays) before_overlays->restore(canvas, layout);
  timing.linework_ms = linework;

  t = Clock::now();
  clear_outside_clip_mask(canvas, layout, masks, domain_rect, state, background);
  timing.outside_frame_clear_ms = elapsed_ms(t);

  timing.domain_clip_rect = masks.domain_rect;
  timing.projection_clip_mask_present = masks.coverage.has_value();
  // The frame-sized buffers' memory serves the next map of the thread.
  off_data.reset();
  before_overlays.reset();
  for (std::optional<RgbaCanvas>* c : {&data_clip.owned, &masks.coverage})
    if (*c) keep_spare_pixels(std::move(**c));
  if (ground) keep_spare_pixels(std::move(ground->pixels));
  keep_spare_pixels(std::move(raster));
  return timing;
}

}  // namespace velmor::render
