#include "velmor/products/direct/draw_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using velmor::products::MapDrawPool;

namespace {

TEST(MapDrawPool, TakesTheLargestCostFirstAndEqualCostsInQueueOrder) {
  MapDrawPool pool(1);
  ASSERT_EQ(pool.threads(), 1u);
  const std::vector<std::uint64_t> costs = {1, 5, 3, MapDrawPool::kFirst, 5, 0};
  std::vector<std::size_t> order;  // one thread: no lock needed, the run's end publishes it
  std::thread::id ran_on;
  ASSERT_TRUE(pool.run(costs, [&](std::size_t i) {
    order.push_back(i);
    ran_on = std::this_thread::get_id();
  }));
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 1, 4, 2, 0, 5}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(MapDrawPool, CallersOnSeveralThreadsEachGetAllTheirJobsRunOnce) {
  MapDrawPool pool(3);
  constexpr std::size_t kCallers = 4, kJobs = 40;
  std::vector<std::vector<int>> runs(kCallers, std::vector<int>(kJobs, 0));
  std::atomic<bool> all_done{true};
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      std::vector<std::uint64_t> costs(kJobs);
      for (std::size_t i = 0; i < kJobs; ++i) costs[i] = (i * 7 + c) % 11;
      const bool ok = pool.run(costs, [&](std::size_t i) { ++runs[c][i]; });
      // Every job of this caller has ended when its run returns.
      for (int n : runs[c]) all_done = all_done && ok && n == 1;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_TRUE(all_done);
}

TEST(MapDrawPool, AThrowingJobFailsItsRunAloneAndThePoolGoesOn) {
  MapDrawPool pool(2);
  std::atomic<int> ran{0};
  const std::vector<std::uint64_t> costs(6, 1);
  EXPECT_FALSE(pool.run(costs, [&](std::size_t i) {
    ++ran;
    if (i == 2) throw std::runtime_error("boom");
  }));
  EXPECT_EQ(ran.load(), 6);
  EXPECT_TRUE(pool.run(costs, [&](std::size_t) { ++ran; }));
  EXPECT_EQ(ran.load(), 12);
  EXPECT_TRUE(pool.run({}, [&](std::size_t) { ++ran; }));
  EXPECT_EQ(ran.load(), 12);
}

// Waits up to a few seconds for the pool's threads to end.
bool threads_end(const MapDrawPool& pool) {
  for (int i = 0; i < 500 && pool.live_threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pool.live_threads() == 0;
}

TEST(MapDrawPool, ThreadsEndOnceEverySubmitterHasQueuedItsLastJobs) {
  // Without submitters the threads stay for as long as the pool.
  MapDrawPool kept(2);
  ASSERT_TRUE(kept.run(std::vector<std::uint64_t>{1, 2}, [](std::size_t) {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(kept.live_threads(), 2u);

  MapDrawPool pool(3);
  pool.expect_submitters(2);
  std::atomic<int> ran{0};
  const auto job = [&](std::size_t) { ++ran; };
  pool.release_submitter(0);
  pool.release_submitter(0);  // again, and a number never expected: nothing changes
  pool.release_submitter(7);
  ASSERT_TRUE(pool.run(std::vector<std::uint64_t>{1, 1, 1}, job));
  EXPECT_EQ(pool.live_threads(), 3u);
  // The last submitter's last jobs still all run, on the pool; then its threads end.
  std::set<std::thread::id> on;
  std::mutex lock;
  ASSERT_TRUE(pool.run(
      std::vector<std::uint64_t>(8, 1),
      [&](std::size_t) {
        const std::scoped_lock guard(lock);
        on.insert(std::this_thread::get_id());
        ++ran;
      },
      1));
  EXPECT_EQ(ran.load(), 11);
  EXPECT_FALSE(on.contains(std::this_thread::get_id()));
  EXPECT_TRUE(threads_end(pool));
  // A run after that is the caller's own.
  std::thread::id late;
  EXPECT_TRUE(pool.run(std::vector<std::uint64_t>{1}, [&](std::size_t) { late = std::this_thread::get_id(); }));
  EXPECT_EQ(late, std::this_thread::get_id());
}

TEST(MapDrawPool, WithoutThreadsTheCallerRunsItsJobs) {
  MapDrawPool pool(0);
  EXPECT_EQ(pool.threads(), 0u);
  std::vector<std::thread::id> on;
  EXPECT_FALSE(pool.run(std::vector<std::uint64_t>{2, 1, 3}, [&](std::size_t i) {
    on.push_back(std::this_thread::get_id());
    if (i == 0) throw std::runtime_error("boom");
  }));
  EXPECT_EQ(on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

}  // namespace
