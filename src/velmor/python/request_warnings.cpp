#include "velmor/python/request_warnings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::python {
namespace {

// Edit distance with adjacent transpositions (optimal string alignment).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string_view> nearest_known_word(std::string_view word, std::span<const std::string_view> keys) {
  // Keys are short; a word far longer is no slip of any of them.
  if (word.size() > 64) return std::nullopt;
  const std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
  std::optional<std::string_view> best;
  std::size_t best_distance = limit + 1;
  for (std::string_view key : keys) {
    const std::size_t d = edit_distance(word, key);
    if (d < best_distance) {
      best = key;
      best_distance = d;
    }
  }
  return best;
}

std::string echoed_name(std::string_view name) {
  if (name.size() <= kEchoedNameBytes) return std::string(name);
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    core::utf8_next(name, pos);
    if (pos > kEchoedNameBytes) break;
    end = pos;
  }
  return std::string(name.substr(0, end)) + "...";
}

std::string with_echoed_name(std::string message, std::string_view name) {
  if (name.size() <= kEchoedNameBytes) return message;
  if (const std::size_t at = message.find(name); at != std::string::npos)
    message.replace(at, name.size(), echoed_name(name));
  return message;
}

namespace {

// Other common spellings of a coordinate's name, which no count of typed letters brings near
// ("lng" is as far from "lon" as from "lat").
constexpr std::pair<std::string_view, std::string_view> kOtherSpellings[] = {
    {"lng", "lon"}, {"long", "lon"}, {"longitude", "lon"}, {"latitude", "lat"}};

// The accepted name `word` is another spelling of, dashes of an option kept ("--lng" is
// "--lon").
std::optional<std::string_view> other_spelling_of(std::string_view word, std::span<const std::string_view> accepted) {
  const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
  const std::string lower = core::ascii_lower(word.substr(dashes));
  for (const auto& [other, name] : kOtherSpellings) {
    if (lower != other) continue;
    const std::string wanted = std::string(word.substr(0, dashes)) + std::string(name);
    for (std::string_view a : accepted)
      if (a == wanted) return a;
  }
  return std::nullopt;
}

}  // namespace

std::string did_you_mean_note(std::string_view word, std::span<const std::string_view> accepted) {
  if (const auto other = other_spelling_of(word, accepted)) return fmt::format(" (did you mean `{}`?)", *other);
  // The nearest of `names`, unless another is as near: two words as near as each other
  // ("goes20" to goes16 and goes19) leave the reader no wiser.
  const auto single_nearest = [&](std::span<const std::string_view> names) -> std::optional<std::size_t> {
    const auto near = nearest_known_word(word, names);
    if (!near) return std::nullopt;
    const std::size_t distance = edit_distance(word, *near);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (edit_distance(word, names[i]) != distance) continue;
      // Equal starts of two different names are as much a tie as two names.
      if (at && accepted[*at] != accepted[i]) return std::nullopt;
      if (!at) at = i;
    }
    return at;
  };
  std::optional<std::size_t> at = single_nearest(accepted);
  // A word typed short of a longer name ("temprature" for "temperature_2m_c") is near the
  // start of that name; a word of a few letters is a start of too many names to tell.
  constexpr std::size_t kShortestStart = 5;
  if (!at && word.size() >= kShortestStart && word.size() <= 64) {
    std::vector<std::string_view> starts;
    for (std::string_view a : accepted) starts.push_back(a.substr(0, std::min(a.size(), word.size())));
    at = single_nearest(starts);
  }
  if (!at || accepted[*at] == word) return {};
  return fmt::format(" (did you mean `{}`?)", accepted[*at]);
}

std::string with_accepted_words(std::string refusal, std::string_view word, std::span<const std::string_view> accepted,
                                std::string_view where) {
  refusal += did_you_mean_note(word, accepted);
  if (!where.empty()) return refusal + "; see " + std::string(where);
  refusal += "; expected ";
  if (accepted.size() > 1) refusal += "one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) refusal += i + 1 == accepted.size() ? " or " : ", ";
    refusal += accepted[i];
  }
  return refusal;
}

std::vector<std::string> unknown_request_key_warnings(std::string_view request_json,
                                                      std::span<const core::JsonRecordField> fields) {
  std::vector<std::string> out;
  auto value = core::JsonValue::parse(request_json);
  if (!value || !value->is_object()) return out;
  std::vector<std::string_view> known, main_keys;
  for (const core::JsonRecordField& f : fields) {
    known.push_back(f.key);
    main_keys.push_back(f.key);
    known.insert(known.end(), f.aliases.begin(), f.aliases.end());
  }
  for (const auto& [key, _] : value->members()) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    // The suggestion is the key the request would be written with, not an alias.
    std::optional<std::string> near;
    if (const auto other = other_spelling_of(key, main_keys)) near = std::string(*other);
    if (!near) near = nearest_known_word(key, main_keys);
    if (!near) near = nearest_known_word(key, known);
    const std::string shown = echoed_name(key);
    out.push_back(near ? fmt::format("unknown request key `{}` ignored (did you mean `{}`?)", shown, *near)
                       : fmt::format("unknown request key `{}` ignored", shown));
  }
  return out;
}

std::string overridden_option_warning(std::string_view option) {
  return fmt::format("option `{}` ignored: the request file replaces the command-line options", option);
}

void set_report_warnings(core::JsonValue& report, std::span<const std::string> texts) {
  if (texts.empty()) return;
  core::JsonValue::Array list(texts.begin(), texts.end());
  report.set("warnings", core::JsonValue(std::move(list)));
}

void write_report_warnings(core::JsonWriter& w, std::span<const std::string> texts) {
  if (texts.empty()) return;
  w.key("warnings").begin_array();
  for (const std::string& text : texts) w.value(text);
  w.end_array();
}

std::string request_error_key(std::string_view text, const core::JsonError& error) {
  std::string path;
  if (!error.has_position()) return path;
  for (const core::JsonOpenContainer& c : core::json_open_containers(text, core::json_error_offset(text, error))) {
    if (!c.object) continue;
    if (!c.in_value) break;
    path += (path.empty() ? "" : ".") + c.key;
  }
  return path;
}

std::string request_reading_hint(std::string_view text, const core::JsonError& error) {
  using K = core::JsonErrorKind;
  if (error.kind() != K::InvalidType && error.kind() != K::InvalidValue) return {};
  const std::string_view trimmed = core::trim_unicode_space(text);
  if (!trimmed.empty() && trimmed.front() != '{') {
    const char c = trimmed.front();
    const std::string_view what = c == '['               ? "a list"
                                  : c == '"'             ? "a text"
                                  : c == 't' || c == 'f' ? "true or false"
                                  : c == 'n'             ? "null"
                                                         : "a number";
    return "the request is " + std::string(what) + "; a request is a JSON object such as " +
           std::string(kRequestExample);
  }
  if (request_error_key(text, error) == "cycle_utc")
    return "`cycle_utc` is a cycle hour: " + std::string(kCycleHourWords);
  return {};
}

}  // namespace velmor::python
