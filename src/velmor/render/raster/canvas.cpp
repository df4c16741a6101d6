#include "velmor/render/raster/canvas.hpp"

#include <algorithm>
#include <cstring>

#include "velmor/core/huge_pages.hpp"

namespace velmor::render {

namespace {

// The pixel's four bytes as one word in memory order, stored a word at a time.
void fill_pixels(std::uint8_t* p, std::size_t count, Rgba c) {
  const std::uint8_t bytes[4] = {red_of(c), green_of(c), blue_of(c), alpha_of(c)};
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(p + 4 * i, &word, 4);
}

}  // namespace

RgbaCanvas::RgbaCanvas(std::uint32_t w, std::uint32_t h, Rgba fill_color) : width(w), height(h) {
  // A map's canvases and masks are megabytes each and made fresh for every map: in huge pages
  // they are faulted in a few hundred times fewer steps, and where none are given their small
  // pages are filled in at once.
  const std::size_t bytes = std::size_t(w) * h * 4;
  core::reserve_huge_pages(pixels, bytes);
  core::populate_pages(pixels.data(), pixels.capacity());
  if (fill_color == 0) {
    pixels.resize(bytes);
    return;
  }
  // A coloured canvas is written once, in its colour, rather than zeroed first: a row's worth
  // at a time from a buffer that stays in the first-level cache.
  constexpr std::size_t kBlockPixels = 1024;
  std::uint8_t block[kBlockPixels * 4];
  fill_pixels(block, kBlockPixels, fill_color);
  for (std::size_t left = bytes; left != 0;) {
    const std::size_t m = std::min(left, sizeof block);
    pixels.insert(pixels.end(), block, block + m);
    left -= m;
  }
}

void RgbaCanvas::fill(Rgba c) { fill_pixels(pixels.data(), pixels.size() / 4, c); }

void RgbaCanvas::fill_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, Rgba c) {
  if (x0 < x1) fill_pixels(pixels.data() + byte_offset(x0, y), x1 - x0, c);
}

}  // namespace velmor::render
