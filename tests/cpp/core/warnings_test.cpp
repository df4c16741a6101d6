// Warnings reach the collectors whose cache root holds the path they concern, each text once,
// from any thread, and only while the collector lives.
#include "velmor/core/warnings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velmor::core {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

TEST(Warnings, EachCollectorKeepsTheWarningsOfItsRootOnce) {
  const fs::path a = fs::temp_directory_path() / "velmor_warnings_a";
  const fs::path b = fs::temp_directory_path() / "velmor_warnings_a_b";  // a name that starts like a's
  const WarningCollector everything{fs::path()};
  std::optional<WarningCollector> of_a(std::in_place, a);
  const WarningCollector of_b(b / "." / "");
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      report_warning(a / "x" / "decoded" / "surface.bin", "one");
      report_warning(b / "y" / ".." / "z.bin", "two");
      report_warning(a, "three");
      report_warning("/elsewhere/w.bin", "four");
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(of_a->texts().size(), 2u);
  EXPECT_TRUE((of_a->texts() == Texts{"one", "three"}) || (of_a->texts() == Texts{"three", "one"}));
  EXPECT_EQ(of_b.texts(), Texts{"two"});
  EXPECT_EQ(everything.texts().size(), 4u);
  // Written once each, however many threads met it.
  for (const char* text : {"one", "two", "three", "four"}) {
    const std::string line = std::string("velmor: warning: ") + text + "\n";
    std::size_t count = 0;
    for (std::size_t at = stderr_text.find(line); at != std::string::npos; at = stderr_text.find(line, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << text;
  }
  // A collector gone hears nothing more; a later one starts empty.
  of_a.reset();
  const WarningCollector later(a);
  report_warning(b / "z.bin", "five");
  EXPECT_TRUE(later.texts().empty());
  EXPECT_EQ(of_b.texts(), (Texts{"two", "five"}));
}

// Failed cache writes: every text kept by its run, one line on standard error per run that
// meets them, naming its cache folder and the first cause; a part of a run, or no run at all,
// leaves each text to be written as it is.
TEST(Warnings, CacheWriteFailuresAreToldOncePerRun) {
  const fs::path a = fs::temp_directory_path() / "velmor_cache_writes_a";
  const fs::path b = fs::temp_directory_path() / "velmor_cache_writes_b";
  const fs::path c = fs::temp_directory_path() / "velmor_cache_writes_c";
  const WarningCollector run_a(a), run_b(b);
  const WarningCollector part_of_a(a, WarningCollector::Scope::Part), part_of_c(c, WarningCollector::Scope::Part);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      report_cache_write_warning(a / ("x" + std::to_string(t)) / "fetch.grib2", "a" + std::to_string(t), "full");
      report_cache_write_warning(b / "y.bin", "b", "read-only");
    });
  }
  for (std::thread& t : threads) t.join();
  report_cache_write_warning(c / "z.bin", "c", "gone");
  report_cache_write_warning("/elsewhere/w.bin", "w", "gone");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run_a.texts().size(), 4u);
  EXPECT_EQ(part_of_a.texts().size(), 4u);
  EXPECT_EQ(run_b.texts(), Texts{"b"});
  EXPECT_EQ(part_of_c.texts(), Texts{"c"});
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = stderr_text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(stderr_text.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want = {"velmor: warning: " + cache_write_summary(a, "full"),
                                   "velmor: warning: " + cache_write_summary(b, "read-only"), "velmor: warning: c",
                                   "velmor: warning: w"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  EXPECT_NE(cache_write_summary(a, "full").find("--cache-dir"), std::string::npos);
  EXPECT_NE(cache_write_summary(a, "full").find("--no-cache"), std::string::npos);
}

}  // namespace
}  // namespace velmor::core
