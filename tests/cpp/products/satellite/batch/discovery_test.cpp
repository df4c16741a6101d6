/*
 * Runs discover_abi_scans over HTTP against published hour folders and checks which scans it
 * returns, in what order and at what cost in requests. Each test publishes keys placed around a
 * fixed clock, calls discover and compares start times, scan ids and object keys with those it
 * built itself. Listing counts show which hours were read, and clock_reads_ shows how many
 * attempts were made. Both counters must be reset before a second step in the same test.
 */
#include "velmor/products/satellite/batch/discovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bucket_world.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::products {
namespace {

using testing::abi_key;
using testing::at;
using testing::BucketWorld;
using testing::plus_seconds;
using testing::WorldBucket;
using testing::WorldFault;

// Case and a trailing space in the request do not matter. The combined id takes M1 and M2 but not
// M3, and the match runs one way: a request for one sector takes neither the other sector nor the
// combined name.
TEST(AbiProductMatch, CombinedMesoscaleTakesBothSectors) {
  const struct {
    std::string file, requested;
    bool match;
  } cases[] = {
      {"ABI-L2-CMIPC", "abi-l2-cmipc ", true},   {"ABI-L2-CMIPM1", "ABI-L2-CMIPM", true},
      {"ABI-L2-CMIPM2", "ABI-L2-CMIPM", true},   {"ABI-L2-CMIPM3", "ABI-L2-CMIPM", false},
      {"ABI-L2-CMIPM2", "ABI-L2-CMIPM1", false}, {"ABI-L2-CMIPM", "ABI-L2-CMIPM1", false},
      {"ABI-L2-CMIPF", "ABI-L2-CMIPC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(abi_product_matches(c.file, c.requested), c.match) << c.file;
}

// The clock stands at 18:30 on day 060 of 2025; scans start at 17:01:17 + 5 min steps.
class ScanDiscovery : public BucketWorld {
 protected:
  static core::UtcDateTime now() { return at(2025, 3, 1, 18, 30); }
  // Twelve steps make an hour: scan(11) starts at 17:56:17 and scan(12) at 18:01:17, so 12 to 16
  // lie in the current hour's folder.
  static core::UtcDateTime scan(int n) { return plus_seconds(at(2025, 3, 1, 17, 1, 17, 300000000), 300 * n); }
  // The clock counts its own calls through this, so it must not be used after the fixture is gone.
  UtcClock clock() {
    return [this] {
      ++clock_reads_;
      return now();
    };
  }
  // Scans first..last, each with every channel given.
  static WorldBucket scans(int first, int last, std::vector<std::uint8_t> channels,
                           const std::string& product = "ABI-L2-CMIPC", const std::string& sat = "G19") {
    // Each file lasts 150 seconds plus its channel number, so the channels of one scan end at
    // different times.
    WorldBucket b;
    for (int n = first; n <= last; ++n)
      for (std::uint8_t c : channels) b.objects.push_back({abi_key(product, c, sat, scan(n), 150 + c)});
    return b;
  }
  std::expected<std::vector<DiscoveredScan>, GoesError> discover(std::vector<std::uint8_t> channels,
                                                                 std::uint32_t lookback, std::uint32_t retries,
                                                                 std::size_t wanted,
                                                                 const std::string& product = "ABI-L2-CMIPC") {
    return discover_abi_scans(satellite_http_agent(), "noaa-goes19", product, channels, lookback, retries, 0, wanted,
                              clock());
  }
  int clock_reads_ = 0;
};

TEST_F(ScanDiscovery, TheNewestCompleteScansOldestFirst) {
  // Five complete scans, 18:01 to 18:21.
  publish({{"noaa-goes19", scans(12, 16, {1, 2, 3})}});
  // A wanted count of 0 acts as 1, and 9 yields the five there are.
  const struct {
    std::size_t wanted;
    std::vector<int> got;
  } cases[] = {{3, {14, 15, 16}}, {1, {16}}, {0, {16}}, {9, {12, 13, 14, 15, 16}}};
  for (const auto& c : cases) {
    server_->reset();
    // The channels are out of order on purpose. With a look-back of 2 hours, 17 is listed too,
    // even where one scan from hour 18 would be enough.
    auto found = discover({3, 1, 2}, 2, 0, c.wanted);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), c.got.size());
    for (std::size_t i = 0; i < c.got.size(); ++i) EXPECT_EQ((*found)[i].start_time, scan(c.got[i]));
    EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/18/"), 1);
    EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/17/"), 1);
  }
  auto found = discover({2, 1, 3}, 1, 0, 1);
  ASSERT_TRUE(found);
  const DiscoveredScan& newest = found->back();
  // The id carries the start to the second, without its tenths: scan(16) is 17:01:17 plus 80
  // minutes.
  EXPECT_EQ(newest.scan_id, "G19_ABI-L2-CMIPC_20250301T182117Z");
  // The latest end of its channel files (channel 3 ends last).
  EXPECT_EQ(newest.end_time, plus_seconds(scan(16), 153));
  ASSERT_EQ(newest.channel_objects.size(), 3u);
  EXPECT_EQ(newest.channel_objects.begin()->first, 1);
  EXPECT_EQ(newest.channel_objects.at(2).key, abi_key("ABI-L2-CMIPC", 2, "G19", scan(16), 152));
}

TEST_F(ScanDiscovery, LookBackZeroListsTheCurrentHourOnly) {
  publish({{"noaa-goes19", scans(12, 16, {13})}});
  // Zero acts as one hour, so the scans of 18 are still found; fewer than the ten wanted is not an
  // error.
  auto found = discover({13}, 0, 0, 10);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 5u);
  EXPECT_EQ(count("noaa-goes19:list"), 1);
}

TEST_F(ScanDiscovery, IncompleteScansArePassedOverWhateverTheirAge) {
  WorldBucket b = scans(10, 15, {1, 2, 3});
  for (std::uint8_t c : {1, 3}) b.objects.push_back({abi_key("ABI-L2-CMIPC", c, "G19", scan(16))});
  // A channel nobody wants, another product and a file that is not .nc do not count.
  b.objects.push_back({abi_key("ABI-L2-CMIPC", 4, "G19", scan(16))});
  // This file and the next carry channel 2, the very one scan(16) lacks; counting either would
  // make that scan complete.
  b.objects.push_back({abi_key("ABI-L2-CMIPF", 2, "G19", scan(16))});
  b.objects.push_back({abi_key("ABI-L2-CMIPC", 2, "G19", scan(16)) + ".tmp"});
  publish({{"noaa-goes19", b}});
  auto found = discover({1, 2, 3}, 1, 0, 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->back().start_time, scan(15));
}

TEST_F(ScanDiscovery, TheLaterListedFileOfAStartAndChannelWins) {
  WorldBucket b;
  // Re-processed: same start and channel, a later creation stamp sorts later.
  b.objects.push_back({abi_key("ABI-L2-CMIPC", 13, "G19", scan(16), 150, 7)});
  // The two keys differ only in the creation stamp, 18:23:54 against 18:24:47, so this one is
  // listed last.
  b.objects.push_back({abi_key("ABI-L2-CMIPC", 13, "G19", scan(16), 150, 60)});
  // Both mesoscale sectors share one table entry under the combined id.
  b.objects.push_back({abi_key("ABI-L2-CMIPM1", 13, "G19", scan(15), 57)});
  // M2 sorts after M1 in their shared folder, so the M2 file holds the entry.
  b.objects.push_back({abi_key("ABI-L2-CMIPM2", 13, "G19", scan(15), 57)});
  // A satellite field that names none of the four.
  b.objects.push_back({abi_key("ABI-L2-CMIPF", 13, "X99", scan(14), 57)});
  publish({{"noaa-goes19", b}});
  auto conus = discover({13}, 1, 0, 1);
  ASSERT_TRUE(conus);
  EXPECT_EQ(conus->back().channel_objects.at(13).key, abi_key("ABI-L2-CMIPC", 13, "G19", scan(16), 150, 60));
  auto meso = discover({13}, 1, 0, 5, "ABI-L2-CMIPM");
  ASSERT_TRUE(meso);
  // Five were wanted, but both files have the same start and make a single scan.
  ASSERT_EQ(meso->size(), 1u);
  EXPECT_EQ(meso->back().channel_objects.at(13).key, abi_key("ABI-L2-CMIPM2", 13, "G19", scan(15), 57));
  // The id holds the product as requested, not the sector of the file that won.
  EXPECT_EQ(meso->back().scan_id, "G19_ABI-L2-CMIPM_20250301T181617Z");
  auto other = discover({13}, 1, 0, 1, "ABI-L2-CMIPF");
  ASSERT_TRUE(other);
  // The satellite text of the file name is passed on as it stands.
  EXPECT_EQ(other->back().scan_id, "X99_ABI-L2-CMIPF_20250301T181117Z");
}

TEST_F(ScanDiscovery, FailedAttemptsAreRetriedFromTheCurrentHour) {
  // The fault hits one listing of hour 17. The first attempt reads 18 and fails at 17, the second
  // starts over at 18, so both hours are listed twice and the clock is read once per attempt.
  publish({{"noaa-goes19", scans(12, 16, {13})}}, {{"status", "list", "ABI-L2-CMIPC/2025/060/17/", 1, 503}});
  auto found = discover({13}, 2, 1, 1);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->back().start_time, scan(16));
  EXPECT_EQ(clock_reads_, 2);
  EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/18/"), 2);
  EXPECT_EQ(count("noaa-goes19:list:ABI-L2-CMIPC/2025/060/17/"), 2);

  server_->reset();
  clock_reads_ = 0;
  // An empty channel set never counts as complete. Two retries make three attempts, each listing
  // the one hour of the look-back.
  auto none = discover({}, 1, 2, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no complete GOES ABI scan found for ABI-L2-CMIPC channels []: listed recent ABI hours but did not find "
            "a complete channel set");
  EXPECT_EQ(clock_reads_, 3);
  EXPECT_EQ(count("noaa-goes19:list"), 3);

  server_->reset();
  // With no count and an empty match, this fault meets every listing.
  publish({{"noaa-goes19", scans(12, 16, {13})}}, {{"status", "list", "", std::nullopt, 500}});
  auto failing = discover({1, 2, 3}, 3, 0, 1);
  ASSERT_FALSE(failing);
  // When a request failed, its cause stands after the channel list in place of the general text.
  EXPECT_TRUE(failing.error().message().starts_with(
      "no complete GOES ABI scan found for ABI-L2-CMIPC channels [1, 2, 3]: HTTP status 500: "))
      << failing.error().message();
  // One attempt, stopped at its first hour.
  EXPECT_EQ(count("noaa-goes19:list"), 1);
}

}  // namespace
}  // namespace velmor::products
