/*
 * Checks the RGB composite recipes as packed 32-bit pixels: fixed inputs against known bytes, the
 * batched GeoColor routine against the one-pixel one, and the recipe table against the product
 * slugs. Inputs pass through a per-channel array in which NaN marks a missing channel, and results
 * are unpacked into four integers for comparison. A pixel that cannot be made is expected as four
 * zeros, alpha included, which sets it apart from opaque black.
 */
#include "velmor/products/satellite/rgb/recipes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../../../simd_targets.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::products {
namespace {

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};
Px px(std::uint32_t c) { return {render::red_of(c), render::green_of(c), render::blue_of(c), render::alpha_of(c)}; }
// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison prints the
// four numbers.
void PrintTo(const Px& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")"; }

// The array is indexed by the channel number itself, with no shift to zero. Channels absent from
// the map stay NaN, so a case drops a channel just by not listing it.
ChannelValues channels(std::map<int, float> v) {
  ChannelValues out;
  out.fill(NAN);
  for (auto [c, x] : v) out[c] = x;
  return out;
}

// In the GeoColor, AirMass and Sandwich cases one missing input blanks the whole pixel, as does
// the infinite C05 of the fire case. The micro combo differs: it needs C13, but with C13 alone it
// stays opaque and the other two colours are 0.
TEST(RgbRecipes, PixelsOfEveryRecipe) {
  struct Case {
    const char* name;
    RgbRecipe recipe;
    std::map<int, float> values;
    Px want;
  };
  // The Sandwich inputs are built backwards: C03 = 100 / 255 * 0.95 comes out as grey 100, and C13
  // at 303.15, 253.15 and 203.15 gives the bytes that CloudTint expects for 0, 0.5 and 1. The last
  // two rows expect a blank pixel although their inputs are finite.
  const std::vector<Case> cases = {
      {"geocolor", RgbRecipe::GeoColor, {{1, 0.2f}, {2, 0.3f}, {3, 0.5f}}, {148, 142, 123, 255}},
      {"geocolor no C02", RgbRecipe::GeoColor, {{1, 0.2f}, {3, 0.5f}}, {0, 0, 0, 0}},
      {"geocolor no C03", RgbRecipe::GeoColor, {{1, 0.2f}, {2, 0.3f}}, {0, 0, 0, 0}},
      {"geocolor bright", RgbRecipe::GeoColor, {{1, 1.4f}, {2, 1.2f}, {3, 1.1f}}, {255, 255, 255, 255}},
      {"airmass", RgbRecipe::AirMass, {{8, 240}, {10, 250}, {12, 260}, {13, 270}}, {154, 170, 28, 255}},
      {"airmass no C12", RgbRecipe::AirMass, {{8, 240}, {10, 250}, {13, 270}}, {0, 0, 0, 0}},
      {"fire", RgbRecipe::FireTemperature, {{7, 330}, {6, 0.5f}, {5, 0.3f}}, {223, 128, 102, 255}},
      {"fire infinite C05", RgbRecipe::FireTemperature, {{7, 330}, {6, 0.5f}, {5, INFINITY}}, {0, 0, 0, 0}},
      {"dust", RgbRecipe::Dust, {{15, 279}, {13, 280}, {14, 260}, {11, 250}}, {156, 195, 174, 255}},
      {"sandwich warm", RgbRecipe::Sandwich, {{3, 100.0f / 255.0f * 0.95f}, {13, 303.15f}}, {100, 100, 100, 255}},
      {"sandwich cold", RgbRecipe::Sandwich, {{3, 100.0f / 255.0f * 0.95f}, {13, 203.15f}}, {188, 198, 201, 255}},
      {"sandwich middle", RgbRecipe::Sandwich, {{3, 100.0f / 255.0f * 0.95f}, {13, 253.15f}}, {126, 120, 111, 255}},
      {"sandwich no C03", RgbRecipe::Sandwich, {{13, 253.15f}}, {0, 0, 0, 0}},
      {"sandwich no C13", RgbRecipe::Sandwich, {{3, 0.4f}}, {0, 0, 0, 0}},
      {"micro combo",
       RgbRecipe::DayNightCloudMicroCombo,
       {{13, 250}, {15, 248}, {7, 250}, {2, 0.09f}, {5, 0.13f}},
       {124, 37, 116, 255}},
      {"micro combo C13 only", RgbRecipe::DayNightCloudMicroCombo, {{13, 250}}, {124, 0, 0, 255}},
      {"micro combo no C13", RgbRecipe::DayNightCloudMicroCombo, {{15, 248}, {7, 250}, {2, 0.09f}}, {0, 0, 0, 0}},
      {"day cloud phase", RgbRecipe::DayCloudPhase, {{2, 0.3f}, {5, 0.2f}, {13, 250}}, {0, 0, 0, 0}},
      {"natural color", RgbRecipe::NaturalColor, {{1, 0.2f}, {2, 0.3f}, {3, 0.5f}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(px(rgb_pixel_from_values(c.recipe, channels(c.values))), c.want) << c.name;
}

// GeoColor's bytes against the recipe's own pow, over a dense sweep and at the floats around
// every byte edge (the lowest edges lie far below the sweep's step); the run over many pixels
// gives each pixel's own colour, whatever its place in the run.
TEST(RgbRecipes, GeoColorBytesAreThoseOfPow) {
  // Works in double, since close to an edge the rounding decides the byte. Example: 0.3 to the
  // power 0.4545 is 0.5785, times 255 is 147.53, which rounds to 148.
  const auto want = [](float c) {
    const double u = 100.0 * double(c) / 100.0;  // P / 100 gives the reflectance factor back widened
    return int(std::clamp(std::round(255.0 * std::pow(std::clamp(u, 0.0, 1.0), 0.45454545454545453)), 0.0, 255.0));
  };
  std::vector<float> sweep;
  for (int i = -100; i <= 120000; ++i) sweep.push_back(float(i) / 100000.0f);  // a reflectance factor
  // An edge is where the output passes from k - 1 to k, found by inverting the power. For k = 148
  // it is (147.5 / 255)^2.2, about 0.2999, just under the 0.3 that yields 148. For k = 1 it is
  // about 1.1e-6, while the sweep steps by 1e-5.
  for (int k = 1; k < 256; ++k) {
    float c = float(std::pow((k - 0.5) / 255.0, 2.2));
    // Backs off 64 floats so that the 128 pushed next run from 64 below the computed edge to 63
    // above it, which leaves room for the rounding of the inversion.
    for (int step = 0; step < 64; ++step) c = std::nextafter(c, 0.0f);
    for (int step = 0; step < 128; ++step, c = std::nextafter(c, 2.0f)) sweep.push_back(c);
  }
  for (float c : {0.0f, -0.0f, 1e-30f, 1.0f, 1.5f, 1e30f, -1e30f}) sweep.push_back(c);
  for (float c : sweep) {
    // Red and blue each follow the curve of a single channel, so they can be held to want(); green
    // mixes channels and is not asserted here. This px is a number and hides the helper function
    // inside the loop.
    const std::uint32_t px = rgb_pixel_from_values(RgbRecipe::GeoColor, channels({{1, c}, {2, c}, {3, c}}));
    ASSERT_EQ(render::red_of(px), want(c)) << c;
    ASSERT_EQ(render::blue_of(px), want(c)) << c;
  }
  // The run: channel 3 varied against 1 and 2 so that green differs, every few pixels one term
  // missing or infinite, and a length that is no whole number of vectors.
  std::vector<float> c1(sweep.size() + 3), c2(c1.size()), c3(c1.size());
  // The strides 7 and 13 pair unlike values, and the modulo wraps the three extra elements to the
  // start of the sweep. The periods 97, 89 and 83 are odd, so the bad terms drift through every
  // position of a vector whose width is a power of two.
  for (std::size_t i = 0; i < c1.size(); ++i) {
    c1[i] = sweep[i % sweep.size()], c2[i] = sweep[(i * 7) % sweep.size()], c3[i] = sweep[(i * 13) % sweep.size()];
    if (i % 97 == 5) c3[i] = NAN;
    if (i % 89 == 3) c1[i] = INFINITY;
    if (i % 83 == 1) c2[i] = -INFINITY;
  }
  // Each run fills a fresh buffer and is held to the one-pixel result. A failed ASSERT returns
  // from the lambda only, not from the test.
  test::for_each_simd_target([&] {
    std::vector<std::uint32_t> run(c1.size());
    geocolor_pixels(c1, c2, c3, run);
    for (std::size_t i = 0; i < c1.size(); ++i)
      ASSERT_EQ(run[i], rgb_pixel_from_values(RgbRecipe::GeoColor, channels({{1, c1[i]}, {2, c2[i]}, {3, c3[i]}})))
          << "pixel " << i;
  });
}

// The tint position is clamped to 0 to 1: -1 gives the bytes of 0, which is the plain grey base,
// and 1.5 those of 1. If either flag is false the pixel is blank, whatever the numbers.
TEST(RgbRecipes, CloudTint) {
  struct Case {
    bool base_ok;
    std::uint8_t base;
    bool tint_ok;
    double v;
    Px want;
  };
  const std::vector<Case> cases = {
      {true, 100, true, 0.0, {100, 100, 100, 255}}, {true, 100, true, -1.0, {100, 100, 100, 255}},
      {true, 100, true, 1.0, {188, 198, 201, 255}}, {true, 100, true, 1.5, {188, 198, 201, 255}},
      {true, 100, true, 0.5, {126, 120, 111, 255}}, {false, 100, true, 0.5, {0, 0, 0, 0}},
      {true, 100, false, 0.5, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(px(blend_cloud_tint(c.base_ok, c.base, c.tint_ok, c.v)), c.want) << c.v;
}

TEST(RgbRecipes, TableAndProducts) {
  struct Case {
    RgbRecipe recipe;
    std::string slug, title;
    std::uint8_t reference;
    std::vector<std::uint8_t> channels;
  };
  const std::vector<Case> cases = {
      {RgbRecipe::GeoColor, "goes_geocolor", "GeoColor", 2, {1, 2, 3}},
      {RgbRecipe::FireTemperature, "goes_fire_temperature_rgb", "Fire Temperature", 7, {5, 6, 7}},
      {RgbRecipe::AirMass, "goes_airmass_rgb", "AirMass RGB", 8, {8, 10, 12, 13}},
      {RgbRecipe::Dust, "goes_dust_rgb", "Dust RGB", 13, {11, 13, 14, 15}},
      {RgbRecipe::Sandwich, "goes_sandwich_rgb", "Sandwich RGB", 13, {3, 13}},
      {RgbRecipe::DayNightCloudMicroCombo,
       "goes_day_night_cloud_micro_combo_rgb",
       "Day Night Cloud Micro Combo RGB",
       13,
       {2, 5, 7, 13, 15}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rgb_recipe_slug(c.recipe), c.slug);
    EXPECT_EQ(rgb_recipe_title(c.recipe), c.title);
    EXPECT_EQ(rgb_recipe_reference_channel(c.recipe), c.reference);
    const auto ch = rgb_recipe_channels(c.recipe);
    EXPECT_EQ(std::vector<std::uint8_t>(ch.begin(), ch.end()), c.channels);
    // Each composite product's slug names its recipe, and its channels are the recipe's.
    auto product = parse_goes_product(c.slug);
    ASSERT_TRUE(product);
    EXPECT_EQ(goes_rgb_recipe(*product), c.recipe);
    EXPECT_EQ(goes_product_channels(*product), c.channels);
  }
  // The mapping is not one to one: a second product kind also resolves to GeoColor, while a single
  // band has no recipe.
  EXPECT_EQ(goes_rgb_recipe({GoesProduct::Kind::GlmFedGeoColor, 0}), RgbRecipe::GeoColor);
  EXPECT_EQ(goes_rgb_recipe(GoesProduct::band(13)), std::nullopt);
}

// Channels are requested in ascending order, and a reader's error comes back unchanged instead of
// turning into a blank pixel. Dust needs 11, 13, 14 and 15, so here the failure comes after two
// good reads.
TEST(RgbRecipes, ComposeReadsEachChannelOnceAndPassesAFailedRead) {
  std::vector<std::uint8_t> reads;
  auto ok = compose_rgb_pixel(RgbRecipe::GeoColor, [&](std::uint8_t c) -> std::expected<float, std::string> {
    reads.push_back(c);
    return c == 1 ? 0.2f : c == 2 ? 0.3f : 0.5f;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(px(*ok), (Px{148, 142, 123, 255}));
  EXPECT_EQ(reads, (std::vector<std::uint8_t>{1, 2, 3}));
  auto failed = compose_rgb_pixel(RgbRecipe::Dust, [](std::uint8_t c) -> std::expected<float, std::string> {
    if (c == 14) return std::unexpected(std::string("no 14"));
    return 250.0f;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no 14");
}

}  // namespace
}  // namespace velmor::products
