/*
 * Decides field by field whether a model can serve a plot recipe, and words the reason when it
 * cannot. recipe_field_blocker picks the rules by the field's kind: prefix_rule runs first, then
 * the surface, pressure or native rule, and the first text returned wins. A field that no rule
 * refuses goes on to the support matrix, where selector_supported_for_model intersects the set
 * from product_models with the set from level_field_models. Model sets are bit masks in one 32-bit
 * word, and apart from the cursor in RecipeFieldBlockers nothing here keeps state between calls.
 */
#include "velmor/models/recipe_support.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

#include <fmt/format.h>

namespace velmor::models {
namespace {

using core::CanonicalField;
using core::ModelId;
using core::StatisticalProductKind;
using core::VerticalLevelKind;

using ModelSet = std::uint32_t;

// The enumerator's value is the bit position, so a value of 3 gives 0b1000. Values have to stay
// below 32, the width of ModelSet.
constexpr ModelSet bit(ModelId m) { return ModelSet{1} << static_cast<unsigned>(m); }
// At least one model is needed: a fold over | has no value for an empty pack, so set_of() does not
// compile.
template <class... M>
constexpr ModelSet set_of(M... m) {
  return (bit(m) | ...);
}
// Relies on enumerators running from 0 to kModelCount - 1 without gaps; with a count of 5 this
// would be 0b11111. The count has to stay below 32 for the shift to be defined.
constexpr ModelSet kAll = (ModelSet{1} << core::kModelCount) - 1;
constexpr bool in(ModelSet s, ModelId m) { return (s & bit(m)) != 0; }

// Used twice: pressure_rule words the refusal from it, and level_field_models subtracts it from
// kAll. A model taken out here passes both at once.
constexpr ModelSet kNoIsobaric = set_of(ModelId::Rtma, ModelId::Urma, ModelId::Nbm);
// An HRRR check through this set includes HrrrAk, while surface_rule compares with ModelId::Hrrr
// alone.
constexpr ModelSet kHrrrBoth = set_of(ModelId::Hrrr, ModelId::HrrrAk);
constexpr ModelSet kRrfsTrio = set_of(ModelId::RrfsA, ModelId::RrfsPublic, ModelId::RrfsFireWx);
// The models whose files carry reflectivity and updraft helicity according to level_field_models.
// It shares no model with kNoNative; a model in neither set, such as Hgefs, passes native_rule and
// is refused by the matrix text instead.
constexpr ModelSet kConvective = kHrrrBoth | kRrfsTrio | set_of(ModelId::Refs, ModelId::WrfGdex);
// Models without the native convective, smoke and satellite fields.
constexpr ModelSet kNoNative =
    set_of(ModelId::Gfs, ModelId::Gdas, ModelId::Gefs, ModelId::Aigfs, ModelId::Aigefs, ModelId::EcmwfOpenData,
           ModelId::Aifs, ModelId::Rap, ModelId::Nam, ModelId::Hiresw, ModelId::Href, ModelId::Sref, ModelId::Rtma,
           ModelId::Urma, ModelId::Nbm);
// Refused for absolute vorticity and, through the next set, for pressure-level dewpoint. Heights,
// temperatures, winds and humidity of these models are not affected.
constexpr ModelSet kUnverifiedUpperAir =
    set_of(ModelId::Aigfs, ModelId::Aigefs, ModelId::Rap, ModelId::Nam, ModelId::Hiresw, ModelId::Sref);
// Gdas is added for dewpoint only, so its vorticity fields are still served.
constexpr ModelSet kUnverifiedDewpoint = kUnverifiedUpperAir | bit(ModelId::Gdas);

std::string_view slug(ModelId m) { return core::model_id_slug(m); }

// Whole-key comparison, so "dewpoint_700mb" does not match a longer key that merely contains it.
bool key_is_one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (key == k) return true;
  return false;
}

// Rules 1a and 1c-1i: fields of one model's ensemble or post-processed products asked of
// another model. Native fields are tested by the first three rows only (with rule 1b).
struct PrefixRule {
  std::array<std::string_view, 2> prefixes;  // a second one may be empty
  // The one model that the row lets through; any other model asking for a matching key is refused.
  ModelId owner;
  // Inserted into the message after "is only verified for", so it has to read as a plural noun
  // phrase.
  std::string_view what;
};
// Row order matters in two ways: native fields see just the leading rows, and rule 1b runs between
// the first and the second row. Keys are matched by their own prefix, not by the recipe slug,
// which is spelled differently (href_spread_ against href_sprd_).
constexpr std::array<PrefixRule, 8> kPrefixRules = {{
    {{"refs_spread_", "refs_probability_"}, ModelId::Refs, "REFS enspost fields"},
    {{"href_mean_", ""}, ModelId::Href, "HREF ensprod mean fields"},
    {{"href_probability_", ""}, ModelId::Href, "HREF ensprod probability fields"},
    {{"href_spread_", ""}, ModelId::Href, "HREF ensprod spread fields"},
    {{"gefs_mean_", "gefs_spread_"}, ModelId::Gefs, "GEFS native geavg/gespr fields"},
    {{"aigefs_spread_", ""}, ModelId::Aigefs, "AI-GEFS ensstat spread fields"},
    {{"hgefs_spread_", ""}, ModelId::Hgefs, "HGEFS ensstat spread fields"},
    {{"sref_probability_", ""}, ModelId::Sref, "SREF ensprod probability fields"},
}};
constexpr std::size_t kNativePrefixRules = 3;

// Matching is anchored at the start of the key, so "aigefs_spread_height_500mb_stddev" does not
// hit the "gefs_spread_" row. The empty test is needed because every string starts with an empty
// prefix.
bool has_prefix(std::string_view key, const PrefixRule& rule) {
  for (std::string_view p : rule.prefixes)
    if (!p.empty() && key.starts_with(p)) return true;
  return false;
}

// Walks the rows in order and returns the first refusal. Example: "refs_spread_height_500mb" asked
// of HREF stops at row 0 with the REFS text, while "gefs_mean_u_500mb" asked of HREF passes row 0
// and then gets the HREF text of rule 1b.
std::optional<std::string> prefix_rule(std::string_view key, std::string_view title, ModelId model, bool native) {
  const std::size_t rules = native ? kNativePrefixRules : kPrefixRules.size();
  for (std::size_t i = 0; i < rules; ++i) {
    // Rule 1b, between the REFS rule and the HREF ones: HREF serves only its ensprod fields.
    if (i == 1 && model == ModelId::Href && !key.starts_with("href_spread_") && !key.starts_with("href_probability_") &&
        !key.starts_with("href_mean_"))
      return fmt::format(
          "{} is not yet wired for HREF; HREF support is currently limited to explicit `href_sprd_*`, "
          "`href_prob_*`, and `href_mean_*` ensprod recipes",
          title);
    const PrefixRule& r = kPrefixRules[i];
    // The owner itself falls through to the later rows and, after them, to the rules of the
    // field's kind.
    if (model != r.owner && has_prefix(key, r))
      return fmt::format("{} is only verified for {} right now; do not route this recipe through model '{}'", title,
                         r.what, slug(model));
  }
  return std::nullopt;
}

std::optional<std::string> pressure_rule(std::string_view key, std::string_view title, ModelId model) {
  const std::string_view m = slug(model);
  // Tested before the per-field rules so that models without pressure levels get this text for
  // every pressure field, dewpoint and vorticity included.
  if (in(kNoIsobaric, model))
    return fmt::format(
        "{} requires an isobaric-pressure product; model '{}' is currently wired only through surface/core grids "
        "in velmor v0.5",
        title, m);
  // The model checks run from the most specific text to the general one. This block returns for
  // both keys, so dewpoint never reaches the vorticity rules.
  if (key_is_one_of(key, {"dewpoint_700mb", "dewpoint_850mb"})) {
    if (model == ModelId::Gfs)
      return fmt::format(
          "{} is not present in the GFS 0.25-degree pgrb2 file currently wired by velmor-models; keep it blocked "
          "until a verified direct field or derived dewpoint path is implemented",
          title);
    if (model == ModelId::Gefs)
      return fmt::format(
          "{} is not present in the GEFS 0.5-degree pgrb2ap5 member files currently wired by velmor-models; use "
          "RH/TMP or add derived dewpoint support for this model",
          title);
    if (model == ModelId::EcmwfOpenData)
      return fmt::format(
          "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by velmor-models; use "
          "RH/TMP or add derived dewpoint support for this model",
          title);
    if (in(kUnverifiedDewpoint, model))
      return fmt::format(
          "{} is not verified as a direct pressure-level dewpoint field for model '{}'; use RH/TMP or add a "
          "model-specific derived dewpoint path",
          title, m);
    return std::nullopt;
  }
  if (key_is_one_of(key, {"absolute_vorticity_200mb", "absolute_vorticity_300mb", "absolute_vorticity_500mb",
                          "absolute_vorticity_700mb", "absolute_vorticity_850mb"})) {
    if (model == ModelId::EcmwfOpenData)
      return fmt::format(
          "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by velmor-models", title);
    if (model == ModelId::Aifs)
      return fmt::format("{} is not present in the Earth2Archive AIFS NetCDF schema currently wired by velmor-models",
                         title);
    // Gdas is not in this set, so unlike dewpoint its vorticity goes on to the matrix.
    if (in(kUnverifiedUpperAir, model))
      return fmt::format(
          "{} is not verified for model '{}' in the v0.5 compatibility path; keep vorticity recipes conservative "
          "until the GRIB signature is checked",
          title, m);
  }
  return std::nullopt;
}

// Works on exact keys, so probability fields such as
// "refs_probability_updraft_helicity_2to5km_gt_25" pass through untouched and are settled by the
// prefix rows and the matrix.
std::optional<std::string> native_rule(std::string_view key, std::string_view title, ModelId model) {
  const std::string_view m = slug(model);
  if (key_is_one_of(key, {"updraft_helicity", "composite_reflectivity", "radar_reflectivity_1km_agl"})) {
    if (in(kNoNative, model))
      return fmt::format(
          "{} is not wired for model '{}'; velmor-models only has native convective product fetch planning for "
          "HRRR/RRFS-A right now",
          title, m);
    return std::nullopt;
  }
  if (key_is_one_of(key, {"smoke_mass_density_8m_agl", "column_integrated_smoke"})) {
    if (in(kNoNative, model))
      return fmt::format(
          "{} is only verified and wired for HRRR wrfnat right now; the native smoke GRIB signature is not "
          "verified yet for model '{}'",
          title, m);
    // The RRFS models are absent from kNoNative because they do serve reflectivity and helicity;
    // smoke therefore needs this second check.
    if (in(kRrfsTrio, model))
      return fmt::format(
          "{} is only verified and wired for HRRR wrfnat right now; the native GRIB signature is not verified yet "
          "for model '{}'",
          title, m);
    return std::nullopt;
  }
  // The two sets can be joined here because both groups get the same text.
  if (key == "simulated_infrared_brightness_temperature" && in(kNoNative | kRrfsTrio, model))
    return fmt::format(
        "{} is only verified and wired for HRRR right now; the native GRIB signature is not verified yet for "
        "model '{}'",
        title, m);
  return std::nullopt;
}

// Some keys are refused for every model, with a text that depends at most on whether the model is
// HRRR: theta-e, heat index, wind chill, 1h QPF and lightning. The other checks refuse single
// models and let the rest continue to the matrix.
std::optional<std::string> surface_rule(std::string_view key, std::string_view title, ModelId model) {
  // HrrrAk does not count here and receives the general wording.
  const bool hrrr = model == ModelId::Hrrr;
  if (key == "theta_e_2m_agl")
    return std::string(
        hrrr ? "2m Theta-e is surface-derived rather than native; HRRR exposes it through the derived product "
               "'theta_e_2m_10m_winds' (legacy plot-recipe slug '2m_theta_e_10m_winds'), not as a direct/native "
               "GRIB recipe."
             : "2m Theta-e is surface-derived rather than native; the direct/native recipe registry does not yet "
               "wire the required PSFC/T2/SPFH/U10/V10 dependency bundle into one renderable product");
  if (key == "heat_index_2m_agl")
    return std::string(
        hrrr ? "2m Heat Index is surface-derived rather than native; HRRR exposes it through the derived product "
               "'heat_index_2m' (legacy plot-recipe slug '2m_heat_index'), not as a direct/native GRIB recipe."
             : "2m Heat Index is surface-derived rather than native; the direct/native recipe registry does not yet "
               "wire the required T2/SPFH/U10/V10 dependency bundle into one renderable product");
  if (key == "wind_chill_2m_agl")
    return std::string(
        hrrr ? "2m Wind Chill is surface-derived rather than native; HRRR exposes it through the derived product "
               "'wind_chill_2m' (legacy plot-recipe slug '2m_wind_chill'), not as a direct/native GRIB recipe."
             : "2m Wind Chill is surface-derived rather than native; the direct/native recipe registry does not yet "
               "wire the required T2/U10/V10 dependency bundle into one renderable product");
  if (model == ModelId::Aifs) {
    if (key_is_one_of(key, {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover"}))
      return fmt::format(
          "{} is not present in the current Earth2Archive AIFS NetCDF schema; total cloud cover is available as tcc",
          title);
    if (key_is_one_of(key, {"wind_gust_10m_agl", "visibility_surface"}))
      return fmt::format("{} is not present in the current Earth2Archive AIFS NetCDF schema", title);
  }
  if (model == ModelId::WrfGdex && key == "visibility_surface")
    return std::string(
        "Visibility is not part of the current WRF/GDEX one-off path; no verified wrfout visibility field is "
        "wired yet");
  if (key == "one_hour_qpf")
    return std::string(
        hrrr ? "1h QPF is handled honestly in the HRRR windowed lane as 'qpf_1h' (legacy plot-recipe slug "
               "'1h_qpf'); do not treat it as a native/direct APCP recipe."
             : "1h QPF is not yet exposed as a generic native recipe because APCP accumulation windows vary by "
               "model and forecast hour.");
  if (key == "lightning_flash_density")
    return std::string(
        "Verified HRRR surface files expose LTNGSD at 1 m and 2 m AGL as discipline 0/category 17/number 0 "
        "Lightning Strike Density [m^-2 s^-1], plus LTNG as discipline 0/category 17/number 192 Lightning "
        "[non-dim]; HRRR does not expose the flash-density parameters 2/3/4, so wiring this slug would mislabel "
        "strike density or a lightning flag.");
  // The reverse of the other model checks: NBM is the one model let through.
  if (key == "probability_of_precipitation" && model != ModelId::Nbm)
    return fmt::format(
        "{} is only verified for NBM core APCP probability fields right now; add a model-specific idx/GRIB "
        "signature test before exposing it for '{}'",
        title, slug(model));
  return std::nullopt;
}

// First half of the matrix, by statistical product alone. HREF is missing from Default because it
// serves ensemble products only, and a product kind missing a model here refuses it whatever the
// level says.
ModelSet product_models(StatisticalProductKind kind) {
  switch (kind) {
    case StatisticalProductKind::Default:
      return kAll & ~bit(ModelId::Href);
    case StatisticalProductKind::EnsembleMean:
      return set_of(ModelId::Gefs, ModelId::Href, ModelId::Refs, ModelId::Nbm);
    case StatisticalProductKind::EnsembleStandardDeviation:
      return set_of(ModelId::Gefs, ModelId::Aigefs, ModelId::Hgefs, ModelId::Nbm);
    case StatisticalProductKind::EnsembleSpread:
      return set_of(ModelId::Gefs, ModelId::Aigefs, ModelId::Hgefs, ModelId::Href, ModelId::Refs, ModelId::Nbm);
    case StatisticalProductKind::Probability:
      return set_of(ModelId::Href, ModelId::Refs, ModelId::Sref, ModelId::Nbm);
    case StatisticalProductKind::EnsembleMinimum:
    case StatisticalProductKind::EnsembleMaximum:
    case StatisticalProductKind::Percentile:
      return bit(ModelId::Nbm);
  }
  // Reached only with a value outside the listed kinds; the empty set then refuses every model.
  return 0;
}

// Models whose files carry the field at the level, whatever its statistical product.
ModelSet level_field_models(const core::FieldSelector& s) {
  using F = CanonicalField;
  const core::VerticalLevel& v = s.vertical;
  const F f = s.field;
  auto one_of = [f](std::initializer_list<F> fs) {
    for (F g : fs)
      if (f == g) return true;
    return false;
  };
  switch (v.kind()) {
    case VerticalLevelKind::IsobaricHpa: {
      const std::uint16_t p = v.pressure_hpa();
      // Levels outside these six are refused even for models that have pressure files, so a field
      // at 925 hPa would yield the empty set.
      const bool standard = p == 200 || p == 250 || p == 300 || p == 500 || p == 700 || p == 850;
      if (standard && one_of({F::GeopotentialHeight, F::Temperature, F::RelativeHumidity, F::AbsoluteVorticity,
                              F::UWind, F::VWind}))
        return kAll & ~kNoIsobaric;
      // Dewpoint has its own line because it is accepted at 700 and 850 hPa only, while the other
      // variables hold at all six levels.
      if ((p == 700 || p == 850) && f == F::Dewpoint) return kAll & ~kNoIsobaric;
      return 0;
    }
    case VerticalLevelKind::Surface:
      if (one_of({F::TotalPrecipitation, F::ProbabilityOfPrecipitation, F::Visibility})) return kAll;
      if (one_of({F::CategoricalRain, F::CategoricalFreezingRain, F::CategoricalIcePellets, F::CategoricalSnow}))
        return kHrrrBoth | kRrfsTrio | set_of(ModelId::Gfs, ModelId::Gdas);
      if (f == F::LandSeaMask) return bit(ModelId::EcmwfOpenData);
      return 0;
    case VerticalLevelKind::MeanSeaLevel:
      return f == F::PressureReducedToMeanSeaLevel ? kAll : 0;
    // Heights are matched exactly in metres, and each height accepts its own variables: 2 m
    // temperature is known, 10 m temperature is not.
    case VerticalLevelKind::HeightAboveGroundMeters:
      switch (v.height_m()) {
        case 2:
          return one_of({F::Temperature, F::RelativeHumidity, F::Dewpoint}) ? kAll : 0;
        case 10:
          return one_of({F::UWind, F::VWind, F::WindSpeed, F::WindGust}) ? kAll : 0;
        case 8:
          return f == F::SmokeMassDensity ? kHrrrBoth : 0;
        case 1000:
          return f == F::RadarReflectivity ? kConvective : 0;
        default:
          return 0;
      }
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      // Both bounds must match, so a 0 to 3000 m layer is refused. HREF is added for its helicity
      // probabilities.
      return v.bottom_m() == 2000 && v.top_m() == 5000 && f == F::UpdraftHelicity ? kConvective | bit(ModelId::Href)
                                                                                  : 0;
    case VerticalLevelKind::HybridLevel:
      return v.hybrid_level() >= 1 && v.hybrid_level() <= 50 && one_of({F::Pressure, F::SmokeMassDensity}) ? kHrrrBoth
                                                                                                           : 0;
    // Low, middle and high cloud are looked up at this level too, although their files name
    // separate cloud layers.
    case VerticalLevelKind::EntireAtmosphere:
      if (one_of({F::TotalCloudCover, F::LowCloudCover, F::MiddleCloudCover, F::HighCloudCover, F::PrecipitableWater}))
        return kAll;
      if (f == F::CompositeReflectivity) return kConvective;
      if (f == F::ColumnIntegratedSmoke) return kHrrrBoth;
      return 0;
    case VerticalLevelKind::NominalTop:
      return f == F::SimulatedInfraredBrightnessTemperature ? kHrrrBoth : 0;
  }
  return 0;
}

}  // namespace

bool selector_supported_for_model(const RecipeFieldSpec& field, ModelId model) {
  if (!field.selector) return false;
  // Both halves must contain the model. Example: 500 hPa height as an ensemble mean passes for
  // Gefs, but not for Nbm, which has the product and lacks the level.
  return in(product_models(field.selector->product.kind()), model) && in(level_field_models(*field.selector), model);
}

// The kind chooses which rule set runs, and a rule's reason always takes precedence over the
// matrix text. The key and title in the result are views taken from the field, so the field's
// strings must outlive the blocker.
std::optional<RecipeFieldBlocker> recipe_field_blocker(const RecipeFieldSpec& field, ModelId model) {
  const std::string_view key = field.key;
  const std::string_view title = field.title;
  std::optional<std::string> reason;
  switch (field.kind) {
    case RecipeFieldKind::Surface:
      reason = prefix_rule(key, title, model, false);
      if (!reason) reason = surface_rule(key, title, model);
      break;
    case RecipeFieldKind::Pressure:
      reason = prefix_rule(key, title, model, false);
      if (!reason) reason = pressure_rule(key, title, model);
      break;
    case RecipeFieldKind::Native:
      reason = prefix_rule(key, title, model, true);
      if (!reason) reason = native_rule(key, title, model);
      break;
    // No rules of its own; such a field is judged by its selector alone.
    case RecipeFieldKind::Subhourly:
      break;
  }
  // The missing selector is tested first because the second branch dereferences it to print it.
  if (!reason) {
    if (!field.selector)
      reason = "recipe field does not yet have a velmor-models FieldSelector binding";
    else if (!selector_supported_for_model(field, model))
      reason = fmt::format("selector '{}' is not yet supported for model '{}' by the velmor registry/extractor path",
                           core::field_selector_display(*field.selector), slug(model));
  }
  if (!reason) return std::nullopt;
  return RecipeFieldBlocker{std::move(*reason), key, title};
}

std::optional<RecipeFieldBlocker> RecipeFieldBlockers::next() {
  while (pos_ < fields_.size()) {
    // The cursor moves before the result is examined, so the following call resumes behind the
    // refused field. Once the end is reached, further calls keep returning none.
    if (auto b = recipe_field_blocker(*fields_[pos_++], model_)) return b;
  }
  return std::nullopt;
}

}  // namespace velmor::models
