// Which models serve which recipe fields, and the reasons given for refused ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velmor/models/recipe_support.hpp"

namespace velmor::models {
namespace {

using core::ModelId;
using M = core::ModelId;

// Looks a catalogue field up by its key with a linear scan over the pointers of
// recipe_field_specs(). The reference is to the shared catalogue object, not a copy, so a test
// that wants to alter a field has to copy it first. An unknown key records a failure and gives
// back the first field.
const RecipeFieldSpec& field(std::string_view key) {
  for (const RecipeFieldSpec* f : recipe_field_specs())
    if (f->key == key) return *f;
  // ADD_FAILURE marks the test as failed but does not leave the function. The fatal macros cannot
  // be used here because they return void, so a valid reference still has to follow.
  ADD_FAILURE() << "no field " << key;
  return *recipe_field_specs()[0];
}

// Builds the list by casting 0 to kModelCount - 1, which relies on the ModelId values being
// contiguous from zero. A model added within that count joins the matrix tests below without an
// edit here.
std::vector<ModelId> all_models() {
  std::vector<ModelId> out;
  for (std::size_t i = 0; i < core::kModelCount; ++i) out.push_back(static_cast<ModelId>(i));
  return out;
}

// Gives the complement of a set within all_models(), in ModelId order. Expectations written this
// way treat a newly added model as served until it is named as an exception, whereas sets written
// out in full treat it as refused.
std::set<ModelId> all_but(std::set<ModelId> except) {
  std::set<ModelId> out;
  for (ModelId m : all_models())
    if (!except.count(m)) out.insert(m);
  return out;
}

// Folds the optional blocker into one string so that served and refused cases fit the same table.
// The text "<served>" stands for an absent blocker and has to differ from any real reason.
std::string reason(std::string_view key, ModelId model) {
  auto b = recipe_field_blocker(field(key), model);
  return b ? b->reason : std::string("<served>");
}

// Compares whole reason texts, so a case pins which rule answered as well as the refusal itself.
// Order among the rules shows in the results: composite_reflectivity for Href gets the HREF text,
// not the native convective one, and smoke for Refs gets past the native rules and is refused by
// the selector text. Rewording a reason means editing its row here.
TEST(RecipeFieldBlocker, EveryRuleGivesItsOwnText) {
  struct Case {
    std::string_view key;
    ModelId model;
    std::string_view reason;
  };
  // Rows follow the rule groups. Served rows sit beside refused ones to mark where a rule stops:
  // dewpoint_700mb is refused for Gfs, Nbm and Gdas, each with a different text, yet served for
  // Hrrr and Aifs.
  const std::vector<Case> cases = {
      // Product-prefix rules.
      {"refs_spread_temperature_2m_agl", M::Href,
       "REFS 2m AGL Temperature Spread is only verified for REFS enspost fields right now; do not route this "
       "recipe through model 'href'"},
      {"refs_probability_updraft_helicity_2to5km_gt_25", M::Hrrr,
       "REFS Probability 2-5 km Updraft Helicity > 25 is only verified for REFS enspost fields right now; do not "
       "route this recipe through model 'hrrr'"},
      {"height_500mb", M::Href,
       "500mb Height is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, "
       "`href_prob_*`, and `href_mean_*` ensprod recipes"},
      {"composite_reflectivity", M::Href,
       "Composite Reflectivity is not yet wired for HREF; HREF support is currently limited to explicit "
       "`href_sprd_*`, `href_prob_*`, and `href_mean_*` ensprod recipes"},
      {"href_mean_pressure_reduced_to_mean_sea_level", M::Refs,
       "HREF MSLP Mean is only verified for HREF ensprod mean fields right now; do not route this recipe through "
       "model 'refs'"},
      {"href_probability_updraft_helicity_2to5km_gt_25", M::Refs,
       "HREF Probability 2-5 km Updraft Helicity > 25 is only verified for HREF ensprod probability fields right "
       "now; do not route this recipe through model 'refs'"},
      {"href_spread_temperature_2m_agl", M::Refs,
       "HREF 2m AGL Temperature Spread is only verified for HREF ensprod spread fields right now; do not route "
       "this recipe through model 'refs'"},
      {"gefs_mean_height_500mb", M::Gfs,
       "GEFS 500mb Height Mean is only verified for GEFS native geavg/gespr fields right now; do not route this "
       "recipe through model 'gfs'"},
      {"gefs_spread_6h_qpf_stddev", M::Aigefs,
       "GEFS 6h QPF Spread is only verified for GEFS native geavg/gespr fields right now; do not route this "
       "recipe through model 'aigefs'"},
      {"aigefs_spread_temperature_2m_agl_stddev", M::Hgefs,
       "AI-GEFS 2m AGL Temperature Spread is only verified for AI-GEFS ensstat spread fields right now; do not "
       "route this recipe through model 'hgefs'"},
      {"hgefs_spread_height_500mb_stddev", M::Aigefs,
       "HGEFS 500mb Height Spread is only verified for HGEFS ensstat spread fields right now; do not route this "
       "recipe through model 'aigefs'"},
      {"sref_probability_temperature_850mb_lt_273k", M::Nbm,
       "SREF Probability 850mb Temperature < 273 K is only verified for SREF ensprod probability fields right "
       "now; do not route this recipe through model 'nbm'"},
      // Pressure fields.
      {"height_500mb", M::Rtma,
       "500mb Height requires an isobaric-pressure product; model 'rtma' is currently wired only through "
       "surface/core grids in velmor v0.5"},
      {"dewpoint_700mb", M::Nbm,
       "700mb Dewpoint requires an isobaric-pressure product; model 'nbm' is currently wired only through "
       "surface/core grids in velmor v0.5"},
      {"dewpoint_700mb", M::Gfs,
       "700mb Dewpoint is not present in the GFS 0.25-degree pgrb2 file currently wired by velmor-models; keep it "
       "blocked until a verified direct field or derived dewpoint path is implemented"},
      {"dewpoint_850mb", M::Gefs,
       "850mb Dewpoint is not present in the GEFS 0.5-degree pgrb2ap5 member files currently wired by "
       "velmor-models; use RH/TMP or add derived dewpoint support for this model"},
      {"dewpoint_850mb", M::EcmwfOpenData,
       "850mb Dewpoint is not present in the ECMWF open-data 'oper' pressure product currently wired by "
       "velmor-models; use RH/TMP or add derived dewpoint support for this model"},
      {"dewpoint_700mb", M::Gdas,
       "700mb Dewpoint is not verified as a direct pressure-level dewpoint field for model 'gdas'; use RH/TMP or "
       "add a model-specific derived dewpoint path"},
      {"dewpoint_850mb", M::Hiresw,
       "850mb Dewpoint is not verified as a direct pressure-level dewpoint field for model 'hiresw'; use RH/TMP or "
       "add a model-specific derived dewpoint path"},
      {"dewpoint_700mb", M::Hrrr, "<served>"},
      {"dewpoint_700mb", M::Aifs, "<served>"},
      {"absolute_vorticity_500mb", M::EcmwfOpenData,
       "500mb Absolute Vorticity is not present in the ECMWF open-data 'oper' pressure product currently wired "
       "by velmor-models"},
      {"absolute_vorticity_200mb", M::Aifs,
       "200mb Absolute Vorticity is not present in the Earth2Archive AIFS NetCDF schema currently wired by "
       "velmor-models"},
      {"absolute_vorticity_850mb", M::Rap,
       "850mb Absolute Vorticity is not verified for model 'rap' in the v0.5 compatibility path; keep vorticity "
       "recipes conservative until the GRIB signature is checked"},
      {"absolute_vorticity_500mb", M::Gfs, "<served>"},
      {"absolute_vorticity_500mb", M::Gdas, "<served>"},
      // Native fields.
      {"updraft_helicity", M::Gfs,
       "Updraft Helicity is not wired for model 'gfs'; velmor-models only has native convective product fetch "
       "planning for HRRR/RRFS-A right now"},
      {"radar_reflectivity_1km_agl", M::Nbm,
       "1km AGL Reflectivity is not wired for model 'nbm'; velmor-models only has native convective product "
       "fetch planning for HRRR/RRFS-A right now"},
      {"composite_reflectivity", M::WrfGdex, "<served>"},
      {"smoke_mass_density_8m_agl", M::Gefs,
       "8m AGL Smoke Mass Density is only verified and wired for HRRR wrfnat right now; the native smoke GRIB "
       "signature is not verified yet for model 'gefs'"},
      {"column_integrated_smoke", M::RrfsA,
       "Column-Integrated Smoke is only verified and wired for HRRR wrfnat right now; the native GRIB signature is "
       "not verified yet for model 'rrfs-a'"},
      {"simulated_infrared_brightness_temperature", M::RrfsFireWx,
       "Simulated IR Satellite is only verified and wired for HRRR right now; the native GRIB signature is not "
       "verified yet for model 'rrfs-firewx'"},
      {"simulated_infrared_brightness_temperature", M::Sref,
       "Simulated IR Satellite is only verified and wired for HRRR right now; the native GRIB signature is not "
       "verified yet for model 'sref'"},
      {"simulated_infrared_brightness_temperature", M::HrrrAk, "<served>"},
      // Support matrix after the native rules pass.
      {"simulated_infrared_brightness_temperature", M::Hgefs,
       "selector 'simulated_infrared_brightness_temperature@nominal_top' is not yet supported for model 'hgefs' "
       "by the velmor registry/extractor path"},
      {"simulated_infrared_brightness_temperature", M::Refs,
       "selector 'simulated_infrared_brightness_temperature@nominal_top' is not yet supported for model 'refs' "
       "by the velmor registry/extractor path"},
      {"smoke_mass_density_8m_agl", M::Refs,
       "selector 'smoke_mass_density@8m_agl' is not yet supported for model 'refs' by the velmor "
       "registry/extractor path"},
      // Surface fields.
      {"theta_e_2m_agl", M::Hrrr,
       "2m Theta-e is surface-derived rather than native; HRRR exposes it through the derived product "
       "'theta_e_2m_10m_winds' (legacy plot-recipe slug '2m_theta_e_10m_winds'), not as a direct/native GRIB "
       "recipe."},
      {"theta_e_2m_agl", M::HrrrAk,
       "2m Theta-e is surface-derived rather than native; the direct/native recipe registry does not yet wire "
       "the required PSFC/T2/SPFH/U10/V10 dependency bundle into one renderable product"},
      {"heat_index_2m_agl", M::Hrrr,
       "2m Heat Index is surface-derived rather than native; HRRR exposes it through the derived product "
       "'heat_index_2m' (legacy plot-recipe slug '2m_heat_index'), not as a direct/native GRIB recipe."},
      {"heat_index_2m_agl", M::Gfs,
       "2m Heat Index is surface-derived rather than native; the direct/native recipe registry does not yet wire "
       "the required T2/SPFH/U10/V10 dependency bundle into one renderable product"},
      {"wind_chill_2m_agl", M::Hrrr,
       "2m Wind Chill is surface-derived rather than native; HRRR exposes it through the derived product "
       "'wind_chill_2m' (legacy plot-recipe slug '2m_wind_chill'), not as a direct/native GRIB recipe."},
      {"wind_chill_2m_agl", M::Nam,
       "2m Wind Chill is surface-derived rather than native; the direct/native recipe registry does not yet wire "
       "the required T2/U10/V10 dependency bundle into one renderable product"},
      {"middle_cloud_cover", M::Aifs,
       "Middle Cloud Cover is not present in the current Earth2Archive AIFS NetCDF schema; total cloud cover is "
       "available as tcc"},
      {"wind_gust_10m_agl", M::Aifs,
       "10m AGL Wind Gust is not present in the current Earth2Archive AIFS NetCDF schema"},
      {"visibility_surface", M::Aifs, "Visibility is not present in the current Earth2Archive AIFS NetCDF schema"},
      {"visibility_surface", M::WrfGdex,
       "Visibility is not part of the current WRF/GDEX one-off path; no verified wrfout visibility field is wired "
       "yet"},
      {"total_cloud_cover", M::Aifs, "<served>"},
      {"one_hour_qpf", M::Hrrr,
       "1h QPF is handled honestly in the HRRR windowed lane as 'qpf_1h' (legacy plot-recipe slug '1h_qpf'); do "
       "not treat it as a native/direct APCP recipe."},
      {"one_hour_qpf", M::HrrrAk,
       "1h QPF is not yet exposed as a generic native recipe because APCP accumulation windows vary by model and "
       "forecast hour."},
      {"lightning_flash_density", M::Hrrr,
       "Verified HRRR surface files expose LTNGSD at 1 m and 2 m AGL as discipline 0/category 17/number 0 "
       "Lightning Strike Density [m^-2 s^-1], plus LTNG as discipline 0/category 17/number 192 Lightning "
       "[non-dim]; HRRR does not expose the flash-density parameters 2/3/4, so wiring this slug would mislabel "
       "strike density or a lightning flag."},
      {"probability_of_precipitation", M::Gfs,
       "Probability of Precipitation is only verified for NBM core APCP probability fields right now; add a "
       "model-specific idx/GRIB signature test before exposing it for 'gfs'"},
      {"probability_of_precipitation", M::Nbm, "<served>"},
      // Generic rules.
      {"cloud_cover_levels", M::Hrrr, "recipe field does not yet have a velmor-models FieldSelector binding"},
      {"precipitation_type", M::Gfs, "recipe field does not yet have a velmor-models FieldSelector binding"},
      {"categorical_snow", M::Nam,
       "selector 'categorical_snow@surface' is not yet supported for model 'nam' by the velmor registry/extractor "
       "path"},
      {"qmd_temperature_2m_agl_p90", M::Gefs,
       "selector 'temperature@2m_agl:p90' is not yet supported for model 'gefs' by the velmor "
       "registry/extractor path"},
      {"updraft_helicity", M::Hgefs,
       "selector 'updraft_helicity@2000-5000m_agl' is not yet supported for model 'hgefs' by the velmor "
       "registry/extractor path"},
      {"href_probability_updraft_helicity_2to5km_gt_25", M::Href, "<served>"},
      {"href_mean_pressure_reduced_to_mean_sea_level", M::Href, "<served>"},
      {"gefs_mean_height_500mb", M::Gefs, "<served>"},
  };
  // The streamed key and model identify the row when it fails, which the compared texts cannot do
  // for a "<served>" case.
  for (const Case& c : cases) {
    EXPECT_EQ(reason(c.key, c.model), c.reason) << c.key << " for " << core::model_id_slug(c.model);
  }
}

// Shows that the kind of a field decides which rules look at it. The kinds are forced by hand,
// since no catalogue field is Subhourly, and everything else in the spec keeps its catalogue
// value.
TEST(RecipeFieldBlocker, SubhourlyFieldsSkipEveryRuleButTheGenericOnes) {
  // Declared as a value, not a reference, so that changing the kind leaves the shared catalogue
  // field untouched for other tests.
  RecipeFieldSpec f = field("lightning_flash_density");
  f.kind = RecipeFieldKind::Subhourly;
  // With its catalogue kind this field gets the long LTNGSD explanation for Hrrr. As Subhourly it
  // skips that rule and reaches the generic one, which refuses it because it has no selector. The
  // arrow needs a blocker to be present.
  EXPECT_EQ(recipe_field_blocker(f, M::Hrrr)->reason,
            "recipe field does not yet have a velmor-models FieldSelector binding");
  RecipeFieldSpec g = field("refs_spread_temperature_2m_agl");
  g.kind = RecipeFieldKind::Subhourly;
  EXPECT_EQ(recipe_field_blocker(g, M::Refs), std::nullopt);  // no prefix rule, REFS serves the spread
  // Native fields are only tested by the first four prefix rules: the GEFS rule does not apply.
  RecipeFieldSpec h = field("gefs_mean_height_500mb");
  h.kind = RecipeFieldKind::Native;
  // The same field and model give the "native geavg/gespr" text in the first test. Here the
  // refusal comes from the matrix instead: Gfs serves 500 hPa height, but it is not among the
  // models that serve an ensemble mean.
  EXPECT_EQ(recipe_field_blocker(h, M::Gfs)->reason,
            "selector 'geopotential_height@500hpa:ensemble_mean' is not yet supported for model 'gfs' by the "
            "velmor registry/extractor path");
}

// Walks whole recipes, so it covers the field list and the per-field rules together. Served fields
// leave no gap or placeholder in the sequence.
TEST(RecipeFieldBlockers, YieldOneBlockerPerRefusedFieldInFieldOrder) {
  // Turns a recipe slug into the keys of its refused fields. The slug must exist, as the lookup
  // result is dereferenced unchecked. The field list is a named local so that it stays alive while
  // the sequence walks it. Each title is checked against the catalogue field of the same key.
  auto blockers_of = [](std::string_view slug, ModelId model) {
    RecipeFieldList fields = recipe_field_list(*find_plot_recipe(slug));
    std::vector<std::string_view> keys;
    RecipeFieldBlockers seq = recipe_field_blockers(fields, model);
    while (auto b = seq.next()) {
      EXPECT_EQ(b->title, field(b->key).title);
      keys.push_back(b->key);
    }
    // Asking again after the end must keep giving nullopt, not restart the walk or run past the
    // list.
    EXPECT_EQ(seq.next(), std::nullopt);
    return keys;
  };
  using V = std::vector<std::string_view>;
  // HREF serves no plain field, so height and both wind components are refused. The extra
  // parentheses keep the commas inside the braces from splitting the macro arguments.
  EXPECT_EQ(blockers_of("500mb_height_winds", M::Href), (V{"height_500mb", "u_500mb", "v_500mb"}));
  // Only the dewpoint is refused: the height and wind fields of this recipe are plain pressure
  // fields, which Gfs serves.
  EXPECT_EQ(blockers_of("700mb_dewpoint_height_winds", M::Gfs), V{"dewpoint_700mb"});
  EXPECT_EQ(blockers_of("2m_theta_e_10m_winds", M::Hrrr), V{"theta_e_2m_agl"});
  // A composite recipe is judged by its components. Asked directly, the cloud_cover_levels field
  // would give one blocker about a missing selector; through the list it gives one for each cloud
  // layer.
  EXPECT_EQ(blockers_of("cloud_cover_levels", M::Aifs),
            (V{"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}));
  EXPECT_EQ(blockers_of("href_prob_uh_2to5km_above_25", M::Href), V{});
  EXPECT_EQ(blockers_of("precipitation_type", M::Hrrr), V{});
  EXPECT_EQ(blockers_of("precipitation_type", M::Rap),
            (V{"categorical_rain", "categorical_freezing_rain", "categorical_ice_pellets", "categorical_snow"}));
  // Lazy: asking for the first blocker stops there.
  RecipeFieldList fields = recipe_field_list(*find_plot_recipe("500mb_height_winds"));
  // Built directly from the list this time and advanced once, with two of its three blockers left
  // unread.
  RecipeFieldBlockers seq(fields, M::Href);
  EXPECT_EQ(seq.next()->key, "height_500mb");
}

// A field carrying only a selector, for the matrix rows the catalogue has no field for.
RecipeFieldSpec spec_of(core::FieldSelector s) {
  // The key, title and kind stay at their defaults, so the answer can depend on nothing but the
  // selector.
  RecipeFieldSpec f;
  f.selector = s;
  return f;
}

// Checks each selector against every model in both directions, so support that is too wide fails
// as surely as support that is missing. This matrix is looser than the blockers: it accepts 700
// hPa dewpoint for Gfs, while recipe_field_blocker refuses that field with a reason of its own.
TEST(SelectorSupport, LevelAndFieldMatrixByModel) {
  using F = core::CanonicalField;
  using L = core::VerticalLevel;
  const std::set<ModelId> hrrr = {M::Hrrr, M::HrrrAk};
  // Contains both HRRR models as well, so anything served for `hrrr` alone, such as smoke, is a
  // narrower claim than the reflectivity and helicity rows.
  const std::set<ModelId> convective = {M::Hrrr, M::HrrrAk,     M::RrfsA,  M::RrfsPublic,
                                        M::Refs, M::RrfsFireWx, M::WrfGdex};
  // Rtma, Urma and Nbm are left out for want of pressure levels, and Href because plain fields are
  // refused there at any level.
  const std::set<ModelId> isobaric = all_but({M::Rtma, M::Urma, M::Nbm, M::Href});
  const std::set<ModelId> every = all_but({M::Href});  // HREF serves no plain field
  struct Case {
    core::FieldSelector selector;
    std::set<ModelId> models;
  };
  // An empty set means that no model serves the selector. Such rows mark the edges: hybrid levels
  // 1 and 50 are accepted while 0 and 51 are not, 925 hPa temperature is refused although 850 hPa
  // wind is served, and a helicity layer given as 5000 to 2000 does not match 2000 to 5000.
  const std::vector<Case> cases = {
      {{F::GeopotentialHeight, L::isobaric(500)}, isobaric},
      {{F::AbsoluteVorticity, L::isobaric(250)}, isobaric},
      {{F::VWind, L::isobaric(850)}, isobaric},
      {{F::Temperature, L::isobaric(925)}, {}},
      {{F::Dewpoint, L::isobaric(700)}, isobaric},
      {{F::Dewpoint, L::isobaric(500)}, {}},
      {{F::Visibility, L::surface()}, every},
      {{F::CategoricalIcePellets, L::surface()},
       {M::Hrrr, M::HrrrAk, M::Gfs, M::Gdas, M::RrfsA, M::RrfsPublic, M::RrfsFireWx}},
      {{F::LandSeaMask, L::surface()}, {M::EcmwfOpenData}},
      {{F::Temperature, L::surface()}, {}},
      {{F::PressureReducedToMeanSeaLevel, L::mean_sea_level()}, every},
      {{F::Dewpoint, L::height_above_ground(2)}, every},
      {{F::WindSpeed, L::height_above_ground(10)}, every},
      {{F::Temperature, L::height_above_ground(10)}, {}},
      {{F::SmokeMassDensity, L::height_above_ground(8)}, hrrr},
      {{F::RadarReflectivity, L::height_above_ground(1000)}, convective},
      // HREF serves the layer too, but only as ensemble products (its probability is served above).
      {{F::UpdraftHelicity, L::layer_above_ground(2000, 5000)}, convective},
      {{F::UpdraftHelicity, L::layer_above_ground(0, 3000)}, {}},
      {{F::UpdraftHelicity, L::layer_above_ground(5000, 2000)}, {}},
      {{F::Pressure, L::hybrid(1)}, hrrr},
      {{F::SmokeMassDensity, L::hybrid(50)}, hrrr},
      {{F::Pressure, L::hybrid(51)}, {}},
      {{F::Pressure, L::hybrid(0)}, {}},
      {{F::PrecipitableWater, L::entire_atmosphere()}, every},
      {{F::CompositeReflectivity, L::entire_atmosphere()}, convective},
      {{F::ColumnIntegratedSmoke, L::entire_atmosphere()}, hrrr},
      {{F::SimulatedInfraredBrightnessTemperature, L::nominal_top()}, hrrr},
      {{F::LightningFlashDensity, L::surface()}, {}},
  };
  // Limits are counted in thousandths, so 25000 is a helicity of 25. Href is missing from
  // `convective`, yet it must serve this layer once the selector asks for a probability.
  const core::StatisticalProduct prob = core::StatisticalProduct::probability({std::nullopt, 25000, std::nullopt});
  EXPECT_TRUE(
      selector_supported_for_model(spec_of({F::UpdraftHelicity, L::layer_above_ground(2000, 5000), prob}), M::Href));
  for (const Case& c : cases) {
    const RecipeFieldSpec f = spec_of(c.selector);
    for (ModelId m : all_models())
      EXPECT_EQ(selector_supported_for_model(f, m), c.models.count(m) == 1)
          << core::field_selector_display(c.selector) << " for " << core::model_id_slug(m);
  }
  // A field without a selector is unsupported for any model, so the function has to handle the
  // empty optional and not read through it.
  EXPECT_FALSE(selector_supported_for_model(field("theta_e_2m_agl"), M::Hrrr));
}

// Varies only the statistical product, so a refusal can be traced to the product and not to the
// level or quantity.
TEST(SelectorSupport, ProductMatrixByModel) {
  using F = core::CanonicalField;
  using L = core::VerticalLevel;
  using P = core::StatisticalProduct;
  using PK = core::StatisticalProductKind;
  struct Case {
    P product;
    std::set<ModelId> models;
  };
  // Nbm appears in all eight rows. Href is absent from the default product but present for mean,
  // spread and probability, and Sref adds only probability to the default. Standard deviation and
  // spread are separate products: Href and Refs serve the spread but not the standard deviation.
  const std::vector<Case> cases = {
      {PK::Default, all_but({M::Href})},
      {PK::EnsembleMean, {M::Gefs, M::Href, M::Refs, M::Nbm}},
      {PK::EnsembleStandardDeviation, {M::Gefs, M::Aigefs, M::Hgefs, M::Nbm}},
      {PK::EnsembleSpread, {M::Gefs, M::Aigefs, M::Hgefs, M::Href, M::Refs, M::Nbm}},
      {P::probability({std::nullopt, 1000, std::nullopt}), {M::Href, M::Refs, M::Sref, M::Nbm}},
      {PK::EnsembleMinimum, {M::Nbm}},
      {PK::EnsembleMaximum, {M::Nbm}},
      {P::percentile(50), {M::Nbm}},
  };
  for (const Case& c : cases) {
    // 2 m temperature: a level and field every model serves.
    const RecipeFieldSpec f = spec_of({F::Temperature, L::height_above_ground(2), c.product});
    // Comparing with count(m) == 1 tests the models outside the set too, so the eight rows cover
    // the product choice for the whole model list.
    for (ModelId m : all_models())
      EXPECT_EQ(selector_supported_for_model(f, m), c.models.count(m) == 1)
          << core::statistical_product_slug(c.product) << " for " << core::model_id_slug(m);
  }
}

}  // namespace
}  // namespace velmor::models
