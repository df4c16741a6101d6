#pragma once
// What a request asked for that the run will not do: keys of a request object that no field
// reads (a misspelt "domian" would otherwise leave the default domain without a word) and
// command-line options that a request file replaces. Each becomes one warning text, for the
// report's "warnings" and a line on standard error.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/json_record.hpp"

namespace velmor::python {

// The key of `keys` nearest to `word` by edit distance (a swap of two neighbours counts as one
// edit), when it is near enough to be a slip of the keyboard: at most a third of the word's
// letters, and at least one. Ties keep the first.
std::optional<std::string_view> nearest_known_word(std::string_view word, std::span<const std::string_view> keys);

// A name from outside as a message repeats it: whole up to kEchoedNameBytes bytes, else its
// first characters (never a character cut in two) and "...", so that a name of megabytes does
// not fill the screen or the report.
inline constexpr std::size_t kEchoedNameBytes = 64;
std::string echoed_name(std::string_view name);
// A lower layer's message that repeats `name` whole, with its first repetition cut so.
std::string with_echoed_name(std::string message, std::string_view name);

// A refused value told with what would have been taken: the refusal, " (did you mean
// `hrrr`?)" when one of `accepted` is near `word` (a slip of the keyboard, or the start of a
// longer word typed short: "temprature" for "temperature_2m_c"), then "; expected one of a, b
// or c", or, for a list too long to print, "; see " and `where` ("velmor capabilities").
// `word` is compared as the caller gives it: normalise it as the parser does first.
std::string with_accepted_words(std::string refusal, std::string_view word, std::span<const std::string_view> accepted,
                                std::string_view where = {});
// The note alone: " (did you mean `hrrr`?)", or nothing when no accepted word is near or two
// are equally near.
std::string did_you_mean_note(std::string_view word, std::span<const std::string_view> accepted);

// "unknown request key `domian` ignored (did you mean `domain`?)" for each top-level key of an
// object text that none of the fields (keys and aliases) reads, in key order; without
// the question when no key is near. Nothing for a text that is not an object.
std::vector<std::string> unknown_request_key_warnings(std::string_view request_json,
                                                      std::span<const core::JsonRecordField> fields);

// What a request text that did not read was meant to hold, where the reader's message does not
// say it: for a text that is no JSON object, "the request is a list; a request is a JSON object
// such as {...}"; for a `cycle_utc` of the wrong type or past 255, that it is a cycle hour, a
// whole number from 0 to 23. Empty otherwise.
std::string request_reading_hint(std::string_view text, const core::JsonError& error);
// The example that hint and the empty request's message give.
inline constexpr std::string_view kRequestExample = "{\"date_yyyymmdd\": \"20240301\"}";
// What the hours of a day are, in a cycle hour's refusals.
inline constexpr std::string_view kCycleHourWords = "a whole number from 0 to 23";
// The member a reader's error stands in, as "key.inner" (empty at the top level or without a
// position).
std::string request_error_key(std::string_view text, const core::JsonError& error);

// "option `--cycle` ignored: the request file replaces the command-line options".
std::string overridden_option_warning(std::string_view option);

// A report's "warnings": the texts, set on a report tree or written as the next member of a
// report being written; a report without any has no such key.
void set_report_warnings(core::JsonValue& report, std::span<const std::string> texts);
void write_report_warnings(core::JsonWriter& w, std::span<const std::string> texts);

// The record read from the text, with the warnings of its unknown keys in `warnings`.
template <class R>
core::JsonResult<R> with_key_warnings(const core::JsonRecord<R>& record, std::string_view text) {
  auto out = record.parse(text);
  if (out) out->warnings = unknown_request_key_warnings(text, record.fields());
  return out;
}

}  // namespace velmor::python
