#pragma once
// Small text rules shared across layers (UTF-8 itself is in utf8.hpp).
#include <string>
#include <string_view>

namespace velmor::core {

// Removes Unicode White_Space characters at both ends; bytes that are not UTF-8 count as
// text, not as space.
std::string_view trim_unicode_space(std::string_view text);
// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace velmor::core
