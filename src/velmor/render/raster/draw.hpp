#pragma once

// Anti-aliased drawing primitives straight onto an RgbaCanvas. They share one
// coverage rule (distance from the pixel centre to the shape) and one blend
// (`blend_pixel`), which every other part of the renderer that mixes a colour
// into a canvas by coverage also uses. Nothing here fails: what cannot be
// drawn (non-finite geometry, transparent colours, off-canvas pixels) is
// skipped.

#include <cstdint>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Mixes the colour's red, green and blue into pixel (x, y) with effective
// alpha `a`; the pixel ends opaque. Off-canvas pixels and a = 0 are skipped.
void blend_pixel(RgbaCanvas& canvas, std::int32_t x, std::int32_t y, Rgba color, std::uint8_t a);

// round(coverage * colour alpha), clamped to 0..255.
std::uint8_t coverage_alpha(double coverage, Rgba color);

// A straight stroke with round caps; a width of 0 draws as 1.
void draw_line_segment(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width);

// A solid segment, or when `dashed` a dash pattern anchored in the plane so
// that consecutive segments of one direction continue each other's pattern.
void draw_segment_dashed(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color,
                         std::uint32_t width, bool dashed);

void fill_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color);

// A solid triangle (either winding); a degenerate one paints nothing.
void fill_triangle(RgbaCanvas& canvas, double ax, double ay, double bx, double by, double cx, double cy, Rgba color);

// A ring of the given width centred on the circle (a width of 0 still paints
// a faint ring).
void stroke_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color, std::uint32_t width);

}  // namespace velmor::render
