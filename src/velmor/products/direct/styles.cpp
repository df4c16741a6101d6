/*
 * Turns a recipe and its filled field into a map's colour scale, and separately into its visual
 * mode. direct_recipe_color_scale decides by slug, then by smoke field, then by style, and passes
 * the vertical level on to the styles whose scale depends on it. The branches end in scale(),
 * which joins levels, from level_range or written out, with colours from a fixed table, the
 * isotach ramp, a palette or the temperature functions. The functions keep no state, so they can
 * be called in any order.
 */
#include "velmor/products/direct/styles.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "velmor/core/text.hpp"
#include "velmor/render/color/color.hpp"

namespace velmor::products {
namespace {

using render::ColormapId;
using render::ColorScale;
using render::Extend;
using render::Rgba;
using sv = std::string_view;
using Kind = core::VerticalLevelKind;

// Twelve colours for the 13 levels 10, 15, ... 70 of the reflectivity scale, one per interval; a
// change to either list needs the same change in the other.
constexpr std::array<sv, 12> reflectivity_hex = {"#f2f6fc", "#96b7e8", "#3769c3", "#145e85", "#2d7e4c", "#84a950",
                                                 "#f6e252", "#ed8f2a", "#d3201c", "#930515", "#84229d", "#b2b2b2"};
// Shared by both smoke scales, which have ten levels each: one colour more than the nine intervals
// between them.
constexpr std::array<sv, 10> smoke_hex = {"#e6f3ff", "#87ceeb", "#90ee90", "#ffff00", "#ffa500",
                                          "#ff4500", "#ff0000", "#800080", "#5c00a8", "#400080"};
// Nine colours for the nine intervals between the levels 10, 20, ... 100.
constexpr std::array<sv, 9> cloud_cover_hex = {"#ffffff", "#dedede", "#b2b2b2", "#808080", "#465064",
                                               "#23447a", "#266fa6", "#67b1d1", "#bde8f1"};
// Eleven colours for the eleven intervals between the twelve levels 0.25, 0.5, ... 3.0.
constexpr std::array<sv, 11> precipitable_water_hex = {"#46372c", "#766c5e", "#d5d3bd", "#b7e0af", "#69bf69", "#208943",
                                                       "#106f65", "#277c9e", "#3f5fa8", "#744aa5", "#bf7fb1"};
constexpr std::array<sv, 2> categorical_hex = {"#f2f2f2", "#d82222"};

// Each constant as it stands, one colour per text.
template <std::size_t N>
std::vector<Rgba> fixed_colors(const std::array<sv, N>& texts) {
  std::vector<Rgba> out;
  out.reserve(N);
  for (sv t : texts) out.push_back(render::parse_hex_color(t));
  return out;
}

// The count n need not match the number of intervals: the 10 m wind scale asks for 90 colours over
// 11 levels.
std::vector<Rgba> isotach_ramp(std::size_t n) { return render::color_ramp_from_hex(render::isotach_stop_texts(), n); }

// The vectors are taken by value and moved in, so a caller can hand over a temporary without a
// copy. A mask of nullopt leaves the scale without a lower cut-off.
ColorScale scale(std::vector<double> levels, std::vector<Rgba> colors, Extend extend, std::optional<double> mask) {
  ColorScale s;
  s.levels = std::move(levels);
  s.colors = std::move(colors);
  s.extend = extend;
  s.mask_below = mask;
  return s;
}

ColorScale palette_scale(ColormapId id, std::vector<double> levels, Extend extend, std::optional<double> mask) {
  return scale(std::move(levels), render::palette_colors(id), extend, mask);
}

// Nearest integer (halves away from zero), saturated into an unsigned count.
std::size_t rounded_count(double x) {
  const double r = std::round(x);
  // Written as a negation so that NaN, for which each comparison is false, also gives 0.
  if (!(r > 0.0)) return 0;
  // Converting a double that does not fit the integer type is undefined, so the limit is tested
  // before the cast.
  if (r >= double(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return std::size_t(r);
}

// Matches the listed pressures exactly, with no tolerance; a missing level or one of another kind
// matches none. The kind is tested before pressure_hpa() is read.
bool is_pressure(const std::optional<core::VerticalLevel>& level, std::initializer_list<std::uint16_t> hpa) {
  if (!level || level->kind() != Kind::IsobaricHpa) return false;
  for (std::uint16_t p : hpa)
    if (level->pressure_hpa() == p) return true;
  return false;
}

// Like is_pressure, false for a missing level, so callers fall through to their general scale.
bool is_height_m(const std::optional<core::VerticalLevel>& level, std::uint16_t m) {
  return level && level->kind() == Kind::HeightAboveGroundMeters && level->height_m() == m;
}

// Picks one row by level: start, stop and step give the contour levels, while lo and hi give the
// range handed to the palette. The two are independent: at 500 hPa the levels run from -50 to 6
// and the palette range from -40 to 70.
ColorScale temperature_scale(const std::optional<core::VerticalLevel>& level) {
  struct Row {
    double start, stop, step, lo, hi;
  };
  // The general row, kept when the level is missing or matches no branch below.
  Row row{-50, 50.5, 0.5, -40, 120};
  if (is_height_m(level, 2)) {
    row = {-60, 120, 1, -60, 120};
  } else if (is_pressure(level, {200, 250, 300})) {
    row = {-70, -29, 1, -40, 70};
  } else if (is_pressure(level, {500})) {
    row = {-50, 6, 1, -40, 70};
  } else if (is_pressure(level, {700})) {
    row = {-40, 26, 1, -40, 90};
  } else if (is_pressure(level, {850})) {
    row = {-40, 40, 5, -40, 110};
  }
  // The number of intervals, used as the number of colours: at 850 hPa (40 - -40) / 5 = 16 colours
  // for 17 levels. Rounding absorbs a quotient that falls just beside a whole number.
  std::size_t n = rounded_count((row.stop - row.start) / row.step);
  // A floor of two colours for a very short range; the rows above give 16 or more.
  if (n < 3) n = 2;
  return scale(level_range(row.start, row.stop, row.step), render::temperature_palette(std::pair{row.lo, row.hi}, n),
               Extend::Both, std::nullopt);
}

// Isotach scales of the wind-speed and wind-gust styles.
ColorScale wind_speed_scale(const std::optional<core::VerticalLevel>& level) {
  // In each row the mask equals the first level, so wind too weak for the lowest band is not
  // coloured. Keep the two equal when changing a range. 300 hPa has no row here and takes the
  // general scale at the end.
  if (is_height_m(level, 10)) return scale(level_range(10, 60, 5), isotach_ramp(90), Extend::Max, 10.0);
  if (is_pressure(level, {200, 250})) return scale(level_range(50, 170, 5), isotach_ramp(90), Extend::Max, 50.0);
  if (is_pressure(level, {500})) return scale(level_range(20, 140, 5), isotach_ramp(90), Extend::Max, 20.0);
  if (is_pressure(level, {700, 850, 925})) return scale(level_range(20, 80, 5), isotach_ramp(90), Extend::Max, 20.0);
  return scale(level_range(10, 80, 5), isotach_ramp(90), Extend::Max, 10.0);
}

// Isotach scales of the height style (its recipes fill wind speed when they
// carry both wind components).
ColorScale height_style_scale(const std::optional<core::VerticalLevel>& level) {
  // The mask follows the first level here too, but the ends are open on both sides, the ramp sizes
  // differ by level, and 300 hPa has its own row.
  if (is_pressure(level, {200, 250})) return scale(level_range(50, 170, 5), isotach_ramp(120), Extend::Both, 50.0);
  if (is_pressure(level, {300})) return scale(level_range(20, 160, 5), isotach_ramp(100), Extend::Both, 20.0);
  if (is_pressure(level, {500})) return scale(level_range(20, 140, 5), isotach_ramp(100), Extend::Both, 20.0);
  if (is_pressure(level, {700, 850, 925})) return scale(level_range(20, 80, 5), isotach_ramp(70), Extend::Both, 20.0);
  return scale(level_range(10, 71, 1), isotach_ramp(60), Extend::Both, 10.0);
}

// Two ranges in one list: 0 to 200 by 5 gives 41 levels and 210 to 400 by 10 gives 20 more. The
// second starts at 210 so that 200 is not listed twice and the levels keep rising.
ColorScale updraft_helicity_scale() {
  std::vector<double> levels = level_range(0, 200, 5);
  for (double v : level_range(210, 400, 10)) levels.push_back(v);
  return palette_scale(ColormapId::Uh, std::move(levels), Extend::Both, 0.0);
}

}  // namespace

std::vector<double> level_range(double start, double stop, double step) {
  std::vector<double> out;
  // A step that cannot advance would never end; such a range has its start only.
  if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(start)) {
    // A NaN start fails this comparison, so the list is then empty.
    if (start <= stop + 1e-9) out.push_back(start);
    return out;
  }
  // The small slack keeps the last level when accumulated rounding carries v slightly past stop.
  // With start above stop the list is empty.
  for (double v = start; v <= stop + 1e-9; v += step) out.push_back(v);
  return out;
}

render::VisualMode direct_recipe_visual_mode(const models::DirectRecipe& recipe,
                                             std::optional<core::VerticalLevelKind> filled_level, bool height_only) {
  using render::VisualMode;
  if (height_only) return VisualMode::OverlayAnalysis;
  // An empty filled_level compares unequal to the kind, so a field without a level passes on to
  // the slug test.
  if (recipe.style == models::WeatherStyle::Height || filled_level == Kind::IsobaricHpa)
    return VisualMode::UpperAirAnalysis;
  // The words are looked up as substrings of the lowercased slug, so "mlcape" is found through
  // "cape". A short new word would also match inside longer ones.
  const std::string slug = core::ascii_lower(recipe.slug);
  for (sv word : {"cape", "cin", "stp", "scp", "ehi", "srh", "shear", "lapse", "uh", "helicity"})
    if (slug.find(word) != std::string::npos) return VisualMode::SevereDiagnostic;
  return VisualMode::FilledMeteorology;
}

ColorScale qpf_color_scale() {
  // The steps widen with the amount: 0.1 from 0.1 to 1.0, 0.5 from 2.0 to 4.0, and 5 between the
  // last two levels.
  return palette_scale(ColormapId::Precip, {0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0,  1.2,
                                            1.4,  1.6,  1.8, 2.0, 2.5, 3.0, 3.5, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0},
                       Extend::Max, 0.01);
}

ColorScale cloud_cover_color_scale() {
  return scale(level_range(10, 100, 10), fixed_colors(cloud_cover_hex), Extend::Both, std::nullopt);
}

std::vector<Rgba> smoke_colors() { return fixed_colors(smoke_hex); }

ColorScale dewpoint_color_scale(std::optional<core::VerticalLevel> level) {
  // Anything but a pressure level, a missing level included, is treated as near the ground.
  const bool aloft = level && level->kind() == Kind::IsobaricHpa;
  // Celsius bands aloft are coloured on the Fahrenheit ramp; near the ground
  // the levels are Fahrenheit already.
  std::vector<double> levels = aloft ? level_range(-40, 31, 1) : level_range(-40, 91, 1);
  std::vector<Rgba> colors;
  colors.reserve(levels.size());
  // One colour per interval, so one fewer than the levels; writing i + 1 < size avoids the
  // wrap-around that size - 1 would have on an empty list.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    // A band takes the colour of its middle: aloft, 0 to 1 has the middle 0.5, which is looked up
    // as 0.5 * 9 / 5 + 32 = 32.9.
    const double mid = (levels[i] + levels[i + 1]) / 2.0;
    colors.push_back(render::temperature_color_f(aloft ? mid * 9.0 / 5.0 + 32.0 : mid));
  }
  return scale(std::move(levels), std::move(colors), Extend::Both, std::nullopt);
}

ColorScale precipitable_water_color_scale() {
  return scale(level_range(0.25, 3.0, 0.25), fixed_colors(precipitable_water_hex), Extend::Both, std::nullopt);
}

ColorScale direct_recipe_color_scale(const models::DirectRecipe& recipe, const models::RecipeFieldSpec& filled) {
  using Style = models::WeatherStyle;
  // Tested before the style, so these two slugs get the isotach scale whatever style the recipe
  // carries.
  if (recipe.slug == "mslp_10m_winds" || recipe.slug == "gefs_avg_mslp_10m_winds")
    return scale(level_range(10, 60, 5), isotach_ramp(60), Extend::Max, 10.0);
  // Without a selector both stay empty: the smoke tests fail and the level-dependent styles take
  // their general scale.
  std::optional<core::VerticalLevel> level;
  std::optional<core::CanonicalField> field;
  if (filled.selector) {
    level = filled.selector->vertical;
    field = filled.selector->field;
  }
  // The mask lies inside the first band, so values from 0.5 to 1 still get its colour while
  // smaller ones are left out.
  if (field == core::CanonicalField::ColumnIntegratedSmoke)
    return scale({0, 1, 2, 5, 10, 20, 40, 80, 160, 320}, smoke_colors(), Extend::Max, 0.5);
  if (field == core::CanonicalField::SmokeMassDensity)
    return scale({0, 5, 10, 20, 35, 55, 100, 150, 250, 500}, smoke_colors(), Extend::Max, 1.0);
  switch (recipe.style) {
    case Style::Reflectivity:
    case Style::RadarReflectivity:
      return scale(level_range(10, 70, 5), fixed_colors(reflectivity_hex), Extend::Max, 10.0);
    case Style::Uh:
      return updraft_helicity_scale();
    case Style::Temperature:
      return temperature_scale(level);
    case Style::Dewpoint:
      return dewpoint_color_scale(level);
    case Style::Rh:
    case Style::Probability:
      return palette_scale(ColormapId::Rh, level_range(0, 101, 1), Extend::Both, std::nullopt);
    case Style::Winds:
    case Style::WindGust:
      return wind_speed_scale(level);
    case Style::Height:
      return height_style_scale(level);
    case Style::Pressure:
      return palette_scale(ColormapId::Winds, level_range(960, 1045, 2), Extend::Both, std::nullopt);
    case Style::CloudCover:
      return cloud_cover_color_scale();
    case Style::PrecipitableWater:
      return precipitable_water_color_scale();
    case Style::Qpf:
      return qpf_color_scale();
    case Style::Categorical:
      // With the mask at 0.5, only values from the middle level upward are coloured.
      return scale({0, 0.5, 1}, fixed_colors(categorical_hex), Extend::Neither, 0.5);
    case Style::Visibility:
      return palette_scale(ColormapId::MlMetric, level_range(0, 10.5, 0.5), Extend::Both, std::nullopt);
    case Style::Satellite:
      // The step of 2 from 170 never lands on 321, so the last level is 320.
      return palette_scale(ColormapId::SimIr, level_range(170, 321, 2), Extend::Both, std::nullopt);
    case Style::Lightning:
      // Uses the palette of the updraft helicity scale; the mask is the second level, which leaves
      // the band from 0 to 0.5 uncoloured.
      return palette_scale(ColormapId::Uh, level_range(0, 20.5, 0.5), Extend::Max, 0.5);
    case Style::Vorticity:
      return palette_scale(ColormapId::RelVort, level_range(-40, 60.1, 1), Extend::Both, std::nullopt);
    default:
      // Styles without a case above end here, so a newly added style gets this temperature scale
      // until it has its own case.
      return palette_scale(ColormapId::Temperature, level_range(-50, 5, 1), Extend::Both, std::nullopt);
  }
}

}  // namespace velmor::products
