#pragma once
// "fetch.grib2.lock": the file beside an entry's "fetch.grib2" that lets one fetch at a time,
// across threads and processes, fill the entry. It is made with create-new, holds one line
// naming the holding process and what it fetches, and is taken over once judged abandoned: its
// process is gone (by "/proc"), or it has not been touched for 30 minutes.
//
// The holder keeps the file's modification time fresh while it holds the lock, so a long fetch
// (a 15-minute cool-down of the NOAA server, a slow archive) is never judged abandoned. It also
// keeps an advisory lock on the open file: a waiter removes a lock file only while it holds
// that advisory lock itself and the path still names the file it judged, so no lock that
// another waiter has just taken, and none whose holder is alive, is ever removed.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

inline constexpr std::string_view kFetchLockName = "fetch.grib2.lock";

struct FetchLockTiming {
  // Between two attempts to create the lock file.
  std::chrono::milliseconds poll{250};
  // A waiter gives up once more than this has passed since its first attempt.
  std::chrono::milliseconds wait_limit{std::chrono::seconds(2700)};
  // How often a holder touches its lock file.
  std::chrono::milliseconds refresh{std::chrono::seconds(60)};
};

// A lock file untouched for longer than this is abandoned.
inline constexpr std::chrono::seconds kFetchLockStaleAge{1800};

namespace detail {
struct FetchLockAccess;
}

// A held lock. Dropping it releases it.
class FetchLock {
 public:
  FetchLock(FetchLock&& other) noexcept;
  FetchLock& operator=(FetchLock&& other) noexcept;
  FetchLock(const FetchLock&) = delete;
  FetchLock& operator=(const FetchLock&) = delete;
  ~FetchLock();

  const std::filesystem::path& path() const { return path_; }
  // Stops the refreshing, removes the lock file when the path still names the file this
  // holder created, and closes it. Removal failures are ignored. Idempotent.
  void release();

 private:
  struct Held;
  friend struct detail::FetchLockAccess;
  FetchLock(std::filesystem::path path, std::unique_ptr<Held> held);
  std::filesystem::path path_;
  std::unique_ptr<Held> held_;
};

// The lock file of an entry: beside its "fetch.grib2".
std::filesystem::path fetch_lock_path(const std::filesystem::path& bytes_path);

// The request entry's lock (its folder as fetch_cache_paths gives it).
std::expected<FetchLock, IoError> acquire_fetch_lock(const std::filesystem::path& root, const FetchRequest& request,
                                                     const FetchLockTiming& timing = {});
// The raw entry's lock of one source and URL.
std::expected<FetchLock, IoError> acquire_raw_fetch_lock(const std::filesystem::path& root, core::SourceId source,
                                                         std::string_view url, const FetchLockTiming& timing = {});
void release_fetch_lock(FetchLock lock);
// A lock file of another cache folder, by the same rules; `text` is its one line.
std::expected<FetchLock, IoError> acquire_lock_file(const std::filesystem::path& lock, std::string_view text,
                                                    const FetchLockTiming& timing = {});

// Whether the lock file may be taken over: its text names another process ("pid=N") that
// "/proc" does not list, or it was last modified more than 30 minutes before `now` (a time
// ahead of `now` never is). An unreadable file, or one without a "pid=" word, is judged by age.
bool is_stale_fetch_lock(const std::filesystem::path& path,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "pid=4242 model=hrrr date=20240501 cycle=06 forecast_hour=12\n" / "pid=4242 source=aws url=…\n".
std::string fetch_lock_text(const FetchRequest& request);
std::string raw_fetch_lock_text(core::SourceId source, std::string_view url);

}  // namespace velmor::io
