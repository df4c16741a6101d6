/*
 * Judges a canvas by its pixel count after supersampling, using arithmetic that cannot wrap.
 */
#include "velmor/render/map/canvas_limit.hpp"

namespace velmor::render {

std::expected<void, RenderError> check_canvas_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
  // Tested first, since a zero side gives 0 pixels and would pass the limit below.
  if (width == 0 || height == 0) return std::unexpected(RenderError(render_error::InvalidCanvasSize{width, height}));
  const std::uint64_t f = factor == 0 ? 1 : factor;
  // Each side fits in 64 bits; their product needs 128.
  const unsigned __int128 pixels = (unsigned __int128)(width * f) * (height * f);
  // The limit itself passes: 8192 x 8192 at factor 2 is exactly 2^28.
  if (pixels > max_canvas_pixels)
    return std::unexpected(RenderError(render_error::CanvasTooLarge{width, height, factor, max_canvas_pixels}));
  return {};
}

}  // namespace velmor::render
