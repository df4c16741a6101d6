#include "velmor/products/satellite/batch/uncached_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const std::vector<std::uint8_t> kBytes = {'n', 'c', 'd', 'a', 't', 'a'};

// Runs `body` in a child process whose temporary folder is `temp` and which ends by exit(), so
// that its exit handlers run; returns the lines the body gave.
std::string in_child(const fs::path& temp, const std::function<std::string()>& body) {
  const fs::path report = temp.parent_path() / (temp.filename().string() + ".report");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TMPDIR", temp.c_str(), 1);
    write_text(report, body());
    std::exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return read_text(report);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class UncachedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("velmor_uncached_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

// What stands at the name an older version used, velmor-uncached-<pid>, before the process
// needs its folder: a file, a link to another folder, another owner's open folder. None is
// used, written into or removed; the files go to a fresh folder of mode 0700, which goes at
// exit.
TEST_F(UncachedFolder, WhatStandsAtThePredictableNameIsLeftAlone) {
  const struct {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
  } cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { write_text(at, "not a folder"); }},
      {"a link to another folder",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
      {"another owner's folder, mode 0777",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         write_text(at / "someone_elses.txt", "theirs");
         ::chown((at / "someone_elses.txt").c_str(), 65534, 65534);
         ::chown(at.c_str(), 65534, 65534);
         ::chmod(at.c_str(), 0777);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path temp = base_ / "temp";
    fs::remove_all(temp);
    fs::create_directories(temp);
    const fs::path elsewhere = base_ / "elsewhere";
    const std::string lines = in_child(temp, [&] {
      const fs::path predictable = temp / ("velmor-uncached-" + std::to_string(::getpid()));
      c.plant(predictable, elsewhere);
      auto kept = keep_uncached_file("noaa-goes16/ABI-L2-CMIPC/2024/001/00", "OR_ABI.nc", kBytes);
      if (!kept) return "refused " + kept.error();
      const fs::path root = *uncached_root_folder();
      struct stat st {};
      ::lstat(root.c_str(), &st);
      return root.string() + "\n" + kept->string() + "\n" + std::to_string(st.st_mode & 07777) + "\n" +
             (root.filename() == predictable.filename() ? "predictable" : "fresh") + "\n" +
             (read_text(*kept) == "ncdata" ? "read back" : "not read back");
    });
    std::vector<std::string> got;
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t nl = lines.find('\n', at);
      got.push_back(lines.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? lines.size() : nl + 1;
    }
    ASSERT_EQ(got.size(), 5u) << lines;
    EXPECT_EQ(fs::path(got[0]).parent_path(), temp);
    EXPECT_TRUE(fs::path(got[0]).filename().string().starts_with("velmor-uncached-")) << got[0];
    EXPECT_EQ(got[1], got[0] + "/noaa-goes16/ABI-L2-CMIPC/2024/001/00/OR_ABI.nc");
    EXPECT_EQ(got[2], std::to_string(0700));
    EXPECT_EQ(got[3], "fresh");
    EXPECT_EQ(got[4], "read back");
    // The fresh folder went at exit; the planted thing stands as it was.
    ASSERT_EQ(names_in(temp).size(), 1u);
    const fs::path planted = temp / names_in(temp)[0];
    EXPECT_TRUE(names_in(elsewhere).empty());
    if (fs::is_symlink(planted)) {
      EXPECT_EQ(fs::read_symlink(planted), elsewhere);
    } else if (fs::is_directory(planted)) {
      EXPECT_EQ(names_in(planted), std::vector<std::string>{"someone_elses.txt"});
      EXPECT_EQ(read_text(planted / "someone_elses.txt"), "theirs");
    } else {
      EXPECT_EQ(read_text(planted), "not a folder");
    }
  }
}

// Inside the process's folder: a link planted where a folder goes is never followed (the GLM
// files are refused, nothing lands in or leaves the folder it names); the prune removes only
// files this process wrote; a file another put there, or put in place of one written, stays at
// exit with the folders that hold it; a forked child removes nothing of its parent's.
TEST_F(UncachedFolder, OnlyWhatTheProcessMadeIsWrittenPrunedOrRemoved) {
  const fs::path temp = base_ / "temp";
  fs::create_directories(temp);
  const fs::path elsewhere = base_ / "elsewhere";
  for (const char* name : {"keep_me.txt", "my_data.nc", "MY_OLD.NC"}) write_text(elsewhere / name, name);
  const std::string lines = in_child(temp, [&] {
    std::string out;
    auto glm = make_uncached_folder("noaa-goes16/GLM-L2-LCFA");
    if (!glm) return "refused " + glm.error();
    fs::create_symlink(elsewhere, *glm / "latest");
    const std::string latest = "noaa-goes16/GLM-L2-LCFA/latest";
    auto through = keep_uncached_file(latest, "OR_GLM-L2-LCFA_G16_s1.nc", kBytes);
    out += through ? "written through the link\n" : "refused: " + through.error() + "\n";
    out += make_uncached_folder(latest) ? "made through the link\n" : "folder refused\n";
    prune_uncached_folder(latest, {});
    // A folder of its own: two files written, one planted beside them, one written and then
    // replaced by another's file of the same name.
    const std::string own = "noaa-goes16/GLM-L2-LCFA/own";
    for (const char* name : {"a.nc", "b.nc", "c.nc"}) {
      if (!keep_uncached_file(own, name, kBytes)) return std::string("could not write ") + name;
    }
    const fs::path folder = *uncached_root_folder() / own;
    write_text(folder / "planted.nc", "theirs");
    fs::remove(folder / "c.nc");
    write_text(folder / "c.nc", "theirs too");
    prune_uncached_folder(own, {"b.nc"});
    for (const char* name : {"a.nc", "b.nc", "c.nc", "planted.nc"})
      out += std::string(name) + (fs::exists(folder / name) ? " stays\n" : " pruned\n");
    out += uncached_file_size(own, "b.nc") == kBytes.size() ? "b.nc known\n" : "b.nc unknown\n";
    out += uncached_file_size(own, "c.nc") ? "c.nc known\n" : "c.nc unknown\n";
    // A forked child's exit handler, and a call in it, leave the parent's files.
    std::fflush(nullptr);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      remove_uncached_files();
      std::exit(0);
    }
    ::waitpid(grandchild, nullptr, 0);
    out += fs::exists(folder / "b.nc") ? "b.nc outlives the child\n" : "b.nc removed by the child\n";
    out += uncached_root_folder()->string();
    return out;
  });
  const std::size_t last = lines.rfind('\n');
  ASSERT_NE(last, std::string::npos) << lines;
  const fs::path root = lines.substr(last + 1);
  EXPECT_EQ(lines.substr(0, last + 1), "refused: " + (root / "noaa-goes16/GLM-L2-LCFA/latest").string() +
                                           ": a link, not a folder\n"
                                           "folder refused\n"
                                           "a.nc pruned\n"
                                           "b.nc stays\n"
                                           "c.nc stays\n"
                                           "planted.nc stays\n"
                                           "b.nc known\n"
                                           "c.nc unknown\n"
                                           "b.nc outlives the child\n");
  EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"MY_OLD.NC", "keep_me.txt", "my_data.nc"}));
  for (const char* name : {"keep_me.txt", "my_data.nc", "MY_OLD.NC"}) EXPECT_EQ(read_text(elsewhere / name), name);
  // At exit: its own b.nc went; what others put there stayed, with the folders above it.
  EXPECT_EQ(names_in(root / "noaa-goes16/GLM-L2-LCFA/own"), (std::vector<std::string>{"c.nc", "planted.nc"}));
  EXPECT_EQ(read_text(root / "noaa-goes16/GLM-L2-LCFA/own/c.nc"), "theirs too");
  EXPECT_TRUE(fs::is_symlink(root / "noaa-goes16/GLM-L2-LCFA/latest"));
  EXPECT_EQ(names_in(temp), std::vector<std::string>{root.filename().string()});
}

TEST_F(UncachedFolder, NamesThatWouldClimbOutAreRefused) {
  const fs::path temp = base_ / "temp";
  fs::create_directories(temp);
  const std::string lines = in_child(temp, [&] {
    std::string out;
    for (const char* relative : {"../x", "a/../../x", "a//b", "/abs", "a/./b"})
      out += keep_uncached_file(relative, "f.nc", kBytes) ? "written\n" : "refused\n";
    for (const char* name : {"..", ".", "a/b", ""})
      out += keep_uncached_file("ok", name, kBytes) ? "written\n" : "refused\n";
    return out;
  });
  EXPECT_EQ(lines, "refused\nrefused\nrefused\nrefused\nrefused\nrefused\nrefused\nrefused\nrefused\n");
  EXPECT_TRUE(names_in(base_ / "elsewhere").empty());
  EXPECT_TRUE(names_in(temp).empty());
}

}  // namespace
}  // namespace velmor::products
