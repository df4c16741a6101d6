#pragma once
// Settings are environment variables read at the point of use.
#include <optional>
#include <string>
#include <string_view>

namespace velmor::core {

// The variable's text, or none when it is unset.
std::optional<std::string> env_text(const char* name);
// The variable's text when it is set and valid UTF-8, else none.
std::optional<std::string> env_unicode(const char* name);
// The switch words exactly as given: "1", "on", "yes", "true" / "0", "no", "off", "false";
// none for any other text.
std::optional<bool> switch_word(std::string_view word);
// "1", "on", "yes", "true" / "0", "no", "off", "false" (case-insensitive, trimmed);
// none when unset or not one of these.
std::optional<bool> env_bool(const char* name);
// env_bool with a default for unset or unrecognised values.
bool env_flag(const char* name, bool fallback);

}  // namespace velmor::core
