/*
 * Checks how the product names of a map request become a render plan. Free names in `products` are
 * sorted into direct, derived, heavy and windowed maps, while the explicit lists take names of
 * their own kind; with nothing asked, the model's default map is used. The tests also pin the
 * refusal texts with their near-name hints, and tie the spellings of windowed names to their
 * places in the enum.
 */
#include "velmor/python/map_products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"

namespace velmor::python {
namespace {

TEST(MapProducts, DefaultProductPrefersTheThreeStandardMapsInOrder) {
  EXPECT_EQ(default_render_product(core::ModelId::Hrrr), "2m_temperature_10m_winds");
  // Every model: the first preferred slug its list holds, else its first slug.
  for (int m = 0; m < 23; ++m) {
    const auto model = static_cast<core::ModelId>(m);
    const auto slugs = products::catalog_entries_for_model(model);
    std::string expect = slugs.empty() ? "2m_temperature_10m_winds" : slugs.front();
    // Walked from least to most preferred, since a later match overwrites an earlier one: a list
    // holding both `mslp_10m_winds` and `500mb_height_winds` gives the second, and
    // `2m_temperature_10m_winds` beats both.
    for (std::string_view p : {"mslp_10m_winds", "500mb_height_winds", "2m_temperature_10m_winds"}) {
      if (std::find(slugs.begin(), slugs.end(), p) != slugs.end()) expect = std::string(p);
    }
    EXPECT_EQ(default_render_product(model), expect) << core::model_id_slug(model);
  }
}

using products::WindowedProduct;
using W = WindowedProduct;

// An argument left out stays nullopt, which means the list was not given. Direct recipes come last
// here, though they fill the first list of the plan.
RenderMapsRequestJson lists(std::optional<std::vector<std::string>> products,
                            std::optional<std::vector<std::string>> derived = std::nullopt,
                            std::optional<std::vector<std::string>> windowed = std::nullopt,
                            std::optional<std::vector<std::string>> direct = std::nullopt) {
  RenderMapsRequestJson r;
  r.products = std::move(products);
  r.derived_recipes = std::move(derived);
  r.windowed_products = std::move(windowed);
  r.direct_recipes = std::move(direct);
  return r;
}

TEST(MapProducts, ProductListsSortIntoTheFourLists) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    RenderMapsRequestJson request;
    // Brace order in the cases below: direct, derived, heavy, windowed.
    RenderProductPlan plan;
  };
  // Free names are trimmed, lower-cased and joined with underscores, and `QPF-6h` and `qpf_6h`
  // collapse into one Qpf6h. Explicit lists keep their repeats, and the derived list is split in
  // order without changing case: `MLECAPE` and `sbecape` go to heavy, `SBCAPE` and `sbcape` stay
  // derived. Free direct names keep repeats too, so two from `products` and one from
  // `direct_recipes` make three.
  const std::vector<Case> cases = {
      {"nothing asked: the default", lists(std::nullopt), {{"2m_temperature_10m_winds"}, {}, {}, {}}},
      {"free names normalised",
       lists(V{"500MB Height Winds", " SBCAPE", "QPF-6h", "qpf_6h", "sbecape"}),
       {{"500mb_height_winds"}, {"sbcape"}, {"sbecape"}, {W::Qpf6h}}},
      {"explicit lists unchanged, repeats kept",
       lists(std::nullopt, V{"MLECAPE", "SBCAPE", "sbcape", "sbecape"}, V{"qpf_6h", "qpf6h"}, V{"2M Temperature"}),
       {{"2M Temperature"}, {"SBCAPE", "sbcape"}, {"MLECAPE", "sbecape"}, {W::Qpf6h, W::Qpf6h}}},
      {"only windowed: no default", lists(V{"uh_1h"}), {{}, {}, {}, {W::Uh25km1h}}},
      {"only heavy: no default", lists(V{"sbecape"}), {{}, {}, {"sbecape"}, {}}},
      {"direct repeats kept",
       lists(V{"2m_temperature", "2m_temperature"}, std::nullopt, std::nullopt, V{"2m_temperature"}),
       {{"2m_temperature", "2m_temperature", "2m_temperature"}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    auto plan = resolve_render_products(core::ModelId::Hrrr, c.request);
    ASSERT_TRUE(plan) << c.what << ": " << plan.error();
    EXPECT_EQ(*plan, c.plan) << c.what;
  }
  // A derived slug of a model without derived recipes is tried as a windowed name.
  int tried = 0;
  for (int m = 0; m < 23; ++m) {
    const auto model = static_cast<core::ModelId>(m);
    if (!products::derived_recipes_for_model(model).empty()) continue;
    ++tried;
    auto plan = resolve_render_products(model, lists(V{"sbcape"}));
    ASSERT_FALSE(plan) << core::model_id_slug(model);
    // Only the start is compared, so a name hint after it does not matter.
    EXPECT_TRUE(plan.error().starts_with("unknown or unsupported product 'sbcape' for model " +
                                         std::string(core::model_id_slug(model))))
        << plan.error();
  }
  // Fails when the loop skipped every model and so proved nothing.
  EXPECT_GT(tried, 0);
}

TEST(MapProducts, ANameNoListHasIsRefusedWithWhereToFindTheNames) {
  using V = std::vector<std::string>;
  // One unknown name refuses the whole request, even after a valid one. The derived refusal quotes
  // the normalised spelling, so `Nope` is reported as `nope`.
  const std::pair<RenderMapsRequestJson, std::string> cases[] = {
      {lists(V{"sbcap"}),
       "unknown or unsupported product 'sbcap' for model hrrr (did you mean `sbcape`?); see velmor "
       "capabilities"},
      {lists(V{"nope"}), "unknown or unsupported product 'nope' for model hrrr; see velmor capabilities"},
      // The recipe lists are checked before any work, as `products` is.
      {lists(std::nullopt, std::nullopt, std::nullopt, V{"2m_temperature", "nope"}),
       "unknown recipe 'nope'; see velmor capabilities"},
      {lists(std::nullopt, std::nullopt, std::nullopt, V{"500mb_height_wind"}),
       "unknown recipe '500mb_height_wind' (did you mean `500mb_height_winds`?); see velmor capabilities"},
      {lists(std::nullopt, V{"sbcape", "Nope"}), "unsupported derived recipe 'nope'; see velmor capabilities"},
      {lists(std::nullopt, V{"mlcap"}),
       "unsupported derived recipe 'mlcap' (did you mean `mlcape`?); see velmor "
       "capabilities"},
      {lists(std::nullopt, std::nullopt, V{"qpf_totl"}),
       "unsupported windowed product 'qpf_totl' (did you mean `qpf_total`?); see velmor capabilities"},
      // As near qpf_1h as qpf_3h and qpf_6h: no one name to offer.
      {lists(std::nullopt, std::nullopt, V{"qpf_7h"}),
       "unsupported windowed product 'qpf_7h'; see velmor capabilities"},
  };
  for (const auto& [request, message] : cases) {
    auto plan = resolve_render_products(core::ModelId::Hrrr, request);
    ASSERT_FALSE(plan) << message;
    EXPECT_EQ(plan.error(), message);
  }
}

// The 18 family aliases, 9 window aliases, 3 statistics and 2 joints make 972 names.
TEST(MapProducts, WindowedNamesOfTheTwoMetreFamilies) {
  // Every family alias with every window alias and statistic, with and without the underscore.
  const std::vector<std::vector<std::string>> families = {
      {"2m_temperature", "2m_temp", "temp2m", "diurnal_temp"},
      {"2m_relative_humidity", "relative_humidity_2m", "2m_rh", "rh2m", "diurnal_rh"},
      {"2m_dewpoint", "dewpoint2m", "td2m", "diurnal_dewpoint"},
      {"2m_vapor_pressure_deficit", "vapor_pressure_deficit_2m", "2m_vpd", "vpd2m", "diurnal_vpd"}};
  // The row number is the w of the enum formula below, so rows must keep the enum's window order;
  // the same holds for families and statistics.
  const std::vector<std::vector<std::string>> windows = {
      {"0_24h", "0_24", "day1"}, {"24_48h", "24_48", "day2"}, {"0_48h", "0_48", "2day"}};
  const std::vector<std::string> statistics = {"max", "min", "range"};
  for (std::size_t f = 0; f < 4; ++f)
    for (const std::string& family : families[f])
      for (std::size_t w = 0; w < 3; ++w)
        for (const std::string& window : windows[w])
          for (std::size_t s = 0; s < 3; ++s)
            for (const char* joint : {"", "_"}) {
              const std::string name = family + joint + window + "_" + statistics[s];
              auto p = parse_windowed_product(name);
              ASSERT_TRUE(p) << name;
              // The enum is expected to hold these products in one block from 13: nine to a
              // family, three to a statistic, one to a window. `td2mday2_min` has f 2, s 1 and w
              // 1, so 13 + 18 + 3 + 1 = 35. Inserting an enumerator before or inside the block
              // shifts the sum. Slugs are compared so that a failure prints names.
              EXPECT_EQ(products::windowed_product_slug(*p),
                        products::windowed_product_slug(static_cast<W>(13 + 9 * f + 3 * s + w)))
                  << name;
            }
}

}  // namespace
}  // namespace velmor::python
