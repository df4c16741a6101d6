#include "velmor/render/raster/neuquant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Eight lanes of floats and of their indices; GCC's vector extensions, compiled for AVX2 where
// the processor has it and as SSE2 pairs elsewhere.
typedef float Vf __attribute__((vector_size(32)));
typedef std::int32_t Vi __attribute__((vector_size(32)));
constexpr int kLanes = 8;

struct Winners {
  int closest;  // the nearest neuron
  int biased;   // the nearest once each neuron's bias is taken off
};

// Lane-wise running minimum of one criterion: value and index.
struct LaneBest {
  Vf value;
  Vi index;
  // Inlined into the vector-unit clones: an out-of-line call would pass the vectors under
  // another ABI than the clone's.
  [[gnu::always_inline]] inline void offer(const Vf& v, const Vi& idx) {
    const Vi closer = v < value;
    value = closer ? v : value;
    index = closer ? idx : index;
  }
};

// The two winners of one pixel among the 256 neurons; ties go to the lower index, as a plain
// loop with strict comparisons would give. Two sets of running minima (even and odd groups of
// eight neurons) keep the comparison chains short.
__attribute__((target_clones("avx2", "default"))) Winners contest_lanes(const float (*net)[NeuQuant::kNetSize],
                                                                        const float* bias, const float* freq,
                                                                        float scale_sum, const float* target) {
  const Vf tr = Vf{} + target[0], tg = Vf{} + target[1], tb = Vf{} + target[2], ta = Vf{} + target[3];
  const Vf sum = Vf{} + scale_sum;
  const Vi abs_mask = Vi{} + 0x7fffffff;
  const Vf far = Vf{} + 3.0e38f;
  LaneBest d_even{far, Vi{}}, d_odd{far, Vi{}}, b_even{far, Vi{}}, b_odd{far, Vi{}};
  Vi idx = {0, 1, 2, 3, 4, 5, 6, 7};
  const auto group = [&](int i, Vf& d, Vf& bd) {
    Vf r, g, b, a, bi, fr;
    std::memcpy(&r, net[0] + i, sizeof r);
    std::memcpy(&g, net[1] + i, sizeof g);
    std::memcpy(&b, net[2] + i, sizeof b);
    std::memcpy(&a, net[3] + i, sizeof a);
    std::memcpy(&bi, bias + i, sizeof bi);
    std::memcpy(&fr, freq + i, sizeof fr);
    d = (Vf)((Vi)(r - tr) & abs_mask) + (Vf)((Vi)(g - tg) & abs_mask) + (Vf)((Vi)(b - tb) & abs_mask) +
        (Vf)((Vi)(a - ta) & abs_mask);
    bd = d - (bi + fr * sum);
  };
  for (int i = 0; i < NeuQuant::kNetSize; i += 2 * kLanes) {
    Vf d0, bd0, d1, bd1;
    group(i, d0, bd0);
    group(i + kLanes, d1, bd1);
    const Vi idx1 = idx + kLanes;
    d_even.offer(d0, idx);
    b_even.offer(bd0, idx);
    d_odd.offer(d1, idx1);
    b_odd.offer(bd1, idx1);
    idx += 2 * kLanes;
  }
  // The halves merged lane by lane, then the eight lanes; the lower index wins a tie.
  const auto reduce = [](const LaneBest& first, const LaneBest& y) {
    LaneBest x = first;
    const Vi take = (y.value < x.value) | ((y.value == x.value) & (y.index < x.index));
    x.value = take ? y.value : x.value;
    x.index = take ? y.index : x.index;
    float best = x.value[0];
    int at = x.index[0];
    for (int l = 1; l < kLanes; ++l)
      if (x.value[l] < best || (x.value[l] == best && x.index[l] < at)) best = x.value[l], at = x.index[l];
    return at;
  };
  return {reduce(d_even, d_odd), reduce(b_even, b_odd)};
}

// Neurons lo to hi - 1 pulled towards the pixel, neuron n by weight[n - lo]: the winner by the
// full learning rate, its line neighbours less the farther they are.
__attribute__((target_clones("avx2", "default"))) void move_towards(float (*net)[NeuQuant::kNetSize], int lo, int hi,
                                                                    const float* weight, const float* target) {
  for (int c = 0; c < 4; ++c) {
    float* row = net[c];
    const Vf t = Vf{} + target[c];
    int n = lo;
    for (; n + kLanes <= hi; n += kLanes) {
      Vf v, w;
      std::memcpy(&v, row + n, sizeof v);
      std::memcpy(&w, weight + (n - lo), sizeof w);
      v -= w * (v - t);
      std::memcpy(row + n, &v, sizeof v);
    }
    for (; n < hi; ++n) row[n] -= weight[n - lo] * (row[n] - target[c]);
  }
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
  // pull[m]: the pull on a neuron m places from the winner, and the same laid out from
  // -(radius - 1) to radius - 1 for one contiguous pass; recomputed when the rate or the radius
  // changes.
  float pull[kNetSize + 1];
  float span[2 * kNetSize + 1];
  const auto set_weights = [&] {
    const float a = float(alpha) / kAlphaScale;
    pull[0] = a;
    const float r2 = float(radius) * float(radius);
    for (int m = 1; m < radius; ++m) pull[m] = a * (r2 - float(m) * float(m)) / r2;
    const int reach = std::max(radius, 1);
    for (int m = 0; m < reach; ++m) span[reach - 1 + m] = span[reach - 1 - m] = pull[m];
  };
  set_weights();
  const std::size_t stride = visit_stride(pixels);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < samples;) {
    const std::uint8_t* p = rgba.data() + pos * 4;
    const float target[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    // The biases of this pixel's contest are those before its own frequency decay.
    const Winners w = contest_lanes(net_, bias_, freq_, scale_sum_, target);
    scale_ *= 1.0f - kBeta;
    scale_sum_ += kBetaGamma * scale_;
    // The winner's frequency gains beta; its stored part grows by beta / scale_, which would
    // also scale up the bias it already gathered (freq * scale_sum_), so that is taken off.
    const float gain = kBeta / scale_;
    freq_[w.closest] += gain;
    bias_[w.closest] -= kBetaGamma + gain * scale_sum_;
    if ((i & 63) == 63) {
      // Folded back into the arrays before the scale runs out of precision.
      for (int n = 0; n < kNetSize; ++n) {
        bias_[n] += freq_[n] * scale_sum_;
        // A neuron that stops winning decays towards 0; below this its frequency no longer
        // moves its bias, and subnormal floats would slow every later contest many times over.
        freq_[n] = freq_[n] * scale_ < 1e-30f ? 0.0f : freq_[n] * scale_;
      }
      scale_ = 1;
      scale_sum_ = 0;
    }
    const int j = w.biased;
    const int reach = std::max(radius, 1);
    const int lo = std::max(j - reach + 1, 0);
    move_towards(net_, lo, std::min(j + reach, kNetSize), span + (lo - (j - reach + 1)), target);
    pos += stride;
    if (pos >= pixels) pos %= pixels;
    if (++i % delta == 0) {
      alpha -= alpha / alpha_decrease;
      biased_radius -= biased_radius / kRadiusDecrease;
      radius = biased_radius >> kRadiusBiasShift;
      if (radius <= 1) radius = 0;
      set_weights();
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
