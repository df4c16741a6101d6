#pragma once
// Scan discovery of a native sequence: every complete ABI scan of one product whose start lies
// in a time range (the caller's, or the look-back window ending now), found by listing each
// hour folder of the range to its end, oldest first, thinned to a minimum spacing and, for a
// look-back, cut to the newest few; retried after a pause when a listing fails or nothing
// complete is found.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/native_sequence/records.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::products {

struct ScanTimeRange {
  core::UtcDateTime start;
  core::UtcDateTime end;
  bool explicit_range = false;  // given by the caller, not derived from the look-back
};

// The most hour folders one range may list: 31 days of them, both end hours included.
inline constexpr std::int64_t kMaxNativeSequenceHourFolders = 31 * 24 + 1;

// Both times given: that range ("--end must be after --start" when the end is earlier; equal is
// accepted); one of them: "provide both start_time_utc and end_time_utc, or neither"; neither:
// the `lookback_hours` (at least 1) before `now`. A range over more than
// kMaxNativeSequenceHourFolders hour folders is refused with a message saying so.
std::expected<ScanTimeRange, GoesError> native_scan_time_range(const std::optional<core::UtcDateTime>& start,
                                                               const std::optional<core::UtcDateTime>& end,
                                                               std::uint32_t lookback_hours,
                                                               const core::UtcDateTime& now);

// The scans kept by a minimum spacing (none or 0: all): the first, then each whose start is at
// least `minutes` after the last one kept. Order is kept.
std::vector<DiscoveredScan> thin_scans(std::vector<DiscoveredScan> scans, std::optional<std::uint32_t> minutes);

// One attempt: the range from the options and the clock, each hour folder from the start's hour
// to the end's listed to its end, the complete scans oldest first, thinned, and for a look-back
// only the newest max(latest_count, 1). Fails on the first failed listing, and with "listed
// ABI hours but found no complete scan/channel groups" when nothing remains.
std::expected<std::vector<DiscoveredScan>, GoesError> list_native_sequence_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, const NativeSequenceOptions& options, const UtcClock& clock = utc_now);

// discovery_retries + 1 attempts, retry_sleep_ms apart (no pause after the last); after the last
// failure "no complete GOES ABI scans found for {} channels {}: {}" with the last error's text.
std::expected<std::vector<DiscoveredScan>, GoesError> discover_native_sequence_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, const NativeSequenceOptions& options, const UtcClock& clock = utc_now);

}  // namespace velmor::products
