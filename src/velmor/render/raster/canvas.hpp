#pragma once

// The RGBA raster every map is drawn into and written out from.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::render {

// A packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, so
// its bytes in memory are red, green, blue, alpha. Alpha 0 is never painted.
using Rgba = std::uint32_t;

constexpr Rgba pack_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Rgba(r) | (Rgba(g) << 8) | (Rgba(b) << 16) | (Rgba(a) << 24);
}
constexpr std::uint8_t red_of(Rgba c) { return std::uint8_t(c & 0xFF); }
constexpr std::uint8_t green_of(Rgba c) { return std::uint8_t((c >> 8) & 0xFF); }
constexpr std::uint8_t blue_of(Rgba c) { return std::uint8_t((c >> 16) & 0xFF); }
constexpr std::uint8_t alpha_of(Rgba c) { return std::uint8_t(c >> 24); }

// width x height pixels, rows top to bottom, four bytes (r, g, b, a) each;
// pixel (x, y) starts at byte 4 * (y * width + x).
struct RgbaCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaCanvas() = default;
  // A canvas filled with one colour (transparent black by default).
  RgbaCanvas(std::uint32_t w, std::uint32_t h, Rgba fill = 0);

  std::size_t byte_offset(std::uint32_t x, std::uint32_t y) const { return (std::size_t(y) * width + x) * 4; }
  // The pixel at (x, y) packed; the caller keeps x and y inside the canvas.
  Rgba pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = pixels.data() + byte_offset(x, y);
    return pack_rgba(p[0], p[1], p[2], p[3]);
  }
  void set_pixel(std::uint32_t x, std::uint32_t y, Rgba c) {
    std::uint8_t* p = pixels.data() + byte_offset(x, y);
    p[0] = red_of(c);
    p[1] = green_of(c);
    p[2] = blue_of(c);
    p[3] = alpha_of(c);
  }
  void fill(Rgba c);
  // Pixels [x0, x1) of row y; the caller keeps them inside the canvas.
  void fill_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, Rgba c);
};

// Of the sixteen pixels from `p` (RGBA bytes), those whose alpha is `a`, as
// the low sixteen bits (bit k for pixel k). For the passes over whole rows
// that take most pixels in runs: with SSE2 (every x86-64) in a few
// instructions.
inline std::uint32_t alpha_bits16(const std::uint8_t* p, std::uint8_t a) {
#if defined(__SSE2__)
  const auto alphas = [p](int k) {
    return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)), 24);
  };
  const __m128i all = _mm_packus_epi16(_mm_packs_epi32(alphas(0), alphas(4)), _mm_packs_epi32(alphas(8), alphas(12)));
  return std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(char(a)))));
#else
  std::uint32_t bits = 0;
  for (std::uint32_t k = 0; k < 16; ++k) bits |= std::uint32_t(p[4 * k + 3] == a) << k;
  return bits;
#endif
}

// The calling thread's spare pixel memory. A map draws several frame-sized canvases and masks
// (the data raster, the clip masks, the ground under its texts, the canvas itself) and drops
// them at its end; fresh ones cost a page fault and a cleared page every 4 KiB, a good part of a
// warm map's drawing. Memory handed back with keep_spare_pixels is lent to the thread's next
// buffer that fits in it, so map after map draws in the same pages. A few of the largest
// buffers are kept, tens of megabytes at most; small ones are not worth keeping.
//
// An empty list with room for at least n bytes: a kept buffer where one is large enough.
std::vector<std::uint8_t> spare_pixel_bytes(std::size_t n);
// A kept buffer with room for n bytes, emptied, or an empty list without room where none is kept:
// for a list that n only bounds, which grows as it is written where no memory is kept for it.
std::vector<std::uint8_t> kept_pixel_bytes(std::size_t n);
// The same pixels as RgbaCanvas(w, h, fill), in kept memory where there is some.
RgbaCanvas spare_canvas(std::uint32_t w, std::uint32_t h, Rgba fill = 0);
// A copy of the canvas, in kept memory where there is some.
RgbaCanvas spare_canvas_copy(const RgbaCanvas& canvas);
// Keeps the buffer's memory for the thread's next ones (or lets it go, when it is small or
// smaller than all those kept); the buffer is left empty.
void keep_spare_pixels(std::vector<std::uint8_t>&& bytes);
void keep_spare_pixels(RgbaCanvas&& canvas);
// The buffers and bytes the calling thread keeps.
struct SparePixelStats {
  std::size_t buffers = 0, bytes = 0;
};
SparePixelStats spare_pixel_stats();

}  // namespace velmor::render
