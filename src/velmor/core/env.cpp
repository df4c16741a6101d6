#include "velmor/core/env.hpp"

#include <cstdlib>

#include "velmor/core/utf8.hpp"

namespace velmor::core {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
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

}  // namespace velmor::core
