/*
 * Sends HTTP requests through libcurl: single GETs and HEADs, GETs with retries and redirects, and
 * probes of whether a URL exists. Requests all end in perform, which runs one transfer, lets
 * on_header and on_body collect it in a Transfer, and turns that into a response or an error.
 * Copies of an agent share one AgentState with curl's pooled data and a memo of hosts given up on;
 * perform asks the memo before it touches the network, and the retry and probe code adds to it.
 * libcurl follows no redirect itself, so each hop of get_with_retries and probe_pass goes through
 * the memo and the NOMADS pacing again.
 */
#include "velmor/download/requests.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "velmor/core/atomic.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/huge_pages.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/core/text.hpp"
#include "velmor/download/pacing.hpp"
#include "velmor/download/text.hpp"
#include "velmor/download/unreachable_hosts.hpp"

namespace velmor::download {

namespace detail {

// The pool that copies of an agent share: connections, DNS answers and TLS sessions.
struct AgentState {
  // The limit bounds a whole transfer, not a single read. curl_share_init needs libcurl set up, so
  // global_init must have run before an AgentState is built.
  explicit AgentState(std::chrono::milliseconds limit)
      : timeout(limit), unreachable(unreachable_hosts_for_new_client()) {
    share = curl_share_init();
    if (share == nullptr) throw std::bad_alloc();
    // libcurl does no locking of its own on a share, so transfers in several threads depend on
    // these callbacks. The user pointer is this very object, which therefore must keep its
    // address: copying is deleted below, and with it moving.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &AgentState::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &AgentState::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // libcurl refuses to free a share that an easy handle still uses, so transfers must have ended
  // by now. Its clean-up calls the lock callbacks; that works because the mutexes are destroyed
  // only after this body has run.
  ~AgentState() { curl_share_cleanup(share); }
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // One mutex per kind of data, so that a DNS lookup does not wait for a TLS session lookup. The
  // access argument is ignored: readers shut each other out too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<AgentState*>(user)->mutexes[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<AgentState*>(user)->mutexes[index(data)].unlock();
  }
  // Keeps the index inside the array should libcurl pass a kind unknown to the headers used here;
  // such a kind takes slot 0. Lock and unlock must both go through this mapping to meet at the
  // same mutex.
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  std::chrono::milliseconds timeout;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
  // Hosts given up on, with the failure's text: the call's memo, else the agent's own.
  std::shared_ptr<UnreachableHosts> unreachable;
};

}  // namespace detail

namespace {

using detail::redact_credentials;

// If the set-up throws, call_once leaves the flag unset, so the next caller tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::bad_alloc();
  });
}

bool iequals(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// libcurl hands over a header line with its line ending. Taking CR and LF off the back turns the
// "\r\n" that closes a head into an empty line, which on_header looks for.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer collect.
struct Transfer {
  BodyPolicy policy;
  HttpResponse response;
  // Set by the empty line after a final status. Without it perform reports a transport failure,
  // whatever else arrived.
  bool head_complete = false;
  // Tells a stop that on_body chose from a broken transfer, since libcurl reports the refused
  // write as an error in both cases.
  bool stopped_on_purpose = false;
};

// libcurl calls this once per complete header line. Returning anything but the full byte count
// would abort the transfer, so lines that are not understood are passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line = trim_ows(std::string_view(data, n));
  if (line.substr(0, 5) == "HTTP/") {
    // Each status line starts a new response (an interim 1xx, or the answer after it).
    t.response.headers.clear();
    t.response.status = 0;
    t.head_complete = false;
    // In "HTTP/1.1 206 Partial Content" the space is at 8 and the code is the three characters
    // from 9, hence the demand for at least sp + 4 characters. A code that does not parse leaves
    // the status at 0, and then the head never counts as complete.
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      auto code = detail::parse_plain_u32(line.substr(sp + 1, 3));
      if (code && *code >= 100 && *code <= 999) t.response.status = static_cast<std::uint16_t>(*code);
    }
  } else if (line.empty()) {
    // The empty line after an interim 100 does not complete the head; the final answer follows
    // with its own status line.
    t.head_complete = t.response.status >= 200;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return n;
}

// Room for the body the response announces, made once before its first bytes (in huge pages
// for a large one) instead of grown by doubling, which copies a range of tens of megabytes
// several times over. An announcement past the limit, or past what is worth holding ready,
// makes no room: the limit check refuses such a body as it arrives.
void reserve_announced_body(HttpResponse& response, std::uint64_t max_bytes) {
  constexpr std::uint64_t most = std::uint64_t{1} << 30;
  const std::optional<std::string_view> text = response.header("Content-Length");
  if (!text) return;
  std::uint64_t length = 0;
  // The number must fill the whole value: "12abc" stops early and a value past 64 bits sets the
  // error, and either way no room is made.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc{} || end != text->data() + text->size() || length > max_bytes || length > most) return;
  try {
    core::reserve_huge_pages(response.body, std::size_t(length));
  } catch (const std::bad_alloc&) {
    // The body then grows as it arrives.
  }
}

// Called once per piece as the body arrives. CURL_WRITEFUNC_ERROR ends the transfer at once, and
// perform still returns the head that was received. The refusals come before anything is stored,
// so a refused piece leaves no bytes behind.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Bodies of redirects and failures, and bodies nobody asked for, are not read.
  if (t.policy.discard || t.response.status >= 300) {
    t.stopped_on_purpose = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Written as a subtraction so that held + n cannot wrap; the first test keeps the subtraction
  // itself from going below zero. With a limit of 100 and 90 held, a piece of 10 passes (90 <= 90)
  // and one of 11 is refused (90 <= 89 fails).
  const auto over_limit = [&](std::uint64_t held) {
    if (n <= t.policy.max_bytes && held <= t.policy.max_bytes - n) return false;
    t.response.body_error = fmt::format("response body is larger than the limit of {} bytes", t.policy.max_bytes);
    t.stopped_on_purpose = true;
    return true;
  };
  // With a room set, the bytes go there and response.body stays empty. A server that ignores the
  // range answers 200 with the whole file, which would land in the wrong place.
  if (BodyRoom* into = t.policy.into) {
    // Not the range: whatever it holds is not wanted.
    if (t.response.status != 206) {
      t.stopped_on_purpose = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (over_limit(into->received())) return CURL_WRITEFUNC_ERROR;
    into->take(reinterpret_cast<const std::uint8_t*>(data), n);
    return n;
  }
  std::vector<std::uint8_t>& body = t.response.body;
  // Zero capacity marks the first piece; once bytes are stored the vector has capacity and the
  // header is not looked at again.
  if (body.capacity() == 0) reserve_announced_body(t.response, t.policy.max_bytes);
  if (over_limit(body.size())) return CURL_WRITEFUNC_ERROR;
  body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

constexpr long kReceiveBufferBytes = 1L << 20;

// Frees both on every way out of perform. The handle goes first because libcurl keeps a pointer to
// the header list and does not copy it.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

// Runs one transfer, with no retry and no redirect. A missing head is a transport error and 400 to
// 599 a status error; anything else, 3xx included, is a response. A body that broke off still
// comes back as a response, with body_error set, so callers must check that before they use the
// bytes.
std::expected<HttpResponse, HttpClientError> perform(const DownloadClient& client, std::string_view url,
                                                     std::optional<std::string_view> range, BodyPolicy policy,
                                                     bool head) {
  global_init();
  // The stored cause is returned as if the connection had just failed: the true is the argument
  // that a refused connection sets further down.
  if (auto cause = unreachable_host_cause(client, url))
    return std::unexpected(HttpClientError::transport(*cause, true));
  // After Ctrl-C no request starts a connection.
  if (core::interrupt_requested()) return std::unexpected(HttpClientError::transport(core::kInterruptedText));
  EasyHandle easy;
  if (easy.handle == nullptr) throw std::bad_alloc();
  CURL* h = easy.handle;
  // A string_view need not end in a zero byte, which libcurl requires.
  std::string url_text(url);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer{policy, {}, false, false};
  // Bytes of an earlier attempt are dropped here, so a retry fills the room from its beginning.
  if (policy.into != nullptr) policy.into->restart();
  const detail::AgentState& agent = client.agent.state();

  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, agent.share);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A URL with another scheme, such as file, fails instead of being opened.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Callers resolve redirects themselves, so that pacing, the memo of hosts and the rule against
  // leaving TLS apply to each hop.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host asked for; a valid certificate of
  // another host is refused.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Otherwise a proxy's answer to CONNECT would reach on_header and look like a response of the
  // server.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl reads 0 as no limit at all, so a limit that comes out as zero or less becomes 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, agent.timeout.count())));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Bodies of tens of megabytes: the default 16 KiB receive buffer costs a read, a poll and a
  // pass of the transfer loop every 16 KiB, a third of the transfer's time on a fast link.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // The caller gives the value with its unit, such as "bytes=0-0", and the line sent is "Range:
  // bytes=0-0".
  if (range) {
    std::string line = fmt::format("Range: {}", *range);
    easy.headers = curl_slist_append(nullptr, line.c_str());
    if (easy.headers == nullptr) throw std::bad_alloc();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  }

  // The transfer runs in small waits so that an interrupt ends it within a tenth of a second.
  CURLcode rc = CURLE_OK;
  {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) throw std::bad_alloc();
    curl_multi_add_handle(multi, h);
    bool interrupted = false;
    for (int running = 1;;) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        // A failure of the multi handle leaves no result for the transfer, so an error code is put
        // in to keep rc from reading as success.
        rc = CURLE_FAILED_INIT;
        break;
      }
      // The transfer's own result comes only through this message queue; curl_multi_perform
      // returning CURLM_OK says nothing about it.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
        break;
      }
      if (core::interrupt_requested()) {
        interrupted = true;
        break;
      }
      // Nothing to read yet: the room's idle work (a digest) goes first, a piece at a time.
      if (policy.into != nullptr) {
        int ready = 0;
        // The zero timeout only asks whether data is waiting. After a piece of work the loop goes
        // straight back to curl_multi_perform; when idle_work has nothing left, the waiting poll
        // below keeps the loop from spinning.
        if (curl_multi_poll(multi, nullptr, 0, 0, &ready) == CURLM_OK && ready == 0 && policy.into->idle_work())
          continue;
      }
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The order matters to libcurl: the easy handle leaves the multi handle first, then the multi
    // handle is freed, and the easy handle goes last, when perform returns.
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    if (interrupted) return std::unexpected(HttpClientError::transport(core::kInterruptedText));
  }
  // libcurl does not fill the buffer for every error, so the general text for the code stands in.
  // The text may quote the URL, hence the redaction.
  auto error_text = [&] {
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return redact_credentials(text);
  };
  // A refused connection and an unresolved name are flagged, since they speak about the host; a
  // time-out before the head, for example, sets neither flag.
  if (!transfer.head_complete) {
    const bool unresolved = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
    return std::unexpected(HttpClientError::transport(error_text(), rc == CURLE_COULDNT_CONNECT, unresolved));
  }
  HttpResponse& response = transfer.response;
  if (response.status >= 400 && response.status <= 599) {
    return std::unexpected(HttpClientError::status(
        response.status, fmt::format("{}: status code {}", redact_credentials(url), response.status)));
  }
  // After a stop on purpose rc holds a write error that means nothing to the caller. When the size
  // limit was the reason, on_body has already set the message.
  if (rc != CURLE_OK && !transfer.stopped_on_purpose) response.body_error = error_text();
  if (policy.discard) response.body.clear();
  return std::move(response);
}

// Transport failures count as passing, and so does the text of an interrupt, so a retry loop has
// to check for an interrupt itself. Among statuses only these five are worth another try; 404 or
// 501, for example, is final.
bool is_retryable(const HttpClientError& e) {
  if (e.kind() == HttpClientError::Kind::Transport) return true;
  switch (e.status_code()) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// The label is printed and the wait is slept, so the two must be changed together.
struct RetryDelay {
  std::chrono::milliseconds wait;
  const char* label;
};

// Attempts count from 0, and the third value serves all later ones. After a rate-limit sign each
// wait is ten times the usual one: 5 s instead of 500 ms at attempt 0.
RetryDelay retry_delay(std::uint32_t attempt, bool rate_limited) {
  using std::chrono::milliseconds;
  if (rate_limited) {
    if (attempt == 0) return {milliseconds(5000), "5s"};
    if (attempt == 1) return {milliseconds(10000), "10s"};
    return {milliseconds(20000), "20s"};
  }
  if (attempt == 0) return {milliseconds(500), "500ms"};
  if (attempt == 1) return {milliseconds(1000), "1s"};
  return {milliseconds(2000), "2s"};
}

// Announces retry `attempt` (counted from 0) on standard error and waits for it; false when
// interrupted.
bool wait_before_retry(const DownloadClient& client, std::string_view url, std::uint32_t attempt, bool rate_limited,
                       std::string_view why) {
  RetryDelay delay = retry_delay(attempt, rate_limited);
  // Attempt 0 with max_retries 3 is announced as "Retry 1/3".
  fmt::print(stderr, "  Retry {}/{} for {} after {} ({})\n", attempt + 1, client.max_retries, redact_credentials(url),
             delay.label, why);
  return core::sleep_unless_interrupted(delay.wait);
}

// Whether a failed request may be tried again as far as reaching its host goes: not once the
// host is given up, nor for a name that does not resolve once another host of the call was
// given up for the same cause.
bool host_worth_retrying(const DownloadClient& client, std::string_view url, const HttpClientError& e) {
  if (unreachable_host_cause(client, url)) return false;
  return !e.name_unresolved() || !client.agent.state().unreachable->resolution_failed();
}

// A "Location" value we act on: tab and visible ASCII only.
std::optional<std::string_view> usable_location(const HttpResponse& response) {
  // A value with other characters counts as no Location at all, so callers take their path for a
  // missing one.
  auto location = response.header("Location");
  if (!location || !detail::is_tab_or_visible_ascii(*location)) return std::nullopt;
  return location;
}

// The views point into the parsed text and must not outlive it.
struct UriParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  bool has_scheme = false;
  bool has_authority = false;
};

std::expected<UriParts, std::string> parse_uri(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string");
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) return std::unexpected("invalid uri character");
  }
  UriParts parts;
  std::string_view rest = text;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t i = 0;
  if (is_alpha(rest[0])) {
    while (i < rest.size() && (is_alpha(rest[i]) || (rest[i] >= '0' && rest[i] <= '9') || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    // Without the colon the run of letters was the start of a relative path, so "data/file" stays
    // whole in path.
    if (i < rest.size() && rest[i] == ':') {
      parts.scheme = rest.substr(0, i);
      parts.has_scheme = true;
      rest.remove_prefix(i + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (parts.authority.empty()) return std::unexpected("invalid authority");
    parts.has_authority = true;
  }
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

// The outcome of one pass of a probe of the NOAA server.
enum class ProbeOutcome { Present, Absent, TryAgain, Unreachable };

// `cause` receives the failure's text when the host cannot be reached.
ProbeOutcome probe_pass(const DownloadClient& client, std::string_view url, bool first_pass, std::string& cause) {
  // Each turn asks one hop for a single byte. Doubtful results give TryAgain on the first pass and
  // Absent on the second, so probe_url_status settles after two.
  std::string current(url);
  for (unsigned redirects = 0;;) {
    if (!unreachable_host_cause(client, current)) wait_for_nomads_slot(current);
    auto result = send_get(client, current, "bytes=0-0", BodyPolicy::none());
    if (!result) {
      const HttpClientError& e = result.error();
      if (e.host_unreachable()) {
        cause = e.text();
        if (first_pass && host_worth_retrying(client, current, e)) return ProbeOutcome::TryAgain;
        // The memo takes the bare cause. The host's name is put in front only afterwards, so that
        // a later failure served from the memo does not name it twice.
        mark_host_unreachable(client, current, cause, e.name_unresolved());
        cause = unreachable_host_text(current, cause);
        return ProbeOutcome::Unreachable;
      }
      if (e.kind() == HttpClientError::Kind::Status && (e.status_code() == 403 || e.status_code() == 404)) {
        return ProbeOutcome::Absent;
      }
      if (is_probable_nomads_rate_limit(current, e)) start_nomads_cooldown(current, "range_probe_rate_limit_error");
      return first_pass && is_retryable(e) ? ProbeOutcome::TryAgain : ProbeOutcome::Absent;
    }
    // Statuses from 400 to 599 came back as errors above, so what is left outside 3xx means that
    // the file is there.
    if (result->status < 300 || result->status > 399) return ProbeOutcome::Present;
    if (auto location = usable_location(*result)) {
      if (redirects == 10) return ProbeOutcome::Absent;
      auto next = resolve_redirect_url(current, *location);
      if (!next) return first_pass ? ProbeOutcome::TryAgain : ProbeOutcome::Absent;
      current = std::move(*next);
      ++redirects;
      continue;
    }
    // A redirect that leads nowhere is taken as the server's rate-limit sign.
    if (is_nomads_url(current)) start_nomads_cooldown(current, "range_probe_redirect_missing_location");
    return first_pass ? ProbeOutcome::TryAgain : ProbeOutcome::Absent;
  }
}

}  // namespace

// Cuts the buffer back to base_, the length it keeps when a body starts over, and the digest with
// it, so that the digest does not cover dropped bytes.
void BodyRoom::restart() {
  received_ = 0;
  if (buffer_ != nullptr) buffer_->resize(base_);
  if (digest_ != nullptr) digest_->cut(base_);
}

// Stores at most length_ bytes but counts them all, so an overlong body shows in the count without
// being written past the room. With length_ 100 and 90 received, a piece of 20 stores 10 and
// brings the count to 110.
void BodyRoom::take(const std::uint8_t* data, std::size_t n) {
  if (received_ < length_) {
    const std::size_t fits = std::size_t(std::min<std::uint64_t>(n, length_ - received_));
    if (buffer_ != nullptr) {
      buffer_->insert(buffer_->end(), data, data + fits);
    } else {
      std::memcpy(region_ + received_, data, fits);
    }
  }
  received_ += n;
}

// False means that nothing was hashed, and perform then goes to its waiting poll.
bool BodyRoom::idle_work() {
  // About a millisecond of hashing at a time, so that bytes arriving meanwhile wait little.
  constexpr std::size_t kIdleHash = std::size_t{1} << 18;
  return digest_ != nullptr && buffer_ != nullptr && digest_->hash_some(*buffer_, kIdleHash);
}

bool AppendDigest::hash_some(const std::vector<std::uint8_t>& buffer, std::size_t most) {
  // Whole 64-byte blocks only, so that the hash reads every block from where it lies in the
  // buffer, aligned as the buffer is: a piece of any other length would leave the next ones
  // to be read across cache lines, a tenth slower here.
  constexpr std::size_t kBlock = 64;
  if (lost_ || buffer.size() < hashed_ + kBlock || most < kBlock) return false;
  // With 1000 bytes in the buffer and 128 hashed, 872 are left and 832 (13 blocks) are taken. The
  // last 40 wait for more data or for finish_hex. Bytes below hashed_ are not read again, so they
  // must not change.
  const std::size_t take = std::min(buffer.size() - hashed_, most) / kBlock * kBlock;
  stream_.update(std::span(buffer).subspan(hashed_, take));
  hashed_ += take;
  return true;
}

std::string AppendDigest::finish_hex(const std::vector<std::uint8_t>& buffer) {
  // A lost stream, or a buffer now shorter than what was hashed, no longer matches the bytes, so
  // the whole buffer is hashed afresh. Otherwise only the tail is left to add.
  if (lost_ || buffer.size() < hashed_) return core::sha256_hex(buffer);
  stream_.update(std::span(buffer).subspan(hashed_));
  hashed_ = buffer.size();
  return stream_.finish_hex();
}

std::chrono::milliseconds DownloadAgent::timeout() const { return state_->timeout; }

DownloadAgent new_download_agent(std::chrono::milliseconds timeout) {
  global_init();
  return DownloadAgent(std::make_shared<detail::AgentState>(timeout));
}

DownloadConfig download_config_from_env() {
  DownloadConfig config;
  if (auto text = core::env_unicode("VELMOR_DOWNLOAD_TIMEOUT_SECONDS")) {
    auto seconds = detail::parse_plain_u64(*text);
    // Bounded so that the limit stays a representable duration.
    constexpr std::uint64_t kMaxSeconds = 1ULL << 40;
    // An unset, unreadable or zero setting keeps the default. The bound of 2^40 seconds is about
    // 1.1e15 ms, which fits the count that new_download_client converts to.
    if (seconds && *seconds != 0) config.timeout = std::chrono::seconds(std::min(*seconds, kMaxSeconds));
  }
  return config;
}

// Each call makes an agent of its own, so two clients built here share no connections. The limit
// that transfers obey is the agent's; changing the client's timeout field later does not reach it.
DownloadClient new_download_client(const DownloadConfig& config, std::optional<std::filesystem::path> cache_dir) {
  return DownloadClient{std::move(cache_dir), config.timeout,
                        new_download_agent(std::chrono::duration_cast<std::chrono::milliseconds>(config.timeout)),
                        config.max_retries};
}

// Gives the first header of that name, ignoring ASCII case. The view points into this response and
// ends with it.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// Logs requests to NOMADS but does not wait for a slot; that is the caller's part, before the
// call.
std::expected<HttpResponse, HttpClientError> send_get(const DownloadClient& client, std::string_view url,
                                                      std::optional<std::string_view> range, BodyPolicy body) {
  unsigned __int128 before = core::unix_millis_now();
  auto result = perform(client, url, range, body, false);
  unsigned __int128 after = core::unix_millis_now();
  if (is_nomads_url(url)) {
    std::string status = result ? fmt::format("{:03}", result->status) : "error:" + result.error().text();
    // The times come from the wall clock, which may be set back during the request; the unsigned
    // difference would then wrap, so 0 is logged.
    log_nomads_request(url, range ? "get_range" : "get", status, after > before ? after - before : 0);
  }
  return result;
}

std::expected<HttpResponse, HttpClientError> send_head(const DownloadClient& client, std::string_view url) {
  return perform(client, url, std::nullopt, BodyPolicy::none(), true);
}

// Retries only while the host cannot be reached; any other error goes back at the first attempt.
// With max_retries 3 at most four requests are made.
std::expected<HttpResponse, HttpClientError> send_get_reaching(const DownloadClient& client, std::string_view url,
                                                               std::optional<std::string_view> range, BodyPolicy body) {
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto result = send_get(client, url, range, body);
    if (result || !result.error().host_unreachable()) return result;
    const HttpClientError& e = result.error();
    // Spent retries, or a host not worth them: given up for the call.
    if (attempt >= client.max_retries || !host_worth_retrying(client, url, e)) {
      mark_host_unreachable(client, url, e.text(), e.name_unresolved());
      return result;
    }
    if (!wait_before_retry(client, url, attempt, false, e.text()))
      return std::unexpected(HttpClientError::transport(core::kInterruptedText));
  }
}

bool is_probable_nomads_rate_limit(std::string_view url, const HttpClientError& error) {
  return is_nomads_url(url) && error.text().find("missing a location header") != std::string::npos;
}

// The outer loop takes one hop per turn, the inner one retries within it. The retry count starts
// anew at each hop, while redirects and missing_location run on over the whole call. Success means
// a status outside 3xx; its body may still have broken off, which read_response_body checks.
std::expected<HttpResponse, DownloadError> get_with_retries(const DownloadClient& client, std::string_view url,
                                                            std::optional<std::string_view> range, BodyPolicy body) {
  std::string current(url);
  unsigned redirects = 0;
  std::uint32_t missing_location = 0;
  for (;;) {
    std::optional<HttpResponse> response;
    for (std::uint32_t attempt = 0; !response; ++attempt) {
      // A host given up on is sent nothing, so it needs no slot.
      if (!unreachable_host_cause(client, current)) wait_for_nomads_slot(current);
      auto result = send_get(client, current, range, body);
      if (result) {
        response = std::move(*result);
        break;
      }
      // An interrupted request is not retried.
      if (core::interrupt_requested()) return std::unexpected(DownloadError::http(core::kInterruptedText));
      const HttpClientError& e = result.error();
      const bool rate_limited = is_probable_nomads_rate_limit(current, e);
      std::string note = e.text();
      if (rate_limited) {
        start_nomads_cooldown(current, "retry_rate_limit_error");
        note = fmt::format("probable NOMADS rate-limit response for {}: {}", redact_credentials(current), e.text());
      }
      if (attempt < client.max_retries && is_retryable(e) && host_worth_retrying(client, current, e)) {
        if (!wait_before_retry(client, current, attempt, rate_limited, e.text()))
          return std::unexpected(DownloadError::http(core::kInterruptedText));
        continue;
      }
      // Only the final failure is marked. Marking an earlier one would make the next attempt fail
      // from the memo without trying to connect.
      if (e.host_unreachable()) mark_host_unreachable(client, current, e.text(), e.name_unresolved());
      return std::unexpected(
          DownloadError::http(fmt::format("HTTP request failed for {}: {}", redact_credentials(current), note)));
    }
    if (response->status < 300 || response->status > 399) return std::move(*response);
    if (redirects == 10) {
      return std::unexpected(
          DownloadError::http(fmt::format("too many redirects while requesting {}", redact_credentials(url))));
    }
    if (auto location = usable_location(*response)) {
      auto next = resolve_redirect_url(current, *location);
      if (!next) return std::unexpected(next.error());
      current = std::move(*next);
      ++redirects;
      continue;
    }
    // The same URL is asked again: the cool-down recorded here is sat out by wait_for_nomads_slot
    // on the next turn. These rounds also count towards the ten redirects.
    if (is_nomads_url(current) && missing_location < client.max_retries) {
      ++missing_location;
      start_nomads_cooldown(current, "redirect_missing_location");
      fmt::print(stderr, "  NOMADS cooldown {}/{} for {} (probable over-rate-limit redirect {})\n", missing_location,
                 client.max_retries, redact_credentials(current), response->status);
      ++redirects;
      continue;
    }
    return std::unexpected(
        DownloadError::http(fmt::format("redirect response missing Location header for {} (status {})",
                                        redact_credentials(current), response->status)));
  }
}

std::expected<std::string, DownloadError> resolve_redirect_url(std::string_view base_url, std::string_view location) {
  std::string next;
  if (location.starts_with("http://") || location.starts_with("https://")) {
    next = location;
  } else {
    auto parts = parse_uri(base_url);
    if (!parts) {
      return std::unexpected(DownloadError::http(
          fmt::format("failed to parse redirect source URL {}: {}", redact_credentials(base_url), parts.error())));
    }
    if (!parts->has_scheme) {
      return std::unexpected(
          DownloadError::http(fmt::format("redirect source URL {} is missing a scheme", redact_credentials(base_url))));
    }
    if (!parts->has_authority) {
      return std::unexpected(DownloadError::http(
          fmt::format("redirect source URL {} is missing an authority", redact_credentials(base_url))));
    }
    if (location.starts_with("/")) {
      next = fmt::format("{}://{}{}", parts->scheme, parts->authority, location);
    } else {
      std::string_view path = parts->path.empty() ? std::string_view("/") : parts->path;
      // A relative target replaces what follows the last slash: from path "/a/b/c", "d" gives
      // "/a/b/d". From "/c" the folder is empty and the result is "/d".
      std::string_view folder = path.substr(0, path.rfind('/'));
      std::string joined = folder.empty() ? fmt::format("/{}", location) : fmt::format("{}/{}", folder, location);
      next = fmt::format("{}://{}{}", parts->scheme, parts->authority, joined);
    }
  }
  // A redirect must not take a request off TLS.
  if (base_url.size() >= 6 && iequals(base_url.substr(0, 6), "https:") && next.starts_with("http://")) {
    return std::unexpected(DownloadError::http(fmt::format("refused redirect from {} to plain http URL {}",
                                                           redact_credentials(base_url), redact_credentials(next))));
  }
  return next;
}

// An unreachable host and a missing file both read as false; a caller that must tell them apart
// needs probe_url_status.
bool probe_url_available(const DownloadClient& client, std::string_view url) {
  auto status = probe_url_status(client, url);
  return status && *status;
}

// The error is kept for a host that cannot be reached; false covers a missing file, an unsettled
// result and an interrupt. NOMADS is probed with paced one-byte GETs, other hosts with HEAD, each
// at most twice.
std::expected<bool, std::string> probe_url_status(const DownloadClient& client, std::string_view url) {
  if (is_nomads_url(url)) {
    std::string cause;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && !core::sleep_unless_interrupted(std::chrono::milliseconds(500))) return false;
      ProbeOutcome outcome = probe_pass(client, url, pass == 0, cause);
      if (outcome == ProbeOutcome::Unreachable) return std::unexpected(std::move(cause));
      if (outcome != ProbeOutcome::TryAgain) return outcome == ProbeOutcome::Present;
    }
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && !core::sleep_unless_interrupted(std::chrono::milliseconds(300))) return false;
    auto result = send_head(client, url);
    // A redirect also counts as available here, since HEAD probes do not follow it.
    if (result) return true;
    const HttpClientError& e = result.error();
    if (e.kind() == HttpClientError::Kind::Status && (e.status_code() == 403 || e.status_code() == 404)) return false;
    // The second attempt, or a host already given up on by another request: unreachable.
    if (e.host_unreachable() && (attempt > 0 || !host_worth_retrying(client, url, e))) {
      mark_host_unreachable(client, url, e.text(), e.name_unresolved());
      return std::unexpected(unreachable_host_text(url, e.text()));
    }
    if (attempt > 0 || !is_retryable(e)) return false;
  }
  return false;
}

// Port and user part stay in the key, so giving up on a host under https leaves its http address
// or another port usable. A URL without scheme or authority gives an empty key, which is neither
// stored nor looked up.
std::string url_host_key(std::string_view url) {
  auto parts = parse_uri(url);
  if (!parts || !parts->has_scheme || !parts->has_authority) return {};
  return core::ascii_lower(fmt::format("{}://{}", parts->scheme, parts->authority));
}

void mark_host_unreachable(const DownloadClient& client, std::string_view url, std::string_view text, bool unresolved) {
  std::string key = url_host_key(url);
  if (!key.empty()) client.agent.state().unreachable->mark(key, text, unresolved);
}

std::optional<std::string> unreachable_host_cause(const DownloadClient& client, std::string_view url) {
  std::string key = url_host_key(url);
  if (key.empty()) return std::nullopt;
  return client.agent.state().unreachable->cause(key);
}

std::string unreachable_host_text(std::string_view url, std::string_view text) {
  // Without a key the whole URL is named instead. Both may carry a user part, so both are
  // redacted.
  std::string host = url_host_key(url);
  return fmt::format("could not reach {}: {}", redact_credentials(host.empty() ? url : std::string_view(host)), text);
}

// The error is checked first so that a body cut short is not passed on as whole. The response is
// used up. If the request filled a BodyRoom, the vector returned is empty, since the bytes went
// there.
std::expected<std::vector<std::uint8_t>, DownloadError> read_response_body(HttpResponse&& response,
                                                                           std::string_view url) {
  if (response.body_error) {
    return std::unexpected(
        DownloadError::http(fmt::format("failed to read {}: {}", redact_credentials(url), *response.body_error)));
  }
  return std::move(response.body);
}

}  // namespace velmor::download
