#pragma once
// Downloads of the remote fetch: an inventory as text, a whole file, one byte range, a list of
// ranges joined, and a whole file in parallel 16 MiB chunks. All go through get_with_retries.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/download/error.hpp"
#include "velmor/download/idx.hpp"
#include "velmor/download/requests.hpp"

namespace velmor::download {

inline constexpr std::uint64_t kChunkBytes = 16777216;  // 16 MiB

// The body as UTF-8 text of at most 10 MiB; no download cache.
std::expected<std::string, DownloadError> download_text(const DownloadClient& client, std::string_view url);
// The whole body, at most 8 GiB.
std::expected<std::vector<std::uint8_t>, DownloadError> download_bytes(const DownloadClient& client,
                                                                       std::string_view url);
// The bytes of one range. The server must answer 206 with exactly that range; one that ignores
// Range and sends the whole file is an error.
std::expected<std::vector<std::uint8_t>, DownloadError> download_range(const DownloadClient& client,
                                                                       std::string_view url, const ByteRange& range);
// The ranges joined in list order: one after the other for the NOAA operational server, in
// parallel on the work-stealing pool for any other host. The first failed range (in list
// order) is the error; every range is attempted.
std::expected<std::vector<std::uint8_t>, DownloadError> download_ranges(const DownloadClient& client,
                                                                        std::string_view url,
                                                                        std::span<const ByteRange> ranges);
// Bytes with their SHA-256 (64 lower-case hex digits).
struct DigestedBytes {
  std::vector<std::uint8_t> bytes;
  std::string sha256;
};
// download_ranges with the digest of the joined bytes. Where the ranges are fetched in turn
// into one buffer, what has arrived is hashed while the transfer waits on the server, and the
// rest once the last byte is there; otherwise (and after a retried body) the joined bytes are
// hashed once they are all there.
std::expected<DigestedBytes, DownloadError> download_ranges_digested(const DownloadClient& client, std::string_view url,
                                                                     std::span<const ByteRange> ranges);
// The whole file, in 16 MiB chunks when a "bytes=0-0" probe reveals the total size.
std::expected<std::vector<std::uint8_t>, DownloadError> download_full_file(const DownloadClient& client,
                                                                           std::string_view url);

// The chunks of a file of `total` bytes.
std::vector<ByteRange> full_file_chunks(std::uint64_t total);

}  // namespace velmor::download
