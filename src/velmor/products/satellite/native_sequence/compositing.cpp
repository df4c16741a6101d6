#include "velmor/products/satellite/native_sequence/compositing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "velmor/products/satellite/imagery/band.hpp"
#include "velmor/products/satellite/native_sequence/sample_lanes.hpp"

namespace velmor::products {

namespace {

// The channels a pixel reads, each sampler looked up once per frame rather than per pixel.
struct PixelRule {
  std::optional<RgbRecipe> recipe;
  std::uint8_t band = 0;  // the single band when there is no recipe
  std::array<std::uint8_t, 17> channels{};
  std::size_t channel_count = 0;
  std::array<const ChannelSampler*, 17> samplers{};
};

PixelRule pixel_rule(const GoesProduct& product, std::optional<RgbRecipe> recipe, const ChannelSamplers& samplers) {
  PixelRule rule;
  rule.recipe = recipe;
  const auto add = [&](std::uint8_t channel) {
    if (channel == 0 || channel > 16) return;
    rule.channels[rule.channel_count++] = channel;
    const auto it = samplers.find(channel);
    rule.samplers[channel] = it == samplers.end() ? nullptr : &it->second;
  };
  if (recipe) {
    for (std::uint8_t c : rgb_recipe_channels(*recipe)) add(c);
  } else {
    rule.band = product.channel;
    add(product.channel);
  }
  return rule;
}

std::uint32_t colour_of(const PixelRule& rule, const ChannelValues& values);

std::uint32_t pixel_colour(const PixelRule& rule, std::size_t column, std::size_t row) {
  ChannelValues values;
  values.fill(NAN);
  for (std::size_t k = 0; k < rule.channel_count; ++k) {
    const std::uint8_t c = rule.channels[k];
    if (const ChannelSampler* s = rule.samplers[c]) values[c] = sample_channel_pixel(*s, column, row);
  }
  return colour_of(rule, values);
}

void store(std::uint8_t* out, std::uint32_t c) {
  out[0] = std::uint8_t(c), out[1] = std::uint8_t(c >> 8), out[2] = std::uint8_t(c >> 16),
  out[3] = std::uint8_t(c >> 24);
}

std::uint32_t colour_of(const PixelRule& rule, const ChannelValues& values) {
  if (rule.recipe) return rgb_pixel_from_values(*rule.recipe, values);
  if (rule.channel_count == 0) return 0;
  const float v = values[rule.band];
  return std::isfinite(v) ? native_band_color(rule.band, v) : 0u;
}

// One output column or row of one channel, checked once: `fast` when the position is present
// and both of its cells lie inside the window, so a pixel reads the four corners directly;
// otherwise the pixel takes the checked path (absent, or indices that saturate out). The
// weight of the lower cell is kept beside the fraction, the blend's own 1 - f.
struct Tap {
  std::int32_t lower = 0, upper = 0;
  float fraction = 0, rest = 1;
  bool present = false, fast = false;
};

std::vector<Tap> taps(const std::vector<std::optional<AxisPosition>>& positions, std::size_t extent,
                      std::size_t count) {
  std::vector<Tap> out(std::max(positions.size(), count));
  const std::size_t limit = std::min<std::size_t>(extent, INT32_MAX);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::optional<AxisPosition>& p = positions[i];
    if (!p) continue;
    out[i].present = true;
    if (p->lower < limit && p->upper < limit)
      out[i] = Tap{std::int32_t(p->lower), std::int32_t(p->upper), p->fraction, 1.0f - p->fraction, true, true};
  }
  return out;
}

// A channel's taps, the columns also laid out for the lanes: a column off the fast path reads
// cell 0 there and is sampled again on the checked path.
struct ChannelTaps {
  std::uint8_t channel = 0;
  const ChannelSampler* sampler = nullptr;
  std::vector<Tap> columns, rows;
  std::vector<std::int32_t> lower, upper;
  std::vector<float> fraction, rest;
  std::vector<std::size_t> checked, absent;  // the columns off the fast path, with a position or without

  ChannelTaps(std::uint8_t c, const ChannelSampler& s, std::size_t width, std::size_t height)
      : channel(c),
        sampler(&s),
        columns(taps(s.column_positions, s.width, width)),
        rows(taps(s.row_positions, s.width == 0 ? 0 : s.values.size() / s.width, height)),
        lower(width),
        upper(width),
        fraction(width),
        rest(width) {
    for (std::size_t i = 0; i < width; ++i) {
      const Tap& t = columns[i];
      if (t.fast)
        lower[i] = t.lower, upper[i] = t.upper, fraction[i] = t.fraction, rest[i] = t.rest;
      else
        (t.present ? checked : absent).push_back(i);
    }
  }
};

// One channel's values along output row r, columns [0, out.size()).
void sample_row(const ChannelTaps& t, std::size_t r, std::span<float> out) {
  const Tap& ry = t.rows[r];
  const ChannelSampler& s = *t.sampler;
  if (!ry.present) {
    std::fill(out.begin(), out.end(), NAN);
    return;
  }
  if (!ry.fast) {
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = t.columns[c].present ? sample_channel_pixel(s, c, r) : NAN;
    return;
  }
  const float* r0 = s.values.data() + std::size_t(ry.lower) * s.width;
  const float* r1 = s.values.data() + std::size_t(ry.upper) * s.width;
  sample_lanes::blend_row(r0, r1, t.lower.data(), t.upper.data(), t.fraction.data(), t.rest.data(), ry.fraction,
                          ry.rest, out.size(), out.data());
  for (std::size_t c : t.absent) out[c] = NAN;
  for (std::size_t c : t.checked) out[c] = sample_channel_pixel(s, c, r);
}

}  // namespace

std::array<std::uint8_t, 4> native_pixel_rgba(const GoesProduct& product, std::optional<RgbRecipe> recipe,
                                              const ChannelSamplers& samplers, std::size_t column, std::size_t row) {
  std::array<std::uint8_t, 4> out{};
  store(out.data(), pixel_colour(pixel_rule(product, recipe, samplers), column, row));
  return out;
}

void compose_pixels_parallel(const GoesProduct& product, std::optional<RgbRecipe> recipe,
                             const ChannelSamplers& samplers, std::uint32_t width, std::span<std::uint8_t> rgba) {
  if (width == 0) return;
  const PixelRule rule = pixel_rule(product, recipe, samplers);
  const std::size_t row_bytes = std::size_t(width) * 4;
  const std::size_t rows = rgba.size() / row_bytes;
  // Positions are checked once per output column and row, so that a pixel costs four reads and
  // a blend per channel; the values are those of sample_channel_pixel.
  std::vector<ChannelTaps> channels;
  for (std::size_t k = 0; k < rule.channel_count; ++k) {
    const std::uint8_t c = rule.channels[k];
    const ChannelSampler* s = rule.samplers[c];
    if (!s) continue;
    channels.emplace_back(c, *s, width, rows);
  }
  // GeoColor runs over whole rows; any other rule goes pixel by pixel through its colour.
  const bool geocolor = recipe == RgbRecipe::GeoColor;
  std::array<int, 17> slot{};
  slot.fill(-1);
  for (std::size_t k = 0; k < channels.size(); ++k) slot[channels[k].channel] = int(k);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& range) {
    // One row of samples per channel, and a row of NaN for a channel without a sampler.
    std::vector<float> samples((channels.size() + 1) * width);
    const std::span<float> missing(samples.data() + channels.size() * width, width);
    std::fill(missing.begin(), missing.end(), NAN);
    const auto row_of = [&](std::uint8_t channel) -> std::span<const float> {
      const int k = slot[channel];
      return k < 0 ? missing : std::span<const float>(samples.data() + std::size_t(k) * width, width);
    };
    std::vector<std::uint32_t> colours(width);
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      for (std::size_t k = 0; k < channels.size(); ++k)
        sample_row(channels[k], r, std::span<float>(samples.data() + k * width, width));
      if (geocolor) {
        geocolor_pixels(row_of(1), row_of(2), row_of(3), colours);
      } else {
        ChannelValues values;
        values.fill(NAN);
        for (std::size_t c = 0; c < width; ++c) {
          for (std::size_t k = 0; k < channels.size(); ++k) values[channels[k].channel] = samples[k * width + c];
          colours[c] = colour_of(rule, values);
        }
      }
      std::uint8_t* out = rgba.data() + r * row_bytes;
      for (std::size_t c = 0; c < width; ++c, out += 4) store(out, colours[c]);
    }
  });
}

}  // namespace velmor::products
