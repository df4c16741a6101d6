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
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads already running serve the queue
    }
  }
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
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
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

bool MapDrawPool::run(std::span<const std::uint64_t> costs, const std::function<void(std::size_t)>& job) {
  if (costs.empty()) return true;
  if (threads_.empty()) {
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
  Batch batch;
  batch.job = &job;
  std::unique_lock lock(mutex_);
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
  ready_.notify_all();
  batch.done.wait(lock, [&] { return batch.remaining == 0; });
  if (queue_failure) std::rethrow_exception(queue_failure);
  return !batch.threw;
}

}  // namespace velmor::products
