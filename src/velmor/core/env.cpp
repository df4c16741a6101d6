/*
 * Looks up environment variables and turns their text into words, switches and numbers, with
 * nothing cached between calls. Each reader starts from one raw lookup; words and numbers then
 * pass a UTF-8 check and, where asked, trimming, while switches go straight from the raw text to
 * word matching. Numbers end in one shared parser that the text-only entry points use too, so a
 * string and a variable are judged alike. Unset and unreadable values both come back as none, so
 * callers cannot tell them apart.
 */
#include "velmor/core/env.hpp"

#include <charconv>
#include <cstdlib>

#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::core {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer getenv returned.
  return std::string(value);
}

std::optional<std::string> env_unicode(const char* name) {
  auto text = env_text(name);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return text;
}

std::optional<bool> switch_word(std::string_view v) {
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return std::nullopt;
}

// Letters are lower-cased here because switch_word compares exactly: "TRUE" becomes "true". Text
// that is not UTF-8 needs no check, as it matches no switch word.
std::optional<bool> env_bool(const char* name) {
  auto text = env_text(name);
  if (!text) return std::nullopt;
  std::string v;
  for (char c : *text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    v.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return switch_word(v);
}

bool env_flag(const char* name, bool fallback) { return env_bool(name).value_or(fallback); }

std::optional<std::string> env_setting(const char* name, EnvTrim trim) {
  auto text = env_unicode(name);
  if (!text || trim == EnvTrim::No) return text;
  return std::string(trim_unicode_space(*text));
}

// A variable set to the empty string gives an empty word, not none.
std::optional<std::string> env_word(const char* name) {
  auto text = env_setting(name, EnvTrim::Yes);
  if (!text) return std::nullopt;
  return ascii_lower(*text);
}

namespace {

// One number filling the whole text after an optional "+". A second sign ("+-1", "++1") is
// refused: from_chars would take the "-" for a signed type and "+" never.
template <class T, class... Format>
std::optional<T> parse_whole(std::string_view text, Format... format) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  // Catches a lone "+" as well as empty text.
  if (text.empty()) return std::nullopt;
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, format...);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 but leaves ptr
  // short of end and is refused. It skips no leading space either: " 5" reads only when trimmed
  // first.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

template <class T, class Parse>
std::optional<T> env_number(const char* name, EnvTrim trim, Parse parse) {
  auto text = env_setting(name, trim);
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace

std::optional<double> parse_env_f64(std::string_view text) {
  return parse_whole<double>(text, std::chars_format::general);
}
std::optional<float> parse_env_f32(std::string_view text) {
  return parse_whole<float>(text, std::chars_format::general);
}
std::optional<std::uint32_t> parse_env_u32(std::string_view text) { return parse_whole<std::uint32_t>(text, 10); }
std::optional<std::uint64_t> parse_env_u64(std::string_view text) { return parse_whole<std::uint64_t>(text, 10); }

std::optional<double> env_f64(const char* name, EnvTrim trim) { return env_number<double>(name, trim, parse_env_f64); }
std::optional<float> env_f32(const char* name, EnvTrim trim) { return env_number<float>(name, trim, parse_env_f32); }
std::optional<std::uint32_t> env_u32(const char* name, EnvTrim trim) {
  return env_number<std::uint32_t>(name, trim, parse_env_u32);
}
std::optional<std::uint64_t> env_u64(const char* name, EnvTrim trim) {
  return env_number<std::uint64_t>(name, trim, parse_env_u64);
}

}  // namespace velmor::core
