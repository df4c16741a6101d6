/*
 * Checks the text and settings around a map: product labels and recipe titles, the line with
 * initial and valid time, the display settings read from environment variables, and the map
 * requests built from computed fields. Most tests are tables of input and expected output, with
 * Python's datetime as the reference for valid times. Since the code under test reads the process
 * environment, the tests set or unset the variables they depend on before calling it. The last
 * test carries a setting from the environment through to the canvas limit.
 */
#include "velmor/products/direct/titles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "../render/scoped_env.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/map/canvas_limit.hpp"

using namespace velmor;
using products::DirectRenderContext;
using render::EnvVar;

TEST(DirectTitles, EnsembleProductLabels) {
  // Labels come from a word set off by an underscore, hyphen or slash, whatever its case and the
  // spaces around it. In "ensprod/avrg" the first word gives nothing and the second gives Average.
  // A percentile needs digits and nothing else after the p, so "p" and "p9x" have no label.
  const std::pair<const char*, std::optional<std::string>> cases[] = {{"mean_3hrly", "Mean"},
                                                                      {"sprd-conus", "Spread"},
                                                                      {"ensprod/avrg", "Average"},
                                                                      {"p90", "P90"},
                                                                      {"p", std::nullopt},
                                                                      {"pmm", "Probability-Matched Mean"},
                                                                      {" LPMM_hourly ", "Localized PMM"},
                                                                      {"stddev_ak", "Std Dev"},
                                                                      {"ffri", "FFRI"},
                                                                      {"p9x", std::nullopt},
                                                                      {"", std::nullopt},
                                                                      {"conus", std::nullopt}};
  for (const auto& [text, label] : cases) EXPECT_EQ(products::ensemble_product_label(text), label) << text;
  // An id is a d with at least one digit after it and ends at the first other character. Leading
  // zeros stay, as in d084001.
  const std::pair<const char*, std::optional<std::string_view>> ids[] = {
      {"d", std::nullopt}, {"dx12", std::nullopt},           {"", std::nullopt},
      {"d1", "d1"},        {"d633000_something", "d633000"}, {"d084001-x", "d084001"}};
  for (const auto& [text, id] : ids) EXPECT_EQ(products::gdex_dataset_id(text), id) << text;
}

TEST(DirectTitles, RecipeTitles) {
  // Unset, so that a suffix in the developer's own environment can't change the titles below.
  const EnvVar suffix("VELMOR_TITLE_SUFFIX", std::nullopt);
  DirectRenderContext href;
  href.model = core::ModelId::Href;
  EXPECT_EQ(products::direct_recipe_title(href, "mean_3hrly", "2m Temperature"), "HREF Mean 2m Temperature");
  // Model name and label go in front of the title only where they are missing: here HREF is
  // already there and Mean is slipped in after it. The next title has both and stays as it is.
  EXPECT_EQ(products::direct_recipe_title(href, "mean_3hrly", "HREF 2m Temperature"), "HREF Mean 2m Temperature");
  EXPECT_EQ(products::direct_recipe_title(href, "mean_3hrly", "HREF Mean 2m Temperature"), "HREF Mean 2m Temperature");
  EXPECT_EQ(products::direct_recipe_title(href, std::nullopt, "2m Temperature"), "2m Temperature");
  // Overrides: the product's own entry first, then the values in ascending key order.
  href.direct_product_overrides = {{"b_family", "lpmm"}, {"a_family", "sprd"}};
  // "conus" has neither an entry nor a label of its own, so the first key in order, a_family,
  // supplies sprd and thus Spread. In the next line b_family has its own entry, which wins
  // although a_family sorts first.
  EXPECT_EQ(products::direct_recipe_title(href, "conus", "QPF"), "HREF Spread QPF");
  EXPECT_EQ(products::direct_recipe_title(href, "b_family", "QPF"), "HREF Localized PMM QPF");
  EXPECT_EQ(products::direct_recipe_title(href, std::nullopt, "QPF"), "HREF Spread QPF");

  DirectRenderContext wrf;
  wrf.model = core::ModelId::WrfGdex;
  EXPECT_EQ(products::direct_recipe_title(wrf, "d633000_something", "2m Temperature"), "2m Temperature (d633000)");
  // A product without a dataset id falls back to d612005.
  EXPECT_EQ(products::direct_recipe_title(wrf, "surface", "2m Temperature"), "2m Temperature (d612005)");
  wrf.subtitle_right_override = "Local WRF NetCDF run";
  // With the right subtitle overridden the dataset id is left out, although the product name
  // contains one.
  EXPECT_EQ(products::direct_recipe_title(wrf, "d633000_x", "2m Temperature"), "2m Temperature");

  DirectRenderContext aifs;
  aifs.model = core::ModelId::Aifs;
  aifs.ensemble = core::EnsembleSelector::member(4);
  EXPECT_EQ(products::direct_recipe_title(aifs, std::nullopt, "500mb Height"), "500mb Height (member 4)");
  DirectRenderContext hrrr;
  // Same selector as above but with the context's default model, and no member is added: the note
  // depends on the model.
  hrrr.ensemble = core::EnsembleSelector::member(4);
  EXPECT_EQ(products::direct_recipe_title(hrrr, std::nullopt, "500mb Height"), "500mb Height");

  const EnvVar beta("VELMOR_TITLE_SUFFIX", " beta ");
  // The suffix is trimmed before it goes into the brackets.
  EXPECT_EQ(products::direct_recipe_title(hrrr, std::nullopt, "SBCAPE"), "SBCAPE (beta)");
  const EnvVar blank("VELMOR_TITLE_SUFFIX", "  ");
  // A suffix of spaces alone counts as none, so no empty brackets appear.
  EXPECT_EQ(products::apply_title_suffix("SBCAPE"), "SBCAPE");
  EXPECT_EQ(products::source_subtitle(core::SourceId::Aws), "source: aws");
}

TEST(RenderContext, TitleLines) {
  DirectRenderContext c;
  c.model = core::ModelId::Hrrr;
  c.date_yyyymmdd = "20250115";
  c.forecast_hour = 18;
  // 12Z plus 18 hours is hour 30, which is 06Z on the next day.
  EXPECT_EQ(products::init_valid_subtitle(c, 12), "Init 01/15 12Z | F018 | Valid 01/16 06Z | HRRR");
  // A date that can't be read is shown as it came, and the valid time becomes unknown instead of
  // failing.
  EXPECT_EQ(products::format_init_valid_title(core::ModelId::Hrrr, "2025x115", 12, 3, "F003"),
            "Init 2025x115 12Z | F003 | Valid unknown | HRRR");
  // The date is good and still formatted, but cycle 24 is out of range, so no valid time is worked
  // out from it.
  EXPECT_EQ(products::format_init_valid_title(core::ModelId::Hrrr, "20250115", 24, 3, "F003"),
            "Init 01/15 24Z | F003 | Valid unknown | HRRR");
  // Eight digits are not enough: 30 February is no calendar date, so it is treated like the
  // malformed one. The hour label is passed through unchanged.
  EXPECT_EQ(products::format_init_valid_title(core::ModelId::HrrrAk, "20250230", 0, 0, "x"),
            "Init 20250230 00Z | x | Valid unknown | HRRR-AK");
}

// Valid times across month, year and leap-day ends against Python's datetime.
TEST(RenderContext, ValidTimesAgainstPython) {
  struct Case {
    const char* date;
    unsigned cycle, hour;
  };
  // The February rows tell the leap rules apart: 18 + 30 = 48 hours after 28 February is 1 March
  // in 2024 but 2 March in 2023, and 2100 has no leap day, so 24 hours later is 1 March. 65535 is
  // the largest 16-bit hour.
  const Case cases[] = {{"20250115", 12, 18}, {"20250131", 18, 30}, {"20241231", 23, 1},    {"20240228", 18, 30},
                        {"20230228", 18, 30}, {"21000228", 12, 12}, {"20250101", 0, 65535}, {"19991231", 6, 48}};
  for (const Case& c : cases) {
    // Prints two lines, the initial date and the valid time. Cycle and forecast hour are added up
    // first, so Python does the carry into days.
    const std::string cmd = fmt::format(
        "python3 -c \"import datetime as d\nt=d.datetime.strptime('{}','%Y%m%d')\n"
        "print(t.strftime('%m/%d'));print((t+d.timedelta(hours={})).strftime('%m/%d %HZ'))\"",
        c.date, c.cycle + c.hour);
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char a[64] = {}, b[64] = {};
    ASSERT_NE(std::fgets(a, sizeof a, pipe), nullptr);
    ASSERT_NE(std::fgets(b, sizeof b, pipe), nullptr);
    // A failed Python run must stop the test here, before its output is used as the reference.
    ASSERT_EQ(::pclose(pipe), 0);
    std::string init(a), valid(b);
    // fgets keeps the newline at the end of the line, which the titles don't have.
    init.pop_back();
    valid.pop_back();
    EXPECT_EQ(products::init_date_title_text(c.date), init) << c.date;
    EXPECT_EQ(products::valid_time_title_text(c.date, c.cycle, c.hour), valid) << c.date << " " << c.hour;
  }
}

TEST(RenderContext, Settings) {
  // Readable numbers are clamped to 0.75..2, so 3 and inf both give 2. NaN, other text and a
  // leading space give the default of 0.9.
  const std::pair<std::optional<std::string>, float> chrome[] = {{std::nullopt, 0.9f}, {"3", 2.0f},     {"0.5", 0.75f},
                                                                 {"1.25", 1.25f},      {" 1.25", 0.9f}, {"nan", 0.9f},
                                                                 {"inf", 2.0f},        {"x", 0.9f}};
  for (const auto& [value, scale] : chrome) {
    const EnvVar env("VELMOR_CHROME_SCALE", value);
    const auto rule = products::chrome_scale_from_env().rule;
    // Must hold before the std::get below, which throws if the variant holds another rule.
    ASSERT_TRUE(std::holds_alternative<render::LayoutScale::Fixed>(rule));
    EXPECT_EQ(std::get<render::LayoutScale::Fixed>(rule).scale, scale) << value.value_or("(unset)");
  }
  // Whole numbers from 1 up are taken, with an optional plus sign. Zero, signs, fractions, spaces
  // and 4294967296, one more than 32 bits hold, fall back to 1.
  const std::pair<std::optional<std::string>, std::uint32_t> factors[] = {
      {std::nullopt, 1}, {"0", 1}, {"", 1}, {"-2", 1}, {"2.5", 1}, {" 2", 1}, {"4294967296", 1}, {"+3", 3}, {"3", 3}};
  for (const auto& [value, factor] : factors) {
    const EnvVar env("VELMOR_SUPERSAMPLE_FACTOR", value);
    EXPECT_EQ(products::supersample_factor_from_env(), factor) << value.value_or("(unset)");
  }
  // Unlike the two number settings, this one ignores spaces around the text as well as case. Near
  // misses such as "y" and "enable" stay off.
  const std::pair<std::optional<std::string>, bool> sharpen[] = {
      {" Yes ", true}, {"TRUE", true}, {"y", false}, {"2", false}, {"enable", false}, {std::nullopt, false}};
  for (const auto& [value, on] : sharpen) {
    const EnvVar env("VELMOR_SUPERSAMPLE_SHARPEN", value);
    EXPECT_EQ(products::supersample_sharpen_from_env(), on) << value.value_or("(unset)");
  }
}

TEST(RenderContext, SevereFieldRequests) {
  // The request builder reads this variable itself, so it is cleared before the ordinary requests
  // are made.
  const EnvVar factor("VELMOR_SUPERSAMPLE_FACTOR", std::nullopt);
  const auto grid = *core::new_lat_lon_grid(2, 2, {30, 30, 31, 31}, {-100, -99, -100, -99});
  products::ProjectedMap projected;
  // One x and y for each of the four grid points, in the same order as the grid.
  projected.domain.x = {0, 1, 0, 1};
  projected.domain.y = {0, 0, 1, 1};
  for (std::size_t k = 0; k < render::severe_map_kind_count; ++k) {
    products::ComputedField field;
    field.units = "J/kg";
    field.values = {1.0, 2.0, 3.0, 0.1};
    field.kind = *render::severe_map_kind_from_number(k);
    auto r = products::severe_field_map_request(grid, projected, field, 800, 600, "line", "source: aws");
    ASSERT_TRUE(r.has_value()) << k;
    EXPECT_EQ(r->field.name, products::severe_field_name(field.kind));
    // The field has no title of its own here, so the title of its kind is used. A title set on the
    // field wins, as shown further down.
    EXPECT_EQ(r->title, std::string(render::severe_map_kind_title(field.kind)));
    // The values are narrowed from double to float. Comparing with the double 0.1 would fail,
    // because the two roundings differ.
    EXPECT_EQ(r->field.values[3], 0.1f);
    EXPECT_EQ(r->width, 800u);
    EXPECT_EQ(r->subtitle_left, "line");
    EXPECT_EQ(r->subtitle_right, "source: aws");
    EXPECT_TRUE(r->projected_domain.has_value());
  }
  EXPECT_EQ(products::severe_field_name(render::SevereMapKind::Uh), "uhel");
  EXPECT_EQ(render::severe_map_kind_title(render::SevereMapKind::Srh03Km), "0-3 KM SRH");
  products::ComputedField titled;
  titled.values = {1, 2, 3, 4};
  titled.title = "Mine";
  EXPECT_EQ(products::severe_field_map_request(grid, projected, titled, 10, 10, "", "")->title, "Mine");
  // Three values for four grid points must be refused.
  titled.values.pop_back();
  EXPECT_FALSE(products::severe_field_map_request(grid, projected, titled, 10, 10, "", "").has_value());
  // A huge factor is taken as given and refused cleanly by the canvas limit.
  const EnvVar huge("VELMOR_SUPERSAMPLE_FACTOR", "4294967295");
  // Puts the fourth value back, so that the supersample factor is the one thing left to object to.
  titled.values.push_back(4);
  auto r = products::severe_field_map_request(grid, projected, titled, 800, 600, "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->supersample_factor, 4294967295u);
  // Building the request succeeds and the size check comes later: 800 pixels times this factor is
  // about 3.4 trillion across, which both checks must turn down.
  EXPECT_FALSE(render::check_canvas_size(r->width, r->height, r->supersample_factor).has_value());
  EXPECT_FALSE(render::validate_render_request(*r).has_value());
}
