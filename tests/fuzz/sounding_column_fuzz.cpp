// Sounding columns as callers send them, through the analysis and, for a few, the pages: a JSON
// object of level lists ("pressure_hpa", "height_m_msl", "temperature_c", "dewpoint_c", "u_ms",
// "v_ms", "omega_pa_s"; null for a gap, so gaps reach the analysis as NaN), radiosonde
// placeholder rows (-9999) and levels out of order included, with a "metadata" object. A
// column with "draw": true is also drawn: the composed page and the native page over it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/core/json.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/native/native_page.hpp"
#include "velmor/sounding/page/compositor.hpp"

namespace {

using velmor::core::JsonValue;

// More levels than any archive's column: the analysis walks each level a few times over.
constexpr std::size_t kMaxLevels = 400;

std::optional<double> number_of(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::UInt:
      return double(v.as_uint());
    case JsonValue::Kind::Int:
      return double(v.as_int());
    case JsonValue::Kind::Double:
      return v.as_double();
    default:
      return std::nullopt;
  }
}

// A list of numbers, null (or anything else) read as a gap; none past kMaxLevels.
std::vector<double> levels(const JsonValue& column, std::string_view key) {
  std::vector<double> out;
  const JsonValue* list = column.find(key);
  if (!list || !list->is_array()) return out;
  for (const JsonValue& v : list->as_array()) {
    if (out.size() == kMaxLevels) break;
    out.push_back(number_of(v).value_or(std::numeric_limits<double>::quiet_NaN()));
  }
  return out;
}

std::optional<double> number_member(const JsonValue* object, std::string_view key) {
  const JsonValue* v = object ? object->find(key) : nullptr;
  return v ? number_of(*v) : std::nullopt;
}

std::string text_member(const JsonValue* object, std::string_view key) {
  const JsonValue* v = object ? object->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sounding = velmor::sounding;
  auto parsed = JsonValue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed->is_object()) return 0;
  const JsonValue& column = *parsed;
  const std::vector<double> pressure = levels(column, "pressure_hpa"), height = levels(column, "height_m_msl"),
                            temperature = levels(column, "temperature_c"), dewpoint = levels(column, "dewpoint_c"),
                            u = levels(column, "u_ms"), v = levels(column, "v_ms"),
                            omega = levels(column, "omega_pa_s");
  const JsonValue* meta = column.find("metadata");
  if (meta && !meta->is_object()) meta = nullptr;
  sounding::ColumnMetadata metadata{
      text_member(meta, "station_id"),           text_member(meta, "valid_time"),
      number_member(meta, "latitude_deg"),       number_member(meta, "longitude_deg"),
      number_member(meta, "elevation_m"),        number_member(meta, "box_radius_lat_deg"),
      number_member(meta, "box_radius_lon_deg"), std::nullopt};
  if (meta && meta->find("sample_method")) metadata.sample_method = text_member(meta, "sample_method");
  const sounding::ColumnInput input{pressure, height, temperature, dewpoint, u, v, omega, metadata};

  auto analysis = sounding::analyze_sounding_column(input);
  if (!analysis) {
    (void)analysis.error().message();
    return 0;
  }
  const JsonValue* draw = column.find("draw");
  if (!draw || !draw->is_bool() || !draw->as_bool()) return 0;
  const std::vector<std::uint8_t> page = sounding::render_sounding_image(*analysis);
  velmor::fuzz::require(page.size() > 8, "the composed page is no PNG");
  auto native = sounding::native::render_native_sounding_page(page, analysis->profile, analysis->parameters,
                                                              analysis->ecape, analysis->metadata);
  velmor::fuzz::require(native.has_value(), "the native page over a composed page failed");
  return 0;
}
