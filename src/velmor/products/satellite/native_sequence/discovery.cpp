/*
 * Turns the options into a time range, lists that range's hour folders into one table, then sorts,
 * thins and trims the complete scans found there. The retry loop repeats that whole attempt, so a
 * look-back window moves with the clock from one try to the next. The order of steps matters:
 * thinning needs ascending start times, and the cut to the newest scans counts thinned ones.
 */
#include "velmor/products/satellite/native_sequence/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "velmor/core/interrupt.hpp"
#include "velmor/core/try.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/listing.hpp"

namespace velmor::products {

namespace {

// The second modulo keeps the remainder non-negative, so times before 1970 round down too: -1 has
// remainder 3599 and floors to -3600, where a plain % would give 0.
std::int64_t hour_floor(std::int64_t seconds) { return seconds - (((seconds % 3600) + 3600) % 3600); }

}  // namespace

std::expected<ScanTimeRange, GoesError> native_scan_time_range(const std::optional<core::UtcDateTime>& start,
                                                               const std::optional<core::UtcDateTime>& end,
                                                               std::uint32_t lookback_hours,
                                                               const core::UtcDateTime& now) {
  ScanTimeRange range;
  if (start && end) {
    if (*end < *start) return std::unexpected(invalid_data_error("--end must be after --start"));
    range = {*start, *end, true};
  } else if (start || end) {
    return std::unexpected(invalid_data_error("provide both start_time_utc and end_time_utc, or neither"));
  } else {
    const std::int64_t hours = std::max<std::uint32_t>(lookback_hours, 1);
    range = {{now.unix_seconds - hours * 3600, now.nanos}, now, false};
  }
  // Hours counted without overflow: the two floors are at most 2^63 / 3600 hours apart.
  const std::int64_t first = hour_floor(range.start.unix_seconds) / 3600,
                     last = hour_floor(range.end.unix_seconds) / 3600;
  // Both end hours count, so a look-back of 744 hours touches 745 folders and passes, while 745
  // hours makes 746 and is refused.
  if (last - first + 1 > kMaxNativeSequenceHourFolders) {
    return std::unexpected(invalid_data_error(
        fmt::format("GOES native sequence time range spans {} hour folders; at most {} (31 days) can be listed",
                    last - first + 1, kMaxNativeSequenceHourFolders)));
  }
  return range;
}

std::vector<DiscoveredScan> thin_scans(std::vector<DiscoveredScan> scans, std::optional<std::uint32_t> minutes) {
  if (!minutes || *minutes == 0 || scans.empty()) return scans;
  const std::int64_t step = std::int64_t(*minutes) * 60;
  std::vector<DiscoveredScan> kept;
  for (DiscoveredScan& scan : scans) {
    // Spacing is measured from the last scan kept, not the last one seen: with 10 minutes, starts
    // at 0, 5, 10, 14 and 21 keep 0, 10 and 21. The input must be in ascending order.
    if (!kept.empty()) {
      const core::UtcDateTime next{kept.back().start_time.unix_seconds + step, kept.back().start_time.nanos};
      if (scan.start_time < next) continue;
    }
    kept.push_back(std::move(scan));
  }
  return kept;
}

std::expected<std::vector<DiscoveredScan>, GoesError> list_native_sequence_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, const NativeSequenceOptions& options, const UtcClock& clock) {
  // The clock is read only for a look-back, afresh on every attempt.
  const bool given = options.start_time_utc || options.end_time_utc;
  // The default time is never used as a bound: with either option set, native_scan_time_range
  // returns a range or an error without reading now.
  const core::UtcDateTime now = given ? core::UtcDateTime{} : clock();
  VELMOR_TRY(range,
             native_scan_time_range(options.start_time_utc, options.end_time_utc, options.scan_lookback_hours, now));
  ScanTable table;
  const ScanStartRange starts{range.start, range.end};
  // Starting at the floored hour includes the folder that holds a mid-hour start: 10:40 to 12:05
  // lists hours 10, 11 and 12.
  for (std::int64_t h = hour_floor(range.start.unix_seconds); h <= hour_floor(range.end.unix_seconds); h += 3600) {
    VELMOR_TRY(objects, list_hour_objects(agent, bucket, goes_hour_prefix(product_id, core::UtcDateTime{h, 0})));
    add_scan_objects(table, objects, product_id, channels, starts);
  }
  std::vector<DiscoveredScan> scans;
  for (const auto& [start, found] : table) {
    if (auto scan = complete_scan(start, found, product_id, channels)) scans.push_back(std::move(*scan));
  }
  std::stable_sort(scans.begin(), scans.end(),
                   [](const DiscoveredScan& a, const DiscoveredScan& b) { return a.start_time < b.start_time; });
  // Thinning comes before the cut so that latest_count counts spaced scans. With scans every 5
  // minutes from 0 to 55, a spacing of 10 and a count of 3, this gives 30, 40, 50; cutting first
  // would leave 45 and 55.
  scans = thin_scans(std::move(scans), options.min_step_minutes);
  if (!range.explicit_range) {
    const std::size_t n = std::max<std::size_t>(options.latest_count, 1);
    if (scans.size() > n) scans.erase(scans.begin(), scans.end() - std::ptrdiff_t(n));
  }
  if (scans.empty())
    return std::unexpected(invalid_data_error("listed ABI hours but found no complete scan/channel groups"));
  return scans;
}

std::expected<std::vector<DiscoveredScan>, GoesError> discover_native_sequence_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, const NativeSequenceOptions& options, const UtcClock& clock) {
  std::string last_error;
  // The 64-bit counter lets the <= test end even when discovery_retries is the largest 32-bit
  // value.
  for (std::uint64_t attempt = 0; attempt <= options.discovery_retries; ++attempt) {
    auto scans = list_native_sequence_scans(agent, bucket, product_id, channels, options, clock);
    if (scans) return scans;
    last_error = scans.error().message();
    // An unreachable host skips the remaining attempts and their pauses, but the listing error is
    // still reported below.
    if (bucket_host_unreachable(agent, bucket)) break;
    if (attempt < options.discovery_retries && options.retry_sleep_ms != 0 &&
        !pause_unless_interrupted(options.retry_sleep_ms))
      return std::unexpected(invalid_data_error(core::kInterruptedText));
  }
  return std::unexpected(invalid_data_error(fmt::format("no complete GOES ABI scans found for {} channels {}: {}",
                                                        product_id, channel_list_text(channels), last_error)));
}

}  // namespace velmor::products
