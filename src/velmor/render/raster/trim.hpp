#pragma once

// The clean-up passes over a finished map canvas before it is encoded:
// moving the drawn content sideways so that its left and right margins are
// equal, and cutting blank rows off the top and bottom. Both judge pixels
// by their distance from a background colour: the sum of the absolute
// differences of the four 8-bit channels. Only the _in_place form changes
// its input.

#include <cstdint>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Every pixel of row y lies within a distance of 6 of the colour (always
// true on a canvas of width 0). The caller keeps y below the height.
bool row_matches_background(const RgbaCanvas& canvas, std::uint32_t y, Rgba color);

// The rows from two above the first to two below the last row that does not
// match the background, or a copy when there is nothing to cut (and for a
// canvas under 3 rows or of background only).
RgbaCanvas trim_vertical_whitespace(const RgbaCanvas& canvas, Rgba color);

// Content is a pixel of alpha 7 or more further than 6 from the background.
// When its right margin and left margin differ by more than one pixel, the
// content moves by half the difference (truncated) onto a canvas of the
// background colour, so every pixel that is not content ends as exactly the
// background; otherwise (and for a canvas narrower than 3, without rows or
// without content) a copy comes back.
RgbaCanvas center_content_horizontally(const RgbaCanvas& canvas, Rgba color);
// The same on the canvas itself, which is left as it is when nothing moves; the columns the
// content moved by (right when positive).
std::int64_t center_content_horizontally_in_place(RgbaCanvas& canvas, Rgba color);

}  // namespace velmor::render
