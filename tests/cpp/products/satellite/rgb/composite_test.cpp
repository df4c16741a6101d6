/*
 * Tests the RGB composites from small helpers up to finished maps. The helper tests use literal
 * tables for longitude spans, flash selection and channel lookup. The larger tests load generated
 * GOES files, resample channels to the grid of channel 2, compose pixels and compare the numbers
 * with a separate numpy script. The remaining tests add lightning markers, provoke missing inputs
 * and draw each recipe to a PNG.
 */
#include "velmor/products/satellite/rgb/composite.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../goes_world.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/style.hpp"

namespace velmor::products {
namespace {

using testing::as_values;
using testing::goes_world_dir;
using testing::look_dir;
using testing::run_support_script;
using testing::world_file;

std::string conus(std::uint8_t channel) { return world_file({fmt::format("CMIPC-M6C{:02}_G16", channel)}); }

TEST(RgbComposite, SpanCentreLongitudes) {
  struct Case {
    double west, east, want;
  };
  // With west above east the span runs across the date line: 10 to 5 covers 355 degrees, and 10 +
  // 177.5 = 187.5 wraps to -172.5. A span of 359.5 already counts as the whole circle and is
  // centred on 0, where the plain midpoint would be -0.25.
  const std::vector<Case> cases = {
      {-100, -80, -90},
      {170, -170, 180},
      {-180, 179.5, 0},
      {10, 5, -172.5},
      {-125, -112, -118.5},
      // The whole circle, however its edges wrap: the GOES-West full disk's inferred box.
      {-180, 180, 0},
      {0, 360, 0},
      {-170, 190, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(span_center_longitude(c.west, c.east), c.want) << c.west << " " << c.east;
}

GlmFlash flash(double lat, double lon) {
  GlmFlash f;
  f.lat = lat;
  f.lon = lon;
  return f;
}

TEST(RgbComposite, FlashesInsideTheBox) {
  // The last two flashes have a non-finite coordinate and must be dropped by every box, even the
  // whole circle.
  const std::vector<GlmFlash> flashes = {flash(35, 175), flash(35, -175), flash(35, 0), flash(NAN, 175),
                                         flash(35, INFINITY)};
  struct Case {
    render::GeoBounds bounds;
    std::vector<double> kept_lons;
  };
  // Longitudes are compared modulo 360, so a west edge of 350 means -10 and the box keeps the
  // flash at 0. The kept flashes stay in input order.
  const std::vector<Case> cases = {
      {{170, -170, 30, 40}, {175, -175}},
      {{170, -170, 40, 30}, {}},  // south above north keeps nothing
      {{-10, 10, 30, 40}, {0}},
      {{350, 10, 30, 40}, {0}},
      {{-180, 180, 30, 40}, {175, -175, 0}},  // the whole circle
      {{-180, 179.5, 30, 40}, {175, -175, 0}},
  };
  for (const Case& c : cases) {
    std::vector<double> lons;
    for (const GlmFlash& f : retain_flashes_in_bounds(flashes, c.bounds)) lons.push_back(f.lon);
    EXPECT_EQ(lons, c.kept_lons) << c.bounds.west << " " << c.bounds.east;
  }
}

TEST(RgbComposite, TransparentScaleAndChannelValues) {
  // Two levels with one colour of value 0 make a scale that paints nothing, for maps whose pixels
  // already carry their colours.
  const render::ColorScale s = transparent_color_scale();
  EXPECT_EQ(s.levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(s.colors, (std::vector<render::Rgba>{0}));
  EXPECT_EQ(s.extend, render::Extend::Neither);
  const ChannelGridMap m = {{2, {0.5f, 0.25f}}};
  EXPECT_EQ(channel_value(m, 1, 2).value(), 0.25f);
  EXPECT_EQ(channel_value(m, 2, 2).error().message(), "missing C02 value at index 2");
  EXPECT_EQ(channel_value(m, 0, 13).error().message(), "missing C13 value at index 0");
  // Channel 3 holds one value where two pixels are asked for, so pixel 0 can be composed and the
  // error names index 1. A short channel is an error, not a transparent pixel.
  auto px = compose_rgb_pixels(RgbRecipe::GeoColor, {{1, {0.2f, 0.2f}}, {2, {0.3f, 0.3f}}, {3, {0.5f}}}, 2);
  ASSERT_FALSE(px);
  EXPECT_EQ(px.error().message(), "missing C03 value at index 1");
}

// Channels of two resolutions (1 km and 2 km) onto the 0.5 km grid of channel 2, against numpy
// doing the same bilinear rule on values read by netCDF4-python.
TEST(RgbComposite, ResamplingMatchesNumpy) {
  VELMOR_NEED_GOES_WORLD();
  auto reference = load_abi_cmi(conus(2), "CMI");
  ASSERT_TRUE(reference);
  for (std::uint8_t channel : {1, 13}) {
    auto cmi = load_abi_cmi(conus(channel), "CMI");
    ASSERT_TRUE(cmi);
    // If the grids were equal there would be nothing to resample, and the comparison below would
    // prove nothing.
    ASSERT_FALSE(on_reference_grid(cmi->scene, reference->scene));
    const std::vector<float> ours = resample_to_reference(*cmi, reference->scene);
    const auto peer = as_values<float>(
        run_support_script("goes_imagery_oracles.py", {"bilinear", conus(channel), conus(2)}), 0, ours.size());
    std::size_t finite = 0, differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // Missing pixels must agree in both directions. Here a number where numpy has NaN counts as
      // a difference; the negated comparison below catches the reverse, because any comparison
      // with NaN is false.
      if (std::isnan(peer[i])) {
        if (!std::isnan(ours[i])) ++differ;
        continue;
      }
      ++finite;
      if (!(std::fabs(ours[i] - peer[i]) <= 1e-5f * std::max(1.0f, std::fabs(peer[i])))) ++differ;
    }
    // Guards against a hollow pass in which both sides are mostly NaN.
    EXPECT_GT(finite, ours.size() / 2) << int(channel);
    EXPECT_EQ(differ, 0u) << int(channel);
  }
  // A channel on the reference grid itself is taken over unchanged.
  auto again = load_abi_cmi(conus(2), "CMI");
  ASSERT_TRUE(again);
  EXPECT_TRUE(on_reference_grid(again->scene, reference->scene));
}

// Supplies all 16 channels so that the same request serves any recipe; tests change only the box,
// the label or the lightning folder.
RgbCompositeRequest request(RgbRecipe recipe) {
  RgbCompositeRequest r;
  r.domain_label = "Plains";
  for (std::uint8_t c = 1; c <= 16; ++c) r.channel_paths[c] = conus(c);
  r.bounds = {-105, -90, 30, 45};
  r.width = 1400;
  r.height = 1100;
  r.recipe = recipe;
  return r;
}

TEST(RgbComposite, GeoColorPixelsMatchNumpy) {
  VELMOR_NEED_GOES_WORLD();
  auto map = render_rgb_composite(request(RgbRecipe::GeoColor));
  ASSERT_TRUE(map) << map.error().message();
  ASSERT_TRUE(map->rgba_grid);
  const std::vector<std::uint32_t>& ours = map->rgba_grid->values;
  const auto peer = as_values<std::uint32_t>(
      run_support_script("goes_imagery_oracles.py", {"geocolor", conus(1), conus(2), conus(3)}), 0, ours.size());
  std::size_t opaque = 0, far = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    opaque += ours[i] != 0;
    // A value of 0 is a transparent pixel. Which pixels are transparent must match exactly, while
    // colours may be off by a rounding step.
    if ((ours[i] == 0) != (peer[i] == 0)) {
      ++far;
      continue;
    }
    // Compares the four 8-bit parts separately with a tolerance of 1. On the packed number, a step
    // of 1 in the top part would look like a difference of 16777216.
    for (int shift = 0; shift < 32; shift += 8)
      if (std::abs(int((ours[i] >> shift) & 0xFF) - int((peer[i] >> shift) & 0xFF)) > 1) ++far;
  }
  EXPECT_GT(opaque, ours.size() / 2);
  EXPECT_EQ(far, 0u);
  EXPECT_EQ(map->field.name, "goes_geocolor");
  EXPECT_EQ(map->field.units, "rgba");
  EXPECT_EQ(map->title, "GeoColor");
  EXPECT_EQ(map->subtitle_left, "Plains | 2023-07-01 18:01Z");
  EXPECT_EQ(map->subtitle_right, "G16 ABI-L2-CMIPC");
  EXPECT_FALSE(map->colorbar);
  // The pixels come from rgba_grid, so the scale is only a placeholder and no colour bar is drawn
  // for it.
  EXPECT_EQ(std::get<render::ColorScale>(map->scale), transparent_color_scale());
  EXPECT_TRUE(map->point_markers.empty());
}

TEST(RgbComposite, GlmFlashesBecomeMarkers) {
  VELMOR_NEED_GOES_WORLD();
  RgbCompositeRequest r = request(RgbRecipe::GeoColor);
  r.glm_dir = goes_world_dir() / "glm";
  auto map = render_rgb_composite(r);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_FALSE(map->point_markers.empty());
  // The count in the subtitle is that of the flashes left inside the box, which is also the number
  // of markers.
  EXPECT_EQ(map->subtitle_right, fmt::format("G16 ABI-L2-CMIPC | GLM {} flashes <= 10 min", map->point_markers.size()));
  // A box without flashes: no markers and a count of 0.
  r.bounds = {-125, -112, 31, 43};
  map = render_rgb_composite(r);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_TRUE(map->point_markers.empty());
  EXPECT_EQ(map->subtitle_right, "G16 ABI-L2-CMIPC | GLM 0 flashes <= 10 min");
  // A folder without any flash fails the whole composite, with the reader's message.
  const auto empty = goes_world_dir() / "glm_empty";
  // The folder has to exist, so that the error is about finding no files in it.
  std::filesystem::create_directories(empty);
  r.glm_dir = empty;
  map = render_rgb_composite(r);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().kind(), GoesError::Kind::Lightning);
  EXPECT_EQ(map.error().message(), "no .nc GLM files found in " + empty.string());
}

TEST(RgbComposite, MissingChannelPaths) {
  RgbCompositeRequest r;
  r.recipe = RgbRecipe::GeoColor;
  auto map = render_rgb_composite(r);
  ASSERT_FALSE(map);
  // With no paths at all, channel 2 is reported first, ahead of channel 1, since its grid is the
  // reference for the others.
  EXPECT_EQ(map.error().message(), "missing GOES ABI channel C02 path for goes_geocolor");
  // Placed here because the part above passes no paths and does not need the generated files.
  VELMOR_NEED_GOES_WORLD();
  r.channel_paths[2] = conus(2);
  r.channel_paths[3] = conus(3);
  map = render_rgb_composite(r);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), "missing GOES ABI channel C01 path for goes_geocolor");
}

// The six composites over the Pacific Southwest and the lightning GeoColor over the Plains,
// drawn (kept in VELMOR_LOOK_DIR when set).
TEST(RgbComposite, EveryCompositeRenders) {
  VELMOR_NEED_GOES_WORLD();
  for (RgbRecipe recipe : {RgbRecipe::GeoColor, RgbRecipe::FireTemperature, RgbRecipe::AirMass, RgbRecipe::Dust,
                           RgbRecipe::Sandwich, RgbRecipe::DayNightCloudMicroCombo}) {
    RgbCompositeRequest r = request(recipe);
    r.domain_label = "Pacific Southwest";
    r.bounds = {-125, -112, 31, 43};
    auto map = render_rgb_composite(r);
    ASSERT_TRUE(map) << map.error().message();
    std::size_t opaque = 0;
    // Only asks that something was drawn; the exact colours are compared for GeoColor alone, in
    // the numpy test above.
    for (std::uint32_t v : map->rgba_grid->values) opaque += v != 0;
    EXPECT_GT(opaque, 0u) << rgb_recipe_slug(recipe);
    auto png = render::render_map_png(*map, look_dir() / (std::string(rgb_recipe_slug(recipe)) + ".png"),
                                      render::PngCompression::Fast, render::PlotStyle::Baseline);
    ASSERT_TRUE(png) << png.error().message();
  }
  // Goes back to the default box, because the Pacific Southwest box holds no flashes in the
  // generated data.
  RgbCompositeRequest r = request(RgbRecipe::GeoColor);
  r.glm_dir = goes_world_dir() / "glm";
  auto map = render_rgb_composite(r);
  ASSERT_TRUE(map) << map.error().message();
  auto png = render::render_map_png(*map, look_dir() / "goes_glm_fed_geocolor.png", render::PngCompression::Fast,
                                    render::PlotStyle::Baseline);
  ASSERT_TRUE(png) << png.error().message();
}

}  // namespace
}  // namespace velmor::products
