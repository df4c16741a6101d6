/*
 * Builds the addresses and cache paths for objects in the GOES buckets and performs the GET that
 * fetches them. Bucket names and the endpoint come from environment settings with built-in
 * defaults, and both are validated before bucket_base_url joins them into a host. Listing and
 * object request paths share one percent-encoder but treat slashes differently.
 * satellite_object_path puts an object key below the cache root after the bucket and key checks
 * have passed. bucket_get maps transport, status and body failures to the download layer's errors,
 * which bucket_host_unreachable and pause_unless_interrupted complement between requests.
 */
#include "velmor/products/satellite/batch/bucket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "velmor/core/debug_text.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/core/try.hpp"
#include "velmor/io/latest_run.hpp"

namespace velmor::products {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultEndpoint = "https://s3.amazonaws.com";

// Plain ASCII ranges, so the locale has no say and bytes above 127 match none of these tests.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_unreserved(unsigned char c) {
  return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // The bytes must be unsigned: a negative char would index outside hex. "/" is 0x2F, so it picks
  // hex[2] and hex[15] and becomes %2F; a UTF-8 character is escaped byte by byte.
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

std::expected<BucketEndpoint, GoesError> parse_endpoint(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected(invalid_data_error(fmt::format(
        "invalid VELMOR_GOES_BUCKET_ENDPOINT {}: expected http:// or https:// and a host name with an optional port",
        core::debug_quote(text))));
  };
  BucketEndpoint out;
  std::string_view rest;
  if (text.starts_with("https://")) {
    out.scheme = "https";
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    out.scheme = "http";
    rest = text.substr(7);
  } else {
    return bad();
  }
  // One trailing slash is forgiven, before the port is split off. A second slash or a path stays
  // in the text and fails the port or host characters below.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view digits = rest.substr(colon + 1);
    // Five digits at most keep the sum within 99999, so the 32-bit value cannot overflow before
    // the range test.
    if (digits.empty() || digits.size() > 5) return bad();
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return bad();
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return bad();
    out.port = static_cast<std::uint16_t>(port);
  }
  // The test for an empty host comes first because front() and back() need a character.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return bad();
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return bad();
  }
  out.host = host;
  return out;
}

// Ordered by satellite number: index i belongs to GOES-(16 + i), which satellite_bucket and
// goes_satellite_bucket rely on.
constexpr std::array<const char*, 4> kBucketSettings = {"VELMOR_GOES16_BUCKET", "VELMOR_GOES17_BUCKET",
                                                        "VELMOR_GOES18_BUCKET", "VELMOR_GOES19_BUCKET"};

std::string satellite_bucket(std::size_t index) {
  // A setting that is empty counts as unset, so index 2 then gives the prefix followed by 18.
  if (auto setting = core::env_setting(kBucketSettings[index], core::EnvTrim::Yes); setting && !setting->empty())
    return *setting;
  return fmt::format("{}{}", goes_bucket_prefix(), 16 + index);
}

// One plain folder name and one host label run: what the settings' names must be as well.
bool plain_component(std::string_view name) {
  // "." and ".." consist of permitted characters but would mean the current or parent folder in a
  // cache path.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool well_formed_bucket(std::string_view name) {
  // Comes before front() and back(), which need a non-empty name.
  if (name.size() < 3 || name.size() > 63) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '.' && c != '-') return false;
  }
  return name.find("..") == std::string_view::npos;
}

}  // namespace

std::expected<BucketEndpoint, GoesError> goes_bucket_endpoint() {
  auto setting = core::env_setting("VELMOR_GOES_BUCKET_ENDPOINT", core::EnvTrim::Yes);
  // The default passes through the same parser as a setting. The view into `setting` lasts long
  // enough, since the parsed endpoint copies what it keeps.
  return parse_endpoint(setting && !setting->empty() ? std::string_view(*setting) : kDefaultEndpoint);
}

std::optional<std::string> goes_satellite_bucket(const GoesSatellite& satellite) {
  switch (satellite.kind) {
    case GoesSatellite::Kind::Goes16:
      return satellite_bucket(0);
    case GoesSatellite::Kind::Goes17:
      return satellite_bucket(1);
    case GoesSatellite::Kind::Goes18:
      return satellite_bucket(2);
    case GoesSatellite::Kind::Goes19:
      return satellite_bucket(3);
    case GoesSatellite::Kind::Other:
      break;
  }
  return std::nullopt;
}

std::expected<void, GoesError> check_goes_bucket(std::string_view bucket) {
  if (well_formed_bucket(bucket)) return {};
  for (std::size_t i = 0; i < kBucketSettings.size(); ++i) {
    // A second chance for configured names that the general pattern refuses: "My_Bucket" passes
    // when one of the four settings holds exactly that name. It must still be a plain component,
    // because it becomes a folder name and part of a host.
    if (bucket == satellite_bucket(i) && plain_component(bucket)) return {};
  }
  return std::unexpected(invalid_data_error(fmt::format("invalid GOES bucket name: {}", core::debug_quote(bucket))));
}

std::expected<std::string, GoesError> bucket_base_url(std::string_view bucket) {
  VELMOR_TRY_VOID(check_goes_bucket(bucket));
  VELMOR_TRY(endpoint, goes_bucket_endpoint());
  std::string url = fmt::format("{}://{}.{}", endpoint.scheme, bucket, endpoint.host);
  if (endpoint.port) url += fmt::format(":{}", *endpoint.port);
  return url;
}

std::string percent_encode_query_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text);
  return out;
}

std::string listing_request_path(std::string_view prefix, std::optional<std::string_view> token) {
  std::string out = "/?list-type=2&prefix=";
  // Slashes in the prefix are escaped too, since this is a query value: "ABI-L2-CMIPC/2024/" is
  // sent as "ABI-L2-CMIPC%2F2024%2F".
  append_encoded(out, prefix);
  out += "&max-keys=1000";
  // No token asks for the first page; the token is escaped because it may hold characters such as
  // "+", "/" or "=".
  if (token) {
    out += "&continuation-token=";
    append_encoded(out, *token);
  }
  return out;
}

std::string object_request_path(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 1);
  std::size_t from = 0;
  // Here slashes stay as separators and the parts between them are encoded: "a b/c=d" gives
  // "/a%20b/c%3Dd". Empty parts are kept, so "a//b" gives "/a//b", and an empty key gives "/".
  for (;;) {
    std::size_t slash = key.find('/', from);
    out += '/';
    append_encoded(out, key.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

std::expected<std::string, GoesError> goes_object_url(std::string_view bucket, std::string_view key) {
  VELMOR_TRY(base, bucket_base_url(bucket));
  return base + object_request_path(key);
}

std::expected<void, GoesError> check_object_key(std::string_view key) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(
        invalid_data_error(fmt::format("refused GOES object key {}: {}", core::debug_quote(key), why)));
  };
  // Has to be the first test, as front() below needs a character.
  if (key.empty()) return refuse("it is empty");
  if (key.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  // A backslash separates folders on Windows, where it would hide extra parts from the split at
  // "/" below.
  if (key.find('\\') != std::string_view::npos) return refuse("it holds a backslash");
  if (key.front() == '/') return refuse("it is an absolute path");
  if (key.size() >= 2 && is_alpha(key[0]) && key[1] == ':') return refuse("it starts with a drive prefix");
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = key.find('/', from);
    std::string_view part = key.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    // Catches doubled slashes and also a trailing one: "a/b/" splits into "a", "b" and an empty
    // part.
    if (part.empty()) return refuse("it has an empty path part");
    if (part == "." || part == "..") return refuse("it has a \".\" or \"..\" path part");
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return {};
}

std::expected<fs::path, GoesError> satellite_object_path(const fs::path& cache_root, std::string_view bucket,
                                                         std::string_view key) {
  VELMOR_TRY_VOID(check_goes_bucket(bucket));
  // Both checks must precede the joins: operator/= replaces the whole path when its right side is
  // absolute, and a ".." part would climb out of the bucket's folder.
  VELMOR_TRY_VOID(check_object_key(key));
  fs::path out = cache_root / "satellite" / fs::path(std::string(bucket));
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = key.find('/', from);
    // Adding the parts one at a time leaves the separator to the platform. The path is only
    // composed here; no folder is created.
    out /= fs::path(
        std::string(key.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from)));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

download::DownloadClient satellite_http_agent() { return io::new_probe_agent(); }

std::expected<std::vector<std::uint8_t>, GoesError> bucket_get(const download::DownloadClient& agent,
                                                               const std::string& url, std::uint64_t limit) {
  auto response = download::send_get_reaching(agent, url, std::nullopt, download::BodyPolicy{limit, false});
  if (!response) {
    const download::HttpClientError& e = response.error();
    // A status failure keeps its numeric code, so callers can tell it from a transport failure,
    // which is reported with the URL instead.
    if (e.kind() == download::HttpClientError::Kind::Status)
      return std::unexpected(download::DownloadError::http_status(e.status_code(), e.text()));
    return std::unexpected(download::DownloadError::http(fmt::format("HTTP request failed for {}: {}", url, e.text())));
  }
  // A response that arrives without an error can still carry a status outside 200-299; it is
  // turned into the same kind of error before its body is read.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(download::DownloadError::http_status(
        response->status, fmt::format("{}: status code {}", url, response->status)));
  }
  auto body = download::read_response_body(std::move(*response), url);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::move(*body);
}

bool bucket_host_unreachable(const download::DownloadClient& agent, std::string_view bucket) {
  auto base = bucket_base_url(bucket);
  // A bucket name or endpoint that fails its checks gives false as well, so false does not prove
  // that the host can be reached.
  return base && download::unreachable_host_cause(agent, *base).has_value();
}

bool pause_unless_interrupted(std::uint64_t ms) {
  // Bounded so that the end of the pause stays a representable time.
  constexpr std::uint64_t kLongest = std::uint64_t(1) << 40;
  // 2^40 ms is about 35 years, or 1.1e18 ns, below the 9.2e18 that a signed 64-bit count of
  // nanoseconds can hold.
  return core::sleep_unless_interrupted(std::chrono::milliseconds(std::min(ms, kLongest)));
}

}  // namespace velmor::products
