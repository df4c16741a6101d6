/*
 * Pins the product catalogue against tables written out by hand: names and their order, the
 * forecast hours that products need, the models that support them, and the move of an old
 * precipitation recipe. Ordinal order ties the parts together, because families are ranges of
 * ordinals and the 2 m products follow the 13 fixed ones in a regular grid of quantity, statistic
 * and window. rule_text turns the result of windowed_product_hours into one string, so allowed
 * hours and refusals share a table. A new product or changed wording has to be entered in these
 * tables too.
 */
#include "velmor/products/windowed/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace velmor::products {
namespace {

using P = WindowedProduct;

TEST(WindowedCatalogue, NamesOfEveryProductInOrdinalOrder) {
  struct Names {
    const char* slug;
    const char* report;
    const char* title;
  };
  // The 13 fixed rows, then 2 m rows spread over every quantity, statistic and window.
  const std::vector<std::pair<P, Names>> rows = {
      {P::Qpf1h, {"qpf_1h", "Qpf1h", "1-h QPF"}},
      {P::Qpf6h, {"qpf_6h", "Qpf6h", "6-h QPF"}},
      {P::Qpf12h, {"qpf_12h", "Qpf12h", "12-h QPF"}},
      {P::Qpf24h, {"qpf_24h", "Qpf24h", "24-h QPF"}},
      {P::QpfTotal, {"qpf_total", "QpfTotal", "Total QPF"}},
      {P::Uh25km1h, {"uh_2to5km_1h_max", "Uh25km1h", "Updraft Helicity: 2-5 km AGL (1 h max)"}},
      {P::Uh25km3h, {"uh_2to5km_3h_max", "Uh25km3h", "Updraft Helicity: 2-5 km AGL (3 h max)"}},
      {P::Uh25kmRunMax, {"uh_2to5km_run_max", "Uh25kmRunMax", "Updraft Helicity: 2-5 km AGL (run max)"}},
      {P::Wind10m1hMax, {"10m_wind_1h_max", "Wind10m1hMax", "10 m Wind Speed (1 h max)"}},
      {P::Wind10mRunMax, {"10m_wind_run_max", "Wind10mRunMax", "10 m Wind Speed (run max)"}},
      {P::Wind10m0to24hMax, {"10m_wind_0_24h_max", "Wind10m0to24hMax", "10 m Wind Speed (0-24 h max)"}},
      {P::Wind10m24to48hMax, {"10m_wind_24_48h_max", "Wind10m24to48hMax", "10 m Wind Speed (24-48 h max)"}},
      {P::Wind10m0to48hMax, {"10m_wind_0_48h_max", "Wind10m0to48hMax", "10 m Wind Speed (0-48 h max)"}},
      {P::Temp2m0to24hMax, {"2m_temp_0_24h_max", "Temp2m0to24hMax", "2 m Temperature (0-24 h max)"}},
      {P::Temp2m24to48hMin, {"2m_temp_24_48h_min", "Temp2m24to48hMin", "2 m Temperature (24-48 h min)"}},
      {P::Rh2m24to48hMin, {"2m_rh_24_48h_min", "Rh2m24to48hMin", "2 m Relative Humidity (24-48 h min)"}},
      {P::Rh2m24to48hRange, {"2m_rh_24_48h_range", "Rh2m24to48hRange", "2 m Relative Humidity Range (24-48 h)"}},
      {P::Dewpoint2m24to48hMin, {"2m_dewpoint_24_48h_min", "Dewpoint2m24to48hMin", "2 m Dewpoint (24-48 h min)"}},
      {P::Dewpoint2m0to48hRange, {"2m_dewpoint_0_48h_range", "Dewpoint2m0to48hRange", "2 m Dewpoint Range (0-48 h)"}},
      {P::Vpd2m0to24hMax, {"2m_vpd_0_24h_max", "Vpd2m0to24hMax", "2 m Vapor Pressure Deficit (0-24 h max)"}},
      {P::Vpd2m0to48hRange, {"2m_vpd_0_48h_range", "Vpd2m0to48hRange", "2 m Vapor Pressure Deficit Range (0-48 h)"}},
  };
  for (const auto& [p, n] : rows) {
    SCOPED_TRACE(n.slug);
    EXPECT_EQ(windowed_product_slug(p), n.slug);
    EXPECT_EQ(windowed_product_report_name(p), n.report);
    EXPECT_EQ(windowed_product_title(p), n.title);
    // Looking the slug up again must give the same product, so two products cannot share a slug in
    // these rows.
    EXPECT_EQ(windowed_product_from_slug(n.slug), p);
  }
  // The full slug list in ordinal order, written out as the catalogue lists it.
  std::vector<std::string> expected = {"qpf_1h",
                                       "qpf_6h",
                                       "qpf_12h",
                                       "qpf_24h",
                                       "qpf_total",
                                       "uh_2to5km_1h_max",
                                       "uh_2to5km_3h_max",
                                       "uh_2to5km_run_max",
                                       "10m_wind_1h_max",
                                       "10m_wind_run_max",
                                       "10m_wind_0_24h_max",
                                       "10m_wind_24_48h_max",
                                       "10m_wind_0_48h_max"};
  // The nesting sets the order: quantity outermost, then statistic, then window. An entry sits at
  // 13 + 9 * quantity + 3 * statistic + window, so 2m_rh_24_48h_min, with 1, 1 and 1, is at 26.
  for (const char* stem : {"2m_temp_", "2m_rh_", "2m_dewpoint_", "2m_vpd_"}) {
    for (const char* stat : {"max", "min", "range"}) {
      for (const char* window : {"0_24h", "24_48h", "0_48h"})
        expected.push_back(fmt::format("{}{}_{}", stem, window, stat));
    }
  }
  std::vector<std::string> slugs;
  for (P p : all_windowed_products()) slugs.push_back(windowed_product_slug(p));
  // Comparing whole vectors catches a missing, extra or misplaced product, which the sampled rows
  // above could let through.
  EXPECT_EQ(slugs, expected);
  // The last product has quantity 3, statistic 2 and window 2, which gives ordinal 48; counting
  // from zero, that makes 49 products.
  EXPECT_EQ(static_cast<int>(all_windowed_products().back()), 13 + 9 * 3 + 3 * 2 + 2);
  EXPECT_EQ(windowed_product_from_slug("qpf_2h"), std::nullopt);
  // Families by ordinal range, with their cache names.
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::QpfTotal)), "windowed_apcp");
  // The products checked sit at the edges of their families, the last of one and the first of the
  // next, where a wrong bound would show.
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::Uh25km1h)), "windowed_uh25");
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::Uh25kmRunMax)), "windowed_uh25");
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::Wind10m1hMax)), "windowed_wind10m_max");
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::Wind10m0to48hMax)), "windowed_wind10m_max");
  EXPECT_EQ(windowed_family_cache_name(windowed_product_family(P::Temp2m0to24hMax)), "windowed_surface_snapshot");
}

// The hours as "first..last", or "blocked: <text>".
std::string rule_text(P p, std::uint16_t f) {
  const auto r = windowed_product_hours(p, f);
  if (const auto* text = std::get_if<std::string>(&r)) return "blocked: " + *text;
  const WindowedHours& h = std::get<WindowedHours>(r);
  // Must come before the dereferences below, which are undefined on an empty container.
  if (h.empty()) return "empty";
  // Every window is a run of consecutive hours.
  EXPECT_EQ(static_cast<std::size_t>(*h.rbegin() - *h.begin() + 1), h.size());
  // Two ends are enough to describe the window only because the check above rules out gaps: 1, 2,
  // 4 would span 4 hours but hold 3.
  return fmt::format("{}..{}", *h.begin(), *h.rbegin());
}

TEST(WindowedCatalogue, ForecastHourRules) {
  // The three texts differ in the window and in the hour they require, and end in the same advice.
  // Adjacent literals join, so each break must keep its one space.
  const std::string snapshot24 =
      "blocked: 0-24 h 2 m surface snapshot window requires forecast hour >= 24; use a HRRR extended cycle for 24-48 h "
      "products";
  const std::string snapshot48 =
      "blocked: 24-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 "
      "h products";
  const std::string snapshot0_48 =
      "blocked: 0-48 h 2 m surface snapshot window requires forecast hour >= 48; use a HRRR extended cycle for 24-48 h "
      "products";
  const std::string qpf1 = "blocked: 1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h";
  const std::string uh1 = "blocked: 1-h UH max requires forecast hour >= 1 because native UH windows start at 0-1 h";
  const std::string wind1 =
      "blocked: 1-h 10 m wind max requires forecast hour >= 1 because native wind max windows start at 0-1 h";
  const std::string q6 = "blocked: 6-h QPF requires forecast hour >= 6";
  const std::string q12 = "blocked: 12-h QPF requires forecast hour >= 12";
  const std::string q24 = "blocked: 24-h QPF requires forecast hour >= 24";
  const std::string uh3 = "blocked: 3-h UH max requires forecast hour >= 3";
  const std::string w24 = "blocked: 0-24 h 10 m wind max requires forecast hour >= 24";
  const std::string w2448 = "blocked: 24-48 h 10 m wind max requires forecast hour >= 48";
  const std::string w048 = "blocked: 0-48 h 10 m wind max requires forecast hour >= 48";
  // The values include both sides of the thresholds at 1, 6, 24 and 48, the thresholds 3 and 12
  // themselves, and 60, which lies past them all.
  const std::vector<std::uint16_t> hours = {0, 1, 3, 5, 6, 12, 23, 24, 47, 48, 60};
  // The entries of at run parallel to hours by index; a row with fewer than 11 would be read past
  // its end in the loop below.
  struct Row {
    P product;
    std::vector<std::string> at;  // one per hour above
  };
  // Three patterns appear. Trailing windows end at the forecast hour and keep their length: 6-h
  // QPF at 23 covers 18 to 23. Run products start at hour 1 and grow: the total at 23 covers 1 to
  // 23. Fixed windows stay put once reached: 0-24 h wind still covers 1 to 24 at hour 60.
  const std::vector<Row> rows = {
      {P::Qpf1h, {qpf1, "1..1", "3..3", "5..5", "6..6", "12..12", "23..23", "24..24", "47..47", "48..48", "60..60"}},
      {P::Qpf6h, {q6, q6, q6, q6, "1..6", "7..12", "18..23", "19..24", "42..47", "43..48", "55..60"}},
      {P::Qpf12h, {q12, q12, q12, q12, q12, "1..12", "12..23", "13..24", "36..47", "37..48", "49..60"}},
      {P::Qpf24h, {q24, q24, q24, q24, q24, q24, q24, "1..24", "24..47", "25..48", "37..60"}},
      {P::QpfTotal,
       {"blocked: total QPF requires forecast hour >= 1", "1..1", "1..3", "1..5", "1..6", "1..12", "1..23", "1..24",
        "1..47", "1..48", "1..60"}},
      {P::Uh25km1h, {uh1, "1..1", "3..3", "5..5", "6..6", "12..12", "23..23", "24..24", "47..47", "48..48", "60..60"}},
      {P::Uh25km3h, {uh3, uh3, "1..3", "3..5", "4..6", "10..12", "21..23", "22..24", "45..47", "46..48", "58..60"}},
      {P::Uh25kmRunMax,
       {"blocked: run-max UH requires forecast hour >= 1", "1..1", "1..3", "1..5", "1..6", "1..12", "1..23", "1..24",
        "1..47", "1..48", "1..60"}},
      {P::Wind10m1hMax,
       {wind1, "1..1", "3..3", "5..5", "6..6", "12..12", "23..23", "24..24", "47..47", "48..48", "60..60"}},
      {P::Wind10mRunMax,
       {"blocked: run-max 10 m wind requires forecast hour >= 1", "1..1", "1..3", "1..5", "1..6", "1..12", "1..23",
        "1..24", "1..47", "1..48", "1..60"}},
      {P::Wind10m0to24hMax, {w24, w24, w24, w24, w24, w24, w24, "1..24", "1..24", "1..24", "1..24"}},
      {P::Wind10m24to48hMax, {w2448, w2448, w2448, w2448, w2448, w2448, w2448, w2448, w2448, "25..48", "25..48"}},
      {P::Wind10m0to48hMax, {w048, w048, w048, w048, w048, w048, w048, w048, w048, "1..48", "1..48"}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < hours.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} at F={}", windowed_product_slug(row.product), hours[i]));
      EXPECT_EQ(rule_text(row.product, hours[i]), row.at[i]);
    }
  }
  // The 36 2 m products follow their window alone.
  for (P p : all_windowed_products()) {
    // Has no value for products that are not 2 m statistics; those are skipped.
    const auto s = surface_statistic_of(p);
    if (!s) continue;
    // The window code picks the row: 0 is 0-24 h, open from hour 24; 1 is 24-48 h and the
    // remaining one 0-48 h, both open from hour 48. Quantity and statistic play no part, so one
    // row serves 12 products.
    const std::vector<std::string> at =
        s->window == 0
            ? std::vector<std::string>{snapshot24, snapshot24, snapshot24, snapshot24, snapshot24, snapshot24,
                                       snapshot24, "1..24",    "1..24",    "1..24",    "1..24"}
        : s->window == 1
            ? std::vector<std::string>{snapshot48, snapshot48, snapshot48, snapshot48, snapshot48, snapshot48,
                                       snapshot48, snapshot48, snapshot48, "25..48",   "25..48"}
            : std::vector<std::string>{snapshot0_48, snapshot0_48, snapshot0_48, snapshot0_48,
                                       snapshot0_48, snapshot0_48, snapshot0_48, snapshot0_48,
                                       snapshot0_48, "1..48",      "1..48"};
    for (std::size_t i = 0; i < hours.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} at F={}", windowed_product_slug(p), hours[i]));
      EXPECT_EQ(rule_text(p, hours[i]), at[i]);
    }
  }
}

TEST(WindowedCatalogue, ModelSupportAndTheLegacyPrecipitationRecipe) {
  using core::ModelId;
  const std::vector<P> total = {P::QpfTotal};
  const std::vector<P> total_and_6h = {P::QpfTotal, P::Qpf6h};
  const std::vector<P> all(all_windowed_products().begin(), all_windowed_products().end());
  EXPECT_TRUE(windowed_products_supported(ModelId::Hrrr, all));
  EXPECT_TRUE(windowed_products_supported(ModelId::Gfs, total));
  // One unsupported product is enough to turn down the whole list, although qpf_total alone passes
  // for this model.
  EXPECT_FALSE(windowed_products_supported(ModelId::Gfs, total_and_6h));
  EXPECT_FALSE(windowed_products_supported(ModelId::EcmwfOpenData, total));
  // An empty list asks for nothing, so it passes even for a model that refuses qpf_total.
  EXPECT_TRUE(windowed_products_supported(ModelId::EcmwfOpenData, {}));
  EXPECT_TRUE(windowed_products_supported(ModelId::RrfsA, total));
  EXPECT_FALSE(windowed_products_supported(ModelId::Href, total));
  // Two texts for the same limit: this one covers a whole request and names the model alone, the
  // next names the single product as well.
  EXPECT_EQ(windowed_products_unsupported_text(ModelId::EcmwfOpenData),
            "requested windowed products are not supported by model ecmwf-open-data; HRRR supports the full windowed "
            "family, while the v0.5 cross-model GRIB path supports qpf_total only");
  EXPECT_EQ(windowed_product_unsupported_text(P::Qpf6h, ModelId::Gfs),
            "windowed product 'qpf_6h' is not supported for model gfs; HRRR supports the full windowed family, while "
            "the v0.5 cross-model GRIB path supports qpf_total only");

  std::vector<std::string> direct = {"1h_qpf"};
  std::vector<P> windowed = {P::QpfTotal};
  // Both vectors are changed in place: the recipe leaves direct, and Qpf1h goes to the end of
  // windowed, after what was already there.
  move_legacy_qpf_recipe(ModelId::Hrrr, direct, windowed);
  EXPECT_TRUE(direct.empty());
  EXPECT_EQ(windowed, (std::vector<P>{P::QpfTotal, P::Qpf1h}));
  // Qpf1h is already requested this time, so the recipe is dropped without adding a second entry,
  // and the other direct recipe stays.
  direct = {"1h_qpf", "2m_temperature"};
  windowed = {P::Qpf1h};
  move_legacy_qpf_recipe(ModelId::Hrrr, direct, windowed);
  EXPECT_EQ(direct, std::vector<std::string>{"2m_temperature"});
  EXPECT_EQ(windowed, std::vector<P>{P::Qpf1h});
  direct = {"1h_qpf"};
  windowed = {};
  // For GFS nothing moves: 1h_qpf stays a direct recipe and windowed remains empty.
  move_legacy_qpf_recipe(ModelId::Gfs, direct, windowed);
  EXPECT_EQ(direct, std::vector<std::string>{"1h_qpf"});
  EXPECT_TRUE(windowed.empty());
}

}  // namespace
}  // namespace velmor::products
