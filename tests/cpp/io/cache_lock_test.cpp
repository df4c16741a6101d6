/*
 * Exercises the lock file that guards one fetch cache entry: its text, when it counts as stale,
 * waiting, takeover, refreshing and release. The fixture works out one lock path in a scratch
 * folder, and the tests either plant a file there by hand, with a chosen text and age, or let
 * acquire_fetch_lock create it. No lock object owns a planted file, so it plays a holder that is
 * gone, while an acquired one lasts until its object is released or destroyed.
 */
#include "velmor/io/cache_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cache_test_files.hpp"
#include "velmor/io/cache_layout.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::read_text;

// Sets the file's modification time `age` before now (a negative age lies ahead).
void age_file(const fs::path& p, std::chrono::seconds age) {
  const auto when = system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // utimensat wants whole seconds and a remainder below 1000000000: 1500000000 ns becomes {1,
  // 500000000}. The same pair serves as access and modification time.
  const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

system_clock::time_point modified(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A process id that no process has any more.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until waitpid collects it, an exited child stays a zombie and its id still exists, so
  // returning earlier would hand out an id that is not yet dead.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

FetchRequest hrrr_request() {
  FetchRequest r;
  r.request = {core::ModelId::Hrrr, {"20240501", 6}, 6, "sfc"};
  return r;
}

class CacheLock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_cache_lock_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    lock_ = fetch_lock_path(fetch_cache_paths(dir_, hrrr_request())->bytes_path);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void plant(std::string_view text, std::chrono::seconds age = 0s) {
    fs::create_directories(lock_.parent_path());
    std::ofstream(lock_, std::ios::binary) << text;
    // Ageing comes last because writing the file sets its modification time to the present.
    age_file(lock_, age);
  }
  static FetchLockTiming quick(std::chrono::milliseconds wait_limit) {
    FetchLockTiming t;
    t.poll = 10ms;
    t.wait_limit = wait_limit;
    return t;
  }
  fs::path dir_, lock_;
};

TEST_F(CacheLock, TextsNameTheHolderAndWhatItFetches) {
  EXPECT_EQ(fetch_lock_text(hrrr_request()),
            fmt::format("pid={} model=hrrr date=20240501 cycle=06 forecast_hour=6\n", ::getpid()));
  EXPECT_EQ(raw_fetch_lock_text(core::SourceId::AifsInference, "https://h/x y"),
            fmt::format("pid={} source=aifs-inference url=https://h/x y\n", ::getpid()));
  EXPECT_EQ(lock_, dir_ / "hrrr/20240501/06z/f006/sfc/auto/full/fetch.grib2.lock");
}

TEST_F(CacheLock, StalenessByProcessThenByAge) {
  const std::string dead = std::to_string(dead_pid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string text;
    std::chrono::seconds age;
    bool stale;
  };
  // The first usable pid decides: a dead one makes the lock stale whatever its age, while a live
  // one, or none at all, leaves it to age, where 1801 s is one second past the limit. 4294967296
  // is 2^32, too large for a 32-bit id, so it counts as no pid.
  const std::vector<Case> cases = {
      {"pid=" + dead + " model=hrrr\n", 0s, true},
      {"pid=+" + dead, 0s, true},
      {"pid=abc pid= pid=" + dead, 0s, true},  // the first usable word counts
      {"model=hrrr\xc2\xa0pid=" + dead, 0s, true},
      {"pid=" + own, 0s, false},
      {"pid=" + own, 1801s, true},
      {"pid=" + own + " pid=" + dead, 0s, false},
      {"", 0s, false},
      {"", 1801s, true},
      {"pid=abc", 0s, false},
      {"pid=++" + dead, 0s, false},
      {"pid=-" + dead, 0s, false},
      {"pid=4294967296", 0s, false},
      {"xpid=" + dead, 0s, false},
      {"\xff pid=" + dead, 0s, false},  // not UTF-8: by age alone
      {"pid=" + own, -3600s, false},    // modified in the future
      {"pid=" + dead, -3600s, true},
  };
  for (const Case& c : cases) {
    plant(c.text, c.age);
    EXPECT_EQ(is_stale_fetch_lock(lock_), c.stale) << c.text << " aged " << c.age.count();
  }
  // Exactly 30 minutes is not stale; one tick more is.
  plant("pid=" + own);
  // Reading the time back from the file keeps the boundary exact even if the file system stored it
  // more coarsely than it was set.
  const auto at = modified(lock_);
  EXPECT_FALSE(is_stale_fetch_lock(lock_, at + kFetchLockStaleAge));
  EXPECT_TRUE(is_stale_fetch_lock(lock_, at + kFetchLockStaleAge + system_clock::duration(1)));
  EXPECT_FALSE(is_stale_fetch_lock(lock_, at - 1s));
  fs::remove(lock_);
  EXPECT_FALSE(is_stale_fetch_lock(lock_));
}

TEST_F(CacheLock, HeldUntilReleasedAndWaitersTimeOut) {
  auto held = acquire_fetch_lock(dir_, hrrr_request());
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(held->path(), lock_);
  EXPECT_EQ(read_text(lock_), fetch_lock_text(hrrr_request()));

  const auto start = std::chrono::steady_clock::now();
  auto waiter = acquire_fetch_lock(dir_, hrrr_request(), quick(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_FALSE(waiter.has_value());
  EXPECT_EQ(waiter.error().message(), "cache error: timed out waiting for fetch cache lock " + lock_.string());

  release_fetch_lock(std::move(*held));
  EXPECT_FALSE(fs::exists(lock_));
  EXPECT_TRUE(acquire_fetch_lock(dir_, hrrr_request(), quick(300ms)).has_value());
  EXPECT_FALSE(fs::exists(lock_));  // dropped at once: released all the same

  const std::string url = "https://h/a.grib2";
  auto raw = acquire_raw_fetch_lock(dir_, core::SourceId::Aws, url);
  ASSERT_TRUE(raw.has_value());
  const fs::path raw_lock =
      raw_fetch_cache_paths(dir_, core::SourceId::Aws, url).bytes_path.parent_path() / "fetch.grib2.lock";
  EXPECT_EQ(raw->path(), raw_lock);
  EXPECT_EQ(read_text(raw_lock), raw_fetch_lock_text(core::SourceId::Aws, url));
  auto raw_waiter = acquire_raw_fetch_lock(dir_, core::SourceId::Aws, url, quick(50ms));
  ASSERT_FALSE(raw_waiter.has_value());
  EXPECT_EQ(raw_waiter.error().message(),
            "cache error: timed out waiting for raw fetch cache lock " + raw_lock.string());
}

TEST_F(CacheLock, AbandonedLocksAreTakenOver) {
  // Two ways to be abandoned: a fresh file naming a dead process, and an empty one, which names
  // nobody and so has to be over age.
  for (const std::string& text : {"pid=" + std::to_string(dead_pid()) + " model=hrrr\n", std::string("")}) {
    plant(text, text.empty() ? 1801s : 0s);
    auto lock = acquire_fetch_lock(dir_, hrrr_request(), quick(2s));
    ASSERT_TRUE(lock.has_value()) << text;
    EXPECT_EQ(read_text(lock_), fetch_lock_text(hrrr_request()));
  }
  // An abandoned lock that cannot be removed is waited on until the time-out, not retried
  // without pause for ever.
  fs::remove(lock_);
  // A folder that is not empty takes the place of the lock file, so a plain remove of that path
  // fails.
  fs::create_directories(lock_ / "in");
  // Must follow the creation of `in`, which sets the folder's modification time to now.
  age_file(lock_, 3600s);
  auto blocked = acquire_fetch_lock(dir_, hrrr_request(), quick(200ms));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "cache error: timed out waiting for fetch cache lock " + lock_.string());
  fs::remove_all(lock_);
  // A fresh lock of this process that nobody holds is waited for, like any fresh lock.
  plant("pid=" + std::to_string(::getpid()));
  EXPECT_FALSE(acquire_fetch_lock(dir_, hrrr_request(), quick(100ms)).has_value());
  EXPECT_TRUE(fs::exists(lock_));
}

TEST_F(CacheLock, AHolderKeepsItsFileFreshAndALiveHolderIsNeverTakenOver) {
  FetchLockTiming refreshing;
  refreshing.refresh = 20ms;
  auto held = acquire_fetch_lock(dir_, hrrr_request(), refreshing);
  ASSERT_TRUE(held.has_value());
  age_file(lock_, 3600s);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(modified(lock_), system_clock::now() - 10s);
  EXPECT_FALSE(is_stale_fetch_lock(lock_));
  // Without this the next acquire would wait on the lock that `held` still owns, because the
  // assignment drops the old value only after the call returns.
  held->release();

  // Even a holder whose file looks abandoned keeps its lock while it lives.
  FetchLockTiming slow;
  // With an hour between refreshes nothing corrects the time during the test, so the file goes on
  // looking stale; the refused acquire shows that a takeover needs more than is_stale_fetch_lock
  // saying true.
  slow.refresh = std::chrono::hours(1);
  held = acquire_fetch_lock(dir_, hrrr_request(), slow);
  ASSERT_TRUE(held.has_value());
  age_file(lock_, 7200s);
  EXPECT_TRUE(is_stale_fetch_lock(lock_));
  EXPECT_FALSE(acquire_fetch_lock(dir_, hrrr_request(), quick(100ms)).has_value());
  EXPECT_EQ(read_text(lock_), fetch_lock_text(hrrr_request()));
}

TEST_F(CacheLock, ReleaseRemovesOnlyTheFileItCreated) {
  auto held = acquire_fetch_lock(dir_, hrrr_request());
  ASSERT_TRUE(held.has_value());
  // Puts a different file at the same path, as if another process had taken the lock in between;
  // release must tell it from its own and leave it.
  fs::remove(lock_);
  std::ofstream(lock_) << "pid=1 model=other\n";
  held->release();
  EXPECT_EQ(read_text(lock_), "pid=1 model=other\n");
  held->release();  // once only
  EXPECT_TRUE(fs::exists(lock_));
}

TEST_F(CacheLock, ThreadsTakeTurns) {
  std::atomic<int> inside{0}, overlaps{0}, turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto lock = acquire_fetch_lock(dir_, hrrr_request(), quick(30s));
        // A failed acquire skips its turn, which then shows as a total below 6 * 5 = 30.
        if (!lock) continue;
        // fetch_add gives the count before the addition, so anything but 0 means that another
        // thread is inside.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(2ms);
        // Counted out while `lock` is still held; it is released at the end of the loop body, so
        // the next holder finds 0.
        inside.fetch_sub(1);
        turns.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(turns.load(), 30);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(fs::exists(lock_));
}

TEST_F(CacheLock, AFolderThatCannotBeMadeIsACacheError) {
  std::ofstream(dir_ / "plain") << "x";
  // The entry's folders would have to lie below a regular file, so making them fails, and the call
  // returns that error.
  auto lock = acquire_fetch_lock(dir_ / "plain", hrrr_request());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().message(), "cache error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace velmor::io
