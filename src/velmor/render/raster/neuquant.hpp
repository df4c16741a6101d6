#pragma once
// A palette of at most 256 colours for an RGBA picture by Kohonen self-organising learning
// (A. Dekker, "Kohonen neural networks for optimal colour quantization", Network:
// Computation in Neural Systems 5 (1994) 351-367): 256 neurons on a line learn the picture's
// pixels, visited in a prime stride, with the winner and its line neighbours pulled towards
// each; a bias term keeps every neuron in use. Our own implementation of the published method.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::render {

class NeuQuant {
 public:
  static constexpr int kNetSize = 256;

  // Learns from `rgba` (four bytes a pixel) visiting every `sample_step`-th pixel (at least 1;
  // 1 learns from all of them, the best palette).
  NeuQuant(std::span<const std::uint8_t> rgba, int sample_step = 1);

  // The learned colours, four bytes each (red, green, blue, alpha).
  const std::array<std::uint8_t, kNetSize * 4>& palette() const { return palette_; }
  // The palette entry nearest to the colour (sum of absolute channel differences).
  std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;
  // The index of every pixel of `rgba`.
  std::vector<std::uint8_t> map_pixels(std::span<const std::uint8_t> rgba) const;

 private:
  void build_index();

  std::array<std::uint8_t, kNetSize * 4> palette_{};
  // Palette positions sorted by green, and the first sorted position of every green value.
  std::array<std::uint8_t, kNetSize> by_green_{};
  std::array<int, 257> green_start_{};
};

}  // namespace velmor::render
