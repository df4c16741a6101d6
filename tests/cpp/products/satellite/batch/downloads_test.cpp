/*
 * Follows a listed object from the server to its place on disk, first alone, then as the channels
 * of a scan fetched in turn or in parallel, then as the GLM files of a shared folder. The tests
 * check the returned record, the files left on disk and the number of requests; a count of zero is
 * the proof that a cache entry served or that a key was refused in time. The later tests cover
 * what happens around a download: pruning, the folder lock, and a cache or temporary folder that
 * cannot be written.
 */
#include "velmor/products/satellite/batch/downloads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../goes_world.hpp"
#include "bucket_world.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/cache_lock.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/uncached_folder.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using testing::abi_key;
using testing::at;
using testing::BucketWorld;
using testing::glm_key;
using testing::plus_seconds;
using testing::WorldBucket;
using testing::WorldFault;
using testing::WorldObject;

// Plants a file as an earlier run or another program would have left it, with its parent folders.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// 20971520 + 16777216 = 37748736, while 1048576 + 16777216 = 17825792 falls below the floor and is
// raised to 33554432. Near the top of the range the sum stops at the largest value instead of
// wrapping round to a tiny limit; the last case reaches that value exactly.
TEST(DownloadLimit, ListedSizePlus16MiBAtLeast32MiB) {
  const struct {
    std::uint64_t size, limit;
  } cases[] = {
      {20971520, 37748736},
      {1048576, 33554432},
      {0, 33554432},
      {18446744073709551615ull, 18446744073709551615ull},
      {18446744073709551615ull - 16777216, 18446744073709551615ull},
  };
  for (const auto& c : cases) EXPECT_EQ(download_body_limit(c.size), c.limit) << c.size;
}

class ObjectDownloads : public BucketWorld {
 protected:
  static inline const std::string kKey = "ABI-L2-CMIPC/2025/060/18/OR_a.nc";
  // The cache repeats the key below satellite and the bucket name, so the tests can foretell the
  // path.
  fs::path local() const { return cache_ / "satellite" / "noaa-goes19" / kKey; }
};

TEST_F(ObjectDownloads, TheCacheIsUsedOnlyWhenTheLengthIsTheListedSize) {
  const auto agent = satellite_http_agent();
  // The served object always has 100 bytes; what varies is the file already there and the size in
  // the listing.
  const struct {
    const char* what;
    std::optional<std::size_t> cached;  // a local file of this length first
    bool use_cache;
    std::optional<std::string> size_text;
    bool hit;
    std::uint64_t size_bytes;
  } cases[] = {
      {"exact size", 100, true, std::nullopt, true, 100},  {"one byte short", 99, true, std::nullopt, false, 100},
      {"cache off", 100, false, std::nullopt, false, 100}, {"no file", std::nullopt, true, std::nullopt, false, 100},
      {"listed 0, empty file", 0, true, "0", true, 0},     {"listed 0, a file", 100, true, "0", false, 0},
  };
  for (const auto& c : cases) {
    server_->reset();
    // Otherwise the file of the case before could serve this one.
    fs::remove_all(cache_);
    if (c.cached) write_bytes(local(), *c.cached);
    WorldObject object{kKey, 100};
    object.size_text = c.size_text;
    publish({{"noaa-goes19", {{object}}}});
    // The listed object is built by hand, so its size must be kept in step with size_text here.
    const ListedObject listed{kKey, c.size_text ? 0u : 100u, "2025-03-01T18:04:01.000Z"};
    auto got = download_object(agent, "noaa-goes19", local(), listed, c.use_cache);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->cache_hit, c.hit) << c.what;
    // The reported size is the listed one. For "listed 0, a file" it is 0 although 100 bytes
    // arrive: a listed size of 0 does not fail the download, but a local file of 100 bytes is
    // still no match for it.
    EXPECT_EQ(got->size_bytes, c.size_bytes) << c.what;
    EXPECT_EQ(got->local_path, local());
    EXPECT_EQ(got->last_modified, "2025-03-01T18:04:01.000Z");
    EXPECT_EQ(count("noaa-goes19:object"), c.hit ? 0 : 1) << c.what;
    // A hit leaves the planted file as it was; after a miss the full 100 bytes are in place.
    EXPECT_EQ(fs::file_size(local()), c.hit ? *c.cached : 100u) << c.what;
  }
}

TEST_F(ObjectDownloads, WrongLengthsShortBodiesAndUnsafeKeysWriteNothing) {
  const auto agent = satellite_http_agent();
  publish({{"noaa-goes19", {{{kKey, 10}, {"../x.nc", 10}}}}});
  // The listing claims 11 bytes and the server holds 10. The body arrives whole, and only the
  // comparison with the listed size rejects it.
  auto mismatch = download_object(agent, "noaa-goes19", local(), {kKey, 11, ""}, true);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "downloaded byte count mismatch for " + kKey + ": expected 11, got 10");
  EXPECT_FALSE(fs::exists(local()));

  publish({{"noaa-goes19", {{{kKey, 4000}}}}}, {{"short_body", "object"}});
  // Here the listed size is right and the transfer itself breaks off, which is an error of the
  // Download kind.
  auto cut = download_object(agent, "noaa-goes19", local(), {kKey, 4000, ""}, true);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), GoesError::Kind::Download);
  EXPECT_FALSE(fs::exists(local()));

  server_->reset();
  // The cache is removed so that the last check can show that a refusal does not even create a
  // folder.
  fs::remove_all(cache_);
  auto traversal = download_object(agent, "noaa-goes19", cache_ / "x.nc", {"../x.nc", 10, ""}, true);
  ASSERT_FALSE(traversal);
  EXPECT_EQ(count("noaa-goes19:object"), 0);
  // The same refusal must come through the channel lookup, before a request is sent.
  auto channel = fetch_scan_channel(agent, "noaa-goes19", cache_, {{7, {"../../etc/x.nc", 10, ""}}}, 7, true);
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().message(),
            "refused GOES object key \"../../etc/x.nc\": it has a \".\" or \"..\" path part");
  EXPECT_EQ(count("noaa-goes19:object"), 0);
  EXPECT_FALSE(fs::exists(cache_));
}

class ScanChannels : public BucketWorld {
 protected:
  static core::UtcDateTime start() { return at(2025, 3, 1, 18, 1, 17, 300000000); }
  // Builds a scan without any listing. Its size must equal the one given to bucket_of, 256 by
  // default in both, or the downloads fail on the byte count.
  static DiscoveredScan scan(std::vector<std::uint8_t> channels, std::uint64_t size = 256) {
    DiscoveredScan s;
    s.start_time = start();
    for (std::uint8_t c : channels) s.channel_objects[c] = {abi_key("ABI-L2-CMIPC", c, "G19", start()), size, "t"};
    return s;
  }
  // Takes the keys from the scan itself, so that a test can remove one and know which it is; they
  // come in channel order.
  static WorldBucket bucket_of(const DiscoveredScan& s, std::uint64_t size = 256) {
    WorldBucket b;
    for (const auto& [c, o] : s.channel_objects) b.objects.push_back({o.key, size});
    return b;
  }
};

TEST_F(ScanChannels, ChannelsLandInTheBucketLayoutAndARepeatSendsNoRequest) {
  const DiscoveredScan s = scan({1, 2, 3});
  publish({{"noaa-goes19", bucket_of(s)}});
  const auto agent = satellite_http_agent();
  // Descending on purpose: the requests follow this list, while the result is ordered by channel
  // number.
  const std::vector<std::uint8_t> wanted = {2, 1};
  auto first = download_scan_channels(agent, "noaa-goes19", cache_, s.channel_objects, wanted, true);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(first->begin()->first, 1);
  const auto lines = log();
  // Two requests, so channel 3 of the scan was left alone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("C02_"), std::string::npos);  // in the order of the list
  EXPECT_EQ(first->at(2).local_path, cache_ / "satellite" / "noaa-goes19" / s.channel_objects.at(2).key);
  EXPECT_EQ(fs::file_size(first->at(2).local_path), 256u);

  server_->reset();
  auto again = download_scan_channels(agent, "noaa-goes19", cache_, s.channel_objects, wanted, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->at(1).cache_hit && again->at(2).cache_hit);
  EXPECT_EQ(count("noaa-goes19:object"), 0);

  // Channel 1 is in the cache and 7 is not in the scan. One unknown channel fails the whole call
  // instead of giving a partial result.
  auto missing =
      download_scan_channels(agent, "noaa-goes19", cache_, s.channel_objects, std::vector<std::uint8_t>{1, 7}, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing ABI C07 in discovered scan");
}

TEST_F(ScanChannels, ParallelChannelsEachFetchOnce) {
  std::vector<std::uint8_t> all;
  for (std::uint8_t c = 1; c <= 16; ++c) all.push_back(c);
  const DiscoveredScan s = scan(all);
  publish({{"noaa-goes19", bucket_of(s)}});
  // A worker count of 0 must still fetch every channel.
  for (std::size_t workers : {std::size_t{4}, std::size_t{0}}) {
    server_->reset();
    // Without this the second round would be served from the files of the first.
    fs::remove_all(cache_);
    auto got = download_frame_channels("noaa-goes19", cache_, s, all, true, workers);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 16u);
    for (const auto& [c, d] : *got) {
      EXPECT_EQ(d.key, s.channel_objects.at(c).key);
      EXPECT_FALSE(d.cache_hit);
      // Counting per key shows a channel fetched twice, which the size of the result would hide.
      EXPECT_EQ(count("noaa-goes19:object:" + d.key), 1);
    }
  }
  server_->reset();
  auto cached = download_frame_channels("noaa-goes19", cache_, s, all, true, 3);
  ASSERT_TRUE(cached);
  EXPECT_EQ(count("noaa-goes19:object"), 0);
  // No channels is a success with an empty result, not an error.
  EXPECT_TRUE(download_frame_channels("noaa-goes19", cache_, s, {}, true, 2)->empty());
}

TEST_F(ScanChannels, TheFirstFailureStopsTheDownloadAndIsTheMessage) {
  const DiscoveredScan s = scan({2, 13});
  WorldBucket b = bucket_of(s);
  // The objects are in channel order, 2 then 13, so the last one is channel 13.
  b.objects.pop_back();  // channel 13 is not in the bucket: 404
  // Channel 13's answer comes late enough that channel 2 is surely under way, even on a
  // loaded machine.
  publish({{"noaa-goes19", b}},
          {{"stall", "object", "C02_", std::nullopt, 500, 1500}, {"stall", "object", "C13_", std::nullopt, 500, 300}});
  // Two workers let both requests run at once: 13 is answered after 300 ms, 2 after 1500 ms, so
  // the failure comes while channel 2 is still waiting.
  auto got = download_frame_channels("noaa-goes19", cache_, s, std::vector<std::uint8_t>{2, 13}, true, 2);
  ASSERT_FALSE(got);
  // A missing object counts as InvalidData, unlike the broken transfer of a short body.
  EXPECT_EQ(got.error().kind(), GoesError::Kind::InvalidData);
  EXPECT_NE(got.error().message().find("status code 404"), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find("C13_"), std::string::npos);
  // Channel 2 was under way: it ran to its end and its file stays for the next run.
  EXPECT_TRUE(fs::exists(cache_ / "satellite" / "noaa-goes19" / s.channel_objects.at(2).key));

  // Two failing channels: exactly one message, either one.
  DiscoveredScan two = scan({5, 6});
  // An empty bucket makes both requests fail at nearly the same time, so which one wins is left
  // open.
  publish({{"noaa-goes19", {}}});
  auto both = download_frame_channels("noaa-goes19", cache_, two, std::vector<std::uint8_t>{5, 6}, true, 2);
  ASSERT_FALSE(both);
  const std::string& m = both.error().message();
  // Comparing the two bools with != is an exclusive or: it fails if neither key is named and also
  // if both are.
  EXPECT_TRUE((m.find("C05_") != std::string::npos) != (m.find("C06_") != std::string::npos)) << m;

  // The message is the same as that of the serial download.
  auto missing = download_frame_channels("noaa-goes19", cache_, two, std::vector<std::uint8_t>{7}, true, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing ABI C07 in discovered scan");
}

TEST_F(ScanChannels, AListedTraversalKeyIsRefusedBeforeAnyRequest) {
  // The file name parses, so discovery takes it; the download refuses the path.
  const std::string name = abi_key("ABI-L2-CMIPC", 13, "G19", start());
  // The key keeps the prefix of its hour, so the listing returns it. Five ".." parts against four
  // folders would climb out of the bucket's folder, up to satellite.
  const std::string key = "ABI-L2-CMIPC/2025/060/18/../../../../../" + name.substr(name.rfind('/') + 1);
  publish({{"noaa-goes19", {{{key, 64}}}}});
  const std::vector<std::uint8_t> channels = {13};
  auto scans = discover_abi_scans(satellite_http_agent(), "noaa-goes19", "ABI-L2-CMIPC", channels, 1, 0, 0, 1,
                                  [] { return at(2025, 3, 1, 18, 30); });
  ASSERT_TRUE(scans) << scans.error().message();
  // Discovery hands the key on unchanged, which leaves the refusal to the download step.
  ASSERT_EQ(scans->back().channel_objects.at(13).key, key);
  auto serial = download_scan_channels(satellite_http_agent(), "noaa-goes19", cache_, scans->back().channel_objects,
                                       channels, true);
  auto parallel = download_frame_channels("noaa-goes19", cache_, scans->back(), channels, true, 2);
  ASSERT_FALSE(serial);
  ASSERT_FALSE(parallel);
  // Both ways of downloading must refuse with the same words.
  EXPECT_EQ(serial.error().message(), parallel.error().message());
  EXPECT_TRUE(serial.error().message().starts_with("refused GOES object key")) << serial.error().message();
  EXPECT_EQ(count("noaa-goes19:object"), 0);
  EXPECT_FALSE(fs::exists(cache_));
}

TEST(FirstError, OneClaimWinsAmongManyThreads) {
  // The order of threads differs from run to run; many rounds make a double claim likelier to
  // show.
  for (int round = 0; round < 20; ++round) {
    FirstErrorSlot slot;
    // Each thread adds 1 if its offer was taken, so the sum is the number of claims that
    // succeeded.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] { winners += slot.offer("failure " + std::to_string(t)) ? 1 : 0; });
    // The slot and the count are read only after every thread has ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    ASSERT_TRUE(slot.get());
    EXPECT_TRUE(slot.get()->starts_with("failure "));
  }
  // A slot that was offered nothing holds no message.
  FirstErrorSlot empty;
  EXPECT_FALSE(empty.get());
}

class GlmFiles : public BucketWorld {
 protected:
  static core::UtcDateTime anchor() { return at(2025, 3, 1, 18, 30); }
  // One flat folder for the current selection, without the hour folders of the keys, which is why
  // old files have to be pruned from it.
  fs::path folder() const { return cache_ / "satellite" / "noaa-goes19" / "GLM-L2-LCFA" / "latest"; }
  // Adds no leading zero, so it fits hours from 10 on.
  static std::string hour_list(int hour) {
    return "noaa-goes19:list:GLM-L2-LCFA/2025/060/" + std::to_string(hour) + "/";
  }
};

TEST_F(GlmFiles, TheLatestFilesUpTo300SecondsAfterTheAnchor) {
  WorldBucket b;
  // Seconds from 18:30: -4000 is 17:23:20 and lies in the folder of hour 17, 299 is just within
  // the limit and 301 just past it.
  for (int s : {-4000, -600, -20, 299, 301}) b.objects.push_back({glm_key("G19", plus_seconds(anchor(), s))});
  // A name without a readable start time cannot be judged against the anchor and is kept; "zz"
  // sorts it after the "OR_" names. The .txt file is dropped.
  b.objects.push_back({"GLM-L2-LCFA/2025/060/18/zz_unparsed.nc"});
  b.objects.push_back({"GLM-L2-LCFA/2025/060/18/readme.txt"});
  publish({{"noaa-goes19", b}});
  const auto agent = satellite_http_agent();
  // A count of 0 acts as 1 and a look-back of 0 as one hour. A smaller count takes the end of the
  // sorted list, and the keys stay in ascending order.
  const struct {
    std::size_t count;
    std::uint32_t lookback;
    std::vector<std::string> keys;
  } cases[] = {
      {0, 1, {"GLM-L2-LCFA/2025/060/18/zz_unparsed.nc"}},
      {3,
       0,
       {glm_key("G19", plus_seconds(anchor(), -20)), glm_key("G19", plus_seconds(anchor(), 299)),
        "GLM-L2-LCFA/2025/060/18/zz_unparsed.nc"}},
      {10,
       2,
       {glm_key("G19", plus_seconds(anchor(), -4000)), glm_key("G19", plus_seconds(anchor(), -600)),
        glm_key("G19", plus_seconds(anchor(), -20)), glm_key("G19", plus_seconds(anchor(), 299)),
        "GLM-L2-LCFA/2025/060/18/zz_unparsed.nc"}},
  };
  // The cache is kept between the cases. Each selection contains the one before, so the folder
  // only grows here; pruning has its own test.
  for (const auto& c : cases) {
    server_->reset();
    auto got = fetch_glm_files(agent, "noaa-goes19", cache_, anchor(), c.lookback, c.count, true);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->glm_folder, folder());
    std::vector<std::string> keys;
    for (const auto& d : got->glm_files) keys.push_back(d.key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(count(hour_list(18)), 1);
    // Hour 17 is read only when the look-back spans two hours.
    EXPECT_EQ(count(hour_list(17)), c.lookback == 2 ? 1 : 0);
    // The folder holds exactly the selection and the record of the files written; the lock
    // file is gone.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.insert(e.path().filename().string());
    std::set<std::string> expected{"glm_written.txt"};
    for (const auto& k : c.keys) expected.insert(k.substr(k.rfind('/') + 1));
    EXPECT_EQ(names, expected);
  }
}

// Only the GLM files a run wrote are pruned: files of GLM names it did not write, of any case,
// stay, as does a name on its record that is no longer a plain file of its own.
TEST_F(GlmFiles, PruningLeavesOtherFilesAndARepeatIsServedFromTheCache) {
  const std::string older = glm_key("G19", plus_seconds(anchor(), -80));
  const std::string key = glm_key("G19", plus_seconds(anchor(), -20));
  const std::string older_name = older.substr(older.rfind('/') + 1);
  publish({{"noaa-goes19", {{{older, 300}}}}});
  // GLM keys have folders of equal length, so the position of the last slash in one key serves for
  // another.
  const std::string planted_name = glm_key("G19", plus_seconds(anchor(), -140)).substr(older.rfind('/') + 1);
  // These files are there before the first run, so no run has them on its record.
  write_bytes(folder() / planted_name, 5);
  write_bytes(folder() / "OR_GLM-L2-LCFA_G19_old.nc", 5);
  write_bytes(folder() / "OLD.NC", 5);
  write_bytes(folder() / "notes.txt", 5);
  const auto agent = satellite_http_agent();
  // This run writes the older file and records it, which is what later allows its removal.
  ASSERT_TRUE(fetch_glm_files(agent, "noaa-goes19", cache_, anchor(), 1, 5, true));
  EXPECT_TRUE(fs::exists(folder() / older_name));
  server_->reset();
  // The older key is gone from the listing, so it drops out of the next selection and its recorded
  // file is pruned.
  publish({{"noaa-goes19", {{{key, 300}}}}});
  auto got = fetch_glm_files(agent, "noaa-goes19", cache_, anchor(), 1, 5, true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(fs::exists(folder() / older_name));
  for (const std::string& name :
       {planted_name, std::string("OR_GLM-L2-LCFA_G19_old.nc"), std::string("OLD.NC"), std::string("notes.txt")})
    EXPECT_TRUE(fs::exists(folder() / name)) << name;
  EXPECT_EQ(count("noaa-goes19:object"), 1);

  server_->reset();
  auto again = fetch_glm_files(agent, "noaa-goes19", cache_, anchor(), 1, 5, true);
  ASSERT_TRUE(again);
  // The entry from the run before serves, so the listing is read again but no object is fetched.
  EXPECT_TRUE(again->glm_files.at(0).cache_hit);
  EXPECT_EQ(count("noaa-goes19:object"), 0);
}

// A cache under a regular file can hold nothing, whoever runs: the channel and GLM files are
// still fetched and kept for the run in the process's temporary folder, and each lost entry is a
// warning of the run whose cache it is.
TEST_F(GlmFiles, ACacheThatCannotBeWrittenStillGivesTheFiles) {
  const std::string glm = glm_key("G19", plus_seconds(anchor(), -20));
  const std::string abi = "ABI-L2-CMIPC/2025/060/18/OR_a.nc";
  publish({{"noaa-goes19", {{{glm, 300}, {abi, 100}}}}});
  fs::create_directories(cache_);
  const fs::path blocker = cache_ / "a_file";
  // With a regular file as its parent, creating the cache folder fails with "Not a directory".
  std::ofstream(blocker) << "not a folder";
  const fs::path root = blocker / "cache";
  // Made for this cache root and before the downloads, as it has to be there when the warnings are
  // raised.
  const core::WarningCollector warnings(root);
  ::testing::internal::CaptureStderr();
  const auto agent = satellite_http_agent();
  auto got = fetch_glm_files(agent, "noaa-goes19", root, anchor(), 1, 5, true);
  const ListedObject listed{abi, 100, "2025-03-01T18:04:01.000Z"};
  auto object = download_object(agent, "noaa-goes19", root / "satellite" / "noaa-goes19" / abi, listed, true);
  // The capture ends before the first ASSERT: a failing ASSERT leaves the test at once and would
  // leave standard error captured.
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(object) << object.error().message();
  ASSERT_EQ(got->glm_files.size(), 1u);
  for (const fs::path& path : {got->glm_files[0].local_path, object->local_path}) {
    // Neither file may claim to lie in the cache that could not hold it.
    EXPECT_FALSE(path.string().starts_with(root.string())) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  EXPECT_EQ(fs::file_size(got->glm_files[0].local_path), 300u);
  EXPECT_EQ(fs::file_size(object->local_path), 100u);
  // A file kept for the run is a fresh download, not a hit.
  EXPECT_FALSE(object->cache_hit);
  const auto texts = warnings.texts();
  // One warning per lost entry, in the order of the calls: the GLM folder first, then the channel
  // file.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("satellite cache: could not create ")) << texts[0];
  EXPECT_TRUE(texts[1].starts_with("satellite cache: could not store ")) << texts[1];
  // Standard error has one line for the run.
  EXPECT_EQ(stderr_text, "velmor: warning: " + core::cache_write_summary(root, "Not a directory") + "\n");
  // These files lie outside the suite's root folder, so its tear-down would not remove them.
  for (const fs::path& path : {got->glm_files[0].local_path, object->local_path}) fs::remove(path);
}

// Nor can the temporary folder be made: the GLM step's error names the cache folder with its
// cause and the temporary folder with its own.
TEST_F(GlmFiles, ATemporaryFolderThatCannotBeMadeIsNamedBesideTheCache) {
  publish({{"noaa-goes19", {{{glm_key("G19", plus_seconds(anchor(), -20)), 300}}}}});
  fs::create_directories(cache_);
  const fs::path blocker = cache_ / "a_file";
  std::ofstream(blocker) << "not a folder";
  const fs::path root = blocker / "cache";
  const char* saved = std::getenv("TMPDIR");
  // Copied now, since the text getenv points to may not outlive the setenv below.
  const std::string kept = saved ? saved : "";
  // Named but never created, so a folder made inside it must fail.
  const fs::path temp = cache_ / "missing";
  ::setenv("TMPDIR", temp.c_str(), 1);
  remove_uncached_files();  // a folder an earlier test made would serve
  const core::WarningCollector warnings(root);
  auto got = fetch_glm_files(satellite_http_agent(), "noaa-goes19", root, anchor(), 1, 5, true);
  // Put back before the first ASSERT, so that a failure here does not leave later tests with a
  // missing temporary folder. A variable that was not set is removed, not set to empty.
  if (saved) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_FALSE(got);
  // Both causes must appear: "Not a directory" for the cache, "No such file or directory" for the
  // temporary folder.
  EXPECT_EQ(got.error().message(),
            "satellite cache: could not create " + (root / "satellite/noaa-goes19/GLM-L2-LCFA/latest").string() +
                ": Not a directory; nor could the GLM files be kept outside the cache: the temporary folder " +
                (temp / "velmor-uncached-XXXXXX").string() + " could not be made: No such file or directory");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(GlmFiles, FetchAndPruneWaitForTheFolderLock) {
  const std::string key = glm_key("G19", plus_seconds(anchor(), -20));
  publish({{"noaa-goes19", {{{key, 300}}}}});
  fs::create_directories(folder());
  // The test itself plays the other batch and holds the lock that the fetch needs.
  auto held = io::acquire_lock_file(folder() / std::string(kGlmLockName), "pid=1 another batch\n");
  ASSERT_TRUE(held);
  write_bytes(folder() / "theirs.nc", 5);
  // A starting value only; the thread overwrites it, and it is not read until after the join.
  std::expected<GlmFetch, GoesError> got = GlmFetch{};
  std::thread fetch(
      [&] { got = fetch_glm_files(satellite_http_agent(), "noaa-goes19", cache_, anchor(), 1, 5, true); });
  // Time enough to finish the listing and reach the lock; the list count below confirms that the
  // thread got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Listed, but nothing fetched or pruned while the other holder works in the folder.
  EXPECT_EQ(count("noaa-goes19:list"), 1);
  EXPECT_EQ(count("noaa-goes19:object"), 0);
  EXPECT_TRUE(fs::exists(folder() / "theirs.nc"));
  // Released before the join, as the join would otherwise wait for a thread that waits for this
  // lock.
  held->release();
  fetch.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(count("noaa-goes19:object"), 1);
  // A file this program did not write is not pruned.
  EXPECT_TRUE(fs::exists(folder() / "theirs.nc"));
  // The fetch removes its own lock file when it is done.
  EXPECT_FALSE(fs::exists(folder() / std::string(kGlmLockName)));
}

TEST_F(GlmFiles, NothingListedCreatesNothingAndAFailedListingIsNotRetried) {
  // 400 seconds after the anchor is past the limit of 300, so the file is listed but not taken.
  // That is a success without a folder, and the cache is not created.
  publish({{"noaa-goes19", {{{glm_key("G19", plus_seconds(anchor(), 400))}}}}});
  auto none = fetch_glm_files(satellite_http_agent(), "noaa-goes19", cache_, anchor(), 1, 5, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->glm_folder);
  EXPECT_TRUE(none->glm_files.empty());
  EXPECT_FALSE(fs::exists(cache_));

  server_->reset();
  publish({{"noaa-goes19", {}}}, {{"status", "list", "", std::nullopt, 500}});
  // The look-back allows three hours, yet the first failed listing ends the call: one request in
  // all.
  auto failed = fetch_glm_files(satellite_http_agent(), "noaa-goes19", cache_, anchor(), 3, 5, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(count("noaa-goes19:list"), 1);
}

// The generated GOES files served from their hour folders, found and fetched byte for byte.
TEST_F(ScanChannels, TheGoesWorldFilesComeThroughWhole) {
  VELMOR_NEED_GOES_WORLD();
  // The bucket has no objects of its own; what it serves comes from the folder of generated files.
  WorldBucket b;
  b.goes_world_dir = testing::goes_world_dir().string();
  // The first scan's start, which comes back in the scan id as 20250301T180117Z.
  b.goes_world_start = "2025-03-01T18:01:17Z";
  publish({{"noaa-goes16", b}});
  const auto agent = satellite_http_agent();
  const std::vector<std::uint8_t> channels = {1, 2, 3};
  auto scans = discover_abi_scans(agent, "noaa-goes16", "ABI-L2-CMIPC", channels, 1, 0, 0, 1,
                                  [] { return at(2025, 3, 1, 18, 30); });
  ASSERT_TRUE(scans) << scans.error().message();
  EXPECT_EQ(scans->back().scan_id, "G16_ABI-L2-CMIPC_20250301T180117Z");
  auto got = download_frame_channels("noaa-goes16", cache_, scans->back(), channels, true, 3);
  ASSERT_TRUE(got) << got.error().message();
  const std::string source = testing::world_file({"CMIPC-M6C02_G16"});
  // Equal digests show that channel 2 arrived unchanged, which a matching length alone would not.
  EXPECT_EQ(core::sha256_file(got->at(2).local_path)->first, core::sha256_file(source)->first);

  // The end of the scan is the anchor for the lightning files, so this links the two steps as a
  // caller would.
  auto glm = fetch_glm_files(agent, "noaa-goes16", cache_, scans->back().end_time, 1, 3, true);
  ASSERT_TRUE(glm) << glm.error().message();
  ASSERT_EQ(glm->glm_files.size(), 3u);
  // The stamp begins with year 2025, day 060, hour 18 and a 0 for the tens of the minute, so the
  // newest file starts between 18:00 and 18:09.
  EXPECT_TRUE(glm->glm_files.back().key.starts_with("GLM-L2-LCFA/2025/060/18/OR_GLM-L2-LCFA_G16_s2025060180"));
}

}  // namespace
}  // namespace velmor::products
