/*
 * Checks how a plot recipe becomes a colour scale (levels, colours, extension and mask) and a
 * visual mode. Small helpers look a recipe up by slug and pass its filled field to the function
 * under test, so most checks are table rows of slug and expected result. Cases that no table
 * recipe covers are built by altering a copy of one. The last test compares the level generator
 * with the same loop run in a python3 child process, so it needs a shell and python3 on the path.
 */
#include "velmor/products/direct/styles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace velmor;
using products::direct_recipe_color_scale;
using products::level_range;
using render::ColormapId;
using render::Extend;
using render::VisualMode;

namespace {

// Returns a reference into the shared recipe table, so callers that want to alter a recipe must
// copy it. An unknown slug throws with its name, which fails the test readably instead of
// dereferencing null.
const models::DirectRecipe& recipe(std::string_view slug) {
  const models::DirectRecipe* r = models::find_plot_recipe(slug);
  if (r == nullptr) throw std::logic_error(std::string(slug));
  return *r;
}

render::ColorScale scale_of(std::string_view slug) {
  const auto& r = recipe(slug);
  return direct_recipe_color_scale(r, *r.filled);
}

VisualMode mode_of(std::string_view slug) {
  const auto& r = recipe(slug);
  // Stays empty for a filled field without a selector, so the mode is then decided with no level
  // kind at all.
  std::optional<core::VerticalLevelKind> kind;
  if (r.filled->selector) kind = r.filled->selector->vertical.kind();
  return products::direct_recipe_visual_mode(r, kind, false);
}

// Expected colour counts that go through this follow the palette's own length, so resizing a
// palette does not break the table below.
std::size_t palette_size(ColormapId id) { return render::palette_colors(id).size(); }

}  // namespace

// These rules hold for the whole recipe table: at least one interval between levels, at least one
// colour, and strictly rising levels, so no interval is empty or reversed. OverlayAnalysis is not
// accepted because mode_of passes false as the last argument, and that mode is expected further
// down with true.
TEST(DirectStyles, EveryRowHasAScaleAndAMode) {
  for (const models::DirectRecipe& r : models::plot_recipes()) {
    const render::ColorScale s = direct_recipe_color_scale(r, *r.filled);
    ASSERT_GE(s.levels.size(), 2u) << r.slug;
    EXPECT_FALSE(s.colors.empty()) << r.slug;
    for (std::size_t i = 1; i < s.levels.size(); ++i) EXPECT_LT(s.levels[i - 1], s.levels[i]) << r.slug;
    const VisualMode m = mode_of(r.slug);
    EXPECT_TRUE(m == VisualMode::FilledMeteorology || m == VisualMode::UpperAirAnalysis ||
                m == VisualMode::SevereDiagnostic)
        << r.slug;
  }
}

TEST(DirectStyles, ScalesByRecipe) {
  struct Case {
    std::string_view slug;
    std::size_t levels, colors;
    double first, last;
    Extend extend;
    // Compared with mask_below; nullopt means the scale must have no mask, which differs from a
    // mask at 0 as in the "uh_2to5km" row.
    std::optional<double> mask;
  };
  // Colours need not be one per interval. The 181 levels of "2m_temperature" bound 180 intervals
  // and it has 180 colours, but "mslp_10m_winds" has 60 colours for 11 levels. The last value is
  // the last level produced, not the stop asked for.
  const Case cases[] = {
      {"2m_temperature", 181, 180, -60, 120, Extend::Both, std::nullopt},
      {"850mb_temperature_height_winds", 17, 16, -40, 40, Extend::Both, std::nullopt},
      {"500mb_temperature_height_winds", 57, 56, -50, 6, Extend::Both, std::nullopt},
      {"composite_reflectivity", 13, 12, 10, 70, Extend::Max, 10.0},
      {"1km_reflectivity", 13, 12, 10, 70, Extend::Max, 10.0},
      {"uh_2to5km", 61, palette_size(ColormapId::Uh), 0, 400, Extend::Both, 0.0},
      {"mslp_10m_winds", 11, 60, 10, 60, Extend::Max, 10.0},
      {"gefs_avg_mslp_10m_winds", 11, 60, 10, 60, Extend::Max, 10.0},
      {"smoke_column", 10, 10, 0, 320, Extend::Max, 0.5},
      {"smoke_pm25_native", 10, 10, 0, 500, Extend::Max, 1.0},
      {"total_qpf", 26, palette_size(ColormapId::Precip), 0.01, 15, Extend::Max, 0.01},
      {"precipitation_type", 3, 2, 0, 1, Extend::Neither, 0.5},
      {"simulated_ir_satellite", 76, palette_size(ColormapId::SimIr), 170, 320, Extend::Both, std::nullopt},
      {"lightning_flash_density", 42, palette_size(ColormapId::Uh), 0, 20.5, Extend::Max, 0.5},
      {"500mb_absolute_vorticity_height_winds", 101, palette_size(ColormapId::RelVort), -40, 60, Extend::Both,
       std::nullopt},
      {"2m_relative_humidity", 102, palette_size(ColormapId::Rh), 0, 101, Extend::Both, std::nullopt},
      {"href_prob_uh_2to5km_above_25", 102, palette_size(ColormapId::Rh), 0, 101, Extend::Both, std::nullopt},
      {"gefs_spr_mslp_stddev", 43, palette_size(ColormapId::Winds), 960, 1044, Extend::Both, std::nullopt},
      {"500mb_height_winds", 25, 100, 20, 140, Extend::Both, 20.0},
      {"href_mean_visibility", 22, palette_size(ColormapId::MlMetric), 0, 10.5, Extend::Both, std::nullopt},
      {"cloud_cover", 10, 9, 10, 100, Extend::Both, std::nullopt},
      {"gefs_avg_precipitable_water", 12, 11, 0.25, 3.0, Extend::Both, std::nullopt},
      {"2m_dewpoint", 132, 131, -40, 91, Extend::Both, std::nullopt},
      {"10m_wind_gusts", 11, 90, 10, 60, Extend::Max, 10.0},
  };
  for (const Case& c : cases) {
    const render::ColorScale s = scale_of(c.slug);
    EXPECT_EQ(s.levels.size(), c.levels) << c.slug;
    EXPECT_EQ(s.colors.size(), c.colors) << c.slug;
    // The counts above are EXPECTs and do not stop the test, so an empty list must be skipped
    // before front() and back() are called.
    if (s.levels.empty()) continue;
    EXPECT_DOUBLE_EQ(s.levels.front(), c.first) << c.slug;
    // A last level reached by repeated additions can carry rounding error, hence the tolerance;
    // the first level is compared as an exact value.
    EXPECT_NEAR(s.levels.back(), c.last, 1e-9) << c.slug;
    EXPECT_EQ(s.extend, c.extend) << c.slug;
    EXPECT_EQ(s.mask_below, c.mask) << c.slug;
  }
}

TEST(DirectStyles, WindLevelsUnderTheTwoStyles) {
  // The same 925 hPa wind speed: 20..80 masked at 20 under both styles, 90
  // colours and Max as winds, 70 and Both as heights; 300 hPa winds fall back.
  models::RecipeFieldSpec spec;
  spec.selector = core::FieldSelector{core::CanonicalField::WindSpeed, core::VerticalLevel::isobaric(925), {}};
  // A copy, so the changes of slug and style below do not reach the table that other tests read.
  // The field comes from spec, not from the recipe's own filled field.
  models::DirectRecipe r = recipe("mslp_10m_winds");
  r.slug = "test_wind";
  r.style = models::WeatherStyle::Winds;
  auto winds = direct_recipe_color_scale(r, spec);
  r.style = models::WeatherStyle::Height;
  auto heights = direct_recipe_color_scale(r, spec);
  EXPECT_EQ(winds.levels, heights.levels);
  // From 20 to 80 in steps of 5 is 60 / 5 + 1 = 13 levels.
  EXPECT_EQ(winds.levels.size(), 13u);
  EXPECT_EQ(winds.mask_below, 20.0);
  EXPECT_EQ(winds.colors.size(), 90u);
  EXPECT_EQ(heights.colors.size(), 70u);
  EXPECT_EQ(heights.extend, Extend::Both);
  spec.selector->vertical = core::VerticalLevel::isobaric(300);
  // The style was left at Height above and must be set back, or this would not test the winds
  // fallback.
  r.style = models::WeatherStyle::Winds;
  EXPECT_EQ(direct_recipe_color_scale(r, spec).levels, level_range(10, 80, 5));
  spec.selector = core::FieldSelector{core::CanonicalField::Temperature, core::VerticalLevel::isobaric(925), {}};
  r.style = models::WeatherStyle::Temperature;
  const auto t925 = direct_recipe_color_scale(r, spec);
  EXPECT_EQ(t925.levels.size(), 202u);
  EXPECT_EQ(t925.colors.size(), 201u);
  r.style = models::RecipeStyle::Cape;  // no direct row has it
  const auto fallback = direct_recipe_color_scale(r, spec);
  // The selector is still 925 hPa temperature, which gave 202 levels under the Temperature style.
  // Here the unhandled style decides, and the result is the 56 levels from -50 to 5.
  EXPECT_EQ(fallback.levels, level_range(-50, 5, 1));
  EXPECT_EQ(fallback.colors, render::palette_colors(ColormapId::Temperature));
}

TEST(DirectStyles, VisualModes) {
  EXPECT_EQ(mode_of("uh_2to5km"), VisualMode::SevereDiagnostic);
  EXPECT_EQ(mode_of("composite_reflectivity_uh"), VisualMode::SevereDiagnostic);
  EXPECT_EQ(mode_of("refs_prob_uh_2to5km_above_75"), VisualMode::SevereDiagnostic);
  EXPECT_EQ(mode_of("2m_temperature"), VisualMode::FilledMeteorology);
  EXPECT_EQ(mode_of("500mb_temperature_height_winds"), VisualMode::UpperAirAnalysis);
  EXPECT_EQ(mode_of("500mb_height_winds"), VisualMode::UpperAirAnalysis);
  const auto& spread = recipe("gefs_spr_500mb_height_stddev");
  // With the last argument true the result is OverlayAnalysis even for a pressure-level field,
  // which would otherwise be UpperAirAnalysis.
  EXPECT_EQ(products::direct_recipe_visual_mode(spread, core::VerticalLevelKind::IsobaricHpa, true),
            VisualMode::OverlayAnalysis);
  // A pressure-level field wins over a severe word in the slug.
  models::DirectRecipe r = recipe("2m_temperature");
  // With this slug the level kind passed in decides: isobaric gives the upper-air mode, while at
  // the surface the word in the slug takes effect.
  r.slug = "shear_test";
  EXPECT_EQ(products::direct_recipe_visual_mode(r, core::VerticalLevelKind::IsobaricHpa, false),
            VisualMode::UpperAirAnalysis);
  EXPECT_EQ(products::direct_recipe_visual_mode(r, core::VerticalLevelKind::Surface, false),
            VisualMode::SevereDiagnostic);
}

// Python's float additions are IEEE double additions, the same as ours: the
// levels must agree to the bit, including where the running sum drifts.
TEST(DirectStyles, LevelRangeMatchesPythonAdditions) {
  struct Range {
    double start, stop, step;
  };
  // The ranges include stops that no step lands on, such as 1045 from 960 by 2, and steps with no
  // exact binary form. Ten additions of 0.1 give 0.9999999999999999, so the last level of that
  // range is not exactly 1.
  const Range ranges[] = {{960, 1045, 2},   {0, 10.5, 0.5}, {-40, 60.1, 1},    {0.25, 3.0, 0.25},
                          {-50, 50.5, 0.5}, {0, 1, 0.1},    {0.1, 2.05, 0.15}, {170, 321, 2}};
  for (const Range& r : ranges) {
    // Hexadecimal floats carry the doubles both ways without decimal rounding. The 1e-9 slack
    // keeps a final level whose sum drifted just above the stop, as could happen at 0.1 + 13 ×
    // 0.15 = 2.05.
    const std::string cmd = fmt::format(
        "python3 -c \"h=float.fromhex\nv=h('{:a}')\nwhile v <= h('{:a}') + 1e-9:\n    print(v.hex())\n    v += "
        "h('{:a}')\"",
        r.start, r.stop, r.step);
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<double> expected;
    char line[128];
    while (std::fgets(line, sizeof line, pipe) != nullptr) expected.push_back(std::strtod(line, nullptr));
    // A non-zero status means the script failed or python3 could not be started, so the lines read
    // so far cannot serve as the expected list.
    ASSERT_EQ(::pclose(pipe), 0) << cmd;
    ASSERT_FALSE(expected.empty());
    // Compares element by element with no tolerance, so computing levels as start + k × step
    // instead of a running sum could fail here.
    EXPECT_EQ(level_range(r.start, r.stop, r.step), expected) << r.start << " " << r.stop << " " << r.step;
  }
  EXPECT_EQ(level_range(960, 1045, 2).back(), 1044.0);
  EXPECT_EQ(level_range(0, 10.5, 0.5).back(), 10.5);
  EXPECT_EQ(level_range(5, 1, 1), std::vector<double>{});
  // Kept out of the ranges above because the Python loop would never end with a step of 0. The
  // start is returned once.
  EXPECT_EQ(level_range(1, 5, 0), std::vector<double>{1.0});  // a step that cannot advance
}
