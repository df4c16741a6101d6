#pragma once

// The 8x8 fallback font for U+0000..U+007F: eight row bytes per glyph from
// top to bottom, bit 0 the leftmost pixel.

#include <array>
#include <cstdint>

namespace velmor::render::detail {

extern const std::array<std::array<std::uint8_t, 8>, 128> bitmap_font_8x8;

}  // namespace velmor::render::detail
