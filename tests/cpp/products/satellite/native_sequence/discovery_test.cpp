/*
 * Checks how complete scans are found in a bucket by listing hour folders and grouping the files
 * by start time. The fixture publishes made-up keys to a local server, runs the discovery against
 * it with a fixed clock, and compares the start times that come back. Counting the list requests
 * shows which folders were read, how pages were followed and whether a failure happened before any
 * request. A scan counts only when every requested channel is present.
 */
#include "velmor/products/satellite/native_sequence/discovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../batch/bucket_world.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::products {
namespace {

using testing::abi_key;
using testing::at;
using testing::BucketWorld;
using testing::plus_seconds;
using testing::WorldBucket;

// Scans start at 18:01:17.4 on day 060 of 2025 and every five minutes after; the clock says 18:30.
class NativeDiscovery : public BucketWorld {
 protected:
  // Scan 4 starts at 18:21:17.4 and scan 5 at 18:26:17.4, both still before the clock; a negative
  // number gives scans before the first.
  static core::UtcDateTime scan(int n) { return plus_seconds(at(2025, 3, 1, 18, 1, 17, 400000000), 300 * n); }
  // Both ends are included, and each scan gets one object per channel; leaving a channel out makes
  // the scan incomplete.
  static WorldBucket scans(int first, int last, std::vector<std::uint8_t> channels) {
    WorldBucket b;
    for (int n = first; n <= last; ++n)
      for (std::uint8_t c : channels) b.objects.push_back({abi_key("ABI-L2-CMIPC", c, "G19", scan(n), 150 + c)});
    return b;
  }
  static NativeSequenceOptions range(core::UtcDateTime start, core::UtcDateTime end) {
    NativeSequenceOptions o;
    o.start_time_utc = start;
    o.end_time_utc = end;
    return o;
  }
  std::expected<std::vector<DiscoveredScan>, GoesError> discover(const NativeSequenceOptions& o,
                                                                 std::vector<std::uint8_t> channels = {1, 2, 3}) {
    // The clock is passed in as a function, so results do not depend on the day of the run, and
    // each call is counted. It captures the fixture, which therefore has to outlive the call.
    return discover_native_sequence_scans(satellite_http_agent(), "noaa-goes19", "ABI-L2-CMIPC", channels, o, [this] {
      ++clock_reads_;
      return at(2025, 3, 1, 18, 30);
    });
  }
  static std::vector<core::UtcDateTime> starts(const std::vector<DiscoveredScan>& scans) {
    std::vector<core::UtcDateTime> out;
    for (const DiscoveredScan& s : scans) out.push_back(s.start_time);
    return out;
  }
  int clock_reads_ = 0;
};

TEST_F(NativeDiscovery, AnHourOf2500KeysIsReadInThreePages) {
  // Channel 16 sorts last in the folder, so its files come on the third page.
  WorldBucket b = scans(0, 4, {1, 2, 16});
  // Fills the folder up to 2500 keys using channels 4 to 15 only, so no filler can complete a scan
  // of channels 1, 2 and 16. The 15 real keys leave 2485 fillers one second apart, ending at about
  // 18:42, inside the same hour.
  for (int i = 0; b.objects.size() < 2500; ++i)
    b.objects.push_back({abi_key("ABI-L2-CMIPC", std::uint8_t(4 + i % 12), "G19", plus_seconds(scan(0), i), 150)});
  publish({{"noaa-goes19", b}});
  auto found = discover(range(at(2025, 3, 1, 18, 0), at(2025, 3, 1, 18, 59)), {1, 2, 16});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(starts(*found), (std::vector{scan(0), scan(1), scan(2), scan(3), scan(4)}));
  // A bucket listing returns at most 1000 keys per page, so 2500 keys need three requests.
  EXPECT_EQ(count("noaa-goes19:list"), 3);
  int with_token = 0;
  for (const std::string& line : log())
    if (line.find("&continuation-token=") != std::string::npos && line.find("%2F") != std::string::npos) ++with_token;
  // The first request has no token yet, so only the second and third carry one.
  EXPECT_EQ(with_token, 2);
  EXPECT_EQ(clock_reads_, 0);  // an explicit range never reads the clock
}

TEST_F(NativeDiscovery, SpacingCountAndRangeRules) {
  publish({{"noaa-goes19", scans(0, 4, {1, 2, 3})}});
  const auto explicit_range = range(at(2025, 3, 1, 18, 0), at(2025, 3, 1, 18, 30));
  NativeSequenceOptions ten = explicit_range, zero = explicit_range, two = explicit_range;
  // With a ten-minute step, 18:06 is dropped for being five minutes after 18:01, and 18:11 is
  // kept; the spacing is measured from the last scan kept.
  ten.min_step_minutes = 10;
  zero.min_step_minutes = 0;
  two.latest_count = 2;
  NativeSequenceOptions lookback;
  // The count applies to look-back searches only. It selects the newest two scans, which are still
  // returned oldest first.
  lookback.latest_count = 2;
  lookback.scan_lookback_hours = 1;
  NativeSequenceOptions edge = range(scan(1), scan(3));  // both ends inside
  const struct {
    const char* what;
    NativeSequenceOptions options;
    std::vector<core::UtcDateTime> want;
  } cases[] = {
      {"step 10 keeps 18:01, 18:11, 18:21", ten, {scan(0), scan(2), scan(4)}},
      {"step 0 keeps all", zero, {scan(0), scan(1), scan(2), scan(3), scan(4)}},
      {"an explicit range ignores the count", two, {scan(0), scan(1), scan(2), scan(3), scan(4)}},
      {"a look-back keeps the newest", lookback, {scan(3), scan(4)}},
      {"range ends are included", edge, {scan(1), scan(2), scan(3)}},
  };
  for (const auto& c : cases) {
    auto found = discover(c.options);
    ASSERT_TRUE(found) << c.what << ": " << found.error().message();
    EXPECT_EQ(starts(*found), c.want) << c.what;
  }
}

TEST_F(NativeDiscovery, LookBackZeroListsThisHourAndTheOneBefore) {
  WorldBucket b = scans(0, 4, {1, 2, 3});
  // A scan at 17:20 is more than an hour before the clock.
  for (std::uint8_t c : {1, 2, 3}) b.objects.push_back({abi_key("ABI-L2-CMIPC", c, "G19", scan(-9), 150)});
  // The newest scan lacks channel 3: dropped, yet older ones still come back.
  for (std::uint8_t c : {1, 2}) b.objects.push_back({abi_key("ABI-L2-CMIPC", c, "G19", scan(5), 150)});
  publish({{"noaa-goes19", b}});
  NativeSequenceOptions o;
  o.scan_lookback_hours = 0;
  // Larger than the number of scans, so the count cannot hide a scan that should have been dropped
  // for another reason.
  o.latest_count = 10;
  auto found = discover(o);
  ASSERT_TRUE(found) << found.error().message();
  // The scan in the 17 folder has all its channels and is still absent, so folders are listed
  // whole and then filtered by time.
  EXPECT_EQ(starts(*found), (std::vector{scan(0), scan(1), scan(2), scan(3), scan(4)}));
  EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/17/"), 1);
  EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/18/"), 1);
  EXPECT_EQ(clock_reads_, 1);
}

TEST_F(NativeDiscovery, RangeFailuresAreRetriedAndWrapped) {
  publish({{"noaa-goes19", scans(0, 4, {1, 2, 3})}});
  // Range errors and empty listings alike are wrapped in this text, which names the product and
  // the channels asked for.
  const std::string head = "no complete GOES ABI scans found for ABI-L2-CMIPC channels [1, 2, 3]: ";
  NativeSequenceOptions reversed = range(at(2025, 3, 1, 18, 5, 1), at(2025, 3, 1, 18, 5, 0));
  // The retries do not change the outcome: a reversed range fails on every attempt without sending
  // a list request.
  reversed.discovery_retries = 2;
  NativeSequenceOptions half;
  half.start_time_utc = at(2025, 3, 1, 18, 0);
  NativeSequenceOptions instant = range(at(2025, 3, 1, 18, 5), at(2025, 3, 1, 18, 5));
  // Both end hours count: 31 days are 744 hours, the folder at 00:00 on 1 April is number 745, and
  // the one at 01:00 is 746, one too many.
  NativeSequenceOptions month = range(at(2025, 3, 1, 0, 0), at(2025, 4, 1, 1, 0));
  NativeSequenceOptions days31 = range(at(2025, 3, 1, 0, 0), at(2025, 4, 1, 0, 0));
  const struct {
    const char* what;
    NativeSequenceOptions options;
    std::string message;
    int lists;
  } cases[] = {
      {"end before start", reversed, head + "--end must be after --start", 0},
      {"one end only", half, head + "provide both start_time_utc and end_time_utc, or neither", 0},
      {"one instant", instant, head + "listed ABI hours but found no complete scan/channel groups", 1},
      {"beyond 31 days", month,
       head + "GOES native sequence time range spans 746 hour folders; at most 745 (31 days) can be listed", 0},
  };
  for (const auto& c : cases) {
    // Request counts start afresh for each case, which the expected number of lists depends on.
    server_->reset();
    auto found = discover(c.options);
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error().message(), c.message) << c.what;
    EXPECT_EQ(count("noaa-goes19:list"), c.lists) << c.what;
  }
  // The longest allowed range is checked through the range function alone, which avoids listing
  // 745 folders.
  EXPECT_TRUE(native_scan_time_range(days31.start_time_utc, days31.end_time_utc, 1, {}));

  // Three attempts without pauses, each listing its one hour again.
  server_->reset();
  // The setting counts attempts after the first, so 2 gives three in total.
  instant.discovery_retries = 2;
  EXPECT_FALSE(discover(instant));
  EXPECT_EQ(count("noaa-goes19:list"), 3);
}

}  // namespace
}  // namespace velmor::products
