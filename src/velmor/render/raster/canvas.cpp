#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

RgbaCanvas::RgbaCanvas(std::uint32_t w, std::uint32_t h, Rgba fill_color)
    : width(w), height(h), pixels(std::size_t(w) * h * 4) {
  if (fill_color != 0) fill(fill_color);
}

void RgbaCanvas::fill(Rgba c) {
  const std::uint8_t bytes[4] = {red_of(c), green_of(c), blue_of(c), alpha_of(c)};
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    pixels[i] = bytes[0];
    pixels[i + 1] = bytes[1];
    pixels[i + 2] = bytes[2];
    pixels[i + 3] = bytes[3];
  }
}

}  // namespace velmor::render
