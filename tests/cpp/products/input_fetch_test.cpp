/*
 * Checks the record that build_input_fetch_record makes from a planned fetch and the bytes that
 * came back. One test covers naming: the fetch key, the alias list, and the forced source beside
 * the serving one. The other covers content: length and SHA-256 for bytes held in memory, for a
 * file on disk and for paths with no file to read, with Python's hashlib giving the expected
 * hashes.
 */
#include "velmor/products/manifest/input_fetch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hashlib_oracle.hpp"

using namespace velmor;
using products::build_input_fetch_record;

namespace {

io::FetchRequest planned_fetch(std::uint8_t hour, std::uint16_t forecast_hour, std::optional<core::SourceId> forced) {
  io::FetchRequest planned;
  planned.request = core::ModelRunRequest{core::ModelId::HrrrAk, {"20240615", hour}, forecast_hour, "prod"};
  planned.source_override = forced;
  return planned;
}

}  // namespace

TEST(InputFetchRecord, KeysAliasesAndSources) {
  struct Case {
    std::uint8_t hour;
    std::uint16_t forecast_hour;
    std::vector<std::string> aliases;
    std::optional<core::SourceId> forced;
    std::string key;
    std::vector<std::string> kept;
  };
  // The key pads the hour to two digits and the forecast hour to at least three, so 6 and 12 give
  // 06z and f012 while 1234 stays whole. Aliases are sorted, repeats dropped and the planned
  // family removed: b, a, b, fam leaves a, b.
  const Case cases[] = {
      {6, 12, {"b", "a", "b", "fam"}, std::nullopt, "hrrr-ak:20240615:06z:f012:fam->prod", {"a", "b"}},
      {0, 6, {"fam"}, core::SourceId::Nomads, "hrrr-ak:20240615:00z:f006:fam->prod", {}},
      {23, 1234, {"z"}, core::SourceId::Aws, "hrrr-ak:20240615:23z:f1234:fam->prod", {"z"}},
  };
  for (const Case& c : cases) {
    io::FetchedBytes fetched;
    fetched.resolved_url = "http://x/y.grib2";
    fetched.resolved_source = core::SourceId::Google;
    fetched.bytes = {1, 2, 3};
    const auto r =
        build_input_fetch_record("fam", c.aliases, planned_fetch(c.hour, c.forecast_hour, c.forced), fetched);
    EXPECT_EQ(r.fetch_key, c.key);
    EXPECT_EQ(r.planned_family, "fam");
    EXPECT_EQ(r.planned_family_aliases, c.kept) << c.key;
    // The forced source is kept as planned and does not replace the resolved one, which stays
    // Google in each case.
    EXPECT_EQ(r.source_override, c.forced);
    EXPECT_EQ(r.resolved_source, core::SourceId::Google);
    EXPECT_EQ(r.resolved_url, "http://x/y.grib2");
    EXPECT_EQ(r.resolved_family, "prod");
    EXPECT_EQ(r.request, planned_fetch(c.hour, c.forecast_hour, c.forced).request);
  }
}

TEST(InputFetchRecord, ContentMatchesPythonHashlib) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmor_input_fetch_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 70001 bytes are 1093 SHA-256 blocks of 64 and 49 bytes over, so the hash must also handle a
  // partly filled last block.
  std::vector<std::uint8_t> bytes(70001);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const auto file = dir / "fetch.grib2";
  // The unnamed stream closes at the end of the statement, so the data is on file before Python
  // reads it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto empty = dir / "empty";
  std::ofstream(empty, std::ios::binary).close();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> held;
    std::filesystem::path path;
    std::uint64_t len;
    std::string sha;
  };
  // Held bytes win over a path, even one to an empty file. A file on disk gives its length but a
  // fixed marker in place of a hash. A missing file and a folder both count as zero bytes.
  const Case cases[] = {
      {"in memory", bytes, "", bytes.size(), velmor::testing::python_sha256(file)},
      {"in memory, path given too", bytes, empty, bytes.size(), velmor::testing::python_sha256(file)},
      {"file on disk", {}, file, bytes.size(), "path_backed_not_hashed"},
      {"missing file", {}, dir / "missing", 0, velmor::testing::python_sha256(empty)},
      {"a folder", {}, dir, 0, velmor::testing::python_sha256(empty)},
  };
  // python_sha256 returns an empty string when its command cannot start, so the oracle is checked
  // before any case relies on it.
  ASSERT_EQ(velmor::testing::python_sha256(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const Case& c : cases) {
    io::FetchedBytes fetched;
    fetched.bytes = c.held;
    fetched.bytes_path = c.path;
    const auto r = build_input_fetch_record("fam", {}, planned_fetch(0, 0, std::nullopt), fetched);
    EXPECT_EQ(r.bytes_len, c.len) << c.name;
    EXPECT_EQ(r.bytes_sha256, c.sha) << c.name;
  }
  std::filesystem::remove_all(dir);
}
