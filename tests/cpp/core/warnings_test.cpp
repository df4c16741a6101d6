// Warnings reach the collectors whose cache root holds the path they concern, each text once,
// from any thread, and only while the collector lives.
#include "velmor/core/warnings.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmor::core
