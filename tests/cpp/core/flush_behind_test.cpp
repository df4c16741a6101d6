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

}  // namespace
}  // namespace velmor::core
