/*
 * Turns model, source and cycle text into the shared identifiers and back, and builds the errors
 * for core values that fail their checks. Two constant tables hold the text forms, with a row's
 * index equal to the enum value, so a search turns text into an id and the slug and name functions
 * go back by plain indexing. User text is trimmed and lowercased before it meets the slugs and
 * aliases, while variant names are compared exactly. A cycle passes a digit, a calendar and an
 * hour check before a CycleSpec is made.
 */
#include "velmor/core/ids.hpp"

#include "velmor/core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace velmor::core {
namespace {

// The initializer_list only refers to its strings, so a copied row still points at the table's
// alias array; that works because both tables have static storage.
struct NameRow {
  std::string_view name;
  std::string_view slug;
  std::initializer_list<std::string_view> aliases;
};

// Rows must stand in the order of ModelId, as the index is cast to the enum: Gfs is row 2 and
// enumerator 2. A row too many does not compile, but a row too few does, and leaves an empty one
// at the end. Slugs and aliases must be lowercase, since parse_model_id lowercases its input.
const std::array<NameRow, kModelCount> kModels = {{
    {"Hrrr", "hrrr", {}},
    {"HrrrAk", "hrrr-ak", {"hrrrak", "hrrr_ak", "hrrr-alaska", "hrrr_alaska"}},
    {"Gfs", "gfs", {"gfs-0p25", "gfs_0p25", "gfs-0.25", "gfs_0.25"}},
    {"Gdas", "gdas", {"gdas-0p25", "gdas_0p25", "gdas-0.25", "gdas_0.25"}},
    {"Gefs", "gefs", {"gefs-ens", "gefs_ens", "gefs-ensemble"}},
    {"Aigfs", "aigfs", {"ai-gfs", "ai_gfs"}},
    {"Aigefs", "aigefs", {"ai-gefs", "ai_gefs"}},
    {"Hgefs", "hgefs", {"hybrid-gefs", "hybrid_gefs", "hybrid-ai-gefs", "hybrid_ai_gefs"}},
    {"EcmwfOpenData",
     "ecmwf-open-data",
     {"ecmwf_open_data", "ecmwf", "ifs", "ecmwf-ifs", "ecmwf_ifs", "euro", "european"}},
    {"Aifs", "aifs", {"aifsv2", "aifs-v2", "aifs-single", "aifs_single", "aifs_single_v2", "aifs-single-1.1"}},
    {"Rap", "rap", {}},
    {"Nam", "nam", {}},
    {"Hiresw", "hiresw", {"hires", "hires-window", "hires_window"}},
    {"Href", "href", {"hrefconus", "href-conus", "href_conus"}},
    {"Sref", "sref", {}},
    {"Rtma", "rtma", {"rtma2p5", "rtma-2p5", "rtma_2p5"}},
    {"Urma", "urma", {"urma2p5", "urma-2p5", "urma_2p5"}},
    {"Nbm", "nbm", {"blend", "national-blend", "national_blend"}},
    {"RrfsA", "rrfs-a", {"rrfsa", "rrfs_a"}},
    {"RrfsPublic", "rrfs-public", {"rrfspublic", "rrfs_public", "rrfs-prototype", "rrfs_prototype"}},
    {"Refs", "refs", {"rrfs-ensemble", "rrfs_ensemble"}},
    {"RrfsFireWx", "rrfs-firewx", {"rrfsfirewx", "rrfs_firewx", "firewx", "fire-weather"}},
    {"WrfGdex", "wrf", {"wrfgdex", "wrf-gdex", "wrf_gdex", "wrf-arw", "wrf_arw"}},
}};

// The same rule of order holds against SourceId. The word ecmwf is a slug here and an alias of
// EcmwfOpenData above, so the parser called settles its meaning.
const std::array<NameRow, kSourceCount> kSources = {{
    {"Aws", "aws", {}},
    {"Nomads", "nomads", {}},
    {"Google", "google", {}},
    {"Azure", "azure", {}},
    {"Ecmwf", "ecmwf", {}},
    {"Ncei", "ncei", {}},
    {"Gdex", "gdex", {}},
    {"AifsInference",
     "aifs-inference",
     {"aifsinference", "aifs_inference", "aifsv2-inference", "aifsv2_inference", "inferenced-aifs", "inferenced_aifs"}},
    {"Earth2Archive", "earth2-archive", {"earth2", "earth2archive", "earth2_archive"}},
}};

std::string trim_lower(std::string_view text) { return ascii_lower(trim_unicode_space(text)); }

// Returns the first row whose slug or alias equals the text, so an alias repeated in a later row
// would not be reached. gfs_0p25 matches in row 2 and gives ModelId::Gfs.
template <typename Id, std::size_t N>
std::optional<Id> lookup_text(const std::array<NameRow, N>& rows, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].slug == text) return static_cast<Id>(i);
    for (std::string_view alias : rows[i].aliases) {
      if (alias == text) return static_cast<Id>(i);
    }
  }
  return std::nullopt;
}

// Compares the variant name only: Gfs is found, gfs and the aliases are not.
template <typename Id, std::size_t N>
std::optional<Id> lookup_name(const std::array<NameRow, N>& rows, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].name == name) return static_cast<Id>(i);
  }
  return std::nullopt;
}

bool is_leap(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// An unsigned decimal part of a date; one leading plus sign is tolerated.
std::optional<unsigned> read_part(std::string_view part) {
  // Only one sign goes: from_chars reads no plus itself, so ++5 fails, and a lone plus is caught
  // as empty below.
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Both tests are needed: from_chars stops without an error at the first byte that is no digit,
  // so 2x would otherwise read as 2.
  if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

// In these factories the message is for people, while operator== compares the kind and the debug
// text. A payload value left out of the debug text would make different errors equal.
CoreError CoreError::invalid_grid_shape(std::size_t nx, std::size_t ny) {
  return {Kind::InvalidGridShape, fmt::format("invalid grid shape: nx={}, ny={}", nx, ny),
          fmt::format("InvalidGridShape {{ nx: {}, ny: {} }}", nx, ny)};
}
CoreError CoreError::invalid_field_data_length(std::size_t expected, std::size_t actual) {
  return {Kind::InvalidFieldDataLength, fmt::format("invalid field data length: expected {}, got {}", expected, actual),
          fmt::format("InvalidFieldDataLength {{ expected: {}, actual: {} }}", expected, actual)};
}
CoreError CoreError::unknown_model(std::string text) {
  return {Kind::UnknownModel, fmt::format("unknown model '{}'", text), fmt::format("UnknownModel({:?})", text)};
}
CoreError CoreError::unknown_source(std::string text) {
  return {Kind::UnknownSource, fmt::format("unknown source '{}'", text), fmt::format("UnknownSource({:?})", text)};
}
CoreError CoreError::invalid_cycle_date(std::string text) {
  return {Kind::InvalidCycleDate, fmt::format("invalid cycle date '{}', expected YYYYMMDD", text),
          fmt::format("InvalidCycleDate({:?})", text)};
}
CoreError CoreError::invalid_cycle_hour(std::uint8_t hour) {
  return {Kind::InvalidCycleHour, fmt::format("invalid cycle hour {}, expected 0..23", hour),
          fmt::format("InvalidCycleHour({})", hour)};
}
CoreError CoreError::invalid_time_stamp(std::string text) {
  return {Kind::InvalidTimeStamp, fmt::format("invalid UTC timestamp '{}', expected YYYY-MM-DDTHH:MM:SSZ", text),
          fmt::format("InvalidTimeStamp({:?})", text)};
}
CoreError CoreError::invalid_forecast_hour(std::uint16_t hour) {
  return {Kind::InvalidForecastHour, fmt::format("invalid forecast hour {}", hour),
          fmt::format("InvalidForecastHour({})", hour)};
}
CoreError CoreError::empty_pressure_levels() {
  return {Kind::EmptyPressureLevels, "pressure-level volume requires at least one level", "EmptyPressureLevels"};
}
CoreError CoreError::invalid_pressure_level(std::size_t index, float value) {
  // A NaN level becomes the text NaN, so two such errors compare equal although NaN does not equal
  // itself.
  std::string v = format_f32_plain(value);
  return {Kind::InvalidPressureLevel, fmt::format("invalid pressure level at index {}: {}", index, v),
          fmt::format("InvalidPressureLevel {{ index: {}, value: {} }}", index, v)};
}
CoreError CoreError::empty_hybrid_levels() {
  return {Kind::EmptyHybridLevels, "hybrid-level volume requires at least one level", "EmptyHybridLevels"};
}
CoreError CoreError::invalid_hybrid_level(std::size_t index, std::uint16_t value) {
  return {Kind::InvalidHybridLevel, fmt::format("invalid hybrid level at index {}: {}", index, value),
          fmt::format("InvalidHybridLevel {{ index: {}, value: {} }}", index, value)};
}

std::string format_f32_plain(float value) {
  // NaN and the infinities leave first, as their text has no exponent part to split off below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back to the same float, laid out without an exponent. (The
  // fixed form alone would print every digit of a large float's exact binary value.)
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  int exponent = 0;
  // from_chars takes a minus but no plus, so the plus of e+03 is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The branches place the point by the exponent. 0.05 is digits 5, exponent -2, giving 0., one
  // zero and 5. 1500 is digits 15, exponent 3, giving 15 and two zeros. 12.5 is digits 125,
  // exponent 1, giving 12, a point and 5.
  const int n = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

// The error carries the trimmed, lowercased key, not the caller's spelling.
std::expected<ModelId, CoreError> parse_model_id(std::string_view text) {
  std::string key = trim_lower(text);
  if (auto id = lookup_text<ModelId>(kModels, key)) return *id;
  return std::unexpected(CoreError::unknown_model(std::move(key)));
}

std::expected<SourceId, CoreError> parse_source_id(std::string_view text) {
  std::string key = trim_lower(text);
  if (auto id = lookup_text<SourceId>(kSources, key)) return *id;
  return std::unexpected(CoreError::unknown_source(std::move(key)));
}

// The slug and name functions index without a check, so the id must be a real enumerator. The
// views point at string literals and stay valid for the whole run.
std::string_view model_id_slug(ModelId id) { return kModels[static_cast<std::size_t>(id)].slug; }
std::string_view source_id_slug(SourceId id) { return kSources[static_cast<std::size_t>(id)].slug; }
std::string_view model_id_name(ModelId id) { return kModels[static_cast<std::size_t>(id)].name; }
std::string_view source_id_name(SourceId id) { return kSources[static_cast<std::size_t>(id)].name; }
std::optional<ModelId> model_id_from_name(std::string_view name) { return lookup_name<ModelId>(kModels, name); }
std::optional<SourceId> source_id_from_name(std::string_view name) { return lookup_name<SourceId>(kSources, name); }

std::string_view analysis_kind_slug(AnalysisKind kind) {
  switch (kind) {
    case AnalysisKind::SurfaceAnalysis:
      return "surface_analysis";
    case AnalysisKind::PressureAnalysis:
      return "pressure_analysis";
    case AnalysisKind::NativeAnalysis:
      return "native_analysis";
  }
  // Reached only by a value that is no enumerator.
  return "";
}

std::expected<void, CoreError> parse_cycle_date(std::string_view date) {
  auto bad = [&] { return std::unexpected(CoreError::invalid_cycle_date(std::string(date))); };
  if (date.size() != 8) return bad();
  for (char c : date) {
    // Where char is signed, bytes from 0x80 up are negative; the cast lets the comparison catch
    // them.
    if (static_cast<unsigned char>(c) >= 0x80) return bad();
  }
  // read_part allows a plus, so 2000+1+5 passes here as year 2000, month 1, day 5; new_cycle_spec
  // refuses it by its digit check.
  auto year = read_part(date.substr(0, 4));
  auto month = read_part(date.substr(4, 2));
  auto day = read_part(date.substr(6, 2));
  if (!year || !month || !day) return bad();
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which month 0 or 13 would take out of bounds.
  if (*month < 1 || *month > 12) return bad();
  // February has 29 days in 2000 and 28 in 1900.
  unsigned days = kDays[*month - 1] + ((*month == 2 && is_leap(*year)) ? 1 : 0);
  if (*day < 1 || *day > days) return bad();
  return {};
}

// The caller's string is moved from on success and in the length and digit errors, so treat it as
// spent after the call. Date faults are reported before a bad hour.
std::expected<CycleSpec, CoreError> new_cycle_spec(std::string&& date, std::uint8_t hour) {
  if (date.size() != 8) return std::unexpected(CoreError::invalid_cycle_date(std::move(date)));
  for (char c : date) {
    if (c < '0' || c > '9') return std::unexpected(CoreError::invalid_cycle_date(std::move(date)));
  }
  if (auto ok = parse_cycle_date(date); !ok) return std::unexpected(ok.error());
  if (hour >= 24) return std::unexpected(CoreError::invalid_cycle_hour(hour));
  return CycleSpec{std::move(date), hour};
}

// The temporary std::string selects the rvalue overload, so this does not call itself.
std::expected<CycleSpec, CoreError> new_cycle_spec(std::string_view date, std::uint8_t hour) {
  return new_cycle_spec(std::string(date), hour);
}

}  // namespace velmor::core
