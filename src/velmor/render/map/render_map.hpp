#pragma once

// The two ways a map request becomes a picture: render_map_rgba prepares
// the request and draws it (supersampled when its settings say so) into a
// canvas; render_map_png also centres and trims the canvas, encodes it as
// PNG in memory, hashes the bytes, writes them atomically to the path and
// reports the time of every stage. Both take their scratch buffers from the
// calling thread's pool and give them back when the image is finished.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/error.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/map/timing.hpp"
#include "velmor/render/raster/canvas.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::render {

// Stage durations of render_map_png, in the order the reports write them.
struct RenderedMapTiming {
  RenderStateTiming state_timing;
  DurationMs file_write_ms = 0;  // hashing and writing the bytes
  DurationMs total_ms = 0;
  DurationMs render_to_image_ms = 0;  // the image's total, post-processing included
  DurationMs png_encode_ms = 0;
  DurationMs render_ms = 0;  // render_to_image_ms + png_encode_ms
  ImageRenderTiming image_timing;
};

// What render_map_png wrote: the file's SHA-256 (lower-case hex, of exactly
// the bytes written) and length, and the timings.
struct RenderedMapPng {
  RenderedMapTiming timing;
  std::string sha256;
  std::uint64_t byte_count = 0;
};

// Draws the request in the given plot style and writes the PNG to `path`,
// replacing any file there so that readers see the old file or the new one.
// A failed write is WriteFile with the path and the system's error.
std::expected<RenderedMapPng, RenderError> render_map_png(const MapRenderRequest& request,
                                                          const std::filesystem::path& path, PngCompression compression,
                                                          PlotStyle style);

// Encodes a finished canvas and writes it to `path` as render_map_png writes
// its file (EncodePng, WriteFile).
std::expected<void, RenderError> write_canvas_png(const RgbaCanvas& canvas, const std::filesystem::path& path,
                                                  PngCompression compression);

// Draws the request in the plot style of VELMOR_PLOT_STYLE.
std::expected<RgbaCanvas, RenderError> render_map_rgba(const MapRenderRequest& request);
// The same in a given style, with the image's timing.
std::expected<RenderedCanvas, RenderError> render_map_canvas(const MapRenderRequest& request, PlotStyle style);

// The aspect (width / height) of the map frame the request is drawn in, in the given style: its
// canvas, chrome scale, title, colour bar and inset frame laid out as the drawing lays them out
// (at the larger size where the style or the request draws supersampled). The renderer spreads
// the projected extent over that frame, so an extent fitted to any other aspect comes out with
// one scale across and another down.
double drawn_frame_aspect(const MapRenderRequest& request, PlotStyle style);

// A bold line of text, scale 1, centred on the canvas at row y (headings
// above composed panels).
void draw_text_centered(RgbaCanvas& canvas, std::string_view text, std::int32_t y, Rgba color, std::uint32_t step);

}  // namespace velmor::render
