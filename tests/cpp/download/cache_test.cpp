/*
 * Checks the texts of download errors, the cache's keys and paths, and its behaviour on disk. A
 * key is hashed to choose a file under the cache folder, and reads and writes go through a client
 * that may have no folder at all. A failed write is reported on standard error and not to the
 * caller, so a later read simply finds nothing.
 */
#include "velmor/download/cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velmor/download/error.hpp"
#include "velmor/download/requests.hpp"

using namespace velmor::download;
namespace fs = std::filesystem;

TEST(DownloadErrorText, EachVariantHasItsMessage) {
  EXPECT_EQ(fmt_download_error(DownloadError::http_status(404, "not found")), "HTTP status 404: not found");
  EXPECT_EQ(fmt_download_error(DownloadError::unsupported_template(42, "grid")), "Unsupported template 42: grid");
  EXPECT_EQ(DownloadError::http("x").message(), "HTTP error: x");
  EXPECT_EQ(DownloadError::grib_parse("x").message(), "GRIB2 parse error: x");
  EXPECT_EQ(DownloadError::grib_unpack("x").message(), "GRIB2 unpack error: x");
  EXPECT_EQ(DownloadError::model_not_found("x").message(), "Model not found: x");
  EXPECT_EQ(DownloadError::no_data("x").message(), "No data: x");
  EXPECT_EQ(DownloadError::invalid_argument("x").message(), "Invalid argument: x");
  auto io = DownloadError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.kind(), DownloadError::Kind::Io);
  // The system's wording differs by platform, so the expected text is built from the same error
  // code.
  EXPECT_EQ(io.message(), "IO error: " + std::make_error_code(std::errc::permission_denied).message());
}

TEST(DownloadCache, KeysHashesAndPaths) {
  EXPECT_EQ(fnv1a_64(""), 14695981039346656037ULL);
  // The file name is the key's 64-bit hash in hexadecimal, and its first two digits name the
  // subfolder: the empty key hashes to cbf29ce484222325 and goes under cb.
  EXPECT_EQ(download_cache_path("/c", ""), fs::path("/c/cb/cbf29ce484222325.grib2"));
  EXPECT_EQ(download_cache_path("/c", "abc"), fs::path("/c/e7/e71fa2190541574b.grib2"));
  std::vector<ByteRange> ranges = {{0, 99}, {200, ByteRange::kOpenEnd}};
  // An open end is written as the largest 64-bit number, not left blank.
  EXPECT_EQ(ranges_cache_key("U", ranges), "U|ranges:0-99,200-18446744073709551615");
  EXPECT_EQ(range_cache_key("U", {5, ByteRange::kOpenEnd}), "U|5-18446744073709551615");
}

TEST(DownloadCache, StoresReadsAndReportsFailuresWithoutFailing) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("velmor_dlcache_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  DownloadClient without = new_download_client(DownloadConfig{});
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  write_download_cache(without, "k", bytes);  // no folder: nothing happens
  EXPECT_FALSE(read_download_cache(without, "k"));

  DownloadClient client = new_download_client(DownloadConfig{}, dir);
  EXPECT_FALSE(read_download_cache(client, "k"));
  write_download_cache(client, "k", bytes);
  EXPECT_EQ(read_download_cache(client, "k"), bytes);
  // Replaced whole, and no temporary is left beside it.
  write_download_cache(client, "k", std::vector<std::uint8_t>{9});
  EXPECT_EQ(read_download_cache(client, "k"), std::vector<std::uint8_t>{9});
  fs::path entry = download_cache_path(dir, "k");
  // A temporary file left behind would make this count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // A file where the entry folder should be: the message names the folder.
  std::string other = "abc";
  fs::path blocked = download_cache_path(dir, other).parent_path();
  fs::create_directories(blocked.parent_path());
  // A plain file now holds the subfolder's name, so creating that folder must fail.
  std::ofstream(blocked) << "x";
  testing::internal::CaptureStderr();
  write_download_cache(client, other, bytes);
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 tests for a prefix; the system's reason after it is left
  // unchecked.
  EXPECT_EQ(err.rfind("tolvane cache: failed to create dir " + blocked.string() + ": ", 0), 0u) << err;
  EXPECT_FALSE(read_download_cache(client, other));
  fs::remove_all(dir);
}
