// Field selectors and vertical levels: slugs, keys, display texts, units, equality, and the
// JSON form of ensemble selectors.
#include <gtest/gtest.h>

#include <unordered_set>

#include "velmor/core/json.hpp"
#include "velmor/core/selectors.hpp"

namespace velmor::core {
namespace {

using F = CanonicalField;
using L = VerticalLevel;
using P = StatisticalProduct;
using PK = StatisticalProductKind;

// Row i is compared with the enumerator whose value is i, so the rows must stand in the
// declaration order of CanonicalField. A field inserted in the middle of the enum needs its row at
// the same place, or each later row is checked against the wrong field.
TEST(CanonicalField, SlugsAndUnitsOfAllThirtyTwo) {
  struct Row {
    std::string_view slug, units;
  };
  // The bound ties the table to the enum's count: a surplus row does not compile, while a
  // forgotten one leaves an empty slug and empty units at the end, which then fail to match.
  const Row rows[kCanonicalFieldCount] = {
      {"pressure", "Pa"},
      {"geopotential_height", "gpm"},
      {"temperature", "K"},
      {"relative_humidity", "%"},
      {"dewpoint", "K"},
      {"pressure_reduced_to_mean_sea_level", "Pa"},
      {"absolute_vorticity", "s^-1"},
      {"relative_vorticity", "s^-1"},
      {"u_wind", "m/s"},
      {"v_wind", "m/s"},
      {"wind_speed", "m/s"},
      {"wind_gust", "m/s"},
      {"total_cloud_cover", "%"},
      {"low_cloud_cover", "%"},
      {"middle_cloud_cover", "%"},
      {"high_cloud_cover", "%"},
      {"precipitable_water", "kg/m^2"},
      {"total_precipitation", "kg/m^2"},
      {"probability_of_precipitation", "%"},
      {"visibility", "m"},
      {"simulated_infrared_brightness_temperature", "K"},
      {"radar_reflectivity", "dBZ"},
      {"lightning_flash_density", "km^-2 day^-1"},
      {"categorical_rain", "0/1"},
      {"categorical_freezing_rain", "0/1"},
      {"categorical_ice_pellets", "0/1"},
      {"categorical_snow", "0/1"},
      {"land_sea_mask", "fraction"},
      {"composite_reflectivity", "dBZ"},
      {"updraft_helicity", "m^2/s^2"},
      {"smoke_mass_density", "kg/m^3"},
      {"column_integrated_smoke", "kg/m^2"},
  };
  for (std::size_t i = 0; i < kCanonicalFieldCount; ++i) {
    EXPECT_EQ(canonical_field_slug(static_cast<F>(i)), rows[i].slug);
    // The slug is streamed because the loop index alone would not tell which field has the wrong
    // units.
    EXPECT_EQ(canonical_field_units(static_cast<F>(i)), rows[i].units) << rows[i].slug;
  }
  // The name is the enumerator's own spelling, unlike the slug in the last row, which is lower
  // case with underscores.
  EXPECT_EQ(canonical_field_name(F::ColumnIntegratedSmoke), "ColumnIntegratedSmoke");
}

// The key joins field, level and product with underscores, while the display text puts "@" before
// the level and ":" before the product. The default product adds nothing to either.
TEST(FieldSelector, KeysDisplayTextsAndUnits) {
  struct Case {
    FieldSelector selector;
    std::string_view key, display, units;
  };
  // Probability arguments run type, lower limit, upper limit. A lower limit alone gives "gt", an
  // upper alone "lt", both give "to" and neither gives "any". Limits are whole thousandths with an
  // "m" suffix, so 273150 stands for 273.15 and is written 273150m. A probability is in "%"
  // whatever the field, while the other products here keep the field's own units. Layer bounds
  // stay in the order given: 5000 and 2000 are not swapped.
  const std::vector<Case> cases = {
      {{F::Temperature, L::height_above_ground(2)}, "temperature_2m_agl", "temperature@2m_agl", "K"},
      {{F::Temperature, L::height_above_ground(2), PK::EnsembleMean},
       "temperature_2m_agl_ensemble_mean",
       "temperature@2m_agl:ensemble_mean",
       "K"},
      {{F::Temperature, L::height_above_ground(2), P::percentile(90)},
       "temperature_2m_agl_p90",
       "temperature@2m_agl:p90",
       "K"},
      {{F::Temperature, L::height_above_ground(2), P::probability({std::nullopt, std::nullopt, 273150})},
       "temperature_2m_agl_prob_lt_273150m",
       "temperature@2m_agl:prob_lt_273150m",
       "%"},
      {{F::TotalPrecipitation, L::surface(), P::probability({std::nullopt, 254, std::nullopt})},
       "total_precipitation_surface_prob_gt_254m",
       "total_precipitation@surface:prob_gt_254m",
       "%"},
      {{F::TotalPrecipitation, L::surface(), P::probability({1, 254, std::nullopt})},
       "total_precipitation_surface_prob_type1_gt_254m",
       "total_precipitation@surface:prob_type1_gt_254m",
       "%"},
      {{F::Visibility, L::surface(), P::probability({0, 1000, 5000})},
       "visibility_surface_prob_type0_1000m_to_5000m",
       "visibility@surface:prob_type0_1000m_to_5000m",
       "%"},
      {{F::Visibility, L::surface(), P::probability({})},
       "visibility_surface_prob_any",
       "visibility@surface:prob_any",
       "%"},
      {{F::Temperature, L::surface(), P::probability({std::nullopt, -5000, std::nullopt})},
       "temperature_surface_prob_gt_-5000m",
       "temperature@surface:prob_gt_-5000m",
       "%"},
      {{F::WindSpeed, L::layer_above_ground(0, 6000)}, "wind_speed_0m_to_6000m_agl", "wind_speed@0-6000m_agl", "m/s"},
      {{F::UpdraftHelicity, L::layer_above_ground(5000, 2000), PK::EnsembleSpread},
       "updraft_helicity_5000m_to_2000m_agl_ensemble_spread",
       "updraft_helicity@5000-2000m_agl:ensemble_spread",
       "m^2/s^2"},
      {{F::Pressure, L::hybrid(1)}, "pressure_hybrid_level_1", "pressure@hybrid_level_1", "Pa"},
      {{F::GeopotentialHeight, L::isobaric(500), PK::EnsembleStandardDeviation},
       "geopotential_height_500hpa_ensemble_stddev",
       "geopotential_height@500hpa:ensemble_stddev",
       "gpm"},
      {{F::CategoricalSnow, L::surface(), PK::EnsembleMaximum},
       "categorical_snow_surface_ensemble_max",
       "categorical_snow@surface:ensemble_max",
       "0/1"},
      {{F::LandSeaMask, L::surface(), PK::EnsembleMinimum},
       "land_sea_mask_surface_ensemble_min",
       "land_sea_mask@surface:ensemble_min",
       "fraction"},
      {{F::PressureReducedToMeanSeaLevel, L::mean_sea_level()},
       "pressure_reduced_to_mean_sea_level_mean_sea_level",
       "pressure_reduced_to_mean_sea_level@mean_sea_level",
       "Pa"},
      {{F::PrecipitableWater, L::entire_atmosphere()},
       "precipitable_water_entire_atmosphere",
       "precipitable_water@entire_atmosphere",
       "kg/m^2"},
      {{F::SimulatedInfraredBrightnessTemperature, L::nominal_top()},
       "simulated_infrared_brightness_temperature_nominal_top",
       "simulated_infrared_brightness_temperature@nominal_top",
       "K"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(field_selector_key(c.selector), c.key);
    EXPECT_EQ(field_selector_display(c.selector), c.display);
    // Only this check needs the key streamed, since a mismatch in the two above already prints
    // texts that identify the case.
    EXPECT_EQ(field_selector_units(c.selector), c.units) << c.key;
  }
  // The default product has a slug of its own, although the first case above shows that a key
  // leaves it out.
  EXPECT_EQ(statistical_product_slug(PK::Default), "default");
  // On its own, a level gives the same text that forms the middle of a key or display text.
  EXPECT_EQ(vertical_level_slug(L::isobaric(850)), "850hpa");
  EXPECT_EQ(vertical_level_display(L::layer_above_ground(0, 3000)), "0-3000m_agl");
}

// Equality and hash must take in the kind of level, its numbers, the product and each optional
// limit. A part left out would make two different selectors share one entry in a hashed container.
TEST(FieldSelector, EqualityAndHashCoverEveryPayload) {
  // Entries are near misses of one another: 2 as a height against 2 as a pressure, an absent limit
  // against a limit of 0, and the same two layer bounds in opposite order.
  const std::vector<FieldSelector> distinct = {
      {F::Temperature, L::height_above_ground(2)},
      {F::Temperature, L::height_above_ground(10)},
      {F::Temperature, L::isobaric(2)},
      {F::Dewpoint, L::height_above_ground(2)},
      {F::Temperature, L::height_above_ground(2), PK::EnsembleMean},
      {F::Temperature, L::height_above_ground(2), P::percentile(10)},
      {F::Temperature, L::height_above_ground(2), P::percentile(90)},
      {F::Temperature, L::height_above_ground(2), P::probability({})},
      {F::Temperature, L::height_above_ground(2), P::probability({0, std::nullopt, std::nullopt})},
      {F::Temperature, L::height_above_ground(2), P::probability({std::nullopt, 0, std::nullopt})},
      {F::Temperature, L::height_above_ground(2), P::probability({std::nullopt, std::nullopt, 0})},
      {F::UpdraftHelicity, L::layer_above_ground(2000, 5000)},
      {F::UpdraftHelicity, L::layer_above_ground(5000, 2000)},
  };
  std::unordered_set<FieldSelector> set(distinct.begin(), distinct.end());
  // The set drops an entry only when both hash and equality agree with an earlier one, so a full
  // count means no two were merged. Two unequal selectors with the same hash would still pass.
  EXPECT_EQ(set.size(), distinct.size());
  // Running over ordered pairs, with i equal to j included, checks that equality is symmetric and
  // that each selector equals itself.
  for (std::size_t i = 0; i < distinct.size(); ++i)
    for (std::size_t j = 0; j < distinct.size(); ++j) EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
  // Entry 9 is the probability whose only limit is a lower limit of 0, so the copy must keep a
  // present zero apart from an absent value.
  FieldSelector copy = distinct[9];
  EXPECT_EQ(copy, distinct[9]);
  // Unordered containers rely on equal values having equal hashes; without that, a lookup with a
  // copy could miss the stored entry.
  EXPECT_EQ(std::hash<FieldSelector>{}(copy), std::hash<FieldSelector>{}(distinct[9]));
  EXPECT_EQ(field_selector_debug({F::Temperature, L::height_above_ground(2), P::percentile(90)}),
            "FieldSelector { field: Temperature, vertical: HeightAboveGroundMeters(2), product: Percentile(90) }");
  // Absent limits print as None and present ones as Some with the raw thousandths, so 402000 is
  // not turned back into 402.
  EXPECT_EQ(field_selector_debug({F::Visibility, L::surface(), P::probability({std::nullopt, std::nullopt, 402000})}),
            "FieldSelector { field: Visibility, vertical: Surface, product: Probability(ProbabilitySelection { "
            "probability_type: None, lower_limit_milli: None, upper_limit_milli: Some(402000) }) }");
}

// The result has two layers: the outer one fails when the text cannot be read, and the inner
// optional is empty when the text is null. Reading "null" is therefore a success that holds no
// selector.
JsonResult<std::optional<EnsembleSelector>> read_ensemble(std::string_view text) {
  return json_parse_with(text, [](JsonReader& r) { return deserialize_ensemble_selector(r); });
}

// A variant without a payload may be a bare string or an object whose value is null, at the top
// level and inside "statistic" alike. Member numbers are accepted up to 65535, and spaces around
// tokens do not matter.
TEST(EnsembleSelectorJson, ReadsEveryFormAndRoundTrips) {
  struct Case {
    std::string_view text;
    std::optional<EnsembleSelector> want;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"\"deterministic\"", EnsembleSelector::deterministic()},
      {"{\"deterministic\": null}", EnsembleSelector::deterministic()},
      {"{\"member\": 3}", EnsembleSelector::member(3)},
      {"{\"member\": 65535}", EnsembleSelector::member(65535)},
      {"{\"statistic\": \"p90\"}", EnsembleSelector::statistic(EnsembleStatistic::P90)},
      {" { \"statistic\" : { \"std\" : null } } ", EnsembleSelector::statistic(EnsembleStatistic::Std)},
  };
  for (const Case& c : cases) {
    auto got = read_ensemble(c.text);
    // The assertion has to come before the dereference below; it also ends the test at the first
    // text that fails to parse, leaving later cases untried.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // What the writer produces is fed back to the reader, so this loop checks that the two agree but
  // not which form was written.
  for (EnsembleSelector s :
       {EnsembleSelector::deterministic(), EnsembleSelector::member(70),
        EnsembleSelector::statistic(EnsembleStatistic::Mean), EnsembleSelector::statistic(EnsembleStatistic::P10)}) {
    JsonWriter w;
    serialize_ensemble_selector(w, s);
    auto back = read_ensemble(w.text());
    ASSERT_TRUE(back) << w.text();
    EXPECT_EQ(*back, s) << w.text();
  }
  JsonWriter w;
  serialize_ensemble_selector(w, EnsembleSelector::statistic(EnsembleStatistic::Max));
  // The exact text is pinned once here: no spaces, and the statistic as a bare string rather than
  // an object with null.
  EXPECT_EQ(w.text(), "{\"statistic\":\"max\"}");
  // The cast relies on the enumerators being numbered from 0 without gaps up to the count, so a
  // statistic added to the enum is covered without a change here.
  for (std::size_t i = 0; i < kEnsembleStatisticCount; ++i) {
    auto stat = static_cast<EnsembleStatistic>(i);
    auto got = read_ensemble("{\"statistic\":\"" + std::string(ensemble_statistic_text(stat)) + "\"}");
    ASSERT_TRUE(got);
    // The star unwraps the parse result and the arrow goes through the optional inside it to the
    // selector.
    EXPECT_EQ((*got)->statistic_value(), stat);
  }
}

// Numbers of the wrong size and numbers of the wrong kind are refused differently: 70000 and -1
// are invalid values, while 1.5 is an invalid type. Names are matched with case, and an object
// must hold exactly one variant, so both {} and two keys are refused.
TEST(EnsembleSelectorJson, RefusesOtherShapesNamesAndRanges) {
  struct Case {
    std::string_view text;
    std::string_view error_part;
  };
  const std::vector<Case> cases = {
      {"{\"member\": 70000}", "invalid value"},
      {"{\"member\": -1}", "invalid value"},
      {"{\"member\": 1.5}", "invalid type"},
      {"{\"statistic\": \"median\"}",
       "unknown variant `median`, expected one of `mean`, `std`, `min`, `max`, `p10`, `p50`, `p90`"},
      {"{\"statistic\": \"MEAN\"}", "unknown variant `MEAN`"},
      {"\"member\"", "invalid type: unit variant, expected newtype variant"},
      {"\"statistic\"", "invalid type: unit variant, expected newtype variant"},
      {"\"Deterministic\"", "unknown variant `Deterministic`, expected one of `deterministic`, `member`, `statistic`"},
      {"{\"members\": 1}", "unknown variant `members`"},
      {"{\"member\": 1, \"statistic\": \"mean\"}", "expected value"},
      {"{}", "expected value"},
      {"{\"deterministic\": 0}", "invalid type"},
      {"5", "expected value"},
      {"[\"member\", 1]", "expected value"},
  };
  for (const Case& c : cases) {
    auto got = read_ensemble(c.text);
    // Stops here on an unexpected success, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(got) << c.text;
    // Each case gives only a part of the message, so text around it may change without breaking
    // the test.
    EXPECT_NE(got.error().message().find(c.error_part), std::string::npos) << c.text << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace velmor::core
