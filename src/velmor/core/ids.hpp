#pragma once
// Model, source and cycle identifiers shared by every layer, with their text forms.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::core {

enum class ModelId : std::uint8_t {
  Hrrr,
  HrrrAk,
  Gfs,
  Gdas,
  Gefs,
  Aigfs,
  Aigefs,
  Hgefs,
  EcmwfOpenData,
  Aifs,
  Rap,
  Nam,
  Hiresw,
  Href,
  Sref,
  Rtma,
  Urma,
  Nbm,
  RrfsA,
  RrfsPublic,
  Refs,
  RrfsFireWx,
  WrfGdex,
};
inline constexpr std::size_t kModelCount = 23;

enum class SourceId : std::uint8_t {
  Aws,
  Nomads,
  Google,
  Azure,
  Ecmwf,
  Ncei,
  Gdex,
  AifsInference,
  Earth2Archive,
};
inline constexpr std::size_t kSourceCount = 9;

enum class AnalysisKind : std::uint8_t { SurfaceAnalysis, PressureAnalysis, NativeAnalysis };

struct CycleSpec {
  std::string date_yyyymmdd;
  std::uint8_t hour_utc = 0;
  bool operator==(const CycleSpec&) const = default;
};

struct ModelRunRequest {
  ModelId model = ModelId::Hrrr;
  CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::string product;
  bool operator==(const ModelRunRequest&) const = default;
};

// The error of the core types: one kind per variant, payload kept for debug output.
class CoreError {
 public:
  enum class Kind : std::uint8_t {
    InvalidGridShape,
    InvalidFieldDataLength,
    UnknownModel,
    UnknownSource,
    InvalidCycleDate,
    InvalidCycleHour,
    InvalidTimeStamp,
    InvalidForecastHour,
    EmptyPressureLevels,
    InvalidPressureLevel,
    EmptyHybridLevels,
    InvalidHybridLevel,
  };

  static CoreError invalid_grid_shape(std::size_t nx, std::size_t ny);
  static CoreError invalid_field_data_length(std::size_t expected, std::size_t actual);
  static CoreError unknown_model(std::string text);
  static CoreError unknown_source(std::string text);
  static CoreError invalid_cycle_date(std::string text);
  static CoreError invalid_cycle_hour(std::uint8_t hour);
  static CoreError invalid_time_stamp(std::string text);
  static CoreError invalid_forecast_hour(std::uint16_t hour);
  static CoreError empty_pressure_levels();
  static CoreError invalid_pressure_level(std::size_t index, float value);
  static CoreError empty_hybrid_levels();
  static CoreError invalid_hybrid_level(std::size_t index, std::uint16_t value);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Variant name and payload, e.g. UnknownModel("gfs-x") or InvalidGridShape { nx: 0, ny: 3 }.
  const std::string& debug() const { return debug_; }
  bool operator==(const CoreError& o) const { return kind_ == o.kind_ && debug_ == o.debug_; }

 private:
  CoreError(Kind kind, std::string message, std::string debug)
      : kind_(kind), message_(std::move(message)), debug_(std::move(debug)) {}
  Kind kind_;
  std::string message_;
  std::string debug_;
};

std::expected<ModelId, CoreError> parse_model_id(std::string_view text);
std::expected<SourceId, CoreError> parse_source_id(std::string_view text);
std::string_view model_id_slug(ModelId id);
std::string_view source_id_slug(SourceId id);
std::string_view analysis_kind_slug(AnalysisKind kind);
// Variant names: the JSON form of each value.
std::string_view model_id_name(ModelId id);
std::string_view source_id_name(SourceId id);
// Exact, case-sensitive lookup of a variant name.
std::optional<ModelId> model_id_from_name(std::string_view name);
std::optional<SourceId> source_id_from_name(std::string_view name);

std::expected<void, CoreError> parse_cycle_date(std::string_view date);
std::expected<CycleSpec, CoreError> new_cycle_spec(std::string_view date, std::uint8_t hour);
std::expected<CycleSpec, CoreError> new_cycle_spec(std::string&& date, std::uint8_t hour);

// Shortest text that reads back to the same float; integral values without a point, NaN as NaN.
std::string format_f32_plain(float value);

}  // namespace velmor::core
