#include "velmor/python/cli/command_settings.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "velmor/core/debug_text.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/models/urls.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::python::cli {
namespace {

std::string invalid(std::string_view name, std::string_view value, std::string_view expected) {
  // In the form of the bucket endpoint's own check, the value quoted as the debug texts are.
  return fmt::format("invalid {} {}: {}", name, core::debug_quote(value), expected);
}

// A whole-number setting: the readers below take an optional "+" and digits, and 0 for the
// default; anything else they would silently take for the default too.
struct CountSetting {
  const char* name;
  std::string_view expected;
};

constexpr CountSetting kTimeout{"VELMOR_DOWNLOAD_TIMEOUT_SECONDS",
                                "expected a whole number of seconds (0 for the default of 300)"};
constexpr std::array<CountSetting, 2> kPacing{{
    {"VELMOR_NOMADS_MIN_INTERVAL_MS", "expected a whole number of milliseconds (0 for the default of 2500)"},
    {"VELMOR_NOMADS_COOLDOWN_MS", "expected a whole number of milliseconds (0 for the default of 900000)"},
}};
constexpr std::array<CountSetting, 2> kWorkers{{
    {"VELMOR_RENDER_THREADS", "expected a whole number of render threads (0 for the default)"},
    {"VELMOR_DOMAIN_JOBS", "expected a whole number of domain workers (0 counts as 1)"},
}};

std::optional<std::string> invalid_count(const CountSetting& setting) {
  const std::optional<std::string> text = core::env_text(setting.name);
  if (!text) return std::nullopt;
  const std::optional<std::string> unicode = core::env_unicode(setting.name);
  if (unicode && core::parse_env_u64(*unicode)) return std::nullopt;
  return invalid(setting.name, *text, setting.expected);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// What the URL rules append their paths to: http:// or https://, a host (a name, an IPv4
// address or a bracketed IPv6 one) with an optional port, an optional path, and no query,
// fragment, blank or byte outside printable ASCII.
bool well_formed_base_url(std::string_view url) {
  std::string_view rest;
  const std::string lower = core::ascii_lower(url.substr(0, 8));
  if (lower.starts_with("https://")) {
    rest = url.substr(8);
  } else if (lower.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  for (char c : rest) {
    if (c <= ' ' || c > '~' || c == '?' || c == '#') return false;
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    if (!after.empty()) port = after.substr(1);
    for (char c : host) {
      if (!is_host_char(c) && c != ':') return false;
    }
    if (after == ":") return false;
  } else {
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
    for (char c : host) {
      if (!is_host_char(c)) return false;
    }
  }
  if (!port.empty()) {
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  return true;
}

// Every data server's base URL: the search for a run and the fetches of one walk several of
// them, so a malformed one is refused whichever the command meets first.
std::optional<std::string> invalid_base_url() {
  for (std::size_t i = 0; i < models::kBaseUrlRoleCount; ++i) {
    const std::string name(models::base_url_setting_name(static_cast<models::BaseUrlRole>(i)));
    const std::optional<std::string> text = core::env_text(name.c_str());
    if (!text) continue;
    // Read as the URL rules read it: trimmed, without trailing "/", blank for the default.
    std::string_view value = core::trim_unicode_space(*text);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (value.empty() || well_formed_base_url(value)) continue;
    return invalid(name, *text, "expected http:// or https://, a host name with an optional port and an optional path");
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> first_invalid_count(const std::array<CountSetting, N>& settings) {
  for (const CountSetting& s : settings) {
    if (auto bad = invalid_count(s)) return bad;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> invalid_command_setting(SettingsOf command) {
  if (command == SettingsOf::Satellite) {
    // The endpoint's own check, which names the setting and its form.
    if (auto endpoint = products::goes_bucket_endpoint(); !endpoint) return endpoint.error().message();
    // A bucket name becomes a host name and a cache folder.
    for (const char* name :
         {"VELMOR_GOES16_BUCKET", "VELMOR_GOES17_BUCKET", "VELMOR_GOES18_BUCKET", "VELMOR_GOES19_BUCKET"}) {
      const std::optional<std::string> text = core::env_setting(name, core::EnvTrim::Yes);
      if (text && !text->empty() && !products::check_goes_bucket(*text))
        return invalid(name, *text, "expected a bucket name of letters, digits, '-', '.' and '_'");
    }
    return invalid_count(kTimeout);
  }
  if (auto bad = invalid_base_url()) return bad;
  if (auto bad = invalid_count(kTimeout)) return bad;
  if (auto bad = first_invalid_count(kPacing)) return bad;
  if (command == SettingsOf::MapRun) return first_invalid_count(kWorkers);
  return std::nullopt;
}

}  // namespace velmor::python::cli
