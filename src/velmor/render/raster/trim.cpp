#include "velmor/render/raster/trim.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmor::render {
namespace {

constexpr int background_tolerance = 6;

int distance(const std::uint8_t* p, Rgba color) {
  return std::abs(int(p[0]) - int(red_of(color))) + std::abs(int(p[1]) - int(green_of(color))) +
         std::abs(int(p[2]) - int(blue_of(color))) + std::abs(int(p[3]) - int(alpha_of(color)));
}

bool is_content(const std::uint8_t* p, Rgba color) { return p[3] >= 7 && distance(p, color) > background_tolerance; }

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

RgbaCanvas center_content_horizontally(const RgbaCanvas& canvas, Rgba color) {
  if (canvas.width < 3 || canvas.height == 0) return canvas;
  std::int64_t left = canvas.width, right = -1;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    const std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(0, y);
    for (std::uint32_t x = 0; x < canvas.width; ++x)
      if (is_content(row + std::size_t(x) * 4, color)) {
        left = std::min<std::int64_t>(left, x);
        right = std::max<std::int64_t>(right, x);
      }
  }
  if (right < 0) return canvas;
  const std::int64_t d = (std::int64_t(canvas.width) - 1 - right) - left;
  if (d >= -1 && d <= 1) return canvas;
  const std::int64_t shift = d / 2;
  RgbaCanvas out(canvas.width, canvas.height, color);
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    const std::uint8_t* src = canvas.pixels.data() + canvas.byte_offset(0, y);
    std::uint8_t* dst = out.pixels.data() + out.byte_offset(0, y);
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      const std::int64_t to = std::int64_t(x) + shift;
      if (to < 0 || to >= std::int64_t(canvas.width) || !is_content(src + std::size_t(x) * 4, color)) continue;
      std::copy_n(src + std::size_t(x) * 4, 4, dst + std::size_t(to) * 4);
    }
  }
  return out;
}

}  // namespace velmor::render
