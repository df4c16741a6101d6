#include "velmor/render/map/layer_pass.hpp"

#include <chrono>

#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/map/linework.hpp"
#include "velmor/render/map/wind_layers.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/rasterize.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void blit_data_raster(RgbaCanvas& canvas, const MapLayout& layout, const RgbaCanvas& raster, const RgbaCanvas* mask) {
  for (std::uint32_t fy = 0; fy < raster.height; ++fy) {
    const std::uint64_t cy = std::uint64_t(layout.map_y) + fy;
    if (cy >= canvas.height) break;
    const std::uint8_t* src = raster.pixels.data() + raster.byte_offset(0, fy);
    const bool mask_row = mask != nullptr && fy < mask->height;
    for (std::uint32_t fx = 0; fx < raster.width; ++fx) {
      const std::uint64_t cx = std::uint64_t(layout.map_x) + fx;
      if (cx >= canvas.width) break;
      const std::uint8_t* s = src + std::size_t(fx) * 4;
      const std::uint8_t a = s[3];
      if (a == 0) continue;
      if (mask != nullptr && (!mask_row || fx >= mask->width || mask->pixels[mask->byte_offset(fx, fy) + 3] == 0))
        continue;
      blend_pixel(canvas, std::int32_t(cx), std::int32_t(cy), pack_rgba(s[0], s[1], s[2]), a);
    }
  }
}

MapLayerTimings draw_map_layers(RgbaCanvas& canvas, std::span<const double> values, std::size_t rows,
                                std::size_t columns, const MapRenderState& state, const MapLayout& layout,
                                std::optional<std::span<const ProjectedPixel>> pixels,
                                std::optional<DomainRect> domain_rect, PixelRect polygon_clip, Rgba background) {
  MapLayerTimings timing;
  const std::optional<ProjectedExtent>& extent = state.projected_extent;

  if (extent) fill_basemap_polygons(canvas, layout, *extent, state.polygon_fills, state.layout_style, polygon_clip);

  Clock::time_point t = Clock::now();
  const RgbaCanvas raster =
      rasterize_map_data(map_data_inputs(state, values, rows, columns, pixels, layout.map_w, layout.map_h));
  timing.rasterize_ms = elapsed_ms(t);

  const ClipMasks masks = build_clip_masks(raster, state, domain_rect);
  const RgbaCanvas* clip = masks.clip();

  t = Clock::now();
  blit_data_raster(canvas, layout, raster, clip);
  timing.raster_blit_ms = elapsed_ms(t);

  DurationMs linework = 0;
  if (extent) {
    t = Clock::now();
    draw_linework(canvas, layout, *extent, state.line_overlays, state.layout_style, clip);
    linework += elapsed_ms(t);
    t = Clock::now();
    draw_point_markers(canvas, layout, *extent, state.point_markers, clip);
    linework += elapsed_ms(t);
  }

  t = Clock::now();
  draw_wind_layers(canvas, layout, state, pixels, clip);
  timing.barb_ms = elapsed_ms(t);

  t = Clock::now();
  draw_contour_layers(canvas, layout, state.contour_layers, pixels, clip);
  timing.contour_ms = elapsed_ms(t);

  if (extent) {
    t = Clock::now();
    draw_place_labels(canvas, layout, *extent, state.place_labels, clip, masks.domain_rect);
    linework += elapsed_ms(t);
  }
  timing.linework_ms = linework;

  t = Clock::now();
  clear_outside_clip_mask(canvas, layout, masks, domain_rect, state, background);
  timing.outside_frame_clear_ms = elapsed_ms(t);

  timing.domain_clip_rect = masks.domain_rect;
  timing.projection_clip_mask_present = masks.coverage.has_value();
  return timing;
}

}  // namespace velmor::render
