#pragma once
// The optional download cache: downloaded bytes kept under a folder, keyed by the URL and
// the byte ranges asked for. Only clients built with a cache folder consult it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/download/idx.hpp"

namespace velmor::download {

struct DownloadClient;

// 64-bit FNV-1a of the key's bytes.
std::uint64_t fnv1a_64(std::string_view key);
// cache_dir / first two hex digits / 16 hex digits + ".grib2".
std::filesystem::path download_cache_path(const std::filesystem::path& cache_dir, std::string_view key);
// "{url}|{start}-{end}" of one range.
std::string range_cache_key(std::string_view url, const ByteRange& range);
// "{url}|ranges:{start}-{end},{start}-{end},…" of a list of ranges.
std::string ranges_cache_key(std::string_view url, std::span<const ByteRange> ranges);

// The stored bytes; any failure is a miss. Nothing without a cache folder.
std::optional<std::vector<std::uint8_t>> read_download_cache(const DownloadClient& client, std::string_view key);
// Stores the bytes; failures are written to standard error and never reach the caller.
void write_download_cache(const DownloadClient& client, std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace velmor::download
