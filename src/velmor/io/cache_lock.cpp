#include "velmor/io/cache_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "velmor/core/descriptor.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/io/cache_layout.hpp"

namespace velmor::io {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// A lock text is one short line; anything longer is not a lock text and is judged by age.
constexpr std::size_t kLockTextLimit = 1 << 20;

std::error_code last_error() { return {errno, std::generic_category()}; }

using core::Descriptor;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The whole text of an open lock file, or none when it cannot be read as UTF-8 text.
std::optional<std::string> read_lock_text(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kLockTextLimit) return std::nullopt;
  }
  if (!core::utf8_valid(text)) return std::nullopt;
  return text;
}

// The first word "pid=N" whose N is a plain unsigned 32-bit decimal (one leading "+" allowed).
std::optional<std::uint32_t> holder_pid(std::string_view text) {
  for (std::string_view word : core::split_unicode_space(text)) {
    if (!word.starts_with("pid=")) continue;
    std::string_view digits = word.substr(4);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') continue;
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec == std::errc() && end == digits.data() + digits.size()) return pid;
  }
  return std::nullopt;
}

// Another process that "/proc" does not list. Without "/proc" nothing can be said.
bool holder_gone(std::uint32_t pid) {
  if (pid == static_cast<std::uint32_t>(::getpid())) return false;
  struct stat st {};
  if (::stat("/proc", &st) != 0) return false;
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0;
}

bool judged_stale(const std::optional<std::string>& text, const struct timespec& modified_at,
                  system_clock::time_point now) {
  if (text) {
    if (auto pid = holder_pid(*text); pid && holder_gone(*pid)) return true;
  }
  const system_clock::time_point modified(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(modified_at.tv_sec) + std::chrono::nanoseconds(modified_at.tv_nsec)));
  return now >= modified && now - modified > kFetchLockStaleAge;
}

// Removes an abandoned lock file. True when the next attempt to create the lock may follow at
// once: the file is gone, or it was replaced by another waiter's new lock meanwhile.
bool take_over_if_stale(const fs::path& lock) {
  Descriptor fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    // Not a file that can be opened (a link put in its place, no permission): by the plain test.
    if (!is_stale_fetch_lock(lock)) return false;
    return ::unlink(lock.c_str()) == 0 || errno == ENOENT;
  }
  // A holder keeps this advisory lock for as long as it holds the lock file, and every remover
  // takes it first: failing to get it means a live holder, or another waiter judging the file.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat seen {};
  if (::fstat(fd.get(), &seen) != 0) return false;
  if (!judged_stale(read_lock_text(fd.get()), seen.st_mtim, system_clock::now())) return false;
  struct stat current {};
  if (::lstat(lock.c_str(), &current) != 0) return errno == ENOENT;
  if (!same_file(current, seen)) return true;
  return ::unlink(lock.c_str()) == 0 || errno == ENOENT;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The open lock file and the thread that keeps its modification time fresh.
struct FetchLock::Held {
  Held(int fd, const struct stat& st) : fd(fd), dev(st.st_dev), ino(st.st_ino) {}
  void start(std::chrono::milliseconds every) {
    refresher = std::thread([this, every] {
      std::unique_lock guard(mutex);
      while (!wake.wait_for(guard, every, [this] { return stopping; })) ::futimens(fd, nullptr);
    });
  }
  void stop() {
    {
      std::lock_guard guard(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (refresher.joinable()) refresher.join();
  }

  int fd;
  dev_t dev;
  ino_t ino;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread refresher;
};

namespace detail {

struct FetchLockAccess {
  static std::expected<FetchLock, IoError> acquire(const fs::path& lock, std::string_view text,
                                                   std::string_view timeout_text, const FetchLockTiming& timing) {
    std::error_code ec;
    fs::create_directories(lock.parent_path(), ec);
    if (ec) return std::unexpected(IoError::cache_os(ec));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int created = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (created >= 0) return hold(lock, Descriptor(created), text, timing);
      if (errno != EEXIST) return std::unexpected(IoError::cache_os(last_error()));
      if (take_over_if_stale(lock)) continue;
      // The holder may be this process's own store, kept back behind a hold.
      core::start_held_flushes();
      if (std::chrono::steady_clock::now() - start > timing.wait_limit) {
        return std::unexpected(IoError::cache(fmt::format(fmt::runtime(timeout_text), lock.string())));
      }
      if (!core::sleep_unless_interrupted(timing.poll)) return std::unexpected(IoError::cache(core::kInterruptedText));
    }
  }

  static std::expected<FetchLock, IoError> hold(const fs::path& lock, Descriptor fd, std::string_view text,
                                                const FetchLockTiming& timing) {
    // Taken before the text is written: a waiter that gets in first sees an empty, fresh file.
    // Where the file system has no such locks the lock file alone serialises the holders.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    std::expected<void, std::error_code> ready = write_all(fd.get(), text);
    if (ready && ::fstat(fd.get(), &st) != 0) ready = std::unexpected(last_error());
    std::unique_ptr<FetchLock::Held> held;
    if (ready) {
      held = std::make_unique<FetchLock::Held>(fd.get(), st);
      try {
        held->start(timing.refresh);
      } catch (const std::system_error& e) {
        ready = std::unexpected(e.code());
      }
    }
    if (!ready) {
      ::unlink(lock.c_str());  // ours: nobody removes a file whose advisory lock is held
      return std::unexpected(IoError::cache_os(ready.error()));
    }
    fd.release();
    return FetchLock(lock, std::move(held));
  }
};

}  // namespace detail

FetchLock::FetchLock(fs::path path, std::unique_ptr<Held> held) : path_(std::move(path)), held_(std::move(held)) {}
FetchLock::FetchLock(FetchLock&& other) noexcept = default;
FetchLock& FetchLock::operator=(FetchLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
  }
  return *this;
}
FetchLock::~FetchLock() { release(); }

void FetchLock::release() {
  if (!held_) return;
  held_->stop();
  // Removed only while this holder still has the file open and locked, and only when the path
  // still names it: a lock file that was taken over and made anew belongs to someone else.
  struct stat current {};
  if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == held_->dev && current.st_ino == held_->ino) {
    ::unlink(path_.c_str());
  }
  ::close(held_->fd);
  held_.reset();
}

fs::path fetch_lock_path(const fs::path& bytes_path) { return bytes_path.parent_path() / kFetchLockName; }

std::string fetch_lock_text(const FetchRequest& request) {
  const core::ModelRunRequest& run = request.request;
  return fmt::format("pid={} model={} date={} cycle={:02} forecast_hour={}\n", ::getpid(),
                     core::model_id_slug(run.model), run.cycle.date_yyyymmdd, run.cycle.hour_utc, run.forecast_hour);
}

std::string raw_fetch_lock_text(core::SourceId source, std::string_view url) {
  return fmt::format("pid={} source={} url={}\n", ::getpid(), core::source_id_slug(source), url);
}

std::expected<FetchLock, IoError> acquire_fetch_lock(const fs::path& root, const FetchRequest& request,
                                                     const FetchLockTiming& timing) {
  auto paths = fetch_cache_paths(root, request);
  if (!paths) return std::unexpected(std::move(paths.error()));
  return detail::FetchLockAccess::acquire(fetch_lock_path(paths->bytes_path), fetch_lock_text(request),
                                          "timed out waiting for fetch cache lock {}", timing);
}

std::expected<FetchLock, IoError> acquire_raw_fetch_lock(const fs::path& root, core::SourceId source,
                                                         std::string_view url, const FetchLockTiming& timing) {
  return detail::FetchLockAccess::acquire(fetch_lock_path(raw_fetch_cache_paths(root, source, url).bytes_path),
                                          raw_fetch_lock_text(source, url),
                                          "timed out waiting for raw fetch cache lock {}", timing);
}

void release_fetch_lock(FetchLock lock) { lock.release(); }

std::expected<FetchLock, IoError> acquire_lock_file(const fs::path& lock, std::string_view text,
                                                    const FetchLockTiming& timing) {
  return detail::FetchLockAccess::acquire(lock, text, "timed out waiting for lock {}", timing);
}

bool is_stale_fetch_lock(const fs::path& path, system_clock::time_point now) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0) {
    if (::stat(path.c_str(), &st) != 0) return false;
    return judged_stale(std::nullopt, st.st_mtim, now);
  }
  if (::fstat(fd.get(), &st) != 0) return false;
  return judged_stale(read_lock_text(fd.get()), st.st_mtim, now);
}

}  // namespace velmor::io
