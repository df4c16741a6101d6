/*
 * Checks the GRIB decoders of windowed hourly inputs and the loaders built on them. A Python
 * script writes small GRIB2 files together with their reference values, and the decoded fields
 * must equal those exactly. The loader tests then wrap the same files as finished fetches, so
 * hours that are missing, failed or without a message can be set up without a server. The last
 * suite runs plan, fetch and decode against a served model world, twice over one cache root, so
 * that the second pass meets what the first one stored.
 */
#include "velmor/products/windowed/hourly_inputs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../../support/model_world.hpp"
#include "../../io/field_peer.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/windowed/payload_cache.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using F = WindowedInputFamily;

// The files are made once and shared by the tests of the suite through the static folder. Tests
// that need a cache put it in a subfolder of their own, which goes away with the rest at teardown.
class WindowedHourlyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / fmt::format("velmor_windowed_hourly_{}", ::getpid());
    const std::string command = fmt::format("python3 '{}/tests/fixtures/products/gen_windowed_hourly.py' '{}'",
                                            VELMOR_SOURCE_DIR, dir_.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::vector<std::uint8_t> bytes(const std::string& name) {
    return io::read_file_bytes(dir_ / (name + ".grib2"));
  }
  // ecCodes' codes_get_values of message m.
  static std::vector<double> peer(const std::string& name, std::size_t m) {
    // The reference file is bare 8-byte doubles in the host's byte order, without a header, so its
    // size alone gives the number of values.
    const std::vector<std::uint8_t> raw = io::read_file_bytes(dir_ / fmt::format("{}.{}.f64", name, m));
    std::vector<double> out(raw.size() / 8);
    // The bytes are copied rather than read through a double pointer, which aliasing rules would
    // not allow.
    std::memcpy(out.data(), raw.data(), out.size() * 8);
    return out;
  }
  static inline fs::path dir_;
};

// Values of a grid scanned south to north, north row first as the loaders keep them.
std::vector<double> north_first(const std::vector<double>& v, std::size_t nx, std::size_t ny) {
  // With nx = 5 and ny = 4, output row 0 is filled from v[15] to v[19], the last row stored, and
  // output row 3 from v[0] to v[4]. Columns keep their order.
  std::vector<double> out(v.size());
  for (std::size_t row = 0; row < ny; ++row) {
    for (std::size_t col = 0; col < nx; ++col) out[row * nx + col] = v[(ny - 1 - row) * nx + col];
  }
  return out;
}
// The HRRR corner of the model world: 48 x 32, scanned south to north.
std::vector<double> hrrr(const std::vector<double>& v) { return north_first(v, 48, 32); }

// Equality is exact, with no tolerance, so a missing value held as NaN would fail even against
// NaN. The sizes are compared first because the loop indexes both vectors. A failure here ends
// this helper, not the test that called it.
void expect_same(const std::vector<double>& ours, const std::vector<double>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << i;
}

TEST_F(WindowedHourlyFiles, PrecipitationWindowsInEveryTimeUnit) {
  // Hours: 1 h and 6 h kept; a second 1 h skipped; minutes and days take the requested hour
  // (6, already held by the run total, so skipped; 4 when asked at hour 4).
  auto r = decode_windowed_field_list(F::Apcp, bytes("apcp"), 6);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->fields.size(), 2u);
  EXPECT_EQ(r->fields[0].window_hours, 1);
  expect_same(r->fields[0].values, hrrr(peer("apcp", 0)));
  EXPECT_EQ(r->fields[1].window_hours, 6);
  expect_same(r->fields[1].values, hrrr(peer("apcp", 1)));
  r = decode_windowed_field_list(F::Apcp, bytes("apcp"), 4);
  ASSERT_TRUE(r);
  // The list follows window length rather than message order: message 3 comes out at index 1,
  // where the 6-hour field of message 1 stood when hour 6 was asked for.
  ASSERT_EQ(r->fields.size(), 3u);
  EXPECT_EQ(r->fields[1].window_hours, 4);
  expect_same(r->fields[1].values, hrrr(peer("apcp", 3)));  // the minutes message, first with hour 4
  r = decode_windowed_field_list(F::Apcp, bytes("apcp_plain"), 9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields[0].window_hours, 9);
  // A file without the message: the hour and the message are named.
  EXPECT_EQ(decode_windowed_field_list(F::Apcp, bytes("wind"), 1).error(),
            "no APCP surface accumulation fields were found in subset: the f001 file has no APCP:surface message");
}

TEST_F(WindowedHourlyFiles, UpdraftHelicityWindAndSnapshots) {
  auto uh = decode_windowed_field_list(F::Uh25, bytes("uh"), 6);
  ASSERT_TRUE(uh) << uh.error();
  ASSERT_EQ(uh->fields.size(), 2u);
  expect_same(uh->fields[0].values, hrrr(peer("uh", 0)));
  EXPECT_EQ(uh->fields[1].window_hours, 6);
  expect_same(uh->fields[1].values, hrrr(peer("uh", 1)));
  // Precipitation falls back on the requested hour when a window is not given in hours. Updraft
  // helicity does not: this file fails as a whole, although the requested hour is the same 6 as
  // above.
  EXPECT_EQ(decode_windowed_field_list(F::Uh25, bytes("uh_minutes"), 6).error(),
            "native UH message missing hourly max-window metadata");

  auto wind = decode_windowed_field_list(F::Wind10mMax, bytes("wind"), 6);
  ASSERT_TRUE(wind) << wind.error();
  // One field comes out, and it is that of message 0.
  ASSERT_EQ(wind->fields.size(), 1u);
  expect_same(wind->fields[0].values, hrrr(peer("wind", 0)));
  EXPECT_EQ(decode_windowed_field_list(F::Wind10mMax, bytes("wind_none"), 6).error(),
            "no native 10 m wind max fields were found in subset: the f006 file has no WIND:10 m above ground "
            "message");

  // Rows stored south to north come out north first; the last temperature wins.
  auto s = decode_windowed_snapshot(bytes("snapshot"));
  ASSERT_TRUE(s) << s.error();
  const auto flipped = [](const std::vector<double>& v) { return north_first(v, 5, 4); };
  // The numbers are message positions in the file, so the temperature kept is the fourth message
  // and not an earlier one.
  expect_same(*s->temperature_2m, flipped(peer("snapshot", 3)));
  expect_same(*s->relative_humidity_2m, flipped(peer("snapshot", 1)));
  expect_same(*s->dewpoint_2m, flipped(peer("snapshot", 2)));
  s = decode_windowed_snapshot(bytes("snapshot_t_only"));
  ASSERT_TRUE(s);
  // A field that is absent is an empty optional and no error, as long as another of the three was
  // found. Only a file with none of them fails, as the next check shows.
  EXPECT_FALSE(s->relative_humidity_2m);
  EXPECT_FALSE(s->dewpoint_2m);
  EXPECT_EQ(decode_windowed_snapshot(bytes("apcp_plain")).error(),
            "no native 2 m temperature/RH/dewpoint fields were found in subset");
  // A GRIB2 header that announces a message of 99 bytes when the buffer holds 16. The decode has
  // to return an error instead of reading past the end.
  const std::vector<std::uint8_t> damaged = {'G', 'R', 'I', 'B', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 99};
  EXPECT_FALSE(decode_windowed_snapshot(damaged));
}

// Fetch results holding the given files as the HRRR "sfc" fetches of their hours.
LoadedBundles fetched_hours(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& files) {
  LoadedBundles out;
  for (const auto& [hour, data] : files) {
    const FetchKey key{core::ModelId::Hrrr, {"20240301", 0}, hour, std::nullopt, "sfc"};
    io::FetchRequest request{{core::ModelId::Hrrr, {"20240301", 0}, hour, "sfc"}, {"APCP:surface"}, {}, {}};
    io::FetchedBytes fetched{"https://example.test/f", data, core::SourceId::Aws, {}, {}, false};
    // The file's bytes are held twice, in the fetch result and in the bundle's own storage buffer.
    out.fetched.emplace(key, FetchedBundle{key, 7, request, fetched, core::StorageBuffer::copy_of(data)});
  }
  out.fetch_errors.emplace(FetchKey{core::ModelId::Hrrr, {"20240301", 0}, 5, std::nullopt, "sfc"}, "HTTP 404");
  return out;
}

TEST_F(WindowedHourlyFiles, CachedLoaderStoresAndReadsBackPerHour) {
  const fs::path root = dir_ / "cache_root";
  const WindowedBatchContext context{root, true, core::ModelId::Hrrr, 6};
  const LoadedBundles results = fetched_hours({{6, bytes("apcp")}, {3, bytes("wind")}});
  // Each hour is in a different state: 3 was fetched but has no precipitation, 4 was never
  // planned, 5 failed to fetch and 6 is good. Every one gets its own entry in the results, so a
  // bad hour does not take the good one down.
  const WindowedHours hours = {3, 4, 5, 6};
  const auto first = load_windowed_apcp(&results, context, hours);
  ASSERT_EQ(first.hour_results.size(), 4u);
  EXPECT_EQ(first.hour_results.at(3).error(),
            "no APCP surface accumulation fields were found in subset: the f003 file has no APCP:surface message");
  EXPECT_EQ(first.hour_results.at(4).error(), "planner missed windowed hour 4");
  EXPECT_EQ(first.hour_results.at(5).error(), "hour 5 fetch failed: HTTP 404");
  ASSERT_TRUE(first.hour_results.at(6));
  EXPECT_EQ(first.hour_results.at(6)->fields.size(), 2u);
  // Records follow the fetch and not the decode: hour 3 has one although its decode failed, while
  // hours 4 and 5 have none. They come in hour order, though hour 6 was listed first.
  ASSERT_EQ(first.fetch_records.size(), 2u);
  EXPECT_EQ(first.fetch_records[0].forecast_hour, 3);
  EXPECT_EQ(first.fetch_records[1].record.bytes_sha256, core::sha256_hex(bytes("apcp")));
  // Two fetched hours of 7 ms each; hours 4 and 5 add nothing.
  EXPECT_EQ(first.fetch_ms, 14u);
  // The keys differ only in their hour and the map is ordered, so its last element is hour 6. The
  // path is asked of the cache's own function, from the same request the loader sees.
  const PayloadEntry entry = *decoded_cache_path(root, results.fetched.rbegin()->second.fetch_request, "windowed_apcp");
  EXPECT_TRUE(fs::exists(entry.path));
  // The second load reads the entry of hour 6: the same payload.
  const auto second = load_windowed_apcp(&results, context, {6});
  EXPECT_EQ(second.hour_results.at(6), first.hour_results.at(6));
  // No results at all.
  const auto none = load_windowed_uh25(nullptr, context, {2});
  // Without any results the text differs from that of an hour missing among existing results,
  // "planner missed windowed hour 4" above.
  EXPECT_EQ(none.hour_results.at(2).error(), "planner produced no bundles for hour 2");
  EXPECT_TRUE(none.fetch_records.empty());
  // Nothing planned for four empty sets.
  EXPECT_FALSE(
      plan_windowed_input_fetches(context, {core::ModelId::Hrrr, {"20240301", 0}, std::nullopt}, {}, {}, {}, {}));
  EXPECT_EQ(windowed_input_product(core::ModelId::Gfs), "pgrb2.0p25");
}

// A cache that cannot store or read the hour's entry costs a decode, never the payload: each
// failure is one warning naming the entry.
TEST_F(WindowedHourlyFiles, AnEntryThatCannotBeStoredOrReadIsAWarningAndTheDecodeIsUsed) {
  const fs::path root = dir_ / "failing_cache";
  const WindowedBatchContext context{root, true, core::ModelId::Hrrr, 6};
  const LoadedBundles results = fetched_hours({{6, bytes("apcp")}});
  const WindowedBatchContext uncached{dir_ / "unused", false, core::ModelId::Hrrr, 6};
  // The reference payload is decoded with the cache switched off, so neither blocked entry below
  // can affect it.
  const auto want = load_windowed_apcp(&results, uncached, {6}).hour_results.at(6);
  ASSERT_TRUE(want);
  const PayloadEntry entry = *decoded_cache_path(root, results.fetched.begin()->second.fetch_request, "windowed_apcp");
  struct Case {
    const char* name;
    // Leaves the entry's folder, or the entry, in the way.
    void (*block)(const fs::path& entry);
    // Each text has a {} where the entry's path goes, since the path is known only at run time.
    // Their order is the order in which the warnings must come.
    std::vector<const char*> warnings;
  };
  const Case cases[] = {
      {"folder blocked by a file",
       [](const fs::path& e) {
         // Only the grandparent is made. A regular file then takes the name of the entry's folder,
         // so the store fails on its way to the entry with "Not a directory".
         fs::create_directories(e.parent_path().parent_path());
         std::ofstream(e.parent_path()) << "x";
       },
       {"decoded-payload cache: could not store {}: cache error: Not a directory (os error 20); the decoded data are "
        "used"}},
      {"entry that is a folder",
       [](const fs::path& e) { fs::create_directories(e / "inside"); },
       // and then the store cannot replace it either
       {"decoded-payload cache: could not read {}: cache error: Is a directory (os error 21); decoding the fetched "
        "bytes instead",
        "decoded-payload cache: could not store {}: cache error: Is a directory (os error 21); the decoded data are "
        "used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root, because a file or folder left by the one before would
    // block the entry in the wrong way.
    fs::remove_all(root);
    c.block(entry.path);
    // A new collector for each case, in place before the load, keeps one case's warnings out of
    // the next one's comparison.
    const core::WarningCollector warnings(root);
    const auto got = load_windowed_apcp(&results, context, {6});
    EXPECT_EQ(got.hour_results.at(6), want);
    std::vector<std::string> want_warnings;
    // The text comes from the table and is no compile-time constant, so fmt has to be told to
    // parse it at run time.
    for (const char* w : c.warnings) want_warnings.push_back(fmt::format(fmt::runtime(w), entry.path.string()));
    EXPECT_EQ(warnings.texts(), want_warnings);
  }
}

}  // namespace
}  // namespace velmor::products

namespace velmor::products {
namespace {

// Describes the world the suite below serves: one HRRR run at 23 UTC with files for hours 1 and 2
// only. The test relies on hour 3 being absent.
struct HourlyWorld {
  static constexpr const char* name = "windowed_hourly";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:1,2:aws"}; }
};

class WindowedHourlyWorld : public velmor::testing::ModelWorldSuite<HourlyWorld> {};

TEST_F(WindowedHourlyWorld, OneFetchPerHourWithTheUnionOfSelectorsThenCachedDecodes) {
  const WindowedBatchContext context{world_->root() / "cache", true, core::ModelId::Hrrr, 2};
  const WindowedRun run{core::ModelId::Hrrr, {"20240301", 23}, core::SourceId::Aws};
  // Pass 0 fetches and decodes with an empty cache. Pass 1 repeats the same calls and must give
  // the same payloads with its fetches answered from the cache.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The request count checked below is that of one pass, so it must not carry over from the pass
    // before.
    world_->server().reset();
    const auto results = plan_windowed_input_fetches(context, run, {}, {2}, {}, {1, 2});
    ASSERT_TRUE(results);
    // Updraft helicity asks for hour 2 and the snapshot for hours 1 and 2. That makes three wishes
    // but two bundles, since both products share the fetch of hour 2.
    ASSERT_EQ(results->plan.bundles.size(), 2u);
    ASSERT_EQ(results->fetched.size(), 2u)
        << (results->fetch_errors.empty() ? "" : results->fetch_errors.begin()->second);
    const FetchedBundle* two = find_windowed_hour_fetch(*results, 2, "sfc");
    ASSERT_NE(two, nullptr);
    for (const char* selector :
         {"UPHL", "MXUPHL", "TMP:2 m above ground", "RH:2 m above ground", "DPT:2 m above ground"}) {
      EXPECT_NE(
          std::find(two->fetch_request.variable_patterns.begin(), two->fetch_request.variable_patterns.end(), selector),
          two->fetch_request.variable_patterns.end())
          << selector;
    }
    const FetchedBundle* one = find_windowed_hour_fetch(*results, 1, "sfc");
    ASSERT_NE(one, nullptr);
    // Hour 1 is wanted by the snapshot alone, so its request must not carry the updraft-helicity
    // selector that hour 2 has.
    EXPECT_EQ(std::count(one->fetch_request.variable_patterns.begin(), one->fetch_request.variable_patterns.end(),
                         std::string("UPHL")),
              0);
    const std::string file = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf02.grib2";
    EXPECT_EQ(world_->count(file + ".idx"), pass == 0 ? 1 : 0);
    EXPECT_EQ(two->fetched.fetch_cache_hit, pass == 1);

    // Told of each hour once its file has served it, in hour order, while the file still holds
    // its bytes; the hour's fetch as the results hold it.
    std::vector<std::pair<std::uint16_t, bool>> served;
    const auto snapshot = load_windowed_surface_snapshot(&*results, context, {1, 2}, [&](const FetchedBundle& done) {
      // Addresses are compared, not contents: the callback must be handed the very object inside
      // the results, not a copy.
      EXPECT_EQ(&done, find_windowed_hour_fetch(*results, done.fetch_key.forecast_hour, "sfc"));
      // Whether the bytes are there has to be noted during the callback, as that is the moment the
      // promise covers.
      served.emplace_back(done.fetch_key.forecast_hour, !done.bytes.empty());
    });
    EXPECT_EQ(served, (std::vector<std::pair<std::uint16_t, bool>>{{1, true}, {2, true}}));
    ASSERT_EQ(snapshot.fetch_records.size(), 2u);
    for (std::uint16_t h : {1, 2}) {
      ASSERT_TRUE(snapshot.hour_results.at(h)) << snapshot.hour_results.at(h).error();
      EXPECT_EQ(snapshot.hour_results.at(h)->temperature_2m->size(), 48u * 32u);
      EXPECT_TRUE(snapshot.hour_results.at(h)->dewpoint_2m);
    }
    EXPECT_EQ(snapshot.fetch_records[1].resolved_source, core::SourceId::Aws);
    EXPECT_EQ(snapshot.fetch_records[1].resolved_family, "sfc");
    EXPECT_EQ(snapshot.fetch_records[1].fetch_cache_hit, pass == 1);
    // The world's HRRR files hold no updraft helicity.
    const auto uh = load_windowed_uh25(&*results, context, {2});
    EXPECT_EQ(uh.hour_results.at(2).error(),
              "no native 2-5 km UH max fields were found in subset: the f002 file has no UPHL or MXUPHL message");
    // Precipitation hours the results hold are read from them; hour 3 is planned anew, and the
    // world has no file for it.
    const auto apcp = load_windowed_apcp_hours(&*results, context, run, {2, 3});
    ASSERT_EQ(apcp.hour_results.size(), 2u);
    EXPECT_EQ(apcp.hour_results.at(2).error(),
              "no APCP surface accumulation fields were found in subset: the f002 file has no APCP:surface message");
    // A search from position 0 that returns 0 means the text starts with the prefix. The rest is
    // the fetch's own error and is left open.
    EXPECT_EQ(apcp.hour_results.at(3).error().rfind("hour 3 fetch failed: ", 0), 0u) << apcp.hour_results.at(3).error();
    // The newly planned hour 3 got no file, so it leaves an error but no fetch record.
    ASSERT_EQ(apcp.fetch_records.size(), 1u);
    EXPECT_EQ(apcp.fetch_records[0].forecast_hour, 2);
  }
  // The path is derived from the fetch request, whose selectors follow from the hour sets, so the
  // plan repeats the sets used in the loop. Its results are a temporary that the found pointer
  // looks into. They last until the end of this statement, and only the entry is kept.
  const PayloadEntry entry = *decoded_cache_path(
      context.cache_root,
      find_windowed_hour_fetch(*plan_windowed_input_fetches(context, run, {}, {2}, {}, {1, 2}), 2, "sfc")
          ->fetch_request,
      "windowed_surface_snapshot");
  EXPECT_TRUE(std::filesystem::exists(entry.path));
}

}  // namespace
}  // namespace velmor::products
