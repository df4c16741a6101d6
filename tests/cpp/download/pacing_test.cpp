#include "velmor/download/pacing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "velmor/core/atomic.hpp"

using namespace velmor::download;
namespace fs = std::filesystem;
using u128 = unsigned __int128;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void set_mtime(const fs::path& p, std::int64_t seconds_from_now) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) + seconds_from_now;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kNomads = "https://nomads.test/pub/data/f.grib2";

class Pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmor_pacing_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = dir_ / "state" / "velmor_nomads_rate_limit.state";
    log_ = dir_ / "requests.log";
    ::setenv("VELMOR_NOMADS_BASE_URL", "https://nomads.test", 1);
    ::setenv("VELMOR_NOMADS_RATE_STATE", state_.c_str(), 1);
    ::setenv("VELMOR_NOMADS_REQUEST_LOG", log_.c_str(), 1);
    ::setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "200", 1);
    ::setenv("VELMOR_NOMADS_COOLDOWN_MS", "400", 1);
  }
  void TearDown() override {
    for (const char* name :
         {"VELMOR_NOMADS_BASE_URL", "VELMOR_NOMADS_RATE_STATE", "VELMOR_NOMADS_REQUEST_LOG",
          "VELMOR_NOMADS_MIN_INTERVAL_MS", "VELMOR_NOMADS_COOLDOWN_MS", "XDG_CACHE_HOME", "TMPDIR"}) {
      ::unsetenv(name);
    }
    fs::remove_all(dir_);
  }
  fs::path dir_, state_, log_;
};

TEST_F(Pacing, HostComesFromTheServerSetting) {
  EXPECT_EQ(nomads_host(), "nomads.test");
  ::setenv("VELMOR_NOMADS_BASE_URL", "https://user:pw@Nomads.Example:8443/root/", 1);
  EXPECT_EQ(nomads_host(), "nomads.example");
  EXPECT_TRUE(is_nomads_url("https://nomads.example/a"));
  EXPECT_FALSE(is_nomads_url("https://other.example/a"));
  ::unsetenv("VELMOR_NOMADS_BASE_URL");
  EXPECT_EQ(nomads_host(), "nomads.ncep.noaa.gov");
}

TEST_F(Pacing, DurationSettings) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"0", 2500},    {"abc", 2500}, {" 100", 2500},
                                                         {"100 ", 2500}, {"-5", 2500},  {"", 2500},
                                                         {"100", 100},   {"+100", 100}, {"18446744073709551616", 2500},
                                                         {"\xff", 2500}};
  for (auto [text, expected] : cases) {
    ::setenv("VELMOR_TEST_DURATION", text, 1);
    EXPECT_EQ(env_duration_ms("VELMOR_TEST_DURATION", 2500), expected) << text;
  }
  ::unsetenv("VELMOR_TEST_DURATION");
  EXPECT_EQ(env_duration_ms("VELMOR_TEST_DURATION", 2500), 2500u);
}

TEST_F(Pacing, StateFileReadsLenientlyAndIsReplacedNotWrittenThrough) {
  EXPECT_EQ(read_nomads_rate_state(state_), NomadsRateState{});
  fs::create_directories(state_.parent_path());
  std::ofstream(state_) << "cooldown_until_ms = 5\r\nx=1\nno equals sign\nlast_request_ms=abc\n";
  EXPECT_EQ(read_nomads_rate_state(state_), (NomadsRateState{0, 5}));
  std::ofstream(state_) << "last_request_ms=+340282366920938463463374607431768211455\ncooldown_until_ms=\xff\n";
  EXPECT_EQ(read_nomads_rate_state(state_), NomadsRateState{});  // not UTF-8: zeros

  u128 big = static_cast<u128>(1) << 100;
  write_nomads_rate_state(state_, {big, 7});
  EXPECT_EQ(read_file(state_), "last_request_ms=1267650600228229401496703205376\ncooldown_until_ms=7\n");

  // A link planted at the state path is neither read through nor written through.
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "last_request_ms=9\n";
  fs::remove(state_);
  fs::create_symlink(victim, state_);
  EXPECT_EQ(read_nomads_rate_state(state_), NomadsRateState{});
  write_nomads_rate_state(state_, {1, 2});
  EXPECT_EQ(read_file(victim), "last_request_ms=9\n");
  EXPECT_FALSE(fs::is_symlink(state_));
  EXPECT_EQ(read_nomads_rate_state(state_), (NomadsRateState{1, 2}));
  for (const auto& entry : fs::directory_iterator(state_.parent_path())) {
    EXPECT_EQ(entry.path().filename(), state_.filename()) << "left behind: " << entry.path();
  }
}

TEST_F(Pacing, DefaultStateLivesInAPrivatePerUserFolder) {
  ::unsetenv("VELMOR_NOMADS_RATE_STATE");
  fs::path xdg = dir_ / "xdg";
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  EXPECT_EQ(nomads_rate_state_path(), xdg / "velmor" / "velmor_nomads_rate_limit.state");
  EXPECT_EQ(nomads_rate_lock_path(nomads_rate_state_path()), xdg / "velmor" / "velmor_nomads_rate_limit.lock");
  struct stat st {};
  ASSERT_EQ(::lstat((xdg / "velmor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder open to others is closed.
  ::chmod((xdg / "velmor").c_str(), 0777);
  nomads_rate_state_path();
  ASSERT_EQ(::lstat((xdg / "velmor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in place of the folder is passed over for one in the temporary folder.
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  fs::create_directories(dir_ / "tmp");
  fs::path planted = dir_ / "planted";
  fs::create_directories(planted);
  fs::path xdg2 = dir_ / "xdg2";
  fs::create_directories(xdg2);
  fs::create_symlink(planted, xdg2 / "velmor");
  ::setenv("XDG_CACHE_HOME", xdg2.c_str(), 1);
  fs::path state = nomads_rate_state_path();
  EXPECT_EQ(state.parent_path(), dir_ / "tmp" / ("velmor-" + std::to_string(::geteuid())));
  ASSERT_EQ(::lstat(state.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Pacing, LockFileIsExclusiveAndStaleLocksAreTakenOver) {
  fs::path lock_path = nomads_rate_lock_path(state_);
  EXPECT_EQ(lock_path.filename(), "velmor_nomads_rate_limit.lock");
  {
    auto lock = lock_nomads_rate_state(state_);
    ASSERT_TRUE(lock);
    std::string text = read_file(lock_path);
    EXPECT_EQ(text.rfind(std::to_string(::getpid()) + " ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');

    // A younger lock is waited for until it is released.
    auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock->release();
    });
    auto second = lock_nomads_rate_state(state_);
    releaser.join();
    EXPECT_TRUE(second);
    EXPECT_GE(seconds_since(start), 0.25);
  }
  EXPECT_FALSE(fs::exists(lock_path));

  // Older than 120 s, or dated far ahead by a clock that was stepped back: taken over at once.
  for (std::int64_t offset : {-200, 3600}) {
    std::ofstream(lock_path) << "1 1\n";
    set_mtime(lock_path, offset);
    auto start = std::chrono::steady_clock::now();
    auto lock = lock_nomads_rate_state(state_);
    EXPECT_TRUE(lock) << offset;
    EXPECT_LT(seconds_since(start), 1.0) << offset;
  }
  EXPECT_FALSE(fs::exists(lock_path));

  // A stale "lock" that cannot be removed gives no lock instead of a spin.
  fs::create_directories(lock_path / "inside");
  set_mtime(lock_path, -200);
  EXPECT_FALSE(lock_nomads_rate_state(state_));
}

TEST_F(Pacing, SlotsAreSpacedByTheInterval) {
  u128 before = velmor::core::unix_millis_now();
  wait_for_nomads_slot(kNomads);
  NomadsRateState first = read_nomads_rate_state(state_);
  EXPECT_GE(first.last_request_ms, before);
  EXPECT_EQ(first.cooldown_until_ms, 0u);
  wait_for_nomads_slot(kNomads);
  NomadsRateState second = read_nomads_rate_state(state_);
  EXPECT_GE(second.last_request_ms, first.last_request_ms + 200);
  EXPECT_FALSE(fs::exists(nomads_rate_lock_path(state_)));

  // Other hosts are neither paced nor recorded.
  fs::remove(state_);
  wait_for_nomads_slot("https://elsewhere.test/f.grib2");
  start_nomads_cooldown("https://elsewhere.test/f.grib2", "redirect_missing_location");
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Pacing, CooldownHoldsBackSlotsAndIsNeverExtended) {
  u128 t = velmor::core::unix_millis_now();
  start_nomads_cooldown(kNomads, "redirect_missing_location");
  NomadsRateState started = read_nomads_rate_state(state_);
  EXPECT_GE(started.cooldown_until_ms, t + 400);
  EXPECT_LE(started.cooldown_until_ms, velmor::core::unix_millis_now() + 400);
  start_nomads_cooldown(kNomads, "retry_rate_limit_error");
  EXPECT_EQ(read_nomads_rate_state(state_), started);

  wait_for_nomads_slot(kNomads);
  EXPECT_GE(read_nomads_rate_state(state_).last_request_ms, started.cooldown_until_ms);

  std::string log = read_file(log_);
  std::string prefix = "\"pid\":" + std::to_string(::getpid()) + ",";
  EXPECT_NE(log.find(prefix + "\"kind\":\"cooldown\",\"status\":\"redirect_missing_location\",\"elapsed_ms\":null,"
                              "\"url\":\"https://nomads.test/pub/data/f.grib2\"}\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(prefix + "\"kind\":\"cooldown_existing\",\"status\":\"retry_rate_limit_error\""),
            std::string::npos)
      << log;
}

TEST_F(Pacing, WaitsStayBoundedWhateverTheFilesSay) {
  // A cool-down or last request far in the future (a clock stepped back, a planted state).
  const u128 far = velmor::core::unix_millis_now() + 10ull * 24 * 3600 * 1000;
  for (NomadsRateState planted : {NomadsRateState{0, far}, NomadsRateState{far, 0}}) {
    write_nomads_rate_state(state_, planted);
    auto start = std::chrono::steady_clock::now();
    wait_for_nomads_slot(kNomads);
    EXPECT_LT(seconds_since(start), 3.0);
    EXPECT_LE(read_nomads_rate_state(state_).last_request_ms, velmor::core::unix_millis_now());
  }
  // A lock that can be neither taken nor removed: the slot is granted after a few tries.
  fs::path lock_path = nomads_rate_lock_path(state_);
  fs::create_directories(lock_path / "inside");
  set_mtime(lock_path, -200);
  auto start = std::chrono::steady_clock::now();
  wait_for_nomads_slot(kNomads);
  start_nomads_cooldown(kNomads, "redirect_missing_location");
  EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(Pacing, RequestLogLinesAreOneJsonObjectEach) {
  log_nomads_request("https://u:secret@nomads.test/a\"b\\c", "get", "error:say \"hi\" \\ now", 12);
  log_nomads_request(kNomads, "get_range", "206", std::nullopt);
  std::string log = read_file(log_);
  std::string pid = std::to_string(::getpid());
  auto nl = log.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = log.substr(0, nl);
  EXPECT_EQ(first.rfind("{\"ts_ms\":", 0), 0u);
  EXPECT_NE(first.find(",\"pid\":" + pid +
                       ",\"kind\":\"get\",\"status\":\"error:say 'hi' \\\\ now\",\"elapsed_ms\":12,"
                       "\"url\":\"https://***@nomads.test/a\\\"b\\\\c\"}"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("secret"), std::string::npos);
  EXPECT_NE(log.find("\"kind\":\"get_range\",\"status\":\"206\",\"elapsed_ms\":null,"), std::string::npos);
  ::unsetenv("VELMOR_NOMADS_REQUEST_LOG");
  log_nomads_request(kNomads, "get", "200", 1);
  EXPECT_EQ(read_file(log_), log);
}

TEST_F(Pacing, TwoProcessesSharingTheStateFileSpaceTheirSlots) {
  ::setenv("VELMOR_NOMADS_MIN_INTERVAL_MS", "300", 1);
  constexpr int kSlotsEach = 3;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      for (int i = 0; i < kSlotsEach; ++i) {
        wait_for_nomads_slot(kNomads);
        // The state holds this slot's grant time until the next grant, at least 300 ms away.
        std::uint64_t granted = static_cast<std::uint64_t>(read_nomads_rate_state(state_).last_request_ms);
        (void)!::write(fds[1], &granted, sizeof granted);
      }
      ::_exit(0);
    }
  }
  ::close(fds[1]);
  std::vector<std::uint64_t> grants;
  for (std::uint64_t g; ::read(fds[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g);) grants.push_back(g);
  ::close(fds[0]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(grants.size(), 2u * kSlotsEach);
  std::sort(grants.begin(), grants.end());
  for (std::size_t i = 1; i < grants.size(); ++i) {
    EXPECT_GE(grants[i] - grants[i - 1], 300u) << "slots " << i - 1 << " and " << i;
  }
}

}  // namespace
