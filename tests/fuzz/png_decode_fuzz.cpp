// PNG images through the canvas decoder of the sounding pages and satellite sequences.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "velmor/sounding/native/page_draw.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto canvas = velmor::sounding::native::decode_png_canvas(std::span<const std::uint8_t>(data, size));
  if (canvas) {
    velmor::fuzz::require(canvas->pixels.size() == std::size_t{canvas->width} * canvas->height * 4,
                          "canvas size differs from its pixels");
  }
  return 0;
}
