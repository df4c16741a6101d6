#include "velmor/core/flush_behind.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "velmor/core/atomic.hpp"

namespace velmor::core {
namespace {

namespace fs = std::filesystem;

using Job = std::shared_ptr<std::function<void()>>;

// A job handed behind under an open hold, counted as running but not started yet.
struct Deferred {
  fs::path concerning;
  Job job;
};

// Left alive at exit: a detached job may still take the lock while statics are torn down.
struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<const fs::path*> roots;
  std::vector<const fs::path*> holds;
  std::vector<Deferred> deferred;
  unsigned running = 0;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void run_caught(const std::function<void()>& job) noexcept {
  try {
    job();
  } catch (...) {
  }
}

bool lies_under_any(const fs::path& path, const std::vector<const fs::path*>& roots) {
  return std::ranges::any_of(roots, [&](const fs::path* root) { return path_lies_under(path, *root); });
}

// Runs a job already counted as running on a thread of its own (in the caller when none can be
// started), and counts it out when it ends.
void start(Job job) {
  Registry& r = registry();
  const auto run_counted = [&r, job] {
    run_caught(*job);
    std::lock_guard lock(r.mutex);
    if (--r.running == 0) r.idle.notify_all();
  };
  try {
    std::thread(run_counted).detach();
  } catch (const std::system_error&) {
    run_counted();
  }
}

// Takes the deferred jobs that `keep` does not hold back any more (all of them when it is
// empty); the caller holds the registry's lock and starts them once it has let it go.
std::vector<Job> take_deferred(Registry& r, const std::vector<const fs::path*>& keep) {
  std::vector<Job> out;
  std::erase_if(r.deferred, [&](Deferred& d) {
    if (lies_under_any(d.concerning, keep)) return false;
    out.push_back(std::move(d.job));
    return true;
  });
  return out;
}

// Starts every deferred job and waits until no job runs.
void drain_and_wait(Registry& r, std::unique_lock<std::mutex>& lock) {
  std::vector<Job> jobs = take_deferred(r, {});
  lock.unlock();
  for (Job& job : jobs) start(std::move(job));
  lock.lock();
  r.idle.wait(lock, [&] { return r.running == 0; });
}

}  // namespace

FlushBehindHold::FlushBehindHold(fs::path root) : root_(std::move(root)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.holds.push_back(&root_);
}

FlushBehindHold::~FlushBehindHold() { release(); }

void FlushBehindHold::release() {
  Registry& r = registry();
  std::vector<Job> jobs;
  {
    // Under the lock: the domain-hours of one run may release their shared hold at once.
    std::lock_guard lock(r.mutex);
    if (!held_) return;
    held_ = false;
    std::erase(r.holds, &root_);
    jobs = take_deferred(r, r.holds);
  }
  for (Job& job : jobs) start(std::move(job));
}

FlushBehindScope::FlushBehindScope(fs::path root) : root_(std::move(root)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.roots.push_back(&root_);
}

FlushBehindScope::~FlushBehindScope() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  std::erase(r.roots, &root_);
  drain_and_wait(r, lock);
}

void FlushBehindScope::wait() const {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  drain_and_wait(r, lock);
}

void start_held_flushes() {
  Registry& r = registry();
  std::vector<Job> jobs;
  {
    std::lock_guard lock(r.mutex);
    jobs = take_deferred(r, {});
  }
  for (Job& job : jobs) start(std::move(job));
}

void flush_behind(const fs::path& concerning, std::function<void()> job) {
  Registry& r = registry();
  // Shared, so that the job is still at hand when the thread cannot be started.
  Job shared;
  {
    std::lock_guard lock(r.mutex);
    if (lies_under_any(concerning, r.roots)) {
      ++r.running;
      shared = std::make_shared<std::function<void()>>(std::move(job));
      if (lies_under_any(concerning, r.holds)) {
        r.deferred.push_back({concerning, std::move(shared)});
        return;
      }
    }
  }
  if (shared)
    start(std::move(shared));
  else
    run_caught(job);
}

}  // namespace velmor::core
