#pragma once

// Anti-aliased drawing primitives straight onto an RgbaCanvas. They share one
// coverage rule (distance from the pixel centre to the shape) and one blend
// (`blend_pixel`), which every other part of the renderer that mixes a colour
// into a canvas by coverage also uses. Nothing here fails: what cannot be
// drawn (non-finite geometry, transparent colours, off-canvas pixels) is
// skipped.

#include <cstddef>
#include <cstdint>

#include "velmor/render/raster/canvas.hpp"
#include "velmor/render/raster/draw_lanes.hpp"

namespace velmor::render {

// blend_pixel's rule on the pixel at p, with a > 0: each channel becomes
// round(p (1 - s) + s src) with s = a / 255, halves rounding up. The mix is
// N / 255 for the integer N = p (255 - a) + a src, whose fraction is a whole
// number of 255ths and so never a half (2 N is even, 255 odd): at least 1/510
// from every rounding boundary, far beyond the rounding of the same sum taken
// in doubles. So floor((2 N + 255) / 510) is that rounded double sum, exactly,
// in integers (draw_test checks every channel, colour and alpha).
inline void blend_pixel_at(std::uint8_t* p, Rgba color, std::uint8_t a) {
  if (a == 255) {
    p[0] = red_of(color);
    p[1] = green_of(color);
    p[2] = blue_of(color);
    p[3] = 255;
    return;
  }
  const std::uint32_t keep = 255u - a;
  // The three channels written out, so that the colour stays in registers.
  const auto mix = [&](std::uint8_t v, std::uint32_t src) {
    return std::uint8_t((2u * (v * keep + a * src) + 255u) / 510u);
  };
  p[0] = mix(p[0], red_of(color));
  p[1] = mix(p[1], green_of(color));
  p[2] = mix(p[2], blue_of(color));
  p[3] = 255;
}

// Mixes the colour's red, green and blue into pixel (x, y) with effective
// alpha `a`; the pixel ends opaque. Off-canvas pixels and a = 0 are skipped.
inline void blend_pixel(RgbaCanvas& canvas, std::int32_t x, std::int32_t y, Rgba color, std::uint8_t a) {
  if (a == 0 || x < 0 || y < 0 || std::uint32_t(x) >= canvas.width || std::uint32_t(y) >= canvas.height) return;
  blend_pixel_at(canvas.pixels.data() + canvas.byte_offset(std::uint32_t(x), std::uint32_t(y)), color, a);
}

// round(coverage * colour alpha), clamped to 0..255.
std::uint8_t coverage_alpha(double coverage, Rgba color);

// A straight stroke with round caps; a width of 0 draws as 1.
void draw_line_segment(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width);

// A solid segment, or when `dashed` a dash pattern anchored in the plane so
// that consecutive segments of one direction continue each other's pattern.
void draw_segment_dashed(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color,
                         std::uint32_t width, bool dashed);

// Segments drawn one after another as draw_line_segment and draw_segment_dashed draw each in
// turn, the same pixels: the short strokes of many segments (boxes at most four pixels wide) are
// held, and their coverage worked out at once, until the batch is full, a longer stroke comes
// (drawn in its turn), `flush` is called or the batch ends. The canvas must not be touched
// otherwise while strokes are held.
class LineSegmentBatch {
 public:
  explicit LineSegmentBatch(RgbaCanvas& canvas) : canvas_(canvas) {}
  ~LineSegmentBatch() { flush(); }
  LineSegmentBatch(const LineSegmentBatch&) = delete;
  LineSegmentBatch& operator=(const LineSegmentBatch&) = delete;

  void draw(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width);
  void draw_dashed(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width, bool dashed);
  // Draws the strokes held.
  void flush();

 private:
  static constexpr std::size_t max_strokes = 64;
  static constexpr std::size_t alpha_room = 8192;  // at least a short stroke's largest box
  RgbaCanvas& canvas_;
  std::size_t count_ = 0, used_ = 0;
  draw_lanes::SegmentRule rules_[max_strokes];
  draw_lanes::SegmentBox boxes_[max_strokes];
  Rgba colors_[max_strokes];
  std::uint8_t alphas_[alpha_room + 64];
};

void fill_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color);

// A solid triangle (either winding); a degenerate one paints nothing.
void fill_triangle(RgbaCanvas& canvas, double ax, double ay, double bx, double by, double cx, double cy, Rgba color);

// A ring of the given width centred on the circle (a width of 0 still paints
// a faint ring).
void stroke_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color, std::uint32_t width);

}  // namespace velmor::render
