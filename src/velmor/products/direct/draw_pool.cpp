#include "velmor/products/direct/draw_pool.hpp"

#include <exception>
#include <system_error>

namespace velmor::products {

// One call of run(): its job, how many of its tasks are still queued or running, and whether
// one threw. Lives on the caller's stack until its last task has ended.
struct MapDrawPool::Batch {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t remaining = 0;  // guarded by the pool's mutex
  bool threw = false;         // likewise
  std::condition_variable done;
};

MapDrawPool::MapDrawPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      const std::lock_guard lock(mutex_);
      threads_.emplace_back([this] { work(); });
      ++live_;
    } catch (const std::system_error&) {
      break;  // the threads already running serve the queue
    }
  }
}

std::size_t MapDrawPool::live_threads() const {
  const std::lock_guard lock(mutex_);
  return live_;
}

void MapDrawPool::expect_submitters(std::size_t n) {
  const std::lock_guard lock(mutex_);
  open_submitters_ = n;
  released_.assign(n, false);
  if (n == 0) ready_.notify_all();
}

void MapDrawPool::release_submitter(std::size_t submitter) {
  const std::lock_guard lock(mutex_);
  release_locked(submitter);
}

void MapDrawPool::release_locked(std::size_t submitter) {
  if (submitter >= released_.size() || released_[submitter]) return;
  released_[submitter] = true;
  if (--open_submitters_ == 0) ready_.notify_all();
}

MapDrawPool::~MapDrawPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void MapDrawPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty() || open_submitters_ == 0; });
    if (queue_.empty()) {  // stopping, or nothing more will come
      --live_;
      return;
    }
    const Task task = queue_.top();
    queue_.pop();
    lock.unlock();
    bool threw = false;
    try {
      (*task.batch->job)(task.index);
    } catch (...) {
      threw = true;
    }
    lock.lock();
    Batch& batch = *task.batch;
    batch.threw = batch.threw || threw;
    // The caller may return (and free the batch) as soon as it sees 0, so the notification
    // goes out while the lock still keeps it waiting.
    if (--batch.remaining == 0) batch.done.notify_all();
  }
}

bool MapDrawPool::run_here(std::span<const std::uint64_t> costs, const std::function<void(std::size_t)>& job) {
  bool ok = true;
  for (std::size_t i = 0; i < costs.size(); ++i) {
    try {
      job(i);
    } catch (...) {
      ok = false;
    }
  }
  return ok;
}

bool MapDrawPool::run(std::span<const std::uint64_t> costs, const std::function<void(std::size_t)>& job,
                      std::optional<std::size_t> last_of) {
  std::unique_lock lock(mutex_);
  if (costs.empty() || live_ == 0) {
    if (last_of) release_locked(*last_of);
    lock.unlock();
    return run_here(costs, job);
  }
  Batch batch;
  batch.job = &job;
  std::exception_ptr queue_failure;
  try {
    for (std::size_t i = 0; i < costs.size(); ++i) {
      queue_.push(Task{costs[i], queued_++, &batch, i});
      ++batch.remaining;
    }
  } catch (...) {
    // The tasks already queued point at this batch: they end before it goes.
    queue_failure = std::current_exception();
  }
  if (last_of) release_locked(*last_of);
  ready_.notify_all();
  batch.done.wait(lock, [&] { return batch.remaining == 0; });
  if (queue_failure) std::rethrow_exception(queue_failure);
  return !batch.threw;
}

}  // namespace velmor::products
