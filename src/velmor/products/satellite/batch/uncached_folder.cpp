#include "velmor/products/satellite/batch/uncached_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "velmor/core/descriptor.hpp"

namespace velmor::products {

namespace fs = std::filesystem;

namespace {

using core::Descriptor;

// A file or folder as this process left it: an inode number freed by a removal may come back
// for another's new file, so the length and the change time are part of it.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t changed_s = 0, changed_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct KeptFile {
  std::string folder;
  std::string name;
  Identity id;
  std::uint64_t size = 0;
};

struct State {
  std::mutex mutex;
  pid_t maker = 0;
  fs::path root;
  Identity root_id;
  std::vector<std::string> folders;  // relative, in the order made
  std::vector<KeptFile> files;
  std::uint64_t next_temporary = 0;
};

// Never destroyed: the exit handler may run after the static objects are gone.
State& state() {
  static State* const s = new State;
  return *s;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::expected<std::vector<std::string>, std::string> parts_of(std::string_view relative) {
  std::vector<std::string> parts;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return std::unexpected(fmt::format("'{}' is no folder name", part));
    parts.emplace_back(part);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return parts;
}

void remove_at_exit() { remove_uncached_files(); }

constexpr std::string_view kFolderPrefix = "velmor-uncached-";
// The record in each folder of the process that made it, so that a later run can tell a folder
// left by a process that is gone (killed, crashed, ended by a host) from one still in use.
constexpr const char* kOwnerRecord = "owner.pid";

// The process's pid namespace: a pid means nothing to a process of another namespace that
// shares the temporary folder.
std::uint64_t pid_namespace() {
  struct stat st {};
  return ::stat("/proc/self/ns/pid", &st) == 0 ? std::uint64_t{st.st_ino} : 0;
}

std::string owner_record_text() { return fmt::format("pid={} pidns={}\n", ::getpid(), pid_namespace()); }

// A name mkdtemp gives from the folder pattern: the prefix and six letters or digits.
bool made_folder_name(std::string_view name) {
  if (name.size() != kFolderPrefix.size() + 6 || !name.starts_with(kFolderPrefix)) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(kFolderPrefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::vector<std::string> entry_names(int fd) {
  std::vector<std::string> names;
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes what the folder holds, never through a link: a link is removed as a link, and only
// folders of this user are gone into.
void remove_contents(int fd, int depth) {
  if (depth > 32) return;
  for (const std::string& name : entry_names(fd)) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(fd, name.c_str(), 0);
      continue;
    }
    if (st.st_uid != ::geteuid()) continue;
    Descriptor inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() < 0) continue;
    remove_contents(inner.get(), depth + 1);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

// The pid the folder's record names when the record is this user's and of this pid namespace;
// 0 otherwise (a folder being made has none yet).
pid_t recorded_owner(int folder) {
  Descriptor record(::openat(folder, kOwnerRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (record.get() < 0 || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
  char text[64];
  const ssize_t n = ::read(record.get(), text, sizeof text);
  if (n <= 0 || std::size_t(n) == sizeof text) return 0;
  unsigned long long pid = 0, ns = 0;
  if (std::sscanf(std::string(text, std::size_t(n)).c_str(), "pid=%llu pidns=%llu", &pid, &ns) != 2) return 0;
  if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()) || ns != pid_namespace())
    return 0;
  return static_cast<pid_t>(pid);
}

// Removes the folders of this user that an earlier process made under `temp` and left behind
// when it ended without cleaning up: each of the name's form, a folder and not a link, whose
// recorded process no longer runs. Anything else there is left as it is.
void remove_folders_left(const std::string& temp, std::string_view own) {
  Descriptor at(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return;
  for (const std::string& name : entry_names(at.get())) {
    if (name == own || !made_folder_name(name)) continue;
    struct stat st {};
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    Descriptor folder(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
      continue;
    const pid_t owner = recorded_owner(folder.get());
    if (owner == 0 || owner == ::getpid()) continue;
    // A process that runs (or one this user may not signal) keeps its folder.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    remove_contents(folder.get(), 0);
    ::unlinkat(at.get(), name.c_str(), AT_REMOVEDIR);
  }
}

// Makes the folder of the process when it has none. Called with the mutex held.
std::expected<void, std::string> ensure_root(State& s) {
  if (s.maker == ::getpid() && !s.root.empty()) return {};
  // The folder the system's own lookup takes (the first of these variables that is set, else
  // /tmp), named in every failure so that a reader sees where the folder was to be made.
  std::string temp = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      temp = value;
      break;
    }
  }
  std::string pattern = (fs::path(temp) / "velmor-uncached-XXXXXX").string();
  const auto failed = [&](int code) {
    return std::unexpected(fmt::format("the temporary folder {} could not be made: {}", pattern, errno_text(code)));
  };
  struct stat st {};
  if (::stat(temp.c_str(), &st) != 0) return failed(errno);
  if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
  if (::mkdtemp(pattern.data()) == nullptr) return failed(errno);
  if (::lstat(pattern.c_str(), &st) != 0) return failed(errno);
  {
    Descriptor made(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor record(made.get() < 0 ? -1
                                     : ::openat(made.get(), kOwnerRecord,
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = owner_record_text();
    if (record.get() >= 0) (void)!::write(record.get(), text.data(), text.size());
  }
  remove_folders_left(temp, fs::path(pattern).filename().string());
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(remove_at_exit); });
  s.maker = ::getpid();
  s.root = pattern;
  s.root_id = identity_of(st);
  s.folders.clear();
  s.files.clear();
  return {};
}

// The process's folder, opened without following a link and checked to be the one made.
std::expected<Descriptor, std::string> open_root(const State& s) {
  Descriptor fd(::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(fmt::format("{}: {}", s.root.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != s.root_id.dev || st.st_ino != s.root_id.ino)
    return std::unexpected(fmt::format("{} is no longer the folder this process made", s.root.string()));
  return fd;
}

// The folder of `parts` below the process's folder, each level opened relative to the one above
// it and never through a link; with `make`, missing levels are made and remembered. Called
// with the mutex held.
std::expected<Descriptor, std::string> open_folder(State& s, const std::vector<std::string>& parts, bool make) {
  auto fd = open_root(s);
  if (!fd) return std::unexpected(std::move(fd.error()));
  Descriptor at = std::move(*fd);
  std::string relative;
  for (const std::string& part : parts) {
    relative += (relative.empty() ? "" : "/") + part;
    if (make) {
      if (::mkdirat(at.get(), part.c_str(), 0700) == 0) {
        s.folders.push_back(relative);
      } else if (errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", (s.root / relative).string(), errno_text(errno)));
      }
    }
    Descriptor next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int code = errno;
      struct stat st {};
      const bool link = ::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return std::unexpected(
          fmt::format("{}: {}", (s.root / relative).string(), link ? "a link, not a folder" : errno_text(code)));
    }
    at = std::move(next);
  }
  return at;
}

std::string joined(std::string_view relative) {
  auto parts = parts_of(relative);
  std::string out;
  if (parts)
    for (const std::string& part : *parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text(n < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the file when it is still the one written. Called with the mutex held.
void remove_kept(State& s, const KeptFile& file) {
  auto parts = parts_of(file.folder);
  if (!parts) return;
  auto folder = open_folder(s, *parts, false);
  if (!folder) return;
  struct stat st {};
  if (::fstatat(folder->get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == file.id)
    ::unlinkat(folder->get(), file.name.c_str(), 0);
}

bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

}  // namespace

std::expected<fs::path, std::string> make_uncached_folder(std::string_view relative) {
  auto parts = parts_of(relative);
  if (!parts) return std::unexpected(std::move(parts.error()));
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto made = ensure_root(s); !made) return std::unexpected(std::move(made.error()));
  auto folder = open_folder(s, *parts, true);
  if (!folder) return std::unexpected(std::move(folder.error()));
  fs::path path = s.root;
  for (const std::string& part : *parts) path /= part;
  return path;
}

std::expected<fs::path, std::string> keep_uncached_file(std::string_view relative, std::string_view name,
                                                        std::span<const std::uint8_t> bytes) {
  if (!valid_name(name)) return std::unexpected(fmt::format("'{}' is no file name", name));
  auto parts = parts_of(relative);
  if (!parts) return std::unexpected(std::move(parts.error()));
  State& s = state();
  Descriptor folder;
  fs::path path;
  std::string temporary;
  {
    std::lock_guard lock(s.mutex);
    if (auto made = ensure_root(s); !made) return std::unexpected(std::move(made.error()));
    auto opened = open_folder(s, *parts, true);
    if (!opened) return std::unexpected(std::move(opened.error()));
    folder = std::move(*opened);
    path = s.root;
    for (const std::string& part : *parts) path /= part;
    path /= std::string(name);
    temporary = fmt::format(".{}.tmp-{}-{}", name, ::getpid(), s.next_temporary++);
  }
  // Written aside and renamed over the name, so a reader never sees half a file.
  Descriptor out(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  auto written = write_all(out.get(), bytes);
  if (written && ::renameat(folder.get(), temporary.c_str(), folder.get(), std::string(name).c_str()) != 0)
    written = std::unexpected(errno_text(errno));
  // Taken after the rename, which sets the change time.
  if (written && ::fstat(out.get(), &st) != 0) written = std::unexpected(errno_text(errno));
  if (!written) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return std::unexpected(fmt::format("{}: {}", path.string(), written.error()));
  }
  std::lock_guard lock(s.mutex);
  const std::string folder_name = joined(relative);
  std::erase_if(s.files, [&](const KeptFile& f) { return f.folder == folder_name && f.name == name; });
  s.files.push_back({folder_name, std::string(name), identity_of(st), bytes.size()});
  return path;
}

std::optional<std::uint64_t> uncached_file_size(std::string_view relative, std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.maker != ::getpid()) return std::nullopt;
  const std::string folder_name = joined(relative);
  for (const KeptFile& file : s.files) {
    if (file.folder != folder_name || file.name != name) continue;
    auto parts = parts_of(folder_name);
    if (!parts) return std::nullopt;
    auto folder = open_folder(s, *parts, false);
    struct stat st {};
    if (!folder || ::fstatat(folder->get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(st) != file.id) {
      return std::nullopt;
    }
    return file.size;
  }
  return std::nullopt;
}

void prune_uncached_folder(std::string_view relative, const std::set<std::string>& keep) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.maker != ::getpid()) return;
  const std::string folder_name = joined(relative);
  std::vector<KeptFile> kept;
  for (KeptFile& file : s.files) {
    if (file.folder == folder_name && !keep.contains(file.name)) {
      remove_kept(s, file);
    } else {
      kept.push_back(std::move(file));
    }
  }
  s.files = std::move(kept);
}

std::optional<fs::path> uncached_root_folder() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.maker != ::getpid() || s.root.empty()) return std::nullopt;
  return s.root;
}

void remove_uncached_files() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A forked child inherits the record, not the folder.
  if (s.maker != ::getpid() || s.root.empty()) return;
  for (const KeptFile& file : s.files) remove_kept(s, file);
  // Deepest first: each folder after the folders made inside it; one that holds anything else
  // stays, as rmdir leaves it.
  for (auto it = s.folders.rbegin(); it != s.folders.rend(); ++it) {
    auto parts = parts_of(*it);
    if (!parts || parts->empty()) continue;
    const std::string last = parts->back();
    parts->pop_back();
    if (auto parent = open_folder(s, *parts, false)) ::unlinkat(parent->get(), last.c_str(), AT_REMOVEDIR);
  }
  if (auto root = open_root(s)) ::unlinkat(root->get(), kOwnerRecord, 0);
  struct stat st {};
  if (::lstat(s.root.c_str(), &st) == 0 && st.st_dev == s.root_id.dev && st.st_ino == s.root_id.ino)
    ::rmdir(s.root.c_str());
  s.root.clear();
  s.maker = 0;
  s.folders.clear();
  s.files.clear();
}

}  // namespace velmor::products
