/*
 * Maps a key to one file under the client's cache folder by hashing it, reads that file back
 * whole, and replaces it in one step on a write. A client without a cache folder turns both
 * directions into no-ops. Reader and writer meet only through download_cache_path, so a lookup
 * must build its key exactly as the store did.
 */
#include "velmor/download/cache.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "velmor/core/atomic.hpp"
#include "velmor/core/fnv1a.hpp"
#include "velmor/download/requests.hpp"

namespace velmor::download {

std::uint64_t fnv1a_64(std::string_view key) { return core::fnv1a_64(key); }

std::filesystem::path download_cache_path(const std::filesystem::path& cache_dir, std::string_view key) {
  std::string name = fmt::format("{:016x}", fnv1a_64(key));
  // Zero padding gives each name 16 digits: a hash of 0x2a lands in 00/000000000000002a.grib2.
  return cache_dir / name.substr(0, 2) / (name + ".grib2");
}

std::string range_cache_key(std::string_view url, const ByteRange& range) {
  return fmt::format("{}|{}-{}", url, range.start, range.end);
}

// List order is part of the key because the joined bytes follow it: 0-9 then 20-29 ends in
// "ranges:0-9,20-29", and the reverse order is another key.
std::string ranges_cache_key(std::string_view url, std::span<const ByteRange> ranges) {
  std::string key = fmt::format("{}|ranges:", url);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) key += ',';
    fmt::format_to(std::back_inserter(key), "{}-{}", ranges[i].start, ranges[i].end);
  }
  return key;
}

std::optional<std::vector<std::uint8_t>> read_download_cache(const DownloadClient& client, std::string_view key) {
  if (!client.cache_dir) return std::nullopt;
  std::ifstream in(download_cache_path(*client.cache_dir, key), std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file is a hit with zero bytes; a miss shows only in the optional.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void write_download_cache(const DownloadClient& client, std::string_view key, std::span<const std::uint8_t> bytes) {
  if (!client.cache_dir) return;
  std::filesystem::path path = download_cache_path(*client.cache_dir, key);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    fmt::print(stderr, "tolvane cache: failed to create dir {}: {}\n", path.parent_path().string(), ec.message());
    return;
  }
  // Through a temporary and a rename: a reader never takes a half-written entry for a hit.
  if (auto written = core::write_file_atomic(path, bytes); !written) {
    fmt::print(stderr, "tolvane cache: failed to write {}: {}\n", path.string(), written.error().message());
  }
}

}  // namespace velmor::download
