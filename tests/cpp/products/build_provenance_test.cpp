// The build provenance: the build-time recorder (cmake -P) run on real git repositories and
// compared with git's own answers, the program's reading of what it recorded, and the JSON it
// writes into run manifests.
#include "velmor/products/provenance/build_provenance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../file_text.hpp"
#include "../python_dumps.hpp"
#include "hashlib_oracle.hpp"

using namespace velmor;
using namespace velmor::products;
namespace fs = std::filesystem;
using velmor::testing::read_file;

namespace {

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

std::string shq(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard output of a shell command (run in `dir`), trailing line breaks removed; git runs
// without the machine's or the user's configuration, as the recorder runs it.
std::string sh(const fs::path& dir, const std::string& command, int* status = nullptr) {
  const std::string full = "cd " + shq(dir) +
                           " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=t "
                           "GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com " +
                           command + " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void git(const fs::path& dir, const std::string& args) {
  int rc = 0;
  sh(dir, std::string(VELMOR_GIT_EXECUTABLE) + " " + args, &rc);
  ASSERT_EQ(rc, 0) << "git " << args;
}

std::string git_out(const fs::path& dir, const std::string& args) {
  return sh(dir, std::string(VELMOR_GIT_EXECUTABLE) + " " + args);
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() / ("velmor provenance [x];_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    tmp_ = fs::canonical(tmp_);
    if (std::string(VELMOR_GIT_EXECUTABLE).empty()) GTEST_SKIP() << "no git";
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // A repository with one commit on "main".
  fs::path repo(const std::string& name) {
    const fs::path dir = tmp_ / name;
    fs::create_directories(dir);
    git(dir, "init -q -b main");
    write_file(dir / "a.txt", "a\n");
    git(dir, "add a.txt");
    git(dir, "commit -q -m one");
    return dir;
  }

  // Runs the recorder from `start` and reads back what the program would compile in.
  BuildProvenance record(const fs::path& start, const std::string& git_exe = VELMOR_GIT_EXECUTABLE,
                         const std::string& cxx = "") {
    const fs::path out = tmp_ / "generated.cpp";
    int rc = 0;
    sh(tmp_,
       std::string(VELMOR_CMAKE_COMMAND) + " -DVELMOR_PROVENANCE_START=" + shq(start) +
           " -DVELMOR_PROVENANCE_OUTPUT=" + shq(out) + " -DVELMOR_GIT=" + shq(git_exe) + " -DVELMOR_CXX=" + shq(cxx) +
           " -DVELMOR_TARGET_TRIPLE=x86_64-linux -P " +
           shq(fs::path(VELMOR_SOURCE_DIR) / "cmake" / "build_provenance.cmake"),
       &rc);
    EXPECT_EQ(rc, 0);
    generated_ = read_file(out);
    return parse_recorded_build_provenance(literal_of(generated_));
  }

  // The text of the generated string literal (its pieces joined, "\n" escapes undone).
  static std::string literal_of(const std::string& source) {
    std::string text;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
      const auto open = line.find('"');
      const auto close = line.rfind('"');
      if (open == std::string::npos || close == open) continue;
      std::string piece = line.substr(open + 1, close - open - 1);
      for (std::size_t at; (at = piece.find("\\n")) != std::string::npos;) piece.replace(at, 2, "\n");
      text += piece;
    }
    return text;
  }

  fs::path tmp_;
  std::string generated_;
};

TEST_F(Recorder, BranchWithLooseRefCleanThenDirty) {
  const fs::path dir = repo("loose");
  ASSERT_TRUE(fs::exists(dir / ".git/refs/heads/main"));
  BuildProvenance p = record(dir);
  EXPECT_EQ(p.velmor.name, "velmor");
  EXPECT_EQ(p.velmor.path, dir);
  EXPECT_EQ(p.velmor.git_sha, git_out(dir, "rev-parse HEAD"));
  EXPECT_EQ(p.velmor.git_ref, git_out(dir, "symbolic-ref HEAD"));
  EXPECT_EQ(git_out(dir, "status --porcelain"), "");
  EXPECT_EQ(p.velmor.dirty, false);
  EXPECT_TRUE(p.siblings.empty());
  EXPECT_EQ(p.dependency_lock_sha256, std::nullopt);
  EXPECT_EQ(p.toolchain, (BuildToolchain{"release", "x86_64-linux", std::nullopt}));

  // An untracked file and then a changed tracked file both make the tree dirty.
  write_file(dir / "new.txt", "n");
  EXPECT_NE(git_out(dir, "status --porcelain"), "");
  EXPECT_EQ(record(dir).velmor.dirty, true);
  fs::remove(dir / "new.txt");
  write_file(dir / "a.txt", "changed\n");
  EXPECT_EQ(record(dir).velmor.dirty, true);
}

TEST_F(Recorder, PackedRefsWithAnAnnotatedTag) {
  const fs::path dir = repo("packed");
  git(dir, "tag -a v1 -m release");
  git(dir, "branch feature");
  git(dir, "pack-refs --all");
  ASSERT_FALSE(fs::exists(dir / ".git/refs/heads/main"));
  const std::string packed = read_file(dir / ".git/packed-refs");
  ASSERT_NE(packed.find("\n^"), std::string::npos) << packed;  // the tag's peeled line
  const BuildProvenance p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, git_out(dir, "rev-parse HEAD"));
  EXPECT_EQ(p.velmor.git_ref, "refs/heads/main");
  EXPECT_EQ(p.velmor.dirty, false);
}

TEST_F(Recorder, DetachedHeadAndUnbornBranch) {
  const fs::path dir = repo("detached");
  write_file(dir / "b.txt", "b\n");
  git(dir, "add b.txt");
  git(dir, "commit -q -m two");
  git(dir, "checkout -q --detach HEAD~1");
  BuildProvenance p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, git_out(dir, "rev-parse HEAD"));
  EXPECT_NE(p.velmor.git_sha, git_out(dir, "rev-parse main"));
  EXPECT_EQ(p.velmor.git_ref, std::nullopt);

  // A fresh repository names its branch before the branch has a commit.
  const fs::path fresh = tmp_ / "fresh";
  fs::create_directories(fresh);
  git(fresh, "init -q -b trunk");
  p = record(fresh);
  EXPECT_EQ(p.velmor.git_sha, std::nullopt);
  EXPECT_EQ(p.velmor.git_ref, "refs/heads/trunk");
  EXPECT_EQ(p.velmor.dirty, false);
}

TEST_F(Recorder, WorktreeAndSeparateGitFolderFiles) {
  const fs::path main = repo("main");
  git(main, "worktree add -q -b side ../linked");
  const fs::path linked = tmp_ / "linked";
  ASSERT_FALSE(fs::is_directory(linked / ".git"));
  ASSERT_EQ(read_file(linked / ".git").rfind("gitdir: /", 0), 0u);
  write_file(main / "c.txt", "c\n");
  git(main, "add c.txt");
  git(main, "commit -q -m main-moves-on");
  // The branch of a linked worktree lives in the repository's common folder.
  BuildProvenance p = record(linked);
  EXPECT_EQ(p.velmor.git_sha, git_out(linked, "rev-parse HEAD"));
  EXPECT_NE(p.velmor.git_sha, git_out(main, "rev-parse HEAD"));
  EXPECT_EQ(p.velmor.git_ref, git_out(linked, "symbolic-ref HEAD"));
  EXPECT_EQ(p.velmor.dirty, false);

  // A relative "gitdir:" is taken from the checkout folder; surrounding space is trimmed.
  const fs::path other = tmp_ / "other";
  write_file(other / ".git", "  gitdir:   ../main/.git  \n");
  p = record(other);
  EXPECT_EQ(p.velmor.git_sha, git_out(main, "rev-parse HEAD"));
  EXPECT_EQ(p.velmor.git_ref, "refs/heads/main");

  // A .git file without the prefix names no git folder.
  write_file(other / ".git", "../main/.git\n");
  p = record(other);
  EXPECT_EQ(p.velmor.git_sha, std::nullopt);
  EXPECT_EQ(p.velmor.git_ref, std::nullopt);
}

TEST_F(Recorder, HandMadeGitFolders) {
  // packed-refs lines: comments, peeled tags and blank lines are never matches; CR LF ends.
  const fs::path dir = tmp_ / "hand";
  write_file(dir / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(dir / ".git/packed-refs",
             "# pack-refs with: peeled fully-peeled sorted\r\n"
             "^1111 refs/heads/main\r\n"
             "#2222 refs/heads/main\r\n"
             "   \r\n"
             "3333 refs/heads/mainline\r\n"
             "4444  refs/heads/main  \r\n"
             "5555 refs/heads/main\r\n");
  BuildProvenance p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, "4444");
  EXPECT_EQ(p.velmor.git_ref, "refs/heads/main");
  // Not a git checkout: git fails there, so its state is not told.
  EXPECT_EQ(p.velmor.dirty, std::nullopt);

  // A loose file wins over packed-refs; a reference found nowhere leaves only the reference.
  write_file(dir / ".git/refs/heads/main", " abcd \n");
  EXPECT_EQ(record(dir).velmor.git_sha, "abcd");
  write_file(dir / ".git/HEAD", "ref: refs/heads/gone");
  p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, std::nullopt);
  EXPECT_EQ(p.velmor.git_ref, "refs/heads/gone");
  // A HEAD holding a commit; an empty HEAD gives nothing.
  write_file(dir / ".git/HEAD", "  0123abcd\n");
  p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, "0123abcd");
  EXPECT_EQ(p.velmor.git_ref, std::nullopt);
  write_file(dir / ".git/HEAD", "\n");
  p = record(dir);
  EXPECT_EQ(p.velmor.git_sha, std::nullopt);
  EXPECT_EQ(p.velmor.git_ref, std::nullopt);

  // A plain folder: name and path alone; and without git not even the working-tree state.
  const fs::path plain = tmp_ / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(record(plain).velmor, (SiblingProvenance{"velmor", plain}));
  const fs::path checkout = repo("nogit");
  p = record(checkout, "");
  EXPECT_TRUE(p.velmor.git_sha.has_value());
  EXPECT_EQ(p.velmor.dirty, std::nullopt);
}

TEST_F(Recorder, RepositorySettingsCannotRunCommands) {
  // A repository's own configuration may name a file-system monitor program; the recorder
  // turns the monitor off, so nothing from the checkout runs during the build.
  const fs::path dir = repo("monitor");
  // (git runs the monitor through the shell, so it lives at a plain path of its own.)
  const fs::path plain = fs::temp_directory_path() / ("velmor_monitor_" + std::to_string(::getpid()));
  fs::create_directories(plain);
  const fs::path marker = plain / "ran";
  write_script(plain / "monitor.sh", "touch " + shq(marker) + "\nexit 1");
  git(dir, "config core.fsmonitor " + shq(plain / "monitor.sh"));
  sh(dir, std::string(VELMOR_GIT_EXECUTABLE) + " status --porcelain");
  EXPECT_TRUE(fs::exists(marker)) << "git without the override runs the monitor";
  fs::remove(marker);
  EXPECT_EQ(record(dir).velmor.dirty, false);
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(plain);
}

TEST_F(Recorder, WorkspaceRootSiblingsAndLockFile) {
  const fs::path root = tmp_ / "ws";
  write_file(root / "pylock.toml", "lock = 1\n");
  fs::create_directories(root / "vendor/sennet");
  fs::create_directories(root / "vendor/lindqua");
  fs::create_directories(root / "src/velmor/products");
  const fs::path tolvane = repo("ws/vendor/tolvane");
  write_file(root / "vendor/unlisted/x", "");

  // The search starts in a nested folder and stops at the nearest lock file.
  const BuildProvenance p = record(root / "src/velmor/products");
  EXPECT_EQ(p.velmor.path, root);
  ASSERT_EQ(p.siblings.size(), 3u);
  EXPECT_EQ(p.siblings[0].name, "tolvane");
  EXPECT_EQ(p.siblings[0].path, tolvane);
  EXPECT_EQ(p.siblings[0].git_sha, git_out(tolvane, "rev-parse HEAD"));
  EXPECT_EQ(p.siblings[0].dirty, false);
  EXPECT_EQ(p.siblings[1].name, "sennet");
  EXPECT_EQ(p.siblings[1].path, root / "vendor/sennet");
  EXPECT_EQ(p.siblings[1].git_sha, std::nullopt);
  EXPECT_EQ(p.siblings[2].name, "lindqua");
  EXPECT_EQ(p.dependency_lock_sha256, velmor::testing::python_sha256(root / "pylock.toml"));

  // Without a lock file the start folder is the root; no sibling folder, no "siblings".
  const fs::path bare = tmp_ / "bare";
  fs::create_directories(bare / "inner");
  const BuildProvenance q = record(bare / "inner");
  EXPECT_EQ(q.velmor.path, bare / "inner");
  EXPECT_TRUE(q.siblings.empty());
  EXPECT_EQ(q.dependency_lock_sha256, std::nullopt);
}

TEST_F(Recorder, CompilerVersionAndUnchangedOutput) {
  const fs::path dir = tmp_ / "plain";
  fs::create_directories(dir);
  write_script(tmp_ / "cc_ok", "printf '  \\n  tool 1.2 (build 7)  \\nCopyright line\\n'");
  write_script(tmp_ / "cc_fails", "echo 'tool 9'; exit 1");
  write_script(tmp_ / "cc_blank", "printf '  \\n\\n'");
  write_script(tmp_ / "cc_bytes", "printf 'tool \\377 2\\n'");
  EXPECT_EQ(record(dir, VELMOR_GIT_EXECUTABLE, (tmp_ / "cc_ok").string()).toolchain.compiler_version,
            "tool 1.2 (build 7)");
  EXPECT_EQ(record(dir, VELMOR_GIT_EXECUTABLE, (tmp_ / "cc_fails").string()).toolchain.compiler_version, std::nullopt);
  EXPECT_EQ(record(dir, VELMOR_GIT_EXECUTABLE, (tmp_ / "cc_blank").string()).toolchain.compiler_version, std::nullopt);
  EXPECT_EQ(record(dir, VELMOR_GIT_EXECUTABLE, (tmp_ / "cc_bytes").string()).toolchain.compiler_version,
            "tool \xef\xbf\xbd 2");
  EXPECT_EQ(record(dir, VELMOR_GIT_EXECUTABLE, (tmp_ / "not_installed").string()).toolchain.compiler_version,
            std::nullopt);

  // The same record leaves the generated source untouched, so nothing is rebuilt.
  const fs::path out = tmp_ / "generated.cpp";
  record(dir);
  const auto written = fs::last_write_time(out);
  fs::last_write_time(out, written - std::chrono::hours(1));
  record(dir);
  EXPECT_EQ(fs::last_write_time(out), written - std::chrono::hours(1));
}

TEST(BuildProvenance, ReadsTheRecordedText) {
  // "velmor" / path "/p\xff" / dirty, then a sibling; bad lines are passed over.
  const std::string text =
      "entry=76656c6d6f72\npath=2f70ff\ngit_sha=6162\ndirty=74727565\n"
      "odd line\nentry=6b\npath=2f6b\ngit_ref=72\ndirty=6e6f\ngit_sha=zz\ngit_sha=616\n"
      "dependency_lock_sha256=6666\ntarget_triple=782d79\nunknown=00\n"
      "compiler_version=0a2020672b2b20310a6d6f72650a";
  const BuildProvenance p = parse_recorded_build_provenance(text);
  EXPECT_EQ(p.velmor, (SiblingProvenance{"velmor", std::string("/p\xff"), "ab", std::nullopt, true}));
  ASSERT_EQ(p.siblings.size(), 1u);
  EXPECT_EQ(p.siblings[0], (SiblingProvenance{"k", "/k", std::nullopt, "r", std::nullopt}));
  EXPECT_EQ(p.dependency_lock_sha256, "ff");
  EXPECT_EQ(p.toolchain, (BuildToolchain{"release", "x-y", "g++ 1"}));
  // Nothing recorded at all still names the workspace.
  EXPECT_EQ(parse_recorded_build_provenance("").velmor.name, "velmor");
}

TEST(BuildProvenance, ThisBuildIsRecorded) {
  const BuildProvenance& p = recorded_build_provenance();
  EXPECT_EQ(p.velmor.name, "velmor");
  EXPECT_FALSE(p.velmor.path.empty());
  EXPECT_EQ(p.toolchain.profile, "release");
  EXPECT_EQ(p.toolchain.target_triple, "x86_64-linux");
  EXPECT_TRUE(p.toolchain.compiler_version.has_value());
  // Built from a git checkout (the source tree of these tests), the commit is named.
  if (fs::exists(fs::path(VELMOR_SOURCE_DIR) / ".git")) {
    EXPECT_EQ(p.velmor.path, fs::path(VELMOR_SOURCE_DIR));
    EXPECT_TRUE(p.velmor.git_sha.has_value());
  }
}

TEST(BuildProvenance, SerialisesAsPythonDumpsInFieldOrder) {
  BuildProvenance full;
  full.velmor = {"velmor", "/src/velmör", std::string(40, 'a'), "refs/heads/main", false};
  full.siblings = {{"tolvane", "/src/velmör/vendor/tolvane", std::nullopt, std::nullopt, true},
                   {"sennet", "/src/velmör/vendor/sennet", std::nullopt, std::nullopt, std::nullopt}};
  full.dependency_lock_sha256 = std::string(64, 'f');
  full.toolchain = {"release", "x86_64-linux", "g++ (Debian 12.2.0-14) 12.2.0"};
  BuildProvenance bare;
  bare.velmor = {"velmor", "/x\"y"};
  bare.toolchain.target_triple = "x86_64-linux";
  const auto expected = velmor::testing::python_dumps({
      R"({'velmor': {'name': 'velmor', 'path': '/src/velmör', 'git_sha': 'a' * 40, 'git_ref': 'refs/heads/main',
                     'dirty': False},
          'siblings': [{'name': 'tolvane', 'path': '/src/velmör/vendor/tolvane', 'dirty': True},
                       {'name': 'sennet', 'path': '/src/velmör/vendor/sennet'}],
          'dependency_lock_sha256': 'f' * 64,
          'toolchain': {'profile': 'release', 'target_triple': 'x86_64-linux',
                        'compiler_version': 'g++ (Debian 12.2.0-14) 12.2.0'}})",
      R"({'velmor': {'name': 'velmor', 'path': '/x"y'},
          'toolchain': {'profile': 'release', 'target_triple': 'x86_64-linux'}})",
  });
  ASSERT_EQ(expected.size(), 2u);
  const BuildProvenance records[] = {full, bare};
  for (std::size_t i = 0; i < 2; ++i) {
    core::JsonWriter w(core::JsonStyle::Pretty);
    ASSERT_TRUE(serialize_build_provenance(w, records[i]));
    EXPECT_EQ(w.text(), expected[i]);
  }

  // A path that is not UTF-8, in the workspace or in a sibling, fails the write.
  for (int which = 0; which < 2; ++which) {
    BuildProvenance bad = full;
    (which == 0 ? bad.velmor : bad.siblings[1]).path = std::string("/src/\xc3(");
    core::JsonWriter w(core::JsonStyle::Pretty);
    const auto r = serialize_build_provenance(w, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
