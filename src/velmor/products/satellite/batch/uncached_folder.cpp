#include "velmor/products/satellite/batch/uncached_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Makes the folder of the process when it has none. Called with the mutex held.
std::expected<void, std::string> ensure_root(State& s) {
  if (s.maker == ::getpid() && !s.root.empty()) return {};
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  std::string pattern = (temp / "velmor-uncached-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::lstat(pattern.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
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
  struct stat st {};
  if (::lstat(s.root.c_str(), &st) == 0 && st.st_dev == s.root_id.dev && st.st_ino == s.root_id.ino)
    ::rmdir(s.root.c_str());
  s.root.clear();
  s.maker = 0;
  s.folders.clear();
  s.files.clear();
}

}  // namespace velmor::products
