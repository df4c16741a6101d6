/*
 * Reads a sounding column from JSON text and writes the result of rendering one. Text that may
 * hold NaN or Infinity first goes through nonfinite_to_missing, which makes it plain JSON and
 * remembers where the infinities stood; the parse follows, and put_back_infinities then restores
 * them in the column. The steps need that order, because the remembered places are list and index
 * pairs that only mean something in the column read from the rewritten text. One record
 * description serves both the parse and the unknown-key warnings, so the two agree on the accepted
 * keys.
 */
#include "velmor/python/sounding_column.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "velmor/core/json_record.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

namespace {

// The member names in declared order: the array form's elements by position.
constexpr std::string_view kColumnMembers[] = {"pressure_hpa", "height_m_msl", "temperature_c", "dewpoint_c",
                                               "u_ms",         "v_ms",         "omega_pa_s",    "metadata"};

// Where in the column the byte at `offset` stands: " (`key` index i)" inside a member's list,
// " (`key`)" at the member itself, "" elsewhere. A scan of the text read so far, which the
// reader has already taken as well-formed up to there.
std::string column_position(std::string_view text, std::size_t offset) {
  const std::vector<core::JsonOpenContainer> stack = core::json_open_containers(text, offset);
  if (stack.empty()) return {};
  std::string member;
  if (stack[0].object) {
    // Inside the object but not in a value, for example at a key, there is no member to name yet.
    if (!stack[0].in_value) return {};
    member = stack[0].key;
  } else if (stack[0].index < std::size(kColumnMembers)) {
    member = kColumnMembers[stack[0].index];
  }
  if (member.empty()) return {};
  // Only a list directly under a member gets an index. An error at the second element of u_ms
  // gives " (`u_ms` index 1)"; anything within metadata names just the member.
  if (stack.size() >= 2 && !stack[1].object && member != "metadata") {
    return " (`" + member + "` index " + std::to_string(stack[1].index) + ")";
  }
  return " (`" + member + "`)";
}

}  // namespace

namespace {

// The order must match the array in level_list and the first seven names of kColumnMembers: a
// position here is stored as LevelInfinity's list, and in the array form the element's position is
// used directly.
constexpr std::string_view kLevelLists[] = {"pressure_hpa", "height_m_msl", "temperature_c", "dewpoint_c",
                                            "u_ms",         "v_ms",         "omega_pa_s"};

std::vector<double>* level_list(SoundingColumn& c, std::size_t list) {
  std::vector<double>* lists[] = {&c.pressure_hpa, &c.height_m_msl, &c.temperature_c, &c.dewpoint_c,
                                  &c.u_ms,         &c.v_ms,         &c.omega_pa_s};
  return list < std::size(lists) ? lists[list] : nullptr;
}

}  // namespace

// Entries whose list or index does not exist in the column are skipped.
void put_back_infinities(SoundingColumn& column, const std::vector<LevelInfinity>& infinities) {
  for (const LevelInfinity& f : infinities) {
    std::vector<double>* list = level_list(column, f.list);
    if (list != nullptr && f.index < list->size()) (*list)[f.index] = f.value;
  }
}

// Rewrites the text in place and returns the infinities it replaced. For {"u_ms":[1,Infinity,NaN]}
// the text becomes {"u_ms":[1,-9999,-9999]} and one entry comes back: list 4, index 1, plus
// infinity. The NaN leaves no entry, so it stays -9999. Commas are kept, so element positions do
// not shift.
std::vector<LevelInfinity> nonfinite_to_missing(std::string& text) {
  std::vector<LevelInfinity> infinities;
  std::size_t inner_index = 0;
  std::string out;
  out.reserve(text.size());
  // Where the scan stands: bracket depth, and at depth 1 the member being read (the key in the
  // object form, the position in the array form), for the metadata's numbers become null (an
  // absent latitude is no place at -9999) while the level lists' become -9999.
  std::size_t depth = 0;
  bool top_array = false;
  std::size_t top_index = 0;
  std::string top_key, last_string;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"') {
      const std::size_t start = i;
      // Strings are copied whole, so a station called "NaN" is untouched. The character after a
      // backslash is skipped, or an escaped quote would end the string early.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      out.append(text, start, i - start + 1);
      last_string = text.substr(start + 1, i - start - 1);
      continue;
    }
    if (ch == '{' || ch == '[') {
      if (depth == 0) top_array = ch == '[';
      ++depth;
      // Each container opened directly under the top level starts counting from 0 again; commas
      // deeper than depth 2 are not counted.
      if (depth == 2) inner_index = 0;
    } else if (ch == '}' || ch == ']') {
      if (depth > 0) --depth;
    } else if (ch == ',' && depth == 1) {
      ++top_index;
    } else if (ch == ',' && depth == 2) {
      ++inner_index;
    } else if (ch == ':' && depth == 1) {
      // The key is taken at the colon because last_string also picks up string values; only the
      // string just before a depth 1 colon is a key.
      top_key = last_string;
    }
    // Position 7 is metadata in the array form, after the seven level lists.
    const bool in_metadata = depth >= 1 && (top_array ? top_index == 7 : top_key == "metadata");
    const std::string_view rest = std::string_view(text).substr(i);
    bool replaced = false;
    for (std::string_view token :
         {std::string_view("-Infinity"), std::string_view("Infinity"), std::string_view("NaN")}) {
      if (rest.starts_with(token)) {
        out += in_metadata ? "null" : "-9999";
        if (!in_metadata && depth == 2 && token != "NaN") {
          std::size_t list = top_index;
          if (!top_array) {
            list = static_cast<std::size_t>(std::find(std::begin(kLevelLists), std::end(kLevelLists), top_key) -
                                            std::begin(kLevelLists));
          }
          const double inf = std::numeric_limits<double>::infinity();
          // An unknown key makes the search return the end, 7, so nothing is recorded for it
          // although its text was replaced.
          if (list < std::size(kLevelLists)) infinities.push_back({list, inner_index, token[0] == '-' ? -inf : inf});
        }
        // One less than the token's length, since the loop's own step moves past the last
        // character.
        i += token.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += ch;
  }
  text = std::move(out);
  return infinities;
}

namespace {

// Built once, on first use. The field order is also the array form's order, so it must stay in
// step with kColumnMembers, or errors would name the wrong member.
const core::JsonRecord<SoundingColumn>& sounding_column_record() {
  using core::json_field;
  using C = SoundingColumn;
  static const core::JsonRecord<C> rec(
      "SoundingColumn", {
                            json_field("pressure_hpa", &C::pressure_hpa),
                            json_field("height_m_msl", &C::height_m_msl),
                            json_field("temperature_c", &C::temperature_c),
                            json_field("dewpoint_c", &C::dewpoint_c),
                            json_field("u_ms", &C::u_ms),
                            json_field("v_ms", &C::v_ms),
                            json_field("omega_pa_s", &C::omega_pa_s).defaulted(),
                            json_field("metadata", &C::metadata, deserialize_sounding_metadata).defaulted(),
                        });
  return rec;
}

}  // namespace

std::vector<std::string> sounding_column_key_warnings(std::string_view text) {
  return unknown_request_key_warnings(text, sounding_column_record().fields());
}

std::expected<SoundingColumn, HandlerError> parse_sounding_column(std::string_view text) {
  const core::JsonRecord<SoundingColumn>& rec = sounding_column_record();
  auto column = rec.parse(text);
  if (!column) {
    const core::JsonError& e = column.error();
    const std::string where = e.line() == 0 ? std::string() : column_position(text, core::json_error_offset(text, e));
    return std::unexpected(HandlerError::value("Invalid sounding column: " + e.message() + where));
  }
  return std::move(*column);
}

// The level count is the length of pressure_hpa alone. The renderer and warnings members keep
// their initial values here.
SoundingRenderResult sounding_render_result(const SoundingColumn& column, std::string output_path) {
  SoundingRenderResult r;
  r.output_path = std::move(output_path);
  r.levels = column.pressure_hpa.size();
  r.station_id = column.metadata.station_id;
  r.valid_time = column.metadata.valid_time;
  return r;
}

std::string serialize_sounding_render_result(const SoundingRenderResult& result) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("renderer", result.renderer);
  w.member("output_path", result.output_path);
  w.member("levels", result.levels);
  w.member("station_id", result.station_id);
  w.member("valid_time", result.valid_time);
  w.member("warnings", result.warnings);
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
