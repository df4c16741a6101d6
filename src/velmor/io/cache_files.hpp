#pragma once
// The two file operations every cache of the data-access layer uses: replacing a file so that
// readers see the old or the new whole content, and moving a rejected file aside (never
// deleting it while a rename can keep it) under a name that says why.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "velmor/core/atomic.hpp"
#include "velmor/io/error.hpp"

namespace velmor::io {

// Creates the missing folders and replaces `path` through a hidden sibling temporary file,
// flushed to stable storage before the rename; Cache with the operating system's text on
// failure, leaving no temporary file and no partly written target.
std::expected<void, IoError> write_cache_file_atomic(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_cache_file_atomic(const std::filesystem::path& path, std::string_view text);
// The same in two halves (core::begin_file_write_atomic): the bytes written to the temporary,
// then its flush and rename, each failure as write_cache_file_atomic gives it.
std::expected<core::PendingFileWrite, IoError> begin_cache_file_write(const std::filesystem::path& path,
                                                                      std::span<const std::uint8_t> bytes);
std::expected<core::PendingFileWrite, IoError> begin_cache_file_write(
    const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces);
std::expected<void, IoError> finish_cache_file_write(core::PendingFileWrite& write);

// Whether the path's metadata can be queried (following links, as opening it would): what a
// cache counts as a file that is there.
bool cache_path_present(const std::filesystem::path& path);

// Renames each present path below the cache `root` to "<name>.corrupt-<reason>-<pid>-<nanoseconds>"
// in its folder, deleting it when the rename fails. The folders below the root (which may itself
// be a link) are opened without following a link, and a link of the path's name is moved, not
// followed: a path reached through a link, or not below the root, is left alone. Paths that are
// not present are skipped; every failure is ignored.
void quarantine_cache_paths(const std::filesystem::path& root, std::span<const std::filesystem::path> paths,
                            std::string_view reason);

}  // namespace velmor::io
