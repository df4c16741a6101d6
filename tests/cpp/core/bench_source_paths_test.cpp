// The benchmarks find their peers' scripts, the generators and fixtures they run and the
// basemap under the source tree, from a build configured as this one is (through the compiler
// cache, whose base folder turns the path recorded for a source file into one relative to the
// build folder). A benchmark that looks its peer up through that path, or through the working
// folder, loses it when started from elsewhere; these checks read the benchmarks' sources and
// resolve every path they name, so such a lookup fails here instead of in a quiet bench run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "../../../bench/source_tree.hpp"

namespace fs = std::filesystem;

// Named, not anonymous: a unity build puts this file beside others.
namespace bench_source_paths {

struct SourceFile {
  fs::path path;
  std::string text;
};

// Every file under bench/ whose extension is one of `extensions`, with its text.
std::vector<SourceFile> bench_files(const std::vector<std::string>& extensions) {
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(velmor::bench::source_path("bench"))) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({entry.path(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

bool is_path_helper(const fs::path& p) { return p.filename() == "source_tree.hpp"; }

// The Python string literals of a `/ "a" / "b"` chain, or of `, "a", "b"` arguments, in order.
std::vector<std::string> quoted_parts(const std::string& text) {
  static const std::regex part(R"re("([^"]*)")re");
  std::vector<std::string> parts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it)
    parts.push_back((*it)[1].str());
  return parts;
}

}  // namespace bench_source_paths

using namespace bench_source_paths;

TEST(BenchSourcePaths, TheRecordedSourceFolderIsAbsoluteAndIsThisCheckout) {
  EXPECT_TRUE(fs::path(VELMOR_SOURCE_DIR).is_absolute()) << VELMOR_SOURCE_DIR;
  EXPECT_TRUE(velmor::bench::source_path("bench/run").is_absolute());
  EXPECT_TRUE(fs::is_regular_file(velmor::bench::source_path("bench/run")));
  EXPECT_TRUE(fs::is_regular_file(velmor::bench::source_path("bench/source_tree.hpp")));
}

TEST(BenchSourcePaths, ShellQuotingKeepsAPathOneWord) {
  EXPECT_EQ(velmor::bench::shell_quoted("/a b/c.py"), "'/a b/c.py'");
  EXPECT_EQ(velmor::bench::shell_quoted("/it's/x"), "'/it'\\''s/x'");
  EXPECT_EQ(velmor::bench::python_command("bench/run"),
            "python3 " + velmor::bench::shell_quoted(velmor::bench::source_path("bench/run").string()));
}

// Every "bench/…", "tests/…" and "assets/…" a C++ benchmark names is a file or folder of the tree
// (they are resolved through source_path, which the next test holds them to).
TEST(BenchSourcePaths, EveryTreePathACppBenchmarkNamesExists) {
  const auto files = bench_files({".cpp", ".hpp"});
  ASSERT_FALSE(files.empty());
  static const std::regex literal(R"re("((?:bench|tests|assets)/[^"\s']*)")re");
  for (const SourceFile& f : files) {
    if (is_path_helper(f.path)) continue;
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), literal); it != std::sregex_iterator(); ++it) {
      const std::string named = (*it)[1].str();
      EXPECT_TRUE(fs::exists(velmor::bench::source_path(named))) << f.path.string() << " names " << named;
    }
  }
}

// No C++ benchmark finds anything through its own compile path, the working folder or a source
// folder spliced into a shell line by hand: bench/source_tree.hpp is the one way.
TEST(BenchSourcePaths, NoCppBenchmarkLooksUpPathsAnotherWay) {
  const auto files = bench_files({".cpp", ".hpp"});
  ASSERT_FALSE(files.empty());
  const std::vector<std::string> forbidden = {"__FILE__", "current_path", "VELMOR_SOURCE_DIR",
                                              "VELMOR_BENCH_SOURCE_DIR"};
  // A Python script started by hand rather than through python_command: `python3 bench/…` (a
  // name relative to the working folder) or `python3 '{}…'` (a folder spliced in).
  static const std::regex relative_script(R"re("[^"]*python3 +(?:'\{\}|'?(?:bench|tests|assets)/))re");
  for (const SourceFile& f : files) {
    if (is_path_helper(f.path)) continue;
    for (const std::string& word : forbidden)
      EXPECT_EQ(f.text.find(word), std::string::npos) << f.path.string() << " uses " << word;
    EXPECT_FALSE(std::regex_search(f.text, relative_script))
        << f.path.string() << " starts a script other than through python_command";
  }
}

// The Python benchmarks and peers find their neighbours from their own file (a script's path
// is the one it was started by, so that holds from any working folder); every path so built
// exists, and none opens a tree path relative to the working folder.
TEST(BenchSourcePaths, EveryPathAPythonBenchmarkBuildsFromItsOwnFileExists) {
  const auto files = bench_files({".py"});
  ASSERT_FALSE(files.empty());
  // Path(__file__).resolve().parents[N] / "a" / "b" …
  static const std::regex parents(R"re(Path\(__file__\)\.resolve\(\)\.parents\[(\d)\]((?:\s*/\s*"[^"]*")+))re");
  // Path(__file__).with_name("x")
  static const std::regex with_name(R"re(Path\(__file__\)\.with_name\("([^"]*)"\))re");
  // os.path.join(os.path.dirname(__file__), "a", "b" …)
  static const std::regex joined(R"re(os\.path\.join\(os\.path\.dirname\(__file__\)((?:\s*,\s*"[^"]*")+)\))re");
  // A literal tree path, which Python would open relative to the working folder.
  static const std::regex relative_literal(R"re(["'](?:bench|tests|assets)/)re");
  for (const SourceFile& f : files) {
    const fs::path here = fs::weakly_canonical(f.path).parent_path();
    EXPECT_FALSE(std::regex_search(f.text, relative_literal))
        << f.path.string() << " names a tree path relative to the working folder";
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), parents); it != std::sregex_iterator(); ++it) {
      fs::path p = here;
      for (int up = std::stoi((*it)[1].str()); up > 0; --up) p = p.parent_path();
      const std::vector<std::string> parts = quoted_parts((*it)[2].str());
      for (const std::string& part : parts) p /= part;
      // A built benchmark binary lies in a build folder, which the checkout need not hold.
      if (!parts.empty() && parts.front() == "build") continue;
      EXPECT_TRUE(fs::exists(p)) << f.path.string() << " builds " << p.string();
    }
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), with_name); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(fs::exists(here / (*it)[1].str())) << f.path.string() << " names " << (*it)[1].str();
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), joined); it != std::sregex_iterator(); ++it) {
      fs::path p = here;
      for (const std::string& part : quoted_parts((*it)[1].str())) p /= part;
      EXPECT_TRUE(fs::exists(p)) << f.path.string() << " builds " << p.string();
    }
  }
}
