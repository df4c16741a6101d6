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

// Left alive at exit: a detached job may still take the lock while statics are torn down.
struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<const fs::path*> roots;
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

}  // namespace

FlushBehindScope::FlushBehindScope(fs::path root) : root_(std::move(root)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.roots.push_back(&root_);
}

FlushBehindScope::~FlushBehindScope() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  std::erase(r.roots, &root_);
  r.idle.wait(lock, [&] { return r.running == 0; });
}

void FlushBehindScope::wait() const {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.idle.wait(lock, [&] { return r.running == 0; });
}

void flush_behind(const fs::path& concerning, std::function<void()> job) {
  Registry& r = registry();
  bool scoped = false;
  {
    std::lock_guard lock(r.mutex);
    scoped = std::ranges::any_of(r.roots, [&](const fs::path* root) { return path_lies_under(concerning, *root); });
    if (scoped) ++r.running;
  }
  if (!scoped) {
    run_caught(job);
    return;
  }
  // Shared, so that the job is still at hand when the thread cannot be started.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  const auto run_counted = [&r, shared] {
    run_caught(*shared);
    std::lock_guard lock(r.mutex);
    if (--r.running == 0) r.idle.notify_all();
  };
  try {
    std::thread(run_counted).detach();
  } catch (const std::system_error&) {
    run_counted();
  }
}

}  // namespace velmor::core
