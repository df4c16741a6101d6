#pragma once
// What the pixels of a value's box may hold: its glyphs and their halo alone. Every pixel is a
// mix of one text colour and the halo colour (the glyphs' soft edges), the box's outer ring is
// the halo colour itself, and so no line, barb or coast shows inside it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "velmor/render/map/text_boxes.hpp"

namespace velmor::testing {

using PixelAt = std::function<std::array<int, 3>(std::int64_t x, std::int64_t y)>;

// The first pixel of the box (cut to width x height) that is neither the halo colour nor a mix
// of it with the text colour (the pixel furthest from the halo), told as text; none when every
// pixel is. `slack` is the rounding a channel may show; `inset` leaves out the pixels that far
// in from the box's edge, where a map drawn large and reduced blends the box with what stands
// beside it.
inline std::optional<std::string> foreign_ink_in_box(const PixelAt& at, std::int64_t width, std::int64_t height,
                                                     const render::TextBox& box, std::array<int, 3> halo, int slack = 6,
                                                     std::int64_t inset = 0) {
  const std::int64_t x0 = std::max<std::int64_t>(box.x0 + inset, 0), x1 = std::min(box.x1 - inset, width);
  const std::int64_t y0 = std::max<std::int64_t>(box.y0 + inset, 0), y1 = std::min(box.y1 - inset, height);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  const auto far = [&](const std::array<int, 3>& p) {
    return std::abs(p[0] - halo[0]) + std::abs(p[1] - halo[1]) + std::abs(p[2] - halo[2]);
  };
  std::array<int, 3> text = halo;
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x)
      if (const auto p = at(x, y); far(p) > far(text)) text = p;
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::array<int, 3> p = at(x, y);
      const bool ring = y == y0 || y == y1 - 1 || x == x0 || x == x1 - 1;
      if (ring) {
        if (far(p) > 3 * slack / 2)
          return fmt::format("({},{}) on the box's edge is {},{},{}, not the halo", x, y, p[0], p[1], p[2]);
        continue;
      }
      // The share of the text colour that best explains the pixel, and what is left over.
      double num = 0.0, den = 0.0;
      for (int c = 0; c < 3; ++c) {
        num += double(p[c] - halo[c]) * double(text[c] - halo[c]);
        den += double(text[c] - halo[c]) * double(text[c] - halo[c]);
      }
      const double a = den > 0.0 ? std::clamp(num / den, 0.0, 1.0) : 0.0;
      for (int c = 0; c < 3; ++c)
        if (std::abs(double(p[c]) - (double(halo[c]) + a * double(text[c] - halo[c]))) > slack)
          return fmt::format("({},{}) is {},{},{}, not a mix of the text's {},{},{} and the halo", x, y, p[0], p[1],
                             p[2], text[0], text[1], text[2]);
    }
  return std::nullopt;
}

}  // namespace velmor::testing
