/*
 * Pins the catalogue that maps free text to a satellite product and each product to its slug,
 * title and channel list. Parsing accepts many spellings, while the slug is the one canonical
 * form, and the last test closes the loop by parsing every default slug back to itself. A failed
 * parse must quote the caller's text unchanged.
 */
#include "velmor/products/satellite/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {
namespace {

using K = GoesProduct::Kind;

TEST(GoesProductCatalogue, NamesAndBandFormsParse) {
  struct Case {
    std::string text;
    // Composite products carry band number 0; a real number from 1 to 16 appears only together
    // with the band kind.
    GoesProduct want;
  };
  // Case, outer blanks and the choice of space, hyphen or underscore do not matter. A band number
  // is read as an integer, so "band_007" and "c+7" both mean band 7.
  const std::vector<Case> cases = {
      {"  GeoColor  ", {K::GeoColor, 0}},
      {"natural-color", {K::GeoColor, 0}},
      {"goes_natural_color_rgb", {K::GeoColor, 0}},
      {"geo color", {K::GeoColor, 0}},
      {"GLM_FED_GeoColor", {K::GlmFedGeoColor, 0}},
      {"glm-geocolor", {K::GlmFedGeoColor, 0}},
      {"Air Mass", {K::AirMass, 0}},
      {"airmass_rgb", {K::AirMass, 0}},
      {"sandwich", {K::Sandwich, 0}},
      {"Day Cloud Phase", {K::DayNightCloudMicroCombo, 0}},
      {"goes_day_night_cloud_micro_combo_rgb", {K::DayNightCloudMicroCombo, 0}},
      {"Fire Temperature", {K::FireTemperature, 0}},
      {"fire-temperature", {K::FireTemperature, 0}},
      {"FIRE_TEMPERATURE", {K::FireTemperature, 0}},
      {"fire_temp", {K::FireTemperature, 0}},
      {"dust_rgb", {K::Dust, 0}},
      {"c13", GoesProduct::band(13)},
      {"C13", GoesProduct::band(13)},
      {"c01", GoesProduct::band(1)},
      {"c+7", GoesProduct::band(7)},
      {"c16", GoesProduct::band(16)},
      {"band13", GoesProduct::band(13)},
      {"Band 13", GoesProduct::band(13)},
      {"band-13", GoesProduct::band(13)},
      {"abi_band_13", GoesProduct::band(13)},
      {"goes_abi_band_13", GoesProduct::band(13)},
      {"goes_abi_band_7", GoesProduct::band(7)},
      {"GOES-ABI-BAND-01", GoesProduct::band(1)},
      {"band_007", GoesProduct::band(7)},
  };
  for (const Case& c : cases) {
    auto p = parse_goes_product(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error().message();
    EXPECT_EQ(*p, c.want) << c.text;
  }
}

// Aliases match as whole names and are not assembled from parts: "goes_natural_color_rgb" is known
// but "natural_color_rgb" is not, and "band13" parses while "abi_band13" does not. Numbers outside
// 1 to 16 fail, including 256, which does not fit in eight bits, and so does a full-width digit.
TEST(GoesProductCatalogue, UnknownTextsKeepTheirTextInTheMessage) {
  for (const std::string text :
       {"c17", "c0", "band", "band_", "c", "band_-1", "abi_band13", "goes_abi_band13", "natural_color_rgb",
        "geocolor_rgb", "dust_rgb_goes", "", "   ", "  nothing  ", "c256", "c-1", "c+", "c1x", "c７"}) {
    auto p = parse_goes_product(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().kind(), GoesError::Kind::InvalidData);
    // The message keeps the text as it was given, outer blanks included, although parsing ignores
    // them.
    EXPECT_EQ(p.error().message(), "unknown GOES satellite product: " + std::string(text));
  }
}

TEST(GoesProductCatalogue, SlugsTitlesAndChannels) {
  struct Case {
    GoesProduct product;
    std::string slug, title;
    std::vector<std::uint8_t> channels;
  };
  // Slugs pad the band to two digits and titles do not: band 7 gives "goes_abi_band_07" but "Band
  // 7". Channels are compared in order, and each list here is ascending.
  const std::vector<Case> cases = {
      {{K::GeoColor, 0}, "goes_geocolor", "GeoColor", {1, 2, 3}},
      {{K::GlmFedGeoColor, 0}, "goes_glm_fed_geocolor", "GLM FED3+GeoColor", {1, 2, 3}},
      {{K::AirMass, 0}, "goes_airmass_rgb", "AirMass RGB", {8, 10, 12, 13}},
      {{K::Sandwich, 0}, "goes_sandwich_rgb", "Sandwich RGB", {3, 13}},
      {{K::DayNightCloudMicroCombo, 0},
       "goes_day_night_cloud_micro_combo_rgb",
       "Day Night Cloud Micro Combo RGB",
       {2, 5, 7, 13, 15}},
      {{K::FireTemperature, 0}, "goes_fire_temperature_rgb", "Fire Temperature", {5, 6, 7}},
      {{K::Dust, 0}, "goes_dust_rgb", "Dust RGB", {11, 13, 14, 15}},
      {GoesProduct::band(7), "goes_abi_band_07", "Band 7", {7}},
      {GoesProduct::band(13), "goes_abi_band_13", "Band 13", {13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(goes_product_slug(c.product), c.slug);
    EXPECT_EQ(goes_product_title(c.product), c.title);
    EXPECT_EQ(goes_product_channels(c.product), c.channels);
  }
}

TEST(GoesProductCatalogue, EveryDefaultSlugParsesBackToItself) {
  // Catches a default slug that the parser does not know, or one that it resolves to a different
  // product.
  for (const std::string& slug : all_goes_product_slugs()) {
    auto p = parse_goes_product(slug);
    ASSERT_TRUE(p) << slug;
    EXPECT_EQ(goes_product_slug(*p), slug);
  }
}

}  // namespace
}  // namespace velmor::products
