/*
 * Splits an atomic replacement into a begin step and a finish step, and moves rejected cache
 * entries aside. The text and byte forms funnel into the begin function that takes a list of
 * pieces, and finishing consumes the pending write that beginning returned. Errors from the core
 * layer become cache errors on the way out, while moving entries aside reports nothing.
 */
#include "velmor/io/cache_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/core/descriptor.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::io {

std::expected<void, IoError> write_cache_file_atomic(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  auto begun = begin_cache_file_write(path, bytes);
  if (!begun) return std::unexpected(std::move(begun.error()));
  return finish_cache_file_write(*begun);
}

std::expected<core::PendingFileWrite, IoError> begin_cache_file_write(const std::filesystem::path& path,
                                                                      std::span<const std::uint8_t> bytes) {
  // The single span is viewed as a list of one piece, so both overloads share the code below.
  return begin_cache_file_write(path, std::span(&bytes, 1));
}

std::expected<core::PendingFileWrite, IoError> begin_cache_file_write(
    const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces) {
  auto begun = core::begin_file_write_atomic(path, pieces);
  if (!begun) return std::unexpected(IoError::cache_os(begun.error()));
  return std::move(*begun);
}

std::expected<void, IoError> finish_cache_file_write(core::PendingFileWrite& write) {
  if (auto done = write.finish(); !done) return std::unexpected(IoError::cache_os(done.error()));
  return {};
}

std::expected<void, IoError> write_cache_file_atomic(const std::filesystem::path& path, std::string_view text) {
  return write_cache_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool cache_path_present(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Following links means a dangling link counts as absent, and so does a path whose status query
  // fails, for instance on permissions.
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

void quarantine_cache_paths(const std::filesystem::path& root, std::span<const std::filesystem::path> paths,
                            std::string_view reason) {
  namespace fs = std::filesystem;
  // An empty root means the current directory. Both sides are normalised, because the relative
  // path is computed on text alone, without asking the file system.
  const fs::path base = root.empty() ? fs::path(".") : root.lexically_normal();
  for (const fs::path& path : paths) {
    // The entry's folder is reached below the root one level at a time and never through a
    // link: a folder of the cache aimed elsewhere has nothing in it this program may move.
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    // With root "cache", "cache/a/fetch.grib2" gives the parts "a" and "fetch.grib2". The root
    // itself gives ".", a sibling such as "other/x" starts with "..", and paths with no relative
    // form give no parts; all of these are skipped.
    if (parts.empty() || std::any_of(parts.begin(), parts.end(),
                                     [](const std::string& p) { return p.empty() || p == "." || p == ".."; }))
      continue;
    const std::string name = parts.back();
    parts.pop_back();
    core::Descriptor at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : parts) {
      if (at.get() < 0) break;
      at = core::Descriptor(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    // A failed open anywhere on the way down leaves a negative descriptor, which ends the walk and
    // skips this path but not the rest.
    if (at.get() < 0 || ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The name becomes part of the new file name, so one that is not valid UTF-8 is replaced there
    // by "cache"; the rename still uses the original.
    const std::string shown = core::utf8_valid(name) ? name : "cache";
    const std::string target = fmt::format("{}.corrupt-{}-{}-{}", shown, reason, ::getpid(), core::unix_nanos_now());
    // A link or file of the name is moved itself, never what it points at.
    if (::renameat(at.get(), name.c_str(), at.get(), target.c_str()) != 0) ::unlinkat(at.get(), name.c_str(), 0);
  }
}

}  // namespace velmor::io
