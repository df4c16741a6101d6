#pragma once
// The value readers of the command line: each takes the word after an option as its value,
// converts it and gives the value or the message that ends the command. Nothing here judges
// what a value means; the request handlers do that.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"

namespace velmor::python::cli {

using CliError = std::string;
template <class T>
using CliResult = std::expected<T, CliError>;

// The words after the command word and the reader's place in them. An option reader keeps
// `index` at the option word; a value reader moves it on to the value word.
struct CliWords {
  std::span<const std::string> words;
  std::size_t index = 0;

  bool done() const { return index >= words.size(); }
  const std::string& current() const { return words[index]; }
};

// "unknown render-maps option '--knd'" with what the word may have meant among `options`:
// " (did you mean `--kind`?)", or, for "--date=20261216", that an option and its value are two
// words.
std::string unknown_option_text(std::string_view command, std::string_view word,
                                std::span<const std::string_view> options);

// The next word, whatever it holds ("--x" too); "{option} requires a value" when there is none.
CliResult<std::string> take_option_value(CliWords& words, std::string_view option);

// Bare parsers: the parse error text on failure (no option frame).
CliResult<std::uint64_t> parse_unsigned_text(std::string_view text, std::uint64_t largest);
CliResult<double> parse_float_text(std::string_view text);

// take_option_value, then the parse; a failure reads "invalid {option} value '{value}': {why}".
CliResult<std::uint8_t> parse_u8_option(CliWords& words, std::string_view option);
// A run's cycle hour: a whole number from 0 to 23, the hours a day has.
CliResult<std::uint8_t> parse_cycle_option(CliWords& words, std::string_view option);
CliResult<std::uint16_t> parse_u16_option(CliWords& words, std::string_view option);
CliResult<std::uint32_t> parse_u32_option(CliWords& words, std::string_view option);
CliResult<std::uint64_t> parse_u64_option(CliWords& words, std::string_view option);
CliResult<double> parse_f64_option(CliWords& words, std::string_view option);
// The largest image side an option may ask for.
inline constexpr std::uint64_t kLargestImageSidePx = 10000;
// An image side: a whole number up to kLargestImageSidePx ("expected a whole number from 1 to
// 10000"; 0 is read and left to the canvas check, which names both sides).
CliResult<std::uint32_t> parse_image_side_option(CliWords& words, std::string_view option);
// A count of things to make: a whole number, 1 or more.
CliResult<std::uint64_t> parse_count_option(CliWords& words, std::string_view option);

// Splits at ",", trims each piece, drops empty ones and appends the rest in order.
void extend_comma_list(std::vector<std::string>& list, std::string_view text);

// Every piece (empty ones included) as a float; "invalid --bounds component '{}': {}".
CliResult<std::vector<double>> parse_bounds_option(std::string_view value);
// Every piece as one hour, in order, repeats kept.
CliResult<std::vector<std::uint16_t>> parse_hour_component_list(std::string_view option, std::string_view value);
// Hours and "a-b" ranges; ascending and without repeats. An empty item ("1,,2", a comma at
// either end) is refused as the plain list refuses it: a slip, not a list of two hours.
CliResult<std::vector<std::uint16_t>> parse_hour_ranges(std::string_view option, std::string_view value);

// The largest request file read: a request is a few hundred bytes, and a file of megabytes is
// no request (its names would be echoed back whole, and its lists held many times over).
inline constexpr std::uintmax_t kLargestRequestFileBytes = 4u << 20;

// The whole file at the path as UTF-8 text, or "failed to read request file '{}': {}"; a file
// above kLargestRequestFileBytes is refused before it is read ("... is 52428800 bytes; a
// request file holds at most 4194304 bytes (4 MiB)"); a stream without a size (a pipe) is read
// one byte past the bound ("... holds more than 4194304 bytes (4 MiB), the most a request
// file may hold").
CliResult<std::string> read_request_file(const std::string& path);

// A reader's error in the words of a request's author: what the text holds where the reader
// stopped and what it takes there ("key `forecast_hour` holds the number 70000; expected a
// whole number from 0 to 65535, at line 1 column 22"; "the request is empty"), names and texts
// from the file cut to a readable length.
std::string request_json_error_text(std::string_view text, const core::JsonError& error);

// The reader's message, followed by the key whose value it stopped in when the error has a
// position inside an object member: "invalid type: integer `20261216`, expected a string at
// line 1 column 25 (key `date_yyyymmdd`)"; nested keys are joined by ".".
std::string json_error_naming_key(std::string_view text, const core::JsonError& error);

// "--request PATH" or "--request-json TEXT" at the current word: the record parsed from the
// text, or the request-file message. The caller stops reading words after it.
template <class Record>
CliResult<Record> read_request_option(CliWords& words, bool from_file,
                                      core::JsonResult<Record> (*parse)(std::string_view)) {
  auto value = take_option_value(words, words.current());
  if (!value) return std::unexpected(std::move(value.error()));
  if (from_file) {
    auto text = read_request_file(*value);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = parse(*text);
    if (!record)
      return std::unexpected("invalid request JSON in '" + *value +
                             "': " + request_json_error_text(*text, record.error()));
    return std::move(*record);
  }
  auto record = parse(*value);
  if (!record) return std::unexpected("invalid request JSON: " + request_json_error_text(*value, record.error()));
  return std::move(*record);
}

}  // namespace velmor::python::cli
