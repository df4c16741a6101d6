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
//
// A flush of tens of megabytes also delays every other flush of the same disk that starts
// after it: on a journalling file system a small file's flush waits for the journal to commit,
// and the commit waits for the data of the big file already on its way to the disk. A run whose
// next step is a small durable write (a run manifest written before its lanes start) therefore
// opens a FlushBehindHold over the cache folder around the step that hands big flushes behind,
// and releases it once that small write is in place: the jobs handed behind meanwhile wait,
// unstarted, until then. Only their start moves; every job still runs whole before the scope
// closes.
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

// Jobs handed behind under `root` while the hold is open wait, unstarted, until it is released
// (release(), the destructor, or a scope's wait(), which would otherwise wait for them for
// ever). Holds over one folder nest: the jobs start when the last one is released.
class FlushBehindHold {
 public:
  explicit FlushBehindHold(std::filesystem::path root);
  // Releases as release() does.
  ~FlushBehindHold();
  FlushBehindHold(const FlushBehindHold&) = delete;
  FlushBehindHold& operator=(const FlushBehindHold&) = delete;

  // Starts the jobs this hold kept back, unless another hold keeps them too. A second call
  // does nothing.
  void release();

 private:
  std::filesystem::path root_;
  bool held_ = true;
};

// Starts every job a hold keeps back (the holds stay open for later jobs). A wait for something
// such a job holds or makes (a lock it releases, a file it renames into place) calls it first,
// so that the wait can end.
void start_held_flushes();

// Runs `job` on a thread of its own when a scope is open over `concerning`, else at once; a
// thread that cannot be started runs it at once too. Under an open hold the thread starts when
// the hold is released. `job` reports its own failures and must not throw (what it throws all
// the same is dropped).
void flush_behind(const std::filesystem::path& concerning, std::function<void()> job);

}  // namespace velmor::core
