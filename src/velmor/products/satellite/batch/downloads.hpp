#pragma once
// Object downloads into the satellite cache: one listed object, the channel files of a scan
// (one after another on one agent, or in parallel with an agent each), and the rolling folder
// of the latest GLM files.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/batch/listing.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::products {

// One fetched or cached object.
struct DownloadedObject {
  std::string key;
  std::string last_modified;
  std::uint64_t size_bytes = 0;  // the listed size; on a cache hit also the file's length
  std::filesystem::path local_path;
  bool cache_hit = false;  // the local file was used and no request sent
  bool operator==(const DownloadedObject&) const = default;
};
// The name the imagery side uses for the same record.
using ChannelDownload = DownloadedObject;

// The most body bytes read for an object listed with `size`: size + 16 MiB, at least 32 MiB;
// no limit when the sum overflows.
std::uint64_t download_body_limit(std::uint64_t size);

// With `use_cache`, a file at `local_path` whose length is the listed size is a hit and no
// request is sent. Otherwise the object is fetched, its length checked against a non-zero
// listed size ("downloaded byte count mismatch for {}: expected {}, got {}", nothing written)
// and written atomically, creating the missing folders. A cache that cannot be written costs
// the cache entry, never the file: it is kept in the process's own temporary folder
// (uncached_folder.hpp) with a warning.
std::expected<DownloadedObject, GoesError> download_object(const download::DownloadClient& agent,
                                                           std::string_view bucket,
                                                           const std::filesystem::path& local_path,
                                                           const ListedObject& object, bool use_cache);

// One channel of a scan, to cache root / "satellite" / bucket / key: "missing ABI C{:02} in
// discovered scan" when the scan has no object for it, a refusal naming an unsafe key.
std::expected<DownloadedObject, GoesError> fetch_scan_channel(const download::DownloadClient& agent,
                                                              std::string_view bucket,
                                                              const std::filesystem::path& cache_root,
                                                              const ChannelObjects& channel_objects,
                                                              std::uint8_t channel, bool use_cache);

// The wanted channels one after another through `agent`; the first error ends it (files already
// fetched stay). A channel named twice is fetched twice.
std::expected<std::map<std::uint8_t, DownloadedObject>, GoesError> download_scan_channels(
    const download::DownloadClient& agent, std::string_view bucket, const std::filesystem::path& cache_root,
    const ChannelObjects& channel_objects, std::span<const std::uint8_t> channels, bool use_cache);

// The first message of a parallel download. It is claimed by one compare-exchange, so exactly
// one failure's text lands here however many workers fail at once.
class FirstErrorSlot {
 public:
  // Stores the text when the slot is still empty; false when another failure was first.
  bool offer(std::string text);
  // The stored text; read it once the workers have finished.
  std::optional<std::string> get() const;

 private:
  std::atomic<int> state_{0};  // 0 empty, 1 being written, 2 filled
  std::string text_;
};

// The cells the workers of one parallel download share. A set stop flag means the download
// did not finish, whether or not a message reached the slot.
struct ChannelDownloadCells {
  std::atomic<bool> stop{false};
  FirstErrorSlot first_error;
};

// The channels in parallel on the current work-stealing pool, each with its own agent from
// satellite_http_agent and by the rules of fetch_scan_channel. A failure stores its text in the
// slot and sets the stop flag; no channel starts after that, and a channel that completes after
// it is dropped (its file stays). Returns the finished channels in list order.
std::vector<std::pair<std::uint8_t, DownloadedObject>> download_abi_channels(
    const ChannelObjects& channel_objects, std::string_view bucket, const std::filesystem::path& cache_root,
    bool reuse_cache, std::span<const std::uint8_t> channels, ChannelDownloadCells& cells);

// download_abi_channels on a pool of `download_workers` threads built for the call (the shared
// pool when 0), read as one result: the first message as an invalid-data error, a stop without
// one as "ABI channel downloads stopped before they finished", else the channels by number.
std::expected<std::map<std::uint8_t, DownloadedObject>, GoesError> download_frame_channels(
    std::string_view bucket, const std::filesystem::path& cache_root, const DiscoveredScan& scan,
    std::span<const std::uint8_t> channels, bool use_cache, std::size_t download_workers);

// The result of the GLM step.
struct GlmFetch {
  std::optional<std::filesystem::path> glm_folder;  // absent when no file was selected
  std::vector<DownloadedObject> glm_files;          // ascending by key, oldest first
};

// The lock file that lets one GLM fetch and prune at a time work in a bucket's GLM folder.
inline constexpr std::string_view kGlmLockName = "glm_fetch.lock";

// The last `fetch_count` (at least 1) GLM-L2-LCFA ".nc" objects of the `lookback_hours` (at
// least 1) hours back from `anchor` that do not start more than 300 s after it, fetched into
// cache root / "satellite" / bucket / "GLM-L2-LCFA" / "latest"; every other ".nc" file of that
// folder is then removed. Fetch and prune hold the folder's lock file. When that folder cannot
// be made, the files go to the process's own temporary folder, and the prune there removes only
// files this process wrote.
std::expected<GlmFetch, GoesError> fetch_glm_files(const download::DownloadClient& agent, std::string_view bucket,
                                                   const std::filesystem::path& cache_root,
                                                   const core::UtcDateTime& anchor, std::uint32_t lookback_hours,
                                                   std::size_t fetch_count, bool use_cache);

}  // namespace velmor::products
