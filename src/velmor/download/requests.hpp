#pragma once
// HTTP requests of the download layer: the client and its configuration, one GET with its
// request-log line, the retry and redirect loop every download uses, redirect targets, and
// availability probes. Redirects are followed here, never by the HTTP client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/download/error.hpp"

namespace velmor::download {

struct DownloadConfig {
  std::chrono::seconds timeout{300};
  std::uint32_t max_retries = 3;
};

// VELMOR_DOWNLOAD_TIMEOUT_SECONDS as a positive whole number ("+" allowed), else 300 s.
DownloadConfig download_config_from_env();

namespace detail {
struct AgentState;
}

// The HTTP/1.1 client: TLS verified against the system CA bundle on every request, proxies
// from the usual variables, http and https only, no automatic redirects, and one overall time
// limit per request that covers the body. Copies share one connection pool and may be used
// from several threads at once.
class DownloadAgent {
 public:
  std::chrono::milliseconds timeout() const;
  const detail::AgentState& state() const { return *state_; }

 private:
  friend DownloadAgent new_download_agent(std::chrono::milliseconds timeout);
  explicit DownloadAgent(std::shared_ptr<detail::AgentState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AgentState> state_;
};

DownloadAgent new_download_agent(std::chrono::milliseconds timeout);

struct DownloadClient {
  std::optional<std::filesystem::path> cache_dir;
  std::chrono::seconds timeout{300};
  DownloadAgent agent;
  std::uint32_t max_retries = 3;
};

// A client with a fresh agent; without a cache folder unless one is given.
DownloadClient new_download_client(const DownloadConfig& config,
                                   std::optional<std::filesystem::path> cache_dir = std::nullopt);

inline constexpr std::uint64_t kTextBodyLimit = 10485760;    // 10 MiB, inventories
inline constexpr std::uint64_t kDataBodyLimit = 8589934592;  // 8 GiB, data

// Where the body of a range answer goes when the caller knows the range's length: straight
// into a region it sized from that length, or onto the end of a buffer it reserved for it, so
// that the bytes land where they are wanted with no buffer of their own. Only a 206 answer's
// body is a range: the body of any other answer is not read. At most `length` bytes are kept;
// the rest are counted in `received` (up to the body limit), so a long answer shows its length.
class AppendDigest;
class BodyRoom {
 public:
  static BodyRoom region(std::span<std::uint8_t> region) { return BodyRoom(region.data(), nullptr, region.size()); }
  // `digest`, when given, hashes the buffer's bytes as they are appended.
  static BodyRoom append(std::vector<std::uint8_t>& buffer, std::uint64_t length, AppendDigest* digest = nullptr) {
    return BodyRoom(nullptr, &buffer, length, digest);
  }
  // Forgets what an earlier attempt of the request delivered.
  void restart();
  void take(const std::uint8_t* data, std::size_t n);
  // Work that waits for an idle moment of the transfer (the digest's): whether some was done.
  bool idle_work();
  std::uint64_t received() const { return received_; }

 private:
  BodyRoom(std::uint8_t* region, std::vector<std::uint8_t>* buffer, std::uint64_t length,
           AppendDigest* digest = nullptr)
      : region_(region), buffer_(buffer), digest_(digest), base_(buffer ? buffer->size() : 0), length_(length) {}
  std::uint8_t* region_;
  std::vector<std::uint8_t>* buffer_;
  AppendDigest* digest_;
  std::size_t base_;
  std::uint64_t length_;
  std::uint64_t received_ = 0;
};

// The SHA-256 of a buffer taken while bodies are appended to it (BodyRoom::append): the bytes
// that have arrived are hashed while the transfer waits for the next ones, so the hashing fills
// the waits on the server instead of following the last byte; it never holds up bytes that are
// there to be read. A body started over (a retried request) takes back bytes already hashed:
// the running digest is then given up and the buffer is hashed whole at the end, so the digest
// is always that of the final bytes.
class AppendDigest {
 public:
  // Hashes at most `most` bytes of what was appended to `buffer` and not hashed yet, in whole
  // 64-byte blocks; whether there was any.
  bool hash_some(const std::vector<std::uint8_t>& buffer, std::size_t most);
  // `buffer` was cut back to `size` bytes.
  void cut(std::size_t size) { lost_ = lost_ || size < hashed_; }
  // The digest of `buffer` as it now stands; once only.
  std::string finish_hex(const std::vector<std::uint8_t>& buffer);

 private:
  core::Sha256Stream stream_;
  std::size_t hashed_ = 0;
  bool lost_ = false;
};

// What becomes of a response body. The transfer runs to its end inside the request, so the
// limit is given up front; a body that is not wanted is not read at all.
struct BodyPolicy {
  std::uint64_t max_bytes = kDataBodyLimit;
  bool discard = false;
  // When set, the body goes here instead of into the response.
  BodyRoom* into = nullptr;
  static BodyPolicy text() { return {kTextBodyLimit, false}; }
  static BodyPolicy data() { return {kDataBodyLimit, false}; }
  static BodyPolicy none() { return {0, true}; }
  static BodyPolicy range_into(BodyRoom& room) { return {kDataBodyLimit, false, &room}; }
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // of the final response, values trimmed
  std::vector<std::uint8_t> body;   // empty when the policy gave the body a room of its own
  // Set when the body could not be read whole: over the limit, broken off, out of time.
  std::optional<std::string> body_error;

  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A failure of the HTTP client: a status from 400 to 599, or anything else (transport).
class HttpClientError {
 public:
  enum class Kind : std::uint8_t { Transport, Status };
  // `unresolved`: the host is unreachable because its name did not resolve.
  static HttpClientError transport(std::string text, bool unreachable = false, bool unresolved = false) {
    return {Kind::Transport, 0, std::move(text), unreachable || unresolved, unresolved};
  }
  static HttpClientError status(std::uint16_t code, std::string text) {
    return {Kind::Status, code, std::move(text), false, false};
  }
  Kind kind() const { return kind_; }
  std::uint16_t status_code() const { return status_; }
  const std::string& text() const { return text_; }
  // The host's name could not be resolved or no connection to it could be opened.
  bool host_unreachable() const { return unreachable_; }
  // The first of the two: the name (of the host or of the proxy) did not resolve.
  bool name_unresolved() const { return unresolved_; }

 private:
  HttpClientError(Kind kind, std::uint16_t status, std::string text, bool unreachable, bool unresolved)
      : kind_(kind), status_(status), text_(std::move(text)), unreachable_(unreachable), unresolved_(unresolved) {}
  Kind kind_;
  std::uint16_t status_;
  std::string text_;
  bool unreachable_;
  bool unresolved_;
};

// One GET, with a "Range" header when a value is given; requests to the NOAA operational
// server are written to the request log.
std::expected<HttpResponse, HttpClientError> send_get(const DownloadClient& client, std::string_view url,
                                                      std::optional<std::string_view> range,
                                                      BodyPolicy body = BodyPolicy::data());
// send_get whose only retries are those of a host that cannot be resolved or connected to,
// with the waits and "Retry" lines of get_with_retries; once they are spent the host is given
// up (mark_host_unreachable). Any other answer or failure comes back from the one request.
std::expected<HttpResponse, HttpClientError> send_get_reaching(const DownloadClient& client, std::string_view url,
                                                               std::optional<std::string_view> range,
                                                               BodyPolicy body = BodyPolicy::data());
// One HEAD, neither paced nor logged.
std::expected<HttpResponse, HttpClientError> send_head(const DownloadClient& client, std::string_view url);

// Pacing, retries of transport errors and of 429/500/502/503/504, and redirects followed
// here (at most 10; https never to plain http). The response has a status outside 300-399.
std::expected<HttpResponse, DownloadError> get_with_retries(const DownloadClient& client, std::string_view url,
                                                            std::optional<std::string_view> range,
                                                            BodyPolicy body = BodyPolicy::data());

// The next URL of a redirect. Absolute "http://"/"https://" values are used as given, others
// are joined to the base; a step from https to plain http is refused.
std::expected<std::string, DownloadError> resolve_redirect_url(std::string_view base_url, std::string_view location);

// A NOAA-server URL whose client error reports a redirect without Location.
bool is_probable_nomads_rate_limit(std::string_view url, const HttpClientError& error);

// True when the object at the URL is there; never fails.
bool probe_url_available(const DownloadClient& client, std::string_view url);
// The same, but a host that cannot be resolved or connected to is an error naming the host
// and the cause, not an absent object.
std::expected<bool, std::string> probe_url_status(const DownloadClient& client, std::string_view url);

// "scheme://authority" of a URL, the key hosts are remembered by; empty when it has none.
std::string url_host_key(std::string_view url);
// A host that could not be resolved or connected to stays unreachable for every later request
// of the client and its copies, and of every client made during the same call
// (download/unreachable_hosts.hpp); they then fail at once with the first failure's text. The
// mark is set once a request has given up on the host (after its retries).
//
// Name resolution is one service for every host: once a host has been given up because its
// name did not resolve, a name that does not resolve is not retried for another host of the
// call, whose retries would only wait out the same failure again.
void mark_host_unreachable(const DownloadClient& client, std::string_view url, std::string_view text,
                           bool unresolved = false);
std::optional<std::string> unreachable_host_cause(const DownloadClient& client, std::string_view url);
// "could not reach {host}: {text}".
std::string unreachable_host_text(std::string_view url, std::string_view text);

// The body of a response of get_with_retries, or "failed to read {url}: {why}".
std::expected<std::vector<std::uint8_t>, DownloadError> read_response_body(HttpResponse&& response,
                                                                           std::string_view url);

}  // namespace velmor::download
