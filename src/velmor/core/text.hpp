#pragma once
// Small text rules shared across layers.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point starting at s[pos], advancing pos past it. A malformed, overlong, truncated
// or surrogate sequence reads as U+FFFD, advances one byte and sets *malformed.
char32_t utf8_next(std::string_view s, std::size_t& pos, bool* malformed = nullptr);

// Removes Unicode White_Space characters at both ends; bytes that are not UTF-8 count as
// text, not as space.
std::string_view trim_unicode_space(std::string_view text);
// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace velmor::core
