#pragma once
// What to read from a model run, independent of file format: a physical quantity at a
// vertical level in one statistical form (FieldSelector), and which output of an ensemble
// archive a request reads (EnsembleSelector). Plain constexpr values, so constant tables
// (the plot-recipe catalogue) can hold them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::core {

class JsonError;
class JsonReader;
class JsonWriter;

// Declaration order is stored by index in decoded-field cache payloads: never reorder.
enum class CanonicalField : std::uint8_t {
  Pressure,
  GeopotentialHeight,
  Temperature,
  RelativeHumidity,
  Dewpoint,
  PressureReducedToMeanSeaLevel,
  AbsoluteVorticity,
  RelativeVorticity,
  UWind,
  VWind,
  WindSpeed,
  WindGust,
  TotalCloudCover,
  LowCloudCover,
  MiddleCloudCover,
  HighCloudCover,
  PrecipitableWater,
  TotalPrecipitation,
  ProbabilityOfPrecipitation,
  Visibility,
  SimulatedInfraredBrightnessTemperature,
  RadarReflectivity,
  LightningFlashDensity,
  CategoricalRain,
  CategoricalFreezingRain,
  CategoricalIcePellets,
  CategoricalSnow,
  LandSeaMask,
  CompositeReflectivity,
  UpdraftHelicity,
  SmokeMassDensity,
  ColumnIntegratedSmoke,
};
inline constexpr std::size_t kCanonicalFieldCount = 32;

// "geopotential_height", ... (also the display form).
std::string_view canonical_field_slug(CanonicalField field);
// Units given to decoded fields of the quantity: "gpm", "K", "%", "km^-2 day^-1", ...
std::string_view canonical_field_units(CanonicalField field);
// Variant name for debug output: "GeopotentialHeight".
std::string_view canonical_field_name(CanonicalField field);

// Stored by index in decoded-field cache payloads: never reorder.
enum class VerticalLevelKind : std::uint8_t {
  Surface,
  MeanSeaLevel,
  HeightAboveGroundMeters,
  HeightAboveGroundLayerMeters,
  HybridLevel,
  IsobaricHpa,
  EntireAtmosphere,
  NominalTop,
};

// A level kind with its payload. Payload slots a kind does not use stay zero, so the
// defaulted comparison compares exactly kind and payload.
class VerticalLevel {
 public:
  constexpr VerticalLevel() = default;
  static constexpr VerticalLevel surface() { return VerticalLevel(VerticalLevelKind::Surface, 0, 0); }
  static constexpr VerticalLevel mean_sea_level() { return VerticalLevel(VerticalLevelKind::MeanSeaLevel, 0, 0); }
  static constexpr VerticalLevel height_above_ground(std::uint16_t m) {
    return VerticalLevel(VerticalLevelKind::HeightAboveGroundMeters, m, 0);
  }
  // The two heights are kept as given; no order between them is enforced.
  static constexpr VerticalLevel layer_above_ground(std::uint16_t bottom_m, std::uint16_t top_m) {
    return VerticalLevel(VerticalLevelKind::HeightAboveGroundLayerMeters, bottom_m, top_m);
  }
  static constexpr VerticalLevel hybrid(std::uint16_t level) {
    return VerticalLevel(VerticalLevelKind::HybridLevel, level, 0);
  }
  static constexpr VerticalLevel isobaric(std::uint16_t hpa) {
    return VerticalLevel(VerticalLevelKind::IsobaricHpa, hpa, 0);
  }
  static constexpr VerticalLevel entire_atmosphere() {
    return VerticalLevel(VerticalLevelKind::EntireAtmosphere, 0, 0);
  }
  static constexpr VerticalLevel nominal_top() { return VerticalLevel(VerticalLevelKind::NominalTop, 0, 0); }

  constexpr VerticalLevelKind kind() const { return kind_; }
  // Payloads; zero for kinds that do not carry them.
  constexpr std::uint16_t height_m() const { return kind_ == VerticalLevelKind::HeightAboveGroundMeters ? a_ : 0; }
  constexpr std::uint16_t bottom_m() const { return kind_ == VerticalLevelKind::HeightAboveGroundLayerMeters ? a_ : 0; }
  constexpr std::uint16_t top_m() const { return b_; }
  constexpr std::uint16_t hybrid_level() const { return kind_ == VerticalLevelKind::HybridLevel ? a_ : 0; }
  constexpr std::uint16_t pressure_hpa() const { return kind_ == VerticalLevelKind::IsobaricHpa ? a_ : 0; }

  constexpr bool operator==(const VerticalLevel&) const = default;

 private:
  constexpr VerticalLevel(VerticalLevelKind kind, std::uint16_t a, std::uint16_t b) : kind_(kind), a_(a), b_(b) {}
  VerticalLevelKind kind_ = VerticalLevelKind::Surface;
  std::uint16_t a_ = 0;
  std::uint16_t b_ = 0;
};

// "surface", "2m_agl", "0m_to_6000m_agl", "hybrid_level_1", "500hpa", ...
std::string vertical_level_slug(const VerticalLevel& level);
// As the slug, except a layer reads "0-6000m_agl".
std::string vertical_level_display(const VerticalLevel& level);

// Limits are thousandths of the field's unit.
struct ProbabilitySelection {
  std::optional<std::uint8_t> probability_type;
  std::optional<std::int64_t> lower_limit_milli;
  std::optional<std::int64_t> upper_limit_milli;
  constexpr bool operator==(const ProbabilitySelection&) const = default;
};

enum class StatisticalProductKind : std::uint8_t {
  Default,
  EnsembleMean,
  EnsembleStandardDeviation,
  EnsembleSpread,
  EnsembleMinimum,
  EnsembleMaximum,
  Percentile,
  Probability,
};

// The form of a field: plain, an ensemble statistic, a percentile or a probability.
class StatisticalProduct {
 public:
  constexpr StatisticalProduct() = default;
  // A form without payload (a Percentile or Probability built this way has an empty one).
  constexpr StatisticalProduct(StatisticalProductKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  static constexpr StatisticalProduct percentile(std::uint8_t p) {
    StatisticalProduct s(StatisticalProductKind::Percentile);
    s.percentile_ = p;
    return s;
  }
  static constexpr StatisticalProduct probability(ProbabilitySelection sel) {
    StatisticalProduct s(StatisticalProductKind::Probability);
    s.probability_ = sel;
    return s;
  }

  constexpr StatisticalProductKind kind() const { return kind_; }
  constexpr bool is_default() const { return kind_ == StatisticalProductKind::Default; }
  constexpr std::uint8_t percentile_value() const { return percentile_; }
  constexpr const ProbabilitySelection& probability_selection() const { return probability_; }

  constexpr bool operator==(const StatisticalProduct&) const = default;

 private:
  StatisticalProductKind kind_ = StatisticalProductKind::Default;
  std::uint8_t percentile_ = 0;
  ProbabilitySelection probability_;
};

// "default", "ensemble_mean", "p90", "prob_gt_254m", "prob_type1_1000m_to_5000m", "prob_any", ...
std::string statistical_product_slug(const StatisticalProduct& product);

struct FieldSelector {
  CanonicalField field = CanonicalField::Pressure;
  VerticalLevel vertical;
  StatisticalProduct product;
  constexpr bool operator==(const FieldSelector&) const = default;
};

// "temperature_2m_agl", "temperature_2m_agl_ensemble_mean": a file-name component of the
// decoded-field cache and the lookup key of decoded fields. Not sanitised.
std::string field_selector_key(const FieldSelector& selector);
// "temperature@2m_agl", "wind_speed@0-6000m_agl", "temperature@2m_agl:p90".
std::string field_selector_display(const FieldSelector& selector);
// "%" for every probability, else the quantity's units.
std::string_view field_selector_units(const FieldSelector& selector);
// FieldSelector { field: Temperature, vertical: HeightAboveGroundMeters(2), product: Percentile(90) }
std::string field_selector_debug(const FieldSelector& selector);
std::size_t field_selector_hash(const FieldSelector& selector);

enum class EnsembleStatistic : std::uint8_t { Mean, Std, Min, Max, P10, P50, P90 };
inline constexpr std::size_t kEnsembleStatisticCount = 7;
// "mean", "std", "min", "max", "p10", "p50", "p90": the JSON form and the folder label.
std::string_view ensemble_statistic_text(EnsembleStatistic statistic);

enum class EnsembleSelectorKind : std::uint8_t { Deterministic, Member, Statistic };

class EnsembleSelector {
 public:
  constexpr EnsembleSelector() = default;
  static constexpr EnsembleSelector deterministic() { return {}; }
  static constexpr EnsembleSelector member(std::uint16_t n) {
    EnsembleSelector s;
    s.kind_ = EnsembleSelectorKind::Member;
    s.member_ = n;
    return s;
  }
  static constexpr EnsembleSelector statistic(EnsembleStatistic stat) {
    EnsembleSelector s;
    s.kind_ = EnsembleSelectorKind::Statistic;
    s.statistic_ = stat;
    return s;
  }

  constexpr EnsembleSelectorKind kind() const { return kind_; }
  constexpr std::uint16_t member_number() const { return member_; }
  constexpr EnsembleStatistic statistic_value() const { return statistic_; }

  constexpr bool operator==(const EnsembleSelector&) const = default;

 private:
  EnsembleSelectorKind kind_ = EnsembleSelectorKind::Deterministic;
  std::uint16_t member_ = 0;
  EnsembleStatistic statistic_ = EnsembleStatistic::Mean;
};

// JSON: "deterministic", {"member": n}, {"statistic": "p90"} (or {"statistic": {"p90": null}}).
// Null reads as absent; names are case-sensitive.
std::expected<std::optional<EnsembleSelector>, JsonError> deserialize_ensemble_selector(JsonReader& reader);
void serialize_ensemble_selector(JsonWriter& writer, const EnsembleSelector& selector);

}  // namespace velmor::core

template <>
struct std::hash<velmor::core::FieldSelector> {
  std::size_t operator()(const velmor::core::FieldSelector& s) const noexcept {
    return velmor::core::field_selector_hash(s);
  }
};
