// The catalogue data: every recipe field and every recipe row, in catalogue order.
#include <array>

#include "velmor/models/recipes.hpp"

namespace velmor::models {
namespace {

using F = core::CanonicalField;
using L = core::VerticalLevel;
using P = core::StatisticalProduct;
using PK = core::StatisticalProductKind;
using LK = RecipeLevelKind;
using FK = RecipeFieldKind;
using S = RecipeStyle;

// Always returns a filled optional; fields without a binding write std::nullopt instead. The
// product parameter also accepts a bare kind such as PK::EnsembleMean, which converts to P, while
// percentiles and probabilities are built with P::percentile, gt and lt.
constexpr std::optional<core::FieldSelector> sel(F field, L level, P product = {}) {
  return core::FieldSelector{field, level, product};
}
// Probability of exceeding / staying below a threshold given in thousandths of the unit.
constexpr P gt(std::int64_t milli) { return P::probability({std::nullopt, milli, std::nullopt}); }
// Differs from gt only in the slot that is filled, the third instead of the second. lt(273150)
// means below 273.15, and lt(1600000) means below 1600.
constexpr P lt(std::int64_t milli) { return P::probability({std::nullopt, std::nullopt, milli}); }

// .idx variable patterns, most preferred first.
constexpr std::string_view kp_HGT_200_mb[] = {"HGT:200 mb"};
// A pattern is the variable name, a colon and the level text. The three 200 mb patterns for
// height, U and V belong together, since the recipes at this level draw all three.
constexpr std::string_view kp_UGRD_200_mb[] = {"UGRD:200 mb"};
// Taken by v_200mb alone.
constexpr std::string_view kp_VGRD_200_mb[] = {"VGRD:200 mb"};
// Taken by height_300mb alone, a field that four recipes share.
constexpr std::string_view kp_HGT_300_mb[] = {"HGT:300 mb"};
// Wind components have separate patterns, so a wind overlay always adds two entries to a plan.
constexpr std::string_view kp_UGRD_300_mb[] = {"UGRD:300 mb"};
// Counterpart of the U pattern above; a plan that had only one of them could not draw wind.
constexpr std::string_view kp_VGRD_300_mb[] = {"VGRD:300 mb"};
// The 250 mb patterns serve two recipes, height and temperature; the catalogue has no humidity or
// vorticity field at this level.
constexpr std::string_view kp_HGT_250_mb[] = {"HGT:250 mb"};
// Taken by u_250mb alone.
constexpr std::string_view kp_UGRD_250_mb[] = {"UGRD:250 mb"};
// Taken by v_250mb alone.
constexpr std::string_view kp_VGRD_250_mb[] = {"VGRD:250 mb"};
// The pattern says nothing about the statistical product, so the plain 500 mb height and the mean
// and spread fields of the ensembles all use it. What tells them apart is the selector and the
// product file.
constexpr std::string_view kp_HGT_500_mb[] = {"HGT:500 mb"};
// Shared by u_500mb and gefs_mean_u_500mb.
constexpr std::string_view kp_UGRD_500_mb[] = {"UGRD:500 mb"};
// Shared by v_500mb and gefs_mean_v_500mb.
constexpr std::string_view kp_VGRD_500_mb[] = {"VGRD:500 mb"};
// Taken by height_700mb, which five recipes draw as contours.
constexpr std::string_view kp_HGT_700_mb[] = {"HGT:700 mb"};
// Taken by u_700mb alone.
constexpr std::string_view kp_UGRD_700_mb[] = {"UGRD:700 mb"};
// Taken by v_700mb alone.
constexpr std::string_view kp_VGRD_700_mb[] = {"VGRD:700 mb"};
// Taken by height_850mb, which five recipes draw as contours.
constexpr std::string_view kp_HGT_850_mb[] = {"HGT:850 mb"};
// Taken by u_850mb alone.
constexpr std::string_view kp_UGRD_850_mb[] = {"UGRD:850 mb"};
// Taken by v_850mb alone.
constexpr std::string_view kp_VGRD_850_mb[] = {"VGRD:850 mb"};
// Temperature patterns add one entry to the height and wind patterns of their level, four in all
// for a temperature recipe.
constexpr std::string_view kp_TMP_200_mb[] = {"TMP:200 mb"};
// Taken by temperature_300mb alone.
constexpr std::string_view kp_TMP_300_mb[] = {"TMP:300 mb"};
// Taken by temperature_250mb alone.
constexpr std::string_view kp_TMP_250_mb[] = {"TMP:250 mb"};
// Shared by the plain field and by the 500 mb temperature means and spreads of the ensembles.
constexpr std::string_view kp_TMP_500_mb[] = {"TMP:500 mb"};
// Shared by temperature_850mb and the SREF probability of 850 mb temperature below 273 K.
constexpr std::string_view kp_TMP_850_mb[] = {"TMP:850 mb"};
// Taken by temperature_700mb alone.
constexpr std::string_view kp_TMP_700_mb[] = {"TMP:700 mb"};
// Shared by the plain 2 m humidity, the NBM percentiles and the GEFS mean and spread.
constexpr std::string_view kp_RH_2_m_above_ground[] = {"RH:2 m above ground"};
// Three variable names for one quantity, because the plain MSLP field is asked of many models and
// they do not all use the same name. The ensemble MSLP fields have narrower lists of their own.
constexpr std::string_view kp_PRMSL_mean_sea_level_x3[] = {"PRMSL:mean sea level", "MSLMA:mean sea level",
                                                           "MSLET:mean sea level"};
// Shared by the plain and the GEFS mean 10 m U wind.
constexpr std::string_view kp_UGRD_10_m_above_ground[] = {"UGRD:10 m above ground"};
// Shared by the plain and the GEFS mean 10 m V wind.
constexpr std::string_view kp_VGRD_10_m_above_ground[] = {"VGRD:10 m above ground"};
// The widest use of one pattern for a 2 m variable: plain, NBM, AI-GEFS, HGEFS, HREF, REFS, SREF
// and GEFS fields all refer to it.
constexpr std::string_view kp_TMP_2_m_above_ground[] = {"TMP:2 m above ground"};
// Used by the plain dewpoint and by the NBM, HREF and REFS dewpoint products.
constexpr std::string_view kp_DPT_2_m_above_ground[] = {"DPT:2 m above ground"};
// For the NBM gust fields only. The plain gust field has a list that starts with the surface level
// instead.
constexpr std::string_view kp_GUST_10_m_above_ground[] = {"GUST:10 m above ground"};
// Scalar wind speed, for ensemble products that carry speed directly. The plain recipes use the U
// and V components.
constexpr std::string_view kp_WIND_10_m_above_ground[] = {"WIND:10 m above ground"};
// The single-name form, for the MSLP means and spreads of GEFS, AI-GEFS and HGEFS.
constexpr std::string_view kp_PRMSL_mean_sea_level[] = {"PRMSL:mean sea level"};
// Names neither accumulation length nor threshold, so total, 6h, 1h and probability fields share
// it; the selector's product has to separate them where it can.
constexpr std::string_view kp_APCP_surface[] = {"APCP:surface"};
// The name used for HREF MSLP; REFS has a two-entry list that starts with the same name.
constexpr std::string_view kp_MSLET_mean_sea_level[] = {"MSLET:mean sea level"};
// The second entry gives the variable without a level and is the broader fallback when the level
// text differs.
constexpr std::string_view kp_PWAT_entire_atmosphere_x2[] = {"PWAT:entire atmosphere", "PWAT:"};
// Shared by the plain visibility and all visibility means, spreads and probabilities.
constexpr std::string_view kp_VIS_surface[] = {"VIS:surface"};
// Same scheme as precipitable water: the exact level first, then the variable alone.
constexpr std::string_view kp_TCDC_entire_atmosphere_x2[] = {"TCDC:entire atmosphere", "TCDC:"};
// For the REFS MSLP spread. The order is the reverse of the plain field's list, which starts with
// PRMSL.
constexpr std::string_view kp_MSLET_mean_sea_level_x2[] = {"MSLET:mean sea level", "PRMSL:mean sea level"};
// For the REFS and HREF helicity probabilities. The level text counts downwards, 5000-2000, while
// the selector gives the layer as 2000 to 5000.
constexpr std::string_view kp_MXUPHL_5000_2000[] = {"MXUPHL:5000-2000"};
// The surface level is preferred although the selector says 10 m; the last entry is a variable
// name without a level.
constexpr std::string_view kp_GUST_surface_x3[] = {"GUST:surface", "GUST:10 m above ground", "WSPD10MAX"};
// The level text names the cloud layer, whereas the selector places the field in the entire
// atmosphere.
constexpr std::string_view kp_LCDC_low_cloud_layer_x2[] = {"LCDC:low cloud layer", "LCDC:"};
// Same pairing of exact layer and bare variable as for low cloud.
constexpr std::string_view kp_MCDC_middle_cloud_layer_x2[] = {"MCDC:middle cloud layer", "MCDC:"};
// Same pairing of exact layer and bare variable as for low cloud.
constexpr std::string_view kp_HCDC_high_cloud_layer_x2[] = {"HCDC:high cloud layer", "HCDC:"};
// Taken by the simulated infrared field, which is served for the two HRRR models.
constexpr std::string_view kp_SBT113_top_of_atmosphere[] = {"SBT113:top of atmosphere"};
// Belongs to a field without a selector, so no fetch plan reaches these patterns; surface_rule
// explains why each of the variables is unsuitable.
constexpr std::string_view kp_LTNGSD_1_m_above_ground_x3[] = {"LTNGSD:1 m above ground", "LTNGSD:2 m above ground",
                                                              "LTNG:entire atmosphere"};
// Taken by categorical_rain; the same text also opens the four-entry precipitation type list.
constexpr std::string_view kp_CRAIN_surface[] = {"CRAIN:surface"};
// Two spellings of the variable; the precipitation type list carries only the first.
constexpr std::string_view kp_CFRZR_surface_x2[] = {"CFRZR:surface", "FRZR:surface"};
// Taken by categorical_ice_pellets.
constexpr std::string_view kp_CICEP_surface[] = {"CICEP:surface"};
// Taken by categorical_snow.
constexpr std::string_view kp_CSNOW_surface[] = {"CSNOW:surface"};
// Here the entries are four different variables and not alternatives for one, since precipitation
// type needs all the categorical flags.
constexpr std::string_view kp_CRAIN_surface_x4[] = {"CRAIN:surface", "CFRZR:surface", "CICEP:surface", "CSNOW:surface"};
// Pressure-level dewpoint is asked for only where the files hold it directly; there is no fallback
// to humidity and temperature.
constexpr std::string_view kp_DPT_700_mb[] = {"DPT:700 mb"};
// The 850 mb counterpart, under the same rule.
constexpr std::string_view kp_DPT_850_mb[] = {"DPT:850 mb"};
// Taken by rh_200mb alone.
constexpr std::string_view kp_RH_200_mb[] = {"RH:200 mb"};
// Taken by rh_300mb alone.
constexpr std::string_view kp_RH_300_mb[] = {"RH:300 mb"};
// Shared by rh_500mb and the GEFS 500 mb humidity mean and spread.
constexpr std::string_view kp_RH_500_mb[] = {"RH:500 mb"};
// Taken by rh_700mb alone.
constexpr std::string_view kp_RH_700_mb[] = {"RH:700 mb"};
// Taken by rh_850mb alone.
constexpr std::string_view kp_RH_850_mb[] = {"RH:850 mb"};
// Taken by absolute_vorticity_200mb alone.
constexpr std::string_view kp_ABSV_200_mb[] = {"ABSV:200 mb"};
// Taken by absolute_vorticity_300mb alone.
constexpr std::string_view kp_ABSV_300_mb[] = {"ABSV:300 mb"};
// Taken by absolute_vorticity_500mb alone; the catalogue has no ensemble vorticity fields.
constexpr std::string_view kp_ABSV_500_mb[] = {"ABSV:500 mb"};
// Taken by absolute_vorticity_700mb alone.
constexpr std::string_view kp_ABSV_700_mb[] = {"ABSV:700 mb"};
// Taken by absolute_vorticity_850mb alone.
constexpr std::string_view kp_ABSV_850_mb[] = {"ABSV:850 mb"};
// Two ways of writing the same height, 1000 m and 1 km. The selector knows it as 1000 m only.
constexpr std::string_view kp_REFD_1000_m_above_ground_x2[] = {"REFD:1000 m above ground", "REFD:1 km above ground"};
// The exact level first, then the variable at whatever level it is listed.
constexpr std::string_view kp_REFC_entire_atmosphere_x2[] = {"REFC:entire atmosphere", "REFC:"};
// For the plain helicity field, which several models serve under different names; the probability
// fields keep to the first entry.
constexpr std::string_view kp_MXUPHL_5000_2000_x3[] = {"MXUPHL:5000-2000", "UPHL:5000-2000", "UHEL:"};
// Taken by the 8 m smoke field; there is no fallback because only the HRRR models serve it.
constexpr std::string_view kp_MASSDEN_8_m_above_ground[] = {"MASSDEN:8 m above ground"};
// The second entry is the beginning of the first, so it also covers files that leave out the words
// in brackets.
constexpr std::string_view kp_COLMD_entire_atmosphere_considered_as_a_single_layer_x2[] = {
    "COLMD:entire atmosphere (considered as a single layer)", "COLMD:entire atmosphere"};

// Fields, in order of first use by the rows.
constexpr RecipeFieldSpec f_height_200mb{sel(F::GeopotentialHeight, L::isobaric(200)),
                                         {LK::Isobaric, 200},
                                         "height_200mb",
                                         "200mb Height",
                                         kp_HGT_200_mb,
                                         FK::Pressure};
// The initialisers are positional: selector, level, key, title, patterns, kind. The level appears
// twice, in the selector and in the level member, and both must be changed together.
constexpr RecipeFieldSpec f_u_200mb{
    sel(F::UWind, L::isobaric(200)), {LK::Isobaric, 200}, "u_200mb", "200mb U Wind", kp_UGRD_200_mb, FK::Pressure};
// U and V are separate fields with separate selectors. A model that refuses either of them cannot
// serve a recipe with wind, because one refused field blocks the whole plan.
constexpr RecipeFieldSpec f_v_200mb{
    sel(F::VWind, L::isobaric(200)), {LK::Isobaric, 200}, "v_200mb", "200mb V Wind", kp_VGRD_200_mb, FK::Pressure};
// Serves as both the filled and the contour field of "300mb_height_winds", and as the contours of
// the temperature, humidity and vorticity recipes at this level.
constexpr RecipeFieldSpec f_height_300mb{sel(F::GeopotentialHeight, L::isobaric(300)),
                                         {LK::Isobaric, 300},
                                         "height_300mb",
                                         "300mb Height",
                                         kp_HGT_300_mb,
                                         FK::Pressure};
// Of kind Pressure, so RTMA, URMA and NBM are refused with the isobaric text of pressure_rule
// before the matrix is consulted.
constexpr RecipeFieldSpec f_u_300mb{
    sel(F::UWind, L::isobaric(300)), {LK::Isobaric, 300}, "u_300mb", "300mb U Wind", kp_UGRD_300_mb, FK::Pressure};
// Shared by the four 300 mb recipes; the entry exists once and the rows point to it.
constexpr RecipeFieldSpec f_v_300mb{
    sel(F::VWind, L::isobaric(300)), {LK::Isobaric, 300}, "v_300mb", "300mb V Wind", kp_VGRD_300_mb, FK::Pressure};
// 250 mb is one of the six levels that level_field_models accepts, so the height resolves there
// like the 200 and 300 mb ones.
constexpr RecipeFieldSpec f_height_250mb{sel(F::GeopotentialHeight, L::isobaric(250)),
                                         {LK::Isobaric, 250},
                                         "height_250mb",
                                         "250mb Height",
                                         kp_HGT_250_mb,
                                         FK::Pressure};
// Used by the height and the temperature recipe at 250 mb. A 250 mb humidity recipe could reuse
// it, as the matrix already accepts that level.
constexpr RecipeFieldSpec f_u_250mb{
    sel(F::UWind, L::isobaric(250)), {LK::Isobaric, 250}, "u_250mb", "250mb U Wind", kp_UGRD_250_mb, FK::Pressure};
// Carries no product argument, as all plain fields do; HREF is refused for it by rule 1b, since
// the key has none of the href_ prefixes.
constexpr RecipeFieldSpec f_v_250mb{
    sel(F::VWind, L::isobaric(250)), {LK::Isobaric, 250}, "v_250mb", "250mb V Wind", kp_VGRD_250_mb, FK::Pressure};
// The plain forecast height. The ensemble variants below use the same variable, level and pattern
// and differ in product and key.
constexpr RecipeFieldSpec f_height_500mb{sel(F::GeopotentialHeight, L::isobaric(500)),
                                         {LK::Isobaric, 500},
                                         "height_500mb",
                                         "500mb Height",
                                         kp_HGT_500_mb,
                                         FK::Pressure};
// The key lacks an ensemble prefix, so no row of kPrefixRules applies and only the HREF rule, the
// isobaric rule and the matrix can refuse it.
constexpr RecipeFieldSpec f_u_500mb{
    sel(F::UWind, L::isobaric(500)), {LK::Isobaric, 500}, "u_500mb", "500mb U Wind", kp_UGRD_500_mb, FK::Pressure};
// Pairs with u_500mb in the height, temperature, humidity and vorticity recipes at this level.
constexpr RecipeFieldSpec f_v_500mb{
    sel(F::VWind, L::isobaric(500)), {LK::Isobaric, 500}, "v_500mb", "500mb V Wind", kp_VGRD_500_mb, FK::Pressure};
// Selector and pattern equal those of the HREF mean height. The gefs_mean_ prefix of the key is
// what ties this entry to GEFS, so renaming the key would lift that restriction.
constexpr RecipeFieldSpec f_gefs_mean_height_500mb{sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleMean),
                                                   {LK::Isobaric, 500},
                                                   "gefs_mean_height_500mb",
                                                   "GEFS 500mb Height Mean",
                                                   kp_HGT_500_mb,
                                                   FK::Pressure};
// Recipes of the GEFS mean use mean winds as well, so that all four slots come from the same
// product and a single file family can serve them.
constexpr RecipeFieldSpec f_gefs_mean_u_500mb{sel(F::UWind, L::isobaric(500), PK::EnsembleMean),
                                              {LK::Isobaric, 500},
                                              "gefs_mean_u_500mb",
                                              "GEFS 500mb U Wind Mean",
                                              kp_UGRD_500_mb,
                                              FK::Pressure};
// Used with its U partner by the GEFS mean height, temperature and humidity recipes at 500 mb.
constexpr RecipeFieldSpec f_gefs_mean_v_500mb{sel(F::VWind, L::isobaric(500), PK::EnsembleMean),
                                              {LK::Isobaric, 500},
                                              "gefs_mean_v_500mb",
                                              "GEFS 500mb V Wind Mean",
                                              kp_VGRD_500_mb,
                                              FK::Pressure};
// Titled a spread but bound to the standard deviation product. HREF and REFS spreads use
// EnsembleSpread, a different kind, so the two selectors are not interchangeable.
constexpr RecipeFieldSpec f_gefs_spread_height_500mb_stddev{
    sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "gefs_spread_height_500mb_stddev",
    "GEFS 500mb Height Spread",
    kp_HGT_500_mb,
    FK::Pressure};
// Used by five recipes, because 700 mb has a dewpoint recipe in addition to height, temperature,
// humidity and vorticity.
constexpr RecipeFieldSpec f_height_700mb{sel(F::GeopotentialHeight, L::isobaric(700)),
                                         {LK::Isobaric, 700},
                                         "height_700mb",
                                         "700mb Height",
                                         kp_HGT_700_mb,
                                         FK::Pressure};
// Its refusal would block every 700 mb recipe, since all five draw the wind.
constexpr RecipeFieldSpec f_u_700mb{
    sel(F::UWind, L::isobaric(700)), {LK::Isobaric, 700}, "u_700mb", "700mb U Wind", kp_UGRD_700_mb, FK::Pressure};
// Passes the dewpoint and vorticity checks of pressure_rule untouched, as those compare whole
// keys.
constexpr RecipeFieldSpec f_v_700mb{
    sel(F::VWind, L::isobaric(700)), {LK::Isobaric, 700}, "v_700mb", "700mb V Wind", kp_VGRD_700_mb, FK::Pressure};
// Contour field of the 850 mb recipes, and the filled one too in "850mb_height_winds".
constexpr RecipeFieldSpec f_height_850mb{sel(F::GeopotentialHeight, L::isobaric(850)),
                                         {LK::Isobaric, 850},
                                         "height_850mb",
                                         "850mb Height",
                                         kp_HGT_850_mb,
                                         FK::Pressure};
// A model can serve this wind and still refuse "850mb_dewpoint_height_winds", because the dewpoint
// has stricter rules of its own.
constexpr RecipeFieldSpec f_u_850mb{
    sel(F::UWind, L::isobaric(850)), {LK::Isobaric, 850}, "u_850mb", "850mb U Wind", kp_UGRD_850_mb, FK::Pressure};
// Second half of the 850 mb wind pair; level 850 stands in the selector, the level member, the
// key, the title and the pattern, and all five must agree.
constexpr RecipeFieldSpec f_v_850mb{
    sel(F::VWind, L::isobaric(850)), {LK::Isobaric, 850}, "v_850mb", "850mb V Wind", kp_VGRD_850_mb, FK::Pressure};
// Filled field of a recipe whose contours and winds are the height, U and V entries of the same
// level.
constexpr RecipeFieldSpec f_temperature_200mb{sel(F::Temperature, L::isobaric(200)),
                                              {LK::Isobaric, 200},
                                              "temperature_200mb",
                                              "200mb Temperature",
                                              kp_TMP_200_mb,
                                              FK::Pressure};
// Refused for RTMA, URMA and NBM through kNoIsobaric, and for HREF through rule 1b. No check is
// specific to temperature.
constexpr RecipeFieldSpec f_temperature_300mb{sel(F::Temperature, L::isobaric(300)),
                                              {LK::Isobaric, 300},
                                              "temperature_300mb",
                                              "300mb Temperature",
                                              kp_TMP_300_mb,
                                              FK::Pressure};
// Listed after the 300 mb entry because fields follow the order in which the rows first use them,
// not the order of pressure.
constexpr RecipeFieldSpec f_temperature_250mb{sel(F::Temperature, L::isobaric(250)),
                                              {LK::Isobaric, 250},
                                              "temperature_250mb",
                                              "250mb Temperature",
                                              kp_TMP_250_mb,
                                              FK::Pressure};
// Differs from the GEFS, HREF and REFS versions in the product alone; asking GEFS for it gives the
// plain field, not the mean.
constexpr RecipeFieldSpec f_temperature_500mb{sel(F::Temperature, L::isobaric(500)),
                                              {LK::Isobaric, 500},
                                              "temperature_500mb",
                                              "500mb Temperature",
                                              kp_TMP_500_mb,
                                              FK::Pressure};
// The mean product includes Nbm in product_models, yet NBM is refused: first by the gefs_mean_
// row, and at this level it has no isobaric files either.
constexpr RecipeFieldSpec f_gefs_mean_temperature_500mb{sel(F::Temperature, L::isobaric(500), PK::EnsembleMean),
                                                        {LK::Isobaric, 500},
                                                        "gefs_mean_temperature_500mb",
                                                        "GEFS 500mb Temperature Mean",
                                                        kp_TMP_500_mb,
                                                        FK::Pressure};
// Drawn alone, without contours or wind, as the standard deviation fields are. The key ends in
// _stddev, but the rule looks only at the gefs_spread_ start.
constexpr RecipeFieldSpec f_gefs_spread_temperature_500mb_stddev{
    sel(F::Temperature, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "gefs_spread_temperature_500mb_stddev",
    "GEFS 500mb Temperature Spread",
    kp_TMP_500_mb,
    FK::Pressure};
// The SREF probability at this level uses the same variable and pattern with a below-273 K
// product.
constexpr RecipeFieldSpec f_temperature_850mb{sel(F::Temperature, L::isobaric(850)),
                                              {LK::Isobaric, 850},
                                              "temperature_850mb",
                                              "850mb Temperature",
                                              kp_TMP_850_mb,
                                              FK::Pressure};
// Comes after 850 mb, again following the rows. Code that needs levels in order has to sort them
// itself.
constexpr RecipeFieldSpec f_temperature_700mb{sel(F::Temperature, L::isobaric(700)),
                                              {LK::Isobaric, 700},
                                              "temperature_700mb",
                                              "700mb Temperature",
                                              kp_TMP_700_mb,
                                              FK::Pressure};
// Used alone by "2m_relative_humidity" and with pressure contours and winds by
// "2m_relative_humidity_10m_winds". Kind Surface sends it through surface_rule, which has no check
// for it.
constexpr RecipeFieldSpec f_relative_humidity_2m_agl{sel(F::RelativeHumidity, L::height_above_ground(2)),
                                                     {LK::HeightAboveGround, 2},
                                                     "relative_humidity_2m_agl",
                                                     "2m AGL Relative Humidity",
                                                     kp_RH_2_m_above_ground,
                                                     FK::Surface};
// Contour field of the 2 m humidity, temperature and dewpoint recipes with winds, and both filled
// and contour field of "mslp_10m_winds". Mean sea level has no number, hence the empty level
// value.
constexpr RecipeFieldSpec f_pressure_reduced_to_mean_sea_level{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level()),
    {LK::MeanSeaLevel, std::nullopt},
    "pressure_reduced_to_mean_sea_level",
    "MSLP",
    kp_PRMSL_mean_sea_level_x3,
    FK::Surface};
// Shared by five recipes. In "2m_theta_e_10m_winds" it is served by most models, but that recipe
// is still refused because theta-e itself is.
constexpr RecipeFieldSpec f_u_10m_agl{sel(F::UWind, L::height_above_ground(10)),
                                      {LK::HeightAboveGround, 10},
                                      "u_10m_agl",
                                      "10m AGL U Wind",
                                      kp_UGRD_10_m_above_ground,
                                      FK::Surface};
// The matrix accepts U, V, speed and gust at 10 m and nothing else, so the height in the selector
// must remain exactly 10.
constexpr RecipeFieldSpec f_v_10m_agl{sel(F::VWind, L::height_above_ground(10)),
                                      {LK::HeightAboveGround, 10},
                                      "v_10m_agl",
                                      "10m AGL V Wind",
                                      kp_VGRD_10_m_above_ground,
                                      FK::Surface};
// The value 2 is a height in metres, read together with the level kind; in an isobaric entry the
// same member holds hectopascals.
constexpr RecipeFieldSpec f_temperature_2m_agl{sel(F::Temperature, L::height_above_ground(2)),
                                               {LK::HeightAboveGround, 2},
                                               "temperature_2m_agl",
                                               "2m AGL Temperature",
                                               kp_TMP_2_m_above_ground,
                                               FK::Surface};
// The key starts with qmd_, while the recipe slug starts with nbm_qmd_. The rules see the key, so
// a check for these fields has to use the short form.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_mean{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleMean),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_mean",
    "NBM QMD 2m AGL Temperature Mean",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Uses the standard deviation product, which NBM has in product_models. The recipe draws it in the
// same Temperature style as the mean.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_stddev{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_stddev",
    "NBM QMD 2m AGL Temperature Std Dev",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// P05 in the key is percentile(5) in the selector; the leading zero only keeps the names the same
// length. Percentile products are served by NBM alone.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p05{sel(F::Temperature, L::height_above_ground(2), P::percentile(5)),
                                                       {LK::HeightAboveGround, 2},
                                                       "qmd_temperature_2m_agl_p05",
                                                       "NBM QMD 2m AGL Temperature P05",
                                                       kp_TMP_2_m_above_ground,
                                                       FK::Surface};
// Shares variable, level and pattern with the other temperature percentiles, so the number inside
// the product is the only thing that keeps their selectors apart.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p10{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(10)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p10",
    "NBM QMD 2m AGL Temperature P10",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// HREF is refused by rule 1b before the matrix is reached; other models than NBM are refused by
// the matrix, since product_models gives only Nbm for percentiles.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p25{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(25)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p25",
    "NBM QMD 2m AGL Temperature P25",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The median is a percentile product and not a mean: the two have different kinds and different
// sets of serving models.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p50{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(50)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p50",
    "NBM QMD 2m AGL Temperature P50",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// A percentile copied to a new entry must change in the selector, the key and the title; nothing
// in the table checks that the three agree.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p75{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(75)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p75",
    "NBM QMD 2m AGL Temperature P75",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Being of kind Surface it never meets the isobaric rule, which would refuse NBM outright.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p90{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(90)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p90",
    "NBM QMD 2m AGL Temperature P90",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Last of the seven temperature percentiles: 5, 10, 25, 50, 75, 90 and 95. Dewpoint, humidity,
// gust and wind speed use the same seven.
constexpr RecipeFieldSpec f_qmd_temperature_2m_agl_p95{
    sel(F::Temperature, L::height_above_ground(2), P::percentile(95)),
    {LK::HeightAboveGround, 2},
    "qmd_temperature_2m_agl_p95",
    "NBM QMD 2m AGL Temperature P95",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// In keys the letter p stands for the decimal point: 270p928k is 270.928 K, held in the selector
// as 270928 thousandths.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_lt_270p928k{
    sel(F::Temperature, L::height_above_ground(2), lt(270928)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_lt_270p928k",
    "NBM QMD Probability 2m AGL Temperature < 270.928 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Below 273.15 K becomes lt(273150). The SREF field for 273 K uses lt(273000), so the two
// selectors are not equal although the titles look alike.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_lt_273p15k{
    sel(F::Temperature, L::height_above_ground(2), lt(273150)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_lt_273p15k",
    "NBM QMD Probability 2m AGL Temperature < 273.15 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The first exceedance threshold of this group: gt fills the other slot than lt, so gt(299817) and
// lt(299817) would be different products.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_gt_299p817k{
    sel(F::Temperature, L::height_above_ground(2), gt(299817)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_gt_299p817k",
    "NBM QMD Probability 2m AGL Temperature > 299.817 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// 305.372 K becomes 305372, exact in thousandths, so the selector and the title state the same
// threshold.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_gt_305p372k{
    sel(F::Temperature, L::height_above_ground(2), gt(305372)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_gt_305p372k",
    "NBM QMD Probability 2m AGL Temperature > 305.372 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Keeping the threshold as an integer makes equality of selectors exact; 310.928 as a
// floating-point value could differ in its last digits.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_gt_310p928k{
    sel(F::Temperature, L::height_above_ground(2), gt(310928)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_gt_310p928k",
    "NBM QMD Probability 2m AGL Temperature > 310.928 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The highest temperature threshold here, 316483 thousandths. The recipe's style is Probability
// and not Temperature, as the values drawn are chances.
constexpr RecipeFieldSpec f_qmd_probability_temperature_2m_agl_gt_316p483k{
    sel(F::Temperature, L::height_above_ground(2), gt(316483)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_temperature_2m_agl_gt_316p483k",
    "NBM QMD Probability 2m AGL Temperature > 316.483 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Same shape as the temperature mean with the variable exchanged. Dewpoint at 2 m is accepted by
// the matrix for all models, so the product set is what narrows it.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_mean{sel(F::Dewpoint, L::height_above_ground(2), PK::EnsembleMean),
                                                     {LK::HeightAboveGround, 2},
                                                     "qmd_dewpoint_2m_agl_mean",
                                                     "NBM QMD 2m AGL Dewpoint Mean",
                                                     kp_DPT_2_m_above_ground,
                                                     FK::Surface};
// Its recipe uses the Dewpoint style, although the values are a deviation and not a dewpoint.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_stddev{
    sel(F::Dewpoint, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "qmd_dewpoint_2m_agl_stddev",
    "NBM QMD 2m AGL Dewpoint Std Dev",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// Uses the 2 m dewpoint pattern that the plain, HREF and REFS fields also use; the percentile
// lives in the selector only.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p05{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(5)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p05",
                                                    "NBM QMD 2m AGL Dewpoint P05",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// percentile(10) here and in the temperature field give equal products, so the variable keeps the
// two selectors apart.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p10{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(10)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p10",
                                                    "NBM QMD 2m AGL Dewpoint P10",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// Follows the path of the other percentiles: no surface rule names the key, and the matrix then
// admits NBM only.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p25{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(25)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p25",
                                                    "NBM QMD 2m AGL Dewpoint P25",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// The dewpoint median; its recipe "nbm_qmd_2m_dewpoint_p50" has no contours or wind.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p50{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(50)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p50",
                                                    "NBM QMD 2m AGL Dewpoint P50",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// Level 2 m is written in both the selector and the level member, as for the plain dewpoint.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p75{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(75)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p75",
                                                    "NBM QMD 2m AGL Dewpoint P75",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// The pressure-level dewpoint rules do not touch this entry; they compare with "dewpoint_700mb"
// and "dewpoint_850mb" exactly and run for kind Pressure only.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p90{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(90)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p90",
                                                    "NBM QMD 2m AGL Dewpoint P90",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// Closes the dewpoint percentiles; the probability entries that follow use thresholds instead of
// ranks.
constexpr RecipeFieldSpec f_qmd_dewpoint_2m_agl_p95{sel(F::Dewpoint, L::height_above_ground(2), P::percentile(95)),
                                                    {LK::HeightAboveGround, 2},
                                                    "qmd_dewpoint_2m_agl_p95",
                                                    "NBM QMD 2m AGL Dewpoint P95",
                                                    kp_DPT_2_m_above_ground,
                                                    FK::Surface};
// The one dewpoint field here that looks below a threshold; 273.15 K is 273150 thousandths, the
// same number as in the temperature field.
constexpr RecipeFieldSpec f_qmd_probability_dewpoint_2m_agl_lt_273p15k{
    sel(F::Dewpoint, L::height_above_ground(2), lt(273150)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_dewpoint_2m_agl_lt_273p15k",
    "NBM QMD Probability 2m AGL Dewpoint < 273.15 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// Above 288.706 K, stored as 288706. The sign is in the helper: gt for "above" in the slug, lt for
// "below".
constexpr RecipeFieldSpec f_qmd_probability_dewpoint_2m_agl_gt_288p706k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(288706)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_dewpoint_2m_agl_gt_288p706k",
    "NBM QMD Probability 2m AGL Dewpoint > 288.706 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// 291483 thousandths. The REFS and HREF fields use 291480 for 291.48 K, so their selectors differ
// from this one by three thousandths and are not equal.
constexpr RecipeFieldSpec f_qmd_probability_dewpoint_2m_agl_gt_291p483k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(291483)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_dewpoint_2m_agl_gt_291p483k",
    "NBM QMD Probability 2m AGL Dewpoint > 291.483 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// 294261 thousandths, against 294260 in the REFS and HREF fields; a threshold must be copied with
// the digits of its own product.
constexpr RecipeFieldSpec f_qmd_probability_dewpoint_2m_agl_gt_294p261k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(294261)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_dewpoint_2m_agl_gt_294p261k",
    "NBM QMD Probability 2m AGL Dewpoint > 294.261 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// The key writes 297p039k, and the zero after the p is significant: 297.039 K is 297039, not
// 297390.
constexpr RecipeFieldSpec f_qmd_probability_dewpoint_2m_agl_gt_297p039k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(297039)),
    {LK::HeightAboveGround, 2},
    "qmd_probability_dewpoint_2m_agl_gt_297p039k",
    "NBM QMD Probability 2m AGL Dewpoint > 297.039 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// Humidity has percentiles but no mean, deviation or probability entry in the NBM group, unlike
// temperature and dewpoint.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p05{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(5)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p05",
    "NBM QMD 2m AGL Relative Humidity P05",
    kp_RH_2_m_above_ground,
    FK::Surface};
// The unit of the variable plays no part here: percentile(10) is a rank within the distribution,
// not a humidity of 10 percent.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p10{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(10)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p10",
    "NBM QMD 2m AGL Relative Humidity P10",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Shares its pattern with the plain 2 m humidity, so a plan for either carries the same variable
// pattern and relies on the selector for the right message.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p25{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(25)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p25",
    "NBM QMD 2m AGL Relative Humidity P25",
    kp_RH_2_m_above_ground,
    FK::Surface};
// percentile(50) is the middle of the distribution; the recipe is drawn in the Rh style, like the
// plain humidity.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p50{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(50)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p50",
    "NBM QMD 2m AGL Relative Humidity P50",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Accepted at 2 m by level_field_models because RelativeHumidity is listed there next to
// temperature and dewpoint.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p75{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(75)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p75",
    "NBM QMD 2m AGL Relative Humidity P75",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Percentile fields need no threshold, so neither gt nor lt is involved and the number is taken as
// written, not in thousandths.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p90{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(90)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p90",
    "NBM QMD 2m AGL Relative Humidity P90",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Last humidity entry of the NBM group; its slug is "nbm_qmd_2m_relative_humidity_p95", while the
// key keeps the _agl part.
constexpr RecipeFieldSpec f_qmd_relative_humidity_2m_agl_p95{
    sel(F::RelativeHumidity, L::height_above_ground(2), P::percentile(95)),
    {LK::HeightAboveGround, 2},
    "qmd_relative_humidity_2m_agl_p95",
    "NBM QMD 2m AGL Relative Humidity P95",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Asks for gust at 10 m above ground only. The plain gust field prefers the surface entry, so the
// two lists must not be merged.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_mean{sel(F::WindGust, L::height_above_ground(10), PK::EnsembleMean),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_gust_10m_agl_mean",
                                                       "NBM QMD 10m AGL Wind Gust Mean",
                                                       kp_GUST_10_m_above_ground,
                                                       FK::Surface};
// Pairs with the mean above: the same variable and level, with the kind changed from mean to
// standard deviation.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_stddev{
    sel(F::WindGust, L::height_above_ground(10), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 10},
    "qmd_wind_gust_10m_agl_stddev",
    "NBM QMD 10m AGL Wind Gust Std Dev",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// The threshold has four decimals, but the selector holds thousandths: 17.4911 m/s becomes 17491,
// while key and title keep all the digits.
constexpr RecipeFieldSpec f_qmd_probability_wind_gust_10m_agl_gt_17p4911ms{
    sel(F::WindGust, L::height_above_ground(10), gt(17491)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_gust_10m_agl_gt_17p4911ms",
    "NBM QMD Probability 10m AGL Wind Gust > 17.4911 m/s",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// 21.0922 m/s is stored as 21092. Two thresholds that differ only in the fourth decimal could
// therefore end up with the same selector.
constexpr RecipeFieldSpec f_qmd_probability_wind_gust_10m_agl_gt_21p0922ms{
    sel(F::WindGust, L::height_above_ground(10), gt(21092)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_gust_10m_agl_gt_21p0922ms",
    "NBM QMD Probability 10m AGL Wind Gust > 21.0922 m/s",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// The gust percentiles stand between two groups of probabilities, because the table follows the
// order of the recipe rows.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p05{sel(F::WindGust, L::height_above_ground(10), P::percentile(5)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p05",
                                                      "NBM QMD 10m AGL Wind Gust P05",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// Gust and wind speed are different variables at the same height, so percentile(10) of each has
// its own selector and its own pattern.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p10{sel(F::WindGust, L::height_above_ground(10), P::percentile(10)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p10",
                                                      "NBM QMD 10m AGL Wind Gust P10",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// The AIFS refusal in surface_rule compares with "wind_gust_10m_agl" exactly and does not concern
// this longer key.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p25{sel(F::WindGust, L::height_above_ground(10), P::percentile(25)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p25",
                                                      "NBM QMD 10m AGL Wind Gust P25",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// The level value is 10 for gusts and wind, and 2 for temperature, dewpoint and humidity; the
// matrix refuses a gust at 2 m.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p50{sel(F::WindGust, L::height_above_ground(10), P::percentile(50)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p50",
                                                      "NBM QMD 10m AGL Wind Gust P50",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// Its recipe uses the WindGust style, in contrast to the gust probabilities, which use
// Probability.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p75{sel(F::WindGust, L::height_above_ground(10), P::percentile(75)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p75",
                                                      "NBM QMD 10m AGL Wind Gust P75",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// Matched to NBM through the Percentile kind, with no rule on the key being needed.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p90{sel(F::WindGust, L::height_above_ground(10), P::percentile(90)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p90",
                                                      "NBM QMD 10m AGL Wind Gust P90",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// The last gust percentile; the three higher gust thresholds come after it.
constexpr RecipeFieldSpec f_qmd_wind_gust_10m_agl_p95{sel(F::WindGust, L::height_above_ground(10), P::percentile(95)),
                                                      {LK::HeightAboveGround, 10},
                                                      "qmd_wind_gust_10m_agl_p95",
                                                      "NBM QMD 10m AGL Wind Gust P95",
                                                      kp_GUST_10_m_above_ground,
                                                      FK::Surface};
// 24.6933 m/s becomes 24693. The wind speed group has the same threshold, and only the variable
// separates the two selectors.
constexpr RecipeFieldSpec f_qmd_probability_wind_gust_10m_agl_gt_24p6933ms{
    sel(F::WindGust, L::height_above_ground(10), gt(24693)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_gust_10m_agl_gt_24p6933ms",
    "NBM QMD Probability 10m AGL Wind Gust > 24.6933 m/s",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// Rounded up: 28.8089 m/s is 28808.9 thousandths and is stored as 28809. Cutting off the digit
// would give 28808, a different selector.
constexpr RecipeFieldSpec f_qmd_probability_wind_gust_10m_agl_gt_28p8089ms{
    sel(F::WindGust, L::height_above_ground(10), gt(28809)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_gust_10m_agl_gt_28p8089ms",
    "NBM QMD Probability 10m AGL Wind Gust > 28.8089 m/s",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// The highest gust threshold: 32.9244 m/s is stored as 32924, rounded down.
constexpr RecipeFieldSpec f_qmd_probability_wind_gust_10m_agl_gt_32p9244ms{
    sel(F::WindGust, L::height_above_ground(10), gt(32924)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_gust_10m_agl_gt_32p9244ms",
    "NBM QMD Probability 10m AGL Wind Gust > 32.9244 m/s",
    kp_GUST_10_m_above_ground,
    FK::Surface};
// Scalar speed as its own variable. A mean of speed cannot be formed from mean U and V, because
// opposite winds cancel in the components and not in the speed.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_mean{sel(F::WindSpeed, L::height_above_ground(10), PK::EnsembleMean),
                                                        {LK::HeightAboveGround, 10},
                                                        "qmd_wind_speed_10m_agl_mean",
                                                        "NBM QMD 10m AGL Wind Speed Mean",
                                                        kp_WIND_10_m_above_ground,
                                                        FK::Surface};
// The recipe style is Winds, although there are no wind slots: speed is the filled field, and the
// U and V slots stay null.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_stddev{
    sel(F::WindSpeed, L::height_above_ground(10), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 10},
    "qmd_wind_speed_10m_agl_stddev",
    "NBM QMD 10m AGL Wind Speed Std Dev",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Rounded up to thousandths: 8.7456 m/s is 8745.6 and becomes 8746.
constexpr RecipeFieldSpec f_qmd_probability_wind_speed_10m_agl_gt_8p7456ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(8746)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_speed_10m_agl_gt_8p7456ms",
    "NBM QMD Probability 10m AGL Wind Speed > 8.7456 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 11.3177 m/s is 11317.7 thousandths and becomes 11318, again rounded up, while the key keeps
// 11p3177ms.
constexpr RecipeFieldSpec f_qmd_probability_wind_speed_10m_agl_gt_11p3177ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(11318)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_speed_10m_agl_gt_11p3177ms",
    "NBM QMD Probability 10m AGL Wind Speed > 11.3177 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// The wind speed percentiles repeat the pattern of the gust ones with WindSpeed and the WIND
// pattern.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p05{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(5)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p05",
                                                       "NBM QMD 10m AGL Wind Speed P05",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// A plan for this field holds a single field and a single pattern, as contour and wind slots of
// its recipe are null.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p10{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(10)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p10",
                                                       "NBM QMD 10m AGL Wind Speed P10",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// WindSpeed is accepted at 10 m for all models by level_field_models; it is the product set that
// leaves NBM alone.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p25{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(25)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p25",
                                                       "NBM QMD 10m AGL Wind Speed P25",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// The median speed, separate from the mean above: the selectors share variable and level and
// differ in product kind.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p50{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(50)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p50",
                                                       "NBM QMD 10m AGL Wind Speed P50",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// The percentile is an argument of the product, so adding another rank needs a new entry and a new
// row but no new pattern.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p75{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(75)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p75",
                                                       "NBM QMD 10m AGL Wind Speed P75",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// Key, title and selector all carry the rank: p90, P90 and percentile(90).
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p90{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(90)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p90",
                                                       "NBM QMD 10m AGL Wind Speed P90",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// Ends the last group of NBM percentiles.
constexpr RecipeFieldSpec f_qmd_wind_speed_10m_agl_p95{sel(F::WindSpeed, L::height_above_ground(10), P::percentile(95)),
                                                       {LK::HeightAboveGround, 10},
                                                       "qmd_wind_speed_10m_agl_p95",
                                                       "NBM QMD 10m AGL Wind Speed P95",
                                                       kp_WIND_10_m_above_ground,
                                                       FK::Surface};
// 15.4333 m/s is stored as 15433. REFS and HREF use 15400 for their 15.4 m/s field, so the
// selectors differ.
constexpr RecipeFieldSpec f_qmd_probability_wind_speed_10m_agl_gt_15p4333ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(15433)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_speed_10m_agl_gt_15p4333ms",
    "NBM QMD Probability 10m AGL Wind Speed > 15.4333 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Equal to the lowest gust threshold, 17491, but for sustained speed; the SREF field for 17.5 m/s
// holds 17500.
constexpr RecipeFieldSpec f_qmd_probability_wind_speed_10m_agl_gt_17p4911ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(17491)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_speed_10m_agl_gt_17p4911ms",
    "NBM QMD Probability 10m AGL Wind Speed > 17.4911 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// The last NBM entry. 24.6933 m/s is stored as 24693, as in the gust field with the same number.
constexpr RecipeFieldSpec f_qmd_probability_wind_speed_10m_agl_gt_24p6933ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(24693)),
    {LK::HeightAboveGround, 10},
    "qmd_probability_wind_speed_10m_agl_gt_24p6933ms",
    "NBM QMD Probability 10m AGL Wind Speed > 24.6933 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Served by AI-GEFS alone: other models are refused by the aigefs_spread_ row, or by rule 1b in
// the case of HREF.
constexpr RecipeFieldSpec f_aigefs_spread_temperature_2m_agl_stddev{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "aigefs_spread_temperature_2m_agl_stddev",
    "AI-GEFS 2m AGL Temperature Spread",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Selector and pattern equal those of the GEFS and HGEFS height spreads. The key prefix decides
// which model may use the entry.
constexpr RecipeFieldSpec f_aigefs_spread_height_500mb_stddev{
    sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "aigefs_spread_height_500mb_stddev",
    "AI-GEFS 500mb Height Spread",
    kp_HGT_500_mb,
    FK::Pressure};
// AI-GEFS is in kUnverifiedUpperAir, but that set is consulted for dewpoint and vorticity only, so
// its temperature spread is served.
constexpr RecipeFieldSpec f_aigefs_spread_temperature_500mb_stddev{
    sel(F::Temperature, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "aigefs_spread_temperature_500mb_stddev",
    "AI-GEFS 500mb Temperature Spread",
    kp_TMP_500_mb,
    FK::Pressure};
// Sea-level pressure is filed under kind Surface. Under Pressure it would meet the isobaric rule,
// which concerns pressure levels and not pressure as a variable.
constexpr RecipeFieldSpec f_aigefs_spread_pressure_reduced_to_mean_sea_level_stddev{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleStandardDeviation),
    {LK::MeanSeaLevel, std::nullopt},
    "aigefs_spread_pressure_reduced_to_mean_sea_level_stddev",
    "AI-GEFS MSLP Spread",
    kp_PRMSL_mean_sea_level,
    FK::Surface};
// The six hours appear in the key and the title only: neither the selector nor the pattern states
// an accumulation length.
constexpr RecipeFieldSpec f_aigefs_spread_6h_qpf_stddev{
    sel(F::TotalPrecipitation, L::surface(), PK::EnsembleStandardDeviation),
    {LK::Surface, std::nullopt},
    "aigefs_spread_6h_qpf_stddev",
    "AI-GEFS 6h QPF Spread",
    kp_APCP_surface,
    FK::Surface};
// Equal to the AI-GEFS entry except for key and title. The hgefs_spread_ row admits HGEFS, and the
// standard deviation product includes it.
constexpr RecipeFieldSpec f_hgefs_spread_temperature_2m_agl_stddev{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "hgefs_spread_temperature_2m_agl_stddev",
    "HGEFS 2m AGL Temperature Spread",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The key starts with "hgefs_", so the "gefs_spread_" row does not match: prefixes are compared
// from the first character.
constexpr RecipeFieldSpec f_hgefs_spread_height_500mb_stddev{
    sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "hgefs_spread_height_500mb_stddev",
    "HGEFS 500mb Height Spread",
    kp_HGT_500_mb,
    FK::Pressure};
// HGEFS takes part in the matrix through kAll minus kNoIsobaric for the level and through its own
// entry in the standard deviation set.
constexpr RecipeFieldSpec f_hgefs_spread_temperature_500mb_stddev{
    sel(F::Temperature, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "hgefs_spread_temperature_500mb_stddev",
    "HGEFS 500mb Temperature Spread",
    kp_TMP_500_mb,
    FK::Pressure};
// Uses the single PRMSL pattern like the other global ensembles, not the three-name list of the
// plain MSLP field.
constexpr RecipeFieldSpec f_hgefs_spread_pressure_reduced_to_mean_sea_level_stddev{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleStandardDeviation),
    {LK::MeanSeaLevel, std::nullopt},
    "hgefs_spread_pressure_reduced_to_mean_sea_level_stddev",
    "HGEFS MSLP Spread",
    kp_PRMSL_mean_sea_level,
    FK::Surface};
// Total precipitation at the surface is accepted for all models, so the product kind and the
// prefix row do the narrowing.
constexpr RecipeFieldSpec f_hgefs_spread_6h_qpf_stddev{
    sel(F::TotalPrecipitation, L::surface(), PK::EnsembleStandardDeviation),
    {LK::Surface, std::nullopt},
    "hgefs_spread_6h_qpf_stddev",
    "HGEFS 6h QPF Spread",
    kp_APCP_surface,
    FK::Surface};
// Uses EnsembleSpread. With the standard deviation kind HREF would be refused, because
// product_models does not list it there.
constexpr RecipeFieldSpec f_href_spread_temperature_2m_agl{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleSpread),
    {LK::HeightAboveGround, 2},
    "href_spread_temperature_2m_agl",
    "HREF 2m AGL Temperature Spread",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The slug says href_sprd_ and the key href_spread_; rule 1b tests the key, so a key spelled like
// the slug would be refused for HREF.
constexpr RecipeFieldSpec f_href_spread_dewpoint_2m_agl{sel(F::Dewpoint, L::height_above_ground(2), PK::EnsembleSpread),
                                                        {LK::HeightAboveGround, 2},
                                                        "href_spread_dewpoint_2m_agl",
                                                        "HREF 2m AGL Dewpoint Spread",
                                                        kp_DPT_2_m_above_ground,
                                                        FK::Surface};
// Spread of the scalar speed; the catalogue has no HREF recipes with U and V, so HREF winds are
// never drawn as vectors.
constexpr RecipeFieldSpec f_href_spread_wind_speed_10m_agl{
    sel(F::WindSpeed, L::height_above_ground(10), PK::EnsembleSpread),
    {LK::HeightAboveGround, 10},
    "href_spread_wind_speed_10m_agl",
    "HREF 10m AGL Wind Speed Spread",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Asks for MSLET alone, without the PRMSL and MSLMA names that the plain field also tries.
constexpr RecipeFieldSpec f_href_spread_pressure_reduced_to_mean_sea_level{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleSpread),
    {LK::MeanSeaLevel, std::nullopt},
    "href_spread_pressure_reduced_to_mean_sea_level",
    "HREF MSLP Spread",
    kp_MSLET_mean_sea_level,
    FK::Surface};
// The column has no level number, so the level value is empty and the entire atmosphere is
// expressed by the kind.
constexpr RecipeFieldSpec f_href_spread_precipitable_water{
    sel(F::PrecipitableWater, L::entire_atmosphere(), PK::EnsembleSpread),
    {LK::EntireAtmosphere, std::nullopt},
    "href_spread_precipitable_water",
    "HREF Precipitable Water Spread",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// Of kind Pressure, so it passes through pressure_rule; HREF is not in kNoIsobaric and reaches the
// matrix.
constexpr RecipeFieldSpec f_href_spread_height_500mb{sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleSpread),
                                                     {LK::Isobaric, 500},
                                                     "href_spread_height_500mb",
                                                     "HREF 500mb Height Spread",
                                                     kp_HGT_500_mb,
                                                     FK::Pressure};
// Closes the HREF spreads. The REFS temperature spread at 500 mb has an equal selector and differs
// in its key.
constexpr RecipeFieldSpec f_href_spread_temperature_500mb{sel(F::Temperature, L::isobaric(500), PK::EnsembleSpread),
                                                          {LK::Isobaric, 500},
                                                          "href_spread_temperature_500mb",
                                                          "HREF 500mb Temperature Spread",
                                                          kp_TMP_500_mb,
                                                          FK::Pressure};
// HREF reaches the matrix only for keys with one of its three prefixes, href_mean_ here; the plain
// 2 m temperature is refused for it.
constexpr RecipeFieldSpec f_href_mean_temperature_2m_agl{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleMean),
    {LK::HeightAboveGround, 2},
    "href_mean_temperature_2m_agl",
    "HREF 2m AGL Temperature Mean",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Shares its selector with the NBM dewpoint mean; HREF accepts this entry and not that one,
// because of the key.
constexpr RecipeFieldSpec f_href_mean_dewpoint_2m_agl{sel(F::Dewpoint, L::height_above_ground(2), PK::EnsembleMean),
                                                      {LK::HeightAboveGround, 2},
                                                      "href_mean_dewpoint_2m_agl",
                                                      "HREF 2m AGL Dewpoint Mean",
                                                      kp_DPT_2_m_above_ground,
                                                      FK::Surface};
// A mean of speed read directly from the file, with no U and V involved.
constexpr RecipeFieldSpec f_href_mean_wind_speed_10m_agl{
    sel(F::WindSpeed, L::height_above_ground(10), PK::EnsembleMean),
    {LK::HeightAboveGround, 10},
    "href_mean_wind_speed_10m_agl",
    "HREF 10m AGL Wind Speed Mean",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Mean and spread of HREF MSLP use the same MSLET pattern and differ in the product kind.
constexpr RecipeFieldSpec f_href_mean_pressure_reduced_to_mean_sea_level{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleMean),
    {LK::MeanSeaLevel, std::nullopt},
    "href_mean_pressure_reduced_to_mean_sea_level",
    "HREF MSLP Mean",
    kp_MSLET_mean_sea_level,
    FK::Surface};
// Carries both precipitable water patterns, the one with the level and the bare variable name.
constexpr RecipeFieldSpec f_href_mean_precipitable_water{
    sel(F::PrecipitableWater, L::entire_atmosphere(), PK::EnsembleMean),
    {LK::EntireAtmosphere, std::nullopt},
    "href_mean_precipitable_water",
    "HREF Precipitable Water Mean",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// HREF has a mean of visibility but no spread entry, while REFS has the spread and no mean.
constexpr RecipeFieldSpec f_href_mean_visibility_surface{sel(F::Visibility, L::surface(), PK::EnsembleMean),
                                                         {LK::Surface, std::nullopt},
                                                         "href_mean_visibility_surface",
                                                         "HREF Visibility Mean",
                                                         kp_VIS_surface,
                                                         FK::Surface};
// Total cloud cover only; low, middle and high cloud exist in the catalogue as plain fields and
// not as ensemble products.
constexpr RecipeFieldSpec f_href_mean_total_cloud_cover{
    sel(F::TotalCloudCover, L::entire_atmosphere(), PK::EnsembleMean),
    {LK::EntireAtmosphere, std::nullopt},
    "href_mean_total_cloud_cover",
    "HREF Total Cloud Cover Mean",
    kp_TCDC_entire_atmosphere_x2,
    FK::Surface};
// Equal in selector to gefs_mean_height_500mb. A search by selector alone could therefore return
// either entry; the key is the unique part.
constexpr RecipeFieldSpec f_href_mean_height_500mb{sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleMean),
                                                   {LK::Isobaric, 500},
                                                   "href_mean_height_500mb",
                                                   "HREF 500mb Height Mean",
                                                   kp_HGT_500_mb,
                                                   FK::Pressure};
// Drawn on its own, unlike the GEFS mean temperature, which is combined with mean height and mean
// winds.
constexpr RecipeFieldSpec f_href_mean_temperature_500mb{sel(F::Temperature, L::isobaric(500), PK::EnsembleMean),
                                                        {LK::Isobaric, 500},
                                                        "href_mean_temperature_500mb",
                                                        "HREF 500mb Temperature Mean",
                                                        kp_TMP_500_mb,
                                                        FK::Pressure};
// refs_spread_ and refs_probability_ share the first row of the prefix table, the one that is also
// tested before the HREF rule.
constexpr RecipeFieldSpec f_refs_spread_temperature_2m_agl{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleSpread),
    {LK::HeightAboveGround, 2},
    "refs_spread_temperature_2m_agl",
    "REFS 2m AGL Temperature Spread",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Asked of HREF, this is refused with the REFS text and not with the general HREF text, as row 0
// comes before rule 1b.
constexpr RecipeFieldSpec f_refs_spread_dewpoint_2m_agl{sel(F::Dewpoint, L::height_above_ground(2), PK::EnsembleSpread),
                                                        {LK::HeightAboveGround, 2},
                                                        "refs_spread_dewpoint_2m_agl",
                                                        "REFS 2m AGL Dewpoint Spread",
                                                        kp_DPT_2_m_above_ground,
                                                        FK::Surface};
// Its selector equals that of the HREF speed spread; REFS is in the EnsembleSpread set as well.
constexpr RecipeFieldSpec f_refs_spread_wind_speed_10m_agl{
    sel(F::WindSpeed, L::height_above_ground(10), PK::EnsembleSpread),
    {LK::HeightAboveGround, 10},
    "refs_spread_wind_speed_10m_agl",
    "REFS 10m AGL Wind Speed Spread",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Has a two-name pattern list, MSLET before PRMSL, where the HREF entry has MSLET only.
constexpr RecipeFieldSpec f_refs_spread_pressure_reduced_to_mean_sea_level{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleSpread),
    {LK::MeanSeaLevel, std::nullopt},
    "refs_spread_pressure_reduced_to_mean_sea_level",
    "REFS MSLP Spread",
    kp_MSLET_mean_sea_level_x2,
    FK::Surface};
// The same variable, level and patterns as the HREF entry; a change to the shared pattern list
// affects both.
constexpr RecipeFieldSpec f_refs_spread_precipitable_water{
    sel(F::PrecipitableWater, L::entire_atmosphere(), PK::EnsembleSpread),
    {LK::EntireAtmosphere, std::nullopt},
    "refs_spread_precipitable_water",
    "REFS Precipitable Water Spread",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// Visibility at the surface is accepted for all models by the matrix, and the two visibility
// refusals of surface_rule compare with the plain key only.
constexpr RecipeFieldSpec f_refs_spread_visibility_surface{sel(F::Visibility, L::surface(), PK::EnsembleSpread),
                                                           {LK::Surface, std::nullopt},
                                                           "refs_spread_visibility_surface",
                                                           "REFS Visibility Spread",
                                                           kp_VIS_surface,
                                                           FK::Surface};
// The recipe slug shortens the name to "refs_sprd_cloud_cover", while the key keeps
// total_cloud_cover.
constexpr RecipeFieldSpec f_refs_spread_total_cloud_cover{
    sel(F::TotalCloudCover, L::entire_atmosphere(), PK::EnsembleSpread),
    {LK::EntireAtmosphere, std::nullopt},
    "refs_spread_total_cloud_cover",
    "REFS Total Cloud Cover Spread",
    kp_TCDC_entire_atmosphere_x2,
    FK::Surface};
// Uses EnsembleSpread like HREF, so it does not equal the GEFS height spread, which is a standard
// deviation.
constexpr RecipeFieldSpec f_refs_spread_height_500mb{sel(F::GeopotentialHeight, L::isobaric(500), PK::EnsembleSpread),
                                                     {LK::Isobaric, 500},
                                                     "refs_spread_height_500mb",
                                                     "REFS 500mb Height Spread",
                                                     kp_HGT_500_mb,
                                                     FK::Pressure};
// Last REFS spread; REFS has no mean fields in the catalogue even though the mean product lists
// it.
constexpr RecipeFieldSpec f_refs_spread_temperature_500mb{sel(F::Temperature, L::isobaric(500), PK::EnsembleSpread),
                                                          {LK::Isobaric, 500},
                                                          "refs_spread_temperature_500mb",
                                                          "REFS 500mb Temperature Spread",
                                                          kp_TMP_500_mb,
                                                          FK::Pressure};
// Kind Native: only the first three prefix rows are tested, and the refs_ row is one of them. The
// threshold 25 is written as 25000 thousandths.
constexpr RecipeFieldSpec f_refs_probability_updraft_helicity_2to5km_gt_25{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(25000)),
    {LK::HeightLayer, std::nullopt},
    "refs_probability_updraft_helicity_2to5km_gt_25",
    "REFS Probability 2-5 km Updraft Helicity > 25",
    kp_MXUPHL_5000_2000,
    FK::Native};
// The layer bounds stand only in the selector, as the level member has no place for two numbers.
// The matrix demands exactly 2000 and 5000.
constexpr RecipeFieldSpec f_refs_probability_updraft_helicity_2to5km_gt_75{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(75000)),
    {LK::HeightLayer, std::nullopt},
    "refs_probability_updraft_helicity_2to5km_gt_75",
    "REFS Probability 2-5 km Updraft Helicity > 75",
    kp_MXUPHL_5000_2000,
    FK::Native};
// 150000 thousandths for a threshold of 150. The matrix serves this layer to the convective models
// and HREF, and the product and key leave REFS.
constexpr RecipeFieldSpec f_refs_probability_updraft_helicity_2to5km_gt_150{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(150000)),
    {LK::HeightLayer, std::nullopt},
    "refs_probability_updraft_helicity_2to5km_gt_150",
    "REFS Probability 2-5 km Updraft Helicity > 150",
    kp_MXUPHL_5000_2000,
    FK::Native};
// Same threshold as in the NBM field, and an equal selector; the key binds this one to REFS.
constexpr RecipeFieldSpec f_refs_probability_temperature_2m_agl_lt_273p15k{
    sel(F::Temperature, L::height_above_ground(2), lt(273150)),
    {LK::HeightAboveGround, 2},
    "refs_probability_temperature_2m_agl_lt_273p15k",
    "REFS Probability 2m Temperature < 273.15 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The threshold has two decimals here, 291.48 K, so the last digit of 291480 is a zero.
constexpr RecipeFieldSpec f_refs_probability_dewpoint_2m_agl_gt_291p48k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(291480)),
    {LK::HeightAboveGround, 2},
    "refs_probability_dewpoint_2m_agl_gt_291p48k",
    "REFS Probability 2m Dewpoint > 291.48 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// 294.26 K as 294260; the NBM field with 294.261 K has its own selector.
constexpr RecipeFieldSpec f_refs_probability_dewpoint_2m_agl_gt_294p26k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(294260)),
    {LK::HeightAboveGround, 2},
    "refs_probability_dewpoint_2m_agl_gt_294p26k",
    "REFS Probability 2m Dewpoint > 294.26 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// Thresholds are counted in thousandths of the variable's unit, so 25 mm is 25000.
constexpr RecipeFieldSpec f_refs_probability_precipitable_water_gt_25mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(25000)),
    {LK::EntireAtmosphere, std::nullopt},
    "refs_probability_precipitable_water_gt_25mm",
    "REFS Probability Precipitable Water > 25 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// 37p5mm in the key is 37.5 mm, that is 37500 thousandths.
constexpr RecipeFieldSpec f_refs_probability_precipitable_water_gt_37p5mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(37500)),
    {LK::EntireAtmosphere, std::nullopt},
    "refs_probability_precipitable_water_gt_37p5mm",
    "REFS Probability Precipitable Water > 37.5 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// The highest precipitable water threshold. The slug shortens the name to pwat, but rules and
// messages use key and title.
constexpr RecipeFieldSpec f_refs_probability_precipitable_water_gt_50mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(50000)),
    {LK::EntireAtmosphere, std::nullopt},
    "refs_probability_precipitable_water_gt_50mm",
    "REFS Probability Precipitable Water > 50 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// The smallest of the twelve REFS precipitation thresholds: 1 mm is 1000 thousandths, so gt(1)
// would mean a thousandth of a millimetre.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_1mm{sel(F::TotalPrecipitation, L::surface(), gt(1000)),
                                                              {LK::Surface, std::nullopt},
                                                              "refs_probability_total_qpf_gt_1mm",
                                                              "REFS Probability Total QPF > 1 mm",
                                                              kp_APCP_surface,
                                                              FK::Surface};
// All twelve entries have the same variable, level and pattern; the threshold in the product is
// what makes each selector distinct.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_2mm{sel(F::TotalPrecipitation, L::surface(), gt(2000)),
                                                              {LK::Surface, std::nullopt},
                                                              "refs_probability_total_qpf_gt_2mm",
                                                              "REFS Probability Total QPF > 2 mm",
                                                              kp_APCP_surface,
                                                              FK::Surface};
// Total QPF carries no accumulation period in the selector, so the period follows from the file
// that is fetched.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_5mm{sel(F::TotalPrecipitation, L::surface(), gt(5000)),
                                                              {LK::Surface, std::nullopt},
                                                              "refs_probability_total_qpf_gt_5mm",
                                                              "REFS Probability Total QPF > 5 mm",
                                                              kp_APCP_surface,
                                                              FK::Surface};
// Entries run upwards by threshold, the order in which the recipe rows list them.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_10mm{sel(F::TotalPrecipitation, L::surface(), gt(10000)),
                                                               {LK::Surface, std::nullopt},
                                                               "refs_probability_total_qpf_gt_10mm",
                                                               "REFS Probability Total QPF > 10 mm",
                                                               kp_APCP_surface,
                                                               FK::Surface};
// 12p7mm is 12.7 mm, stored as 12700.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_12p7mm{sel(F::TotalPrecipitation, L::surface(), gt(12700)),
                                                                 {LK::Surface, std::nullopt},
                                                                 "refs_probability_total_qpf_gt_12p7mm",
                                                                 "REFS Probability Total QPF > 12.7 mm",
                                                                 kp_APCP_surface,
                                                                 FK::Surface};
// Close to, but distinct from, the 25.4 mm field that follows: 25000 against 25400.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_25mm{sel(F::TotalPrecipitation, L::surface(), gt(25000)),
                                                               {LK::Surface, std::nullopt},
                                                               "refs_probability_total_qpf_gt_25mm",
                                                               "REFS Probability Total QPF > 25 mm",
                                                               kp_APCP_surface,
                                                               FK::Surface};
// Both 25 mm and 25.4 mm are present, so a threshold must not be rounded to whole millimetres when
// the selector is built.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_25p4mm{sel(F::TotalPrecipitation, L::surface(), gt(25400)),
                                                                 {LK::Surface, std::nullopt},
                                                                 "refs_probability_total_qpf_gt_25p4mm",
                                                                 "REFS Probability Total QPF > 25.4 mm",
                                                                 kp_APCP_surface,
                                                                 FK::Surface};
// 50 mm is 50000; the same product value also appears in the precipitable water field, where the
// variable differs.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_50mm{sel(F::TotalPrecipitation, L::surface(), gt(50000)),
                                                               {LK::Surface, std::nullopt},
                                                               "refs_probability_total_qpf_gt_50mm",
                                                               "REFS Probability Total QPF > 50 mm",
                                                               kp_APCP_surface,
                                                               FK::Surface};
// 50.8 mm is 50800, next to the 50 mm entry in the same way as 25.4 stands next to 25.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_50p8mm{sel(F::TotalPrecipitation, L::surface(), gt(50800)),
                                                                 {LK::Surface, std::nullopt},
                                                                 "refs_probability_total_qpf_gt_50p8mm",
                                                                 "REFS Probability Total QPF > 50.8 mm",
                                                                 kp_APCP_surface,
                                                                 FK::Surface};
// 76.2 mm is 76200; this threshold has no neighbour in whole millimetres.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_76p2mm{sel(F::TotalPrecipitation, L::surface(), gt(76200)),
                                                                 {LK::Surface, std::nullopt},
                                                                 "refs_probability_total_qpf_gt_76p2mm",
                                                                 "REFS Probability Total QPF > 76.2 mm",
                                                                 kp_APCP_surface,
                                                                 FK::Surface};
// 100 mm is 100000 thousandths.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_100mm{sel(F::TotalPrecipitation, L::surface(), gt(100000)),
                                                                {LK::Surface, std::nullopt},
                                                                "refs_probability_total_qpf_gt_100mm",
                                                                "REFS Probability Total QPF > 100 mm",
                                                                kp_APCP_surface,
                                                                FK::Surface};
// The largest precipitation threshold, 127 mm as 127000. As for the other eleven, the recipe is
// drawn in the Probability style.
constexpr RecipeFieldSpec f_refs_probability_total_qpf_gt_127mm{sel(F::TotalPrecipitation, L::surface(), gt(127000)),
                                                                {LK::Surface, std::nullopt},
                                                                "refs_probability_total_qpf_gt_127mm",
                                                                "REFS Probability Total QPF > 127 mm",
                                                                kp_APCP_surface,
                                                                FK::Surface};
// Visibility looks below the threshold, as low values are the notable ones. In thousandths of a
// metre 1600 m is 1600000.
constexpr RecipeFieldSpec f_refs_probability_visibility_surface_lt_1600m{sel(F::Visibility, L::surface(), lt(1600000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "refs_probability_visibility_surface_lt_1600m",
                                                                         "REFS Probability Visibility < 1600 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 3200 m is 3200000. HREF has fields for the same two lower thresholds, with equal selectors.
constexpr RecipeFieldSpec f_refs_probability_visibility_surface_lt_3200m{sel(F::Visibility, L::surface(), lt(3200000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "refs_probability_visibility_surface_lt_3200m",
                                                                         "REFS Probability Visibility < 3200 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// The third REFS threshold is 8049 m, while HREF has 6400 m and SREF 8046 m; the entries cannot be
// shared between them.
constexpr RecipeFieldSpec f_refs_probability_visibility_surface_lt_8049m{sel(F::Visibility, L::surface(), lt(8049000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "refs_probability_visibility_surface_lt_8049m",
                                                                         "REFS Probability Visibility < 8049 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// Scalar speed above 15.4 m/s, stored as 15400; the HREF entry with the same threshold has an
// equal selector.
constexpr RecipeFieldSpec f_refs_probability_wind_speed_10m_agl_gt_15p4ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(15400)),
    {LK::HeightAboveGround, 10},
    "refs_probability_wind_speed_10m_agl_gt_15p4ms",
    "REFS Probability 10m Wind Speed > 15.4 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 20p6ms is 20.6 m/s, or 20600 thousandths.
constexpr RecipeFieldSpec f_refs_probability_wind_speed_10m_agl_gt_20p6ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(20600)),
    {LK::HeightAboveGround, 10},
    "refs_probability_wind_speed_10m_agl_gt_20p6ms",
    "REFS Probability 10m Wind Speed > 20.6 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 25.72 m/s is 25720. The SREF field uses 25.78 m/s, so its selector is different.
constexpr RecipeFieldSpec f_refs_probability_wind_speed_10m_agl_gt_25p72ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(25720)),
    {LK::HeightAboveGround, 10},
    "refs_probability_wind_speed_10m_agl_gt_25p72ms",
    "REFS Probability 10m Wind Speed > 25.72 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// HREF appears in the helicity line of the matrix for the sake of these entries, since it is not
// one of the convective models.
constexpr RecipeFieldSpec f_href_probability_updraft_helicity_2to5km_gt_25{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(25000)),
    {LK::HeightLayer, std::nullopt},
    "href_probability_updraft_helicity_2to5km_gt_25",
    "HREF Probability 2-5 km Updraft Helicity > 25",
    kp_MXUPHL_5000_2000,
    FK::Native};
// Native fields test just three prefix rows, and the href_probability_ row is the third, so this
// restriction holds for them too.
constexpr RecipeFieldSpec f_href_probability_updraft_helicity_2to5km_gt_75{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(75000)),
    {LK::HeightLayer, std::nullopt},
    "href_probability_updraft_helicity_2to5km_gt_75",
    "HREF Probability 2-5 km Updraft Helicity > 75",
    kp_MXUPHL_5000_2000,
    FK::Native};
// Its selector equals the REFS one for 150; the prefix row of each sends the other model away.
constexpr RecipeFieldSpec f_href_probability_updraft_helicity_2to5km_gt_150{
    sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000), gt(150000)),
    {LK::HeightLayer, std::nullopt},
    "href_probability_updraft_helicity_2to5km_gt_150",
    "HREF Probability 2-5 km Updraft Helicity > 150",
    kp_MXUPHL_5000_2000,
    FK::Native};
// Kind Surface, unlike the helicity probabilities above, although all belong to the same HREF
// product group.
constexpr RecipeFieldSpec f_href_probability_temperature_2m_agl_lt_273p15k{
    sel(F::Temperature, L::height_above_ground(2), lt(273150)),
    {LK::HeightAboveGround, 2},
    "href_probability_temperature_2m_agl_lt_273p15k",
    "HREF Probability 2m Temperature < 273.15 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The same threshold, 291480, as for REFS; HREF and REFS differ here only in key and title.
constexpr RecipeFieldSpec f_href_probability_dewpoint_2m_agl_gt_291p48k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(291480)),
    {LK::HeightAboveGround, 2},
    "href_probability_dewpoint_2m_agl_gt_291p48k",
    "HREF Probability 2m Dewpoint > 291.48 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// 294260 thousandths for 294.26 K, above which the chance is counted.
constexpr RecipeFieldSpec f_href_probability_dewpoint_2m_agl_gt_294p26k{
    sel(F::Dewpoint, L::height_above_ground(2), gt(294260)),
    {LK::HeightAboveGround, 2},
    "href_probability_dewpoint_2m_agl_gt_294p26k",
    "HREF Probability 2m Dewpoint > 294.26 K",
    kp_DPT_2_m_above_ground,
    FK::Surface};
// Precipitable water above 25 mm; the pattern list is the one of the plain field, with the bare
// variable as second choice.
constexpr RecipeFieldSpec f_href_probability_precipitable_water_gt_25mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(25000)),
    {LK::EntireAtmosphere, std::nullopt},
    "href_probability_precipitable_water_gt_25mm",
    "HREF Probability Precipitable Water > 25 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// 37.5 mm needs the decimal step, which the integer 37500 keeps without loss.
constexpr RecipeFieldSpec f_href_probability_precipitable_water_gt_37p5mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(37500)),
    {LK::EntireAtmosphere, std::nullopt},
    "href_probability_precipitable_water_gt_37p5mm",
    "HREF Probability Precipitable Water > 37.5 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// Last of three precipitable water thresholds, the same 25, 37.5 and 50 mm as for REFS.
constexpr RecipeFieldSpec f_href_probability_precipitable_water_gt_50mm{
    sel(F::PrecipitableWater, L::entire_atmosphere(), gt(50000)),
    {LK::EntireAtmosphere, std::nullopt},
    "href_probability_precipitable_water_gt_50mm",
    "HREF Probability Precipitable Water > 50 mm",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// lt(1600000): the factor of 1000 applies to metres as to any other unit, so visibility thresholds
// run into millions.
constexpr RecipeFieldSpec f_href_probability_visibility_surface_lt_1600m{sel(F::Visibility, L::surface(), lt(1600000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "href_probability_visibility_surface_lt_1600m",
                                                                         "HREF Probability Visibility < 1600 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 3200000 thousandths, that is 3200 m, counted as a chance of lower visibility.
constexpr RecipeFieldSpec f_href_probability_visibility_surface_lt_3200m{sel(F::Visibility, L::surface(), lt(3200000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "href_probability_visibility_surface_lt_3200m",
                                                                         "HREF Probability Visibility < 3200 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 6400 m is specific to HREF; REFS has 8049 m in this place.
constexpr RecipeFieldSpec f_href_probability_visibility_surface_lt_6400m{sel(F::Visibility, L::surface(), lt(6400000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "href_probability_visibility_surface_lt_6400m",
                                                                         "HREF Probability Visibility < 6400 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// HREF passes rule 1b with the href_probability_ prefix, and the Probability product lists it.
constexpr RecipeFieldSpec f_href_probability_wind_speed_10m_agl_gt_15p4ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(15400)),
    {LK::HeightAboveGround, 10},
    "href_probability_wind_speed_10m_agl_gt_15p4ms",
    "HREF Probability 10m Wind Speed > 15.4 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// The middle of three speed thresholds, 15.4, 20.6 and 25.72 m/s, which REFS shares.
constexpr RecipeFieldSpec f_href_probability_wind_speed_10m_agl_gt_20p6ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(20600)),
    {LK::HeightAboveGround, 10},
    "href_probability_wind_speed_10m_agl_gt_20p6ms",
    "HREF Probability 10m Wind Speed > 20.6 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Two decimals in the key, 25p72ms, against one in its neighbours; the selector has room for
// three.
constexpr RecipeFieldSpec f_href_probability_wind_speed_10m_agl_gt_25p72ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(25720)),
    {LK::HeightAboveGround, 10},
    "href_probability_wind_speed_10m_agl_gt_25p72ms",
    "HREF Probability 10m Wind Speed > 25.72 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 273 K exactly, as 273000, and not 273.15 K as in the REFS and HREF fields. Changing it to match
// them would ask for another threshold.
constexpr RecipeFieldSpec f_sref_probability_temperature_2m_agl_lt_273k{
    sel(F::Temperature, L::height_above_ground(2), lt(273000)),
    {LK::HeightAboveGround, 2},
    "sref_probability_temperature_2m_agl_lt_273k",
    "SREF Probability 2m Temperature < 273 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The one SREF temperature field that looks above a threshold: 298.8 K is 298800.
constexpr RecipeFieldSpec f_sref_probability_temperature_2m_agl_gt_298p8k{
    sel(F::Temperature, L::height_above_ground(2), gt(298800)),
    {LK::HeightAboveGround, 2},
    "sref_probability_temperature_2m_agl_gt_298p8k",
    "SREF Probability 2m Temperature > 298.8 K",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// The only probability field on a pressure level. SREF is refused for dewpoint and vorticity
// there, but not for temperature.
constexpr RecipeFieldSpec f_sref_probability_temperature_850mb_lt_273k{
    sel(F::Temperature, L::isobaric(850), lt(273000)),
    {LK::Isobaric, 850},
    "sref_probability_temperature_850mb_lt_273k",
    "SREF Probability 850mb Temperature < 273 K",
    kp_TMP_850_mb,
    FK::Pressure};
// First among the SREF visibility fields although 402 m and 804 m are smaller: the order is that
// of the rows, not of the thresholds.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_1609m{sel(F::Visibility, L::surface(), lt(1609000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "sref_probability_visibility_surface_lt_1609m",
                                                                         "SREF Probability Visibility < 1609 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// The lowest visibility threshold in the catalogue, 402 m as 402000.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_402m{sel(F::Visibility, L::surface(), lt(402000)),
                                                                        {LK::Surface, std::nullopt},
                                                                        "sref_probability_visibility_surface_lt_402m",
                                                                        "SREF Probability Visibility < 402 m",
                                                                        kp_VIS_surface,
                                                                        FK::Surface};
// 804 m as 804000, above its predecessor; from here on the SREF thresholds rise.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_804m{sel(F::Visibility, L::surface(), lt(804000)),
                                                                        {LK::Surface, std::nullopt},
                                                                        "sref_probability_visibility_surface_lt_804m",
                                                                        "SREF Probability Visibility < 804 m",
                                                                        kp_VIS_surface,
                                                                        FK::Surface};
// 3218 m is not the 3200 m of REFS and HREF, so the selectors differ by 18000 thousandths.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_3218m{sel(F::Visibility, L::surface(), lt(3218000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "sref_probability_visibility_surface_lt_3218m",
                                                                         "SREF Probability Visibility < 3218 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 4827 m has no counterpart among the other ensembles.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_4827m{sel(F::Visibility, L::surface(), lt(4827000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "sref_probability_visibility_surface_lt_4827m",
                                                                         "SREF Probability Visibility < 4827 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 8046 m is three metres below the 8049 m of REFS; neither entry can stand in for the other.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_8046m{sel(F::Visibility, L::surface(), lt(8046000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "sref_probability_visibility_surface_lt_8046m",
                                                                         "SREF Probability Visibility < 8046 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// The highest visibility threshold, 9654 m, as 9654000 thousandths.
constexpr RecipeFieldSpec f_sref_probability_visibility_surface_lt_9654m{sel(F::Visibility, L::surface(), lt(9654000)),
                                                                         {LK::Surface, std::nullopt},
                                                                         "sref_probability_visibility_surface_lt_9654m",
                                                                         "SREF Probability Visibility < 9654 m",
                                                                         kp_VIS_surface,
                                                                         FK::Surface};
// 12.89 m/s as 12890. The sref_probability_ row restricts the entry to SREF.
constexpr RecipeFieldSpec f_sref_probability_wind_speed_10m_agl_gt_12p89ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(12890)),
    {LK::HeightAboveGround, 10},
    "sref_probability_wind_speed_10m_agl_gt_12p89ms",
    "SREF Probability 10m Wind Speed > 12.89 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 17p5ms is 17.5 m/s, or 17500; NBM has 17491 for its 17.4911 m/s.
constexpr RecipeFieldSpec f_sref_probability_wind_speed_10m_agl_gt_17p5ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(17500)),
    {LK::HeightAboveGround, 10},
    "sref_probability_wind_speed_10m_agl_gt_17p5ms",
    "SREF Probability 10m Wind Speed > 17.5 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// 25780 for 25.78 m/s, close to the 25720 of REFS and HREF but a separate product.
constexpr RecipeFieldSpec f_sref_probability_wind_speed_10m_agl_gt_25p78ms{
    sel(F::WindSpeed, L::height_above_ground(10), gt(25780)),
    {LK::HeightAboveGround, 10},
    "sref_probability_wind_speed_10m_agl_gt_25p78ms",
    "SREF Probability 10m Wind Speed > 25.78 m/s",
    kp_WIND_10_m_above_ground,
    FK::Surface};
// Filled field of "gefs_avg_2m_temperature_10m_winds"; the contours and winds of that recipe are
// GEFS means too.
constexpr RecipeFieldSpec f_gefs_mean_temperature_2m_agl{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleMean),
    {LK::HeightAboveGround, 2},
    "gefs_mean_temperature_2m_agl",
    "GEFS 2m AGL Temperature Mean",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// Contours of the mean 2 m temperature recipe, and both filled and contour field of
// "gefs_avg_mslp_10m_winds".
constexpr RecipeFieldSpec f_gefs_mean_pressure_reduced_to_mean_sea_level{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleMean),
    {LK::MeanSeaLevel, std::nullopt},
    "gefs_mean_pressure_reduced_to_mean_sea_level",
    "GEFS MSLP Mean",
    kp_PRMSL_mean_sea_level,
    FK::Surface};
// The mean of the U component; together with V it gives the wind of the mean flow, not the mean
// wind speed.
constexpr RecipeFieldSpec f_gefs_mean_u_10m_agl{sel(F::UWind, L::height_above_ground(10), PK::EnsembleMean),
                                                {LK::HeightAboveGround, 10},
                                                "gefs_mean_u_10m_agl",
                                                "GEFS 10m AGL U Wind Mean",
                                                kp_UGRD_10_m_above_ground,
                                                FK::Surface};
// Used by the same two GEFS mean recipes as its U partner.
constexpr RecipeFieldSpec f_gefs_mean_v_10m_agl{sel(F::VWind, L::height_above_ground(10), PK::EnsembleMean),
                                                {LK::HeightAboveGround, 10},
                                                "gefs_mean_v_10m_agl",
                                                "GEFS 10m AGL V Wind Mean",
                                                kp_VGRD_10_m_above_ground,
                                                FK::Surface};
// Selector equal to the NBM, AI-GEFS and HGEFS standard deviations of 2 m temperature; the
// gefs_spread_ key makes it a GEFS field.
constexpr RecipeFieldSpec f_gefs_spread_temperature_2m_agl_stddev{
    sel(F::Temperature, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "gefs_spread_temperature_2m_agl_stddev",
    "GEFS 2m AGL Temperature Spread",
    kp_TMP_2_m_above_ground,
    FK::Surface};
// One of the GEFS means that are drawn alone; at 500 mb the mean humidity is combined with height
// and winds.
constexpr RecipeFieldSpec f_gefs_mean_relative_humidity_2m_agl{
    sel(F::RelativeHumidity, L::height_above_ground(2), PK::EnsembleMean),
    {LK::HeightAboveGround, 2},
    "gefs_mean_relative_humidity_2m_agl",
    "GEFS 2m AGL Relative Humidity Mean",
    kp_RH_2_m_above_ground,
    FK::Surface};
// Kind of product and key agree on standard deviation; the title calls it a spread, as for the
// other GEFS entries.
constexpr RecipeFieldSpec f_gefs_spread_relative_humidity_2m_agl_stddev{
    sel(F::RelativeHumidity, L::height_above_ground(2), PK::EnsembleStandardDeviation),
    {LK::HeightAboveGround, 2},
    "gefs_spread_relative_humidity_2m_agl_stddev",
    "GEFS 2m AGL Relative Humidity Spread",
    kp_RH_2_m_above_ground,
    FK::Surface};
// The plain dewpoint, used alone and with pressure contours and winds. Unlike dewpoint on pressure
// levels it has no rule that refuses single models beyond HREF.
constexpr RecipeFieldSpec f_dewpoint_2m_agl{sel(F::Dewpoint, L::height_above_ground(2)),
                                            {LK::HeightAboveGround, 2},
                                            "dewpoint_2m_agl",
                                            "2m AGL Dewpoint",
                                            kp_DPT_2_m_above_ground,
                                            FK::Surface};
// Drawn in the Pressure style, while the mean MSLP recipe with winds uses the Winds style.
constexpr RecipeFieldSpec f_gefs_spread_pressure_reduced_to_mean_sea_level_stddev{
    sel(F::PressureReducedToMeanSeaLevel, L::mean_sea_level(), PK::EnsembleStandardDeviation),
    {LK::MeanSeaLevel, std::nullopt},
    "gefs_spread_pressure_reduced_to_mean_sea_level_stddev",
    "GEFS MSLP Spread",
    kp_PRMSL_mean_sea_level,
    FK::Surface};
// Refused for AIFS by surface_rule, and for HREF by rule 1b. The selector says 10 m even where the
// file is matched by its surface gust entry.
constexpr RecipeFieldSpec f_wind_gust_10m_agl{sel(F::WindGust, L::height_above_ground(10)),
                                              {LK::HeightAboveGround, 10},
                                              "wind_gust_10m_agl",
                                              "10m AGL Wind Gust",
                                              kp_GUST_surface_x3,
                                              FK::Surface};
// Kind Surface although the quantity covers the column: the kinds sort fields by rule set, not by
// height.
constexpr RecipeFieldSpec f_precipitable_water{sel(F::PrecipitableWater, L::entire_atmosphere()),
                                               {LK::EntireAtmosphere, std::nullopt},
                                               "precipitable_water",
                                               "Precipitable Water",
                                               kp_PWAT_entire_atmosphere_x2,
                                               FK::Surface};
// Shares level, variable and patterns with the plain field; only the product tells a decoder to
// take the mean.
constexpr RecipeFieldSpec f_gefs_mean_precipitable_water{
    sel(F::PrecipitableWater, L::entire_atmosphere(), PK::EnsembleMean),
    {LK::EntireAtmosphere, std::nullopt},
    "gefs_mean_precipitable_water",
    "GEFS Precipitable Water Mean",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// The standard deviation counterpart of the mean, restricted to GEFS by its key.
constexpr RecipeFieldSpec f_gefs_spread_precipitable_water_stddev{
    sel(F::PrecipitableWater, L::entire_atmosphere(), PK::EnsembleStandardDeviation),
    {LK::EntireAtmosphere, std::nullopt},
    "gefs_spread_precipitable_water_stddev",
    "GEFS Precipitable Water Spread",
    kp_PWAT_entire_atmosphere_x2,
    FK::Surface};
// Stays available for AIFS, where the three cloud layers are refused; the refusal text points to
// this total.
constexpr RecipeFieldSpec f_total_cloud_cover{sel(F::TotalCloudCover, L::entire_atmosphere()),
                                              {LK::EntireAtmosphere, std::nullopt},
                                              "total_cloud_cover",
                                              "Total Cloud Cover",
                                              kp_TCDC_entire_atmosphere_x2,
                                              FK::Surface};
// The recipe titles it "GEFS Cloud Cover Mean" without the word Total, but messages about refused
// fields use this title.
constexpr RecipeFieldSpec f_gefs_mean_total_cloud_cover{
    sel(F::TotalCloudCover, L::entire_atmosphere(), PK::EnsembleMean),
    {LK::EntireAtmosphere, std::nullopt},
    "gefs_mean_total_cloud_cover",
    "GEFS Total Cloud Cover Mean",
    kp_TCDC_entire_atmosphere_x2,
    FK::Surface};
// Its pattern is the same as for the mean, so the two recipes ask for the same variable and differ
// in the product.
constexpr RecipeFieldSpec f_gefs_spread_total_cloud_cover_stddev{
    sel(F::TotalCloudCover, L::entire_atmosphere(), PK::EnsembleStandardDeviation),
    {LK::EntireAtmosphere, std::nullopt},
    "gefs_spread_total_cloud_cover_stddev",
    "GEFS Total Cloud Cover Spread",
    kp_TCDC_entire_atmosphere_x2,
    FK::Surface};
// The layer is expressed by the variable, LowCloudCover, and the level stays the entire
// atmosphere. Any other level would not be found in the matrix.
constexpr RecipeFieldSpec f_low_cloud_cover{sel(F::LowCloudCover, L::entire_atmosphere()),
                                            {LK::EntireAtmosphere, std::nullopt},
                                            "low_cloud_cover",
                                            "Low Cloud Cover",
                                            kp_LCDC_low_cloud_layer_x2,
                                            FK::Surface};
// Refused for AIFS, where surface_rule names the three cloud layers together.
constexpr RecipeFieldSpec f_middle_cloud_cover{sel(F::MiddleCloudCover, L::entire_atmosphere()),
                                               {LK::EntireAtmosphere, std::nullopt},
                                               "middle_cloud_cover",
                                               "Middle Cloud Cover",
                                               kp_MCDC_middle_cloud_layer_x2,
                                               FK::Surface};
// The bare "HCDC:" entry is the fallback where the layer is worded differently from "high cloud
// layer".
constexpr RecipeFieldSpec f_high_cloud_cover{sel(F::HighCloudCover, L::entire_atmosphere()),
                                             {LK::EntireAtmosphere, std::nullopt},
                                             "high_cloud_cover",
                                             "High Cloud Cover",
                                             kp_HCDC_high_cloud_layer_x2,
                                             FK::Surface};
// Has neither selector nor patterns, so it is refused everywhere: HREF gets the text of rule 1b,
// other models the text about the missing binding.
constexpr RecipeFieldSpec f_cloud_cover_levels{
    std::nullopt, {LK::EntireAtmosphere, std::nullopt}, "cloud_cover_levels", "Cloud Cover Levels", {}, FK::Surface};
// Two models are refused by their own rule, AIFS and WRF/GDEX, each with a text of its own. HREF
// has the mean visibility field instead.
constexpr RecipeFieldSpec f_visibility_surface{sel(F::Visibility, L::surface()),
                                               {LK::Surface, std::nullopt},
                                               "visibility_surface",
                                               "Visibility",
                                               kp_VIS_surface,
                                               FK::Surface};
// Native rules refuse the global, regional and RRFS models listed in their sets; the matrix then
// leaves the two HRRR models at the nominal top.
constexpr RecipeFieldSpec f_simulated_infrared_brightness_temperature{
    sel(F::SimulatedInfraredBrightnessTemperature, L::nominal_top()),
    {LK::NominalTop, std::nullopt},
    "simulated_infrared_brightness_temperature",
    "Simulated IR Satellite",
    kp_SBT113_top_of_atmosphere,
    FK::Native};
// Without a selector on purpose of the rules: surface_rule refuses the key for all models that
// reach it, saying that the available variables mean something else. The level of 1 m follows the
// first pattern.
constexpr RecipeFieldSpec f_lightning_flash_density{std::nullopt,
                                                    {LK::HeightAboveGround, 1},
                                                    "lightning_flash_density",
                                                    "Lightning Flash Density",
                                                    kp_LTNGSD_1_m_above_ground_x3,
                                                    FK::Surface};
// The plain accumulated precipitation. It is not narrowed to a period, which is why the 1h field
// is kept apart and refused.
constexpr RecipeFieldSpec f_total_qpf{sel(F::TotalPrecipitation, L::surface()),
                                      {LK::Surface, std::nullopt},
                                      "total_qpf",
                                      "Total QPF",
                                      kp_APCP_surface,
                                      FK::Surface};
// Six hours is stated in the name only; selector and pattern equal a mean of total precipitation.
constexpr RecipeFieldSpec f_gefs_mean_6h_qpf{sel(F::TotalPrecipitation, L::surface(), PK::EnsembleMean),
                                             {LK::Surface, std::nullopt},
                                             "gefs_mean_6h_qpf",
                                             "GEFS 6h QPF Mean",
                                             kp_APCP_surface,
                                             FK::Surface};
// Same selector as the AI-GEFS and HGEFS 6h spreads, bound to GEFS by its key.
constexpr RecipeFieldSpec f_gefs_spread_6h_qpf_stddev{
    sel(F::TotalPrecipitation, L::surface(), PK::EnsembleStandardDeviation),
    {LK::Surface, std::nullopt},
    "gefs_spread_6h_qpf_stddev",
    "GEFS 6h QPF Spread",
    kp_APCP_surface,
    FK::Surface};
// Has a pattern but no selector. surface_rule refuses it for every model that gets that far, with
// a pointer to the windowed product when the model is HRRR.
constexpr RecipeFieldSpec f_one_hour_qpf{
    std::nullopt, {LK::Surface, std::nullopt}, "one_hour_qpf", "1h QPF", kp_APCP_surface, FK::Surface};
// Uses the APCP pattern, since the probability is stored under the precipitation variable; its own
// canonical field keeps it apart from an amount. NBM is the one model served.
constexpr RecipeFieldSpec f_probability_of_precipitation{sel(F::ProbabilityOfPrecipitation, L::surface()),
                                                         {LK::Surface, std::nullopt},
                                                         "probability_of_precipitation",
                                                         "Probability of Precipitation",
                                                         kp_APCP_surface,
                                                         FK::Surface};
// Served for the HRRR and RRFS models, GFS and GDAS; the matrix holds no other model for the four
// categorical flags.
constexpr RecipeFieldSpec f_categorical_rain{sel(F::CategoricalRain, L::surface()),
                                             {LK::Surface, std::nullopt},
                                             "categorical_rain",
                                             "Categorical Rain",
                                             kp_CRAIN_surface,
                                             FK::Surface};
// The second pattern covers files that name the variable FRZR instead of CFRZR.
constexpr RecipeFieldSpec f_categorical_freezing_rain{sel(F::CategoricalFreezingRain, L::surface()),
                                                      {LK::Surface, std::nullopt},
                                                      "categorical_freezing_rain",
                                                      "Categorical Freezing Rain",
                                                      kp_CFRZR_surface_x2,
                                                      FK::Surface};
// A flag field like the other three, drawn in the Categorical style; no surface rule names it, so
// a refusal comes from the matrix text.
constexpr RecipeFieldSpec f_categorical_ice_pellets{sel(F::CategoricalIcePellets, L::surface()),
                                                    {LK::Surface, std::nullopt},
                                                    "categorical_ice_pellets",
                                                    "Categorical Ice Pellets",
                                                    kp_CICEP_surface,
                                                    FK::Surface};
// Last of the four flags; each has its own recipe, and the combined precipitation type is a
// separate entry.
constexpr RecipeFieldSpec f_categorical_snow{sel(F::CategoricalSnow, L::surface()),
                                             {LK::Surface, std::nullopt},
                                             "categorical_snow",
                                             "Categorical Snow",
                                             kp_CSNOW_surface,
                                             FK::Surface};
// Would need four variables at once, while a field has room for one selector. It therefore has
// none and is refused with the text about the missing binding.
constexpr RecipeFieldSpec f_precipitation_type{std::nullopt,         {LK::Surface, std::nullopt}, "precipitation_type",
                                               "Precipitation Type", kp_CRAIN_surface_x4,         FK::Surface};
// No selector and no patterns, as theta-e is computed from other surface fields. Because it is the
// filled field, its recipe is refused although the 10 m winds are available.
constexpr RecipeFieldSpec f_theta_e_2m_agl{
    std::nullopt, {LK::HeightAboveGround, 2}, "theta_e_2m_agl", "2m AGL Theta-e", {}, FK::Surface};
// Refused with a text that sends HRRR users to the derived product and tells others which inputs
// are not wired.
constexpr RecipeFieldSpec f_heat_index_2m_agl{
    std::nullopt, {LK::HeightAboveGround, 2}, "heat_index_2m_agl", "2m AGL Heat Index", {}, FK::Surface};
// Same treatment as heat index; the list of required inputs in the text is shorter, as humidity is
// not needed.
constexpr RecipeFieldSpec f_wind_chill_2m_agl{
    std::nullopt, {LK::HeightAboveGround, 2}, "wind_chill_2m_agl", "2m AGL Wind Chill", {}, FK::Surface};
// The strictest of the pressure fields: besides the models without pressure levels, GFS, GEFS,
// ECMWF, GDAS and the unverified models are refused, each group with its own text.
constexpr RecipeFieldSpec f_dewpoint_700mb{sel(F::Dewpoint, L::isobaric(700)),
                                           {LK::Isobaric, 700},
                                           "dewpoint_700mb",
                                           "700mb Dewpoint",
                                           kp_DPT_700_mb,
                                           FK::Pressure};
// Refused and served for the same models as the 700 mb dewpoint, because pressure_rule tests the
// two keys together. The matrix knows dewpoint at these two levels only.
constexpr RecipeFieldSpec f_dewpoint_850mb{sel(F::Dewpoint, L::isobaric(850)),
                                           {LK::Isobaric, 850},
                                           "dewpoint_850mb",
                                           "850mb Dewpoint",
                                           kp_DPT_850_mb,
                                           FK::Pressure};
// Keys shorten relative humidity to rh on pressure levels but write it out at 2 m, so the two
// cannot be found by one prefix.
constexpr RecipeFieldSpec f_rh_200mb{sel(F::RelativeHumidity, L::isobaric(200)),
                                     {LK::Isobaric, 200},
                                     "rh_200mb",
                                     "200mb Relative Humidity",
                                     kp_RH_200_mb,
                                     FK::Pressure};
// No rule is specific to humidity, so models that refuse dewpoint here still serve this field;
// several refusal texts recommend it as the substitute.
constexpr RecipeFieldSpec f_rh_300mb{sel(F::RelativeHumidity, L::isobaric(300)),
                                     {LK::Isobaric, 300},
                                     "rh_300mb",
                                     "300mb Relative Humidity",
                                     kp_RH_300_mb,
                                     FK::Pressure};
// The GEFS mean and standard deviation below use the same pattern with another product.
constexpr RecipeFieldSpec f_rh_500mb{sel(F::RelativeHumidity, L::isobaric(500)),
                                     {LK::Isobaric, 500},
                                     "rh_500mb",
                                     "500mb Relative Humidity",
                                     kp_RH_500_mb,
                                     FK::Pressure};
// Filled field of the GEFS mean humidity recipe, with mean height and mean winds from the same
// product.
constexpr RecipeFieldSpec f_gefs_mean_rh_500mb{sel(F::RelativeHumidity, L::isobaric(500), PK::EnsembleMean),
                                               {LK::Isobaric, 500},
                                               "gefs_mean_rh_500mb",
                                               "GEFS 500mb Relative Humidity Mean",
                                               kp_RH_500_mb,
                                               FK::Pressure};
// Drawn alone in the Rh style; a spread has no matching contour or wind field.
constexpr RecipeFieldSpec f_gefs_spread_rh_500mb_stddev{
    sel(F::RelativeHumidity, L::isobaric(500), PK::EnsembleStandardDeviation),
    {LK::Isobaric, 500},
    "gefs_spread_rh_500mb_stddev",
    "GEFS 500mb Relative Humidity Spread",
    kp_RH_500_mb,
    FK::Pressure};
// Together with temperature at this level it is what the refusal texts for dewpoint refer to as
// RH/TMP.
constexpr RecipeFieldSpec f_rh_700mb{sel(F::RelativeHumidity, L::isobaric(700)),
                                     {LK::Isobaric, 700},
                                     "rh_700mb",
                                     "700mb Relative Humidity",
                                     kp_RH_700_mb,
                                     FK::Pressure};
// Available at 850 mb for GFS and GEFS, where the dewpoint recipe of the same level is refused.
constexpr RecipeFieldSpec f_rh_850mb{sel(F::RelativeHumidity, L::isobaric(850)),
                                     {LK::Isobaric, 850},
                                     "rh_850mb",
                                     "850mb Relative Humidity",
                                     kp_RH_850_mb,
                                     FK::Pressure};
// ECMWF, AIFS and the unverified models are refused by key. A vorticity field at a new level would
// have to be added to that key list as well.
constexpr RecipeFieldSpec f_absolute_vorticity_200mb{sel(F::AbsoluteVorticity, L::isobaric(200)),
                                                     {LK::Isobaric, 200},
                                                     "absolute_vorticity_200mb",
                                                     "200mb Absolute Vorticity",
                                                     kp_ABSV_200_mb,
                                                     FK::Pressure};
// Keeps the height and winds of 300 mb as overlay, so a refused vorticity blocks the recipe and
// not these fields in other recipes.
constexpr RecipeFieldSpec f_absolute_vorticity_300mb{sel(F::AbsoluteVorticity, L::isobaric(300)),
                                                     {LK::Isobaric, 300},
                                                     "absolute_vorticity_300mb",
                                                     "300mb Absolute Vorticity",
                                                     kp_ABSV_300_mb,
                                                     FK::Pressure};
// GDAS is served here although its dewpoint is refused, since it belongs only to the wider
// dewpoint set.
constexpr RecipeFieldSpec f_absolute_vorticity_500mb{sel(F::AbsoluteVorticity, L::isobaric(500)),
                                                     {LK::Isobaric, 500},
                                                     "absolute_vorticity_500mb",
                                                     "500mb Absolute Vorticity",
                                                     kp_ABSV_500_mb,
                                                     FK::Pressure};
// Style Vorticity and level 700 mb; the matrix accepts the variable at all six standard levels,
// the catalogue uses five.
constexpr RecipeFieldSpec f_absolute_vorticity_700mb{sel(F::AbsoluteVorticity, L::isobaric(700)),
                                                     {LK::Isobaric, 700},
                                                     "absolute_vorticity_700mb",
                                                     "700mb Absolute Vorticity",
                                                     kp_ABSV_700_mb,
                                                     FK::Pressure};
// The last pressure field. 250 mb is the accepted level for which there is no vorticity entry.
constexpr RecipeFieldSpec f_absolute_vorticity_850mb{sel(F::AbsoluteVorticity, L::isobaric(850)),
                                                     {LK::Isobaric, 850},
                                                     "absolute_vorticity_850mb",
                                                     "850mb Absolute Vorticity",
                                                     kp_ABSV_850_mb,
                                                     FK::Pressure};
// 1 km is written as 1000 in the selector, because heights are matched in metres. The matrix
// accepts reflectivity at this height for the convective models only.
constexpr RecipeFieldSpec f_radar_reflectivity_1km_agl{sel(F::RadarReflectivity, L::height_above_ground(1000)),
                                                       {LK::HeightAboveGround, 1000},
                                                       "radar_reflectivity_1km_agl",
                                                       "1km AGL Reflectivity",
                                                       kp_REFD_1000_m_above_ground_x2,
                                                       FK::Native};
// Used by two recipes, alone and under helicity contours. It is a different variable from the 1 km
// reflectivity and is found at the entire atmosphere.
constexpr RecipeFieldSpec f_composite_reflectivity{sel(F::CompositeReflectivity, L::entire_atmosphere()),
                                                   {LK::EntireAtmosphere, std::nullopt},
                                                   "composite_reflectivity",
                                                   "Composite Reflectivity",
                                                   kp_REFC_entire_atmosphere_x2,
                                                   FK::Native};
// Filled field of "uh_2to5km" and contour field of "composite_reflectivity_uh". The plain field is
// not served for HREF, which has only the probabilities.
constexpr RecipeFieldSpec f_updraft_helicity{sel(F::UpdraftHelicity, L::layer_above_ground(2000, 5000)),
                                             {LK::HeightLayer, std::nullopt},
                                             "updraft_helicity",
                                             "Updraft Helicity",
                                             kp_MXUPHL_5000_2000_x3,
                                             FK::Native};
// Served for the two HRRR models. The RRFS models are refused by their own check, and REFS or
// WRF/GDEX fall through to the matrix, which has no 8 m smoke for them.
constexpr RecipeFieldSpec f_smoke_mass_density_8m_agl{sel(F::SmokeMassDensity, L::height_above_ground(8)),
                                                      {LK::HeightAboveGround, 8},
                                                      "smoke_mass_density_8m_agl",
                                                      "8m AGL Smoke Mass Density",
                                                      kp_MASSDEN_8_m_above_ground,
                                                      FK::Native};
// Follows the same rules as the 8 m smoke, as native_rule tests both keys together; only the level
// in the matrix differs.
constexpr RecipeFieldSpec f_column_integrated_smoke{sel(F::ColumnIntegratedSmoke, L::entire_atmosphere()),
                                                    {LK::EntireAtmosphere, std::nullopt},
                                                    "column_integrated_smoke",
                                                    "Column-Integrated Smoke",
                                                    kp_COLMD_entire_atmosphere_considered_as_a_single_layer_x2,
                                                    FK::Native};

// Position follows the first use by a row: "200mb_height_winds" brings height, U and V, and a
// later row adds only what is new. The array size is fixed, so an extra entry fails to compile,
// but a missing one leaves a null pointer at the end, which code that dereferences every element
// would hit. A new field thus needs its definition, its place here and a matching
// kRecipeFieldCount.
constexpr std::array<const RecipeFieldSpec*, kRecipeFieldCount> kFields = {{
    &f_height_200mb,
    &f_u_200mb,
    &f_v_200mb,
    &f_height_300mb,
    &f_u_300mb,
    &f_v_300mb,
    &f_height_250mb,
    &f_u_250mb,
    &f_v_250mb,
    &f_height_500mb,
    &f_u_500mb,
    &f_v_500mb,
    &f_gefs_mean_height_500mb,
    &f_gefs_mean_u_500mb,
    &f_gefs_mean_v_500mb,
    &f_gefs_spread_height_500mb_stddev,
    &f_height_700mb,
    &f_u_700mb,
    &f_v_700mb,
    &f_height_850mb,
    &f_u_850mb,
    &f_v_850mb,
    &f_temperature_200mb,
    &f_temperature_300mb,
    &f_temperature_250mb,
    &f_temperature_500mb,
    &f_gefs_mean_temperature_500mb,
    &f_gefs_spread_temperature_500mb_stddev,
    &f_temperature_850mb,
    &f_temperature_700mb,
    &f_relative_humidity_2m_agl,
    &f_pressure_reduced_to_mean_sea_level,
    &f_u_10m_agl,
    &f_v_10m_agl,
    &f_temperature_2m_agl,
    &f_qmd_temperature_2m_agl_mean,
    &f_qmd_temperature_2m_agl_stddev,
    &f_qmd_temperature_2m_agl_p05,
    &f_qmd_temperature_2m_agl_p10,
    &f_qmd_temperature_2m_agl_p25,
    &f_qmd_temperature_2m_agl_p50,
    &f_qmd_temperature_2m_agl_p75,
    &f_qmd_temperature_2m_agl_p90,
    &f_qmd_temperature_2m_agl_p95,
    &f_qmd_probability_temperature_2m_agl_lt_270p928k,
    &f_qmd_probability_temperature_2m_agl_lt_273p15k,
    &f_qmd_probability_temperature_2m_agl_gt_299p817k,
    &f_qmd_probability_temperature_2m_agl_gt_305p372k,
    &f_qmd_probability_temperature_2m_agl_gt_310p928k,
    &f_qmd_probability_temperature_2m_agl_gt_316p483k,
    &f_qmd_dewpoint_2m_agl_mean,
    &f_qmd_dewpoint_2m_agl_stddev,
    &f_qmd_dewpoint_2m_agl_p05,
    &f_qmd_dewpoint_2m_agl_p10,
    &f_qmd_dewpoint_2m_agl_p25,
    &f_qmd_dewpoint_2m_agl_p50,
    &f_qmd_dewpoint_2m_agl_p75,
    &f_qmd_dewpoint_2m_agl_p90,
    &f_qmd_dewpoint_2m_agl_p95,
    &f_qmd_probability_dewpoint_2m_agl_lt_273p15k,
    &f_qmd_probability_dewpoint_2m_agl_gt_288p706k,
    &f_qmd_probability_dewpoint_2m_agl_gt_291p483k,
    &f_qmd_probability_dewpoint_2m_agl_gt_294p261k,
    &f_qmd_probability_dewpoint_2m_agl_gt_297p039k,
    &f_qmd_relative_humidity_2m_agl_p05,
    &f_qmd_relative_humidity_2m_agl_p10,
    &f_qmd_relative_humidity_2m_agl_p25,
    &f_qmd_relative_humidity_2m_agl_p50,
    &f_qmd_relative_humidity_2m_agl_p75,
    &f_qmd_relative_humidity_2m_agl_p90,
    &f_qmd_relative_humidity_2m_agl_p95,
    &f_qmd_wind_gust_10m_agl_mean,
    &f_qmd_wind_gust_10m_agl_stddev,
    &f_qmd_probability_wind_gust_10m_agl_gt_17p4911ms,
    &f_qmd_probability_wind_gust_10m_agl_gt_21p0922ms,
    &f_qmd_wind_gust_10m_agl_p05,
    &f_qmd_wind_gust_10m_agl_p10,
    &f_qmd_wind_gust_10m_agl_p25,
    &f_qmd_wind_gust_10m_agl_p50,
    &f_qmd_wind_gust_10m_agl_p75,
    &f_qmd_wind_gust_10m_agl_p90,
    &f_qmd_wind_gust_10m_agl_p95,
    &f_qmd_probability_wind_gust_10m_agl_gt_24p6933ms,
    &f_qmd_probability_wind_gust_10m_agl_gt_28p8089ms,
    &f_qmd_probability_wind_gust_10m_agl_gt_32p9244ms,
    &f_qmd_wind_speed_10m_agl_mean,
    &f_qmd_wind_speed_10m_agl_stddev,
    &f_qmd_probability_wind_speed_10m_agl_gt_8p7456ms,
    &f_qmd_probability_wind_speed_10m_agl_gt_11p3177ms,
    &f_qmd_wind_speed_10m_agl_p05,
    &f_qmd_wind_speed_10m_agl_p10,
    &f_qmd_wind_speed_10m_agl_p25,
    &f_qmd_wind_speed_10m_agl_p50,
    &f_qmd_wind_speed_10m_agl_p75,
    &f_qmd_wind_speed_10m_agl_p90,
    &f_qmd_wind_speed_10m_agl_p95,
    &f_qmd_probability_wind_speed_10m_agl_gt_15p4333ms,
    &f_qmd_probability_wind_speed_10m_agl_gt_17p4911ms,
    &f_qmd_probability_wind_speed_10m_agl_gt_24p6933ms,
    &f_aigefs_spread_temperature_2m_agl_stddev,
    &f_aigefs_spread_height_500mb_stddev,
    &f_aigefs_spread_temperature_500mb_stddev,
    &f_aigefs_spread_pressure_reduced_to_mean_sea_level_stddev,
    &f_aigefs_spread_6h_qpf_stddev,
    &f_hgefs_spread_temperature_2m_agl_stddev,
    &f_hgefs_spread_height_500mb_stddev,
    &f_hgefs_spread_temperature_500mb_stddev,
    &f_hgefs_spread_pressure_reduced_to_mean_sea_level_stddev,
    &f_hgefs_spread_6h_qpf_stddev,
    &f_href_spread_temperature_2m_agl,
    &f_href_spread_dewpoint_2m_agl,
    &f_href_spread_wind_speed_10m_agl,
    &f_href_spread_pressure_reduced_to_mean_sea_level,
    &f_href_spread_precipitable_water,
    &f_href_spread_height_500mb,
    &f_href_spread_temperature_500mb,
    &f_href_mean_temperature_2m_agl,
    &f_href_mean_dewpoint_2m_agl,
    &f_href_mean_wind_speed_10m_agl,
    &f_href_mean_pressure_reduced_to_mean_sea_level,
    &f_href_mean_precipitable_water,
    &f_href_mean_visibility_surface,
    &f_href_mean_total_cloud_cover,
    &f_href_mean_height_500mb,
    &f_href_mean_temperature_500mb,
    &f_refs_spread_temperature_2m_agl,
    &f_refs_spread_dewpoint_2m_agl,
    &f_refs_spread_wind_speed_10m_agl,
    &f_refs_spread_pressure_reduced_to_mean_sea_level,
    &f_refs_spread_precipitable_water,
    &f_refs_spread_visibility_surface,
    &f_refs_spread_total_cloud_cover,
    &f_refs_spread_height_500mb,
    &f_refs_spread_temperature_500mb,
    &f_refs_probability_updraft_helicity_2to5km_gt_25,
    &f_refs_probability_updraft_helicity_2to5km_gt_75,
    &f_refs_probability_updraft_helicity_2to5km_gt_150,
    &f_refs_probability_temperature_2m_agl_lt_273p15k,
    &f_refs_probability_dewpoint_2m_agl_gt_291p48k,
    &f_refs_probability_dewpoint_2m_agl_gt_294p26k,
    &f_refs_probability_precipitable_water_gt_25mm,
    &f_refs_probability_precipitable_water_gt_37p5mm,
    &f_refs_probability_precipitable_water_gt_50mm,
    &f_refs_probability_total_qpf_gt_1mm,
    &f_refs_probability_total_qpf_gt_2mm,
    &f_refs_probability_total_qpf_gt_5mm,
    &f_refs_probability_total_qpf_gt_10mm,
    &f_refs_probability_total_qpf_gt_12p7mm,
    &f_refs_probability_total_qpf_gt_25mm,
    &f_refs_probability_total_qpf_gt_25p4mm,
    &f_refs_probability_total_qpf_gt_50mm,
    &f_refs_probability_total_qpf_gt_50p8mm,
    &f_refs_probability_total_qpf_gt_76p2mm,
    &f_refs_probability_total_qpf_gt_100mm,
    &f_refs_probability_total_qpf_gt_127mm,
    &f_refs_probability_visibility_surface_lt_1600m,
    &f_refs_probability_visibility_surface_lt_3200m,
    &f_refs_probability_visibility_surface_lt_8049m,
    &f_refs_probability_wind_speed_10m_agl_gt_15p4ms,
    &f_refs_probability_wind_speed_10m_agl_gt_20p6ms,
    &f_refs_probability_wind_speed_10m_agl_gt_25p72ms,
    &f_href_probability_updraft_helicity_2to5km_gt_25,
    &f_href_probability_updraft_helicity_2to5km_gt_75,
    &f_href_probability_updraft_helicity_2to5km_gt_150,
    &f_href_probability_temperature_2m_agl_lt_273p15k,
    &f_href_probability_dewpoint_2m_agl_gt_291p48k,
    &f_href_probability_dewpoint_2m_agl_gt_294p26k,
    &f_href_probability_precipitable_water_gt_25mm,
    &f_href_probability_precipitable_water_gt_37p5mm,
    &f_href_probability_precipitable_water_gt_50mm,
    &f_href_probability_visibility_surface_lt_1600m,
    &f_href_probability_visibility_surface_lt_3200m,
    &f_href_probability_visibility_surface_lt_6400m,
    &f_href_probability_wind_speed_10m_agl_gt_15p4ms,
    &f_href_probability_wind_speed_10m_agl_gt_20p6ms,
    &f_href_probability_wind_speed_10m_agl_gt_25p72ms,
    &f_sref_probability_temperature_2m_agl_lt_273k,
    &f_sref_probability_temperature_2m_agl_gt_298p8k,
    &f_sref_probability_temperature_850mb_lt_273k,
    &f_sref_probability_visibility_surface_lt_1609m,
    &f_sref_probability_visibility_surface_lt_402m,
    &f_sref_probability_visibility_surface_lt_804m,
    &f_sref_probability_visibility_surface_lt_3218m,
    &f_sref_probability_visibility_surface_lt_4827m,
    &f_sref_probability_visibility_surface_lt_8046m,
    &f_sref_probability_visibility_surface_lt_9654m,
    &f_sref_probability_wind_speed_10m_agl_gt_12p89ms,
    &f_sref_probability_wind_speed_10m_agl_gt_17p5ms,
    &f_sref_probability_wind_speed_10m_agl_gt_25p78ms,
    &f_gefs_mean_temperature_2m_agl,
    &f_gefs_mean_pressure_reduced_to_mean_sea_level,
    &f_gefs_mean_u_10m_agl,
    &f_gefs_mean_v_10m_agl,
    &f_gefs_spread_temperature_2m_agl_stddev,
    &f_gefs_mean_relative_humidity_2m_agl,
    &f_gefs_spread_relative_humidity_2m_agl_stddev,
    &f_dewpoint_2m_agl,
    &f_gefs_spread_pressure_reduced_to_mean_sea_level_stddev,
    &f_wind_gust_10m_agl,
    &f_precipitable_water,
    &f_gefs_mean_precipitable_water,
    &f_gefs_spread_precipitable_water_stddev,
    &f_total_cloud_cover,
    &f_gefs_mean_total_cloud_cover,
    &f_gefs_spread_total_cloud_cover_stddev,
    &f_low_cloud_cover,
    &f_middle_cloud_cover,
    &f_high_cloud_cover,
    &f_cloud_cover_levels,
    &f_visibility_surface,
    &f_simulated_infrared_brightness_temperature,
    &f_lightning_flash_density,
    &f_total_qpf,
    &f_gefs_mean_6h_qpf,
    &f_gefs_spread_6h_qpf_stddev,
    &f_one_hour_qpf,
    &f_probability_of_precipitation,
    &f_categorical_rain,
    &f_categorical_freezing_rain,
    &f_categorical_ice_pellets,
    &f_categorical_snow,
    &f_precipitation_type,
    &f_theta_e_2m_agl,
    &f_heat_index_2m_agl,
    &f_wind_chill_2m_agl,
    &f_dewpoint_700mb,
    &f_dewpoint_850mb,
    &f_rh_200mb,
    &f_rh_300mb,
    &f_rh_500mb,
    &f_gefs_mean_rh_500mb,
    &f_gefs_spread_rh_500mb_stddev,
    &f_rh_700mb,
    &f_rh_850mb,
    &f_absolute_vorticity_200mb,
    &f_absolute_vorticity_300mb,
    &f_absolute_vorticity_500mb,
    &f_absolute_vorticity_700mb,
    &f_absolute_vorticity_850mb,
    &f_radar_reflectivity_1km_agl,
    &f_composite_reflectivity,
    &f_updraft_helicity,
    &f_smoke_mass_density_8m_agl,
    &f_column_integrated_smoke,
}};

// filled, contour, wind_u, wind_v, slug, title, style
constexpr std::array<PlotRecipe, kPlotRecipeCount> kRecipes = {{
    {&f_height_200mb, &f_height_200mb, &f_u_200mb, &f_v_200mb, "200mb_height_winds", "200mb Height / Winds", S::Height},
    {&f_height_300mb, &f_height_300mb, &f_u_300mb, &f_v_300mb, "300mb_height_winds", "300mb Height / Winds", S::Height},
    {&f_height_250mb, &f_height_250mb, &f_u_250mb, &f_v_250mb, "250mb_height_winds", "250mb Height / Winds", S::Height},
    {&f_height_500mb, &f_height_500mb, &f_u_500mb, &f_v_500mb, "500mb_height_winds", "500mb Height / Winds", S::Height},
    {&f_gefs_mean_height_500mb, &f_gefs_mean_height_500mb, &f_gefs_mean_u_500mb, &f_gefs_mean_v_500mb,
     "gefs_avg_500mb_height_winds", "GEFS 500mb Height / Winds Mean", S::Height},
    {&f_gefs_spread_height_500mb_stddev, nullptr, nullptr, nullptr, "gefs_spr_500mb_height_stddev",
     "GEFS 500mb Height Spread", S::Height},
    {&f_height_700mb, &f_height_700mb, &f_u_700mb, &f_v_700mb, "700mb_height_winds", "700mb Height / Winds", S::Height},
    {&f_height_850mb, &f_height_850mb, &f_u_850mb, &f_v_850mb, "850mb_height_winds", "850mb Height / Winds", S::Height},
    {&f_temperature_200mb, &f_height_200mb, &f_u_200mb, &f_v_200mb, "200mb_temperature_height_winds",
     "200mb Temperature / Height / Winds", S::Temperature},
    {&f_temperature_300mb, &f_height_300mb, &f_u_300mb, &f_v_300mb, "300mb_temperature_height_winds",
     "300mb Temperature / Height / Winds", S::Temperature},
    {&f_temperature_250mb, &f_height_250mb, &f_u_250mb, &f_v_250mb, "250mb_temperature_height_winds",
     "250mb Temperature / Height / Winds", S::Temperature},
    {&f_temperature_500mb, &f_height_500mb, &f_u_500mb, &f_v_500mb, "500mb_temperature_height_winds",
     "500mb Temperature / Height / Winds", S::Temperature},
    {&f_gefs_mean_temperature_500mb, &f_gefs_mean_height_500mb, &f_gefs_mean_u_500mb, &f_gefs_mean_v_500mb,
     "gefs_avg_500mb_temperature_height_winds", "GEFS 500mb Temperature / Height / Winds Mean", S::Temperature},
    {&f_gefs_spread_temperature_500mb_stddev, nullptr, nullptr, nullptr, "gefs_spr_500mb_temperature_stddev",
     "GEFS 500mb Temperature Spread", S::Temperature},
    {&f_temperature_850mb, &f_height_850mb, &f_u_850mb, &f_v_850mb, "850mb_temperature_height_winds",
     "850mb Temperature / Height / Winds", S::Temperature},
    {&f_temperature_700mb, &f_height_700mb, &f_u_700mb, &f_v_700mb, "700mb_temperature_height_winds",
     "700mb Temperature / Height / Winds", S::Temperature},
    {&f_relative_humidity_2m_agl, nullptr, nullptr, nullptr, "2m_relative_humidity", "2m AGL Relative Humidity", S::Rh},
    {&f_relative_humidity_2m_agl, &f_pressure_reduced_to_mean_sea_level, &f_u_10m_agl, &f_v_10m_agl,
     "2m_relative_humidity_10m_winds", "2m AGL Relative Humidity / 10m Winds", S::Rh},
    {&f_temperature_2m_agl, nullptr, nullptr, nullptr, "2m_temperature", "2m AGL Temperature", S::Temperature},
    {&f_qmd_temperature_2m_agl_mean, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_mean",
     "NBM QMD 2m AGL Temperature Mean", S::Temperature},
    {&f_qmd_temperature_2m_agl_stddev, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_stddev",
     "NBM QMD 2m AGL Temperature Std Dev", S::Temperature},
    {&f_qmd_temperature_2m_agl_p05, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p05",
     "NBM QMD 2m AGL Temperature P05", S::Temperature},
    {&f_qmd_temperature_2m_agl_p10, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p10",
     "NBM QMD 2m AGL Temperature P10", S::Temperature},
    {&f_qmd_temperature_2m_agl_p25, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p25",
     "NBM QMD 2m AGL Temperature P25", S::Temperature},
    {&f_qmd_temperature_2m_agl_p50, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p50",
     "NBM QMD 2m AGL Temperature P50", S::Temperature},
    {&f_qmd_temperature_2m_agl_p75, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p75",
     "NBM QMD 2m AGL Temperature P75", S::Temperature},
    {&f_qmd_temperature_2m_agl_p90, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p90",
     "NBM QMD 2m AGL Temperature P90", S::Temperature},
    {&f_qmd_temperature_2m_agl_p95, nullptr, nullptr, nullptr, "nbm_qmd_2m_temperature_p95",
     "NBM QMD 2m AGL Temperature P95", S::Temperature},
    {&f_qmd_probability_temperature_2m_agl_lt_270p928k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_below_270p928k", "NBM QMD Probability 2m AGL Temperature < 270.928 K",
     S::Probability},
    {&f_qmd_probability_temperature_2m_agl_lt_273p15k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_below_273p15k", "NBM QMD Probability 2m AGL Temperature < 273.15 K", S::Probability},
    {&f_qmd_probability_temperature_2m_agl_gt_299p817k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_above_299p817k", "NBM QMD Probability 2m AGL Temperature > 299.817 K",
     S::Probability},
    {&f_qmd_probability_temperature_2m_agl_gt_305p372k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_above_305p372k", "NBM QMD Probability 2m AGL Temperature > 305.372 K",
     S::Probability},
    {&f_qmd_probability_temperature_2m_agl_gt_310p928k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_above_310p928k", "NBM QMD Probability 2m AGL Temperature > 310.928 K",
     S::Probability},
    {&f_qmd_probability_temperature_2m_agl_gt_316p483k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_temperature_above_316p483k", "NBM QMD Probability 2m AGL Temperature > 316.483 K",
     S::Probability},
    {&f_qmd_dewpoint_2m_agl_mean, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_mean", "NBM QMD 2m AGL Dewpoint Mean",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_stddev, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_stddev",
     "NBM QMD 2m AGL Dewpoint Std Dev", S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p05, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p05", "NBM QMD 2m AGL Dewpoint P05",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p10, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p10", "NBM QMD 2m AGL Dewpoint P10",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p25, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p25", "NBM QMD 2m AGL Dewpoint P25",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p50, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p50", "NBM QMD 2m AGL Dewpoint P50",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p75, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p75", "NBM QMD 2m AGL Dewpoint P75",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p90, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p90", "NBM QMD 2m AGL Dewpoint P90",
     S::Dewpoint},
    {&f_qmd_dewpoint_2m_agl_p95, nullptr, nullptr, nullptr, "nbm_qmd_2m_dewpoint_p95", "NBM QMD 2m AGL Dewpoint P95",
     S::Dewpoint},
    {&f_qmd_probability_dewpoint_2m_agl_lt_273p15k, nullptr, nullptr, nullptr, "nbm_qmd_prob_2m_dewpoint_below_273p15k",
     "NBM QMD Probability 2m AGL Dewpoint < 273.15 K", S::Probability},
    {&f_qmd_probability_dewpoint_2m_agl_gt_288p706k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_dewpoint_above_288p706k", "NBM QMD Probability 2m AGL Dewpoint > 288.706 K", S::Probability},
    {&f_qmd_probability_dewpoint_2m_agl_gt_291p483k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_dewpoint_above_291p483k", "NBM QMD Probability 2m AGL Dewpoint > 291.483 K", S::Probability},
    {&f_qmd_probability_dewpoint_2m_agl_gt_294p261k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_dewpoint_above_294p261k", "NBM QMD Probability 2m AGL Dewpoint > 294.261 K", S::Probability},
    {&f_qmd_probability_dewpoint_2m_agl_gt_297p039k, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_2m_dewpoint_above_297p039k", "NBM QMD Probability 2m AGL Dewpoint > 297.039 K", S::Probability},
    {&f_qmd_relative_humidity_2m_agl_p05, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p05",
     "NBM QMD 2m AGL Relative Humidity P05", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p10, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p10",
     "NBM QMD 2m AGL Relative Humidity P10", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p25, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p25",
     "NBM QMD 2m AGL Relative Humidity P25", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p50, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p50",
     "NBM QMD 2m AGL Relative Humidity P50", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p75, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p75",
     "NBM QMD 2m AGL Relative Humidity P75", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p90, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p90",
     "NBM QMD 2m AGL Relative Humidity P90", S::Rh},
    {&f_qmd_relative_humidity_2m_agl_p95, nullptr, nullptr, nullptr, "nbm_qmd_2m_relative_humidity_p95",
     "NBM QMD 2m AGL Relative Humidity P95", S::Rh},
    {&f_qmd_wind_gust_10m_agl_mean, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_mean",
     "NBM QMD 10m AGL Wind Gust Mean", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_stddev, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_stddev",
     "NBM QMD 10m AGL Wind Gust Std Dev", S::WindGust},
    {&f_qmd_probability_wind_gust_10m_agl_gt_17p4911ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_gust_above_17p4911ms", "NBM QMD Probability 10m AGL Wind Gust > 17.4911 m/s",
     S::Probability},
    {&f_qmd_probability_wind_gust_10m_agl_gt_21p0922ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_gust_above_21p0922ms", "NBM QMD Probability 10m AGL Wind Gust > 21.0922 m/s",
     S::Probability},
    {&f_qmd_wind_gust_10m_agl_p05, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p05",
     "NBM QMD 10m AGL Wind Gust P05", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p10, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p10",
     "NBM QMD 10m AGL Wind Gust P10", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p25, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p25",
     "NBM QMD 10m AGL Wind Gust P25", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p50, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p50",
     "NBM QMD 10m AGL Wind Gust P50", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p75, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p75",
     "NBM QMD 10m AGL Wind Gust P75", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p90, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p90",
     "NBM QMD 10m AGL Wind Gust P90", S::WindGust},
    {&f_qmd_wind_gust_10m_agl_p95, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_gust_p95",
     "NBM QMD 10m AGL Wind Gust P95", S::WindGust},
    {&f_qmd_probability_wind_gust_10m_agl_gt_24p6933ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_gust_above_24p6933ms", "NBM QMD Probability 10m AGL Wind Gust > 24.6933 m/s",
     S::Probability},
    {&f_qmd_probability_wind_gust_10m_agl_gt_28p8089ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_gust_above_28p8089ms", "NBM QMD Probability 10m AGL Wind Gust > 28.8089 m/s",
     S::Probability},
    {&f_qmd_probability_wind_gust_10m_agl_gt_32p9244ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_gust_above_32p9244ms", "NBM QMD Probability 10m AGL Wind Gust > 32.9244 m/s",
     S::Probability},
    {&f_qmd_wind_speed_10m_agl_mean, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_mean",
     "NBM QMD 10m AGL Wind Speed Mean", S::Winds},
    {&f_qmd_wind_speed_10m_agl_stddev, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_stddev",
     "NBM QMD 10m AGL Wind Speed Std Dev", S::Winds},
    {&f_qmd_probability_wind_speed_10m_agl_gt_8p7456ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_speed_above_8p7456ms", "NBM QMD Probability 10m AGL Wind Speed > 8.7456 m/s",
     S::Probability},
    {&f_qmd_probability_wind_speed_10m_agl_gt_11p3177ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_speed_above_11p3177ms", "NBM QMD Probability 10m AGL Wind Speed > 11.3177 m/s",
     S::Probability},
    {&f_qmd_wind_speed_10m_agl_p05, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p05",
     "NBM QMD 10m AGL Wind Speed P05", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p10, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p10",
     "NBM QMD 10m AGL Wind Speed P10", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p25, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p25",
     "NBM QMD 10m AGL Wind Speed P25", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p50, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p50",
     "NBM QMD 10m AGL Wind Speed P50", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p75, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p75",
     "NBM QMD 10m AGL Wind Speed P75", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p90, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p90",
     "NBM QMD 10m AGL Wind Speed P90", S::Winds},
    {&f_qmd_wind_speed_10m_agl_p95, nullptr, nullptr, nullptr, "nbm_qmd_10m_wind_speed_p95",
     "NBM QMD 10m AGL Wind Speed P95", S::Winds},
    {&f_qmd_probability_wind_speed_10m_agl_gt_15p4333ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_speed_above_15p4333ms", "NBM QMD Probability 10m AGL Wind Speed > 15.4333 m/s",
     S::Probability},
    {&f_qmd_probability_wind_speed_10m_agl_gt_17p4911ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_speed_above_17p4911ms", "NBM QMD Probability 10m AGL Wind Speed > 17.4911 m/s",
     S::Probability},
    {&f_qmd_probability_wind_speed_10m_agl_gt_24p6933ms, nullptr, nullptr, nullptr,
     "nbm_qmd_prob_10m_wind_speed_above_24p6933ms", "NBM QMD Probability 10m AGL Wind Speed > 24.6933 m/s",
     S::Probability},
    {&f_aigefs_spread_temperature_2m_agl_stddev, nullptr, nullptr, nullptr, "aigefs_spr_2m_temperature_stddev",
     "AI-GEFS 2m AGL Temperature Spread", S::Temperature},
    {&f_aigefs_spread_height_500mb_stddev, nullptr, nullptr, nullptr, "aigefs_spr_500mb_height_stddev",
     "AI-GEFS 500mb Height Spread", S::Height},
    {&f_aigefs_spread_temperature_500mb_stddev, nullptr, nullptr, nullptr, "aigefs_spr_500mb_temperature_stddev",
     "AI-GEFS 500mb Temperature Spread", S::Temperature},
    {&f_aigefs_spread_pressure_reduced_to_mean_sea_level_stddev, nullptr, nullptr, nullptr, "aigefs_spr_mslp_stddev",
     "AI-GEFS MSLP Spread", S::Pressure},
    {&f_aigefs_spread_6h_qpf_stddev, nullptr, nullptr, nullptr, "aigefs_spr_6h_qpf_stddev", "AI-GEFS 6h QPF Spread",
     S::Qpf},
    {&f_hgefs_spread_temperature_2m_agl_stddev, nullptr, nullptr, nullptr, "hgefs_spr_2m_temperature_stddev",
     "HGEFS 2m AGL Temperature Spread", S::Temperature},
    {&f_hgefs_spread_height_500mb_stddev, nullptr, nullptr, nullptr, "hgefs_spr_500mb_height_stddev",
     "HGEFS 500mb Height Spread", S::Height},
    {&f_hgefs_spread_temperature_500mb_stddev, nullptr, nullptr, nullptr, "hgefs_spr_500mb_temperature_stddev",
     "HGEFS 500mb Temperature Spread", S::Temperature},
    {&f_hgefs_spread_pressure_reduced_to_mean_sea_level_stddev, nullptr, nullptr, nullptr, "hgefs_spr_mslp_stddev",
     "HGEFS MSLP Spread", S::Pressure},
    {&f_hgefs_spread_6h_qpf_stddev, nullptr, nullptr, nullptr, "hgefs_spr_6h_qpf_stddev", "HGEFS 6h QPF Spread",
     S::Qpf},
    {&f_href_spread_temperature_2m_agl, nullptr, nullptr, nullptr, "href_sprd_2m_temperature",
     "HREF 2m AGL Temperature Spread", S::Temperature},
    {&f_href_spread_dewpoint_2m_agl, nullptr, nullptr, nullptr, "href_sprd_2m_dewpoint", "HREF 2m AGL Dewpoint Spread",
     S::Dewpoint},
    {&f_href_spread_wind_speed_10m_agl, nullptr, nullptr, nullptr, "href_sprd_10m_wind_speed",
     "HREF 10m AGL Wind Speed Spread", S::Winds},
    {&f_href_spread_pressure_reduced_to_mean_sea_level, nullptr, nullptr, nullptr, "href_sprd_mslp", "HREF MSLP Spread",
     S::Pressure},
    {&f_href_spread_precipitable_water, nullptr, nullptr, nullptr, "href_sprd_precipitable_water",
     "HREF Precipitable Water Spread", S::PrecipitableWater},
    {&f_href_spread_height_500mb, nullptr, nullptr, nullptr, "href_sprd_500mb_height", "HREF 500mb Height Spread",
     S::Height},
    {&f_href_spread_temperature_500mb, nullptr, nullptr, nullptr, "href_sprd_500mb_temperature",
     "HREF 500mb Temperature Spread", S::Temperature},
    {&f_href_mean_temperature_2m_agl, nullptr, nullptr, nullptr, "href_mean_2m_temperature",
     "HREF 2m AGL Temperature Mean", S::Temperature},
    {&f_href_mean_dewpoint_2m_agl, nullptr, nullptr, nullptr, "href_mean_2m_dewpoint", "HREF 2m AGL Dewpoint Mean",
     S::Dewpoint},
    {&f_href_mean_wind_speed_10m_agl, nullptr, nullptr, nullptr, "href_mean_10m_wind_speed",
     "HREF 10m AGL Wind Speed Mean", S::Winds},
    {&f_href_mean_pressure_reduced_to_mean_sea_level, nullptr, nullptr, nullptr, "href_mean_mslp", "HREF MSLP Mean",
     S::Pressure},
    {&f_href_mean_precipitable_water, nullptr, nullptr, nullptr, "href_mean_precipitable_water",
     "HREF Precipitable Water Mean", S::PrecipitableWater},
    {&f_href_mean_visibility_surface, nullptr, nullptr, nullptr, "href_mean_visibility", "HREF Visibility Mean",
     S::Visibility},
    {&f_href_mean_total_cloud_cover, nullptr, nullptr, nullptr, "href_mean_cloud_cover", "HREF Total Cloud Cover Mean",
     S::CloudCover},
    {&f_href_mean_height_500mb, nullptr, nullptr, nullptr, "href_mean_500mb_height", "HREF 500mb Height Mean",
     S::Height},
    {&f_href_mean_temperature_500mb, nullptr, nullptr, nullptr, "href_mean_500mb_temperature",
     "HREF 500mb Temperature Mean", S::Temperature},
    {&f_refs_spread_temperature_2m_agl, nullptr, nullptr, nullptr, "refs_sprd_2m_temperature",
     "REFS 2m AGL Temperature Spread", S::Temperature},
    {&f_refs_spread_dewpoint_2m_agl, nullptr, nullptr, nullptr, "refs_sprd_2m_dewpoint", "REFS 2m AGL Dewpoint Spread",
     S::Dewpoint},
    {&f_refs_spread_wind_speed_10m_agl, nullptr, nullptr, nullptr, "refs_sprd_10m_wind_speed",
     "REFS 10m AGL Wind Speed Spread", S::Winds},
    {&f_refs_spread_pressure_reduced_to_mean_sea_level, nullptr, nullptr, nullptr, "refs_sprd_mslp", "REFS MSLP Spread",
     S::Pressure},
    {&f_refs_spread_precipitable_water, nullptr, nullptr, nullptr, "refs_sprd_precipitable_water",
     "REFS Precipitable Water Spread", S::PrecipitableWater},
    {&f_refs_spread_visibility_surface, nullptr, nullptr, nullptr, "refs_sprd_visibility", "REFS Visibility Spread",
     S::Visibility},
    {&f_refs_spread_total_cloud_cover, nullptr, nullptr, nullptr, "refs_sprd_cloud_cover",
     "REFS Total Cloud Cover Spread", S::CloudCover},
    {&f_refs_spread_height_500mb, nullptr, nullptr, nullptr, "refs_sprd_500mb_height", "REFS 500mb Height Spread",
     S::Height},
    {&f_refs_spread_temperature_500mb, nullptr, nullptr, nullptr, "refs_sprd_500mb_temperature",
     "REFS 500mb Temperature Spread", S::Temperature},
    {&f_refs_probability_updraft_helicity_2to5km_gt_25, nullptr, nullptr, nullptr, "refs_prob_uh_2to5km_above_25",
     "REFS Probability 2-5 km Updraft Helicity > 25", S::Probability},
    {&f_refs_probability_updraft_helicity_2to5km_gt_75, nullptr, nullptr, nullptr, "refs_prob_uh_2to5km_above_75",
     "REFS Probability 2-5 km Updraft Helicity > 75", S::Probability},
    {&f_refs_probability_updraft_helicity_2to5km_gt_150, nullptr, nullptr, nullptr, "refs_prob_uh_2to5km_above_150",
     "REFS Probability 2-5 km Updraft Helicity > 150", S::Probability},
    {&f_refs_probability_temperature_2m_agl_lt_273p15k, nullptr, nullptr, nullptr,
     "refs_prob_2m_temperature_below_273p15k", "REFS Probability 2m Temperature < 273.15 K", S::Probability},
    {&f_refs_probability_dewpoint_2m_agl_gt_291p48k, nullptr, nullptr, nullptr, "refs_prob_2m_dewpoint_above_291p48k",
     "REFS Probability 2m Dewpoint > 291.48 K", S::Probability},
    {&f_refs_probability_dewpoint_2m_agl_gt_294p26k, nullptr, nullptr, nullptr, "refs_prob_2m_dewpoint_above_294p26k",
     "REFS Probability 2m Dewpoint > 294.26 K", S::Probability},
    {&f_refs_probability_precipitable_water_gt_25mm, nullptr, nullptr, nullptr, "refs_prob_pwat_above_25mm",
     "REFS Probability Precipitable Water > 25 mm", S::Probability},
    {&f_refs_probability_precipitable_water_gt_37p5mm, nullptr, nullptr, nullptr, "refs_prob_pwat_above_37p5mm",
     "REFS Probability Precipitable Water > 37.5 mm", S::Probability},
    {&f_refs_probability_precipitable_water_gt_50mm, nullptr, nullptr, nullptr, "refs_prob_pwat_above_50mm",
     "REFS Probability Precipitable Water > 50 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_1mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_1mm",
     "REFS Probability Total QPF > 1 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_2mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_2mm",
     "REFS Probability Total QPF > 2 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_5mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_5mm",
     "REFS Probability Total QPF > 5 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_10mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_10mm",
     "REFS Probability Total QPF > 10 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_12p7mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_12p7mm",
     "REFS Probability Total QPF > 12.7 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_25mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_25mm",
     "REFS Probability Total QPF > 25 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_25p4mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_25p4mm",
     "REFS Probability Total QPF > 25.4 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_50mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_50mm",
     "REFS Probability Total QPF > 50 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_50p8mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_50p8mm",
     "REFS Probability Total QPF > 50.8 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_76p2mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_76p2mm",
     "REFS Probability Total QPF > 76.2 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_100mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_100mm",
     "REFS Probability Total QPF > 100 mm", S::Probability},
    {&f_refs_probability_total_qpf_gt_127mm, nullptr, nullptr, nullptr, "refs_prob_qpf_above_127mm",
     "REFS Probability Total QPF > 127 mm", S::Probability},
    {&f_refs_probability_visibility_surface_lt_1600m, nullptr, nullptr, nullptr, "refs_prob_visibility_below_1600m",
     "REFS Probability Visibility < 1600 m", S::Probability},
    {&f_refs_probability_visibility_surface_lt_3200m, nullptr, nullptr, nullptr, "refs_prob_visibility_below_3200m",
     "REFS Probability Visibility < 3200 m", S::Probability},
    {&f_refs_probability_visibility_surface_lt_8049m, nullptr, nullptr, nullptr, "refs_prob_visibility_below_8049m",
     "REFS Probability Visibility < 8049 m", S::Probability},
    {&f_refs_probability_wind_speed_10m_agl_gt_15p4ms, nullptr, nullptr, nullptr,
     "refs_prob_10m_wind_speed_above_15p4ms", "REFS Probability 10m Wind Speed > 15.4 m/s", S::Probability},
    {&f_refs_probability_wind_speed_10m_agl_gt_20p6ms, nullptr, nullptr, nullptr,
     "refs_prob_10m_wind_speed_above_20p6ms", "REFS Probability 10m Wind Speed > 20.6 m/s", S::Probability},
    {&f_refs_probability_wind_speed_10m_agl_gt_25p72ms, nullptr, nullptr, nullptr,
     "refs_prob_10m_wind_speed_above_25p72ms", "REFS Probability 10m Wind Speed > 25.72 m/s", S::Probability},
    {&f_href_probability_updraft_helicity_2to5km_gt_25, nullptr, nullptr, nullptr, "href_prob_uh_2to5km_above_25",
     "HREF Probability 2-5 km Updraft Helicity > 25", S::Probability},
    {&f_href_probability_updraft_helicity_2to5km_gt_75, nullptr, nullptr, nullptr, "href_prob_uh_2to5km_above_75",
     "HREF Probability 2-5 km Updraft Helicity > 75", S::Probability},
    {&f_href_probability_updraft_helicity_2to5km_gt_150, nullptr, nullptr, nullptr, "href_prob_uh_2to5km_above_150",
     "HREF Probability 2-5 km Updraft Helicity > 150", S::Probability},
    {&f_href_probability_temperature_2m_agl_lt_273p15k, nullptr, nullptr, nullptr,
     "href_prob_2m_temperature_below_273p15k", "HREF Probability 2m Temperature < 273.15 K", S::Probability},
    {&f_href_probability_dewpoint_2m_agl_gt_291p48k, nullptr, nullptr, nullptr, "href_prob_2m_dewpoint_above_291p48k",
     "HREF Probability 2m Dewpoint > 291.48 K", S::Probability},
    {&f_href_probability_dewpoint_2m_agl_gt_294p26k, nullptr, nullptr, nullptr, "href_prob_2m_dewpoint_above_294p26k",
     "HREF Probability 2m Dewpoint > 294.26 K", S::Probability},
    {&f_href_probability_precipitable_water_gt_25mm, nullptr, nullptr, nullptr, "href_prob_pwat_above_25mm",
     "HREF Probability Precipitable Water > 25 mm", S::Probability},
    {&f_href_probability_precipitable_water_gt_37p5mm, nullptr, nullptr, nullptr, "href_prob_pwat_above_37p5mm",
     "HREF Probability Precipitable Water > 37.5 mm", S::Probability},
    {&f_href_probability_precipitable_water_gt_50mm, nullptr, nullptr, nullptr, "href_prob_pwat_above_50mm",
     "HREF Probability Precipitable Water > 50 mm", S::Probability},
    {&f_href_probability_visibility_surface_lt_1600m, nullptr, nullptr, nullptr, "href_prob_visibility_below_1600m",
     "HREF Probability Visibility < 1600 m", S::Probability},
    {&f_href_probability_visibility_surface_lt_3200m, nullptr, nullptr, nullptr, "href_prob_visibility_below_3200m",
     "HREF Probability Visibility < 3200 m", S::Probability},
    {&f_href_probability_visibility_surface_lt_6400m, nullptr, nullptr, nullptr, "href_prob_visibility_below_6400m",
     "HREF Probability Visibility < 6400 m", S::Probability},
    {&f_href_probability_wind_speed_10m_agl_gt_15p4ms, nullptr, nullptr, nullptr,
     "href_prob_10m_wind_speed_above_15p4ms", "HREF Probability 10m Wind Speed > 15.4 m/s", S::Probability},
    {&f_href_probability_wind_speed_10m_agl_gt_20p6ms, nullptr, nullptr, nullptr,
     "href_prob_10m_wind_speed_above_20p6ms", "HREF Probability 10m Wind Speed > 20.6 m/s", S::Probability},
    {&f_href_probability_wind_speed_10m_agl_gt_25p72ms, nullptr, nullptr, nullptr,
     "href_prob_10m_wind_speed_above_25p72ms", "HREF Probability 10m Wind Speed > 25.72 m/s", S::Probability},
    {&f_sref_probability_temperature_2m_agl_lt_273k, nullptr, nullptr, nullptr, "sref_prob_2m_temperature_below_273k",
     "SREF Probability 2m Temperature < 273 K", S::Probability},
    {&f_sref_probability_temperature_2m_agl_gt_298p8k, nullptr, nullptr, nullptr,
     "sref_prob_2m_temperature_above_298p8k", "SREF Probability 2m Temperature > 298.8 K", S::Probability},
    {&f_sref_probability_temperature_850mb_lt_273k, nullptr, nullptr, nullptr, "sref_prob_850mb_temperature_below_273k",
     "SREF Probability 850mb Temperature < 273 K", S::Probability},
    {&f_sref_probability_visibility_surface_lt_1609m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_1609m",
     "SREF Probability Visibility < 1609 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_402m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_402m",
     "SREF Probability Visibility < 402 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_804m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_804m",
     "SREF Probability Visibility < 804 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_3218m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_3218m",
     "SREF Probability Visibility < 3218 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_4827m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_4827m",
     "SREF Probability Visibility < 4827 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_8046m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_8046m",
     "SREF Probability Visibility < 8046 m", S::Probability},
    {&f_sref_probability_visibility_surface_lt_9654m, nullptr, nullptr, nullptr, "sref_prob_visibility_below_9654m",
     "SREF Probability Visibility < 9654 m", S::Probability},
    {&f_sref_probability_wind_speed_10m_agl_gt_12p89ms, nullptr, nullptr, nullptr,
     "sref_prob_10m_wind_speed_above_12p89ms", "SREF Probability 10m Wind Speed > 12.89 m/s", S::Probability},
    {&f_sref_probability_wind_speed_10m_agl_gt_17p5ms, nullptr, nullptr, nullptr,
     "sref_prob_10m_wind_speed_above_17p5ms", "SREF Probability 10m Wind Speed > 17.5 m/s", S::Probability},
    {&f_sref_probability_wind_speed_10m_agl_gt_25p78ms, nullptr, nullptr, nullptr,
     "sref_prob_10m_wind_speed_above_25p78ms", "SREF Probability 10m Wind Speed > 25.78 m/s", S::Probability},
    {&f_temperature_2m_agl, &f_pressure_reduced_to_mean_sea_level, &f_u_10m_agl, &f_v_10m_agl,
     "2m_temperature_10m_winds", "2m AGL Temperature / 10m Winds", S::Temperature},
    {&f_gefs_mean_temperature_2m_agl, &f_gefs_mean_pressure_reduced_to_mean_sea_level, &f_gefs_mean_u_10m_agl,
     &f_gefs_mean_v_10m_agl, "gefs_avg_2m_temperature_10m_winds", "GEFS 2m AGL Temperature / 10m Winds Mean",
     S::Temperature},
    {&f_gefs_spread_temperature_2m_agl_stddev, nullptr, nullptr, nullptr, "gefs_spr_2m_temperature_stddev",
     "GEFS 2m AGL Temperature Spread", S::Temperature},
    {&f_gefs_mean_relative_humidity_2m_agl, nullptr, nullptr, nullptr, "gefs_avg_2m_relative_humidity",
     "GEFS 2m AGL Relative Humidity Mean", S::Rh},
    {&f_gefs_spread_relative_humidity_2m_agl_stddev, nullptr, nullptr, nullptr, "gefs_spr_2m_relative_humidity_stddev",
     "GEFS 2m AGL Relative Humidity Spread", S::Rh},
    {&f_dewpoint_2m_agl, nullptr, nullptr, nullptr, "2m_dewpoint", "2m AGL Dewpoint", S::Dewpoint},
    {&f_dewpoint_2m_agl, &f_pressure_reduced_to_mean_sea_level, &f_u_10m_agl, &f_v_10m_agl, "2m_dewpoint_10m_winds",
     "2m AGL Dewpoint / 10m Winds", S::Dewpoint},
    {&f_pressure_reduced_to_mean_sea_level, &f_pressure_reduced_to_mean_sea_level, &f_u_10m_agl, &f_v_10m_agl,
     "mslp_10m_winds", "MSLP / 10m Winds", S::Winds},
    {&f_gefs_mean_pressure_reduced_to_mean_sea_level, &f_gefs_mean_pressure_reduced_to_mean_sea_level,
     &f_gefs_mean_u_10m_agl, &f_gefs_mean_v_10m_agl, "gefs_avg_mslp_10m_winds", "GEFS MSLP / 10m Winds Mean", S::Winds},
    {&f_gefs_spread_pressure_reduced_to_mean_sea_level_stddev, nullptr, nullptr, nullptr, "gefs_spr_mslp_stddev",
     "GEFS MSLP Spread", S::Pressure},
    {&f_wind_gust_10m_agl, nullptr, nullptr, nullptr, "10m_wind_gusts", "10m AGL Wind Gusts", S::WindGust},
    {&f_precipitable_water, nullptr, nullptr, nullptr, "precipitable_water", "Precipitable Water",
     S::PrecipitableWater},
    {&f_gefs_mean_precipitable_water, nullptr, nullptr, nullptr, "gefs_avg_precipitable_water",
     "GEFS Precipitable Water Mean", S::PrecipitableWater},
    {&f_gefs_spread_precipitable_water_stddev, nullptr, nullptr, nullptr, "gefs_spr_precipitable_water_stddev",
     "GEFS Precipitable Water Spread", S::PrecipitableWater},
    {&f_total_cloud_cover, nullptr, nullptr, nullptr, "cloud_cover", "Cloud Cover", S::CloudCover},
    {&f_gefs_mean_total_cloud_cover, nullptr, nullptr, nullptr, "gefs_avg_cloud_cover", "GEFS Cloud Cover Mean",
     S::CloudCover},
    {&f_gefs_spread_total_cloud_cover_stddev, nullptr, nullptr, nullptr, "gefs_spr_cloud_cover_stddev",
     "GEFS Cloud Cover Spread", S::CloudCover},
    {&f_low_cloud_cover, nullptr, nullptr, nullptr, "low_cloud_cover", "Low Cloud Cover", S::CloudCover},
    {&f_middle_cloud_cover, nullptr, nullptr, nullptr, "middle_cloud_cover", "Middle Cloud Cover", S::CloudCover},
    {&f_high_cloud_cover, nullptr, nullptr, nullptr, "high_cloud_cover", "High Cloud Cover", S::CloudCover},
    {&f_cloud_cover_levels, nullptr, nullptr, nullptr, "cloud_cover_levels", "Cloud Cover, Levels", S::CloudCover},
    {&f_visibility_surface, nullptr, nullptr, nullptr, "visibility", "Visibility", S::Visibility},
    {&f_simulated_infrared_brightness_temperature, nullptr, nullptr, nullptr, "simulated_ir_satellite",
     "Simulated IR Satellite", S::Satellite},
    {&f_lightning_flash_density, nullptr, nullptr, nullptr, "lightning_flash_density", "Lightning Flash Density",
     S::Lightning},
    {&f_total_qpf, nullptr, nullptr, nullptr, "total_qpf", "Total QPF", S::Qpf},
    {&f_gefs_mean_6h_qpf, nullptr, nullptr, nullptr, "gefs_avg_6h_qpf", "GEFS 6h QPF Mean", S::Qpf},
    {&f_gefs_spread_6h_qpf_stddev, nullptr, nullptr, nullptr, "gefs_spr_6h_qpf_stddev", "GEFS 6h QPF Spread", S::Qpf},
    {&f_one_hour_qpf, nullptr, nullptr, nullptr, "1h_qpf", "1h QPF", S::Qpf},
    {&f_probability_of_precipitation, nullptr, nullptr, nullptr, "probability_of_precipitation",
     "Probability of Precipitation", S::Rh},
    {&f_categorical_rain, nullptr, nullptr, nullptr, "categorical_rain", "Categorical Rain", S::Categorical},
    {&f_categorical_freezing_rain, nullptr, nullptr, nullptr, "categorical_freezing_rain", "Categorical Freezing Rain",
     S::Categorical},
    {&f_categorical_ice_pellets, nullptr, nullptr, nullptr, "categorical_ice_pellets", "Categorical Ice Pellets",
     S::Categorical},
    {&f_categorical_snow, nullptr, nullptr, nullptr, "categorical_snow", "Categorical Snow", S::Categorical},
    {&f_precipitation_type, nullptr, nullptr, nullptr, "precipitation_type", "Precipitation Type", S::Categorical},
    {&f_theta_e_2m_agl, nullptr, &f_u_10m_agl, &f_v_10m_agl, "2m_theta_e_10m_winds", "2m AGL Theta-e / 10m Winds",
     S::Temperature},
    {&f_heat_index_2m_agl, nullptr, nullptr, nullptr, "2m_heat_index", "2m AGL Heat Index", S::Temperature},
    {&f_wind_chill_2m_agl, nullptr, nullptr, nullptr, "2m_wind_chill", "2m AGL Wind Chill", S::Temperature},
    {&f_dewpoint_700mb, &f_height_700mb, &f_u_700mb, &f_v_700mb, "700mb_dewpoint_height_winds",
     "700mb Dewpoint / Height / Winds", S::Dewpoint},
    {&f_dewpoint_850mb, &f_height_850mb, &f_u_850mb, &f_v_850mb, "850mb_dewpoint_height_winds",
     "850mb Dewpoint / Height / Winds", S::Dewpoint},
    {&f_rh_200mb, &f_height_200mb, &f_u_200mb, &f_v_200mb, "200mb_rh_height_winds", "200mb RH / Height / Winds", S::Rh},
    {&f_rh_300mb, &f_height_300mb, &f_u_300mb, &f_v_300mb, "300mb_rh_height_winds", "300mb RH / Height / Winds", S::Rh},
    {&f_rh_500mb, &f_height_500mb, &f_u_500mb, &f_v_500mb, "500mb_rh_height_winds", "500mb RH / Height / Winds", S::Rh},
    {&f_gefs_mean_rh_500mb, &f_gefs_mean_height_500mb, &f_gefs_mean_u_500mb, &f_gefs_mean_v_500mb,
     "gefs_avg_500mb_rh_height_winds", "GEFS 500mb RH / Height / Winds Mean", S::Rh},
    {&f_gefs_spread_rh_500mb_stddev, nullptr, nullptr, nullptr, "gefs_spr_500mb_rh_stddev", "GEFS 500mb RH Spread",
     S::Rh},
    {&f_rh_700mb, &f_height_700mb, &f_u_700mb, &f_v_700mb, "700mb_rh_height_winds", "700mb RH / Height / Winds", S::Rh},
    {&f_rh_850mb, &f_height_850mb, &f_u_850mb, &f_v_850mb, "850mb_rh_height_winds", "850mb RH / Height / Winds", S::Rh},
    {&f_absolute_vorticity_200mb, &f_height_200mb, &f_u_200mb, &f_v_200mb, "200mb_absolute_vorticity_height_winds",
     "200mb Absolute Vorticity / Height / Winds", S::Vorticity},
    {&f_absolute_vorticity_300mb, &f_height_300mb, &f_u_300mb, &f_v_300mb, "300mb_absolute_vorticity_height_winds",
     "300mb Absolute Vorticity / Height / Winds", S::Vorticity},
    {&f_absolute_vorticity_500mb, &f_height_500mb, &f_u_500mb, &f_v_500mb, "500mb_absolute_vorticity_height_winds",
     "500mb Absolute Vorticity / Height / Winds", S::Vorticity},
    {&f_absolute_vorticity_700mb, &f_height_700mb, &f_u_700mb, &f_v_700mb, "700mb_absolute_vorticity_height_winds",
     "700mb Absolute Vorticity / Height / Winds", S::Vorticity},
    {&f_absolute_vorticity_850mb, &f_height_850mb, &f_u_850mb, &f_v_850mb, "850mb_absolute_vorticity_height_winds",
     "850mb Absolute Vorticity / Height / Winds", S::Vorticity},
    {&f_radar_reflectivity_1km_agl, nullptr, nullptr, nullptr, "1km_reflectivity", "1km AGL Reflectivity",
     S::RadarReflectivity},
    {&f_composite_reflectivity, nullptr, nullptr, nullptr, "composite_reflectivity", "Composite Reflectivity",
     S::Reflectivity},
    {&f_composite_reflectivity, &f_updraft_helicity, nullptr, nullptr, "composite_reflectivity_uh",
     "Composite Reflectivity / UH", S::Reflectivity},
    {&f_updraft_helicity, nullptr, nullptr, nullptr, "uh_2to5km", "Updraft Helicity 2-5 km", S::Uh},
    {&f_smoke_mass_density_8m_agl, nullptr, nullptr, nullptr, "smoke_pm25_native", "PM2.5 Smoke", S::Temperature},
    {&f_column_integrated_smoke, nullptr, nullptr, nullptr, "smoke_column", "Column-Integrated Smoke", S::Temperature},
}};

}  // namespace

// A view of a constant array with static storage, so the span and the pointers inside the rows
// stay valid for the whole run. Contour and wind pointers may be null and have to be tested before
// use.
std::span<const PlotRecipe> plot_recipes() { return kRecipes; }
// Has the element type that RecipeFieldBlockers takes, so the whole catalogue can be checked
// against a model without building another list.
std::span<const RecipeFieldSpec* const> recipe_field_specs() { return kFields; }

}  // namespace velmor::models
