/*
 * Trims and splits text at Unicode white space, and applies ASCII-only case and slug rules. The
 * two space functions walk the text with utf8_next, which moves the index past each code point,
 * and return views into the caller's bytes, so that text must outlive the results.
 */
#include "velmor/core/text.hpp"

#include "velmor/core/utf8.hpp"

namespace velmor::core {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t cp = utf8_next(s, i);
    if (!is_white_space(cp)) {
      if (!seen) begin = at;
      seen = true;
      // The index is already past this character, so spaces between words stay inside the result:
      // " a b " ends with begin 1 and end 4, giving "a b".
      end = i;
    }
  }
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t begin = 0, i = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t cp = utf8_next(s, i);
    if (is_white_space(cp)) {
      if (in_word) words.push_back(s.substr(begin, at - begin));
      in_word = false;
    } else if (!in_word) {
      begin = at;
      in_word = true;
    }
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (in_word) words.push_back(s.substr(begin));
  return words;
}

namespace {
std::string ascii_shifted(std::string_view text, char first, char last, char target) {
  std::string out(text);
  for (char& c : out) {
    // 'C' - 'A' + 'a' gives 'c'. Bytes of 0x80 and above lie outside both ranges whether char is
    // signed or not.
    if (c >= first && c <= last) c = static_cast<char>(c - first + target);
  }
  return out;
}
}  // namespace

std::string ascii_lower(std::string_view text) { return ascii_shifted(text, 'A', 'Z', 'a'); }
std::string ascii_upper(std::string_view text) { return ascii_shifted(text, 'a', 'z', 'A'); }

bool is_path_safe_slug(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace velmor::core
