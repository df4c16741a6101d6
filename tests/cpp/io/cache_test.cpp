// The fetch cache: entries stored and read back, every kind of damage (moved aside only under
// the entry's lock), entries of other requests (a miss, never damage), raw entries, and
// processes sharing one cache through the lock files, against the local HTTP server.
#include "velmor/io/cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../download/download_fixture.hpp"
#include "cache_test_files.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/download/downloads.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_metadata.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::names_in;
using testing::read_bytes;
using testing::read_text;

constexpr std::string_view kUrl = "https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20240501/conus/x.grib2";

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

FetchRequest hrrr_request(std::vector<std::string> patterns = {"TMP:2 m above ground"}) {
  FetchRequest r;
  r.request = {core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  r.variable_patterns = std::move(patterns);
  return r;
}

std::vector<std::uint8_t> payload(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return bytes;
}

// "<file>.corrupt-<reason>-<this process>-<nanoseconds>" of an entry file.
bool is_aside_name(std::string_view name, std::string_view reason) {
  for (std::string_view file : {"fetch.grib2", "fetch_meta.json"}) {
    const std::string prefix = fmt::format("{}.corrupt-{}-{}-", file, reason, ::getpid());
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
  }
  return false;
}

SourceFetch fetched(std::vector<std::uint8_t> bytes, std::string_view url = kUrl) {
  return SourceFetch{std::string(url), std::move(bytes), core::SourceId::Aws};
}

class FetchCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("velmor_fetch_cache_{}", ::getpid());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  FetchCachePaths paths(const FetchRequest& r) const { return *fetch_cache_paths(root_, r); }
  FetchedBytes store(const FetchRequest& r, const SourceFetch& f) {
    auto stored = store_fetch_cache(root_, r, f);
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return stored.value_or(FetchedBytes{});
  }
  FetchLock lock(const FetchRequest& r) { return std::move(*acquire_fetch_lock(root_, r)); }
  // The entry folder's file names, the lock file left out.
  std::vector<std::string> entry_names(const FetchRequest& r) const {
    auto names = names_in(paths(r).bytes_path.parent_path());
    std::erase(names, "fetch.grib2.lock");
    return names;
  }

  fs::path root_;
};

// A store kept back by a hold still holds its entry's lock: a second look at the entry from this
// process (a retried load) starts it instead of waiting out the lock's time limit, and then finds
// the entry in place.
TEST_F(FetchCache, ALockWaitStartsTheHeldStoreThatHoldsIt) {
  const FetchRequest r = hrrr_request();
  const auto bytes = payload(100000, 3);
  fs::create_directories(root_);
  const core::FlushBehindScope scope(root_);
  const core::FlushBehindHold hold(root_);
  store_fetch_cache_or_warn(paths(r), r, fetched(bytes), lock(r));
  EXPECT_FALSE(load_fetch_cache(root_, r));  // kept back: not in place yet
  FetchLockTiming timing;
  timing.poll = std::chrono::milliseconds(5);
  // Without the start the wait would last the whole limit; a minute fails it instead.
  timing.wait_limit = std::chrono::minutes(1);
  auto again = acquire_fetch_lock(root_, r, timing);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto hit = load_fetch_cache(root_, r, *again);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->bytes, bytes);
  release_fetch_lock(std::move(*again));
}

TEST_F(FetchCache, StoredEntriesReadBackWhole) {
  const FetchRequest r = hrrr_request();
  EXPECT_FALSE(load_fetch_cache(root_, r));
  EXPECT_FALSE(fs::exists(root_));  // a miss creates nothing

  const auto bytes = payload(5000, 1);
  const FetchedBytes stored = store(r, fetched(bytes));
  EXPECT_EQ(stored, (FetchedBytes{std::string(kUrl), bytes, core::SourceId::Aws, paths(r).bytes_path,
                                  paths(r).metadata_path, false}));
  EXPECT_EQ(read_bytes(paths(r).bytes_path), bytes);
  CachedFetchMetadata expected{r.request,    std::nullopt,        r.variable_patterns,
                               std::nullopt, core::SourceId::Aws, std::string(kUrl),
                               "sfc",        bytes.size(),        core::sha256_hex(bytes)};
  EXPECT_EQ(read_text(paths(r).metadata_path), *encode_fetch_metadata({2, expected}));

  FetchedBytes hit = stored;
  hit.fetch_cache_hit = true;
  EXPECT_EQ(load_fetch_cache(root_, r), hit);
  EXPECT_EQ(load_fetch_cache(root_, r, lock(r)), hit);

  // Stored again: both files replaced, the next load has the new bytes.
  const auto newer = payload(300, 9);
  store(r, SourceFetch{"https://other/y.grib2", newer, core::SourceId::Google});
  auto again = load_fetch_cache(root_, r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, newer);
  EXPECT_EQ(again->resolved_url, "https://other/y.grib2");
  EXPECT_EQ(again->resolved_source, core::SourceId::Google);
  EXPECT_EQ(entry_names(r), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));
}

TEST_F(FetchCache, DamagedEntriesAreMovedAsideOnlyUnderTheirLock) {
  const FetchRequest r = hrrr_request();
  const auto bytes = payload(4096, 3);
  struct Case {
    const char* what;
    std::function<void(const FetchCachePaths&)> damage;
    const char* reason;
  };
  const auto replace_in_metadata = [](const FetchCachePaths& p, const std::string& from, const std::string& to) {
    std::string text = read_text(p.metadata_path);
    text.replace(text.find(from), from.size(), to);
    write_text(p.metadata_path, text);
  };
  const std::string digest = core::sha256_hex(bytes);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::vector<Case> cases = {
      {"bytes alone", [](auto& p) { fs::remove(p.metadata_path); }, "incomplete_fetch_cache"},
      {"metadata alone", [](auto& p) { fs::remove(p.bytes_path); }, "incomplete_fetch_cache"},
      {"bytes unreadable",
       [](auto& p) {
         fs::remove(p.bytes_path);
         fs::create_directory(p.bytes_path);
       },
       "fetch_bytes_read_error"},
      {"metadata unreadable",
       [](auto& p) {
         fs::remove(p.metadata_path);
         fs::create_directory(p.metadata_path);
       },
       "fetch_metadata_read_error"},
      {"metadata not UTF-8", [](auto& p) { write_text(p.metadata_path, "{\"\xff\"}"); }, "fetch_metadata_read_error"},
      {"metadata not JSON", [](auto& p) { write_text(p.metadata_path, "{ not json"); }, "fetch_metadata_decode_error"},
      {"bytes longer", [](auto& p) { std::ofstream(p.bytes_path, std::ios::app) << 'x'; }, "fetch_metadata_mismatch"},
      {"bytes changed",
       [&](auto& p) {
         auto changed = bytes;
         changed[100] ^= 1;
         std::ofstream(p.bytes_path, std::ios::binary)
             .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
       },
       "fetch_metadata_mismatch"},
      {"digest in upper case", [&](auto& p) { replace_in_metadata(p, digest, upper); }, "fetch_metadata_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    store(r, fetched(bytes));
    c.damage(paths(r));
    const std::vector<std::string> damaged = entry_names(r);

    // Without the lock (and with another entry's lock) it may be a store half done: a miss.
    EXPECT_FALSE(load_fetch_cache(root_, r));
    EXPECT_FALSE(load_fetch_cache(root_, r, lock(hrrr_request({"UGRD"}))));
    EXPECT_EQ(entry_names(r), damaged);

    EXPECT_FALSE(load_fetch_cache(root_, r, lock(r)));
    const std::vector<std::string> after = entry_names(r);
    EXPECT_EQ(after.size(), damaged.size());
    for (const std::string& name : after) {
      EXPECT_TRUE(is_aside_name(name, c.reason)) << name;
    }
    // The entry is absent now; the next store writes it afresh.
    EXPECT_FALSE(load_fetch_cache(root_, r, lock(r)));
    EXPECT_EQ(entry_names(r), after);
    store(r, fetched(bytes));
    EXPECT_TRUE(load_fetch_cache(root_, r));
  }
}

TEST_F(FetchCache, AnEntryOfAnotherRequestIsAMissThatTheNextStoreOverwrites) {
  struct Case {
    const char* what;
    FetchRequest stored, asked;
  };
  std::vector<Case> cases;
  // Requests whose folders coincide: patterns that sanitise alike, and long lists cut at 120 bytes.
  cases.push_back({"patterns alike", hrrr_request({"TMP:2 m"}), hrrr_request({"tmp 2-m"})});
  std::vector<std::string> many(17, "TMP:500 mb");
  std::vector<std::string> many_other = many;
  many_other.back() = "TMP:550 mb";
  cases.push_back({"patterns cut alike", hrrr_request(many), hrrr_request(many_other)});
  // Entries carried into another request's folder.
  const auto with = [](std::function<void(FetchRequest&)> change) {
    FetchRequest r = hrrr_request({"TMP", "UGRD"});
    change(r);
    return r;
  };
  const FetchRequest base = hrrr_request({"TMP", "UGRD"});
  cases.push_back({"patterns reordered", with([](auto& r) { r.variable_patterns = {"UGRD", "TMP"}; }), base});
  cases.push_back({"an override", with([](auto& r) { r.source_override = core::SourceId::Nomads; }), base});
  cases.push_back({"no override", base, with([](auto& r) { r.source_override = core::SourceId::Nomads; })});
  cases.push_back({"an ensemble", with([](auto& r) { r.earth2_ensemble = core::EnsembleSelector::member(1); }), base});
  cases.push_back({"another member", with([](auto& r) { r.earth2_ensemble = core::EnsembleSelector::member(2); }),
                   with([](auto& r) { r.earth2_ensemble = core::EnsembleSelector::member(1); })});
  cases.push_back({"another hour", with([](auto& r) { r.request.forecast_hour = 3; }), base});
  cases.push_back({"another date", with([](auto& r) { r.request.cycle.date_yyyymmdd = "20240502"; }), base});
  cases.push_back({"another cycle", with([](auto& r) { r.request.cycle.hour_utc = 0; }), base});
  cases.push_back({"another model", with([](auto& r) { r.request.model = core::ModelId::Rap; }), base});
  cases.push_back({"another product", with([](auto& r) { r.request.product = "prs"; }), base});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    const FetchedBytes other = store(c.stored, fetched(payload(1000, 5)));
    const FetchCachePaths asked = paths(c.asked);
    if (asked != paths(c.stored)) {
      fs::create_directories(asked.bytes_path.parent_path());
      fs::copy_file(other.bytes_path, asked.bytes_path);
      fs::copy_file(other.metadata_path, asked.metadata_path);
    }
    EXPECT_FALSE(load_fetch_cache(root_, c.asked));
    EXPECT_FALSE(load_fetch_cache(root_, c.asked, lock(c.asked)));
    EXPECT_EQ(entry_names(c.asked), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));

    const auto own = payload(800, 6);
    store(c.asked, fetched(own));
    auto hit = load_fetch_cache(root_, c.asked);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->bytes, own);
  }

  // The family too: an entry whose family is not the request's product.
  fs::remove_all(root_);
  store(base, fetched(payload(10, 1)));
  std::string text = read_text(paths(base).metadata_path);
  text.replace(text.find("\"resolved_family\": \"sfc\""), 24, "\"resolved_family\": \"prs\"");
  write_text(paths(base).metadata_path, text);
  EXPECT_FALSE(load_fetch_cache(root_, base, lock(base)));
  EXPECT_EQ(entry_names(base), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));
}

TEST_F(FetchCache, OlderMetadataAndAllHoursEntries) {
  const FetchRequest r = hrrr_request({"TMP"});
  const auto bytes = payload(64, 2);
  std::string legacy = fmt::format(
      R"({{"request":{{"model":"Hrrr","cycle":{{"date_yyyymmdd":"20240501","hour_utc":12}},"forecast_hour":6,)"
      R"("product":"sfc"}},"source_override":null,"variable_patterns":["TMP"],"resolved_source":"Nomads",)"
      R"("resolved_url":"https://nomads/x","bytes_len":{}}})",
      bytes.size());
  const auto plant = [&](const FetchRequest& at, const std::string& metadata) {
    const FetchCachePaths p = paths(at);
    fs::create_directories(p.bytes_path.parent_path());
    std::ofstream(p.bytes_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    write_text(p.metadata_path, metadata);
  };
  plant(r, legacy);
  auto hit = load_fetch_cache(root_, r);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->bytes, bytes);
  EXPECT_EQ(hit->resolved_source, core::SourceId::Nomads);
  EXPECT_EQ(hit->resolved_url, "https://nomads/x");
  // An older record never answers a request with an ensemble selection.
  FetchRequest member = r;
  member.earth2_ensemble = core::EnsembleSelector::deterministic();
  plant(member, legacy);
  EXPECT_FALSE(load_fetch_cache(root_, member, lock(member)));
  EXPECT_EQ(entry_names(member), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));
  // Its length is still checked.
  plant(r, std::string(legacy).replace(legacy.rfind("64"), 2, "65"));
  EXPECT_FALSE(load_fetch_cache(root_, r, lock(r)));
  EXPECT_EQ(entry_names(r).size(), 2u);
  EXPECT_TRUE(entry_names(r)[0].starts_with("fetch.grib2.corrupt-fetch_metadata_mismatch-"));

  // One entry serves every hour of an all-hours product; other products keep their hours.
  FetchRequest sref;
  sref.request = {core::ModelId::Sref, {"20240501", 9}, 3, "ensprod/pgrb212/mean_3hrly"};
  store(sref, fetched(bytes));
  sref.request.forecast_hour = 27;
  EXPECT_TRUE(load_fetch_cache(root_, sref));
  EXPECT_TRUE(request_matches_cached({core::ModelId::Sref, {"20240501", 9}, 3, "ensprod/pgrb212/mean_3hrly"}, sref));
  FetchRequest hourly = hrrr_request();
  hourly.request.forecast_hour = 3;
  EXPECT_FALSE(request_matches_cached(hrrr_request().request, hourly));
}

TEST_F(FetchCache, RawEntriesFollowSourceAndUrl) {
  const FetchRequest r = hrrr_request({"TMP", "UGRD"});
  const auto bytes = payload(2000, 4);
  auto stored = store_raw_fetch_cache(root_, r, fetched(bytes));
  ASSERT_TRUE(stored.has_value());
  const FetchCachePaths raw = raw_fetch_cache_paths(root_, core::SourceId::Aws, kUrl);
  EXPECT_EQ(stored->bytes_path, raw.bytes_path);
  auto metadata = decode_fetch_metadata(read_text(raw.metadata_path), bytes, "");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_TRUE(metadata->variable_patterns.empty());
  EXPECT_EQ(metadata->request, r.request);

  auto hit = load_raw_fetch_cache(root_, core::SourceId::Aws, kUrl);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->bytes, bytes);
  EXPECT_TRUE(hit->fetch_cache_hit);
  EXPECT_EQ(hit->metadata_path, raw.metadata_path);
  EXPECT_FALSE(load_raw_fetch_cache(root_, core::SourceId::Google, kUrl));
  EXPECT_FALSE(load_raw_fetch_cache(root_, core::SourceId::Aws, std::string(kUrl) + "2"));
  EXPECT_FALSE(load_fetch_cache(root_, r));  // the request's own entry is another

  // Metadata carried over from another URL's entry is no entry of this URL.
  const std::string other_url = std::string(kUrl) + "2";
  const FetchCachePaths other = raw_fetch_cache_paths(root_, core::SourceId::Aws, other_url);
  fs::create_directories(other.bytes_path.parent_path());
  fs::copy_file(raw.bytes_path, other.bytes_path);
  fs::copy_file(raw.metadata_path, other.metadata_path);
  auto other_lock = acquire_raw_fetch_lock(root_, core::SourceId::Aws, other_url);
  EXPECT_FALSE(load_raw_fetch_cache(root_, core::SourceId::Aws, other_url, *other_lock));
  EXPECT_EQ(names_in(other.bytes_path.parent_path()),
            (std::vector<std::string>{"fetch.grib2", "fetch.grib2.lock", "fetch_meta.json"}));
  ASSERT_TRUE(store_raw_fetch_cache(root_, r, fetched(bytes, other_url)).has_value());
  EXPECT_TRUE(load_raw_fetch_cache(root_, core::SourceId::Aws, other_url));

  // Damage under the raw lock is moved aside under the raw codes.
  fs::remove(raw.metadata_path);
  EXPECT_FALSE(load_raw_fetch_cache(root_, core::SourceId::Aws, kUrl));
  EXPECT_TRUE(fs::exists(raw.bytes_path));
  EXPECT_FALSE(load_raw_fetch_cache(root_, core::SourceId::Aws, kUrl,
                                    *acquire_raw_fetch_lock(root_, core::SourceId::Aws, kUrl)));
  const auto left = names_in(raw.bytes_path.parent_path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(fmt::format("fetch.grib2.corrupt-incomplete_raw_fetch_cache-{}-", ::getpid())));
}

TEST_F(FetchCache, StoreFailures) {
  const FetchRequest r = hrrr_request();
  fs::create_directories(root_);
  write_text(root_ / "plain", "x");
  auto blocked = store_fetch_cache(root_ / "plain", r, fetched(payload(10, 1)));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "cache error: Not a directory (os error 20)");

  // A text the metadata cannot carry: nothing is written.
  FetchRequest bad = r;
  bad.request.product = "sfc\xff";
  auto refused = store_fetch_cache(root_, bad, fetched(payload(10, 1)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "cache error: request.product is not valid UTF-8");
  EXPECT_FALSE(fs::exists(paths(bad).bytes_path));

  // A metadata write that fails leaves the new bytes, which the next load under the lock
  // moves aside.
  fs::create_directories(paths(r).metadata_path / "occupied");
  auto half = store_fetch_cache(root_, r, fetched(payload(10, 1)));
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().kind(), IoError::Kind::Cache);
  EXPECT_TRUE(fs::exists(paths(r).bytes_path));
  EXPECT_FALSE(load_fetch_cache(root_, r, lock(r)));
  EXPECT_FALSE(fs::exists(paths(r).bytes_path));
}

// The store a loader makes while it goes on with the bytes: in line, or with its flushes behind a
// scope, it ends alike (the files whole, the lock released, no temporary left, each failure the
// same warning) once the scope has waited.
TEST_F(FetchCache, StoresThatGoOnWithTheBytesEndAliveWhetherInLineOrBehind) {
  const FetchRequest whole = hrrr_request();
  const FetchRequest half = hrrr_request({"HGT:500 mb"});
  const auto bytes = payload(200000, 5);
  std::vector<std::string> warnings[2];
  for (const bool behind : {false, true}) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The metadata of `half` cannot be renamed into place: a folder that is not empty holds it.
    fs::create_directories(paths(half).metadata_path / "occupied");
    write_text(root_ / "plain", "x");
    {
      const core::WarningCollector collector(root_);
      std::optional<core::FlushBehindScope> scope;
      if (behind) scope.emplace(root_);
      for (const FetchRequest* r : {&whole, &half}) {
        FetchedBytes got = store_fetch_cache_or_warn(paths(*r), *r, fetched(bytes), lock(*r));
        EXPECT_EQ(got.bytes, bytes);
        EXPECT_EQ(got.bytes_sha256, core::sha256_hex(bytes));
        EXPECT_FALSE(got.fetch_cache_hit);
        EXPECT_EQ(got.bytes_path, paths(*r).bytes_path);
      }
      // An entry whose folder cannot be made, with no lock.
      const FetchCachePaths blocked = *fetch_cache_paths(root_ / "plain", whole);
      EXPECT_EQ(store_fetch_cache_or_warn(blocked, whole, fetched(bytes), std::nullopt).bytes, bytes);
      if (scope) scope->wait();
      // A failure met behind is reported when it is met, so the order may differ.
      warnings[behind] = collector.texts();
      std::sort(warnings[behind].begin(), warnings[behind].end());
    }
    for (const FetchRequest* r : {&whole, &half}) {
      EXPECT_FALSE(fs::exists(fetch_lock_path(paths(*r).bytes_path))) << behind;
      EXPECT_EQ(entry_names(*r), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"})) << behind;
      EXPECT_EQ(read_bytes(paths(*r).bytes_path), bytes);
    }
    auto hit = load_fetch_cache(root_, whole);
    ASSERT_TRUE(hit) << behind;
    EXPECT_EQ(hit->bytes, bytes);
    EXPECT_FALSE(load_fetch_cache(root_, half));
  }
  ASSERT_EQ(warnings[0].size(), 2u);
  EXPECT_EQ(warnings[1], warnings[0]);
  EXPECT_EQ(warnings[0][0], fmt::format("fetch cache: could not store {}: cache error: Is a directory (os error 21); "
                                        "the fetched bytes are used",
                                        paths(half).bytes_path.string()));
  EXPECT_TRUE(warnings[0][1].find("/plain/") != std::string::npos) << warnings[0][1];
  EXPECT_TRUE(warnings[0][1].find("Not a directory (os error 20)") != std::string::npos) << warnings[0][1];
}

// A fetch that took its digest as its bytes arrived hands it to the store: the record is the
// one a store that hashes the bytes itself writes, the entry answers the next load, and a store
// that cannot be written still hands the digest on with the bytes. The memo is no part of a
// fetch's equality.
TEST_F(FetchCache, AStoreRecordsTheDigestAFetchTookOnTheWay) {
  const FetchRequest r = hrrr_request();
  const auto bytes = payload(70000, 3);
  SourceFetch with_digest = fetched(bytes);
  with_digest.bytes_sha256 = core::sha256_hex(bytes);
  EXPECT_EQ(with_digest, fetched(bytes));

  const FetchedBytes plain = store(r, fetched(bytes));
  const std::string plain_record = read_text(paths(r).metadata_path);
  fs::remove_all(root_);
  const FetchedBytes memo = store(r, with_digest);
  EXPECT_EQ(memo, plain);
  EXPECT_EQ(memo.bytes_sha256, core::sha256_hex(bytes));
  EXPECT_EQ(read_text(paths(r).metadata_path), plain_record);
  EXPECT_EQ(read_bytes(paths(r).bytes_path), bytes);
  auto hit = load_fetch_cache(root_, r);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->bytes, bytes);

  write_text(root_ / "plain", "x");
  const core::WarningCollector collector(root_);
  const FetchCachePaths blocked = *fetch_cache_paths(root_ / "plain", r);
  const FetchedBytes unstored = store_fetch_cache_or_warn(blocked, r, with_digest, std::nullopt);
  EXPECT_EQ(unstored.bytes, bytes);
  EXPECT_EQ(unstored.bytes_sha256, core::sha256_hex(bytes));
  EXPECT_EQ(collector.texts().size(), 1u);
}

TEST_F(FetchCache, MappedHitsHoldTheEntrysBytesAsTheyWere) {
  const FetchRequest r = hrrr_request();
  const auto bytes = payload(70000, 7);
  EXPECT_FALSE(load_fetch_cache_mapped(root_, r));
  store(r, fetched(bytes));
  auto mapped = load_fetch_cache_mapped(root_, r);
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->fetched.bytes.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(mapped->bytes.begin(), mapped->bytes.end()), bytes);
  FetchedBytes read = *load_fetch_cache(root_, r);
  EXPECT_EQ(mapped->fetched.bytes_sha256, read.bytes_sha256);
  read.bytes.clear();
  EXPECT_EQ(mapped->fetched, read);

  // A store that replaces the entry leaves a mapping taken before it whole.
  store(r, fetched(payload(70000, 8)));
  EXPECT_EQ(std::vector<std::uint8_t>(mapped->bytes.begin(), mapped->bytes.end()), bytes);

  // Bytes damaged in place: a miss, left where it is (no lock is held).
  {
    std::fstream f(paths(r).bytes_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x5a');
  }
  EXPECT_FALSE(load_fetch_cache_mapped(root_, r));
  EXPECT_EQ(entry_names(r), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));
}

// Processes that share one cache root, fetching from the local HTTP server.
class FetchCacheProcesses : public download::testing::ServedFolder {
 protected:
  void SetUp() override {
    ServedFolder::SetUp();
    cache_ = scratch_ / "cache";
  }

  // What the loader does on its cached route: look, lock, look again, fetch, store.
  static std::optional<FetchedBytes> cached_fetch(const fs::path& cache, const FetchRequest& r,
                                                  const std::string& url) {
    if (auto hit = load_fetch_cache(cache, r)) return hit;
    FetchLockTiming timing;
    timing.poll = 20ms;
    auto lock = acquire_fetch_lock(cache, r, timing);
    if (!lock) return std::nullopt;
    if (auto hit = load_fetch_cache(cache, r, *lock)) return hit;
    auto bytes = download::download_bytes(client(), url);
    if (!bytes) return std::nullopt;
    auto stored = store_fetch_cache(cache, r, fetched(std::move(*bytes), url));
    release_fetch_lock(std::move(*lock));
    if (!stored) return std::nullopt;
    return *stored;
  }

  fs::path cache_;
};

struct WorkerReport {
  char ok;
  char hit;
  char digest[64];
};

TEST_F(FetchCacheProcesses, ProcessesRacingForOneEntryFetchItOnce) {
  const auto bytes = payload(300000, 7);
  std::ofstream(*root_ / "race.grib2", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string path = "/slow/400/100/race.grib2";
  const std::string url = other(path);
  const FetchRequest r = hrrr_request();

  constexpr int kProcesses = 4, kThreadsEach = 2;
  int go[2], reports[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(reports), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      ::close(reports[0]);
      char start;
      (void)!::read(go[0], &start, 1);  // every process starts when the parent closes the pipe
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreadsEach; ++t) {
        threads.emplace_back([&] {
          WorkerReport report{};
          if (auto got = cached_fetch(cache_, r, url)) {
            report.ok = 1;
            report.hit = got->fetch_cache_hit ? 1 : 0;
            const std::string digest = core::sha256_hex(got->bytes);
            std::copy(digest.begin(), digest.end(), report.digest);
          }
          (void)!::write(reports[1], &report, sizeof report);
        });
      }
      for (auto& t : threads) t.join();
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(reports[1]);
  ::close(go[1]);
  std::vector<WorkerReport> seen;
  for (WorkerReport report; ::read(reports[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);) {
    seen.push_back(report);
  }
  ::close(reports[0]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  EXPECT_EQ(server_->count(path), 1);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreadsEach));
  int fetches = 0;
  for (const WorkerReport& report : seen) {
    EXPECT_EQ(report.ok, 1);
    EXPECT_EQ(std::string(report.digest, 64), core::sha256_hex(bytes));
    fetches += report.hit ? 0 : 1;
  }
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(fs::exists(fetch_lock_path(fetch_cache_paths(cache_, r)->bytes_path)));
}

TEST_F(FetchCacheProcesses, AHolderKilledInTheMiddleOfAStoreLeavesNoPartialEntry) {
  const FetchRequest r = hrrr_request();
  const FetchCachePaths entry = *fetch_cache_paths(cache_, r);
  // Two versions of one size: bytes of one beside the metadata of the other pass the length
  // check and must fail the digest.
  const auto a = payload(4 << 20, 1), b = payload(4 << 20, 2), c = payload(1000, 3);
  for (int delay_ms : {0, 15, 40, 70, 110}) {
    SCOPED_TRACE(delay_ms);
    fs::remove_all(cache_);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto lock = acquire_fetch_lock(cache_, r);
      if (!lock) ::_exit(1);
      (void)!::write(ready[1], "1", 1);
      for (bool first = true;; first = !first) (void)store_fetch_cache(cache_, r, fetched(first ? a : b));
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const fs::path lock_path = fetch_lock_path(entry.bytes_path);
    EXPECT_TRUE(read_text(lock_path).starts_with(fmt::format("pid={} ", child)));
    const auto whole = [&](const std::optional<FetchedBytes>& hit) {
      return !hit || hit->bytes == a || hit->bytes == b;
    };
    EXPECT_TRUE(whole(load_fetch_cache(cache_, r)));

    // The dead holder's lock is taken over at once, and what it left is a whole entry or none.
    FetchLockTiming timing;
    timing.wait_limit = 5s;
    const auto start = std::chrono::steady_clock::now();
    auto lock = acquire_fetch_lock(cache_, r, timing);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(read_text(lock_path), fetch_lock_text(r));
    EXPECT_TRUE(whole(load_fetch_cache(cache_, r, *lock)));
    if (fs::exists(entry.bytes_path)) {
      EXPECT_EQ(fs::file_size(entry.bytes_path), a.size());
    }

    ASSERT_TRUE(store_fetch_cache(cache_, r, fetched(c)).has_value());
    release_fetch_lock(std::move(*lock));
    auto hit = load_fetch_cache(cache_, r);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->bytes, c);
    EXPECT_FALSE(fs::exists(lock_path));
  }
}

}  // namespace
}  // namespace velmor::io
