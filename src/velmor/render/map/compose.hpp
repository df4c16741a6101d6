#pragma once

// One map image at the size its prepared state asks for: the layout, the
// frame rectangles, the grid's pixel positions, the static base layer
// (background, map area and basemap polygons), the layer pass and the
// chrome, with the time of every stage.
//
// Each thread keeps two one-entry caches: the last base layer, under a
// 64-bit key of everything that draws it, and the last table of grid pixel
// positions with the frame it was made for: taken again when it holds
// exactly the table the next grid makes (found by working that out once,
// then by comparing the grid's bits with copies kept from then on). A
// render worker drawing the same domain again copies the base instead of
// redrawing it and shares the table. Nothing is shared between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"
#include "velmor/render/map/timing.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"
#include "velmor/render/raster/polygon_fill.hpp"

namespace velmor::render {

// Stage durations of one composed image, in the order the reports write
// them, and what the drawing found.
struct ImageRenderTiming {
  DurationMs layout_ms = 0;
  DurationMs background_ms = 0;    // 0 on a base-layer cache hit
  DurationMs polygon_fill_ms = 0;  // 0 on a base-layer cache hit
  DurationMs projected_pixel_ms = 0;
  DurationMs rasterize_ms = 0;
  DurationMs raster_blit_ms = 0;
  DurationMs linework_ms = 0;
  DurationMs contour_ms = 0;
  DurationMs barb_ms = 0;
  DurationMs outside_frame_clear_ms = 0;
  DurationMs chrome_ms = 0;
  DurationMs colorbar_ms = 0;
  DurationMs downsample_ms = 0;
  DurationMs postprocess_ms = 0;
  DurationMs total_ms = 0;
  std::uint32_t map_w = 0;
  std::uint32_t map_h = 0;                     // after the colour-bar gap
  std::optional<DomainRect> domain_clip_rect;  // map pixels, inclusive
  bool has_projected_grid = false;
  bool has_inverse_raster = false;
  bool projection_clip_mask_present = false;
};

struct RenderedCanvas {
  RgbaCanvas canvas;
  ImageRenderTiming timing;
  // The boxes its texts took, in the canvas's pixels; handed to the watches (report_text_boxes)
  // once the canvas is what is written, moved as it was moved.
  std::vector<TakenText> texts;
};

using ProjectedPixelTable = std::shared_ptr<const std::vector<ProjectedPixel>>;

// The layout of the state, with a framed map over a horizontal colour bar
// ending at least six text steps above the bar's label band.
MapLayout compose_layout(const MapRenderState& state);

// Every grid point placed on a map_w x map_h frame through the extent; a
// point is valid only when it lands on the frame (u and v within the 10 %
// margin and the pixel inside). A degenerate extent makes every point invalid.
std::vector<ProjectedPixel> projected_pixel_table(std::span<const double> x, std::span<const double> y,
                                                  const ProjectedExtent& extent, std::uint32_t map_w,
                                                  std::uint32_t map_h);

struct FrameRects {
  std::optional<DomainRect> inset;  // map pixels
  PixelRect clip;                   // canvas pixels: the inset when it clips, else the map rectangle
};
FrameRects frame_rects(const MapRenderState& state, const MapLayout& layout);

// The key of the base layer the state draws on the layout.
std::uint64_t base_layer_key(const MapRenderState& state, const MapLayout& layout, Rgba fill, Rgba area);

// The calling thread's cache counters, for tools and tests.
struct ComposeCacheStats {
  std::uint64_t base_hits = 0, base_misses = 0;
  std::uint64_t pixel_hits = 0, pixel_misses = 0;
  std::uint64_t pixel_frame_hits = 0;  // of the pixel hits, those known by their kept frame alone
};
ComposeCacheStats compose_cache_stats();
// Empties the calling thread's two caches (the counters stay). Their buffers are kept
// for the next map to draw into.
void clear_compose_caches();

// Draws the map. `values` is the base field, rows x columns, row-major.
RenderedCanvas compose_map_canvas(const MapRenderState& state, FieldValues values, std::size_t rows,
                                  std::size_t columns);

}  // namespace velmor::render
