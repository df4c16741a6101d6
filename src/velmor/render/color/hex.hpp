#pragma once

// Reading of one colour channel pair shared by the lenient and the strict
// colour-text parsers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::render::detail {

inline std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

// The two characters at `off` as a base-16 number the way an unsigned
// integer parser reads them: two digits, or '+' and one digit.
inline std::optional<std::uint8_t> hex_pair(std::string_view s, std::size_t off) {
  if (off > s.size() || s.size() - off < 2) return std::nullopt;
  const auto lo = hex_digit(s[off + 1]);
  if (!lo) return std::nullopt;
  if (s[off] == '+') return std::uint8_t(*lo);
  const auto hi = hex_digit(s[off]);
  if (!hi) return std::nullopt;
  return std::uint8_t(*hi * 16 + *lo);
}

// The text after any number of leading '#'.
inline std::string_view strip_hash_marks(std::string_view text) {
  const std::size_t start = text.find_first_not_of('#');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace velmor::render::detail
