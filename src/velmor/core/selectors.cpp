/*
 * Gives fields, levels, statistical products and whole selectors their text forms, hashes
 * selectors, and moves ensemble selectors to and from JSON. Names, slugs and units come from
 * constant tables indexed by enum value, so the order of the rows matters as much as their
 * content. A selector's key and display text share one builder and differ only in separators and
 * in how a layer is written; the debug text is built apart from them. The JSON reader stops at the
 * first error and hands it to the caller.
 */
#include "velmor/core/selectors.hpp"

#include <array>

#include <fmt/format.h>

#include "velmor/core/json.hpp"

namespace velmor::core {
namespace {

// The texts of one field: name goes into the debug form, slug into keys and display text, units to
// callers asking for the field's unit.
struct FieldRow {
  std::string_view name;
  std::string_view slug;
  std::string_view units;
};

// Row n belongs to the CanonicalField whose value is n. Rows must follow the enum's order, since
// nothing checks a row against its field. A row too many does not compile, but a missing one
// leaves an empty row at the end.
constexpr std::array<FieldRow, kCanonicalFieldCount> kFields = {{
    {"Pressure", "pressure", "Pa"},
    {"GeopotentialHeight", "geopotential_height", "gpm"},
    {"Temperature", "temperature", "K"},
    {"RelativeHumidity", "relative_humidity", "%"},
    {"Dewpoint", "dewpoint", "K"},
    {"PressureReducedToMeanSeaLevel", "pressure_reduced_to_mean_sea_level", "Pa"},
    {"AbsoluteVorticity", "absolute_vorticity", "s^-1"},
    {"RelativeVorticity", "relative_vorticity", "s^-1"},
    {"UWind", "u_wind", "m/s"},
    {"VWind", "v_wind", "m/s"},
    {"WindSpeed", "wind_speed", "m/s"},
    {"WindGust", "wind_gust", "m/s"},
    {"TotalCloudCover", "total_cloud_cover", "%"},
    {"LowCloudCover", "low_cloud_cover", "%"},
    {"MiddleCloudCover", "middle_cloud_cover", "%"},
    {"HighCloudCover", "high_cloud_cover", "%"},
    {"PrecipitableWater", "precipitable_water", "kg/m^2"},
    {"TotalPrecipitation", "total_precipitation", "kg/m^2"},
    {"ProbabilityOfPrecipitation", "probability_of_precipitation", "%"},
    {"Visibility", "visibility", "m"},
    {"SimulatedInfraredBrightnessTemperature", "simulated_infrared_brightness_temperature", "K"},
    {"RadarReflectivity", "radar_reflectivity", "dBZ"},
    {"LightningFlashDensity", "lightning_flash_density", "km^-2 day^-1"},
    {"CategoricalRain", "categorical_rain", "0/1"},
    {"CategoricalFreezingRain", "categorical_freezing_rain", "0/1"},
    {"CategoricalIcePellets", "categorical_ice_pellets", "0/1"},
    {"CategoricalSnow", "categorical_snow", "0/1"},
    {"LandSeaMask", "land_sea_mask", "fraction"},
    {"CompositeReflectivity", "composite_reflectivity", "dBZ"},
    {"UpdraftHelicity", "updraft_helicity", "m^2/s^2"},
    {"SmokeMassDensity", "smoke_mass_density", "kg/m^3"},
    {"ColumnIntegratedSmoke", "column_integrated_smoke", "kg/m^2"},
}};

// Indexed by EnsembleStatistic, and also used the other way: the JSON reader casts the position of
// the matched text back to the enum. Reordering it changes both directions.
constexpr std::array<std::string_view, kEnsembleStatisticCount> kStatisticTexts = {
    "mean", "std", "min", "max", "p10", "p50", "p90",
};
// The JSON reader works with positions in this list: 0 is deterministic, 1 is member, 2 is
// statistic. Its branches have to change along with the order here.
constexpr std::array<std::string_view, 3> kEnsembleSelectorNames = {"deterministic", "member", "statistic"};

// Level text with the layer written as "{bottom}{sep}{top}m_agl".
std::string level_text(const VerticalLevel& level, std::string_view layer_sep) {
  switch (level.kind()) {
    case VerticalLevelKind::Surface:
      return "surface";
    case VerticalLevelKind::MeanSeaLevel:
      return "mean_sea_level";
    case VerticalLevelKind::HeightAboveGroundMeters:
      return fmt::format("{}m_agl", level.height_m());
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      // The only level whose text depends on layer_sep. A layer from 1000 to 6000 is
      // "1000m_to_6000m_agl" with the slug's "m_to_" and "1000-6000m_agl" with the display's "-".
      return fmt::format("{}{}{}m_agl", level.bottom_m(), layer_sep, level.top_m());
    case VerticalLevelKind::HybridLevel:
      return fmt::format("hybrid_level_{}", level.hybrid_level());
    case VerticalLevelKind::IsobaricHpa:
      return fmt::format("{}hpa", level.pressure_hpa());
    case VerticalLevelKind::EntireAtmosphere:
      return "entire_atmosphere";
    case VerticalLevelKind::NominalTop:
      return "nominal_top";
  }
  // Reached only when the kind is none of the enumerators above; the text is then empty.
  return {};
}

// Writes the enumerator's name with its raw numbers, where level_text writes a slug: 500 hPa is
// "IsobaricHpa(500)" here and "500hpa" there. Doubled braces in the format strings print as single
// ones.
std::string vertical_level_debug(const VerticalLevel& level) {
  switch (level.kind()) {
    case VerticalLevelKind::Surface:
      return "Surface";
    case VerticalLevelKind::MeanSeaLevel:
      return "MeanSeaLevel";
    case VerticalLevelKind::HeightAboveGroundMeters:
      return fmt::format("HeightAboveGroundMeters({})", level.height_m());
    case VerticalLevelKind::HeightAboveGroundLayerMeters:
      return fmt::format("HeightAboveGroundLayerMeters {{ bottom_m: {}, top_m: {} }}", level.bottom_m(), level.top_m());
    case VerticalLevelKind::HybridLevel:
      return fmt::format("HybridLevel({})", level.hybrid_level());
    case VerticalLevelKind::IsobaricHpa:
      return fmt::format("IsobaricHpa({})", level.pressure_hpa());
    case VerticalLevelKind::EntireAtmosphere:
      return "EntireAtmosphere";
    case VerticalLevelKind::NominalTop:
      return "NominalTop";
  }
  return {};
}

template <class T>
std::string optional_debug(const std::optional<T>& v) {
  // Casting to one signed 64-bit type lets the same format print a limit or a type code as a plain
  // number: a present 0 is "Some(0)", an absent one "None".
  return v ? fmt::format("Some({})", static_cast<std::int64_t>(*v)) : std::string("None");
}

std::string statistical_product_debug(const StatisticalProduct& product) {
  switch (product.kind()) {
    case StatisticalProductKind::Default:
      return "Default";
    case StatisticalProductKind::EnsembleMean:
      return "EnsembleMean";
    case StatisticalProductKind::EnsembleStandardDeviation:
      return "EnsembleStandardDeviation";
    case StatisticalProductKind::EnsembleSpread:
      return "EnsembleSpread";
    case StatisticalProductKind::EnsembleMinimum:
      return "EnsembleMinimum";
    case StatisticalProductKind::EnsembleMaximum:
      return "EnsembleMaximum";
    case StatisticalProductKind::Percentile:
      return fmt::format("Percentile({})", product.percentile_value());
    // Prints all three parts even when absent. Type 1 with only a lower limit of 500 gives
    // Some(1), Some(500) and None in that order.
    case StatisticalProductKind::Probability: {
      const ProbabilitySelection& p = product.probability_selection();
      return fmt::format(
          "Probability(ProbabilitySelection {{ probability_type: {}, lower_limit_milli: {}, "
          "upper_limit_milli: {} }})",
          optional_debug(p.probability_type), optional_debug(p.lower_limit_milli), optional_debug(p.upper_limit_milli));
    }
  }
  return {};
}

// Updates h in place. The old h enters each step through its shifts, so the result depends on the
// order in which words are mixed as well as on the words.
void mix(std::size_t& h, std::uint64_t v) {
  // Combines one word into the running hash (golden-ratio mix).
  h ^= static_cast<std::size_t>(v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Field slug, level text and, unless the product is the default one, the product slug.
std::string selector_text(const FieldSelector& s, std::string_view level_sep, const std::string& level,
                          std::string_view product_sep) {
  std::string out(kFields[static_cast<std::size_t>(s.field)].slug);
  out += level_sep;
  out += level;
  // A default product adds neither separator nor slug, so the text of a plain selector ends with
  // its level.
  if (!s.product.is_default()) {
    out += product_sep;
    out += statistical_product_slug(s.product);
  }
  return out;
}

}  // namespace

// The three lookups index the table without a range check, so field must be a real enumerator. The
// views point at string literals and stay valid for the life of the program.
std::string_view canonical_field_slug(CanonicalField field) { return kFields[static_cast<std::size_t>(field)].slug; }
std::string_view canonical_field_units(CanonicalField field) { return kFields[static_cast<std::size_t>(field)].units; }
std::string_view canonical_field_name(CanonicalField field) { return kFields[static_cast<std::size_t>(field)].name; }

std::string vertical_level_slug(const VerticalLevel& level) { return level_text(level, "m_to_"); }
std::string vertical_level_display(const VerticalLevel& level) { return level_text(level, "-"); }

std::string statistical_product_slug(const StatisticalProduct& product) {
  switch (product.kind()) {
    case StatisticalProductKind::Default:
      return "default";
    case StatisticalProductKind::EnsembleMean:
      return "ensemble_mean";
    case StatisticalProductKind::EnsembleStandardDeviation:
      return "ensemble_stddev";
    case StatisticalProductKind::EnsembleSpread:
      return "ensemble_spread";
    case StatisticalProductKind::EnsembleMinimum:
      return "ensemble_min";
    case StatisticalProductKind::EnsembleMaximum:
      return "ensemble_max";
    case StatisticalProductKind::Percentile:
      // The percentile number goes in without padding: 5 gives "p5" and 90 gives "p90".
      return fmt::format("p{}", product.percentile_value());
    case StatisticalProductKind::Probability: {
      const ProbabilitySelection& p = product.probability_selection();
      std::string out = "prob_";
      // These tests ask whether a part is present, not whether it is nonzero, so a limit of 0
      // still shows. Type 1 with a lower limit of 500 gives "prob_type1_gt_500m"; limits 0 and
      // 1000 without a type give "prob_0m_to_1000m"; nothing set gives "prob_any".
      if (p.probability_type) out += fmt::format("type{}_", *p.probability_type);
      if (p.lower_limit_milli && p.upper_limit_milli)
        out += fmt::format("{}m_to_{}m", *p.lower_limit_milli, *p.upper_limit_milli);
      else if (p.lower_limit_milli)
        out += fmt::format("gt_{}m", *p.lower_limit_milli);
      else if (p.upper_limit_milli)
        out += fmt::format("lt_{}m", *p.upper_limit_milli);
      else
        out += "any";
      return out;
    }
  }
  return {};
}

// Temperature at 2 m is "temperature_2m_agl", and its ensemble mean
// "temperature_2m_agl_ensemble_mean". The parts are joined by the same "_" that occurs inside
// them, so the key is not meant to be split back at that character.
std::string field_selector_key(const FieldSelector& selector) {
  return selector_text(selector, "_", vertical_level_slug(selector.vertical), "_");
}

// The same ensemble mean reads "temperature@2m_agl:ensemble_mean", with separators that set the
// three parts apart.
std::string field_selector_display(const FieldSelector& selector) {
  return selector_text(selector, "@", vertical_level_display(selector.vertical), ":");
}

std::string_view field_selector_units(const FieldSelector& selector) {
  // A probability is a percentage whatever the field, so wind speed in m/s turns into "%". Other
  // products, percentiles included, keep the field's own unit.
  if (selector.product.kind() == StatisticalProductKind::Probability) return "%";
  return canonical_field_units(selector.field);
}

std::string field_selector_debug(const FieldSelector& selector) {
  return fmt::format("FieldSelector {{ field: {}, vertical: {}, product: {} }}", canonical_field_name(selector.field),
                     vertical_level_debug(selector.vertical), statistical_product_debug(selector.product));
}

// Equal selectors give equal hashes because only their own parts are mixed in, in a fixed order.
// Different selectors may still collide, so a table using this must also compare the selectors.
std::size_t field_selector_hash(const FieldSelector& s) {
  std::size_t h = 0xcbf29ce484222325ULL;
  const VerticalLevel& v = s.vertical;
  // The level, percentile and probability accessors are read here whatever the kind, so they have
  // to return something steady for kinds that do not use them.
  const ProbabilitySelection& p = s.product.probability_selection();
  mix(h, static_cast<std::uint64_t>(s.field));
  mix(h, static_cast<std::uint64_t>(v.kind()));
  // Packs the level's numbers into one word: a layer from 1000 to 6000 gives 1000 shifted up by 16
  // bits, combined with 6000. Height, bottom, hybrid level and pressure share the same bits, so it
  // is the kind mixed in just before that tells 500 m from 500 hPa.
  mix(h, (static_cast<std::uint64_t>(v.height_m() | v.bottom_m() | v.hybrid_level() | v.pressure_hpa()) << 16) |
             v.top_m());
  mix(h, static_cast<std::uint64_t>(s.product.kind()));
  mix(h, s.product.percentile_value());
  // Presence counts apart from value: absent and zero differ.
  mix(h, p.probability_type ? 0x100u + *p.probability_type : 0u);
  // An absent limit mixes 1, a present zero the constant itself. The other constant on the upper
  // limit makes the same number enter as a different word there.
  mix(h, p.lower_limit_milli ? static_cast<std::uint64_t>(*p.lower_limit_milli) ^ 0x5bd1e995u : 1u);
  mix(h, p.upper_limit_milli ? static_cast<std::uint64_t>(*p.upper_limit_milli) ^ 0x27d4eb2du : 1u);
  return h;
}

std::string_view ensemble_statistic_text(EnsembleStatistic statistic) {
  return kStatisticTexts[static_cast<std::size_t>(statistic)];
}

// Takes null, the string "deterministic", or an object with exactly one member named after a
// variant. Null is a success holding an empty optional, which callers must tell apart from an
// error. The forms are tried in that order, each chosen by looking at the next character.
std::expected<std::optional<EnsembleSelector>, JsonError> deserialize_ensemble_selector(JsonReader& r) {
  using K = JsonErrorKind;
  auto fail = [](JsonError e) { return std::unexpected(std::move(e)); };
  // Returns the size of the list for an unknown name, so callers compare against the size before
  // using the index.
  auto name_index = [](std::string_view s) {
    std::size_t i = 0;
    while (i < kEnsembleSelectorNames.size() && kEnsembleSelectorNames[i] != s) ++i;
    return i;
  };

  auto null = r.take_null();
  if (!null) return fail(std::move(null.error()));
  if (*null) return std::optional<EnsembleSelector>{};

  int c = r.peek();
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return fail(std::move(s.error()));
    std::size_t i = name_index(*s);
    if (i == 0) return std::optional<EnsembleSelector>{EnsembleSelector::deterministic()};
    // "member" and "statistic" are known names but need a value, so as bare strings they get a
    // type error; the unknown-variant error is kept for names not in the list.
    if (i < kEnsembleSelectorNames.size())
      return fail(r.fix(JsonError::invalid_type("unit variant", "newtype variant")));
    return fail(r.fix(JsonError::unknown_variant(*s, kEnsembleSelectorNames.data(), kEnsembleSelectorNames.size())));
  }
  // The end of the input is tested before the '{', so text that stops here is reported as cut off
  // and not as a wrong character.
  if (c == JsonReader::kEnd) return fail(r.peek_error(K::EofWhileParsingValue));
  if (c != '{') return fail(r.peek_error(K::ExpectedSomeValue));

  if (auto b = r.begin_map("enum EnsembleSelector"); !b) return fail(std::move(b.error()));
  bool first = true;
  auto key = r.next_key(first);
  if (!key) return fail(std::move(key.error()));
  // There are two layers to check: the outer one holds a reading error, the inner one is empty
  // when the object closes without a key.
  if (!*key) return fail(r.peek_error(K::ExpectedSomeValue));  // "{}" names no variant
  // The name is turned into an index before the reader moves on, and the code after the colon uses
  // only the index.
  std::size_t i = name_index(**key);
  if (i == kEnsembleSelectorNames.size())
    return fail(r.fix(JsonError::unknown_variant(**key, kEnsembleSelectorNames.data(), kEnsembleSelectorNames.size())));
  if (auto col = r.colon(); !col) return fail(std::move(col.error()));

  EnsembleSelector out;
  // {"deterministic": null} consumes the null and leaves out as it was built, so a default
  // EnsembleSelector has to be the deterministic one.
  if (i == 0) {
    if (auto n = r.read_null("unit"); !n) return fail(std::move(n.error()));
  } else if (i == 1) {
    // The bound of 0xFFFF handed to the reader is what the cast to 16 bits two lines down relies
    // on to keep the number whole.
    auto n = r.read_unsigned(0xFFFF, "u16");
    if (!n) return fail(std::move(n.error()));
    out = EnsembleSelector::member(static_cast<std::uint16_t>(*n));
  } else {
    // The result is a position in kStatisticTexts and becomes the enum value: "p50" is 5.
    auto s = r.read_variant(kStatisticTexts.data(), kStatisticTexts.size());
    if (!s) return fail(std::move(s.error()));
    out = EnsembleSelector::statistic(static_cast<EnsembleStatistic>(*s));
  }
  // Exactly one member: anything but "}" after it is refused.
  c = r.peek();
  // A comma lands here too, so a second member is refused before its key is read.
  if (c != '}') return fail(r.error(c == JsonReader::kEnd ? K::EofWhileParsingObject : K::ExpectedSomeValue));
  if (auto e = r.end_map(); !e) return fail(std::move(e.error()));
  return std::optional<EnsembleSelector>{out};
}

// Writes the shortest form the reader above accepts: "deterministic" as a bare string,
// {"member":3}, or {"statistic":"p90"}. The reader's object form of deterministic is never
// written, and an absent selector is left to the caller, as this takes a selector and not an
// optional.
void serialize_ensemble_selector(JsonWriter& w, const EnsembleSelector& selector) {
  switch (selector.kind()) {
    case EnsembleSelectorKind::Deterministic:
      w.value("deterministic");
      return;
    case EnsembleSelectorKind::Member:
      w.begin_object().member("member", selector.member_number()).end_object();
      return;
    case EnsembleSelectorKind::Statistic:
      w.begin_object().member("statistic", ensemble_statistic_text(selector.statistic_value())).end_object();
      return;
  }
}

}  // namespace velmor::core
