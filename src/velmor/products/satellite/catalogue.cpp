/*
 * Turns a caller's text into a product value and the value back into its slug, title and channels.
 * Parsing folds the text to one spelling, tries the alias table, and only then reads it as a band
 * number. The three lookups compute their answer for a single band and take it from one table of
 * composites otherwise. The tables are constant, so the functions share no changing state.
 */
#include "velmor/products/satellite/catalogue.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>

#include "velmor/core/text.hpp"

namespace velmor::products {

namespace {

using Kind = GoesProduct::Kind;

struct CompositeRow {
  Kind kind;
  std::string_view slug;
  std::string_view title;
  std::vector<std::uint8_t> channels;
};

// Rows stand in the order of the Kind enumerators, because row_of indexes by the enumerator's
// value. A new composite needs its row at the same position and a larger array size.
const std::array<CompositeRow, 7>& composite_rows() {
  static const std::array<CompositeRow, 7> rows{{
      {Kind::GeoColor, "goes_geocolor", "GeoColor", {1, 2, 3}},
      {Kind::GlmFedGeoColor, "goes_glm_fed_geocolor", "GLM FED3+GeoColor", {1, 2, 3}},
      {Kind::AirMass, "goes_airmass_rgb", "AirMass RGB", {8, 10, 12, 13}},
      {Kind::Sandwich, "goes_sandwich_rgb", "Sandwich RGB", {3, 13}},
      {Kind::DayNightCloudMicroCombo,
       "goes_day_night_cloud_micro_combo_rgb",
       "Day Night Cloud Micro Combo RGB",
       {2, 5, 7, 13, 15}},
      {Kind::FireTemperature, "goes_fire_temperature_rgb", "Fire Temperature", {5, 6, 7}},
      {Kind::Dust, "goes_dust_rgb", "Dust RGB", {11, 13, 14, 15}},
  }};
  return rows;
}

// Kind::Band has the value 7, one past the last row, so callers must handle Band before they come
// here.
const CompositeRow& row_of(Kind kind) { return composite_rows()[std::size_t(kind)]; }

struct Alias {
  std::string_view name;
  Kind kind;
};

// Names are compared after folding, so an entry with a capital, a hyphen or a space could never
// match.
constexpr std::array<Alias, 27> kAliases{{
    {"geocolor", Kind::GeoColor},
    {"geo_color", Kind::GeoColor},
    {"goes_geocolor", Kind::GeoColor},
    {"natural_color", Kind::GeoColor},
    {"goes_natural_color_rgb", Kind::GeoColor},
    {"glm_geocolor", Kind::GlmFedGeoColor},
    {"glm_fed_geocolor", Kind::GlmFedGeoColor},
    {"goes_glm_fed_geocolor", Kind::GlmFedGeoColor},
    {"airmass", Kind::AirMass},
    {"air_mass", Kind::AirMass},
    {"airmass_rgb", Kind::AirMass},
    {"goes_airmass_rgb", Kind::AirMass},
    {"sandwich", Kind::Sandwich},
    {"sandwich_rgb", Kind::Sandwich},
    {"goes_sandwich_rgb", Kind::Sandwich},
    {"day_cloud_phase", Kind::DayNightCloudMicroCombo},
    {"goes_day_cloud_phase_rgb", Kind::DayNightCloudMicroCombo},
    {"day_night_cloud_micro_combo", Kind::DayNightCloudMicroCombo},
    {"day_night_cloud_micro_combo_rgb", Kind::DayNightCloudMicroCombo},
    {"goes_day_night_cloud_micro_combo_rgb", Kind::DayNightCloudMicroCombo},
    {"fire_temp", Kind::FireTemperature},
    {"fire_temperature", Kind::FireTemperature},
    {"fire_temperature_rgb", Kind::FireTemperature},
    {"goes_fire_temperature_rgb", Kind::FireTemperature},
    {"dust", Kind::Dust},
    {"dust_rgb", Kind::Dust},
    {"goes_dust_rgb", Kind::Dust},
}};

// An unsigned 8-bit decimal with one optional leading "+".
std::optional<std::uint8_t> parse_u8(std::string_view digits) {
  // from_chars takes no plus sign, so one is dropped here; "++7" still fails on the second.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text such as "7x". Leading zeros pass, so "07" gives 7.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 255) return std::nullopt;
  return std::uint8_t(value);
}

std::optional<std::string_view> band_number_part(std::string_view t) {
  // "band_" must come before "band": otherwise "band_7" would leave "_7", which is no number.
  for (std::string_view prefix : {"goes_abi_band_", "abi_band_", "band_", "band", "c"})
    if (t.starts_with(prefix)) return t.substr(prefix.size());
  return std::nullopt;
}

}  // namespace

std::expected<GoesProduct, GoesError> parse_goes_product(std::string_view text) {
  const auto unknown = [&] {
    return std::unexpected(invalid_data_error("unknown GOES satellite product: " + std::string(text)));
  };
  std::string t(core::trim_unicode_space(text));
  if (t.empty()) return unknown();
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Each character is replaced singly and runs are not merged: "ABI-Band 07" becomes
    // "abi_band_07" and parses as band 7, but two spaces before the number leave "_07" and fail.
    if (c == '-' || c == ' ') c = '_';
  }
  for (const Alias& a : kAliases)
    if (a.name == t) return GoesProduct{a.kind, 0};
  // The length conditions of the prefixed forms are their own lengths, so a plain
  // starts_with in this order picks the first form that applies.
  const std::optional<std::string_view> number = band_number_part(t);
  if (!number) return unknown();
  const std::optional<std::uint8_t> channel = parse_u8(*number);
  // An alias-less word starting with "c" also gets this far, and fails because its rest is not a
  // number.
  if (!channel || *channel < 1 || *channel > 16) return unknown();
  return GoesProduct::band(*channel);
}

std::string goes_product_slug(const GoesProduct& p) {
  // The two-digit padding parses back to the same band: 7 gives "goes_abi_band_07".
  if (p.kind == Kind::Band) return fmt::format("goes_abi_band_{:02}", p.channel);
  return std::string(row_of(p.kind).slug);
}

std::string goes_product_title(const GoesProduct& p) {
  if (p.kind == Kind::Band) return fmt::format("Band {}", p.channel);
  return std::string(row_of(p.kind).title);
}

std::vector<std::uint8_t> goes_product_channels(const GoesProduct& p) {
  if (p.kind == Kind::Band) return {p.channel};
  return row_of(p.kind).channels;
}

}  // namespace velmor::products
