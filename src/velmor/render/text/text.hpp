#pragma once

// Text of map images: two weights sized by a whole-number step and a scale,
// set in TrueType faces found once per process (a path from the environment,
// else the embedded Source Sans 3 faces, else common system fonts), with an
// 8x8 bitmap font for ASCII when no face is available.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// A glyph's pixel bounding box; x1 and y1 are exclusive.
struct GlyphBox {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  std::int64_t width() const { return std::int64_t(x1) - x0; }
  std::int64_t height() const { return std::int64_t(y1) - y0; }
};

// One laid-out glyph: its origin on the baseline and, when it has a visible
// outline, its pixel box.
struct PlacedGlyph {
  std::uint32_t glyph = 0;
  float x = 0.0f;
  float y = 0.0f;
  float advance = 0.0f;  // scaled
  std::optional<GlyphBox> box;
};

// One parsed TrueType face, immutable after loading and safe to share
// between threads.
class FontFace {
 public:
  // Parses the bytes; none when they are not a usable scalable face.
  static std::shared_ptr<const FontFace> from_bytes(std::vector<std::uint8_t> bytes);
  // Parses data that outlives the process's use of the face (embedded).
  static std::shared_ptr<const FontFace> from_static(std::span<const std::uint8_t> data);

  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // Font units.
  int ascender() const;
  int descender() const;
  int line_gap() const;

  // Lays the characters out along a baseline from `x`, in glyph pixels at
  // `factor` pixels per font unit, kerning from the face's kerning table.
  std::vector<PlacedGlyph> layout(std::u32string_view chars, float factor, float x, float baseline) const;

  // Outline coverage (0..255) of a placed glyph over the part `clip` of its
  // box, row by row, clip.width() values a row.
  std::vector<std::uint8_t> coverage(const PlacedGlyph& g, float factor, const GlyphBox& clip) const;
  // The same values from the calling thread's glyph cache, rasterised there
  // on first use; the view lasts until this thread's next call.
  std::span<const std::uint8_t> cached_coverage(const PlacedGlyph& g, float factor, const GlyphBox& clip) const;

 private:
  struct Impl;
  static std::shared_ptr<const FontFace> open(std::vector<std::uint8_t> owned, std::span<const std::uint8_t> data);
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using FontHandle = std::shared_ptr<const FontFace>;

struct RenderFonts {
  FontHandle regular;
  FontHandle bold;
};

// The process-wide pair, loaded on the first call (the font variables are
// read then and never again).
const RenderFonts& render_fonts();

// The search of one weight: VELMOR_RENDER_FONT_*, else WRF_RENDER_FONT_*,
// else the embedded face, else the candidate files (only when the embedded
// data fails to parse).
FontHandle load_render_font(bool bold);
// Reads and parses a whole file; any failure gives none.
FontHandle load_font_file(const std::string& path);
FontHandle embedded_font(bool bold);
// The common font files tried when the embedded face cannot be parsed.
std::vector<std::string> font_candidate_paths(bool bold);

// base size (by step and weight) x clamp(scale, 0.65, 2.0).
float text_pixel_size(std::uint32_t step, float scale, bool bold);

std::uint32_t text_line_height(std::uint32_t step, float scale, bool bold);
std::uint32_t text_line_height(const RenderFonts& fonts, std::uint32_t step, float scale, bool bold);

std::uint32_t text_width(std::string_view text, std::uint32_t step, float scale, bool bold);
std::uint32_t text_width(const RenderFonts& fonts, std::string_view text, std::uint32_t step, float scale, bool bold);

// The pixels the glyphs of the text cover when it is drawn with its line box's top-left corner
// at (x, y): canvas pixels, x1 and y1 exclusive; none for a text without ink.
std::optional<GlyphBox> text_ink_box(std::string_view text, std::int32_t x, std::int32_t y, std::uint32_t step,
                                     float scale, bool bold);
std::optional<GlyphBox> text_ink_box(const RenderFonts& fonts, std::string_view text, std::int32_t x, std::int32_t y,
                                     std::uint32_t step, float scale, bool bold);

// (x, y) is the top-left corner of the line box.
void draw_text(RgbaCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
               std::uint32_t step, float scale, bool bold);
void draw_text(const RenderFonts& fonts, RgbaCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y,
               Rgba color, std::uint32_t step, float scale, bool bold);

// The text drawn at every offset (dx, dy) with -r <= dx, dy <= r except
// (0, 0) in the halo colour (when r > 0 and the halo is not transparent),
// then once at (x, y) in its own colour.
void draw_text_with_halo(const RenderFonts& fonts, RgbaCanvas& canvas, std::string_view text, std::int32_t x,
                         std::int32_t y, Rgba color, Rgba halo_color, std::int64_t halo_radius, std::uint32_t step,
                         float scale, bool bold);

// The text, or its longest prefix followed by "..." that fits `max_width`
// (widths at scale 1 unless a scale is given).
std::string fit_text_to_width(std::string_view text, std::uint32_t max_width, std::uint32_t step, bool bold);
std::string fit_text_to_width(const RenderFonts& fonts, std::string_view text, std::uint32_t max_width,
                              std::uint32_t step, bool bold);
std::string fit_text_to_width(const RenderFonts& fonts, std::string_view text, std::uint32_t max_width,
                              std::uint32_t step, float scale, bool bold);

// Whole numbers in decimal (saturated to 64 bits), others with one decimal,
// trailing zeros and point removed: 12.34 -> "12.3", 7.96 -> "8".
std::string format_label_value(double value);

// The halo of a mark and its value.
constexpr Rgba marker_halo_color = pack_rgba(255, 255, 255, 230);

// A one-character mark (as "H" or "L") above its value label, both centred on
// x around y, each with a white halo.
void draw_marker_label(RgbaCanvas& canvas, std::uint32_t size_step, std::string_view mark, double value, std::int32_t x,
                       std::int32_t y, Rgba color);
void draw_marker_label(const RenderFonts& fonts, RgbaCanvas& canvas, std::uint32_t size_step, std::string_view mark,
                       double value, std::int32_t x, std::int32_t y, Rgba color);

// What draw_marker_label covers with the same arguments, halos included: canvas pixels, x1 and
// y1 exclusive.
struct MarkerLabelExtent {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
MarkerLabelExtent marker_label_extent(std::uint32_t size_step, std::string_view mark, double value, std::int32_t x,
                                      std::int32_t y);

}  // namespace velmor::render
