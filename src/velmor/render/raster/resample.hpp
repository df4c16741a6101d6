#pragma once

// Reducing a canvas drawn at a multiple of its output size: a separable
// Lanczos-3 resampling (vertical pass into a float intermediate, then the
// horizontal pass), and the light sharpening that may follow it.

#include <cstdint>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// The canvas resampled to width x height. A canvas without pixels gives a
// fully transparent one; a canvas of that size already comes back as a copy.
// The four channels are filtered alike (no premultiplied alpha), then clamped
// to 0..255 and rounded half away from zero.
RgbaCanvas lanczos3_resize(const RgbaCanvas& source, std::uint32_t width, std::uint32_t height);

// v = 1.88 c - 0.22 (up + down + left + right) per channel, clamped to 0..255
// and truncated, for every pixel off the outermost ring; the ring keeps the
// source's pixels, so the result has no transparent border. A canvas under
// 3 x 3 has no interior and comes back unchanged.
RgbaCanvas sharpen_interior(const RgbaCanvas& source);

}  // namespace velmor::render
