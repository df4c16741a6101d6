#pragma once
// The sounding column a caller passes to the sounding functions, and the result they answer
// with. The reader checks shape and JSON kinds only; level counts, order, finiteness and
// dewpoints are checked by the sounding analysis afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/python/bridge.hpp"
#include "velmor/python/records.hpp"

namespace velmor::python {

// One profile, lowest level first.
struct SoundingColumn {
  std::vector<double> pressure_hpa;
  std::vector<double> height_m_msl;
  std::vector<double> temperature_c;
  std::vector<double> dewpoint_c;
  std::vector<double> u_ms;
  std::vector<double> v_ms;
  std::vector<double> omega_pa_s;  // empty when not given
  SoundingMetadata metadata;       // the default record when not given
  bool operator==(const SoundingColumn&) const = default;
};

// The six level lists are required, the last two may be left off (in either form); null for
// any member, or inside a list, is refused. A failure is a value error
// "Invalid sounding column: <reader's message at line L column C>".
std::expected<SoundingColumn, HandlerError> parse_sounding_column(std::string_view text);

// The same text in every result.
inline constexpr std::string_view kSoundingRendererText = "velmor-sounding native Skew-T renderer";

struct SoundingRenderResult {
  std::string renderer{kSoundingRendererText};
  std::string output_path;   // as the caller gave it
  std::uint64_t levels = 0;  // entries of pressure_hpa
  std::string station_id;
  std::string valid_time;
  bool operator==(const SoundingRenderResult&) const = default;
};

// The result filled from a column after its image is written.
SoundingRenderResult sounding_render_result(const SoundingColumn& column, std::string output_path);

// Indented JSON, all five members in order, no newline after the closing brace.
std::string serialize_sounding_render_result(const SoundingRenderResult& result);

}  // namespace velmor::python
