// Flushes handed behind a scope: run at once outside one, on another thread inside, and waited
// for before the scope closes.
#include "velmor/core/flush_behind.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velmor::core {
namespace {

namespace fs = std::filesystem;

TEST(FlushBehind, OutsideAScopeOverThePathAJobRunsAtOnceInTheCaller) {
  const fs::path root = fs::temp_directory_path() / "velmor_flush_behind_root";
  for (const bool scoped : {false, true}) {
    std::optional<FlushBehindScope> scope;
    // A scope over another folder leaves the job in line.
    if (scoped) scope.emplace(root / "other");
    std::thread::id ran_on;
    flush_behind(root / "entry" / "fetch.grib2", [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id()) << scoped;
  }
}

TEST(FlushBehind, AScopeWaitsForItsJobsWhereverTheyRun) {
  const fs::path root = fs::temp_directory_path() / "velmor_flush_behind_root";
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> done{0};
  std::thread::id ran_on;
  {
    FlushBehindScope scope(root);
    flush_behind(root / "a" / "fetch.grib2", [&] {
      ran_on = std::this_thread::get_id();
      opened.wait();
      done.fetch_add(1);
    });
    // A job that throws is dropped, and still counted as ended.
    flush_behind(root / "b", [&] {
      opened.wait();
      done.fetch_add(1);
      throw std::runtime_error("lost");
    });
    // Both are held at the gate: nothing has ended yet.
    EXPECT_EQ(done.load(), 0);
    std::thread opener([&] { gate.set_value(); });
    scope.wait();
    EXPECT_EQ(done.load(), 2);
    opener.join();
  }
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(FlushBehind, AHoldKeepsItsJobsUnstartedUntilTheLastHoldOverThemIsReleased) {
  const fs::path root = fs::temp_directory_path() / "velmor_flush_behind_root";
  std::atomic<int> started{0};
  FlushBehindScope scope(root);
  {
    FlushBehindHold outer(root);
    std::optional<FlushBehindHold> inner(std::in_place, root / "a");
    // A hold over another folder keeps nothing back.
    FlushBehindHold other(root / "b");
    flush_behind(root / "a" / "fetch.grib2", [&] { started.fetch_add(1); });
    flush_behind(root / "c" / "fetch.grib2", [&] { started.fetch_add(10); });
    inner->release();
    inner.reset();  // a second release does nothing
    // Both still held by the outer hold; the jobs have no way to run yet.
    EXPECT_EQ(started.load(), 0);
    outer.release();
    scope.wait();
    EXPECT_EQ(started.load(), 11);
  }
  // A scope's wait starts what a hold still keeps, instead of waiting for it for ever.
  FlushBehindHold hold(root);
  flush_behind(root / "d", [&] { started.fetch_add(100); });
  scope.wait();
  EXPECT_EQ(started.load(), 111);
  // So does a wait for what a kept job holds; the hold keeps later jobs back all the same.
  std::promise<void> ran;
  flush_behind(root / "e", [&] { ran.set_value(); });
  start_held_flushes();
  ran.get_future().wait();
  flush_behind(root / "f", [&] { started.fetch_add(1000); });
  EXPECT_EQ(started.load(), 111);
  hold.release();
  scope.wait();
  EXPECT_EQ(started.load(), 1111);
}

}  // namespace
}  // namespace velmor::core
