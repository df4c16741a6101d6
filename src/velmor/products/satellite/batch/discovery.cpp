/*
 * Turns hourly bucket listings into complete ABI scans. Each attempt of the retry loop files the
 * listed objects of the looked-back hours into a fresh table, by start time and channel, and only
 * then walks that table from the newest start, keeping the scans that have every requested
 * channel. Between attempts nothing carries over but the text of the last error.
 */
#include "velmor/products/satellite/batch/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "velmor/core/atomic.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {

namespace {

std::string_view file_name_of(std::string_view key) {
  std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::expected<std::vector<DiscoveredScan>, GoesError> one_attempt(const download::DownloadClient& agent,
                                                                  std::string_view bucket, std::string_view product_id,
                                                                  std::span<const std::uint8_t> channels,
                                                                  std::uint32_t lookback, std::size_t wanted,
                                                                  const UtcClock& clock) {
  // One reading serves the whole attempt: reading again for each hour could list one hour twice
  // and miss another when the clock crosses an hour boundary.
  const core::UtcDateTime now = clock();
  ScanTable table;
  for (std::uint32_t h = 0; h < lookback; ++h) {
    // The widening comes before the multiplication because a 32-bit product would wrap from h =
    // 1193047 on.
    const core::UtcDateTime t{now.unix_seconds - static_cast<std::int64_t>(h) * 3600, now.nanos};
    VELMOR_TRY(objects, list_hour_objects(agent, bucket, goes_hour_prefix(product_id, t)));
    add_scan_objects(table, objects, product_id, channels);
  }
  std::vector<DiscoveredScan> scans;
  // Incomplete scans do not count toward `wanted`: with 2 wanted and starts 17:51, 17:56 and
  // 18:01, the last lacking a channel, this takes 17:56 and 17:51, and the reversal below puts
  // 17:51 first.
  for (auto it = table.rbegin(); it != table.rend() && scans.size() < wanted; ++it) {
    if (auto scan = complete_scan(it->first, it->second, product_id, channels)) scans.push_back(std::move(*scan));
  }
  // Fewer scans than wanted is still a success; none at all is an error, which lets the caller's
  // loop try again.
  if (scans.empty())
    return std::unexpected(invalid_data_error("listed recent ABI hours but did not find a complete channel set"));
  std::reverse(scans.begin(), scans.end());
  return scans;
}

}  // namespace

std::string scan_time_stamp(const core::UtcDateTime& t) {
  const core::UtcCivil c = core::utc_civil(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Matching objects are moved out of `objects`, so their entries there are spent afterwards.
// Repeated calls gather several listings in one table; for the same start and channel the last
// object added wins.
void add_scan_objects(ScanTable& table, std::vector<ListedObject>& objects, std::string_view product_id,
                      std::span<const std::uint8_t> channels, const std::optional<ScanStartRange>& range) {
  for (ListedObject& object : objects) {
    if (!object.key.ends_with(".nc")) continue;
    auto name = parse_goes_filename(file_name_of(object.key));
    if (!name) continue;
    // Both ends of the range are inclusive.
    if (range && (name->start_time < range->start || name->start_time > range->end)) continue;
    if (!abi_product_matches(name->product_id, product_id) || !name->channel) continue;
    if (std::find(channels.begin(), channels.end(), *name->channel) == channels.end()) continue;
    table[name->start_time][*name->channel] = std::move(object);
  }
}

// The keys in `found` must be parsable GOES file names, which add_scan_objects ensures; the second
// parse below relies on it.
std::optional<DiscoveredScan> complete_scan(const core::UtcDateTime& start, const ChannelObjects& found,
                                            std::string_view product_id, std::span<const std::uint8_t> channels) {
  DiscoveredScan scan;
  scan.start_time = start;
  scan.end_time = start;
  for (std::uint8_t c : channels) {
    auto it = found.find(c);
    if (it == found.end()) return std::nullopt;
    scan.channel_objects[c] = it->second;
  }
  // An empty channel list gets through the loop above without a miss, yet must not pass for a
  // complete scan.
  if (scan.channel_objects.empty()) return std::nullopt;
  std::string satellite;
  for (const auto& [channel, object] : scan.channel_objects) {
    auto name = parse_goes_filename(file_name_of(object.key));  // parsed once already
    scan.end_time = std::max(scan.end_time, name->end_time);
    if (satellite.empty()) satellite = goes_satellite_code(name->satellite);
  }
  scan.scan_id = fmt::format("{}_{}_{}", satellite, product_id, scan_time_stamp(start));
  return scan;
}

bool abi_product_matches(std::string_view file_product, std::string_view requested) {
  const std::string a = core::ascii_upper(core::trim_unicode_space(file_product));
  const std::string b = core::ascii_upper(core::trim_unicode_space(requested));
  if (a == b) return true;
  // A request for "ABI-L2-CMIPM" takes files of "ABI-L2-CMIPM1" and "ABI-L2-CMIPM2", but a request
  // for "ABI-L2-CMIPM1" takes neither of the other two. The length test keeps out longer ids such
  // as "ABI-L2-CMIPM12".
  return b.ends_with('M') && a.size() == b.size() + 1 && a.starts_with(b) && (a.back() == '1' || a.back() == '2');
}

std::string channel_list_text(std::span<const std::uint8_t> channels) {
  std::string out = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", channels[i]);
  return out + "]";
}

core::UtcDateTime utc_now() { return core::utc_now(); }

std::expected<std::vector<DiscoveredScan>, GoesError> discover_abi_scans(
    const download::DownloadClient& agent, std::string_view bucket, std::string_view product_id,
    std::span<const std::uint8_t> channels, std::uint32_t lookback_hours, std::uint32_t retries, std::uint64_t pause_ms,
    std::size_t wanted, const UtcClock& clock) {
  const std::uint32_t lookback = std::max<std::uint32_t>(lookback_hours, 1);
  // With 0 the table walk would take no scan and each attempt would fail.
  wanted = std::max<std::size_t>(wanted, 1);
  std::string last_error;
  // The counter is 64-bit so that the largest 32-bit `retries` still ends the loop. With retries =
  // 2 there are three attempts and at most two pauses, none after the last.
  for (std::uint64_t attempt = 0; attempt <= retries; ++attempt) {
    auto scans = one_attempt(agent, bucket, product_id, channels, lookback, wanted, clock);
    if (scans) return scans;
    last_error = scans.error().message();
    // Further attempts are pointless without the host, so the error just saved is reported at
    // once.
    if (bucket_host_unreachable(agent, bucket)) break;
    // The pause before the next listing ends on Ctrl-C, and the discovery with it.
    if (pause_ms != 0 && attempt < retries && !pause_unless_interrupted(pause_ms))
      return std::unexpected(invalid_data_error(core::kInterruptedText));
  }
  // The cause survives only as text: a failed listing also reaches the caller as an invalid-data
  // error.
  return std::unexpected(invalid_data_error(fmt::format("no complete GOES ABI scan found for {} channels {}: {}",
                                                        product_id, channel_list_text(channels), last_error)));
}

}  // namespace velmor::products
