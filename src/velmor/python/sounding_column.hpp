#pragma once
// The sounding column a caller passes to the sounding functions, and the result they answer
// with. The reader checks shape and JSON kinds only; level counts, order, values no air has and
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
// "Invalid sounding column: <reader's message at line L column C>", followed by
// " (`key` index i)" when the failure lies inside one of the lists.
std::expected<SoundingColumn, HandlerError> parse_sounding_column(std::string_view text);

// "unknown request key `omega_pa_sec` ignored (did you mean `omega_pa_s`?)" for each top-level
// key of the column text that no member reads.
std::vector<std::string> sounding_column_key_warnings(std::string_view text);

// The bare NaN, Infinity and -Infinity that Python's json.dumps writes for non-finite floats,
// outside strings, become the missing-value marker -9999 in the level lists and null (absent)
// in the metadata: in a column passed as a Python object a NaN or an infinity is a missing
// value (JSON text cannot hold them). The infinities of the level lists are answered, so that
// they can be put back after parsing and named in the analysis's warnings as values no air has.
struct LevelInfinity {
  std::size_t list = 0;  // 0 pressure_hpa ... 5 v_ms, 6 omega_pa_s
  std::size_t index = 0;
  double value = 0.0;
};
std::vector<LevelInfinity> nonfinite_to_missing(std::string& text);
void put_back_infinities(SoundingColumn& column, const std::vector<LevelInfinity>& infinities);

// The same text in every result.
inline constexpr std::string_view kSoundingRendererText = "velmor-sounding native Skew-T renderer";

struct SoundingRenderResult {
  std::string renderer{kSoundingRendererText};
  std::string output_path;   // as the caller gave it
  std::uint64_t levels = 0;  // entries of pressure_hpa
  std::string station_id;
  std::string valid_time;
  // What the analysis changed in the column to use it: levels left out, dew points capped.
  std::vector<std::string> warnings;
  bool operator==(const SoundingRenderResult&) const = default;
};

// The result filled from a column after its image is written.
SoundingRenderResult sounding_render_result(const SoundingColumn& column, std::string output_path);

// Indented JSON, all six members in order (warnings last), no newline after the closing brace.
std::string serialize_sounding_render_result(const SoundingRenderResult& result);

}  // namespace velmor::python
