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
// ASCII letters upper-cased; every other byte unchanged.
std::string ascii_upper(std::string_view text);

// True when the text is one or more of a-z, 0-9, "_" and "-": a name that can go into a file
// or folder name as it stands. Nothing else passes (no separator, no ".", so no "..", no NUL,
// no upper case, no space, no byte outside ASCII), so a slug from outside that reaches a path
// is checked with this first. Display labels are free text and are not held to it.
bool is_path_safe_slug(std::string_view text);

}  // namespace velmor::core
