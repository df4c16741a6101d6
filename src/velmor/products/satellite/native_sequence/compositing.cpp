#include "velmor/products/satellite/native_sequence/compositing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
// otherwise the pixel takes the checked path (absent, or indices that saturate out).
struct Tap {
  std::size_t lower = 0, upper = 0;
  float fraction = 0;
  bool present = false, fast = false;
};

std::vector<Tap> taps(const std::vector<std::optional<AxisPosition>>& positions, std::size_t extent) {
  std::vector<Tap> out(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::optional<AxisPosition>& p = positions[i];
    if (!p) continue;
    out[i].present = true;
    if (p->lower < extent && p->upper < extent)
      out[i] = Tap{std::size_t(p->lower), std::size_t(p->upper), p->fraction, true, true};
  }
  return out;
}

struct ChannelTaps {
  std::uint8_t channel = 0;
  const ChannelSampler* sampler = nullptr;
  std::vector<Tap> columns, rows;
};

// sample_channel_pixel's blend over corners already known to be inside the window.
inline float blend(float s00, float s10, float s01, float s11, float fx, float fy) {
  if (std::isfinite(s00) && std::isfinite(s10) && std::isfinite(s01) && std::isfinite(s11)) {
    const float top = s00 * (1.0f - fx) + s10 * fx;
    const float bottom = s01 * (1.0f - fx) + s11 * fx;
    return bottom * fy + top * (1.0f - fy);
  }
  if (std::isfinite(s00)) return s00;
  if (std::isfinite(s10)) return s10;
  if (std::isfinite(s01)) return s01;
  if (std::isfinite(s11)) return s11;
  return NAN;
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
    const std::size_t window_rows = s->width == 0 ? 0 : s->values.size() / s->width;
    ChannelTaps t{c, s, taps(s->column_positions, s->width), taps(s->row_positions, window_rows)};
    t.columns.resize(std::max<std::size_t>(t.columns.size(), width));
    t.rows.resize(std::max<std::size_t>(t.rows.size(), rows));
    channels.push_back(std::move(t));
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& range) {
    ChannelValues values;
    values.fill(NAN);
    // The row's two window rows of each channel, looked up once per row.
    struct RowTap {
      const float* r0 = nullptr;
      const float* r1 = nullptr;
      const Tap* row = nullptr;
    };
    std::array<RowTap, 17> row_taps{};
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      for (std::size_t k = 0; k < channels.size(); ++k) {
        const ChannelTaps& t = channels[k];
        const Tap& ry = t.rows[r];
        const float* base = t.sampler->values.data();
        row_taps[k] = ry.fast ? RowTap{base + ry.lower * t.sampler->width, base + ry.upper * t.sampler->width, &ry}
                              : RowTap{nullptr, nullptr, &ry};
      }
      std::uint8_t* out = rgba.data() + r * row_bytes;
      for (std::size_t c = 0; c < width; ++c, out += 4) {
        for (std::size_t k = 0; k < channels.size(); ++k) {
          const ChannelTaps& t = channels[k];
          const Tap& cx = t.columns[c];
          const RowTap& rt = row_taps[k];
          float v = NAN;
          if (cx.fast && rt.r0) {
            v = blend(rt.r0[cx.lower], rt.r0[cx.upper], rt.r1[cx.lower], rt.r1[cx.upper], cx.fraction,
                      rt.row->fraction);
          } else if (cx.present && rt.row->present) {
            v = sample_channel_pixel(*t.sampler, c, r);
          }
          values[t.channel] = v;
        }
        store(out, colour_of(rule, values));
      }
    }
  });
}

}  // namespace velmor::products
