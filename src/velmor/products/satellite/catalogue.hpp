#pragma once
// The GOES ABI products a satellite run can draw: the RGB composites and the sixteen single
// bands, the texts a caller may name them by, their canonical slug, display title and the ABI
// channels each needs. Pure functions.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

struct GoesProduct {
  enum class Kind : std::uint8_t {
    GeoColor,
    GlmFedGeoColor,
    AirMass,
    Sandwich,
    DayNightCloudMicroCombo,
    FireTemperature,
    Dust,
    Band,
  };
  Kind kind = Kind::GeoColor;
  std::uint8_t channel = 0;  // the band of Band, 1 to 16; 0 for the composites

  static constexpr GoesProduct band(std::uint8_t channel) { return {Kind::Band, channel}; }
  bool operator==(const GoesProduct&) const = default;
};

// Trimmed, ASCII lower-cased, "-" and blanks made "_", then a composite name or a band form
// (goes_abi_band_N, abi_band_N, band_N, bandN, cN with N 1 to 16). Fails with "unknown GOES
// satellite product: " and the text as it was passed.
std::expected<GoesProduct, GoesError> parse_goes_product(std::string_view text);
std::string goes_product_slug(const GoesProduct& product);   // "goes_geocolor", "goes_abi_band_07"
std::string goes_product_title(const GoesProduct& product);  // "GeoColor", "Band 7"
std::vector<std::uint8_t> goes_product_channels(const GoesProduct& product);

}  // namespace velmor::products
