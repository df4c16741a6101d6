#include "velmor/download/pacing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/download/text.hpp"
#include "velmor/models/urls.hpp"

namespace velmor::download {
namespace {

namespace fs = std::filesystem;
using u128 = unsigned __int128;

constexpr const char* kStateFileName = "velmor_nomads_rate_limit.state";
constexpr u128 kStaleLockMs = 120000;
constexpr auto kLockPoll = std::chrono::milliseconds(50);
constexpr auto kLockGiveUp = std::chrono::seconds(130);
// How often a slot waiter tries again after the lock file could not be created at all,
// before it goes on without the lock.
constexpr int kLockFailureRetries = 3;
// A state file is a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kStateReadLimit = 64 * 1024;

void sleep_ms(u128 ms) {
  constexpr u128 kMax = static_cast<u128>(std::numeric_limits<std::int64_t>::max() / 1000000);
  core::sleep_unless_interrupted(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax))));
}

u128 saturating_add(u128 a, u128 b) {
  u128 sum = a + b;
  return sum < a ? std::numeric_limits<u128>::max() : sum;
}

u128 mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<u128>(st.st_mtim.tv_sec) * 1000 + static_cast<u128>(st.st_mtim.tv_nsec / 1000000);
}

// Creates the missing folders of `dir` with mode 0700; existing ones are left as they are.
void make_private_folders(const fs::path& dir) {
  if (dir.empty()) return;
  fs::path prefix;
  for (const fs::path& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// True when `dir` is (now) a real folder of this user that no one else may enter.
bool ensure_private_folder(const fs::path& dir) {
  make_private_folders(dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::optional<fs::path> absolute_env_path(const char* name) {
  auto text = core::env_unicode(name);
  if (!text || text->empty()) return std::nullopt;
  fs::path p(*text);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env_path("HOME")) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

NomadsRateState parse_state(std::string_view text) {
  NomadsRateState state;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::trim_unicode_space(line.substr(0, eq));
    auto value = detail::parse_plain_u128(core::trim_unicode_space(line.substr(eq + 1)));
    if (!value) continue;
    if (key == "last_request_ms") state.last_request_ms = *value;
    if (key == "cooldown_until_ms") state.cooldown_until_ms = *value;
  }
  return state;
}

// A state from a clock that has since been stepped back, or from a planted file, could
// hold the server back for ever. No last request lies after now, and no cool-down ends
// later than one full cool-down from now.
NomadsRateState bounded_state(NomadsRateState state, u128 now, u128 cooldown_ms) {
  state.last_request_ms = std::min(state.last_request_ms, now);
  state.cooldown_until_ms = std::min(state.cooldown_until_ms, saturating_add(now, cooldown_ms));
  return state;
}

// JSON string content: backslashes and double quotes escaped, control characters as \u00XX,
// so that every log line stays one valid JSON object.
void append_json_text(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c < 0x20)
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    else
      out += static_cast<char>(c);
  }
}

}  // namespace

std::string nomads_host() {
  std::string base = models::base_url(models::BaseUrlRole::Nomads);
  std::string_view v = base;
  if (std::size_t scheme = v.find("://"); scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
  v = v.substr(0, v.find_first_of("/?#"));
  if (std::size_t at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  if (!v.empty() && v.front() == '[') {
    v = v.substr(0, v.find(']') == std::string_view::npos ? v.size() : v.find(']') + 1);
  } else {
    v = v.substr(0, v.find(':'));
  }
  std::string host = core::ascii_lower(v);
  return host.empty() ? std::string("nomads.ncep.noaa.gov") : host;
}

bool is_nomads_url(std::string_view url) { return url.find(nomads_host()) != std::string_view::npos; }

std::uint64_t env_duration_ms(const char* name, std::uint64_t default_ms) {
  auto text = core::env_unicode(name);
  if (!text) return default_ms;
  auto value = detail::parse_plain_u64(*text);
  return value && *value != 0 ? *value : default_ms;
}

fs::path default_nomads_state_folder() {
  std::vector<fs::path> candidates;
  if (auto xdg = absolute_env_path("XDG_CACHE_HOME"))
    candidates.push_back(*xdg / "velmor");
  else if (auto home = home_folder())
    candidates.push_back(*home / ".cache" / "velmor");
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  candidates.push_back(tmp / fmt::format("velmor-{}", ::geteuid()));
  for (const fs::path& dir : candidates) {
    if (ensure_private_folder(dir)) return dir;
  }
  // No private folder could be had: the first choice still serves, since the lock and
  // state files are never opened through a link.
  return candidates.front();
}

fs::path nomads_rate_state_path() {
  if (auto configured = core::env_unicode("VELMOR_NOMADS_RATE_STATE")) return fs::path(*configured);
  return default_nomads_state_folder() / kStateFileName;
}

fs::path nomads_rate_lock_path(const fs::path& state_path) { return fs::path(state_path).replace_extension("lock"); }

NomadsRateState read_nomads_rate_state(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kStateReadLimit) ok = false;
  }
  ::close(fd);
  if (!ok || !core::utf8_valid(text)) return {};
  return parse_state(text);
}

void write_nomads_rate_state(const fs::path& path, const NomadsRateState& state) {
  make_private_folders(path.parent_path());
  std::string text =
      fmt::format("last_request_ms={}\ncooldown_until_ms={}\n", core::u128_to_string(state.last_request_ms),
                  core::u128_to_string(state.cooldown_until_ms));
  // A unique temporary created without following links, then renamed over the state: a
  // link planted at either name is replaced, never written through.
  (void)core::write_file_atomic(path, text);
}

NomadsRateLock& NomadsRateLock::operator=(NomadsRateLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void NomadsRateLock::release() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::optional<NomadsRateLock> lock_nomads_rate_state(const fs::path& state_path) {
  const fs::path lock = nomads_rate_lock_path(state_path);
  make_private_folders(lock.parent_path());
  const auto give_up = std::chrono::steady_clock::now() + kLockGiveUp;
  for (;;) {
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string text = fmt::format("{} {}\n", ::getpid(), core::u128_to_string(core::unix_millis_now()));
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
      return NomadsRateLock(lock);
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return std::nullopt;

    struct stat seen {};
    if (::lstat(lock.c_str(), &seen) == 0) {
      u128 now = core::unix_millis_now();
      u128 stamp = mtime_ms(seen);
      u128 age = now > stamp ? now - stamp : stamp - now;
      if (age > kStaleLockMs) {
        // Only a lock file (or a link planted in its place) is ours to take away.
        if (!S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode)) return std::nullopt;
        // Moved aside first, so that a lock another waiter has just taken over is not deleted
        // by mistake: the moved file must be the one judged stale.
        fs::path aside = lock;
        aside += fmt::format(".stale-{}-{}", ::getpid(), core::unix_nanos_now());
        if (::rename(lock.c_str(), aside.c_str()) != 0) {
          if (errno == ENOENT) continue;
          return std::nullopt;
        }
        struct stat moved {};
        bool same = ::lstat(aside.c_str(), &moved) == 0 && moved.st_ino == seen.st_ino && moved.st_dev == seen.st_dev;
        if (!same) (void)::link(aside.c_str(), lock.c_str());  // put a fresh lock back unless replaced
        if (::unlink(aside.c_str()) != 0 && errno != ENOENT) return std::nullopt;
        continue;
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    if (!core::sleep_unless_interrupted(kLockPoll)) return std::nullopt;
  }
}

void wait_for_nomads_slot(std::string_view url) { wait_for_nomads_slot(url, {}); }

void wait_for_nomads_slot(std::string_view url, const std::function<void(std::uint64_t)>& before_pause) {
  if (!is_nomads_url(url)) return;
  bool paused = false;
  const auto pause = [&](u128 ms) {
    if (!paused && before_pause)
      before_pause(static_cast<std::uint64_t>(std::min<u128>(ms, std::numeric_limits<std::uint64_t>::max())));
    paused = true;
    sleep_ms(ms);
  };
  const u128 interval = env_duration_ms("VELMOR_NOMADS_MIN_INTERVAL_MS", 2500);
  const u128 cooldown = env_duration_ms("VELMOR_NOMADS_COOLDOWN_MS", 900000);
  const fs::path path = nomads_rate_state_path();
  int lock_failures = 0;
  for (;;) {
    // The waits below end early on an interrupt; the request that follows gives up at once.
    if (core::interrupt_requested()) return;
    std::optional<NomadsRateLock> lock = lock_nomads_rate_state(path);
    if (!lock && lock_failures < kLockFailureRetries) {
      ++lock_failures;
      pause(interval);
      continue;
    }
    u128 now = core::unix_millis_now();
    NomadsRateState read = read_nomads_rate_state(path);
    NomadsRateState state = bounded_state(read, now, cooldown);
    u128 next = std::max(saturating_add(state.last_request_ms, interval), state.cooldown_until_ms);
    if (now >= next) {
      write_nomads_rate_state(path, {now, state.cooldown_until_ms});
      return;
    }
    if (state != read) write_nomads_rate_state(path, state);
    lock.reset();
    pause(next - now);
  }
}

void start_nomads_cooldown(std::string_view url, std::string_view reason) {
  if (!is_nomads_url(url)) return;
  const u128 length = env_duration_ms("VELMOR_NOMADS_COOLDOWN_MS", 900000);
  const fs::path path = nomads_rate_state_path();
  std::optional<NomadsRateLock> lock = lock_nomads_rate_state(path);
  u128 now = core::unix_millis_now();
  NomadsRateState read = read_nomads_rate_state(path);
  NomadsRateState state = bounded_state(read, now, length);
  if (now < state.cooldown_until_ms) {
    if (state != read) write_nomads_rate_state(path, state);
    log_nomads_request(url, "cooldown_existing", reason, std::nullopt);
  } else {
    write_nomads_rate_state(path, {state.last_request_ms, saturating_add(now, length)});
    log_nomads_request(url, "cooldown", reason, std::nullopt);
  }
}

void log_nomads_request(std::string_view url, std::string_view kind, std::string_view status,
                        std::optional<unsigned __int128> elapsed_ms) {
  auto path = core::env_unicode("VELMOR_NOMADS_REQUEST_LOG");
  if (!path) return;
  std::string quoted_status(status);
  std::replace(quoted_status.begin(), quoted_status.end(), '"', '\'');
  std::string line =
      fmt::format("{{\"ts_ms\":{},\"pid\":{},\"kind\":\"", core::u128_to_string(core::unix_millis_now()), ::getpid());
  append_json_text(line, kind);
  line += "\",\"status\":\"";
  append_json_text(line, detail::redact_credentials(quoted_status));
  line += "\",\"elapsed_ms\":";
  line += elapsed_ms ? core::u128_to_string(*elapsed_ms) : std::string("null");
  line += ",\"url\":\"";
  append_json_text(line, detail::redact_credentials(url));
  line += "\"}\n";
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace velmor::download
