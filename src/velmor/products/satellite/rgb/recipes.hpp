#pragma once
// The RGB composites of the satellite side, pixel by pixel: which channels each needs, whose
// grid it is drawn on, and how one pixel's physical channel values (reflectance factors for
// channels 1 to 6, brightness temperatures in kelvin from 7 up) become one packed colour (red
// in the low byte, alpha 255 when opaque, 0 for a transparent pixel). Pure functions, safe on
// any number of threads.
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "velmor/products/satellite/catalogue.hpp"

namespace velmor::products {

// DayCloudPhase and NaturalColor are kernel kinds without a rule of their own: no product
// selects them and every pixel they colour is transparent.
enum class RgbRecipe : std::uint8_t {
  GeoColor,
  FireTemperature,
  AirMass,
  Dust,
  Sandwich,
  DayCloudPhase,
  DayNightCloudMicroCombo,
  NaturalColor,
};

std::string_view rgb_recipe_slug(RgbRecipe recipe);   // "goes_geocolor", ...
std::string_view rgb_recipe_title(RgbRecipe recipe);  // "GeoColor", ...
// The channel whose grid the composite is drawn on.
std::uint8_t rgb_recipe_reference_channel(RgbRecipe recipe);
// The channels in loading order; also the channels compose_rgb_pixel reads.
std::span<const std::uint8_t> rgb_recipe_channels(RgbRecipe recipe);
// GeoColor and GlmFedGeoColor give GeoColor, each other composite its namesake; a band none.
std::optional<RgbRecipe> goes_rgb_recipe(const GoesProduct& product);

// One value per ABI channel, indexed by channel number (index 0 unused); only the recipe's
// channels are read.
using ChannelValues = std::array<float, 17>;

// The colour of one pixel from its channel values.
std::uint32_t rgb_pixel_from_values(RgbRecipe recipe, const ChannelValues& values);

// GeoColor over a run of pixels: out[i] is rgb_pixel_from_values(GeoColor, ...) of c1[i], c2[i]
// and c3[i] (channels 1, 2 and 3), for i below the shortest of the four lengths.
void geocolor_pixels(std::span<const float> c1, std::span<const float> c2, std::span<const float> c3,
                     std::span<std::uint32_t> out);

// The grey base with the cloud tint v laid over it (transparent when either is invalid).
std::uint32_t blend_cloud_tint(bool base_valid, std::uint8_t base, bool tint_valid, double v);

// Reads each channel of the recipe once through `read(channel)` (returning
// std::expected<float, E>), then colours the pixel; the first failed read is returned.
template <class Read>
auto compose_rgb_pixel(RgbRecipe recipe, Read&& read)
    -> std::expected<std::uint32_t, typename decltype(read(std::uint8_t{}))::error_type> {
  ChannelValues values;
  values.fill(NAN);
  for (std::uint8_t channel : rgb_recipe_channels(recipe)) {
    auto v = read(channel);
    if (!v) return std::unexpected(std::move(v.error()));
    values[channel] = *v;
  }
  return rgb_pixel_from_values(recipe, values);
}

}  // namespace velmor::products
