/*
 * Measures how many threads really work inside run_on_worker_pool, by making loop items wait for
 * each other instead of trusting a reported number. The tests cover pools smaller and larger than
 * the machine, a request for zero threads and one above the limit.
 */
#include "velmor/products/satellite/native_sequence/worker_pool.hpp"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace velmor::products {
namespace {

// How many threads took part in a loop of 4n blocking items: each item waits (at most ten
// seconds) until n items run at once, so a pool of n threads reaches n and one of fewer cannot.
std::size_t threads_seen(std::size_t n, std::size_t& most_at_once) {
  std::mutex m;
  std::set<std::thread::id> ids;
  std::atomic<std::size_t> running{0}, peak{0}, reached{0};
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, 4 * n, 1),
      [&](const tbb::blocked_range<std::size_t>&) {
        {
          // The lock ends before the wait below. Held any longer, it would keep other threads from
          // being counted and n could not be reached.
          std::lock_guard lock(m);
          ids.insert(std::this_thread::get_id());
        }
        const std::size_t now = ++running;
        std::size_t p = peak.load();
        // Raises peak to now unless another thread has already stored more; a failed exchange
        // reloads p, so the comparison is repeated with the fresh value.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Stays set once reached, so later items pass without waiting even when fewer than n are
        // left.
        if (now >= n) reached = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reached && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        --running;
      },
      tbb::simple_partitioner());
  most_at_once = peak.load();
  return ids.size();
}

TEST(WorkerPool, ExactlyTheRequestedThreadsEvenPastTheCores) {
  // hardware_concurrency may return 0 when the count is unknown.
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, cores + 4}) {
    std::size_t seen = 0, most = 0;
    int concurrency = 0;
    auto ran = run_on_worker_pool(n, "render", [&] {
      concurrency = tbb::this_task_arena::max_concurrency();
      seen = threads_seen(n, most);
    });
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(concurrency, int(n));
    // A peak of n needs n distinct threads, since a waiting item keeps its thread. Together with
    // the upper limit on seen, this means exactly n took part.
    EXPECT_EQ(most, n) << n << " threads asked";
    EXPECT_LE(seen, n);
  }
}

TEST(WorkerPool, ZeroRunsOnTheCurrentPoolAndTooManyIsRefused) {
  bool ran_inline = false;
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(run_on_worker_pool(0, "download", [&] { ran_inline = std::this_thread::get_id() == caller; }));
  EXPECT_TRUE(ran_inline);

  // The limit is checked before any work starts, so the callback must not have run.
  bool ran = false;
  auto refused = run_on_worker_pool(kMaxWorkerPoolThreads + 1, "render", [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused.error().message(),
            "failed to start a GOES render worker pool of 1025 threads: at most 1024 threads are allowed");
}

}  // namespace
}  // namespace velmor::products
