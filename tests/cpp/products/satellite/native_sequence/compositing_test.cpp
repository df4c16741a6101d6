#include "velmor/products/satellite/native_sequence/compositing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "../../../simd_targets.hpp"

namespace velmor::products {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
constexpr float kNaN = NAN;

// One output pixel per channel, the value itself (a 1 x 1 window at position 0).
ChannelSamplers constant(const std::map<std::uint8_t, float>& values) {
  ChannelSamplers out;
  for (const auto& [channel, v] : values) {
    ChannelSampler s;
    s.values = {v};
    s.width = 1;
    s.column_positions = {AxisPosition{0, 0, 0.0f}};
    s.row_positions = {AxisPosition{0, 0, 0.0f}};
    out[channel] = std::move(s);
  }
  return out;
}

Rgba pixel(const GoesProduct& product, const std::map<std::uint8_t, float>& values) {
  return native_pixel_rgba(product, goes_rgb_recipe(product), constant(values), 0, 0);
}

TEST(NativePixelRgba, RecipeAndBandColours) {
  using K = GoesProduct::Kind;
  const GoesProduct geocolor{K::GeoColor, 0}, fire{K::FireTemperature, 0}, air{K::AirMass, 0};
  const GoesProduct micro{K::DayNightCloudMicroCombo, 0}, sandwich{K::Sandwich, 0};
  const struct {
    const char* what;
    GoesProduct product;
    std::map<std::uint8_t, float> values;
    Rgba want;
  } cases[] = {
      {"geocolor grey", geocolor, {{1, 0.25f}, {2, 0.25f}, {3, 0.25f}}, {136, 136, 136, 255}},
      {"geocolor bright", geocolor, {{1, 1.2f}, {2, 1.0f}, {3, 0.0f}}, {255, 254, 255, 255}},
      {"geocolor without C03", geocolor, {{1, 0.25f}, {2, 0.25f}}, {0, 0, 0, 0}},
      {"geocolor NaN C01", geocolor, {{1, kNaN}, {2, 0.25f}, {3, 0.25f}}, {0, 0, 0, 0}},
      {"band 13 at 188 K", GoesProduct::band(13), {{13, 188.0f}}, {255, 255, 255, 255}},
      {"band 13 at 195 K", GoesProduct::band(13), {{13, 195.0f}}, {237, 247, 255, 255}},
      {"band 13 at 202 K", GoesProduct::band(13), {{13, 202.0f}}, {218, 239, 254, 255}},
      {"band 13 above 328 K", GoesProduct::band(13), {{13, 340.0f}}, {4, 4, 4, 255}},
      {"band 13 NaN", GoesProduct::band(13), {{13, kNaN}}, {0, 0, 0, 0}},
      {"band 13 missing", GoesProduct::band(13), {}, {0, 0, 0, 0}},
      {"band 2 bright", GoesProduct::band(2), {{2, 1.3f}}, {255, 255, 255, 255}},
      {"band 2 negative", GoesProduct::band(2), {{2, -0.2f}}, {0, 0, 0, 255}},
      {"micro combo without C13", micro, {{2, 0.5f}, {5, 0.2f}, {7, 280.0f}, {15, 270.0f}}, {0, 0, 0, 0}},
      {"sandwich without C03", sandwich, {{13, 250.0f}}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(c.product, c.values), c.want) << c.what;

  EXPECT_EQ(pixel(fire, {{5, 0.1f}, {6, 0.1f}, {7, 303.15f}})[0], 45);
  EXPECT_EQ(pixel(air, {{8, 243.9f}, {10, 250.0f}, {12, 260.0f}, {13, 270.0f}})[2], 0);
  EXPECT_EQ(pixel(air, {{8, 208.5f}, {10, 250.0f}, {12, 260.0f}, {13, 270.0f}})[2], 255);
  // No channel 2: the night colours alone (weight 0), whatever the day channel 5 holds.
  EXPECT_EQ(pixel(micro, {{5, 0.9f}, {7, 280.0f}, {13, 270.0f}, {15, 268.0f}}),
            pixel(micro, {{5, 0.0f}, {7, 280.0f}, {13, 270.0f}, {15, 268.0f}}));
  // A warm channel 13 (tint 0, opacity 0) leaves the grey base: 0.5 reflectance -> byte(50 / 95).
  const std::uint8_t grey = std::uint8_t(std::round(255.0 * (100.0 * double(0.5f) / 95.0)));
  EXPECT_EQ(pixel(sandwich, {{3, 0.5f}, {13, 310.0f}}), (Rgba{grey, grey, grey, 255}));
}

TEST(ComposePixelsParallel, GroupsFollowColumnsThenRows) {
  // Band 13 over a 3 x 2 output whose values are 188 K except at column 1, row 1 (NaN).
  ChannelSampler s;
  s.values = {188, 188, 188, 188, kNaN, 188};
  s.width = 3;
  for (std::uint64_t c = 0; c < 3; ++c) s.column_positions.push_back(AxisPosition{c, c, 0.0f});
  for (std::uint64_t r = 0; r < 2; ++r) s.row_positions.push_back(AxisPosition{r, r, 0.0f});
  ChannelSamplers samplers;
  samplers[13] = s;
  std::vector<std::uint8_t> rgba(24, 7);
  compose_pixels_parallel(GoesProduct::band(13), std::nullopt, samplers, 3, rgba);
  for (std::size_t i = 0; i < 6; ++i) {
    const Rgba want = i == 4 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255};
    EXPECT_EQ((Rgba{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}), want) << "pixel " << i;
  }
}

// The pass over whole rows gives each pixel its own colour: a GeoColor frame whose 1 km channels
// miss values, whose edge columns and rows fall outside the windows or have no position, and
// whose width is no whole number of vectors; then the same without channel 3 (transparent).
TEST(ComposePixelsParallel, GeoColorRowsMatchEachPixel) {
  constexpr std::size_t kWidth = 37, kHeight = 9;
  const auto window = [](std::size_t w, std::size_t h, int seed) {
    ChannelSampler s;
    s.width = w;
    for (std::size_t j = 0; j < h; ++j)
      for (std::size_t i = 0; i < w; ++i)
        s.values.push_back((i * 5 + j * 3 + seed) % 23 == 0 ? kNaN : 0.02f * float((i * 7 + j * 11 + seed) % 50));
    return s;
  };
  // Output column c sits at cell c / scale - 1 of the window: the first far before it, the
  // second without a position, the last few past its end.
  const auto positions = [](std::size_t count, float scale) {
    std::vector<std::optional<AxisPosition>> out;
    for (std::size_t c = 0; c < count; ++c) {
      if (c == 1) {
        out.push_back(std::nullopt);
        continue;
      }
      const float x = float(c) / scale - 1.0f;
      const std::uint64_t lower = x < 0 ? std::uint64_t(1) << 40 : std::uint64_t(x);
      out.push_back(AxisPosition{lower, lower + 1, x < 0 ? 0.0f : x - std::floor(x)});
    }
    return out;
  };
  ChannelSamplers samplers;
  for (std::uint8_t channel : {1, 2, 3}) {
    const bool fine = channel == 2;
    ChannelSampler s = window(fine ? 34 : 16, fine ? 6 : 3, channel);
    s.column_positions = positions(kWidth, fine ? 1.0f : 2.0f);
    s.row_positions = positions(kHeight - 1, fine ? 1.0f : 2.0f);  // the last row has none
    samplers[channel] = std::move(s);
  }
  const GoesProduct geocolor{GoesProduct::Kind::GeoColor, 0};
  // Every vector unit, each on the full frame and then on the frame without channel 3.
  test::for_each_simd_target([&] {
    ChannelSamplers frame = samplers;
    for (bool with_c3 : {true, false}) {
      if (!with_c3) frame.erase(3);
      std::vector<std::uint8_t> rgba(kWidth * kHeight * 4, 7);
      compose_pixels_parallel(geocolor, RgbRecipe::GeoColor, frame, kWidth, rgba);
      std::size_t opaque = 0;
      for (std::size_t r = 0; r < kHeight; ++r)
        for (std::size_t c = 0; c < kWidth; ++c) {
          const std::uint8_t* p = rgba.data() + (r * kWidth + c) * 4;
          const Rgba got{p[0], p[1], p[2], p[3]};
          ASSERT_EQ(got, native_pixel_rgba(geocolor, RgbRecipe::GeoColor, frame, c, r)) << c << ", " << r;
          opaque += got[3] == 255;
        }
      if (with_c3)
        EXPECT_GT(opaque, kWidth * kHeight / 2);
      else
        EXPECT_EQ(opaque, 0u);
    }
  });
}

}  // namespace
}  // namespace velmor::products
