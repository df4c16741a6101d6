#include "velmor/io/cache_files.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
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
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

void quarantine_cache_paths(std::span<const std::filesystem::path> paths, std::string_view reason) {
  namespace fs = std::filesystem;
  for (const fs::path& path : paths) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) continue;
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::utf8_valid(name)) name = "cache";
    const fs::path target =
        path.parent_path() / fmt::format("{}.corrupt-{}-{}-{}", name, reason, ::getpid(), core::unix_nanos_now());
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
    fs::rename(path, target, ec);
    if (ec) fs::remove(path, ec);
  }
}

}  // namespace velmor::io
