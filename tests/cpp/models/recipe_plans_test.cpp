// Fetch plans of plot recipes: product families, refusals, selectors and .idx patterns.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmor/models/recipe_plans.hpp"

namespace velmor::models {
namespace {

using core::AnalysisKind;
using M = core::ModelId;

// A recipe's product depends on the model and on the fields it draws, so the rows pair the same
// slugs with several models.
TEST(PlotRecipeFetchPlan, ProductFamilyByModelAndFields) {
  struct Case {
    std::string_view slug;
    M model;
    std::string_view product;
  };
  // One field can move a recipe to another file family: for WrfGdex composite_reflectivity comes
  // from hist2d, but composite_reflectivity_uh needs hist3d. For Gefs the slug's prefix picks the
  // statistic: gefs_avg gives geavg, gefs_spr gives gespr, and a slug without a prefix gives the
  // gec00 member.
  const std::vector<Case> cases = {
      {"composite_reflectivity_uh", M::Hrrr, "nat"},
      {"2m_temperature", M::Hrrr, "sfc"},
      {"500mb_height_winds", M::Hrrr, "prs"},
      {"2m_temperature_10m_winds", M::HrrrAk, "sfc"},
      {"smoke_column", M::HrrrAk, "nat"},
      {"500mb_height_winds", M::Gfs, "pgrb2.0p25"},
      {"mslp_10m_winds", M::Gdas, "pgrb2.0p25"},
      {"mslp_10m_winds", M::Gefs, "pgrb2ap5/gec00"},
      {"gefs_avg_mslp_10m_winds", M::Gefs, "pgrb2ap5/geavg"},
      {"gefs_spr_mslp_stddev", M::Gefs, "pgrb2ap5/gespr"},
      {"2m_temperature", M::Aigfs, "sfc"},
      {"500mb_height_winds", M::Aigfs, "pres"},
      {"aigefs_spr_2m_temperature_stddev", M::Aigefs, "sfc/spr"},
      {"aigefs_spr_500mb_height_stddev", M::Aigefs, "pres/spr"},
      {"2m_temperature", M::Aigefs, "sfc/avg"},
      {"500mb_height_winds", M::Hgefs, "pres/avg"},
      {"hgefs_spr_mslp_stddev", M::Hgefs, "sfc/spr"},
      {"2m_temperature", M::EcmwfOpenData, "oper"},
      {"mslp_10m_winds", M::Aifs, "oper"},
      {"2m_temperature", M::Rap, "awp130pgrb"},
      {"500mb_height_winds", M::Nam, "awip12"},
      {"2m_dewpoint", M::Hiresw, "arw_2p5km/conus"},
      {"href_mean_2m_temperature", M::Href, "ensprod/conus/mean"},
      {"href_prob_pwat_above_25mm", M::Href, "ensprod/conus/prob"},
      {"href_prob_uh_2to5km_above_25", M::Href, "ensprod/conus/prob"},
      {"href_sprd_mslp", M::Href, "ensprod/conus/sprd"},
      {"sref_prob_visibility_below_402m", M::Sref, "ensprod/pgrb212/prob_3hrly"},
      {"2m_temperature", M::Sref, "arw/ctl/pgrb132"},
      {"2m_temperature", M::Rtma, "2dvaranl_ndfd"},
      {"10m_wind_gusts", M::Urma, "2dvaranl_ndfd"},
      {"nbm_qmd_2m_temperature_p50", M::Nbm, "qmd/co"},
      {"nbm_qmd_prob_10m_wind_gust_above_17p4911ms", M::Nbm, "qmd/co"},
      {"2m_temperature", M::Nbm, "core/co"},
      {"probability_of_precipitation", M::Nbm, "core/co"},
      {"composite_reflectivity", M::RrfsA, "prs-conus"},
      {"2m_temperature", M::RrfsA, "nat-na"},
      {"500mb_height_winds", M::RrfsA, "prs-conus"},
      {"composite_reflectivity", M::RrfsPublic, "2dfld-conus"},
      {"2m_temperature", M::RrfsPublic, "2dfld-conus"},
      {"500mb_height_winds", M::RrfsPublic, "prs-conus"},
      {"refs_prob_uh_2to5km_above_25", M::Refs, "prob-conus"},
      {"refs_sprd_mslp", M::Refs, "sprd-conus"},
      {"uh_2to5km", M::Refs, "pmmn-conus"},
      {"2m_temperature", M::Refs, "mean-conus"},
      {"href_mean_2m_temperature", M::Href, "ensprod/conus/mean"},
      {"1km_reflectivity", M::RrfsFireWx, "2dfld-firewx"},
      {"500mb_height_winds", M::RrfsFireWx, "prs-firewx"},
      {"composite_reflectivity", M::WrfGdex, "d612005-hist2d"},
      {"1km_reflectivity", M::WrfGdex, "d612005-hist2d"},
      {"composite_reflectivity_uh", M::WrfGdex, "d612005-hist3d"},
      {"uh_2to5km", M::WrfGdex, "d612005-hist3d"},
      {"cloud_cover_levels", M::WrfGdex, "d612005-hist3d"},
      {"cloud_cover", M::WrfGdex, "d612005-hist3d"},
      {"2m_temperature", M::WrfGdex, "d612005-hist2d"},
      {"mslp_10m_winds", M::WrfGdex, "d612005-hist2d"},
      {"500mb_height_winds", M::WrfGdex, "d612005-hist3d"},
  };
  for (const Case& c : cases) {
    // Names the row in the failures below, which would otherwise show only the two compared
    // values.
    SCOPED_TRACE(std::string(c.slug) + " for " + std::string(core::model_id_slug(c.model)));
    auto plan = plot_recipe_fetch_plan(c.slug, c.model);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->product, c.product);
    EXPECT_EQ(plan->recipe_slug, c.slug);
    EXPECT_EQ(plan->model, c.model);
    // These three models are fetched as whole files, without picking variables by pattern, so both
    // flags must be set together for them and clear for the others.
    const bool whole = c.model == M::EcmwfOpenData || c.model == M::Aifs || c.model == M::WrfGdex;
    EXPECT_EQ(plan->full_file_fetch, whole);
    EXPECT_EQ(plan->no_variable_patterns, whole);
    // The plan carries the recipe's full field list in the recipe's order, whichever model is
    // asked.
    EXPECT_EQ(plan->fields, recipe_field_list(*find_plot_recipe(c.slug)));
  }
}

TEST(PlotRecipeFetchPlan, CallerTextFormsPlanAsTheCatalogueSlug) {
  // Outer spaces and the tab are trimmed, letters lowered, and the dash and the dot read as
  // underscores. The plan then holds the catalogue slug, not the caller's text.
  auto plan = plot_recipe_fetch_plan("  COMPOSITE-REFLECTIVITY.UH\t", M::Hrrr);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->recipe_slug, "composite_reflectivity_uh");
  EXPECT_EQ(plan->product, "nat");
  EXPECT_EQ(plan->fields.size(), 2u);
  // Replacing spaces alone would give 500mb_vorticity_height_winds. The result also contains
  // "absolute", so a separate alias step is involved.
  auto alias = plot_recipe_fetch_plan("500mb vorticity height winds", M::Gfs);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->recipe_slug, "500mb_absolute_vorticity_height_winds");
}

TEST(PlotRecipeFetchPlan, RefusalsNameEveryBlockedFieldWithItsReason) {
  struct Case {
    std::string_view slug;
    M model;
    ModelsError::Kind kind;
    std::string_view message;
  };
  using K = ModelsError::Kind;
  // This ending is shared by the three blocked fields. Each reason starts with its own field
  // label, so the reasons differ as a whole and are not merged into one group.
  const std::string href_tail =
      " is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, `href_prob_*`, "
      "and `href_mean_*` ensprod recipes";
  // The rows hold string_views, so this string has to outlive the table; declaring it first in the
  // same scope ensures that.
  const std::string href_message =
      "plot recipe '500mb_height_winds' is not supported for model 'href': 500mb Height: "
      "500mb Height" +
      href_tail + "; 500mb U Wind: 500mb U Wind" + href_tail + "; 500mb V Wind: 500mb V Wind" + href_tail;
  // An unknown recipe is quoted as the caller typed it, spaces included, while a known one is
  // reported by its slug: "500MB Height Winds" becomes 500mb_height_winds. Fields that are not
  // blocked stay out of the message: for 2m_theta_e_10m_winds only the theta-e field is named, not
  // the winds.
  const std::vector<Case> cases = {
      {" Nope ", M::Hrrr, K::UnknownPlotRecipe, "unknown plot recipe ' Nope '"},
      {"300mb_vorticity_height_winds", M::Hrrr, K::UnknownPlotRecipe,
       "unknown plot recipe '300mb_vorticity_height_winds'"},
      {"500MB Height Winds", M::Href, K::UnsupportedPlotRecipeModel, href_message},
      {"700mb_dewpoint_height_winds", M::Gfs, K::UnsupportedPlotRecipeModel,
       "plot recipe '700mb_dewpoint_height_winds' is not supported for model 'gfs': 700mb Dewpoint: 700mb Dewpoint "
       "is not present in the GFS 0.25-degree pgrb2 file currently wired by velmor-models; keep it blocked until a "
       "verified direct field or derived dewpoint path is implemented"},
      {"2m_theta_e_10m_winds", M::Rap, K::UnsupportedPlotRecipeModel,
       "plot recipe '2m_theta_e_10m_winds' is not supported for model 'rap': 2m AGL Theta-e: 2m Theta-e is "
       "surface-derived rather than native; the direct/native recipe registry does not yet wire the required "
       "PSFC/T2/SPFH/U10/V10 dependency bundle into one renderable product"},
      {"refs_prob_uh_2to5km_above_25", M::Hrrr, K::UnsupportedPlotRecipeModel,
       "plot recipe 'refs_prob_uh_2to5km_above_25' is not supported for model 'hrrr': REFS Probability 2-5 km "
       "Updraft Helicity > 25: REFS Probability 2-5 km Updraft Helicity > 25 is only verified for REFS enspost "
       "fields right now; do not route this recipe through model 'hrrr'"},
      {"cloud_cover_levels", M::Aifs, K::UnsupportedPlotRecipeModel,
       "plot recipe 'cloud_cover_levels' is not supported for model 'aifs': Low Cloud Cover: Low Cloud Cover is not "
       "present in the current Earth2Archive AIFS NetCDF schema; total cloud cover is available as tcc; Middle "
       "Cloud Cover: Middle Cloud Cover is not present in the current Earth2Archive AIFS NetCDF schema; total "
       "cloud cover is available as tcc; High Cloud Cover: High Cloud Cover is not present in the current "
       "Earth2Archive AIFS NetCDF schema; total cloud cover is available as tcc"},
  };
  for (const Case& c : cases) {
    auto plan = plot_recipe_fetch_plan(c.slug, c.model);
    // Reading error() from a plan that succeeded would be undefined, so the test stops here in
    // that case.
    ASSERT_FALSE(plan) << c.slug;
    EXPECT_EQ(plan.error().kind(), c.kind) << c.slug;
    EXPECT_EQ(plan.error().message(), c.message) << c.slug;
  }
  // The error is stored by value, because the result it is read from is a temporary that ends with
  // this statement.
  auto err = plot_recipe_fetch_plan("Lightning Flash Density", M::Hrrr).error();
  EXPECT_EQ(err.text(), "lightning_flash_density");  // the catalogue slug
  EXPECT_EQ(err.model(), M::Hrrr);
  // reason() holds only the grouped field reasons, without the "plot recipe ... is not supported"
  // frame that message() puts around them.
  EXPECT_TRUE(err.reason().starts_with("Lightning Flash Density: Verified HRRR surface files"));
}

TEST(GroupBlockerReasons, EqualReasonsShareOneGroupInFirstSeenOrder) {
  // The first string of an entry is the reason and the third the printed label; the second does
  // not appear in the output. R is seen first and collects A and B although S stands between them,
  // then S collects C and E, and T keeps D.
  const std::vector<RecipeFieldBlocker> blockers = {
      {"R", "a", "A"}, {"S", "c", "C"}, {"R", "b", "B"}, {"T", "d", "D"}, {"S", "e", "E"}};
  EXPECT_EQ(group_blocker_reasons(blockers), "A, B: R; C, E: S; D: T");
  EXPECT_EQ(group_blocker_reasons({{"R", "a", "A"}}), "A: R");
}

TEST(PlanFieldSelectors, SelectorsInFieldOrder) {
  auto plan = plot_recipe_fetch_plan("precipitation_type", M::Hrrr);
  ASSERT_TRUE(plan);
  std::vector<std::string> keys;
  // Keys turn the selectors into plain strings, so a mismatch in order or content is readable when
  // the test fails.
  for (const core::FieldSelector& s : plan_field_selectors(*plan)) keys.push_back(core::field_selector_key(s));
  EXPECT_EQ(keys, (std::vector<std::string>{"categorical_rain_surface", "categorical_freezing_rain_surface",
                                            "categorical_ice_pellets_surface", "categorical_snow_surface"}));
  // Works on a copy and leaves the valid plan as it was. With the extra field added by hand the
  // selectors cannot be built, and that is reported by throwing rather than by leaving the field
  // out.
  RecipeFetchPlan broken = *plan;
  broken.fields.push_back(find_plot_recipe("1h_qpf")->filled);
  EXPECT_THROW(plan_field_selectors(broken), std::logic_error);
}

TEST(CollectVariablePatterns, DistinctPatternsInFirstSeenOrder) {
  using V = std::vector<std::string>;
  // Dereferences the plan without a check, so use it only with a slug and model that are known to
  // plan.
  auto patterns = [](std::string_view slug, M model) {
    return collect_variable_patterns(*plot_recipe_fetch_plan(slug, model));
  };
  // A field may contribute several alternative names: mean sea level pressure is listed as PRMSL,
  // MSLMA and MSLET, since files differ in which one they carry. The patterns stay grouped at the
  // field's place in the recipe, between humidity and wind.
  EXPECT_EQ(patterns("2m_relative_humidity_10m_winds", M::Hrrr),
            (V{"RH:2 m above ground", "PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level",
               "UGRD:10 m above ground", "VGRD:10 m above ground"}));
  // Freezing rain adds two names, CFRZR and FRZR, so four precipitation types give five patterns.
  EXPECT_EQ(patterns("precipitation_type", M::Gfs),
            (V{"CRAIN:surface", "CFRZR:surface", "FRZR:surface", "CICEP:surface", "CSNOW:surface"}));
  // The order of the alternatives belongs to the field: here MSLET comes before PRMSL, the reverse
  // of the list above.
  EXPECT_EQ(patterns("refs_sprd_mslp", M::Refs), (V{"MSLET:mean sea level", "PRMSL:mean sea level"}));
  // Fields that share a pattern list it once.
  RecipeFetchPlan plan = *plot_recipe_fetch_plan("total_qpf", M::Nbm);
  // Two fields from other recipes are appended by hand. They ask for the same accumulated
  // precipitation record, so the result must remain a single entry.
  plan.fields.push_back(find_plot_recipe("probability_of_precipitation")->filled);
  plan.fields.push_back(find_plot_recipe("gefs_avg_6h_qpf")->filled);
  EXPECT_EQ(collect_variable_patterns(plan), V{"APCP:surface"});
}

// This mapping takes only a model and a kind of analysis, no recipe, and can differ from a
// recipe's plan: RrfsA gives prs-na for pressure here, while the plan for 500mb_height_winds uses
// prs-conus.
TEST(ProductForKind, BundleFamiliesOfEveryModel) {
  struct Row {
    M model;
    std::string_view surface, pressure, native;
  };
  // Where a model has no separate native family, native repeats another column: Aigfs falls back
  // to its surface product sfc, but RrfsPublic to its pressure product prs-conus.
  const std::vector<Row> rows = {
      {M::Hrrr, "sfc", "prs", "nat"},
      {M::HrrrAk, "sfc", "prs", "nat"},
      {M::Gfs, "pgrb2.0p25", "pgrb2.0p25", "pgrb2.0p25"},
      {M::Gdas, "pgrb2.0p25", "pgrb2.0p25", "pgrb2.0p25"},
      {M::Gefs, "pgrb2ap5/gec00", "pgrb2ap5/gec00", "pgrb2ap5/gec00"},
      {M::Aigfs, "sfc", "pres", "sfc"},
      {M::Aigefs, "sfc/avg", "pres/avg", "sfc/avg"},
      {M::Hgefs, "sfc/avg", "pres/avg", "sfc/avg"},
      {M::EcmwfOpenData, "oper", "oper", "oper"},
      {M::Aifs, "oper", "oper", "oper"},
      {M::Rap, "awp130pgrb", "awp130pgrb", "awp130pgrb"},
      {M::Nam, "awip3d", "awip3d", "awip12"},
      {M::Hiresw, "arw_2p5km/conus", "arw_2p5km/conus", "arw_2p5km/conus"},
      {M::Href, "ensprod/conus/sprd", "ensprod/conus/sprd", "ensprod/conus/sprd"},
      {M::Sref, "ensprod/pgrb212/mean_3hrly", "ensprod/pgrb212/mean_3hrly", "ensprod/pgrb212/mean_3hrly"},
      {M::Rtma, "2dvaranl_ndfd", "2dvaranl_ndfd", "2dvaranl_ndfd"},
      {M::Urma, "2dvaranl_ndfd", "2dvaranl_ndfd", "2dvaranl_ndfd"},
      {M::Nbm, "core/co", "core/co", "core/co"},
      {M::RrfsA, "nat-na", "prs-na", "nat-na"},
      {M::RrfsPublic, "2dfld-conus", "prs-conus", "prs-conus"},
      {M::Refs, "mean-conus", "mean-conus", "mean-conus"},
      {M::RrfsFireWx, "2dfld-firewx", "prs-firewx", "2dfld-firewx"},
      {M::WrfGdex, "d612005-hist2d", "d612005-hist3d", "d612005-hist3d"},
  };
  // Fails as soon as a model is added to the enum without a row here, so that its three products
  // have to be chosen on purpose.
  ASSERT_EQ(rows.size(), core::kModelCount);
  for (const Row& r : rows) {
    // The slug is printed with each check because several models share the same product names.
    EXPECT_EQ(product_for_kind(r.model, AnalysisKind::SurfaceAnalysis), r.surface) << core::model_id_slug(r.model);
    EXPECT_EQ(product_for_kind(r.model, AnalysisKind::PressureAnalysis), r.pressure) << core::model_id_slug(r.model);
    EXPECT_EQ(product_for_kind(r.model, AnalysisKind::NativeAnalysis), r.native) << core::model_id_slug(r.model);
  }
}

}  // namespace
}  // namespace velmor::models
