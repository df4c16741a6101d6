#pragma once

// The raster every panel of the sounding image is drawn on, with its small fixed set of
// drawing operations. Every operation clips to the raster and none fails: off-raster
// pixels, transparent colours, non-finite coordinates and lines longer than 10000 pixels
// along their major axis draw nothing. Real-to-integer conversions truncate toward zero,
// saturating, with NaN giving 0.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::sounding {

using render::pack_rgba;
using render::Rgba;

// A rectangle of the canvas; x1 and y1 exclusive.
struct TextRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool meets(const TextRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool holds(const TextRect& o) const { return x0 <= o.x0 && o.x1 <= x1 && y0 <= o.y0 && o.y1 <= y1; }
};

// The record of the texts a canvas shows: every text drawn leaves the box of its glyphs under
// the panel it was drawn for, and an opaque fill that covers a box wholly takes it away (the
// text is no longer seen). Drawing code asks it for a free place before it draws a text that
// may meet another.
struct TextRecord {
  struct Panel {
    std::string name;
    TextRect rect;
  };
  struct Box {
    TextRect rect;
    std::size_t panel;
    std::string text;
  };
  std::vector<Panel> panels;  // panels[0] is the whole canvas
  std::vector<Box> boxes;
  std::size_t current = 0;
};

// width x height RGBA pixels (render::RgbaCanvas's layout, so the PNG writer takes it as is).
// A blend leaves the pixel opaque; untouched pixels keep the fill's alpha, which the page
// compositor uses when it lays a canvas onto the page.
struct SoundingCanvas : render::RgbaCanvas {
  SoundingCanvas(std::uint32_t width, std::uint32_t height, Rgba fill);

  // Source-over in single precision: channel = trunc(src a + dst (1 - a)); alpha 255 copies.
  void blend_pixel(std::int32_t x, std::int32_t y, Rgba c);
  // One-pixel coverage-split (Wu) line.
  void draw_line(double x0, double y0, double x1, double y1, Rgba c);
  // Integer error-term line, both ends included.
  void draw_line_int(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Rgba c);
  // Parallel lines k = -width/2 .. width/2 along the normal, each dashed from its own start.
  void draw_dashed_line(double x0, double y0, double x1, double y1, Rgba c, std::int32_t width, double dash,
                        double gap);
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgba c);
  void draw_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgba c);
  // Pixels whose centres lie inside (edges included), either winding.
  void fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Rgba c);
  // Midpoint circle outline and filled disc (spans per walk step).
  void draw_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, Rgba c);
  void fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, Rgba c);
  // (u, v) in knots in canvas orientation; the staff points from (x, y) toward -(u, v).
  void draw_wind_barb(double x, double y, double u, double v, Rgba c, double length, std::int32_t width);
  // Line top at y, pen from x; size step s sets 20 max(1, s) + 2 pixels of ascender to descender.
  void draw_text(std::string_view text, std::int32_t x, std::int32_t y, Rgba c, std::int32_t size);
  static std::int32_t text_width(std::string_view text, std::int32_t size);
  // One 7 x 10 bitmap glyph with its top-left corner at (x, y).
  void draw_glyph(char32_t ch, std::int32_t x, std::int32_t y, Rgba c);
  // Size-1 text over a translucent dark box 18 rows high.
  void draw_text_on_backdrop(std::string_view text, std::int32_t x, std::int32_t y, Rgba c);

  // Lines shifted by k unit normals of the segment, k = -half .. half (the thick strokes).
  void draw_shifted_lines(double x0, double y0, double x1, double y1, Rgba c, std::int32_t half);

  // The box draw_text(text, x, y, size) fills: its glyphs' outline boxes, unclipped.
  static TextRect text_box(std::string_view text, std::int32_t x, std::int32_t y, std::int32_t size);
  // Texts drawn from now on belong to the named panel (added when new).
  void begin_text_panel(std::string_view name, TextRect rect);
  void record_text(const TextRect& box, std::string_view text);
  // Whether a box meets no recorded text of the current panel and lies inside it.
  bool text_place_free(const TextRect& box) const;
  // The record of another canvas laid onto this one at (dx, dy).
  void take_texts(const SoundingCanvas& other, std::int32_t dx, std::int32_t dy);
  // Takes out of the record what an opaque fill of the rectangle covers.
  void hide_texts_under(const TextRect& cover);
  // draw_text at (x, y) where that place is free, else at the nearest free place found moving
  // the text by step pixels down or up (up to `tries` steps each way); draws nothing and
  // answers false when none is free: a text is left out rather than drawn over another.
  bool draw_text_placed(std::string_view text, std::int32_t x, std::int32_t y, Rgba c, std::int32_t size,
                        std::int32_t step, std::int32_t tries);

  TextRecord texts;
};

// A number's text without the minus of a value that rounds to zero ("-0.0" gives "0.0", "-0F"
// gives "0F"): a sign shows a direction nothing printed has.
inline std::string signless_zero(std::string text) {
  if (text.empty() || text[0] != '-') return text;
  const bool zero = std::none_of(text.begin(), text.end(), [](char ch) { return ch >= '1' && ch <= '9'; });
  if (zero) text.erase(0, 1);
  return text;
}

// The pixel bytes of a width x height raster every pixel of which is c.
std::vector<std::uint8_t> filled_pixels(std::uint32_t width, std::uint32_t height, Rgba c);

// Every line, fill and glyph goes through this one per pixel, so it is inlined into them.
inline void SoundingCanvas::blend_pixel(std::int32_t x, std::int32_t y, Rgba c) {
  const std::uint8_t a = render::alpha_of(c);
  if (x < 0 || y < 0 || std::int64_t(x) >= std::int64_t(width) || std::int64_t(y) >= std::int64_t(height) || a == 0)
    return;
  std::uint8_t* p = pixels.data() + byte_offset(std::uint32_t(x), std::uint32_t(y));
  const std::uint8_t src[3] = {render::red_of(c), render::green_of(c), render::blue_of(c)};
  if (a == 255) {
    p[0] = src[0];
    p[1] = src[1];
    p[2] = src[2];
  } else {
    const float fa = float(a) / 255.0f;
    for (int i = 0; i < 3; ++i) {
      const float v = float(src[i]) * fa + float(p[i]) * (1.0f - fa);
      p[i] = std::uint8_t(std::min(255.0f, std::max(0.0f, v)));
    }
  }
  p[3] = 255;
}

// The ten rows of the fallback glyph of ch, bit 0x40 the leftmost of seven columns; letters
// map to upper case and characters without a glyph give ten zero rows.
std::array<std::uint16_t, 10> bitmap_glyph_rows(char32_t ch);

// Whether text is set in the embedded TrueType face (false when it could not be parsed).
bool sounding_font_available();

namespace detail {
// Truncation toward zero, saturating at the i32 limits, NaN giving 0.
std::int32_t trunc_i32(double v);
// Nearest integer, halves away from zero, saturating.
std::int32_t nearest_i32(double v);
// Text drawing and measuring with the bitmap fallback forced (for tests).
void draw_text_bitmap(SoundingCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba c,
                      std::int32_t size);
std::int32_t text_width_bitmap(std::string_view text, std::int32_t size);
}  // namespace detail

}  // namespace velmor::sounding
