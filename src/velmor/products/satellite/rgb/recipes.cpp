/*
 * Turns the physical channel values of one pixel into one packed colour. A static table, indexed
 * by the recipe, answers what a composite is called, which grid it uses and which channels must be
 * loaded; a switch then hands the loaded values to the recipe's colour rule. The rules written out
 * here convert the values to percent or Celsius, stretch them linearly to 0..1, sometimes bend
 * them with a power, and round to bytes. GeoColor instead uses a shared table of gamma thresholds
 * that is built once, on first use.
 */
#include "velmor/products/satellite/rgb/recipes.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "velmor/products/satellite/rgb/geocolor_gamma.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::products {

namespace {

// The views point at string literals and at the constant arrays below, so what the public getters
// return stays valid for the whole run.
struct RecipeRow {
  std::string_view slug;
  std::string_view title;
  std::uint8_t reference;
  std::span<const std::uint8_t> channels;
};

constexpr std::uint8_t kGeoColor[] = {1, 2, 3};
constexpr std::uint8_t kFire[] = {5, 6, 7};
constexpr std::uint8_t kAirMass[] = {8, 10, 12, 13};
constexpr std::uint8_t kDust[] = {11, 13, 14, 15};
constexpr std::uint8_t kSandwich[] = {3, 13};
constexpr std::uint8_t kMicroCombo[] = {2, 5, 7, 13, 15};

// Rows are found by the numeric value of the enumerator, so their order must stay that of
// RgbRecipe, and a new recipe needs its row at the same position. The two recipes with an empty
// channel list make compose_rgb_pixel read nothing.
const RecipeRow& row_of(RgbRecipe r) {
  static const std::array<RecipeRow, 8> rows{{
      {"goes_geocolor", "GeoColor", 2, kGeoColor},
      {"goes_fire_temperature_rgb", "Fire Temperature", 7, kFire},
      {"goes_airmass_rgb", "AirMass RGB", 8, kAirMass},
      {"goes_dust_rgb", "Dust RGB", 13, kDust},
      {"goes_sandwich_rgb", "Sandwich RGB", 13, kSandwich},
      {"goes_day_cloud_phase_rgb", "Day Cloud Phase RGB", 13, {}},
      {"goes_day_night_cloud_micro_combo_rgb", "Day Night Cloud Micro Combo RGB", 13, kMicroCombo},
      {"goes_natural_color_rgb", "Natural Color RGB", 2, {}},
  }};
  return rows[std::size_t(r)];
}

constexpr double kGamma = 0.45454545454545453;  // 1 / 2.2

// NaN gives 0, as a maximum that ignores NaN would.
double clamp01(double u) { return std::isnan(u) ? 0.0 : std::min(std::max(u, 0.0), 1.0); }
bool finite(double v) { return std::isfinite(v); }

// round(255 u), halves away from zero, limited to a byte.
std::uint8_t byte_of(double u) { return std::uint8_t(std::clamp(std::round(255.0 * u), 0.0, 255.0)); }
// Takes a value already on the 0..255 scale, where byte_of takes a fraction.
std::uint8_t round_byte(double v) { return std::uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

namespace geocolor_detail {

// Fills first_[k] with the smallest percentage whose gamma-corrected byte is at least k, so that a
// byte can be found by comparing instead of raising to a power. For k = 255 the corrected fraction
// must reach 254.5 / 255, which happens at about 99.57 percent.
PercentGamma::PercentGamma() {
  // The smallest bit pattern in [lo, hi] for which `reaches` holds (it holds at hi).
  const auto smallest = [](double lo_value, double hi_value, auto reaches) {
    // Doubles that are not negative sort in the same order as their bit patterns, so halving the
    // integer range ends on the exact first double. This needs lo_value >= 0 and a test that stays
    // true once it has become true.
    std::uint64_t lo = std::bit_cast<std::uint64_t>(lo_value), hi = std::bit_cast<std::uint64_t>(hi_value);
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (reaches(std::bit_cast<double>(mid)))
        hi = mid;
      else
        lo = mid + 1;
    }
    return std::bit_cast<double>(lo);
  };
  // Byte 0 needs no threshold. The search runs in two stages, first for the fraction and then for
  // the percentage that divides to it, so the rounding of p / 100 is part of the threshold.
  for (int k = 1; k < 256; ++k) {
    const double u = smallest(0.0, 1.0, [k](double v) { return byte_of(std::pow(v, kGamma)) >= k; });
    first_[k] = smallest(0.0, 100.0, [u](double p) { return clamp01(p / 100.0) >= u; });
  }
  // No finite percentage reaches a step above byte 255.
  first_[256] = std::numeric_limits<double>::infinity();
  // Bucket starts lie at equal steps of the bit pattern. Each entry counts the thresholds at or
  // below its start, which is the byte belonging to that start; upper_bound makes a start equal to
  // a threshold count as having reached it.
  for (std::size_t j = 1; j < kBuckets; ++j) {
    const double start = std::bit_cast<double>(kFloorBits + ((j - 1) << kShift));
    bucket_[j] = std::upper_bound(first_.begin() + 1, first_.begin() + 256, start) - (first_.begin() + 1);
  }
  one_step_ = true;
  // When this holds, at most one threshold lies between two neighbouring bucket starts, so one
  // comparison is enough to settle the byte there.
  for (std::size_t j = 0; j + 1 < kBuckets; ++j) one_step_ = one_step_ && bucket_[j + 1] - bucket_[j] <= 1;
}

const PercentGamma& percent_gamma() {
  // Built on the first call; the language guarantees that concurrent first callers wait for one
  // construction.
  static const PercentGamma table;
  return table;
}

}  // namespace geocolor_detail

namespace {

std::uint32_t opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return render::pack_rgba(r, g, b, 255); }

// Widened before scaling, so the product is not rounded to 32 bits.
double pct(float c) { return 100.0 * double(c); }
double celsius(float c) { return double(c) - 273.15; }
// A channel difference taken between the 32-bit values, then widened.
double diff32(float a, float b) { return double(a - b); }

// Red rises from 0 to 60 °C, green to 100 percent, blue to 75 percent. At 30 °C red is 0.5^2.5 =
// 0.177, byte 45. Clamping comes before the power because a negative base with a fractional
// exponent would give NaN.
std::uint32_t fire_temperature(const ChannelValues& v) {
  const double t7 = celsius(v[7]), p6 = pct(v[6]), p5 = pct(v[5]);
  if (!finite(t7) || !finite(p6) || !finite(p5)) return 0;
  return opaque(byte_of(std::pow(clamp01(t7 / 60.0), 2.5)), byte_of(clamp01(p6 / 100.0)), byte_of(clamp01(p5 / 75.0)));
}

// The differences are stretched over -26.2..0.6 and -43.2..6.7 K. Blue runs the other way: 0 at
// -29.25 °C and full at -64.65 °C, so colder is brighter.
std::uint32_t air_mass(const ChannelValues& v) {
  const double d = diff32(v[8], v[10]), e = diff32(v[12], v[13]), t8 = celsius(v[8]);
  if (!finite(d) || !finite(e) || !finite(t8)) return 0;
  return opaque(byte_of(clamp01((d + 26.2) / 26.8)), byte_of(clamp01((e + 43.2) / (6.7 + 43.2))),
                byte_of(clamp01((-29.25 - t8) / (64.65 - 29.25))));
}

// Ranges are -6.7..2.6 K for red, -0.5..20 K for green and -11.95..15.55 °C for blue. The exponent
// 0.4 lifts the low greens.
std::uint32_t dust(const ChannelValues& v) {
  const double d = diff32(v[15], v[13]), e = diff32(v[14], v[11]), t13 = celsius(v[13]);
  if (!finite(d) || !finite(e) || !finite(t13)) return 0;
  return opaque(byte_of(clamp01((d + 6.7) / 9.3)), byte_of(std::pow(clamp01((e + 0.5) / 20.5), 0.4)),
                byte_of(clamp01((t13 + 11.95) / 27.5)));
}

// The tint grows as channel 13 cools, from 0 at 30 °C to 1 at -70 °C. The zeros for invalid inputs
// are never seen, since the blend returns transparent on either flag.
std::uint32_t sandwich(const ChannelValues& v) {
  const double p3 = pct(v[3]), t13 = celsius(v[13]);
  const bool base_valid = finite(p3), tint_valid = finite(t13);
  const std::uint8_t base = base_valid ? byte_of(clamp01(p3 / 95.0)) : 0;
  const double tint = tint_valid ? clamp01((30.0 - t13) / 100.0) : 0.0;
  return blend_cloud_tint(base_valid, base, tint_valid, tint);
}

// clamp(u), or 0 when u is not finite.
double clamp_or_zero(double u) { return finite(u) ? clamp01(u) : 0.0; }

// Only channel 13 can make the pixel transparent; another missing value just counts as 0. The
// weight w follows channel 2 and is full at 18 percent: at 9 percent green and blue take half from
// each of their two sources, and with channel 2 missing they rest on the thermal terms alone.
std::uint32_t micro_combo(const ChannelValues& v) {
  const double t13 = celsius(v[13]);
  if (!finite(t13)) return 0;
  const double p2 = pct(v[2]);
  const double w = clamp_or_zero(p2 / 18.0);
  const double a = clamp_or_zero(p2 / 80.0);
  const double b = clamp_or_zero((diff32(v[15], v[13]) + 5.0) / 17.0);
  const double c = clamp_or_zero(pct(v[5]) / 65.0);
  const double d = clamp_or_zero((30.0 - celsius(v[7])) / 75.0);
  return opaque(byte_of(clamp01((12.0 - t13) / 72.0)), byte_of(w * a + (1.0 - w) * b), byte_of(w * c + (1.0 - w) * d));
}

}  // namespace

std::string_view rgb_recipe_slug(RgbRecipe recipe) { return row_of(recipe).slug; }
std::string_view rgb_recipe_title(RgbRecipe recipe) { return row_of(recipe).title; }
std::uint8_t rgb_recipe_reference_channel(RgbRecipe recipe) { return row_of(recipe).reference; }
std::span<const std::uint8_t> rgb_recipe_channels(RgbRecipe recipe) { return row_of(recipe).channels; }

std::optional<RgbRecipe> goes_rgb_recipe(const GoesProduct& product) {
  using K = GoesProduct::Kind;
  switch (product.kind) {
    case K::GeoColor:
    case K::GlmFedGeoColor:
      return RgbRecipe::GeoColor;
    case K::AirMass:
      return RgbRecipe::AirMass;
    case K::Sandwich:
      return RgbRecipe::Sandwich;
    case K::DayNightCloudMicroCombo:
      return RgbRecipe::DayNightCloudMicroCombo;
    case K::FireTemperature:
      return RgbRecipe::FireTemperature;
    case K::Dust:
      return RgbRecipe::Dust;
    case K::Band:
      return std::nullopt;
  }
  return std::nullopt;
}

std::uint32_t rgb_pixel_from_values(RgbRecipe recipe, const ChannelValues& values) {
  switch (recipe) {
    case RgbRecipe::GeoColor:
      return geocolor_detail::geocolor_pixel(geocolor_detail::percent_gamma(), values[1], values[2], values[3]);
    case RgbRecipe::FireTemperature:
      return fire_temperature(values);
    case RgbRecipe::AirMass:
      return air_mass(values);
    case RgbRecipe::Dust:
      return dust(values);
    case RgbRecipe::Sandwich:
      return sandwich(values);
    case RgbRecipe::DayNightCloudMicroCombo:
      return micro_combo(values);
    case RgbRecipe::DayCloudPhase:
    case RgbRecipe::NaturalColor:
      return 0;
  }
  return 0;
}

// Picks a palette colour for v and lays it over the grey. With v = 0.165 and base 200, s is 0.5,
// the red tint is 102.5 rounded to 103, the opacity is 0.107, and red comes out as 190.
std::uint32_t blend_cloud_tint(bool base_valid, std::uint8_t base, bool tint_valid, double v) {
  if (!base_valid || !tint_valid) return 0;
  struct Rgb {
    double r, g, b;
  };
  constexpr Rgb k0{70, 78, 92}, k1{135, 105, 78}, k2{220, 215, 184}, k3{235, 250, 255};
  const double u = clamp01(v);
  // The top segment is the default. The segments meet at 0.33 and 0.66, where s restarts at 0 on
  // the colour the previous one ended with.
  Rgb start = k2, end = k3;
  double s = (u - 0.66) / 0.34;
  if (u < 0.33) {
    start = k0, end = k1, s = u / 0.33;
  } else if (u < 0.66) {
    start = k1, end = k2, s = (u - 0.33) / 0.33;
  }
  // The tint is rounded to a whole byte before it is blended; dropping this step can change the
  // final byte.
  const auto mix = [&](double a, double b) { return double(round_byte(b * s + a * (1.0 - s))); };
  const double tr = mix(start.r, end.r), tg = mix(start.g, end.g), tb = mix(start.b, end.b);
  // Opacity stops at 0.65, so at least 35 percent of the grey shows through even the coldest
  // cloud.
  const double a = std::min(std::max(0.65 * v, 0.0), 0.65);
  const double g = double(base);
  return opaque(round_byte((1.0 - a) * g + a * tr), round_byte((1.0 - a) * g + a * tg),
                round_byte((1.0 - a) * g + a * tb));
}

}  // namespace velmor::products
