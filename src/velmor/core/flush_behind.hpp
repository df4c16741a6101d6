#pragma once
// Flushes that run behind the work. A cache entry is written whole to a temporary, flushed to
// stable storage and renamed into place; the flush waits on the disk, tens of milliseconds for
// an entry of tens of megabytes, with the CPU idle. A run that writes such entries opens a
// FlushBehindScope over its cache folder: while it is open, flush_behind hands the rest of a
// write under that folder (the flushes, the renames, the release of a lock held for the store,
// the warning of a failure) to a thread of its own, so that the decode and the drawing go on
// meanwhile, and the scope waits for every such job before it closes. A run therefore returns
// only once each file is in place, each lock released and each failure reported, as it would
// have with the writes done in line; outside any scope a job runs at once, in the caller.
#include <filesystem>
#include <functional>

namespace velmor::core {

class FlushBehindScope {
 public:
  explicit FlushBehindScope(std::filesystem::path root);
  // Waits as wait() does.
  ~FlushBehindScope();
  FlushBehindScope(const FlushBehindScope&) = delete;
  FlushBehindScope& operator=(const FlushBehindScope&) = delete;

  // Returns once every job handed behind so far has ended (those of other scopes included).
  void wait() const;

 private:
  std::filesystem::path root_;
};

// Runs `job` on a thread of its own when a scope is open over `concerning`, else at once; a
// thread that cannot be started runs it at once too. `job` reports its own failures and must
// not throw (what it throws all the same is dropped).
void flush_behind(const std::filesystem::path& concerning, std::function<void()> job);

}  // namespace velmor::core
