#include "velmor/render/map/render_map.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "velmor/core/atomic.hpp"
#include "velmor/core/try.hpp"
#include "velmor/render/map/supersample.hpp"
#include "velmor/render/raster/trim.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

DurationMs saturating_add(DurationMs a, DurationMs b) {
  const DurationMs max = std::numeric_limits<DurationMs>::max();
  return a > max - b ? max : a + b;
}

// The prepared map drawn; the state and its buffers are left to the caller.
RenderedCanvas draw_prepared(PreparedMap& prepared) {
  return render_supersampled(prepared.state, prepared.filled(), prepared.rows, prepared.columns);
}

void recycle(RenderBufferPool& pool, PreparedMap& prepared) {
  recycle_state_buffers(pool, std::move(prepared.state), std::move(prepared.values));
}

}  // namespace

double drawn_frame_aspect(const MapRenderRequest& r, PlotStyle style) {
  // The few settings the layout reads, taken as prepare_map_render takes them.
  MapRenderState s;
  s.layout_style = chrome_style(style, is_blank_map(r) ? VisualMode::OverlayAnalysis : r.visual_mode);
  s.title = r.title;
  s.subtitle_left = r.subtitle_left;
  s.subtitle_center = r.subtitle_center;
  s.subtitle_right = r.subtitle_right;
  if (r.domain_frame) {
    s.frame_inset_px = r.domain_frame->inset_px;
    s.frame_line_width = r.domain_frame->line_width;
    s.frame_mode = FrameMode{r.domain_frame->fit_chrome};
  }
  s.layout_scale = r.layout_scale;
  s.width = r.width;
  s.height = r.height;
  s.colorbar = r.colorbar;
  const SupersampleSettings supersample = effective_supersample(r.supersample_factor, r.supersample_sharpen, style);
  if (supersample.factor >= 2) scale_pixel_measures(s, supersample.factor);
  const MapLayout layout = compose_layout(s);
  return double(layout.map_w) / double(std::max<std::uint32_t>(layout.map_h, 1));
}

std::expected<RenderedCanvas, RenderError> render_map_canvas(const MapRenderRequest& request, PlotStyle style) {
  RenderBufferPool& pool = thread_buffer_pool();
  VELMOR_TRY(prepared, prepare_map_render(request, style, pool));
  RenderedCanvas image = draw_prepared(prepared);
  recycle(pool, prepared);
  report_text_boxes(image.texts);
  return image;
}

std::expected<RgbaCanvas, RenderError> render_map_rgba(const MapRenderRequest& request) {
  VELMOR_TRY(image, render_map_canvas(request, plot_style_from_env()));
  return std::move(image.canvas);
}

std::expected<RenderedMapPng, RenderError> render_map_png(const MapRenderRequest& request,
                                                          const std::filesystem::path& path, PngCompression compression,
                                                          PlotStyle style) {
  const Clock::time_point start = Clock::now();
  RenderBufferPool& pool = thread_buffer_pool();
  VELMOR_TRY(prepared, prepare_map_render(request, style, pool));
  RenderedCanvas image = draw_prepared(prepared);

  Clock::time_point t = Clock::now();
  const Rgba canvas_color = prepared.state.layout_style.canvas_color;
  // A framed map stays where its layout put it: centring it on its content would move the frame
  // with what differs from product to product (the colour-bar labels' widths, the title's
  // length), and one domain on one canvas size is one frame in every product and lane. The
  // layout already gives the map and its bar column the same side margin left and right.
  if (trim_whitespace_enabled()) image.canvas = trim_vertical_whitespace(image.canvas, canvas_color);
  report_text_boxes(image.texts);
  const DurationMs post_ms = elapsed_ms(t);
  image.timing.postprocess_ms = saturating_add(image.timing.postprocess_ms, post_ms);
  image.timing.total_ms = saturating_add(image.timing.total_ms, post_ms);

  auto encoded = encode_png(image.canvas, compression);
  keep_spare_pixels(std::move(image.canvas));
  recycle(pool, prepared);
  // The canvas always has pixels (the request check refuses empty ones).
  if (!encoded) return std::unexpected(RenderError(render_error::EncodePng{}));

  t = Clock::now();
  RenderedMapPng out;
  out.sha256 = core::sha256_hex(encoded->bytes);
  out.byte_count = encoded->bytes.size();
  if (auto written = core::write_file_atomic(path, encoded->bytes); !written)
    return std::unexpected(RenderError(render_error::WriteFile{path.string(), written.error()}));

  RenderedMapTiming& timing = out.timing;
  timing.file_write_ms = elapsed_ms(t);
  timing.state_timing = prepared.timing;
  timing.render_to_image_ms = image.timing.total_ms;
  timing.png_encode_ms = encoded->milliseconds;
  timing.render_ms = saturating_add(timing.render_to_image_ms, timing.png_encode_ms);
  timing.image_timing = image.timing;
  timing.total_ms = elapsed_ms(start);
  return out;
}

std::expected<void, RenderError> write_canvas_png(const RgbaCanvas& canvas, const std::filesystem::path& path,
                                                  PngCompression compression) {
  auto encoded = encode_png(canvas, compression);
  if (!encoded) return std::unexpected(RenderError(render_error::EncodePng{}));
  if (auto written = core::write_file_atomic(path, encoded->bytes); !written)
    return std::unexpected(RenderError(render_error::WriteFile{path.string(), written.error()}));
  return {};
}

void draw_text_centered(RgbaCanvas& canvas, std::string_view text, std::int32_t y, Rgba color, std::uint32_t step) {
  // A line wider than the canvas (less a margin of 10 pixels a side) is shortened with "...",
  // so that its start stays on the picture rather than running off both edges.
  const std::string fitted =
      fit_text_to_width(text, std::uint32_t(std::max<std::int64_t>(std::int64_t(canvas.width) - 20, 1)), step, true);
  const std::int64_t x = (std::int64_t(canvas.width) - std::int64_t(text_width(fitted, step, 1.0f, true))) / 2;
  draw_text(canvas, fitted, std::int32_t(x), y, color, step, 1.0f, true);
}

}  // namespace velmor::render
