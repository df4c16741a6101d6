/*
 * Turns lines, fills, circles, wind barbs and text into RGBA pixels, and keeps beside them a
 * record of where text stands. Shapes are broken down into single pixels that blend_pixel clips
 * and mixes; only an opaque rectangle writes its rows directly. Text is set in the embedded face,
 * or in the bitmap glyphs when there is none, and measuring and drawing make that choice and scale
 * alike so that a recorded box matches what is painted. The order of calls matters: a panel is
 * chosen before its texts are placed, and an opaque fill removes from the record the earlier texts
 * it covers, so backgrounds come before text.
 */
#include "velmor/sounding/render/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "velmor/core/utf8.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/glyph_coverage.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::sounding {
namespace {

// Longest dashed stroke in pixels; a longer one is skipped whole, so the dash loop never walks far
// beyond any raster.
constexpr double kMaxExtent = 10000.0;

// Replaces the top byte of the packed colour. The cast keeps only the low eight bits of a (256
// would become 0), so callers bring it into 0..255 first.
Rgba with_alpha(Rgba c, std::int32_t a) { return (c & 0x00FFFFFFu) | (Rgba(std::uint8_t(a)) << 24); }

// Alpha of c scaled by a coverage fraction f, cut down to a whole number: f = 0.5 of alpha 255
// gives 127.
std::int32_t coverage_alpha(double f, Rgba c) {
  return detail::trunc_i32(std::min(255.0, std::max(0.0, f * double(render::alpha_of(c)))));
}

// One table row per character. The lookup folds letters to upper case and scans linearly, so
// entries need no lower case and no particular order.
struct GlyphEntry {
  char ch;
  std::array<std::uint16_t, 10> rows;
};

// The fallback glyphs, top row first.
constexpr GlyphEntry kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'!', {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x08, 0x08, 0x00}},
    {'#', {0x14, 0x14, 0x7F, 0x14, 0x14, 0x7F, 0x14, 0x14, 0x00, 0x00}},
    {'%', {0x61, 0x62, 0x04, 0x08, 0x10, 0x20, 0x26, 0x46, 0x00, 0x00}},
    {'(', {0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x08, 0x04, 0x00}},
    {')', {0x20, 0x10, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10, 0x20, 0x00}},
    {'*', {0x00, 0x08, 0x2A, 0x1C, 0x2A, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x00, 0x08, 0x08, 0x3E, 0x08, 0x08, 0x00, 0x00, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00, 0x00}},
    {'0', {0x1C, 0x22, 0x41, 0x45, 0x49, 0x51, 0x41, 0x22, 0x1C, 0x00}},
    {'1', {0x08, 0x18, 0x28, 0x08, 0x08, 0x08, 0x08, 0x08, 0x3E, 0x00}},
    {'2', {0x3C, 0x42, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7E, 0x00}},
    {'3', {0x3C, 0x42, 0x02, 0x1C, 0x02, 0x02, 0x02, 0x42, 0x3C, 0x00}},
    {'4', {0x04, 0x0C, 0x14, 0x24, 0x44, 0x7E, 0x04, 0x04, 0x04, 0x00}},
    {'5', {0x7E, 0x40, 0x40, 0x7C, 0x02, 0x02, 0x02, 0x42, 0x3C, 0x00}},
    {'6', {0x1C, 0x20, 0x40, 0x7C, 0x42, 0x42, 0x42, 0x22, 0x1C, 0x00}},
    {'7', {0x7E, 0x02, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00}},
    {'8', {0x3C, 0x42, 0x42, 0x3C, 0x42, 0x42, 0x42, 0x42, 0x3C, 0x00}},
    {'9', {0x3C, 0x42, 0x42, 0x3E, 0x02, 0x02, 0x04, 0x08, 0x30, 0x00}},
    {':', {0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x20, 0x10, 0x08, 0x04, 0x02, 0x00}},
    {'=', {0x00, 0x00, 0x3E, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00}},
    {'>', {0x20, 0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10, 0x20, 0x00}},
    {'?', {0x1C, 0x22, 0x02, 0x04, 0x08, 0x08, 0x00, 0x08, 0x08, 0x00}},
    {'A', {0x1C, 0x22, 0x41, 0x41, 0x7F, 0x41, 0x41, 0x41, 0x41, 0x00}},
    {'B', {0x7C, 0x42, 0x42, 0x7C, 0x42, 0x42, 0x42, 0x42, 0x7C, 0x00}},
    {'C', {0x1E, 0x21, 0x40, 0x40, 0x40, 0x40, 0x40, 0x21, 0x1E, 0x00}},
    {'D', {0x7C, 0x42, 0x41, 0x41, 0x41, 0x41, 0x41, 0x42, 0x7C, 0x00}},
    {'E', {0x7E, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x40, 0x40, 0x7E, 0x00}},
    {'F', {0x7E, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00}},
    {'G', {0x1E, 0x21, 0x40, 0x40, 0x4F, 0x41, 0x41, 0x21, 0x1E, 0x00}},
    {'H', {0x41, 0x41, 0x41, 0x7F, 0x41, 0x41, 0x41, 0x41, 0x41, 0x00}},
    {'I', {0x3E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x3E, 0x00}},
    {'J', {0x0F, 0x02, 0x02, 0x02, 0x02, 0x02, 0x42, 0x22, 0x1C, 0x00}},
    {'K', {0x42, 0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x42, 0x00}},
    {'L', {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7E, 0x00}},
    {'M', {0x41, 0x63, 0x55, 0x49, 0x41, 0x41, 0x41, 0x41, 0x41, 0x00}},
    {'N', {0x41, 0x61, 0x51, 0x49, 0x45, 0x43, 0x41, 0x41, 0x41, 0x00}},
    {'O', {0x1C, 0x22, 0x41, 0x41, 0x41, 0x41, 0x41, 0x22, 0x1C, 0x00}},
    {'P', {0x7C, 0x42, 0x42, 0x7C, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00}},
    {'Q', {0x1C, 0x22, 0x41, 0x41, 0x41, 0x45, 0x42, 0x22, 0x1D, 0x00}},
    {'R', {0x7C, 0x42, 0x42, 0x7C, 0x50, 0x48, 0x44, 0x42, 0x41, 0x00}},
    {'S', {0x3E, 0x41, 0x40, 0x3C, 0x02, 0x01, 0x01, 0x42, 0x3C, 0x00}},
    {'T', {0x7F, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00}},
    {'U', {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x22, 0x1C, 0x00}},
    {'V', {0x41, 0x41, 0x41, 0x22, 0x22, 0x14, 0x14, 0x08, 0x08, 0x00}},
    {'W', {0x41, 0x41, 0x41, 0x41, 0x49, 0x55, 0x55, 0x22, 0x22, 0x00}},
    {'X', {0x41, 0x22, 0x14, 0x08, 0x08, 0x14, 0x22, 0x41, 0x41, 0x00}},
    {'Y', {0x41, 0x22, 0x14, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00}},
    {'Z', {0x7F, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x40, 0x7F, 0x00}},
    {'[', {0x1C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1C, 0x00}},
    {']', {0x1C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1C, 0x00}},
    {'^', {0x08, 0x14, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00}},
    {'~', {0x00, 0x00, 0x30, 0x49, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// The embedded face, parsed once for the whole process; none when it cannot be parsed.
const render::FontFace* sounding_face() {
  // The static handle keeps the face alive, which is what makes the raw pointer returned here
  // usable later. A failed parse is kept as well: later calls answer null without trying again.
  static const render::FontHandle face = render::embedded_font(false);
  return face.get();
}

// n pixels from p set to c, four bytes (r, g, b, a) each: in blocks of 16 pixels, which the
// compiler writes as vector stores, then the rest.
void fill_span(std::uint8_t* p, std::size_t n, Rgba c) {
  // Taken apart by channel rather than copied from the packed integer, so the bytes in memory are
  // r, g, b, a whatever the byte order of the machine.
  const std::uint8_t bytes[4] = {render::red_of(c), render::green_of(c), render::blue_of(c), render::alpha_of(c)};
  constexpr std::size_t kBlock = 16;
  std::uint8_t block[4 * kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) std::memcpy(block + 4 * i, bytes, 4);
  std::size_t i = 0;
  // i never passes n, so the unsigned n - i cannot wrap. With n = 37, two blocks cover 32 pixels
  // and the loop below writes the last 5.
  for (; n - i >= kBlock; i += kBlock) std::memcpy(p + 4 * i, block, sizeof block);
  for (; i < n; ++i) std::memcpy(p + 4 * i, bytes, 4);
}

// Size 1 gives 22 pixels and size 2 gives 42; sizes below 1 count as 1. Box, drawing and width all
// scale from this value and must go on sharing it.
float text_pixels(std::int32_t size) { return float(20 * std::max(1, size) + 2); }

}  // namespace

namespace detail {

std::int32_t trunc_i32(double v) { return render::saturate_cast<std::int32_t>(v); }

std::int32_t nearest_i32(double v) { return render::saturate_cast<std::int32_t>(std::round(v)); }

void draw_text_bitmap(SoundingCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba c,
                      std::int32_t size) {
  // At size 1 the pitch is the seven glyph columns plus one blank column. It is 64-bit so that the
  // position of a far character is saturated below instead of wrapping.
  const std::int64_t step = 8 * std::int64_t(std::max(1, size));
  std::int64_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    // Decoding moves pos on by the bytes it used, while index counts characters, so a multi-byte
    // character takes a single cell.
    const char32_t ch = core::utf8_next(text, pos);
    canvas.draw_glyph(ch, render::saturate_cast<std::int32_t>(x + step * index), y, c);
  }
}

std::int32_t text_width_bitmap(std::string_view text, std::int32_t size) {
  // Without this the formula below would give a negative width for empty text, as it takes off the
  // blank column after the last character. Three ASCII characters measure 23 at size 1 and 46 at
  // size 2.
  if (text.empty()) return 0;
  return render::saturate_cast<std::int32_t>(std::int64_t(std::max(1, size)) * (8 * std::int64_t(text.size()) - 1));
}

}  // namespace detail

using detail::nearest_i32;
using detail::trunc_i32;

std::array<std::uint16_t, 10> bitmap_glyph_rows(char32_t ch) {
  // Folding comes before the search because the table holds capitals only.
  if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
  // Characters outside printable ASCII cannot be in the table, so they get blank rows without a
  // scan.
  if (ch < 32 || ch > 126) return {};
  for (const GlyphEntry& g : kGlyphs)
    if (char32_t(static_cast<unsigned char>(g.ch)) == ch) return g.rows;
  return {};
}

bool sounding_font_available() { return sounding_face() != nullptr; }

std::vector<std::uint8_t> filled_pixels(std::uint32_t w, std::uint32_t h, Rgba c) {
  const std::size_t row = std::size_t(w) * 4;
  // A packed colour of 0 is four zero bytes, which is what the vector's own zero-filling already
  // gives. A zero width or height gives an empty vector.
  if (c == 0 || w == 0 || h == 0) return std::vector<std::uint8_t>(row * h);
  // One row made, then appended h times into reserved room: each byte is written once, with
  // no zero-filling pass before the colour.
  std::vector<std::uint8_t> first(row);
  fill_span(first.data(), w, c);
  std::vector<std::uint8_t> out;
  out.reserve(row * h);
  for (std::uint32_t y = 0; y < h; ++y) out.insert(out.end(), first.begin(), first.end());
  return out;
}

SoundingCanvas::SoundingCanvas(std::uint32_t w, std::uint32_t h, Rgba fill_color) {
  width = w;
  height = h;
  // The buffer must hold exactly w * h * 4 bytes: the pixel writers check coordinates against
  // width and height, not against the size of the vector.
  pixels = filled_pixels(w, h, fill_color);
  // Panel 0 covers the whole canvas and is current from the start, so text drawn before any panel
  // is named belongs to it.
  texts.panels.push_back({"canvas", {0, 0, std::int32_t(w), std::int32_t(h)}});
}

void SoundingCanvas::begin_text_panel(std::string_view name, TextRect rect) {
  for (std::size_t i = 0; i < texts.panels.size(); ++i) {
    // A known name is only made current again: it keeps the rectangle it was first given and the
    // new one is ignored. Boxes refer to panels by index, which stays right while the vector
    // grows.
    if (texts.panels[i].name == name) {
      texts.current = i;
      return;
    }
  }
  texts.panels.push_back({std::string(name), rect});
  texts.current = texts.panels.size() - 1;
}

// Works on the boxes of all panels, not just the current one. A box 10..50 across and 10..30 down
// under a cover 0..100 by 0..20 keeps rows 20..30; under a cover reaching down to 40 it shrinks to
// nothing and is erased. A cover over only a corner or a middle strip leaves the box as it was,
// since the rest would not be one rectangle.
void SoundingCanvas::hide_texts_under(const TextRect& cover) {
  // What an opaque fill covers of a text is no longer seen: a box covered whole goes, one
  // covered across its whole width or height from one side keeps the part left showing.
  for (TextRecord::Box& b : texts.boxes) {
    TextRect& r = b.rect;
    if (!cover.meets(r)) continue;
    if (cover.x0 <= r.x0 && r.x1 <= cover.x1) {
      // The min and max here hold each moved edge within the box, so a box covered whole ends with
      // zero height rather than turned inside out.
      if (cover.y0 <= r.y0) r.y0 = std::min(r.y1, cover.y1);
      if (r.y1 <= cover.y1) r.y1 = std::max(r.y0, cover.y0);
    } else if (cover.y0 <= r.y0 && r.y1 <= cover.y1) {
      if (cover.x0 <= r.x0) r.x0 = std::min(r.x1, cover.x1);
      if (r.x1 <= cover.x1) r.x1 = std::max(r.x0, cover.x0);
    }
  }
  // Erased after the loop, so that no box is removed while the vector is being walked.
  std::erase_if(texts.boxes, [](const TextRecord::Box& b) { return b.rect.x1 <= b.rect.x0 || b.rect.y1 <= b.rect.y0; });
}

bool SoundingCanvas::draw_text_placed(std::string_view text, std::int32_t x, std::int32_t y, Rgba c, std::int32_t size,
                                      std::int32_t step, std::int32_t tries) {
  // Measured once and then shifted by d, as moving the text by whole pixels down or up moves its
  // box by the same amount.
  const TextRect box = text_box(text, x, y, size);
  for (std::int32_t k = 0; k <= tries; ++k) {
    // Nearer places are tried first, and below before above: step 12 with tries 2 tests 0, 12,
    // -12, 24, -24. draw_text then records the box, so the next placement sees this text as taken.
    for (std::int32_t d : {k * step, -k * step}) {
      if (text_place_free({box.x0, box.y0 + d, box.x1, box.y1 + d})) {
        draw_text(text, x, y + d, c, size);
        return true;
      }
      // At k = 0 both offsets are the same place, so the second test is skipped.
      if (k == 0) break;
    }
  }
  return false;
}

void SoundingCanvas::record_text(const TextRect& box, std::string_view text) {
  // A text without any outline, such as spaces in the embedded face, has an empty box; it hides
  // nothing and is not kept.
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return;
  texts.boxes.push_back({box, texts.current, std::string(text)});
}

bool SoundingCanvas::text_place_free(const TextRect& box) const {
  // With no panels there is nothing to fit the text into, and the index below would be out of
  // range.
  if (texts.panels.empty()) return true;
  if (!texts.panels[texts.current].rect.holds(box)) return false;
  // Texts of other panels are not looked at, even where panels overlap. Boxes that only touch at
  // an edge do not meet, because the far edges are exclusive.
  return std::none_of(texts.boxes.begin(), texts.boxes.end(),
                      [&](const TextRecord::Box& b) { return b.panel == texts.current && b.rect.meets(box); });
}

// Copies the record only; no pixels move here. The other canvas must be a different object, since
// the last loop appends to the same kind of vector it reads.
void SoundingCanvas::take_texts(const SoundingCanvas& other, std::int32_t dx, std::int32_t dy) {
  const auto moved = [&](TextRect r) { return TextRect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; };
  // Maps the other canvas's panel numbers to the numbers here. Panels merge by name, so its
  // "canvas" panel lands on panel 0 of this one, which keeps its own rectangle.
  std::vector<std::size_t> index(other.texts.panels.size());
  // begin_text_panel changes the current panel on each call, so the caller's choice is saved and
  // put back.
  const std::size_t keep = texts.current;
  for (std::size_t i = 0; i < other.texts.panels.size(); ++i) {
    begin_text_panel(other.texts.panels[i].name, moved(other.texts.panels[i].rect));
    index[i] = texts.current;
  }
  texts.current = keep;
  // Pushed directly because record_text would file each box under the current panel instead of the
  // one it came from.
  for (const TextRecord::Box& b : other.texts.boxes) texts.boxes.push_back({moved(b.rect), index[b.panel], b.text});
}

void SoundingCanvas::draw_line(double x0, double y0, double x1, double y1, Rgba c) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // The line is walked along its longer axis, one pixel pair per step, so it has no gaps. M names
  // that major axis and m the minor one.
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  double M0 = steep ? y0 : x0, m0 = steep ? x0 : y0, M1 = steep ? y1 : x1, m1 = steep ? x1 : y1;
  if (M0 > M1) {
    std::swap(M0, M1);
    std::swap(m0, m1);
  }
  // Both ends nearly coincide when the major extent is this small, so a fixed slope stands in for
  // a division by almost zero.
  const double g = std::abs(M1 - M0) < 0.001 ? 1.0 : (m1 - m0) / (M1 - M0);
  const std::int64_t first = nearest_i32(M0), last = nearest_i32(M1);
  // The ends are held in 64 bits, so the difference of two saturated values cannot overflow.
  if (last - first + 1 > 10001) return;
  for (std::int64_t i = first; i <= last; ++i) {
    // Computed afresh from the start at each step, so rounding errors do not add up. For u = 2.75
    // and alpha 255, pixel 2 gets alpha 63 and pixel 3 gets 191.
    const double u = m0 + (double(i) - M0) * g;
    const double fl = std::floor(u);
    const double f = u - fl;
    const std::int32_t minor = trunc_i32(fl);
    // Widened before adding 1, as minor may already sit at the 32-bit limit.
    const std::int32_t next = render::saturate_cast<std::int32_t>(std::int64_t(minor) + 1);
    const std::int32_t a0 = coverage_alpha(1.0 - f, c), a1 = coverage_alpha(f, c);
    const std::int32_t major = std::int32_t(i);
    if (a0 > 0) steep ? blend_pixel(minor, major, with_alpha(c, a0)) : blend_pixel(major, minor, with_alpha(c, a0));
    if (a1 > 0) steep ? blend_pixel(next, major, with_alpha(c, a1)) : blend_pixel(major, next, with_alpha(c, a1));
  }
}

void SoundingCanvas::draw_line_int(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Rgba c) {
  const std::int64_t dx = std::llabs(std::int64_t(x1) - x0);
  const std::int64_t dy = -std::llabs(std::int64_t(y1) - y0);
  // Extents are measured in 64 bits, and dy is held negative as the error term needs it.
  if (dx > 10000 || -dy > 10000) return;
  const std::int64_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  std::int64_t err = dx + dy, x = x0, y = y0;
  // The first pixel is painted here and one more per step, so a translucent colour lands once on
  // each. From (0,0) to (4,2) the walk gives (0,0), (1,1), (2,1), (3,2), (4,2); equal ends give a
  // single pixel.
  blend_pixel(std::int32_t(x), std::int32_t(y), c);
  for (std::int64_t n = std::max(dx, -dy); n > 0; --n) {
    // Taken before either update, so both tests judge the same error; when both hold, the step is
    // diagonal.
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    blend_pixel(std::int32_t(x), std::int32_t(y), c);
  }
}

void SoundingCanvas::draw_dashed_line(double x0, double y0, double x1, double y1, Rgba c, std::int32_t width_px,
                                      double dash, double gap) {
  // A dash or gap that is not positive would keep the loop below from advancing. The negated tests
  // turn away NaN too.
  if (width_px < -1 || !(dash > 0.0) || !(gap > 0.0)) return;
  const double nd = std::max(1.0, std::hypot(x1 - x0, y1 - y0));
  const double nx = -(y1 - y0) / nd, ny = (x1 - x0) / nd;
  // Integer halving: widths -1 to 1 give one line, and 4 and 5 both give five.
  const std::int32_t half = width_px / 2;
  for (std::int32_t k = -half; k <= half; ++k) {
    const double ax = x0 + k * nx, ay = y0 + k * ny, bx = x1 + k * nx, by = y1 + k * ny;
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) continue;
    const double L = std::hypot(bx - ax, by - ay);
    // Strokes under one pixel are dropped, which also keeps L away from zero in the division
    // below.
    if (!(L >= 1.0) || L > kMaxExtent) continue;
    const double ux = (bx - ax) / L, uy = (by - ay) / L;
    bool on = true;
    for (double t = 0.0; t < L;) {
      // The last piece is cut at the end of the line: dash 6 and gap 4 over a length of 15 paint
      // 0..6 and 10..15.
      const double e = std::min(t + (on ? dash : gap), L);
      if (on) draw_line(ax + ux * t, ay + uy * t, ax + ux * e, ay + uy * e, c);
      t = e;
      on = !on;
    }
  }
}

void SoundingCanvas::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgba c) {
  // Bounds are inclusive and clipped to the raster in 64 bits: x = -3 with w = 10 fills columns 0
  // to 6.
  const std::int64_t c0 = std::max<std::int64_t>(0, x);
  const std::int64_t c1 = std::min<std::int64_t>(std::int64_t(width) - 1, std::int64_t(x) + w - 1);
  const std::int64_t r0 = std::max<std::int64_t>(0, y);
  const std::int64_t r1 = std::min<std::int64_t>(std::int64_t(height) - 1, std::int64_t(y) + h - 1);
  if (c0 > c1 || render::alpha_of(c) == 0) return;
  if (render::alpha_of(c) == 255) {
    // Only an opaque fill takes texts out of the record; under a translucent one they still show
    // through. The +1 turns the inclusive bounds into exclusive edges.
    hide_texts_under({std::int32_t(c0), std::int32_t(r0), std::int32_t(c1 + 1), std::int32_t(r1 + 1)});
    // An opaque colour replaces every pixel outright, so each row is one span.
    for (std::int64_t row = r0; row <= r1; ++row)
      fill_span(pixels.data() + byte_offset(std::uint32_t(c0), std::uint32_t(row)), std::size_t(c1 - c0 + 1), c);
    return;
  }
  for (std::int64_t row = r0; row <= r1; ++row)
    for (std::int64_t col = c0; col <= c1; ++col) blend_pixel(std::int32_t(col), std::int32_t(row), c);
}

void SoundingCanvas::draw_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgba c) {
  const std::int32_t right = render::saturate_cast<std::int32_t>(std::int64_t(x) + w - 1);
  const std::int32_t bottom = render::saturate_cast<std::int32_t>(std::int64_t(y) + h - 1);
  // Tested on w itself: right may have been saturated, which would make an overlong side look
  // short enough to draw.
  if (std::llabs(std::int64_t(w) - 1) <= 10000) {
    draw_line_int(x, y, right, y, c);
    draw_line_int(x, bottom, right, bottom, c);
  }
  if (std::llabs(std::int64_t(h) - 1) <= 10000) {
    draw_line_int(x, y, x, bottom, c);
    draw_line_int(right, y, right, bottom, c);
  }
}

void SoundingCanvas::fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Rgba c) {
  // Twice the signed area. Its sign follows the winding and cancels in the divisions below, so
  // either order of corners works. Slivers and NaN corners are refused here.
  const double area2 = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (!(std::abs(area2) >= 1e-6)) return;
  const std::int64_t c0 = std::max<std::int64_t>(0, trunc_i32(std::floor(std::min({x0, x1, x2}))));
  const std::int64_t c1 = std::min<std::int64_t>(std::int64_t(width) - 1, trunc_i32(std::ceil(std::max({x0, x1, x2}))));
  const std::int64_t r0 = std::max<std::int64_t>(0, trunc_i32(std::floor(std::min({y0, y1, y2}))));
  const std::int64_t r1 =
      std::min<std::int64_t>(std::int64_t(height) - 1, trunc_i32(std::ceil(std::max({y0, y1, y2}))));
  for (std::int64_t py = r0; py <= r1; ++py) {
    const double Y = double(py) + 0.5;
    for (std::int64_t px = c0; px <= c1; ++px) {
      const double X = double(px) + 0.5;
      // w1 and w2 are the shares of corners 1 and 2 at the pixel centre, and corner 0 has the
      // rest; inside, none is negative. For (0,0), (4,0), (0,4), pixel (1,1) has 0.375, 0.375 and
      // 0.25 and is painted, while pixel (2,2) has 0.625, 0.625 and -0.25 and is not.
      const double w1 = ((x2 - X) * (y0 - Y) - (x0 - X) * (y2 - Y)) / area2;
      const double w2 = ((x0 - X) * (y1 - Y) - (x1 - X) * (y0 - Y)) / area2;
      if (w1 >= 0.0 && w2 >= 0.0 && 1.0 - w1 - w2 >= 0.0) blend_pixel(std::int32_t(px), std::int32_t(py), c);
    }
  }
}

namespace {

// The midpoint walk shared by the circle outline and the disc: step(r, i) per position.
template <class Step>
void midpoint_walk(std::int32_t radius, Step&& step) {
  // Covers one eighth of the circle: i rises by one per step, and r drops when d shows that the
  // midpoint lies outside. Radius 3 visits (3,0), (3,1), (2,2). A negative radius makes no step.
  std::int64_t r = radius, i = 0, d = 1 - r;
  while (r >= i) {
    step(r, i);
    if (d < 0) {
      d += 2 * i + 3;
    } else {
      // Uses r and i as they were for this step, so it must come before both are changed.
      d += 2 * (i - r) + 5;
      --r;
    }
    ++i;
  }
}

}  // namespace

void SoundingCanvas::draw_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Rgba c) {
  const auto put = [&](std::int64_t x, std::int64_t y) {
    blend_pixel(render::saturate_cast<std::int32_t>(x), render::saturate_cast<std::int32_t>(y), c);
  };
  midpoint_walk(radius, [&](std::int64_t r, std::int64_t i) {
    // The eight mirror images of one walk position complete the circle.
    put(cx + r, cy + i);
    put(cx - r, cy + i);
    put(cx + r, cy - i);
    put(cx - r, cy - i);
    put(cx + i, cy + r);
    put(cx - i, cy + r);
    put(cx + i, cy - r);
    put(cx - i, cy - r);
  });
}

void SoundingCanvas::fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Rgba c) {
  if (radius < 0) return;
  const auto span = [&](std::int64_t row, std::int64_t half) {
    // Rows off the raster are dropped before any column is visited, and columns are clipped next,
    // so a huge disc costs no pixel work outside the raster.
    if (row < 0 || row >= std::int64_t(height)) return;
    const std::int64_t a = std::max<std::int64_t>(0, cx - half);
    const std::int64_t b = std::min<std::int64_t>(std::int64_t(width) - 1, cx + half);
    for (std::int64_t col = a; col <= b; ++col) blend_pixel(std::int32_t(col), std::int32_t(row), c);
  };
  midpoint_walk(radius, [&](std::int64_t r, std::int64_t i) {
    // Rows near the centre take half width r, and those near the top and bottom take i. At radius
    // 3 the rows cy + 3 and cy - 3 get a span of half width 0 and then one of 1, so a row can be
    // painted more than once.
    span(cy + i, r);
    span(cy - i, r);
    span(cy + r, i);
    span(cy - r, i);
  });
}

void SoundingCanvas::draw_shifted_lines(double x0, double y0, double x1, double y1, Rgba c, std::int32_t half) {
  // The floor of 1 avoids dividing by zero when both ends coincide; the normal is then zero and
  // the shifted lines fall on one another.
  const double nd = std::max(1.0, std::hypot(x1 - x0, y1 - y0));
  const double nx = -(y1 - y0) / nd, ny = (x1 - x0) / nd;
  for (std::int32_t k = -half; k <= half; ++k) draw_line(x0 + k * nx, y0 + k * ny, x1 + k * nx, y1 + k * ny, c);
}

void SoundingCanvas::draw_wind_barb(double x, double y, double u, double v, Rgba c, double L, std::int32_t w) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  const double speed = std::sqrt(u * u + v * v);
  // Below 2.5 knots the speed would round to 0 and leave a bare staff, so a small disc marks calm
  // instead. The return also keeps the divisions by speed away from zero.
  if (speed < 2.5) {
    fill_circle(nearest_i32(x), nearest_i32(y), 2, c);
    return;
  }
  const double sx = -u / speed, sy = -v / speed;  // base to tip
  const double qx = -sy, qy = sx;                 // the flag side
  const std::int32_t thick = w <= 1 ? 0 : w / 2;
  const auto piece = [&](double ax, double ay, double bx, double by) { draw_shifted_lines(ax, ay, bx, by, c, thick); };
  piece(x + L * sx, y + L * sy, x, y);
  // Rounded to the nearest 5 knots, halves upward: 67 becomes 65, drawn as one pennant, one full
  // barb and one half barb.
  int m = int(5.0 * std::floor((speed + 2.5) / 5.0));
  const double B = std::max(0.16 * L, 2.0);
  // Distance from the base at which the next feature joins the staff, moving from the tip inward.
  // For 65 knots with L = 40, B is 6.4: the pennant starts at 40, the full barb at 23.6 and the
  // half barb at 17.2.
  double C = L;
  const std::int32_t pennant_half = (w + 1) / 2;
  while (m >= 50) {
    const double px = x + C * sx, py = y + C * sy;
    // The outer corner stands 0.4 L off the staff, level with the middle of the pennant's 0.25 L
    // base.
    const double ox = px + 0.4 * L * qx - 0.125 * L * sx, oy = py + 0.4 * L * qy - 0.125 * L * sy;
    const double ix = px - 0.25 * L * sx, iy = py - 0.25 * L * sy;
    fill_triangle(px, py, ox, oy, ix, iy, c);
    draw_shifted_lines(px, py, ox, oy, c, pennant_half);
    draw_shifted_lines(ox, oy, ix, iy, c, pennant_half);
    draw_shifted_lines(ix, iy, px, py, c, pennant_half);
    m -= 50;
    // Steps past the pennant's whole base as well as the usual spacing, so that the next feature
    // does not touch it.
    C -= 0.25 * L + B;
  }
  while (m >= 10) {
    const double px = x + C * sx, py = y + C * sy;
    piece(px, py, px + 0.4 * L * qx + 0.125 * L * sx, py + 0.4 * L * qy + 0.125 * L * sy);
    m -= 10;
    C -= B;
  }
  if (m >= 5) {
    if (std::abs(C - L) < 1e-6) C = L - 1.5 * B;  // a lone half barb never sits on the tip
    const double px = x + C * sx, py = y + C * sy;
    piece(px, py, px + 0.2 * L * qx + 0.0625 * L * sx, py + 0.2 * L * qy + 0.0625 * L * sy);
  }
}

TextRect SoundingCanvas::text_box(std::string_view text, std::int32_t x, std::int32_t y, std::int32_t size) {
  const render::FontFace* face = sounding_face();
  if (!face) {
    const std::int32_t k = std::max(1, size);
    return {x, y, x + detail::text_width_bitmap(text, size), y + 10 * k};
  }
  const float px = text_pixels(size);
  const float span = float(face->ascender() - face->descender());
  const float factor = px / span;
  // Distance from the line top to the baseline. Layout works from the baseline, so this is added
  // to y to keep y the top of the line.
  const float ascent = px * float(face->ascender()) / span;
  TextRect r{0, 0, 0, 0};
  bool any = false;
  // These layout arguments must stay the same as those in draw_text, or recorded boxes would no
  // longer match the painted glyphs.
  for (const render::PlacedGlyph& g : face->layout(render::decode_utf8(text), factor, float(x), float(y) + ascent)) {
    if (!g.box) continue;
    // The first outlined glyph starts the union; growing from the zero rectangle would stretch the
    // box to the canvas origin. Text with no outlines returns the empty rectangle.
    if (!any) r = {g.box->x0, g.box->y0, g.box->x1, g.box->y1};
    r = {std::min(r.x0, g.box->x0), std::min(r.y0, g.box->y0), std::max(r.x1, g.box->x1), std::max(r.y1, g.box->y1)};
    any = true;
  }
  return r;
}

void SoundingCanvas::draw_text(std::string_view text, std::int32_t x, std::int32_t y, Rgba c, std::int32_t size) {
  record_text(text_box(text, x, y, size), text);
  const render::FontFace* face = sounding_face();
  if (!face) {
    detail::draw_text_bitmap(*this, text, x, y, c, size);
    return;
  }
  const float px = text_pixels(size);
  const float span = float(face->ascender() - face->descender());
  const float factor = px / span;
  const float ascent = px * float(face->ascender()) / span;
  const auto glyphs = face->layout(render::decode_utf8(text), factor, float(x), float(y) + ascent);
  const double a = double(render::alpha_of(c));
  render::visit_glyph_coverage(
      *face, glyphs, factor, width, height, [&](std::int32_t gx, std::int32_t gy, std::uint8_t coverage) {
        // Glyph coverage scales the colour's own alpha: coverage 128 with alpha 180 gives 90.
        const std::int32_t alpha = std::min(255, std::max(0, nearest_i32(double(coverage) / 255.0 * a)));
        if (alpha > 0) blend_pixel(gx, gy, with_alpha(c, alpha));
      });
}

std::int32_t SoundingCanvas::text_width(std::string_view text, std::int32_t size) {
  if (text.empty()) return 0;
  const render::FontFace* face = sounding_face();
  if (!face) return detail::text_width_bitmap(text, size);
  const float px = text_pixels(size);
  const float span = float(face->ascender() - face->descender());
  const float factor = px / span;
  // Laid out from x = 0, so a glyph's right edge is directly the width up to there.
  const auto glyphs = face->layout(render::decode_utf8(text), factor, 0.0f, px * float(face->ascender()) / span);
  if (glyphs.empty()) return 0;
  // Searched from the end, so trailing spaces add nothing to the width.
  for (auto it = glyphs.rbegin(); it != glyphs.rend(); ++it)
    if (it->box) return std::max(0, it->box->x1);
  // Reached only when no glyph has an outline, as with text made of spaces; the width is then
  // where the pen ends, rounded up.
  const render::PlacedGlyph& last = glyphs.back();
  return trunc_i32(std::ceil(std::max(0.0, double(last.x) + double(last.advance))));
}

void SoundingCanvas::draw_glyph(char32_t ch, std::int32_t x, std::int32_t y, Rgba c) {
  const auto rows = bitmap_glyph_rows(ch);
  // Only set bits are painted and the background between them stays. The 64-bit counters let x + k
  // and y + r pass the 32-bit limit before being saturated.
  for (std::int64_t r = 0; r < 10; ++r)
    for (std::int64_t k = 0; k < 7; ++k)
      if (rows[std::size_t(r)] & (1u << (6 - k)))
        blend_pixel(render::saturate_cast<std::int32_t>(x + k), render::saturate_cast<std::int32_t>(y + r), c);
}

void SoundingCanvas::draw_text_on_backdrop(std::string_view text, std::int32_t x, std::int32_t y, Rgba c) {
  const std::int32_t tw = text_width(text, 1);
  // Two pixels of margin on each side, and rows y - 2 to y + 15. Being translucent, the box leaves
  // earlier texts in the record, and it must be filled before the text or it would dim it.
  fill_rect(x - 2, y - 2, tw + 4, 18, pack_rgba(10, 10, 22, 180));
  draw_text(text, x, y, c, 1);
}

}  // namespace velmor::sounding
