#pragma once
// Animated GIF in memory: giflib writes the container (GIF89a, one local palette a frame), our
// NeuQuant learns each frame's palette. Frames are added one at a time, so only the encoded
// bytes are kept, never the frames.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

class GifError {
 public:
  explicit GifError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The GIF frame delay of a delay in milliseconds: hundredths of a second, at least 2 (browsers
// slow faster frames to a crawl) and at most 65535.
std::uint16_t gif_delay_hundredths(std::uint32_t delay_ms);

// An endlessly looping animation. The first frame's size is the logical screen; every frame is
// placed at (0, 0) with its own size, disposed of by restoring the background (method 2), and
// shown for the same delay. Pixels with alpha 0 become the frame's transparent colour.
class GifAnimationEncoder {
 public:
  // `sample_step` is the palette learning's pixel step (1: every pixel).
  explicit GifAnimationEncoder(std::uint16_t delay_hundredths, int sample_step = 1);
  ~GifAnimationEncoder();
  GifAnimationEncoder(const GifAnimationEncoder&) = delete;
  GifAnimationEncoder& operator=(const GifAnimationEncoder&) = delete;

  // A frame wider or taller than 65535 pixels, or without pixels, is refused.
  std::expected<void, GifError> add_frame(const RgbaCanvas& frame);
  // The trailer written; the whole file. Fails when no frame was added.
  std::expected<std::vector<std::uint8_t>, GifError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t delay_;
  int sample_step_;
};

}  // namespace velmor::render
