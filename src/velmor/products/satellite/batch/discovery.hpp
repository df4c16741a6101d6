#pragma once
// ABI scan discovery: the newest scans of one product whose every wanted channel is already in
// the bucket, found by listing the last hours back from now, with retries after a pause.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/batch/listing.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::products {

// Channel number to the listed object of that channel's file, ascending by channel.
using ChannelObjects = std::map<std::uint8_t, ListedObject>;

// One complete scan.
struct DiscoveredScan {
  std::string scan_id;  // "G19_ABI-L2-CMIPC_20250301T180117Z": satellite code, product id as given, start
  core::UtcDateTime start_time;
  core::UtcDateTime end_time;      // the latest end of its channel files, never before the start
  ChannelObjects channel_objects;  // each wanted channel once, nothing else
  bool operator==(const DiscoveredScan&) const = default;
};
// The name the imagery side uses for the same record.
using AbiScanGroup = DiscoveredScan;

// A file's product id against the requested one, both trimmed and ASCII upper-cased: equal, or
// the request ends in "M" and the file's id is it followed by "1" or "2".
bool abi_product_matches(std::string_view file_product, std::string_view requested);

// "[1, 2, 3]".
std::string channel_list_text(std::span<const std::uint8_t> channels);

// "20250301T180117Z": the UTC time to the second, as scan ids and output folders name scans.
std::string scan_time_stamp(const core::UtcDateTime& t);

// The current UTC time from the system clock, to the nanosecond.
core::UtcDateTime utc_now();
using UtcClock = std::function<core::UtcDateTime()>;

// Up to `wanted` (at least 1) complete scans, oldest first, from the last `lookback_hours`
// hours (at least 1) before the clock's reading; retries + 1 attempts, `pause_ms` apart. Each
// attempt reads the clock afresh and fails on its first failed listing or when no scan is
// complete; after the last one: "no complete GOES ABI scan found for {} channels {}: {}".
std::expected<std::vector<DiscoveredScan>, GoesError> discover_abi_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, std::uint32_t lookback_hours, std::uint32_t retries, std::uint64_t pause_ms,
    std::size_t wanted, const UtcClock& clock = utc_now);

}  // namespace velmor::products
