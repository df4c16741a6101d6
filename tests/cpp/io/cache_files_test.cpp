/*
 * Checks on a real folder how cache files are written and how bad ones are set aside.
 * write_cache_file_atomic must replace a file whole and leave no temporary behind, and
 * quarantine_cache_paths must rename entries within their folder without following links out of
 * the cache root. The tests judge both by listing folders and reading files back afterwards.
 */
#include "velmor/io/cache_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache_test_files.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;

class CacheFiles : public ::testing::Test {
 protected:
  // The process id keeps concurrent runs apart, and the first removal clears what an earlier run
  // may have left. The folder is not created here, so the write test also shows that missing
  // parents are made.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_cache_files_{}", ::getpid());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CacheFiles, AtomicWritesCreateFoldersAndReplaceWhole) {
  const fs::path target = dir_ / "a" / "b" / "fetch.grib2";
  const std::vector<std::uint8_t> one = {1, 2, 3}, two = {9};
  ASSERT_TRUE(write_cache_file_atomic(target, one).has_value());
  // The second content is shorter, so writing over the old file in place without truncating would
  // leave 2 and 3 behind it.
  ASSERT_TRUE(write_cache_file_atomic(target, two).has_value());
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), two);
  EXPECT_EQ(testing::names_in(target.parent_path()), std::vector<std::string>{"fetch.grib2"});  // no temporary left
  // A target whose folder cannot exist.
  std::ofstream(dir_ / "plain") << "x";
  // A plain file stands where the parent folder should be, so creating that folder fails with the
  // system's error 20.
  auto blocked = write_cache_file_atomic(dir_ / "plain" / "f", one);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "cache error: Not a directory (os error 20)");
}

TEST_F(CacheFiles, QuarantineMovesPresentFilesAsideUnderTheirReason) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "fetch_meta.json") << "{}";
  // The link's target does not exist. A presence check that follows links would take it for absent
  // and leave it, but it must be moved like the file.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  const std::vector<fs::path> paths = {dir_ / "fetch_meta.json", dir_ / "absent", dir_ / "dangling"};
  quarantine_cache_paths(dir_, paths, "fetch_metadata_mismatch");
  const std::vector<std::string> after = testing::names_in(dir_);
  // The absent path is skipped without adding a name, so two entries remain.
  ASSERT_EQ(after.size(), 2u);
  for (const std::string& name : after) {
    const std::string prefix = name.starts_with("dangling") ? "dangling" : "fetch_meta.json";
    EXPECT_TRUE(name.starts_with(fmt::format("{}.corrupt-fetch_metadata_mismatch-{}-", prefix, ::getpid()))) << name;
  }
}

// A folder of the cache aimed elsewhere by a link: nothing reached through it is moved or
// removed. A link or a hard link of the entry's own name is moved itself, the file it shares
// staying as it was; the root itself may be a link.
TEST_F(CacheFiles, QuarantineNeverReachesThroughALink) {
  const fs::path elsewhere = dir_ / "elsewhere", real_root = dir_ / "real_root", root = dir_ / "root";
  fs::create_directories(elsewhere);
  fs::create_directories(real_root / "fields");
  fs::create_directory_symlink(real_root, root);
  std::ofstream(elsewhere / "theirs.bin") << "theirs";
  fs::create_directory_symlink(elsewhere, real_root / "aimed");
  fs::create_hard_link(elsewhere / "theirs.bin", real_root / "fields" / "hard.bin");
  fs::create_symlink(elsewhere / "theirs.bin", real_root / "fields" / "soft.bin");
  // The first path passes through a linked folder, the fourth lies outside the root, and the last
  // climbs out with dot-dot to the same outside file. All three must be left alone. The hard and
  // soft links are entries inside the root and are the two that move.
  const std::vector<fs::path> paths = {root / "aimed" / "theirs.bin", root / "fields" / "hard.bin",
                                       root / "fields" / "soft.bin", elsewhere / "theirs.bin",
                                       root / "fields" / ".." / ".." / "elsewhere" / "theirs.bin"};
  quarantine_cache_paths(root, paths, "selected_field_decode_error");
  EXPECT_EQ(testing::names_in(elsewhere), std::vector<std::string>{"theirs.bin"});
  std::ifstream in(elsewhere / "theirs.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
  const std::vector<std::string> moved = testing::names_in(real_root / "fields");
  // Both links stay in their folder under new names. The outside file keeps its name and content
  // although the hard link shares its data.
  ASSERT_EQ(moved.size(), 2u);
  for (const std::string& name : moved)
    EXPECT_NE(name.find(".corrupt-selected_field_decode_error-"), std::string::npos);
  // The linked folder itself is not moved either, as no given path names it as the entry.
  EXPECT_TRUE(fs::is_symlink(real_root / "aimed"));
}

}  // namespace
}  // namespace velmor::io
