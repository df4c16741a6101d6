/*
 * Turns inventory text into entries, picks entries by variable and level, and works out the byte
 * range each picked message occupies. The steps run in that order: parse_idx, find_idx_entries,
 * then idx_byte_ranges with the same entry list. A selection holds references into that list, so
 * the list must outlive it and must not be resized in between. Lines that cannot be parsed are
 * dropped without an error.
 */
#include "velmor/download/idx.hpp"

#include "velmor/core/text.hpp"
#include "velmor/download/text.hpp"

namespace velmor::download {
namespace {

using core::trim_unicode_space;
using detail::parse_plain_u32;
using detail::parse_plain_u64;

std::string_view strip_trailing_colons(std::string_view s) {
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first marker of "acc", "avg", "max", "min" that stands as a word inside the forecast
// text (" acc ") or at its end (" acc"), case-insensitively.
std::optional<std::string> find_statistic(std::string_view forecast) {
  const std::string lower = core::ascii_lower(forecast);
  // The order of this list decides, not the position in the text: "1 max 2 avg" gives "avg". A
  // marker needs a space before it, so one that opens the text does not count.
  for (std::string_view marker : {"acc", "avg", "max", "min"}) {
    std::string inner = " " + std::string(marker) + " ";
    std::string tail = " " + std::string(marker);
    // The size test comes first because the unsigned subtraction would wrap on a text shorter than
    // the marker.
    bool ends = lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    if (lower.find(inner) != std::string::npos || ends) return std::string(marker);
  }
  return std::nullopt;
}

// "0-6 hr": a word with "-" whose next word begins with "hr" and is at least two characters.
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_forecast_range(std::string_view forecast) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < forecast.size()) {
    while (i < forecast.size() && is_ascii_space(forecast[i])) ++i;
    std::size_t start = i;
    while (i < forecast.size() && !is_ascii_space(forecast[i])) ++i;
    if (i > start) words.push_back(forecast.substr(start, i - start));
  }
  // Written as w + 1 < size so that an empty word list ends the loop at once; size - 1 would wrap.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    std::string_view word = words[w];
    std::string_view next = words[w + 1];
    if (word.find('-') == std::string_view::npos || next.size() < 2 || next.substr(0, 2) != "hr") continue;
    std::size_t dash = word.find('-');
    // A second dash, as in "1-2-3", rules out this word only; later words are still tried.
    if (word.find('-', dash + 1) != std::string_view::npos) continue;
    auto first = parse_plain_u32(word.substr(0, dash));
    auto second = parse_plain_u32(word.substr(dash + 1));
    if (first && second) return std::pair{*first, *second};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ensemble_member_of(std::string_view field) {
  field = strip_trailing_colons(trim_unicode_space(field));
  if (field.substr(0, 4) != "ENS=") return std::nullopt;
  // Leading plus signs and then minus signs are dropped, so "ENS=+3" and "ENS=-3" both give member
  // 3.
  std::string_view rest = field.substr(4);
  while (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  return parse_plain_u32(rest);
}

std::optional<IdxEntry> parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  // At most seven cuts are made, so an eighth field takes the rest of the line with its colons. A
  // line needs five colons to reach the six fields required below.
  while (fields.size() < 7) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    fields.push_back(line.substr(0, colon));
    line.remove_prefix(colon + 1);
  }
  fields.push_back(line);
  if (fields.size() < 6) return std::nullopt;

  IdxEntry entry;
  // Only the part before a dot counts: "12.1" and "12.2" both become message 12. Without a dot,
  // find returns npos and the whole field is kept.
  std::string_view number = fields[0].substr(0, fields[0].find('.'));
  auto message_number = parse_plain_u32(number);
  auto offset = parse_plain_u64(fields[1]);
  if (!message_number || !offset) return std::nullopt;
  entry.message_number = *message_number;
  entry.byte_offset = *offset;
  std::string_view date = fields[2];
  if (date.substr(0, 2) == "d=") date.remove_prefix(2);
  entry.date = date;
  entry.variable = fields[3];
  entry.level = fields[4];
  entry.forecast = strip_trailing_colons(fields[5]);
  // When several trailing fields name a member, the last one that parses wins; other fields leave
  // it untouched.
  for (std::size_t k = 6; k < fields.size(); ++k) {
    if (auto member = ensemble_member_of(fields[k])) entry.ensemble_member = member;
  }
  entry.statistic = find_statistic(entry.forecast);
  entry.forecast_range = find_forecast_range(entry.forecast);
  return entry;
}

}  // namespace

std::vector<IdxEntry> parse_idx(std::string_view text) {
  std::vector<IdxEntry> entries;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. Adding 1 to npos would wrap to 0, remove nothing and loop
    // forever, hence the separate case.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

IdxSelection find_idx_entries(const std::vector<IdxEntry>& entries, std::string_view pattern) {
  // The variable must match exactly, the level only contain what follows the first colon: "TMP:2
  // m" takes TMP at "2 m above ground". With no colon, or nothing after it, any level passes.
  std::size_t colon = pattern.find(':');
  std::string_view variable = pattern.substr(0, colon);
  IdxSelection selected;
  for (const IdxEntry& entry : entries) {
    if (entry.variable != variable) continue;
    if (colon != std::string_view::npos && entry.level.find(pattern.substr(colon + 1)) == std::string::npos) {
      continue;
    }
    selected.push_back(std::cref(entry));
  }
  return selected;
}

std::vector<ByteRange> idx_byte_ranges(const std::vector<IdxEntry>& entries, const IdxSelection& selected) {
  std::vector<ByteRange> ranges;
  ranges.reserve(selected.size());
  for (const IdxEntry& entry : selected) {
    ByteRange range{entry.byte_offset, ByteRange::kOpenEnd};
    for (const IdxEntry& other : entries) {
      // Takes the first larger offset in list order, which is the nearest one only if entries
      // ascend by offset. With offsets 0, 100, 100, 250, both entries at 100 get 100-249, since
      // equal offsets are passed over, and the one at 250 keeps the open end.
      if (other.byte_offset > entry.byte_offset) {
        range.end = other.byte_offset - 1;
        break;
      }
    }
    ranges.push_back(range);
  }
  return ranges;
}

}  // namespace velmor::download
