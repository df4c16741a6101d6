#include "velmor/render/raster/neuquant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace velmor::render {

namespace {

constexpr int kCycles = 100;          // learning is cut into this many cycles of decay
constexpr int kRadiusDecrease = 30;   // the neighbourhood shrinks by 1/30 a cycle
constexpr int kRadiusBiasShift = 6;   // radius kept in 1/64 steps
constexpr float kBeta = 1.0f / 1024;  // how fast a neuron's winning frequency follows
constexpr float kBetaGamma = 1.0f;    // bias gained per unit of frequency, in channel units
constexpr int kAlphaScale = 1 << 10;  // learning rate kept in 1/1024 steps
constexpr int kPrimes[] = {499, 491, 487, 503};

// A stride through the pixels that is prime to their count, so every pixel comes up in turn
// without the picture's rows lining up with the visits.
std::size_t visit_stride(std::size_t pixels) {
  if (pixels < std::size_t(kPrimes[3])) return 1;
  for (int p : kPrimes)
    if (pixels % std::size_t(p) != 0) return std::size_t(p);
  return std::size_t(kPrimes[3]);
}

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int sample_step) {
  for (int i = 0; i < kNetSize; ++i) {
    const float v = float(i) * 256.0f / float(kNetSize);
    net_[0][i] = net_[1][i] = net_[2][i] = v;
    net_[3][i] = i < 16 ? float(i * 16) : 255.0f;
    freq_[i] = 1.0f / kNetSize;
    bias_[i] = 0;
  }
  learn(rgba, std::max(sample_step, 1));
  for (int i = 0; i < kNetSize; ++i)
    for (int c = 0; c < 4; ++c)
      palette_[std::size_t(i) * 4 + c] = std::uint8_t(std::clamp(std::lround(net_[c][i]), 0L, 255L));
  build_index();
}

int NeuQuant::contest(float r, float g, float b, float a) {
  // Distances and the frequency and bias decay of every neuron, in lanes.
  for (int i = 0; i < kNetSize; ++i) {
    dist_[i] =
        std::fabs(net_[0][i] - r) + std::fabs(net_[1][i] - g) + std::fabs(net_[2][i] - b) + std::fabs(net_[3][i] - a);
    freq_[i] -= kBeta * freq_[i];
  }
  int best = 0, best_biased = 0;
  float best_d = dist_[0], best_bd = dist_[0] - bias_[0];
  for (int i = 1; i < kNetSize; ++i) {
    const float d = dist_[i];
    const float bd = d - bias_[i];
    if (d < best_d) best_d = d, best = i;
    if (bd < best_bd) best_bd = bd, best_biased = i;
  }
  // The bias a neuron gains is the frequency it has after this pixel's decay.
  for (int i = 0; i < kNetSize; ++i) bias_[i] += kBetaGamma * freq_[i];
  freq_[best] += kBeta;
  bias_[best] -= kBetaGamma;
  return best_biased;
}

void NeuQuant::move_neighbours(int winner, int radius, float alpha, const float* target) {
  const int lo = std::max(winner - radius, -1);
  const int hi = std::min(winner + radius, kNetSize);
  const float r2 = float(radius) * float(radius);
  for (int m = 1; winner + m < hi || winner - m > lo; ++m) {
    const float step = alpha * (r2 - float(m) * float(m)) / r2;
    for (int n : {winner + m, winner - m}) {
      if (n >= hi || n <= lo) continue;
      for (int c = 0; c < 4; ++c) net_[c][n] -= step * (net_[c][n] - target[c]);
    }
  }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, int sample_step) {
  const std::size_t pixels = rgba.size() / 4;
  if (pixels == 0) return;
  const std::size_t samples = pixels / std::size_t(sample_step);
  const std::size_t delta = std::max<std::size_t>(samples / kCycles, 1);
  const int alpha_decrease = 30 + (sample_step - 1) / 3;
  int alpha = kAlphaScale;
  int biased_radius = (kNetSize >> 3) << kRadiusBiasShift;
  int radius = biased_radius >> kRadiusBiasShift;
  if (radius <= 1) radius = 0;
  const std::size_t stride = visit_stride(pixels);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < samples;) {
    const std::uint8_t* p = rgba.data() + pos * 4;
    const float target[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    const int j = contest(target[0], target[1], target[2], target[3]);
    const float a = float(alpha) / kAlphaScale;
    for (int c = 0; c < 4; ++c) net_[c][j] -= a * (net_[c][j] - target[c]);
    if (radius > 0) move_neighbours(j, radius, a, target);
    pos += stride;
    if (pos >= pixels) pos %= pixels;
    if (++i % delta == 0) {
      alpha -= alpha / alpha_decrease;
      biased_radius -= biased_radius / kRadiusDecrease;
      radius = biased_radius >> kRadiusBiasShift;
      if (radius <= 1) radius = 0;
    }
  }
}

void NeuQuant::build_index() {
  std::array<int, kNetSize> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return palette_[std::size_t(x) * 4 + 1] < palette_[std::size_t(y) * 4 + 1]; });
  for (int i = 0; i < kNetSize; ++i) by_green_[i] = std::uint8_t(order[i]);
  int k = 0;
  for (int g = 0; g <= 256; ++g) {
    while (k < kNetSize && palette_[std::size_t(by_green_[k]) * 4 + 1] < g) ++k;
    green_start_[g] = k;
  }
}

std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
  // Outwards from the first entry of this green in both directions; the green difference
  // alone bounds a direction's remaining distances, so a direction stops once it exceeds the best.
  int best = by_green_[std::min(green_start_[g], kNetSize - 1)];
  int best_d = 1 << 30;
  int up = green_start_[g], down = up - 1;
  while (up < kNetSize || down >= 0) {
    if (up < kNetSize) {
      const std::uint8_t* e = palette_.data() + std::size_t(by_green_[up]) * 4;
      const int dg = int(e[1]) - g;
      if (dg >= best_d) {
        up = kNetSize;
      } else {
        const int d = dg + std::abs(int(e[0]) - r) + std::abs(int(e[2]) - b) + std::abs(int(e[3]) - a);
        if (d < best_d) best_d = d, best = by_green_[up];
        ++up;
      }
    }
    if (down >= 0) {
      const std::uint8_t* e = palette_.data() + std::size_t(by_green_[down]) * 4;
      const int dg = g - int(e[1]);
      if (dg >= best_d) {
        down = -1;
      } else {
        const int d = dg + std::abs(int(e[0]) - r) + std::abs(int(e[2]) - b) + std::abs(int(e[3]) - a);
        if (d < best_d) best_d = d, best = by_green_[down];
        --down;
      }
    }
  }
  return std::uint8_t(best);
}

std::vector<std::uint8_t> NeuQuant::map_pixels(std::span<const std::uint8_t> rgba) const {
  const std::size_t pixels = rgba.size() / 4;
  std::vector<std::uint8_t> out(pixels);
  // Pictures repeat colours in long runs and few distinct colours overall: a small table of
  // recent answers saves most searches.
  constexpr std::size_t kSlots = 4096;
  std::vector<std::uint32_t> keys(kSlots, 0);
  std::vector<std::uint8_t> values(kSlots, 0);
  std::vector<bool> filled(kSlots, false);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    const std::uint32_t key =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    const std::size_t slot = (key * 2654435761u) >> 20;
    if (filled[slot] && keys[slot] == key) {
      out[i] = values[slot];
      continue;
    }
    const std::uint8_t idx = index_of(p[0], p[1], p[2], p[3]);
    keys[slot] = key;
    values[slot] = idx;
    filled[slot] = true;
    out[i] = idx;
  }
  return out;
}

}  // namespace velmor::render
