/*
 * Turns command line words into checked values, explains errors in a JSON request and reads the
 * request file itself. The option readers share one path: take_option_value moves the word index
 * onto the value, a text parser checks it, and a failure comes back as a message naming the option
 * and the typed text. The list readers split at commas and apply the same text parsers to the
 * pieces. For a request, read_request_file yields bounded UTF-8 text, and request_json_error_text
 * rewrites a reader's error on such text in plain words with its key and position. Failures are
 * returned as text; nothing is printed here.
 */
#include "velmor/python/cli/option_values.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <unistd.h>

#include <fmt/format.h>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a value that does not read is told, in the user's words rather than a parser's.
constexpr std::string_view kExpectedWholeNumber = "expected a whole number, 0 or more";
constexpr std::string_view kExpectedNumber = "expected a number";
constexpr std::string_view kExpectedCycleHour = "expected a whole number from 0 to 23";

std::string invalid_value(std::string_view option, std::string_view value, std::string_view why) {
  std::string out = "invalid ";
  out += option;
  out += " value '";
  out += value;
  out += "': ";
  out += why;
  return out;
}

// T sets the upper bound: 300 for a std::uint8_t is refused with "expected a whole number from 0
// to 255" before the cast, so the cast cannot lose bits.
template <class T>
CliResult<T> unsigned_option(CliWords& words, std::string_view option) {
  auto value = take_option_value(words, option);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = parse_unsigned_text(*value, std::numeric_limits<T>::max());
  if (!parsed) return std::unexpected(invalid_value(option, *value, parsed.error()));
  return static_cast<T>(*parsed);
}

// Only `a` is lowered, so `b` has to be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == b;
}

// Splits at every ",", empty pieces included.
std::vector<std::string_view> comma_pieces(std::string_view text) {
  // "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so the callers decide
  // whether an empty piece is an error. The pieces are views into `text` and must not outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string component_error(std::string_view option, std::string_view what, std::string_view piece,
                            std::string_view why) {
  std::string out = "invalid ";
  out += option;
  out += " ";
  out += what;
  out += " '";
  out += piece;
  out += "': ";
  out += why;
  return out;
}

}  // namespace

std::string unknown_option_text(std::string_view command, std::string_view word,
                                std::span<const std::string_view> options) {
  std::string out = "unknown " + std::string(command) + " option '" + echoed_name(word) + "'";
  // "--date=20261216": the option is known, the joined form is not.
  if (const std::size_t eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
    const std::string_view option = word.substr(0, eq);
    // A joined word whose name is not a known option falls through to the spelling hint, which
    // gets the whole word.
    if (std::find(options.begin(), options.end(), option) != options.end())
      return out + " (an option and its value are two words: " + std::string(option) + " " +
             echoed_name(word.substr(eq + 1)) + ")";
  }
  return out + did_you_mean_note(word, options);
}

// On success the index rests on the value, so the caller's loop must still advance by one. The
// next word is taken whatever it looks like: "--kind --limit" yields "--limit" as the kind. With
// no word left the index stays where it was.
CliResult<std::string> take_option_value(CliWords& words, std::string_view option) {
  if (words.index + 1 >= words.words.size()) return std::unexpected(std::string(option) + " requires a value");
  ++words.index;
  return words.words[words.index];
}

// Takes one optional "+" and then digits alone, so "-1", "1.5", " 7" and an empty text are
// refused, while "007" reads as 7. Callers that allow surrounding space trim it first.
CliResult<std::uint64_t> parse_unsigned_text(std::string_view text, std::uint64_t largest) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
    return std::unexpected(std::string(kExpectedWholeNumber));
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap even when `largest` is the 64-bit maximum.
    // With largest 255 and value 25, a next digit 5 compares 25 with 250 / 10 = 25 and passes,
    // while 6 compares it with 249 / 10 = 24 and fails. `largest` must be at least 9, or the
    // subtraction itself would wrap.
    if (value > (largest - d) / 10)
      return std::unexpected(fmt::format("expected a whole number from 0 to {}", largest));
    value = value * 10 + d;
  }
  return value;
}

// Checks the grammar by hand before std::from_chars converts, because the sign, the words for
// infinity and NaN, and the result for a number out of range are decided here. Infinity and NaN
// count as read values; a caller that needs a finite number has to check for it.
CliResult<double> parse_float_text(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(kExpectedNumber));
  std::string_view body = text;
  bool negative = false;
  // from_chars takes no leading "+", so the sign is stripped here and applied to the result. A
  // second sign, as in "+-5", stops the scan before any digit and is refused.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // Mantissa: digits, an optional point and digits, at least one digit; then an exponent.
  // Where the first non-zero digit stands tells an overflow from an underflow when the value
  // is out of range.
  std::size_t i = 0, digits = 0;
  // first_int and first_frac hold the position, counted from 1, of the first non-zero digit in its
  // part, and 0 when it is not there. "0.001" ends with int_digits 1, first_int 0 and first_frac
  // 3.
  long int_digits = 0, frac_digits = 0, first_int = 0, first_frac = 0;
  bool seen_nonzero = false, after_point = false;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (is_digit(c)) {
      ++digits;
      if (after_point) {
        ++frac_digits;
      } else {
        ++int_digits;
      }
      if (c != '0' && !seen_nonzero) {
        seen_nonzero = true;
        (after_point ? first_frac : first_int) = after_point ? frac_digits : int_digits;
      }
    } else if (c == '.' && !after_point) {
      after_point = true;
    } else {
      break;
    }
  }
  // Refuses "", "." and "e5" after the sign, while "5." and ".5" pass with one digit.
  if (digits == 0) return std::unexpected(std::string(kExpectedNumber));
  long exponent = 0;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::unexpected(std::string(kExpectedNumber));
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    if (i >= body.size()) return std::unexpected(std::string(kExpectedNumber));
    for (; i < body.size(); ++i) {
      if (!is_digit(body[i])) return std::unexpected(std::string(kExpectedNumber));
      // Digits past the cap are still checked but no longer added, so the exponent stays below
      // 1,000,000,000 and fits a 32-bit long however many digits are typed.
      if (exponent < 100'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  double value = 0.0;
  const char* last = body.data() + body.size();
  auto res = std::from_chars(body.data(), last, value, std::chars_format::general);
  // from_chars reports too large and too small with the same code and leaves `value` unchanged, so
  // the digits scanned above have to tell which it was.
  if (res.ec == std::errc::result_out_of_range) {
    if (!seen_nonzero) return sign * 0.0;
    // The decimal power of the first non-zero digit: "123e400" gives 3 - 1 = 2, and "0.001e-400"
    // gives -3. With the exponent added, 402 means infinity and -403 means zero, both with the
    // typed sign.
    const long power = first_int > 0 ? int_digits - first_int : -first_frac;
    return power + exponent > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  // The whole body must be consumed, so a number followed by other text is not cut short and
  // accepted.
  if (res.ec != std::errc() || res.ptr != last) return std::unexpected(std::string(kExpectedNumber));
  return sign * value;
}

CliResult<std::uint8_t> parse_u8_option(CliWords& words, std::string_view option) {
  return unsigned_option<std::uint8_t>(words, option);
}
CliResult<std::uint8_t> parse_cycle_option(CliWords& words, std::string_view option) {
  constexpr std::uint64_t kLastCycleHour = 23;
  auto value = take_option_value(words, option);
  if (!value) return std::unexpected(std::move(value.error()));
  // Whatever the word holds (a sign, an exponent, 300), the hours a day has are what it takes.
  auto parsed = parse_unsigned_text(*value, kLastCycleHour);
  if (!parsed) return std::unexpected(invalid_value(option, *value, kExpectedCycleHour));
  return static_cast<std::uint8_t>(*parsed);
}
CliResult<std::uint16_t> parse_u16_option(CliWords& words, std::string_view option) {
  return unsigned_option<std::uint16_t>(words, option);
}
CliResult<std::uint32_t> parse_u32_option(CliWords& words, std::string_view option) {
  return unsigned_option<std::uint32_t>(words, option);
}
CliResult<std::uint64_t> parse_u64_option(CliWords& words, std::string_view option) {
  return unsigned_option<std::uint64_t>(words, option);
}
CliResult<std::uint32_t> parse_image_side_option(CliWords& words, std::string_view option) {
  auto value = take_option_value(words, option);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = parse_unsigned_text(*value, kLargestImageSidePx);
  // 0 is read here and refused by the canvas check, which names both sides; the sides a map can
  // have start at 1.
  if (!parsed)
    return std::unexpected(
        invalid_value(option, *value, fmt::format("expected a whole number from 1 to {}", kLargestImageSidePx)));
  return static_cast<std::uint32_t>(*parsed);
}
CliResult<std::uint64_t> parse_count_option(CliWords& words, std::string_view option) {
  auto value = take_option_value(words, option);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = parse_unsigned_text(*value, std::numeric_limits<std::uint64_t>::max());
  if (!parsed) return std::unexpected(invalid_value(option, *value, parsed.error()));
  // parse_unsigned_text bounds a number from above only, so zero needs its own refusal and
  // message.
  if (*parsed == 0) return std::unexpected(invalid_value(option, *value, "expected a whole number, 1 or more"));
  return *parsed;
}

CliResult<double> parse_f64_option(CliWords& words, std::string_view option) {
  auto value = take_option_value(words, option);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = parse_float_text(*value);
  if (!parsed) return std::unexpected(invalid_value(option, *value, parsed.error()));
  return *parsed;
}

// Appends to what `list` already holds, so calls for a repeated option add up. " a, ,b" adds "a"
// and "b": blank pieces are dropped without an error, and duplicates stay.
void extend_comma_list(std::vector<std::string>& list, std::string_view text) {
  for (std::string_view piece : comma_pieces(text)) {
    std::string_view trimmed = core::trim_unicode_space(piece);
    if (!trimmed.empty()) list.emplace_back(trimmed);
  }
}

// Reads as many numbers as there are pieces, in the order typed; neither their count nor their
// order or finiteness is checked here. An empty piece, as in "1,,2", is an error, and the message
// quotes the piece untrimmed.
CliResult<std::vector<double>> parse_bounds_option(std::string_view value) {
  std::vector<double> out;
  for (std::string_view piece : comma_pieces(value)) {
    auto v = parse_float_text(core::trim_unicode_space(piece));
    if (!v) return std::unexpected(component_error("--bounds", "component", piece, v.error()));
    out.push_back(*v);
  }
  return out;
}

// Keeps the typed order and any duplicates, and knows no ranges: "3-6" fails because "-" is no
// digit. parse_hour_ranges is the reader that expands and sorts.
CliResult<std::vector<std::uint16_t>> parse_hour_component_list(std::string_view option, std::string_view value) {
  std::vector<std::uint16_t> out;
  for (std::string_view piece : comma_pieces(value)) {
    auto v = parse_unsigned_text(core::trim_unicode_space(piece), std::numeric_limits<std::uint16_t>::max());
    if (!v) return std::unexpected(component_error(option, "component", piece, v.error()));
    out.push_back(static_cast<std::uint16_t>(*v));
  }
  return out;
}

// Gives an ascending list without duplicates from single hours and inclusive ranges: "6,0-3,2"
// expands to 6, 0, 1, 2, 3, 2 and returns 0, 1, 2, 3, 6. One bad piece fails the whole list.
CliResult<std::vector<std::uint16_t>> parse_hour_ranges(std::string_view option, std::string_view value) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint16_t>::max();
  std::vector<std::uint16_t> out;
  for (std::string_view raw : comma_pieces(value)) {
    std::string_view piece = core::trim_unicode_space(raw);
    if (piece.empty()) return std::unexpected(component_error(option, "component", raw, kExpectedWholeNumber));
    // Splits at the first dash. "-3" therefore has an empty range start and "3-" an empty range
    // end, and "1-2-3" fails on the end "2-3"; each message says which side did not read.
    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
      auto v = parse_unsigned_text(piece, largest);
      if (!v) return std::unexpected(component_error(option, "component", piece, v.error()));
      out.push_back(static_cast<std::uint16_t>(*v));
      continue;
    }
    auto start = parse_unsigned_text(core::trim_unicode_space(piece.substr(0, dash)), largest);
    if (!start) return std::unexpected(component_error(option, "range start", piece, start.error()));
    auto end = parse_unsigned_text(core::trim_unicode_space(piece.substr(dash + 1)), largest);
    if (!end) return std::unexpected(component_error(option, "range end", piece, end.error()));
    if (*end < *start) {
      std::string out_text = "invalid ";
      out_text += option;
      out_text += " range '";
      out_text += piece;
      out_text += "': start is after end";
      return std::unexpected(std::move(out_text));
    }
    // The counter is wider than the hours on purpose: a 16-bit one would wrap from 65535 to 0 and
    // the loop for a range ending there would not stop.
    for (std::uint64_t h = *start; h <= *end; ++h) out.push_back(static_cast<std::uint16_t>(h));
  }
  // std::unique drops only neighbours that are equal, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string json_error_naming_key(std::string_view text, const core::JsonError& error) {
  std::string message = error.message();
  // The members whose values enclose the position, outermost first, through the lists between.
  const std::string path = request_error_key(text, error);
  if (!path.empty()) message += " (key `" + path + "`)";
  return message;
}

namespace {

// The reader's names of what a value should be, in a request author's words.
std::string expected_words(std::string_view expected) {
  // Matched whole against what follows ", expected " in the reader's message. A phrase found
  // neither here nor by the "struct " test below is passed on unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"u8", "a whole number from 0 to 255"},
      {"u16", "a whole number from 0 to 65535"},
      {"u32", "a whole number from 0 to 4294967295"},
      {"u64", "a whole number, 0 or more"},
      {"usize", "a whole number, 0 or more"},
      {"i32", "a whole number"},
      {"i64", "a whole number"},
      {"f32", "a number"},
      {"f64", "a number"},
      {"a string", "a text in double quotes"},
      {"a boolean", "true or false"},
      {"a sequence", "a list [...]"},
      {"a map", "an object {...}"},
  };
  for (const auto& [name, words] : kWords)
    if (expected == name) return std::string(words);
  // A record: the request itself, or an object inside it.
  if (expected.starts_with("struct ")) return "an object {...}";
  return std::string(expected);
}

// What the reader found, in the same words; a text from the file is cut to a readable length.
std::string found_words(std::string_view found) {
  // Returns what stands between the lead and the closing backquote: "integer `300`" has 13
  // characters and a lead of 9, so 13 - 9 - 1 = 3 characters remain, "300".
  const auto between = [&](std::string_view lead) { return found.substr(lead.size(), found.size() - lead.size() - 1); };
  if (found.starts_with("integer `") || found.starts_with("floating point `"))
    return "the number " + std::string(between(found.front() == 'i' ? "integer `" : "floating point `"));
  if (found.starts_with("boolean `")) return std::string(between("boolean `"));
  if (found.starts_with("string ")) return "the text " + echoed_name(found.substr(7));
  if (found == "sequence") return "a list";
  if (found == "map") return "an object";
  return std::string(found);
}

// The syntax errors, each as what is wrong at the place the reader stopped.
std::string_view syntax_words(core::JsonErrorKind kind) {
  using K = core::JsonErrorKind;
  // An empty result means the kind is not described here; request_json_error_text relies on that
  // to go on to its type and value errors.
  switch (kind) {
    case K::EofWhileParsingList:
      return "the text ends inside a list (a `]` is missing)";
    case K::EofWhileParsingObject:
      return "the text ends inside an object (a `}` is missing)";
    case K::EofWhileParsingString:
      return "the text ends inside a text in double quotes (a `\"` is missing)";
    case K::EofWhileParsingValue:
      return "the text ends where a value should follow";
    case K::ExpectedColon:
      return "a `:` should follow the key";
    case K::ExpectedListCommaOrEnd:
      return "a `,` or the `]` that ends the list should follow";
    case K::ExpectedObjectCommaOrEnd:
      return "a `,` or the `}` that ends the object should follow";
    case K::ExpectedSomeIdent:
    case K::ExpectedSomeValue:
      return "a value should stand here (a number, a text in double quotes, true, false, null, a list or an object)";
    case K::ExpectedDoubleQuote:
      return "a key in double quotes should stand here";
    case K::KeyMustBeAString:
      return "a key must be a text in double quotes";
    case K::InvalidNumber:
      return "this is no number JSON can read";
    case K::NumberOutOfRange:
      return "this number is too large";
    case K::TrailingComma:
      return "a comma stands before the end of a list or object";
    case K::TrailingCharacters:
      return "more text follows the end of the request";
    case K::ControlCharacterWhileParsingString:
      return "a text in double quotes holds a line break or other control character (write it as \\n or \\t)";
    case K::InvalidEscape:
    case K::InvalidUnicodeCodePoint:
    case K::LoneLeadingSurrogateInHexEscape:
    case K::UnexpectedEndOfHexEscape:
      return "a backslash escape in a text is not one JSON has";
    case K::RecursionLimitExceeded:
      return "lists or objects are nested too deeply";
    default:
      return {};
  }
}

// The values a key takes where the reader's own range is wider than what the request takes:
// the hours of the asked model's runs, the sides a map can have.
std::optional<std::string> key_range_words(std::string_view text, std::string_view key) {
  constexpr std::string_view kSides[] = {"width", "height", "output_width", "output_height", "max_width"};
  if (std::find(std::begin(kSides), std::end(kSides), key) != std::end(kSides))
    return std::string("a whole number of pixels, 1 or more");
  constexpr std::string_view kHours[] = {"forecast_hour", "forecast_hours", "forecast_hour_start", "forecast_hour_end"};
  if (std::find(std::begin(kHours), std::end(kHours), key) == std::end(kHours)) return std::nullopt;
  // The model assumed when the request names none, names one that does not parse, or cannot be
  // parsed as JSON at all. The hours in the message then belong to this model.
  core::ModelId model = core::ModelId::Hrrr;
  std::optional<std::uint8_t> cycle;
  if (auto value = core::JsonValue::parse(text); value && value->is_object()) {
    if (const core::JsonValue* m = value->find("model"); m != nullptr && m->is_string())
      if (auto id = core::parse_model_id(m->as_string())) model = *id;
    // The bound is tested before the cast, since 268 would otherwise turn into hour 12. A cycle
    // that does not read is left unset, because this text is already being built for another
    // error.
    if (const core::JsonValue* c = value->find("cycle_utc"); c != nullptr && c->is_number())
      if (auto hour = c->to_u64(); hour && *hour <= 23) cycle = static_cast<std::uint8_t>(*hour);
  }
  const models::ModelRegistryRecord& record = models::model_registry_record(model);
  // The narrow answer needs a cycle the model really runs; otherwise the range over all its cycles
  // is given below. back() stands for the last hour, which relies on the hours being in ascending
  // order.
  if (cycle &&
      std::find(record.cycle_hours_utc.begin(), record.cycle_hours_utc.end(), *cycle) != record.cycle_hours_utc.end()) {
    if (const auto hours = models::model_forecast_hours(model, *cycle); !hours.empty())
      return fmt::format("a forecast hour the {} {:02}z run publishes, from 0 to {}", core::model_id_slug(model),
                         *cycle, hours.back());
  }
  // Without a usable cycle the longest run sets the upper end, so an hour within this range may
  // still be missing from a shorter run.
  std::uint16_t last = 0;
  for (std::uint8_t c : record.cycle_hours_utc)
    if (const auto hours = models::model_forecast_hours(model, c); !hours.empty()) last = std::max(last, hours.back());
  return fmt::format("a forecast hour the {} runs publish, from 0 to {}", core::model_id_slug(model), last);
}

}  // namespace

// Tries the syntax kinds first, then takes type and value errors apart into what was found and
// what was expected, and leaves other kinds to json_error_naming_key. For example, "invalid type:
// integer `300`, expected a string" under `model` becomes "key `model` holds the number 300;
// expected a text in double quotes", followed by the position if the error has one.
std::string request_json_error_text(std::string_view text, const core::JsonError& error) {
  if (core::trim_unicode_space(text).empty())
    return "the request is empty; a request is a JSON object such as " + std::string(kRequestExample);
  const std::string& own = error.text();
  std::string words;
  if (const std::string_view syntax = syntax_words(error.kind()); !syntax.empty()) {
    words = std::string(syntax);
  } else if (error.kind() == core::JsonErrorKind::InvalidType || error.kind() == core::JsonErrorKind::InvalidValue) {
    // "invalid type: <found>, expected <expected>"
    const std::size_t colon = own.find(": ");
    // Searched from the end, because the found part can quote text from the request that itself
    // contains ", expected ". The 2 and 11 used below are the lengths of ": " and ", expected ".
    const std::size_t comma = own.rfind(", expected ");
    // A message without this shape is not cut up; it goes out in the reader's own words with the
    // key added.
    if (colon == std::string::npos || comma == std::string::npos || comma < colon)
      return json_error_naming_key(text, error);
    const std::string found = found_words(std::string_view(own).substr(colon + 2, comma - colon - 2));
    std::string expected = expected_words(std::string_view(own).substr(comma + 11));
    // A request that is no object was read as a record of its values; say what it is instead.
    if (const std::string_view t = core::trim_unicode_space(text); !t.empty() && t.front() != '{')
      return request_reading_hint(text, error);
    // The reader holds a cycle hour to its byte's range; the hours it takes are those of a day.
    const std::string key = request_error_key(text, error);
    // The words for a key replace those derived from the reader's type, so these two lines must
    // follow expected_words.
    if (key == "cycle_utc") expected = std::string(kCycleHourWords);
    // Likewise a forecast hour is one the run publishes, and a map side a count of pixels.
    if (auto words_of_key = key_range_words(text, key)) expected = std::move(*words_of_key);
    words = "this is " + found + "; expected " + expected;
  } else {
    return json_error_naming_key(text, error);
  }
  const std::string path = request_error_key(text, error);
  // Swaps the 8 characters of "this is " for the key. This also catches the syntax text for a bad
  // number, which becomes "key `x` holds no number JSON can read".
  if (!path.empty() && words.starts_with("this is ")) words.replace(0, 8, "key `" + echoed_name(path) + "` holds ");
  if (error.has_position()) words += fmt::format(", at line {} column {}", error.line(), error.column());
  // Texts that could not take the key at the front get it at the end, after the position; the test
  // keeps it from being named twice.
  if (!path.empty() && !words.starts_with("key `")) words += " (in key `" + echoed_name(path) + "`)";
  return words;
}

// Returns the whole content, or a message naming the path. The size bound and the UTF-8 check
// apply to standard input and files alike.
CliResult<std::string> read_request_file(const std::string& path) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("failed to read request file '" + path + "': " + std::string(why));
  };
  std::error_code ec;
  // "-" is standard input, read as any stream without a size.
  const bool standard_input = path == "-";
  // A directory can be opened as a stream on some systems and fail only when read, so it is named
  // here. With `ec` the test does not throw; a path that cannot be examined goes on to the open
  // below, which gives the reason.
  if (!standard_input && std::filesystem::is_directory(path, ec)) return fail(std::strerror(EISDIR));
  // Refused by its size before a byte is read; a file that is no regular file (a pipe) is read
  // up to one byte past the bound, and refused as holding more than the bound.
  const auto too_large = [&](std::uintmax_t size) {
    return std::unexpected(fmt::format("request file '{}' is {} bytes; a request file holds at most {} bytes (4 MiB)",
                                       path, size, kLargestRequestFileBytes));
  };
  // One byte more than allowed: filling that byte proves the input is too long without reading the
  // rest, and memory stays bounded for an endless pipe.
  std::string text(kLargestRequestFileBytes + 1, '\0');
  if (standard_input) {
    std::size_t got = 0;
    // A pipe may deliver a few bytes per call, so reading goes on until the end of input or a full
    // buffer. EINTR means a signal came before any data, and the call is simply repeated.
    while (got < text.size()) {
      const ssize_t n = ::read(STDIN_FILENO, text.data() + got, text.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      got += static_cast<std::size_t>(n);
    }
    // The buffer was filled with zero bytes, so the unused tail must be cut off or it would become
    // part of the request.
    text.resize(got);
  } else {
    // file_size sets `ec` for something without a size, such as a pipe; that is no failure here,
    // and the bounded read below decides instead.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > kLargestRequestFileBytes)
      return too_large(size);
    // Cleared because a successful call need not reset errno, and an older value would be reported
    // as the reason the open failed.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno != 0 ? errno : ENOENT));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends in eof and fail, which is the normal case, so only bad()
    // counts as a read error. gcount then gives the bytes that arrived.
    if (in.bad()) return fail(std::strerror(errno != 0 ? errno : EIO));
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  // The stream's own size is not known: only that it goes on past the bound.
  if (text.size() > kLargestRequestFileBytes) {
    return std::unexpected(
        fmt::format("request file '{}' holds more than {} bytes (4 MiB), the most a request file "
                    "may hold",
                    path, kLargestRequestFileBytes));
  }
  // Comes after the size check, so a text cut off in the middle of a character is reported as too
  // long and not as invalid UTF-8.
  if (!core::utf8_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace velmor::python::cli
