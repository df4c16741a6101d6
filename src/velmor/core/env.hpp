#pragma once
// Settings are environment variables read at the point of use.
#include <cstdint>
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

// Numeric settings. Whether the value is trimmed of Unicode white space first is each
// setting's own rule; everything else is shared: the whole text must be one decimal number,
// an optional leading "+" is accepted, a "-" never for the unsigned forms, and a value out of
// the type's range does not read. Parsing is locale-independent (std::from_chars).
enum class EnvTrim : bool { No, Yes };

// The text when it is set and valid UTF-8, trimmed when asked.
std::optional<std::string> env_setting(const char* name, EnvTrim trim);
// Trimmed and ASCII-lower-cased, for settings whose values are words.
std::optional<std::string> env_word(const char* name);

// The number of the whole text, or none. Floats take what from_chars takes in its general
// form ("1.5", ".5", "1e3", "inf", "nan"); callers reject non-finite values where they must.
std::optional<double> parse_env_f64(std::string_view text);
std::optional<float> parse_env_f32(std::string_view text);
std::optional<std::uint32_t> parse_env_u32(std::string_view text);
std::optional<std::uint64_t> parse_env_u64(std::string_view text);

// The setting read by env_setting, then parsed as above; none when unset, not UTF-8 or not a
// number.
std::optional<double> env_f64(const char* name, EnvTrim trim);
std::optional<float> env_f32(const char* name, EnvTrim trim);
std::optional<std::uint32_t> env_u32(const char* name, EnvTrim trim);
std::optional<std::uint64_t> env_u64(const char* name, EnvTrim trim);

}  // namespace velmor::core
