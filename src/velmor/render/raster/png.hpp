#pragma once

// Our PNG writer: 8-bit RGBA, non-interlaced, only IHDR, IDAT and IEND.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/map/timing.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// default: zlib level 6 over Up-filtered rows; fast: a single-pass fast coder
// over Up-filtered rows; fastest: the same coder over unfiltered rows;
// adaptive: zlib level 6 over rows that each take whichever of Sub, Up,
// Average and Paeth leaves the smallest sum of its bytes read as signed
// magnitudes (the first of them on a tie).
enum class PngCompression : std::uint8_t { Default, Fast, Fastest, Adaptive };

std::string_view png_compression_text(PngCompression c);  // "default", "fast", "fastest", "adaptive"
std::optional<PngCompression> parse_png_compression(std::string_view text);

class PngError {
 public:
  enum class Kind : std::uint8_t { EncodingFailed };

  explicit PngError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const { return "PNG encoding failed"; }

 private:
  Kind kind_;
};

struct EncodedPng {
  std::vector<std::uint8_t> bytes;
  DurationMs milliseconds = 0;
};

// Fails for a canvas with no pixels (width or height 0) or whose byte
// length is not width x height x 4.
std::expected<EncodedPng, PngError> encode_png(const RgbaCanvas& canvas, PngCompression compression);

}  // namespace velmor::render
