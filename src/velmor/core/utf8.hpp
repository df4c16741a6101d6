#pragma once
// UTF-8 for every layer: decoding, validation, the first bad sequence, lossy conversion and
// encoding. Well-formed means the strict form: no overlong encodings, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point starting at s[pos], advancing pos past it. A malformed, overlong, truncated
// or surrogate sequence reads as U+FFFD, advances one byte and sets *malformed.
char32_t utf8_next(std::string_view s, std::size_t& pos, bool* malformed = nullptr);

bool utf8_valid(std::string_view s);

// The first sequence that is not well-formed.
struct Utf8Error {
  std::size_t index;   // where it starts: everything before is well-formed
  std::size_t length;  // its bytes: the longest start that could still have begun a
                       // well-formed sequence, at least 1
  bool incomplete;     // the text ends inside a sequence that was well-formed so far; length
                       // then reaches the end
  bool operator==(const Utf8Error&) const = default;
};
std::optional<Utf8Error> utf8_first_error(std::string_view s);
// nullopt for valid UTF-8, else the description of the first bad sequence, as file readers
// report it: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error_text(std::string_view s);

// How lossy conversion replaces a bad sequence (see Utf8Error::length).
enum class Utf8Replace {
  EachSequence,  // one U+FFFD for the whole bad sequence
  EachByte,      // one U+FFFD for each of its bytes
};
// The text with every bad sequence replaced by U+FFFD; well-formed input comes back as is.
std::string utf8_lossy(std::string_view s, Utf8Replace mode = Utf8Replace::EachSequence);

// Appends the encoding of a Unicode scalar value.
void utf8_append(std::string& out, char32_t cp);
// Appends the full upper-case mapping of a scalar value (one to three code points, as
// Python's str.upper() gives it: "ß" gives "SS"), or the value itself when it has none.
void utf8_append_upper(std::string& out, char32_t cp);

// The same over raw bytes.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline bool utf8_valid(std::span<const std::uint8_t> bytes) { return utf8_valid(as_text(bytes)); }
inline std::optional<Utf8Error> utf8_first_error(std::span<const std::uint8_t> bytes) {
  return utf8_first_error(as_text(bytes));
}
inline std::optional<std::string> utf8_error_text(std::span<const std::uint8_t> bytes) {
  return utf8_error_text(as_text(bytes));
}
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes, Utf8Replace mode = Utf8Replace::EachSequence) {
  return utf8_lossy(as_text(bytes), mode);
}

}  // namespace velmor::core
