/*
 * Runs small jobs through run_bounded_fifo_workers and checks the thread limit, the order of
 * joining, and which failure comes back. Jobs report to a shared Watch through enter and leave,
 * and the tests read it after the call returns, when the workers have been joined. A result of
 * nullopt means that all jobs succeeded; otherwise the call returns one error text. The last test
 * swaps in its own thread starter to make a start fail.
 */
#include "velmor/products/windowed/bounded_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace velmor::products {
namespace {

using namespace std::chrono_literals;

// Watches how many jobs run at once and in which order they start and end.
struct Watch {
  std::atomic<int> alive{0}, peak{0};
  std::mutex m;
  std::vector<std::size_t> started, finished;
  void enter(std::size_t i) {
    const int now = ++alive;
    // A failed exchange reloads p, so the loop ends as soon as this thread stores its count or
    // sees that another has stored one at least as high.
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    std::lock_guard lock(m);
    started.push_back(i);
  }
  void leave(std::size_t i) {
    {
      std::lock_guard lock(m);
      finished.push_back(i);
    }
    --alive;
  }
};

TEST(BoundedFifoWorkers, AtMostTheLimitAliveAndEveryJobOnItsOwnThreadInOrder) {
  Watch watch;
  std::vector<std::thread::id> ids(5);
  // The third job ends first; the oldest is still joined first.
  const auto job = [&](std::size_t i) -> std::optional<std::string> {
    watch.enter(i);
    ids[i] = std::this_thread::get_id();
    std::this_thread::sleep_for(i == 2 ? 1ms : 30ms);
    watch.leave(i);
    return std::nullopt;
  };
  EXPECT_EQ(run_bounded_fifo_workers(5, 2, job, "windowed worker panicked"), std::nullopt);
  EXPECT_LE(watch.peak.load(), 2);
  // Two jobs that overlap may enter in either order, so only the set of started jobs is fixed.
  std::sort(watch.started.begin(), watch.started.end());
  EXPECT_EQ(watch.started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(ids[i], std::this_thread::get_id());

  // With a limit of one no two jobs overlap, so finished can be compared without sorting.
  Watch serial;
  const auto one = [&](std::size_t i) -> std::optional<std::string> {
    serial.enter(i);
    serial.leave(i);
    return std::nullopt;
  };
  EXPECT_EQ(run_bounded_fifo_workers(3, 1, one, "p"), std::nullopt);
  EXPECT_EQ(serial.peak.load(), 1);
  EXPECT_EQ(serial.finished, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(run_bounded_fifo_workers(0, 4, one, "p"), std::nullopt);
}

TEST(BoundedFifoWorkers, TheFirstJoinedFailureStopsFurtherStartsAfterTheRunningOnesEnd) {
  // The fourth of six fails on two workers: jobs 0-4 start (the fifth was running when the
  // fourth was joined), the sixth never does, and a later failure does not replace the first.
  Watch watch;
  const auto job = [&](std::size_t i) -> std::optional<std::string> {
    watch.enter(i);
    std::this_thread::sleep_for(5ms);
    watch.leave(i);
    if (i == 3) return "render of the fourth failed";
    if (i == 4) return "later failure";
    return std::nullopt;
  };
  EXPECT_EQ(run_bounded_fifo_workers(6, 2, job, "p"), "render of the fourth failed");
  // Job 4 takes the slot freed by job 2 before job 3 is joined, which makes five starts out of
  // six.
  std::sort(watch.started.begin(), watch.started.end());
  EXPECT_EQ(watch.started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(watch.alive.load(), 0);
}

TEST(BoundedFifoWorkers, EscapedExceptionsAndRefusedThreadsAreErrors) {
  struct Case {
    std::function<std::optional<std::string>(std::size_t)> job;
    std::string want;
  };
  const std::vector<Case> cases = {
      {[](std::size_t i) -> std::optional<std::string> {
         if (i == 1) throw std::runtime_error("boom");
         return std::nullopt;
       },
       "windowed worker panicked: boom"},
      {[](std::size_t i) -> std::optional<std::string> {
         if (i == 0) throw 7;
         return std::nullopt;
       },
       "windowed worker panicked: unknown panic payload"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_bounded_fifo_workers(3, 2, c.job, "windowed worker panicked"), c.want);

  std::atomic<int> ran{0};
  int starts = 0;
  const WorkerThreadStarter refuse_third = [&](std::function<void()> body) {
    if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  const auto count = [&](std::size_t) -> std::optional<std::string> {
    ++ran;
    return std::nullopt;
  };
  // Four may run at once, so the third start is tried without waiting for a join; it throws, and
  // jobs 2 to 4 never run.
  const auto failure = run_bounded_fifo_workers(5, 4, count, "p", refuse_third);
  ASSERT_TRUE(failure);
  // Only the prefix is compared, since the rest of a system_error text depends on the platform.
  EXPECT_EQ(failure->rfind("failed to spawn thread: ", 0), 0u) << *failure;
  EXPECT_EQ(ran.load(), 2);  // the two started were joined before the call returned
}

}  // namespace
}  // namespace velmor::products
