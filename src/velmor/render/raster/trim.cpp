#include "velmor/render/raster/trim.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::render {
namespace {

constexpr int background_tolerance = 6;

int distance(const std::uint8_t* p, Rgba color) {
  return std::abs(int(p[0]) - int(red_of(color))) + std::abs(int(p[1]) - int(green_of(color))) +
         std::abs(int(p[2]) - int(blue_of(color))) + std::abs(int(p[3]) - int(alpha_of(color)));
}

bool is_content(const std::uint8_t* p, Rgba color) { return p[3] >= 7 && distance(p, color) > background_tolerance; }

#if defined(__SSE2__)
// is_content of four pixels, as all ones or zero per pixel: the absolute differences of the
// channels summed per pixel with two SAD steps.
__m128i content_mask4(__m128i p, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_halves = _mm_set_epi32(0, -1, 0, -1), tolerance = _mm_set1_epi32(background_tolerance);
  const __m128i faint = _mm_set1_epi32(6);
  const __m128i d = _mm_or_si128(_mm_subs_epu8(p, c), _mm_subs_epu8(c, p));
  const __m128i even = _mm_sad_epu8(_mm_and_si128(d, low_halves), zero);  // pixels 0 and 2
  const __m128i odd = _mm_sad_epu8(_mm_srli_epi64(d, 32), zero);          // pixels 1 and 3
  const __m128i sums = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  return _mm_and_si128(_mm_cmpgt_epi32(sums, tolerance), _mm_cmpgt_epi32(_mm_srli_epi32(p, 24), faint));
}
#endif

// The row's pixels moved `shift` places on into `out`: a content pixel lands where it moves to
// (when that is on the row), every other place takes the background. Four pixels at a time
// where SSE2 is there (every x86-64), without a branch per pixel.
void move_content(const std::uint8_t* row, std::int64_t width, std::int64_t shift, Rgba color, std::uint8_t* out) {
  // The places whose pixel comes from the row: x - shift in [0, width).
  const std::int64_t d0 = std::max<std::int64_t>(0, shift), d1 = std::min(width, width + shift);
  const auto put = [&](std::int64_t x, Rgba c) { std::memcpy(out + 4 * x, &c, 4); };
  for (std::int64_t x = 0; x < d0; ++x) put(x, color);
  for (std::int64_t x = std::max(d1, d0); x < width; ++x) put(x, color);
  std::int64_t x = d0;
#if defined(__SSE2__)
  const __m128i c = _mm_set1_epi32(int(color));
  for (; x + 4 <= d1; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (x - shift)));
    const __m128i m = content_mask4(p, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                     _mm_or_si128(_mm_and_si128(m, p), _mm_andnot_si128(m, c)));
  }
#endif
  for (; x < d1; ++x) {
    const std::uint8_t* p = row + 4 * (x - shift);
    if (is_content(p, color)) {
      std::memcpy(out + 4 * x, p, 4);
    } else {
      put(x, color);
    }
  }
}

}  // namespace

bool row_matches_background(const RgbaCanvas& canvas, std::uint32_t y, Rgba color) {
  const std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(0, y);
  for (std::uint32_t x = 0; x < canvas.width; ++x)
    if (distance(row + std::size_t(x) * 4, color) > background_tolerance) return false;
  return true;
}

RgbaCanvas trim_vertical_whitespace(const RgbaCanvas& canvas, Rgba color) {
  if (canvas.height < 3) return canvas;
  std::uint32_t top = 0;
  while (top < canvas.height && row_matches_background(canvas, top, color)) ++top;
  if (top == canvas.height) return canvas;
  std::uint32_t bottom = canvas.height - 1;
  while (bottom > top && row_matches_background(canvas, bottom, color)) --bottom;
  const std::uint32_t keep_top = top < 2 ? 0 : top - 2;
  const std::uint32_t keep_bottom = std::min(bottom + 2, canvas.height - 1);
  const std::uint32_t rows = keep_bottom - keep_top + 1;
  if (keep_top == 0 && rows == canvas.height) return canvas;
  RgbaCanvas out;
  out.width = canvas.width;
  out.height = rows;
  const auto first = canvas.pixels.begin() + std::ptrdiff_t(canvas.byte_offset(0, keep_top));
  out.pixels.assign(first, first + std::ptrdiff_t(std::size_t(rows) * canvas.width * 4));
  return out;
}

std::int64_t center_content_horizontally_in_place(RgbaCanvas& canvas, Rgba color) {
  if (canvas.width < 3 || canvas.height == 0) return 0;
  const std::int64_t width = canvas.width;
  // The leftmost and rightmost content over all rows. A row is read from the
  // left only up to the leftmost content found so far, and from the right
  // only down to the rightmost or to the row's own first content, so a map
  // whose frame reaches both sides is read only near its edges.
  std::int64_t left = width, right = -1;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    const std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(0, y);
    std::int64_t first = left;  // no content in the row before this
    for (std::int64_t x = 0; x < left; ++x)
      if (is_content(row + std::size_t(x) * 4, color)) {
        first = x;
        break;
      }
    left = std::min(left, first);
    for (std::int64_t x = width - 1; x > right && x >= first; --x)
      if (is_content(row + std::size_t(x) * 4, color)) {
        right = x;
        break;
      }
  }
  if (right < 0) return 0;
  const std::int64_t d = (width - 1 - right) - left;
  if (d >= -1 && d <= 1) return 0;
  const std::int64_t shift = d / 2;
  std::vector<std::uint8_t> moved(std::size_t(canvas.width) * 4);
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(0, y);
    move_content(row, width, shift, color, moved.data());
    std::copy(moved.begin(), moved.end(), row);
  }
  return shift;
}

RgbaCanvas center_content_horizontally(const RgbaCanvas& canvas, Rgba color) {
  RgbaCanvas out = canvas;
  center_content_horizontally_in_place(out, color);
  return out;
}

}  // namespace velmor::render
