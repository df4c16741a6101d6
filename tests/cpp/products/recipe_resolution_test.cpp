/*
 * Checks how requested names turn into recipe rows, how rows of the recipe table are shaped, and
 * which slugs the catalogue offers for a model. Successful requests go through a helper that
 * flattens the result to slugs, while failing ones call the resolver directly so that the error
 * can be read. The catalogue test walks the models and holds each listing against the table order
 * and against plot_recipe_fetch_plan, so a change to the table can fail here with the resolver
 * untouched.
 */
#include "velmor/products/direct/recipe_resolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velmor;
using core::ModelId;
using products::resolve_direct_recipes;

namespace {

// A failed call is recorded as a test failure and yields an empty list. EXPECT does not end the
// function, so the `if (resolved)` below is what keeps a failed result from being dereferenced.
std::vector<std::string> resolved_slugs(ModelId model, const std::vector<std::string>& slugs) {
  auto resolved = resolve_direct_recipes(model, slugs);
  EXPECT_TRUE(resolved.has_value()) << (resolved ? "" : resolved.error().message());
  std::vector<std::string> out;
  if (resolved)
    for (const auto& r : *resolved) {
      // A result holds a plan and a pointer to a row, and the two must agree on the recipe and on
      // the requested model.
      EXPECT_EQ(r.plan.recipe_slug, r.recipe->slug);
      EXPECT_EQ(r.plan.model, model);
      out.emplace_back(r.recipe->slug);
    }
  return out;
}

}  // namespace

TEST(DirectRecipeResolution, ResolvesInFirstRequestOrder) {
  struct Case {
    std::vector<std::string> request;
    std::vector<std::string> expected;
  };
  // Case, outer white space and the separators '-', '.' and ' ' do not matter, and an alias gives
  // the canonical slug. Duplicates are dropped after that step: in the fourth case the third name
  // is an alias of the first, so two slugs remain, each at its first position. Trimming also
  // covers U+00A0 and U+2003.
  const Case cases[] = {
      {{}, {}},
      {{" 500MB-Height-Winds "}, {"500mb_height_winds"}},
      {{"500mb.vorticity.height.winds"}, {"500mb_absolute_vorticity_height_winds"}},
      {{"500mb_absolute_vorticity_height_winds", "2m_temperature", "500mb_vorticity_height_winds"},
       {"500mb_absolute_vorticity_height_winds", "2m_temperature"}},
      {{"2m_temperature", "500mb_height_winds", "2M_TEMPERATURE"}, {"2m_temperature", "500mb_height_winds"}},
      {{"\u00a0precipitation type\u2003"}, {"precipitation_type"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved_slugs(ModelId::Hrrr, c.request), c.expected) << (c.request.empty() ? "" : c.request[0]);
  }
}

TEST(DirectRecipeResolution, FailuresEndTheWholeCall) {
  struct Case {
    ModelId model;
    std::vector<std::string> request;
    std::string message;
  };
  auto smoke_on_gfs = models::plot_recipe_fetch_plan("smoke_column", ModelId::Gfs);
  ASSERT_FALSE(smoke_on_gfs.has_value());
  ASSERT_EQ(smoke_on_gfs.error().kind(), models::ModelsError::Kind::UnsupportedPlotRecipeModel);
  // An unknown name is quoted exactly as requested, spaces included, whereas an unsupported one is
  // reported by its canonical slug: " Smoke-Column" becomes 'smoke_column'. Valid names ahead of
  // the bad one give no partial result.
  const Case cases[] = {
      {ModelId::Hrrr, {"300mb_vorticity_height_winds"}, "unknown recipe '300mb_vorticity_height_winds'"},
      {ModelId::Hrrr, {"2m_temperature", "500mb_height_winds", " no such map "}, "unknown recipe ' no such map '"},
      {ModelId::Gfs,
       {"2m_temperature", " Smoke-Column"},
       "plot recipe 'smoke_column' is not supported for gfs: " + smoke_on_gfs.error().reason()},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_direct_recipes(c.model, c.request);
    ASSERT_FALSE(resolved.has_value()) << c.message;
    EXPECT_EQ(resolved.error().message(), c.message);
    EXPECT_EQ(resolved.error().cause(), nullptr);
  }
}

TEST(DirectRecipeTable, RowShapesAndProbabilityLimits) {
  for (const auto& row : models::plot_recipes()) {
    EXPECT_NE(row.filled, nullptr) << row.slug;
    // Comparing the two null tests passes when both wind fields are set or both are missing, and
    // fails when a row has just one.
    EXPECT_EQ(row.wind_u == nullptr, row.wind_v == nullptr) << row.slug;
  }
  struct Case {
    const char* slug;
    std::optional<std::int64_t> lower, upper;
  };
  // Limits are whole thousandths: 17.4911 is held as 17491, losing the last digit, and 8049 as
  // 8049000. An "above" recipe leaves the upper limit empty, a "below" recipe the lower.
  const Case cases[] = {{"nbm_qmd_prob_10m_wind_gust_above_17p4911ms", 17491, std::nullopt},
                        {"refs_prob_visibility_below_8049m", std::nullopt, 8049000}};
  for (const Case& c : cases) {
    const auto* row = models::canonical_recipe_slug(c.slug);
    ASSERT_NE(row, nullptr) << c.slug;
    ASSERT_TRUE(row->filled->selector.has_value());
    const auto& product = row->filled->selector->product;
    ASSERT_EQ(product.kind(), core::StatisticalProductKind::Probability) << c.slug;
    EXPECT_EQ(product.probability_selection().lower_limit_milli, c.lower) << c.slug;
    EXPECT_EQ(product.probability_selection().upper_limit_milli, c.upper) << c.slug;
  }
}

TEST(DirectProductCatalogue, ListsOnlyDrawableNonEnsembleRows) {
  const std::vector<std::string> never = {"2m_theta_e_10m_winds", "2m_heat_index", "2m_wind_chill", "1h_qpf",
                                          "gefs_avg_500mb_height_winds"};
  // Guards against an empty success: if no model listed anything, the checks inside the loop would
  // never run.
  std::size_t listed_max = 0;
  for (std::size_t m = 0; m < core::kModelCount; ++m) {
    const auto model = static_cast<ModelId>(m);
    const auto entries = products::catalog_entries_for_model(model);
    listed_max = std::max(listed_max, entries.size());
    EXPECT_LE(entries.size(), 54u);
    // Table order, each entry drawable, none of the excluded rows.
    std::size_t last = 0;
    for (const std::string& slug : entries) {
      const auto* row = models::canonical_recipe_slug(slug);
      ASSERT_NE(row, nullptr);
      // The subtraction gives a row index only because canonical_recipe_slug returns a pointer
      // into the same array as plot_recipes().
      const auto pos = static_cast<std::size_t>(row - models::plot_recipes().data());
      EXPECT_GE(pos, last) << slug;
      last = pos;
      EXPECT_TRUE(models::plot_recipe_fetch_plan(slug, model).has_value()) << slug;
      EXPECT_FALSE(models::is_ensemble_statistic_recipe(slug)) << slug;
      EXPECT_EQ(std::find(never.begin(), never.end(), slug), never.end()) << slug;
    }
    // A composite is listed exactly when every component is.
    for (const auto& [composite, components] :
         {std::pair<std::string, std::vector<std::string>>{
              "precipitation_type",
              {"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"}},
          {"cloud_cover_levels", {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}}}) {
      const bool listed = std::find(entries.begin(), entries.end(), composite) != entries.end();
      bool all = true;
      // A component counts when it has a fetch plan for this model, not when the catalogue lists
      // it.
      for (const auto& c : components) all = all && models::plot_recipe_fetch_plan(c, model).has_value();
      EXPECT_EQ(listed, all) << composite << " for " << core::model_id_slug(model);
    }
  }
  EXPECT_GT(listed_max, 0u);
  const auto hrrr = products::catalog_entries_for_model(ModelId::Hrrr);
  ASSERT_FALSE(hrrr.empty());
  EXPECT_EQ(hrrr.front(), "200mb_height_winds");
  EXPECT_EQ(hrrr.back(), "smoke_column");
  // HREF serves only ensemble statistics, which are never listed.
  EXPECT_TRUE(products::catalog_entries_for_model(ModelId::Href).empty());
}
