// The fetch-decode runtime against the model-file world and the local server: one fetch per
// distinct file with the union of its patterns, failures isolated per file and per bundle,
// fetch waves on the NOAA server of three, a thread that cannot start or a worker that throws
// ending nothing else; the planned bundles decoded and checked against their hour's grid.
#include "velmor/products/runtime/fetch_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "../../support/model_world.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/products/runtime/bundle_load.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using core::ModelId;
using core::SourceId;
using Texts = std::vector<std::string>;
constexpr BundleKind kSurface = BundleKind::SurfaceAnalysis;
constexpr BundleKind kPressure = BundleKind::PressureAnalysis;
constexpr BundleKind kNative = BundleKind::NativeAnalysis;

const std::string kGfs6 = "aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006";

std::string nomads_hrrr(int hour) {
  return fmt::format("nomads/pub/data/nccf/com/hrrr/prod/hrrr.20240301/conus/hrrr.t23z.wrfsfcf{:02}.grib2", hour);
}
std::string aws_hrrr(int hour) {
  return fmt::format("aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf{:02}.grib2", hour);
}
std::string aws_hrrr_prs(int hour) {
  return fmt::format("aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfprsf{:02}.grib2", hour);
}

struct Ask {
  BundleKind kind = kSurface;
  std::uint16_t hour = 6;
  std::optional<std::string> family;
};

FetchPlan plan_of(ModelId model, core::CycleSpec cycle, std::optional<SourceId> source, const std::vector<Ask>& asks) {
  FetchPlanBuilder b{.cycle = std::move(cycle),
                     .forecast_hour = asks.empty() ? std::uint16_t{0} : asks[0].hour,
                     .source = source,
                     .model = model};
  for (const Ask& a : asks) plan_bundle_fetch(b, {std::nullopt, a.hour, a.kind}, a.family);
  return finish_fetch_plan(std::move(b));
}

FetchPlan gfs_plan(std::optional<SourceId> source, const std::vector<Ask>& asks) {
  return plan_of(ModelId::Gfs, {"20240301", 0}, source, asks);
}

FetchPlan hrrr_hours(std::optional<SourceId> source, int hours) {
  std::vector<Ask> asks;
  for (int h = 0; h < hours; ++h) asks.push_back({kSurface, static_cast<std::uint16_t>(h), "derived"});
  return plan_of(ModelId::Hrrr, {"20240301", 23}, source, asks);
}

// Watches the waves: every thread start, every worker's begin and end, and how many workers
// were alive at once. A worker waits until `gate` threads have been started (or a while), so
// the workers of one wave provably run side by side and a wave that started too few threads
// shows as a worker that met fewer companions than it should.
class WaveWatch {
 public:
  WaveWatch(std::size_t gate, std::size_t total) : gate_(gate), total_(total) {}

  FetchWorkerHooks hooks() {
    FetchWorkerHooks h;
    h.start_thread = [this](std::function<void()> body) {
      {
        std::lock_guard lock(mu_);
        events_.push_back("start");
        ++started_;
      }
      cv_.notify_all();
      return std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lock(mu_);
        events_.push_back("end");
        --alive_;
      });
    };
    h.before_fetch = [this](const FetchKey&) {
      std::unique_lock lock(mu_);
      ++alive_;
      ++entered_;
      max_alive_ = std::max(max_alive_, alive_);
      cv_.notify_all();
      // A barrier on the workers that reached their fetch, not on the threads started: a
      // released worker could otherwise end before the last of its wave is counted alive.
      const std::size_t wave_end = std::min(((entered_ + gate_ - 1) / gate_) * gate_, total_);
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= wave_end; });
    };
    return h;
  }

  // The events as "s"/"e" letters, e.g. "sssee e…".
  std::string trace() const {
    std::string t;
    for (const auto& e : events_) t += e[0];
    return t;
  }
  std::size_t max_alive() const { return max_alive_; }
  std::size_t started() const { return started_; }

 private:
  std::size_t gate_;
  std::size_t total_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::size_t started_ = 0;
  std::size_t alive_ = 0;
  std::size_t entered_ = 0;
  std::size_t max_alive_ = 0;
};

struct RuntimeWorld {
  static constexpr const char* name = "runtime";
  static std::vector<std::string> runs() {
    return {"gfs:20240301:00:6:aws", "hrrr:20240301:23:0,1,2,3,4,5,6:nomads,aws"};
  }
};

class Runtime : public velmor::testing::ModelWorldSuite<RuntimeWorld> {
 protected:
  void SetUp() override {
    ModelWorldSuite::SetUp();
    options_.cache_root =
        world_->root() / ("cache_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // GET requests of the whole file (no Range header) for a served file.
  static int whole_gets(std::string_view rel) {
    const std::string path = velmor::testing::ModelWorld::path_of(rel);
    int n = 0;
    for (const std::string& line : world_->server().log()) {
      if (line.find("\tGET\t" + path + "\t-") != std::string::npos) ++n;
    }
    return n;
  }
  LoadOptions options_;
};

TEST_F(Runtime, OneFileOfBothKindsIsFetchedOnceWithTheUnionOfPatternsAndDecodedThroughTheCache) {
  const FetchPlan plan = gfs_plan(SourceId::Aws, {{kSurface}, {kPressure}});
  ASSERT_EQ(plan.bundles.size(), 2u);
  bool started_a_thread = false;
  options_.hooks.start_thread = [&](std::function<void()> body) {
    started_a_thread = true;
    return std::thread(std::move(body));
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    world_->server().reset();
    const LoadedBundles loaded = load_planned_bundles(plan, options_);
    ASSERT_EQ(loaded.fetched.size(), 1u);
    EXPECT_TRUE(loaded.fetch_errors.empty());
    EXPECT_TRUE(loaded.bundle_errors.empty()) << loaded.bundle_errors.begin()->second;
    const FetchedBundle& f = loaded.fetched.begin()->second;
    // The surface candidates, then the pressure candidates not already listed.
    Texts union_ = grib_selector_candidates(ModelId::Gfs, kSurface, "pgrb2.0p25");
    for (const auto& p : grib_selector_candidates(ModelId::Gfs, kPressure, "pgrb2.0p25")) push_unique_string(union_, p);
    EXPECT_EQ(f.fetch_request.variable_patterns, union_);
    EXPECT_EQ(f.fetch_request.source_override, SourceId::Aws);
    EXPECT_EQ(f.bytes, f.fetched.bytes);
    EXPECT_TRUE(loaded.fetch_ms_total == f.fetch_ms);
    EXPECT_EQ(f.fetched.fetch_cache_hit, run == 1);
    // One inventory read on the first call, none on the second.
    EXPECT_EQ(world_->count(kGfs6 + ".idx"), run == 0 ? 1 : 0);
    ASSERT_EQ(loaded.surface_bundles.size(), 1u);
    ASSERT_EQ(loaded.pressure_bundles.size(), 1u);
    const DecodedSurfaceFamily& s = loaded.surface_bundles.begin()->second;
    const DecodedPressureFamily& p = loaded.pressure_bundles.begin()->second;
    EXPECT_EQ(s.from_payload_cache, run == 1);
    EXPECT_EQ(p.from_payload_cache, run == 1);
    EXPECT_EQ(p.decode_shape.has_value(), run == 0);
    EXPECT_EQ(s.fields.nx, 41u);
    EXPECT_EQ(p.fields.temperature_c_3d.size(), 41u * 41u * p.fields.pressure_levels_hpa.size());
    EXPECT_EQ(loaded.model, ModelId::Gfs);
    EXPECT_EQ(loaded.plan.bundles, plan.bundles);
  }
  // One file: fetched on the calling thread.
  EXPECT_FALSE(started_a_thread);
}

// Held once, a fetched file's bytes are the decoders' buffer alone, yet the file's record and
// the decoded bundles are those of a load that holds two copies: on a download, on a fetch-cache
// hit (whose checked digest the record takes) and without the cache.
TEST_F(Runtime, SingleCopyKeepsRecordsAndDecodes) {
  const FetchPlan plan = gfs_plan(SourceId::Aws, {{kSurface}, {kPressure}});
  for (const bool use_cache : {true, false}) {
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(::testing::Message() << "cache " << use_cache << " run " << run);
      options_.use_cache = use_cache;
      options_.single_copy = false;
      const LoadedBundles two = load_planned_bundles(plan, options_);
      options_.single_copy = true;
      const LoadedBundles one = load_planned_bundles(plan, options_);
      ASSERT_EQ(two.fetched.size(), 1u);
      ASSERT_EQ(one.fetched.size(), 1u);
      const FetchedBundle& a = two.fetched.begin()->second;
      const FetchedBundle& b = one.fetched.begin()->second;
      EXPECT_TRUE(b.fetched.bytes.empty());
      EXPECT_FALSE(b.bytes.empty());
      EXPECT_EQ(b.bytes, a.fetched.bytes);
      EXPECT_EQ(b.fetched.bytes_sha256, core::sha256_hex(a.fetched.bytes));
      EXPECT_EQ(b.fetched.fetch_cache_hit, use_cache);
      // A hit hands on the digest it checked and a store the one it recorded; a download
      // without the cache has none to hand on.
      EXPECT_EQ(a.fetched.fetch_cache_hit, use_cache && run == 1);
      EXPECT_EQ(a.fetched.bytes_sha256, use_cache ? core::sha256_hex(a.fetched.bytes) : "");
      const InputFetchRecord want = build_input_fetch_record("sfc", {"prs"}, a.fetch_request, a.fetched);
      EXPECT_EQ(want.bytes_sha256, core::sha256_hex(a.fetched.bytes));
      EXPECT_EQ(fetched_bundle_record("sfc", {"prs"}, b), want);
      EXPECT_EQ(fetched_bundle_record("sfc", {"prs"}, a), want);
      ASSERT_EQ(one.surface_bundles.size(), 1u);
      ASSERT_EQ(one.pressure_bundles.size(), 1u);
      EXPECT_EQ(one.surface_bundles.begin()->second.fields, two.surface_bundles.begin()->second.fields);
      EXPECT_EQ(one.pressure_bundles.begin()->second.fields, two.pressure_bundles.begin()->second.fields);
    }
  }
}

TEST_F(Runtime, WithoutTheCacheNoPayloadIsWrittenAndResultsStillCarryTheirPath) {
  options_.use_cache = false;
  const LoadedBundles loaded = load_planned_bundles(gfs_plan(SourceId::Aws, {{kSurface}, {kPressure}}), options_);
  ASSERT_EQ(loaded.surface_bundles.size(), 1u);
  ASSERT_EQ(loaded.pressure_bundles.size(), 1u);
  EXPECT_EQ(loaded.surface_bundles.begin()->second.payload_path.filename(), "surface.bin");
  EXPECT_EQ(loaded.pressure_bundles.begin()->second.payload_path.filename(), "pressure.bin");
  EXPECT_FALSE(fs::exists(options_.cache_root));
}

TEST_F(Runtime, AFailingFileIsIsolatedAndItsTextReachesEveryBundleOfIt) {
  // f006 exists, f018 is not served, f1000 is out of range; the thermo-native requester makes
  // the f006 file whole.
  const FetchPlan plan = gfs_plan(SourceId::Aws, {{kSurface, 6},
                                                  {kNative, 6, "thermo-native:pgrb2.0p25"},
                                                  {kSurface, 18},
                                                  {kPressure, 18},
                                                  {kNative, 18},
                                                  {kSurface, 1000}});
  const LoadedBundles loaded = load_planned_bundles(plan, options_);
  ASSERT_EQ(loaded.fetched.size(), 1u);
  EXPECT_EQ(loaded.fetched.begin()->first.forecast_hour, 6);
  EXPECT_TRUE(loaded.fetched.begin()->second.fetch_request.variable_patterns.empty());
  EXPECT_EQ(whole_gets(kGfs6), 1);
  EXPECT_EQ(world_->count(kGfs6 + ".idx"), 0);
  ASSERT_EQ(loaded.fetch_errors.size(), 2u);
  const std::string& missing = loaded.fetch_errors.begin()->second;
  EXPECT_EQ(std::next(loaded.fetch_errors.begin())->second, "invalid forecast hour 1000");
  // Every bundle of a failed file carries the file's text, native ones too.
  std::size_t with_missing = 0;
  for (const auto& [key, text] : loaded.bundle_errors) {
    if (key.forecast_hour == 18) {
      EXPECT_EQ(text, missing);
      ++with_missing;
    }
  }
  EXPECT_EQ(with_missing, 3u);
  EXPECT_EQ(loaded.bundle_errors.size(), 4u);
  // The native bundle of the fetched file is in none of the maps.
  EXPECT_EQ(loaded.surface_bundles.size(), 1u);
  EXPECT_TRUE(loaded.pressure_bundles.empty());
  EXPECT_TRUE(loaded.fetch_ms_total == loaded.fetched.begin()->second.fetch_ms);
}

TEST_F(Runtime, SevenFilesOnTheNoaaServerRunInWavesOfThreeEachJoinedBeforeTheNext) {
  WaveWatch watch(3, 7);
  options_.hooks = watch.hooks();
  const LoadedBundles loaded = load_planned_bundles(hrrr_hours(SourceId::Nomads, 7), options_);
  EXPECT_EQ(loaded.fetched.size(), 7u);
  EXPECT_TRUE(loaded.fetch_errors.empty()) << loaded.fetch_errors.begin()->second;
  EXPECT_EQ(watch.trace(), "ssseeessseeese");
  EXPECT_EQ(watch.max_alive(), 3u);
  for (int h = 0; h < 7; ++h) {
    EXPECT_EQ(world_->count(nomads_hrrr(h)), 1) << h;
    EXPECT_EQ(world_->count(nomads_hrrr(h) + ".idx"), 0) << h;
  }
  for (const auto& [key, f] : loaded.fetched) EXPECT_TRUE(f.fetch_request.variable_patterns.empty());
}

TEST_F(Runtime, SevenFilesOfAnyOtherSourceRunAsOneWave) {
  for (std::optional<SourceId> source : {std::optional<SourceId>(SourceId::Aws), std::optional<SourceId>()}) {
    SCOPED_TRACE(source ? "aws" : "none");
    world_->server().reset();
    WaveWatch watch(7, 7);
    options_.hooks = watch.hooks();
    const LoadedBundles loaded = load_planned_bundles(hrrr_hours(source, 7), options_);
    EXPECT_EQ(loaded.fetched.size(), 7u);
    EXPECT_TRUE(loaded.fetch_errors.empty()) << loaded.fetch_errors.begin()->second;
    EXPECT_EQ(watch.trace(),
              "sssssss"
              "eeeeeee");
    EXPECT_EQ(watch.max_alive(), 7u);
    if (source) {
      for (int h = 0; h < 7; ++h) EXPECT_EQ(world_->count(aws_hrrr(h) + ".idx"), 1) << h;
    }
  }
}

TEST_F(Runtime, AThreadThatCannotStartFailsOnlyTheKeysNotFetched) {
  // The fifth start (the second of the second wave) fails: the four workers started are
  // joined and fetched; the rest carry the error. Then the same in one wave of other sources.
  struct Case {
    std::optional<SourceId> source;
    int fail_at;
    std::size_t fetched;
  };
  for (const Case& c : {Case{SourceId::Nomads, 5, 4}, Case{SourceId::Aws, 2, 1}}) {
    int calls = 0;
    options_.hooks.start_thread = [&](std::function<void()> body) {
      if (++calls == c.fail_at)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    const LoadedBundles loaded = load_planned_bundles(hrrr_hours(c.source, 7), options_);
    EXPECT_EQ(calls, c.fail_at);
    ASSERT_EQ(loaded.fetched.size(), c.fetched);
    ASSERT_EQ(loaded.fetch_errors.size(), 7 - c.fetched);
    std::size_t h = 0;
    for (const auto& [key, f] : loaded.fetched) EXPECT_EQ(key.forecast_hour, h++);
    for (const auto& [key, text] : loaded.fetch_errors) {
      EXPECT_EQ(key.forecast_hour, h++);
      EXPECT_EQ(text, "failed to spawn thread");
    }
    // The decode stage still ran for what was fetched.
    for (const auto& [key, text] : loaded.bundle_errors) {
      EXPECT_EQ(text == "failed to spawn thread", key.forecast_hour >= c.fetched) << text;
    }
  }
}

TEST_F(Runtime, AWorkerThatThrowsFailsItsKeyAlone) {
  options_.hooks.before_fetch = [](const FetchKey& key) {
    if (key.forecast_hour == 1) throw std::runtime_error("boom");
    if (key.forecast_hour == 4) throw 42;  // not even a std::exception
  };
  const LoadedBundles loaded = load_planned_bundles(hrrr_hours(SourceId::Nomads, 7), options_);
  EXPECT_EQ(loaded.fetched.size(), 5u);
  ASSERT_EQ(loaded.fetch_errors.size(), 2u);
  for (const auto& [key, text] : loaded.fetch_errors) {
    EXPECT_TRUE(key.forecast_hour == 1 || key.forecast_hour == 4);
    EXPECT_EQ(text, "planner fetch worker panicked");
  }
  // A single file is fetched on the calling thread, behind the same guard.
  const LoadedBundles one = load_planned_bundles(hrrr_hours(SourceId::Nomads, 2), options_);
  EXPECT_EQ(one.fetch_errors.size(), 1u);
  options_.hooks.before_fetch = [](const FetchKey&) { throw std::bad_alloc(); };
  const LoadedBundles single = load_planned_bundles(hrrr_hours(SourceId::Aws, 1), options_);
  ASSERT_EQ(single.fetch_errors.size(), 1u);
  EXPECT_EQ(single.fetch_errors.begin()->second, "planner fetch worker panicked");
}

TEST_F(Runtime, APressureBundleOnAnotherGridThanItsHoursSurfaceIsRefused) {
  // The GFS surface of f006 and, at the same hour, a pressure bundle whose bytes are HRRR's.
  options_.use_cache = false;
  FetchPlan plan = gfs_plan(SourceId::Aws, {{kSurface}});
  LoadedBundles state;
  state.plan = plan;
  fetch_planned_bundles(state, options_);
  ASSERT_EQ(state.fetched.size(), 1u);
  PlannedBundle pressure = plan.bundles[0];
  pressure.key.kind = pressure.kind = pressure.planned_kind = kPressure;
  pressure.key.product = pressure.product = "prs";
  PlannedBundle unfetched = pressure;
  unfetched.key.forecast_hour = 7;
  state.plan.bundles = {plan.bundles[0], pressure, unfetched};
  FetchedBundle hrrr = state.fetched.begin()->second;
  hrrr.fetch_key = fetch_key_of(pressure.key);
  hrrr.fetch_request.request.product = "prs";
  hrrr.bytes = world_->bytes(aws_hrrr_prs(6));
  state.fetched.insert_or_assign(hrrr.fetch_key, hrrr);

  const LoadedBundles loaded = decode_planned_bundles(std::move(state), options_);
  EXPECT_EQ(loaded.surface_bundles.size(), 1u);
  EXPECT_TRUE(loaded.pressure_bundles.empty());
  ASSERT_EQ(loaded.bundle_errors.size(), 2u);
  EXPECT_NE(loaded.bundle_errors.at(pressure.key).find("did not match"), std::string::npos)
      << loaded.bundle_errors.at(pressure.key);
  EXPECT_EQ(loaded.bundle_errors.at(unfetched.key),
            "planner missed fetch for bundle pressure_analysis@gfs:2024030100z+f007:prs");

  // Without the hour's surface the same pressure bundle is taken unchecked.
  LoadedBundles alone;
  alone.plan.bundles = {pressure};
  alone.fetched.insert_or_assign(hrrr.fetch_key, hrrr);
  const LoadedBundles unchecked = decode_planned_bundles(std::move(alone), options_);
  EXPECT_EQ(unchecked.pressure_bundles.size(), 1u);
  EXPECT_TRUE(unchecked.bundle_errors.empty());
}

TEST(RuntimeStage, ArchiveBundlesAreAnsweredByTheDecodedPayloadCache) {
  // A surface bundle pinned to a local archive: a stored record answers it; without one the
  // archive reader is asked, and with no file at the path it reads the (empty) bytes and fails.
  const fs::path root = fs::temp_directory_path() / ("velmor_runtime_archive_" + std::to_string(::getpid()));
  fs::remove_all(root);
  LoadOptions options;
  options.cache_root = root;
  FetchPlan plan = plan_of(ModelId::Aifs, {"20240301", 0}, SourceId::AifsInference, {{kSurface, 12}});
  FetchedBundle f;
  f.fetch_key = fetch_key_of(plan.bundles[0].key);
  f.fetch_request = {
      {ModelId::Aifs, {"20240301", 0}, 12, plan.bundles[0].product}, {}, std::nullopt, SourceId::AifsInference};
  f.fetched.bytes_path = root / "archive" / "lead012.nc";
  LoadedBundles state;
  state.plan = plan;
  state.fetched.insert_or_assign(f.fetch_key, f);
  const LoadedBundles miss = decode_planned_bundles(state, options);
  ASSERT_EQ(miss.bundle_errors.size(), 1u);
  EXPECT_TRUE(miss.bundle_errors.begin()->second.starts_with("earth2 archive error: NetCDF read error: "))
      << miss.bundle_errors.begin()->second;

  SurfaceFields stored;
  stored.nx = stored.ny = 1;
  stored.lat = stored.lon = stored.psfc_pa = stored.orog_m = stored.t2_k = stored.q2_kgkg = stored.u10_ms =
      stored.v10_ms = {1.0};
  stored.orog_missing = true;
  const PayloadEntry entry = *decoded_cache_path(root, f.fetch_request, "surface");
  ASSERT_TRUE(store_cached_payload(entry, stored));
  const LoadedBundles hit = decode_planned_bundles(state, options);
  ASSERT_EQ(hit.surface_bundles.size(), 1u);
  EXPECT_TRUE(hit.surface_bundles.begin()->second.from_payload_cache);
  EXPECT_EQ(hit.surface_bundles.begin()->second.fields, stored);
  EXPECT_EQ(hit.surface_bundles.begin()->second.payload_path, entry.path);
  // With the cache off the stored record is not looked at.
  options.use_cache = false;
  EXPECT_EQ(decode_planned_bundles(state, options).bundle_errors.size(), 1u);

  // A real archive file at the path (netCDF4-python writes it) is read through the HDF5 reader:
  // the surface state on its 3 x 4 grid, longitudes in (-180, 180], orography zero.
  const std::string gen = fmt::format("python3 \"{}/tests/fixtures/earth2/gen_archives.py\" \"{}\" > /dev/null",
                                      VELMOR_SOURCE_DIR, (root / "generated").string());
  ASSERT_EQ(std::system(gen.c_str()), 0);
  fs::create_directories(f.fetched.bytes_path.parent_path());
  fs::copy_file(root / "generated" / "det.nc", f.fetched.bytes_path);
  state.fetched.insert_or_assign(f.fetch_key, f);
  const LoadedBundles read = decode_planned_bundles(state, options);
  ASSERT_TRUE(read.bundle_errors.empty()) << read.bundle_errors.begin()->second;
  const SurfaceFields& sf = read.surface_bundles.begin()->second.fields;
  EXPECT_EQ(sf.nx, 4u);
  EXPECT_EQ(sf.ny, 3u);
  EXPECT_EQ(sf.lon[0], -90.0);
  EXPECT_EQ(sf.orog_m, std::vector<double>(12, 0.0));
  EXPECT_EQ(sf.psfc_pa[0], 100000.0);
  fs::remove_all(root);
}

TEST(RuntimeStage, AnEmptyPlanFetchesNothing) {
  const LoadedBundles loaded = load_planned_bundles(FetchPlan{}, LoadOptions{});
  EXPECT_TRUE(loaded.fetched.empty());
  EXPECT_TRUE(loaded.fetch_errors.empty());
  EXPECT_TRUE(loaded.fetch_ms_total == 0);
  EXPECT_EQ(fetch_wave_width(SourceId::Nomads, 7), 3u);
  EXPECT_EQ(fetch_wave_width(SourceId::Nomads, 2), 2u);
  EXPECT_EQ(fetch_wave_width(SourceId::Aws, 7), 7u);
  EXPECT_EQ(fetch_wave_width(std::nullopt, 7), 7u);
}

TEST_F(Runtime, ForecastHourLimitsOfPlannedAndSingleFetches) {
  // Below the limit the loader is asked (and finds nothing served); at it, nothing is asked.
  const fs::path root = options_.cache_root;
  struct Case {
    ModelId model;
    std::uint16_t hour;
    bool refused;
  };
  for (const Case& c : {Case{ModelId::Gfs, 1000, true}, Case{ModelId::Aifs, 43849, true},
                        Case{ModelId::Aifs, 43848, false}, Case{ModelId::Gfs, 999, false}}) {
    SCOPED_TRACE(c.hour);
    auto single = fetch_bundle_bytes(c.model, {"20240301", 0}, c.hour, SourceId::Aws, "x", {}, root, false);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().kind() == BundleError::Kind::Core, c.refused) << single.error().message();
    if (c.refused) {
      EXPECT_EQ(single.error().message(), fmt::format("invalid forecast hour {}", c.hour));
    }
    FetchKey key{c.model, {"20240301", 0}, c.hour, SourceId::Aws, "x"};
    auto planned = fetch_planned_bundle({}, key, root, false, std::nullopt);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error() == fmt::format("invalid forecast hour {}", c.hour), c.refused) << planned.error();
  }
}

TEST(RuntimeStage, FetchKeysOrderLikeBundleKeysWithoutTheKind) {
  const FetchKey a{ModelId::Hrrr, {"20240301", 0}, 6, SourceId::Aws, "sfc"};
  FetchKey none = a;
  none.source.reset();
  FetchKey later_hour = a;
  later_hour.forecast_hour = 7;
  FetchKey prefix = a;
  prefix.product = "sf";
  EXPECT_LT(a, none);
  EXPECT_LT(none, later_hour);
  EXPECT_LT(prefix, a);
  FetchKey gfs = a;
  gfs.model = ModelId::Gfs;
  EXPECT_LT(later_hour, gfs);
}

}  // namespace
}  // namespace velmor::products
