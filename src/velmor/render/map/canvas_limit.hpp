#pragma once

// The one bound on the size of a canvas the renderer draws. Every step that
// allocates a canvas from request settings (the request check, the
// preparation with its supersample factor, the composition of panels) asks
// check_canvas_size first, so an absurd width, height or factor is refused
// with an error instead of a huge allocation.

#include <cstdint>
#include <expected>

#include "velmor/render/map/error.hpp"

namespace velmor::render {

// 16384 x 16384 pixels: 1 GiB of RGBA bytes, beyond any map the products draw
// even at the largest supersample factor they use.
inline constexpr std::uint64_t max_canvas_pixels = std::uint64_t(1) << 28;

// InvalidCanvasSize for a width or height of 0; CanvasTooLarge when
// (width x factor) x (height x factor) passes max_canvas_pixels. A factor of 0
// counts as 1, as it draws.
std::expected<void, RenderError> check_canvas_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor = 1);

}  // namespace velmor::render
