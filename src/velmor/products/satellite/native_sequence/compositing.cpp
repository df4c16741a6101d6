#include "velmor/products/satellite/native_sequence/compositing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

#include "velmor/products/satellite/imagery/band.hpp"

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

std::uint32_t pixel_colour(const PixelRule& rule, std::size_t column, std::size_t row) {
  ChannelValues values;
  values.fill(NAN);
  for (std::size_t k = 0; k < rule.channel_count; ++k) {
    const std::uint8_t c = rule.channels[k];
    if (const ChannelSampler* s = rule.samplers[c]) values[c] = sample_channel_pixel(*s, column, row);
  }
  if (rule.recipe) return rgb_pixel_from_values(*rule.recipe, values);
  if (rule.channel_count == 0) return 0;
  const float v = values[rule.band];
  return std::isfinite(v) ? native_band_color(rule.band, v) : 0u;
}

void store(std::uint8_t* out, std::uint32_t c) {
  out[0] = std::uint8_t(c), out[1] = std::uint8_t(c >> 8), out[2] = std::uint8_t(c >> 16),
  out[3] = std::uint8_t(c >> 24);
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
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      std::uint8_t* out = rgba.data() + r * row_bytes;
      for (std::size_t c = 0; c < width; ++c, out += 4) store(out, pixel_colour(rule, c, r));
    }
  });
}

}  // namespace velmor::products
