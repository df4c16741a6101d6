/*
 * Reads unsigned decimal numbers, checks text for characters outside tab and printable ASCII, and
 * masks credentials in text. The number readers share one template and differ only in the width
 * that sets the overflow limit. Masking makes two passes: the first rewrites the URLs found in the
 * input, the second searches that result for the credentials of the proxy settings.
 */
#include "velmor/download/text.hpp"

#include <limits>

#include "velmor/core/env.hpp"

namespace velmor::download::detail {
namespace {

template <class T>
std::optional<T> parse_plain(std::string_view text) {
  // One sign is dropped, so "+5" gives 5, while "+" alone, "++5" and "-5" give no value.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr T kMax = std::numeric_limits<T>::max();
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    T digit = static_cast<T>(c - '0');
    // Tested before multiplying, so the value never wraps. For 32 bits, 429496729 followed by 5
    // passes and gives 4294967295; followed by 6 it is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_plain_u32(std::string_view text) { return parse_plain<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_plain_u64(std::string_view text) { return parse_plain<std::uint64_t>(text); }
std::optional<unsigned __int128> parse_plain_u128(std::string_view text) {
  return parse_plain<unsigned __int128>(text);
}

// Empty text passes; DEL and bytes above it fail.
bool is_tab_or_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string redact_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
    std::size_t authority = mark + 3;
    // The authority ends at the path, query or fragment, or where the URL text ends.
    std::size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != ' ' &&
           text[end] != '\'' && text[end] != '"' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') {
      ++end;
    }
    std::size_t at = text.substr(authority, end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(authority + at, end - authority - at));
    } else {
      out.append(text.substr(authority, end - authority));
    }
    pos = end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  // A password of a proxy setting is also removed wherever it stands alone.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    auto proxy = core::env_text(name);
    if (!proxy) continue;
    std::string_view p = *proxy;
    if (std::size_t scheme = p.find("://"); scheme != std::string_view::npos) p.remove_prefix(scheme + 3);
    std::size_t at = p.rfind('@');
    if (at == std::string_view::npos) continue;
    std::string_view user_part = p.substr(0, at);
    std::size_t colon = user_part.find(':');
    std::string_view password = colon == std::string_view::npos ? std::string_view{} : user_part.substr(colon + 1);
    // The longer text goes first: masking the password first would break up "user:password" and
    // leave the user name readable.
    for (std::string_view secret : {user_part, password}) {
      if (secret.size() < 3) continue;
      // The search resumes after the inserted "***", so a secret that matches the mask cannot loop
      // forever.
      for (std::size_t hit = out.find(secret); hit != std::string::npos; hit = out.find(secret, hit + 3)) {
        out.replace(hit, secret.size(), "***");
      }
    }
  }
  return out;
}

}  // namespace velmor::download::detail
