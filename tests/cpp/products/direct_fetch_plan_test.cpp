/*
 * Checks how plan_direct_fetches turns a model, recipe slugs and product overrides into fetch
 * groups, one per fetched product, with the planned families it serves, the field selectors and
 * the index patterns. context_for builds the request, plan unwraps the result and describe
 * flattens groups to text for comparison. The tests cover sharing between recipes, products
 * without patterns, the surface pressure added for WRF isobaric recipes, and errors.
 */
#include "velmor/products/direct/direct_fetch_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmor;
using core::ModelId;
using products::DirectFetchGroup;
using products::DirectRenderContext;

namespace {

DirectRenderContext context_for(ModelId model, std::vector<std::string> slugs,
                                std::map<std::string, std::string> overrides = {}) {
  DirectRenderContext c;
  c.model = model;
  c.recipe_slugs = std::move(slugs);
  c.direct_product_overrides = std::move(overrides);
  return c;
}

// A failed plan is recorded as a test failure but does not stop the caller, which goes on with an
// empty list. Tests that index the groups therefore assert the size first.
std::vector<DirectFetchGroup> plan(const DirectRenderContext& c) {
  auto groups = products::plan_direct_fetches(c);
  EXPECT_TRUE(groups.has_value()) << (groups ? "" : groups.error().message());
  return groups ? *groups : std::vector<DirectFetchGroup>{};
}

// Each family is followed by a comma, the last one included, so one sfc fetch serving nat and sfc
// reads sfc[nat,sfc,].
std::string describe(const std::vector<DirectFetchGroup>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += g.product + "[";
    for (const auto& f : g.planned_families) out += f + ",";
    out += "]";
  }
  return out;
}

}  // namespace

TEST(DirectFetchPlan, GroupsByFetchedProduct) {
  struct Case {
    ModelId model;
    std::vector<std::string> slugs;
    std::map<std::string, std::string> overrides;
    std::string groups;
  };
  // An override changes the product fetched, not the family planned: with sfc sent to subh, the
  // temperature group reads subh[sfc,]. Groups need not follow the request: the second case asks
  // for the sfc recipe first and gets prs first.
  const Case cases[] = {
      {ModelId::Hrrr, {}, {}, ""},
      {ModelId::Hrrr, {"2m_temperature", "500mb_height_winds"}, {}, "prs[prs,]sfc[sfc,]"},
      {ModelId::Hrrr, {"composite_reflectivity"}, {}, "sfc[nat,]"},
      {ModelId::Hrrr, {"composite_reflectivity", "2m_temperature"}, {}, "sfc[nat,sfc,]"},
      {ModelId::Hrrr, {"smoke_column"}, {}, "nat[nat,]"},
      {ModelId::Hrrr, {"2m_temperature", "500mb_height_winds"}, {{"sfc", "subh"}}, "prs[prs,]subh[sfc,]"},
      // An override of "nat" wins over the native rule.
      {ModelId::Hrrr, {"composite_reflectivity"}, {{"nat", "nat"}}, "nat[nat,]"},
      {ModelId::Hrrr, {"composite_reflectivity"}, {{"nat", ""}}, "[nat,]"},
  };
  for (const Case& c : cases) {
    const auto groups = plan(context_for(c.model, c.slugs, c.overrides));
    EXPECT_EQ(describe(groups), c.groups) << (c.slugs.empty() ? "" : c.slugs[0]);
    for (const auto& g : groups) EXPECT_EQ(g.extract_mode, products::ExtractMode::WholeFileStructuredExtract);
  }
}

TEST(DirectFetchPlan, SharedSelectorsAndPatternsOnceInFirstOrder) {
  const auto groups = plan(context_for(ModelId::Hrrr, {"500mb_height_winds", "500mb_temperature_height_winds"}));
  ASSERT_EQ(groups.size(), 1u);
  const auto& g = groups[0];
  // The first recipe brings height and both winds; the second adds only its temperature, which
  // therefore comes last although it is that recipe's filled field.
  EXPECT_EQ(g.idx_patterns, (std::vector<std::string>{"HGT:500 mb", "UGRD:500 mb", "VGRD:500 mb", "TMP:500 mb"}));
  ASSERT_EQ(g.selectors.size(), 4u);
  const auto* height = models::canonical_recipe_slug("500mb_height_winds");
  const auto* temperature = models::canonical_recipe_slug("500mb_temperature_height_winds");
  EXPECT_EQ(g.selectors[0], *height->filled->selector);
  EXPECT_EQ(g.selectors[1], *height->wind_u->selector);
  EXPECT_EQ(g.selectors[2], *height->wind_v->selector);
  EXPECT_EQ(g.selectors[3], *temperature->filled->selector);
}

TEST(DirectFetchPlan, WholeFileProductsAddNoPatterns) {
  const auto groups = plan(context_for(ModelId::EcmwfOpenData, {"2m_temperature", "500mb_height_winds"}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].product, "oper");
  EXPECT_TRUE(groups[0].idx_patterns.empty());
  // The selectors remain even without patterns: one for the temperature, three for height and
  // winds.
  EXPECT_EQ(groups[0].selectors.size(), 4u);
}

TEST(DirectFetchPlan, WrfIsobaricRecipesAddSurfacePressure) {
  const core::FieldSelector surface_pressure{core::CanonicalField::Pressure, core::VerticalLevel::surface(), {}};
  struct Case {
    std::string planned;  // the override that every plan of the recipe is sent to
    std::string companion;
  };
  // D612005_FUTURE3D is lower-cased, its underscore becomes a hyphen and 3d becomes 2d. The 2d
  // name is its own companion, and the names that do not fit the dataset form come back unchanged.
  const Case cases[] = {{"d612005-hist3d", "d612005-hist2d"}, {"D612005_FUTURE3D", "d612005-future2d"},
                        {"d612005-hist2d", "d612005-hist2d"}, {"d-hist3d", "d-hist3d"},
                        {"x612005-hist3d", "x612005-hist3d"}, {"hist3d", "hist3d"}};
  for (const Case& c : cases) EXPECT_EQ(products::wrf_companion_product(c.planned), c.companion) << c.planned;

  // The override is keyed by the planned product, so the recipe's own is looked up first, with no
  // override in force.
  auto plain = models::plot_recipe_fetch_plan("500mb_height_winds", ModelId::WrfGdex);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const std::string planned(plain->product);
  for (const Case& c : cases) {
    const auto groups = plan(context_for(ModelId::WrfGdex, {"500mb_height_winds"}, {{planned, c.planned}}));
    // The companion text is itself looked up as a planned family: no override names it.
    const std::string companion = products::wrf_companion_product(c.planned);
    const auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.product == companion; });
    ASSERT_NE(it, groups.end()) << c.planned << ": " << describe(groups);
    EXPECT_TRUE(it->planned_families.contains(companion));
    // Exactly one, also when the companion is the planned product and a single group holds all the
    // selectors.
    EXPECT_EQ(std::count(it->selectors.begin(), it->selectors.end(), surface_pressure), 1);
    EXPECT_EQ(groups.size(), companion == c.planned ? 1u : 2u) << describe(groups);
  }
  // A surface recipe adds no companion.
  const auto surface = plan(context_for(ModelId::WrfGdex, {"2m_temperature"}));
  for (const auto& g : surface)
    EXPECT_EQ(std::count(g.selectors.begin(), g.selectors.end(), surface_pressure), 0) << g.product;
}

TEST(DirectFetchPlan, ResolutionFailurePassesThrough) {
  // Called directly because plan would record the expected error as a test failure. One unknown
  // slug fails the whole request, the valid 2m_temperature included.
  auto groups = products::plan_direct_fetches(context_for(ModelId::Hrrr, {"2m_temperature", "nope"}));
  ASSERT_FALSE(groups.has_value());
  EXPECT_EQ(groups.error().message(), "unknown recipe 'nope'");
}
