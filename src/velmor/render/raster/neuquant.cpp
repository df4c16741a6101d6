// Highway compiles the learning loop once per x86 target and picks the best one the CPU
// supports at the first call.
#include "velmor/render/raster/neuquant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/raster/neuquant.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#ifndef VELMOR_NEUQUANT_SCALAR
#define VELMOR_NEUQUANT_SCALAR
namespace velmor::render::neuquant_lanes {
namespace {

constexpr int kNetSize = NeuQuant::kNetSize;
constexpr int kCycles = 100;          // learning is cut into this many cycles of decay
constexpr int kRadiusDecrease = 30;   // the neighbourhood shrinks by 1/30 a cycle
constexpr int kRadiusBiasShift = 6;   // radius kept in 1/64 steps
constexpr float kBeta = 1.0f / 1024;  // how fast a neuron's winning frequency follows
constexpr float kBetaGamma = 1.0f;    // bias gained per unit of frequency, in channel units
constexpr int kAlphaScale = 1 << 10;  // learning rate kept in 1/1024 steps
constexpr int kPrimes[] = {499, 491, 487, 503};

// Neurons are kept in 16 bits, in 1/128 channel units (255 x 128 still fits), and pulled by
// weights in 1/32768. The contest runs on copies in 1/32 channel units, so the largest
// distance, 4 x 255 x 32, still fits; biases are in 1/32 channel units too, frequencies in
// 1/16384 and the bias sum in 1/128, so their product's high half is again in 1/32 units.
constexpr int kNeuronShift = 7;
constexpr int kContestShift = 5;
constexpr float kUnit = 32.0f;
constexpr float kWeightUnit = 32768.0f;
constexpr float kFreqUnit = 16384.0f;
constexpr float kSumUnit = 128.0f;

// The pull of the winner on its line neighbours, centred at kCentre and zero beyond the
// neighbourhood, so an update may run over whole lanes around it.
constexpr int kCentre = 2 * kNetSize;
constexpr int kWeights = 4 * kNetSize + 64;

// A stride through the pixels that is prime to their count, so every pixel comes up in turn
// without the picture's rows lining up with the visits.
std::size_t visit_stride(std::size_t pixels) {
  if (pixels < std::size_t(kPrimes[3])) return 1;
  for (int p : kPrimes)
    if (pixels % std::size_t(p) != 0) return std::size_t(p);
  return std::size_t(kPrimes[3]);
}

// v in the given units, rounded to the nearest (ties to even) and held to 16 bits.
// (Adding and taking off 1.5 x 2^23 rounds any float below 2^22 in magnitude so.) Plain
// comparisons, not fmin and fmax, which would be library calls inside the learning loop.
[[gnu::always_inline]] inline std::int16_t to_fixed(float v, float unit) {
  constexpr float kRound = 12582912.0f;
  float x = v * unit;
  x = x < -32768.0f ? -32768.0f : x;
  x = x > 32767.0f ? 32767.0f : x;
  return std::int16_t((x + kRound) - kRound);
}

}  // namespace

// One array per channel, so the contest runs over the neurons in vector lanes. Frequencies and
// biases are kept lazily: neuron i's frequency is freq[i] * scale and its bias
// bias[i] + freq[i] * scale_sum, where the two scalars follow the same course between folds,
// so the decay of all 256 every step costs a table look-up.
struct Network {
  alignas(64) std::int16_t net[4][kNetSize];
  alignas(64) float bias[kNetSize];
  alignas(64) float freq[kNetSize];
  alignas(64) std::int16_t net16[4][kNetSize];
  alignas(64) std::int16_t bias16[kNetSize];
  alignas(64) std::int16_t freq16[kNetSize];
  alignas(64) std::int16_t weight[kWeights];

  void refresh_bias(int i) {
    bias16[i] = to_fixed(bias[i], kUnit);
    freq16[i] = to_fixed(freq[i], kFreqUnit);
  }
};

}  // namespace velmor::render::neuquant_lanes
#endif  // VELMOR_NEUQUANT_SCALAR

HWY_BEFORE_NAMESPACE();
namespace velmor::render::neuquant_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<std::int16_t>;
using V16 = hn::Vec<D16>;
using DF = hn::ScalableTag<float>;

// The distance of the neurons [i, i + lanes) to the pixel and the same less each one's bias.
HWY_INLINE void group_distances(const Network& n, std::size_t i, const V16* target, V16 sum, V16& dist, V16& biased) {
  const D16 d;
  dist = hn::Add(hn::Add(hn::Abs(hn::Sub(hn::Load(d, n.net16[0] + i), target[0])),
                         hn::Abs(hn::Sub(hn::Load(d, n.net16[1] + i), target[1]))),
                 hn::Add(hn::Abs(hn::Sub(hn::Load(d, n.net16[2] + i), target[2])),
                         hn::Abs(hn::Sub(hn::Load(d, n.net16[3] + i), target[3]))));
  const V16 bias = hn::SaturatedAdd(hn::Load(d, n.bias16 + i), hn::MulHigh(hn::Load(d, n.freq16 + i), sum));
  biased = hn::SaturatedSub(dist, bias);
}

#if HWY_TARGET != HWY_SCALAR
// Lane-wise minimum of the two halves of v, down to one 128-bit block.
template <class D>
HWY_INLINE auto fold_to_block(D d, hn::Vec<D> v) {
  if constexpr (hn::MaxLanes(D()) > 4) {
    const hn::Half<D> half;
    return fold_to_block(half, hn::Min(hn::LowerHalf(half, v), hn::UpperHalf(half, v)));
  } else {
    return v;
  }
}
#endif

// The neurons of the least distance and of the least biased distance, the lowest index among
// equals. Every lane's (value, index) pair is one 32-bit key, value in the high half; the two
// criteria's keys sit side by side in 64 bits and are folded together.
HWY_INLINE void least(V16 dist, V16 dist_at, V16 biased, V16 biased_at, int& closest, int& winner) {
#if HWY_TARGET == HWY_SCALAR
  closest = int(hn::GetLane(dist_at));
  winner = int(hn::GetLane(biased_at));
#else
  const hn::RepartitionToWide<D16> d32;
  const auto kd = hn::Min(hn::ZipLower(d32, dist_at, dist), hn::ZipUpper(d32, dist_at, dist));
  const auto kb = hn::Min(hn::ZipLower(d32, biased_at, biased), hn::ZipUpper(d32, biased_at, biased));
  auto both = fold_to_block(d32, hn::Min(hn::InterleaveLower(d32, kd, kb), hn::InterleaveUpper(d32, kd, kb)));
  both = hn::Min(both, hn::Shuffle1032(both));
  closest = int(hn::GetLane(both) & 0xFFFF);
  winner = int(hn::ExtractLane(both, 1) & 0xFFFF);
#endif
}

// Entry i of a 16-bit row moved by `change` (held to 16 bits) through its whole lanes, so the
// contest's next loads take it straight from the store.
HWY_INLINE void add_to_lane(std::int16_t* row, int i, std::int16_t change) {
  const D16 d;
  const std::size_t at = std::size_t(i) / hn::Lanes(d) * hn::Lanes(d);
  const auto here = hn::Eq(hn::Iota(d, 0), hn::Set(d, std::int16_t(std::size_t(i) - at)));
  const V16 v = hn::Load(d, row + at);
  hn::Store(hn::IfThenElse(here, hn::SaturatedAdd(v, hn::Set(d, change)), v), d, row + at);
}

// The same as to_fixed, lane by lane.
HWY_INLINE hn::Vec<hn::Rebind<std::int16_t, DF>> to_lanes(hn::Vec<DF> v, hn::Vec<DF> unit) {
  const DF df;
  const auto x = hn::Min(hn::Max(hn::Mul(v, unit), hn::Set(df, -32768.0f)), hn::Set(df, 32767.0f));
  return hn::DemoteTo(hn::Rebind<std::int16_t, DF>(), hn::ConvertTo(hn::Rebind<std::int32_t, DF>(), hn::Round(x)));
}

void Learn(Network& n, const std::uint8_t* rgba, std::size_t pixels, int sample_step) {
  const D16 d;
  const DF df;
  const hn::Rebind<std::int16_t, DF> dh;
  const std::size_t lanes = hn::Lanes(d), flanes = hn::Lanes(df);
  const std::size_t samples = pixels / std::size_t(sample_step);
  const std::size_t delta = std::max<std::size_t>(samples / kCycles, 1);
  const int alpha_decrease = 30 + (sample_step - 1) / 3;
  int alpha = kAlphaScale;
  int biased_radius = (kNetSize >> 3) << kRadiusBiasShift;
  int radius = biased_radius >> kRadiusBiasShift;
  if (radius <= 1) radius = 0;
  // weight[kCentre + m]: the pull on a neuron m places from the winner; recomputed when the
  // rate or the radius changes.
  const auto set_weights = [&] {
    std::fill(n.weight, n.weight + kWeights, std::int16_t(0));
    const float a = float(alpha) / kAlphaScale;
    const float r2 = float(radius) * float(radius);
    n.weight[kCentre] = to_fixed(a, kWeightUnit);
    for (int m = 1; m < radius; ++m)
      n.weight[kCentre + m] = n.weight[kCentre - m] = to_fixed(a * (r2 - float(m) * float(m)) / r2, kWeightUnit);
  };
  set_weights();
  const std::size_t stride = visit_stride(pixels);
  const V16 group_step = hn::Set(d, std::int16_t(lanes));
  const V16 iota = hn::Iota(d, 0);
  const auto tiny = hn::Set(df, 1e-30f);
  const V16 round_contest = hn::Set(d, std::int16_t(1 << (kNeuronShift - kContestShift - 1)));
  const auto bias_unit = hn::Set(df, kUnit), freq_unit = hn::Set(df, kFreqUnit);
  // The decay of the frequencies runs the same 64 steps between folds, so its scalars are
  // worked out once (by the same operations, so to the same bits) instead of at every pixel.
  struct DecayStep {
    float gain, lost;
    std::int16_t sum16, gain16, lost16;
  };
  DecayStep decay[64];
  float fold_scale = 1, fold_sum = 0;
  for (int k = 0; k < 64; ++k) {
    decay[k].sum16 = to_fixed(fold_sum, kSumUnit);
    fold_scale *= 1.0f - kBeta;
    fold_sum += kBetaGamma * fold_scale;
    decay[k].gain = kBeta / fold_scale;
    decay[k].lost = kBetaGamma + decay[k].gain * fold_sum;
    decay[k].gain16 = to_fixed(decay[k].gain, kFreqUnit);
    decay[k].lost16 = to_fixed(-decay[k].lost, kUnit);
  }
  // The visits jump across the picture, so every pixel is a cache miss unless fetched ahead.
  constexpr std::size_t kAhead = 8;
  std::size_t pos = 0, to_next_cycle = delta, ahead = 0;
  for (std::size_t k = 0; k < kAhead; ++k) ahead = (ahead + stride) % pixels;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::uint8_t* p = rgba + pos * 4;
    hwy::Prefetch(rgba + ahead * 4);
    ahead += stride;
    if (ahead >= pixels) ahead -= pixels;
    const V16 target[4] = {
        hn::Set(d, std::int16_t(p[0] << kContestShift)), hn::Set(d, std::int16_t(p[1] << kContestShift)),
        hn::Set(d, std::int16_t(p[2] << kContestShift)), hn::Set(d, std::int16_t(p[3] << kContestShift))};
    // The biases of this pixel's contest are those before its own frequency decay. Each lane
    // keeps its first least value, so ties go to the lower index as in a plain loop.
    const DecayStep& step = decay[i & 63];
    const V16 sum = hn::Set(d, step.sum16);
    V16 best_d, best_b;
    group_distances(n, 0, target, sum, best_d, best_b);
    V16 at_d = hn::Zero(d), at_b = hn::Zero(d), group = group_step;
    for (std::size_t g = lanes; g < std::size_t(kNetSize); g += lanes) {
      V16 dist, biased;
      group_distances(n, g, target, sum, dist, biased);
      // The least values through Min, which keeps their chain from group to group short.
      at_d = hn::IfThenElse(hn::Lt(dist, best_d), group, at_d);
      best_d = hn::Min(dist, best_d);
      at_b = hn::IfThenElse(hn::Lt(biased, best_b), group, at_b);
      best_b = hn::Min(biased, best_b);
      group = hn::Add(group, group_step);
    }
    int closest, j;
    least(best_d, hn::Add(at_d, iota), best_b, hn::Add(at_b, iota), closest, j);

    // The winner's frequency gains beta; its stored part grows by beta / scale, which would
    // also scale up the bias it already gathered (freq * scale_sum), so that is taken off.
    // The contest's copies move by the same amounts, rounded; they are taken afresh from the
    // floats at every fold, so their rounding never gathers over more than 64 steps. The
    // amounts do not wait for the winner, which keeps them off the path from one contest to
    // the next.
    n.freq[closest] += step.gain;
    n.bias[closest] -= step.lost;
    add_to_lane(n.bias16, closest, step.lost16);
    add_to_lane(n.freq16, closest, step.gain16);
    if ((i & 63) == 63) {
      // Folded back into the arrays before the scale runs out of precision.
      const auto scale = hn::Set(df, fold_scale), scale_sum = hn::Set(df, fold_sum);
      for (std::size_t k = 0; k < std::size_t(kNetSize); k += flanes) {
        const auto f = hn::Load(df, n.freq + k);
        const auto b = hn::Add(hn::Load(df, n.bias + k), hn::Mul(f, scale_sum));
        // A neuron that stops winning decays towards 0; below this its frequency no longer
        // moves its bias, and subnormal floats would slow every later step many times over.
        const auto decayed = hn::Mul(f, scale);
        const auto kept = hn::IfThenZeroElse(hn::Lt(decayed, tiny), decayed);
        hn::Store(b, df, n.bias + k);
        hn::Store(kept, df, n.freq + k);
        hn::Store(to_lanes(b, bias_unit), dh, n.bias16 + k);
        hn::Store(to_lanes(kept, freq_unit), dh, n.freq16 + k);
      }
    }

    // Neurons j - reach + 1 to j + reach - 1 pulled towards the pixel: the winner by the full
    // learning rate, its line neighbours less the farther they are; whole lanes around them
    // move by a weight of zero, which leaves them as they are.
    const int reach = std::max(radius, 1);
    const std::size_t hi = std::size_t(std::min(j + reach, kNetSize));
    const std::int16_t* weight = n.weight + kCentre - j;
    for (std::size_t x = std::size_t(std::max(j - reach + 1, 0)) / lanes * lanes; x < hi; x += lanes) {
      const V16 w = hn::LoadU(d, weight + x);
      for (int c = 0; c < 4; ++c) {
        // v - w (v - t), the product rounded; the difference of two colours fits 16 bits.
        V16 v = hn::Load(d, n.net[c] + x);
        v = hn::Sub(v, hn::MulFixedPoint15(hn::Sub(v, hn::Set(d, std::int16_t(p[c] << kNeuronShift))), w));
        hn::Store(v, d, n.net[c] + x);
        hn::Store(hn::ShiftRight<kNeuronShift - kContestShift>(hn::Add(v, round_contest)), d, n.net16[c] + x);
      }
    }

    pos += stride;
    if (pos >= pixels) pos -= pixels;
    if (--to_next_cycle == 0) {
      to_next_cycle = delta;
      alpha -= alpha / alpha_decrease;
      biased_radius -= biased_radius / kRadiusDecrease;
      radius = biased_radius >> kRadiusBiasShift;
      if (radius <= 1) radius = 0;
      set_weights();
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::neuquant_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render {

namespace neuquant_lanes {
HWY_EXPORT(Learn);
}  // namespace neuquant_lanes

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int sample_step) {
  auto net = std::make_unique<neuquant_lanes::Network>();
  neuquant_lanes::Network& n = *net;
  for (int i = 0; i < kNetSize; ++i) {
    const int v = i * 256 / kNetSize;
    n.net[0][i] = n.net[1][i] = n.net[2][i] = std::int16_t(v << neuquant_lanes::kNeuronShift);
    n.net[3][i] = std::int16_t((i < 16 ? i * 16 : 255) << neuquant_lanes::kNeuronShift);
    n.freq[i] = 1.0f / kNetSize;
    n.bias[i] = 0;
    for (int c = 0; c < 4; ++c)
      n.net16[c][i] = std::int16_t(n.net[c][i] >> (neuquant_lanes::kNeuronShift - neuquant_lanes::kContestShift));
    n.refresh_bias(i);
  }
  const std::size_t pixels = rgba.size() / 4;
  if (pixels > 0) HWY_DYNAMIC_DISPATCH(neuquant_lanes::Learn)(n, rgba.data(), pixels, std::max(sample_step, 1));
  for (int i = 0; i < kNetSize; ++i)
    for (int c = 0; c < 4; ++c)
      palette_[std::size_t(i) * 4 + c] = std::uint8_t(std::clamp(
          (n.net[c][i] + (1 << (neuquant_lanes::kNeuronShift - 1))) >> neuquant_lanes::kNeuronShift, 0, 255));
  build_index();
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
  // A free slot holds a key no colour has.
  std::vector<std::uint64_t> keys(kSlots, ~std::uint64_t(0));
  std::vector<std::uint8_t> values(kSlots, 0);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    const std::uint32_t key =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    const std::size_t slot = (key * 2654435761u) >> 20;
    if (keys[slot] == key) {
      out[i] = values[slot];
      continue;
    }
    const std::uint8_t idx = index_of(p[0], p[1], p[2], p[3]);
    keys[slot] = key;
    values[slot] = idx;
    out[i] = idx;
  }
  return out;
}

}  // namespace velmor::render
#endif  // HWY_ONCE
