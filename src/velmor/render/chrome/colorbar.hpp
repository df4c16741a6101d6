#pragma once

// The colour bar beside or below a map: a strip painted with the colours of
// the map's own lookup (smoothly or step by step), thin separators at the
// level edges of a stepped bar, a one-pixel outline, tick marks at rounded
// values and number labels thinned so that none overlaps its neighbour.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// The bar's rectangle on the canvas: left, top, width and height, and the
// right and bottom ends (exclusive) cut to the canvas.
struct ColorbarBox {
  std::int64_t x0 = 0, y0 = 0, w = 0, h = 0;
  std::int64_t x1 = 0, y1 = 0;
  bool operator==(const ColorbarBox&) const = default;
};

// The layout's bar, or a horizontal bar fitted under the inset frame when
// the map has a frame, asks for a compact bar and the inset exists.
ColorbarBox colorbar_box(const RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                         std::optional<DomainRect> frame_inset);

// The continuous fill at fraction t (0 the low end, 1 the high end) of the
// levels: the neighbouring colours blended channel by channel, alpha too.
// 0 for levels that are not finite or not rising, or without colours.
Rgba colorbar_sample(std::span<const double> levels, std::span<const Rgba> colors, double t);

// The values that get a tick: every tick_step from the first level, else a
// rounded step of 1, 2 or 5 times a power of ten giving about ten ticks.
std::vector<double> colorbar_ticks(std::span<const double> levels, std::optional<double> tick_step);

// Paints the bar of the state's lookup into the canvas; pixels outside the
// canvas are skipped.
// Its labels keep off the texts of `texts` (when given) and take their boxes.
void draw_colorbar(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                   std::optional<DomainRect> frame_inset, TextBoxRecord* texts = nullptr);

}  // namespace velmor::render
