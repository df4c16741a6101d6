#pragma once
// Small text rules shared across layers (UTF-8 itself is in utf8.hpp).
#include <string>
#include <string_view>
#include <vector>

namespace velmor::core {

// Removes Unicode White_Space characters at both ends; bytes that are not UTF-8 count as
// text, not as space.
std::string_view trim_unicode_space(std::string_view text);
// The words between runs of Unicode White_Space characters, in order; no empty words. Bytes
// that are not UTF-8 count as text, as in trim_unicode_space.
std::vector<std::string_view> split_unicode_space(std::string_view text);
// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace velmor::core
