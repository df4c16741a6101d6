#include "velmor/products/derived/batch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../../support/model_world.hpp"
#include "../env_guard.hpp"
#include "../hashlib_oracle.hpp"
#include "bundles.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/products/derived/request_runner.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/runtime/surface_bundle.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using R = DerivedRecipe;
using core::ModelId;
using core::SourceId;

constexpr std::size_t kNx = 40, kNy = 30;  // 40 N .. 32.75 N, 100 W .. 90.25 W

PlannedBundle planned(ModelId model, BundleKind kind, const std::string& product, const std::string& family) {
  PlannedBundle b;
  b.key = PlannedBundleKey{model, {"20240301", 6}, 7, SourceId::Aws, kind, product};
  b.product = product;
  b.kind = b.planned_kind = kind;
  b.requesters.insert(BundleRequester{kind, std::nullopt, family, {}});
  return b;
}

void add_fetch(LoadedBundles& loaded, const PlannedBundle& b, std::vector<std::uint8_t> bytes) {
  FetchedBundle f;
  f.fetch_key = fetch_key_of(b.key);
  f.fetch_ms = 3;
  f.fetch_request.request = core::ModelRunRequest{b.key.model, b.key.cycle, b.key.forecast_hour, b.product};
  f.fetched.resolved_url = "http://127.0.0.1/" + b.product;
  f.fetched.bytes = std::move(bytes);
  f.bytes = core::StorageBuffer::copy_of(f.fetched.bytes);
  loaded.fetched.emplace(f.fetch_key, std::move(f));
}

// An hour of the small test bundles: a surface bundle and, when asked, a pressure bundle.
LoadedBundles hour(ModelId model, bool with_pressure) {
  LoadedBundles loaded;
  loaded.model = model;
  loaded.cycle = {"20240301", 6};
  loaded.source = SourceId::Aws;
  loaded.forecast_hour = 7;
  const PlannedBundle sb = planned(model, BundleKind::SurfaceAnalysis, "sfc", "sfc");
  loaded.plan.bundles.push_back(sb);
  add_fetch(loaded, sb, {1, 2, 3});
  loaded.surface_bundles[sb.key].fields = test::surface_bundle(kNx, kNy);
  if (with_pressure) {
    const PlannedBundle pb = planned(model, BundleKind::PressureAnalysis, "prs", "prs");
    loaded.plan.bundles.push_back(pb);
    add_fetch(loaded, pb, {4, 5});
    loaded.pressure_bundles[pb.key].fields = test::pressure_bundle(kNx, kNy);
  }
  return loaded;
}

class DerivedLane : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = fs::temp_directory_path() / fmt::format("velmor_derived_lane_{}_{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(out_);
  }
  void TearDown() override { fs::remove_all(out_); }
  DerivedBatchRequest request(ModelId model, std::vector<std::string> slugs, SourceMode mode = SourceMode::Canonical,
                              render::GeoBounds box = {-97.0, -93.0, 34.0, 38.0}, std::string sub = "") const {
    DerivedBatchFields f;
    f.model = model;
    f.date_yyyymmdd = "20240301";
    f.cycle_hour = 6;
    f.forecast_hour = 7;
    f.domain_slug = "box";
    f.domain_bounds = box;
    f.recipe_slugs = std::move(slugs);
    f.source_mode = mode;
    f.out_dir = out_ / sub;
    f.cache_root = out_ / "cache";
    f.width = 400;
    f.height = 320;
    return *DerivedBatchRequest::make(std::move(f));
  }
  static std::vector<R> parsed(const DerivedBatchRequest& r) { return *parse_derived_recipe_list(r->recipe_slugs); }

  fs::path out_;
};

TEST_F(DerivedLane, PathsByPlan) {
  struct Case {
    std::string name;
    ModelId model;
    std::vector<std::string> slugs;
    SourceMode mode;
    bool pressure;
    std::size_t maps;
    std::size_t blockers;
    bool fetch_decode;
    bool heavy;
    std::size_t fetches;
  };
  const Case cases[] = {
      {"all blocked",
       ModelId::Hrrr,
       {"vpd_2m", "dewpoint_depression_2m"},
       SourceMode::Fastest,
       true,
       0,
       2,
       false,
       false,
       0},
      {"surface only", ModelId::Hrrr, {"vpd_2m", "wetbulb_2m"}, SourceMode::Canonical, false, 2, 0, false, false, 1},
      {"full compute",
       ModelId::Hrrr,
       {"stp_fixed", "sbcape", "srh_0_1km"},
       SourceMode::Canonical,
       true,
       3,
       0,
       true,
       false,
       2},
      {"heavy without column recipes", ModelId::Hrrr, {"sbecape"}, SourceMode::Canonical, true, 1, 0, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = request(c.model, c.slugs, c.mode, {-97.0, -93.0, 34.0, 38.0}, c.name);
    const LoadedBundles loaded = hour(c.model, c.pressure);
    auto report = run_derived_batch(r, parsed(r), loaded, nullptr);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->model, c.model);
    EXPECT_EQ(report->date_yyyymmdd, "20240301");
    EXPECT_EQ(report->cycle_utc, 6);
    EXPECT_EQ(report->forecast_hour, 7);
    EXPECT_EQ(report->source, SourceId::Aws);
    EXPECT_EQ(report->domain_slug, "box");
    EXPECT_EQ(report->source_mode, c.mode);
    ASSERT_EQ(report->recipes.size(), c.maps);
    EXPECT_EQ(report->blockers.size(), c.blockers);
    EXPECT_EQ(report->shared_timing.fetch_decode.has_value(), c.fetch_decode);
    EXPECT_EQ(report->shared_timing.heavy_timing.has_value(), c.heavy);
    EXPECT_FALSE(report->shared_timing.memory_profile.has_value());
    EXPECT_EQ(report->input_fetches.size(), c.fetches);
    if (c.maps == 0) {
      // Only the folders were made: no maps, no time.
      EXPECT_TRUE(fs::is_directory(r->out_dir));
      EXPECT_TRUE(fs::is_empty(r->out_dir));
      EXPECT_EQ(report->total_ms, 0u);
      continue;
    }
    if (c.heavy) {
      EXPECT_EQ(report->shared_timing.compute_ms, 0u);
    }
    const std::vector<std::string> keys = derived_fetch_key_list(report->input_fetches);
    for (std::size_t i = 0; i < c.maps; ++i) {
      const RenderedRecipe& m = report->recipes[i];
      // Request order, whatever order the workers finished in.
      EXPECT_EQ(m.recipe_slug, c.slugs[i]);
      EXPECT_EQ(m.output_path, r->out_dir / fmt::format("velmor_hrrr_20240301_6z_f007_box_{}.png", c.slugs[i]));
      EXPECT_EQ(m.sha256, testing::python_sha256(m.output_path));
      // Every map carries all the lane's fetch keys, not only those it read.
      EXPECT_EQ(m.input_fetch_keys, keys);
    }
  }
}

TEST_F(DerivedLane, FailuresEndTheLane) {
  // Column recipes without a pressure bundle: the pair is missing.
  const auto r = request(ModelId::Hrrr, {"sbcape"});
  auto missing = run_derived_batch(r, parsed(r), hour(ModelId::Hrrr, false), nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("derived surface/pressure pair unavailable: ")) << missing.error();

  // Surface recipes on an hour without a decoded surface bundle.
  LoadedBundles undecoded = hour(ModelId::Hrrr, false);
  undecoded.surface_bundles.clear();
  const auto s = request(ModelId::Hrrr, {"vpd_2m"});
  auto none = run_derived_batch(s, parsed(s), undecoded, nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "derived surface-only compute missing decoded surface bundle");
}

// A domain far from the grid has no map, on the shared crop and on the lane's
// own: every recipe is blocked (a routing blocker keeps its own reason) and
// nothing is drawn.
TEST_F(DerivedLane, DomainOutsideTheGridBlocksEveryRecipe) {
  const auto far =
      request(ModelId::Hrrr, {"sbcape", "vpd_2m", "sbcape"}, SourceMode::Canonical, {10.0, 20.0, -40.0, -30.0});
  const LoadedBundles loaded = hour(ModelId::Hrrr, true);
  auto shared = prepare_derived_shared(far, parsed(far), loaded);
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  const SharedDerivedInputs* const lanes[] = {&**shared, nullptr};
  for (const SharedDerivedInputs* inputs : lanes) {
    auto report = run_derived_batch(far, parsed(far), loaded, inputs);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_TRUE(report->recipes.empty());
    std::vector<std::string> blocked;
    for (const RecipeBlocker& b : report->blockers) {
      EXPECT_EQ(b.reason, "domain 'box' is outside the hrrr grid") << b.recipe_slug;
      blocked.push_back(b.recipe_slug);
    }
    EXPECT_EQ(blocked, (std::vector<std::string>{"sbcape", "vpd_2m"}));
    for (const auto& e : std::filesystem::recursive_directory_iterator(far->out_dir))
      EXPECT_NE(e.path().extension(), ".png") << e.path();
  }
}

TEST_F(DerivedLane, SharedCropAndComputeCropDrawTheSameMaps) {
  const auto shared_request = request(ModelId::Hrrr, {"sbcape", "srh_0_1km", "stp_fixed"}, SourceMode::Canonical,
                                      {-97.0, -93.0, 34.0, 38.0}, "shared");
  const auto compute_request = request(ModelId::Hrrr, {"sbcape", "srh_0_1km", "stp_fixed"}, SourceMode::Canonical,
                                       {-97.0, -93.0, 34.0, 38.0}, "compute");
  const LoadedBundles loaded = hour(ModelId::Hrrr, true);
  auto shared = prepare_derived_shared(shared_request, parsed(shared_request), loaded);
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  auto a = run_derived_batch(shared_request, parsed(shared_request), loaded, &**shared);
  auto b = run_derived_batch(compute_request, parsed(compute_request), loaded, nullptr);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  ASSERT_EQ(a->recipes.size(), 3u);
  ASSERT_EQ(b->recipes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a->recipes[i].output_path.filename(), b->recipes[i].output_path.filename());
    EXPECT_EQ(a->recipes[i].sha256, b->recipes[i].sha256) << a->recipes[i].recipe_slug;
  }
  // Only the lane that computed measured a compute.
  EXPECT_EQ(a->shared_timing.compute_ms, 0u);
  EXPECT_TRUE(a->shared_timing.fetch_decode.has_value());
}

TEST(DerivedInputFetches, OneRecordPerFileWithMergedAliases) {
  LoadedBundles loaded = hour(ModelId::Hrrr, false);
  // A native bundle of the same file: one record, its family an alias.
  PlannedBundle native = planned(ModelId::Hrrr, BundleKind::NativeAnalysis, "sfc", "thermo-native:sfc");
  loaded.plan.bundles.push_back(native);
  // A planned bundle that was never fetched is left out.
  loaded.plan.bundles.push_back(planned(ModelId::Hrrr, BundleKind::PressureAnalysis, "prs", "prs"));
  const auto records = derived_input_fetch_records(loaded);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fetch_key, "hrrr:20240301:06z:f007:sfc->sfc");
  EXPECT_EQ(records[0].planned_family, "sfc");
  EXPECT_EQ(records[0].planned_family_aliases, (std::vector<std::string>{"thermo-native:sfc"}));
  EXPECT_EQ(records[0].bytes_len, 3u);
  EXPECT_EQ(records[0].bytes_sha256, "039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81");

  // Released bytes of a cropped load keep the identity taken before the release.
  LoadedBundles cropped = hour(ModelId::RrfsA, true);
  for (auto& [key, f] : cropped.fetched) {
    f.fetched.bytes.clear();
    f.bytes = core::StorageBuffer();
  }
  PreparedCropRecord crop;
  crop.surface_fetch_bytes_len = 11;
  crop.surface_fetch_sha256 = "aa";
  crop.pressure_fetch_bytes_len = 22;
  crop.pressure_fetch_sha256 = "bb";
  cropped.prepared_crop = crop;
  const auto kept = derived_input_fetch_records(cropped);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].resolved_family, "prs");  // ordered by key
  EXPECT_EQ(kept[0].bytes_len, 22u);
  EXPECT_EQ(kept[0].bytes_sha256, "bb");
  EXPECT_EQ(kept[1].bytes_len, 11u);
  EXPECT_EQ(kept[1].bytes_sha256, "aa");
}

TEST(DerivedMemoryProfile, ColumnNeedsAndEstimates) {
  const SurfaceFields s = test::surface_bundle(4, 3);
  const PressureFields p = test::pressure_bundle(4, 3);
  PreparedCropRecord crop{100, 80, 10, 14, 20, 23, 4, 3, 1000, 2000, "", ""};
  struct Case {
    std::vector<R> compute;
    bool volume, height;
  };
  for (const Case& c : {Case{{R::Sbcape}, true, true}, Case{{R::BulkShear06km}, false, true},
                        Case{{R::TemperatureAdvection850mb}, false, false}}) {
    const MemoryProfile m = derived_memory_profile(crop, s, p, c.compute);
    EXPECT_EQ(m.needs_volume, c.volume);
    EXPECT_EQ(m.needs_height_agl, c.height);
    const std::uint64_t points = 9 * 12;
    EXPECT_EQ(m.thermo_volume_points, points);
    EXPECT_EQ(m.canonical_pressure_3d_pa_bytes_estimate, c.volume ? points * 8 : 0);
    EXPECT_EQ(m.canonical_height_agl_3d_bytes_estimate, c.height ? points * 8 : 0);
    EXPECT_EQ(m.cropped_surface_decoded_bytes_estimate, 8u * 12 * 8 + 1);
    EXPECT_EQ(m.cropped_pressure_decoded_bytes_estimate, 8u * (9 + 5 * points));
    EXPECT_EQ(m.cropped_grid_nx, 4u);
    EXPECT_EQ(m.surface_fetch_bytes_len, 1000u);
    EXPECT_EQ(m.compute_recipe_count, 1u);
  }
}

// Also an output folder written with a trailing separator ("out/"), which is the same folder.
TEST_F(DerivedLane, RrfsALaneOnACropReportsItsMemoryProfile) {
  LoadedBundles loaded = hour(ModelId::RrfsA, true);
  loaded.prepared_crop = PreparedCropRecord{1799, 1059, 100, 140, 40, 70, 40, 30, 5, 6, "x", "y"};
  const auto r = request(ModelId::RrfsA, {"bulk_shear_0_6km"});
  auto report = run_derived_batch(r, parsed(r), loaded, nullptr);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->shared_timing.memory_profile.has_value());
  EXPECT_FALSE(report->shared_timing.memory_profile->needs_volume);
  EXPECT_TRUE(report->shared_timing.memory_profile->needs_height_agl);
  EXPECT_EQ(report->shared_timing.memory_profile->source_grid_nx, 1799u);
}

TEST(RrfsCrop, AppliesToRrfsColumnRecipesWithoutRoutes) {
  struct Case {
    ModelId model;
    std::vector<R> recipes;
    SourceMode mode;
    bool applies;
  };
  const Case cases[] = {
      {ModelId::RrfsA, {R::Sbcape}, SourceMode::Canonical, true},
      {ModelId::RrfsA, {R::Vpd2m}, SourceMode::Canonical, false},
      {ModelId::Hrrr, {R::Sbcape}, SourceMode::Canonical, false},
      // Fastest mode routes sbcape to the native field.
      {ModelId::Hrrr, {R::Sbcape, R::Srh01km}, SourceMode::Fastest, false},
  };
  for (const Case& c : cases) {
    const NativeThermoPlan plan = native_thermo_routes(c.model, c.recipes, c.mode == SourceMode::Fastest, {});
    EXPECT_EQ(rrfs_crop_applies(c.model, plan), c.applies) << core::model_id_slug(c.model);
  }
}

TEST(RrfsCrop, CropPayloadLiesBesideTheFullOne) {
  EXPECT_EQ(cropped_payload_file_name("/c/decoded/abc/surface.bin", "surface", {100, 260, 40, 180}),
            "surface_crop_100_260_40_180.bin");
  EXPECT_EQ(cropped_payload_file_name("/c/p/.hidden", "pressure", {1, 2, 3, 4}), ".hidden_crop_1_2_3_4.bin");
  EXPECT_EQ(cropped_payload_file_name("/c/p/", "pressure", {1, 2, 3, 4}), "pressure_crop_1_2_3_4.bin");

  io::FetchRequest fr;
  fr.request = core::ModelRunRequest{ModelId::RrfsA, {"20240301", 6}, 7, "prslev"};
  const fs::path root = fs::temp_directory_path() / "velmor_crop_names";
  auto full = decoded_cache_path(root, fr, "surface");
  auto cut = cropped_decoded_cache_path(root, fr, "surface", {100, 260, 40, 180});
  ASSERT_TRUE(full.has_value() && cut.has_value());
  EXPECT_EQ(cut->path.parent_path(), full->path.parent_path());
  EXPECT_EQ(cut->path.filename().string(), full->path.stem().string() + "_crop_100_260_40_180.bin");
  EXPECT_EQ(cut->request_sha256, full->request_sha256);
}

TEST(PlanNativeThermo, BlockersAloneWithTheRunsCycle) {
  DerivedBatchFields f;
  f.model = ModelId::Hrrr;
  f.date_yyyymmdd = "20240301";
  f.domain_slug = "conus";
  f.source_mode = SourceMode::Fastest;
  f.forecast_hour = 5;
  const auto r = *DerivedBatchRequest::make(std::move(f));
  const std::vector<R> recipes = {R::Vpd2m, R::Sbecape};
  const DerivedBatchReport report = plan_native_thermo(r, recipes, ResolvedRun{{"20240229", 18}, SourceId::Google});
  ASSERT_EQ(report.blockers.size(), 2u);
  EXPECT_EQ(report.blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(report.blockers[1].recipe_slug, "sbecape");
  EXPECT_NE(report.blockers[0].reason, report.blockers[1].reason);
  EXPECT_EQ(report.date_yyyymmdd, "20240229");
  EXPECT_EQ(report.cycle_utc, 18);
  EXPECT_EQ(report.source, SourceId::Google);
  EXPECT_EQ(report.model, ModelId::Hrrr);
  EXPECT_EQ(report.source_mode, SourceMode::Fastest);
  EXPECT_EQ(report.forecast_hour, 5);
  EXPECT_TRUE(report.recipes.empty());
  EXPECT_TRUE(report.input_fetches.empty());
  EXPECT_EQ(report.total_ms, 0u);
}

// The runner's decisions, with discovery and the loader replaced by counters.
class DerivedRunner : public ::testing::Test {
 protected:
  DerivedRequestServices services() {
    DerivedRequestServices s;
    s.latest_run_for_hour = [this](ModelId m, std::optional<SourceId>, std::string_view,
                                   std::uint16_t) -> std::expected<ResolvedRun, std::string> {
      ++for_hour_;
      return ResolvedRun{{"20240301", 6}, SourceId::Aws, m};
    };
    s.latest_run_with_products = [this](
                                     ModelId m, std::optional<SourceId>, std::string_view, std::uint16_t,
                                     std::span<const std::string> products) -> std::expected<ResolvedRun, std::string> {
      products_.assign(products.begin(), products.end());
      return ResolvedRun{{"20240301", 6}, SourceId::Aws, m};
    };
    s.load = [this](FetchPlan plan, const LoadOptions&) {
      plans_.push_back(plan);
      return LoadedBundles{};
    };
    return s;
  }
  static DerivedBatchRequest request(std::vector<std::string> slugs, SourceMode mode, std::optional<std::uint8_t> hour,
                                     std::string date = "20240301") {
    DerivedBatchFields f;
    f.model = ModelId::Hrrr;
    f.date_yyyymmdd = std::move(date);
    f.cycle_hour = hour;
    f.domain_slug = "conus";
    f.recipe_slugs = std::move(slugs);
    f.source_mode = mode;
    f.out_dir = fs::temp_directory_path() / fmt::format("velmor_derived_runner_{}", ::getpid());
    f.use_cache = false;
    return *DerivedBatchRequest::make(std::move(f));
  }
  int for_hour_ = 0;
  std::vector<std::string> products_;
  std::vector<FetchPlan> plans_;
};

TEST_F(DerivedRunner, SettlesTheRunAndLoadsOnlyWhatTheRoutingNeeds) {
  // Every recipe blocked: the run is still discovered, nothing is loaded.
  auto blocked = run_derived_request(request({"vpd_2m"}, SourceMode::Fastest, std::nullopt), services());
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_EQ(blocked->blockers.size(), 1u);
  EXPECT_TRUE(plans_.empty());

  // An empty list: the empty report without blockers.
  auto empty = run_derived_request(request({}, SourceMode::Canonical, 6), services());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->blockers.empty());
  EXPECT_TRUE(plans_.empty());

  // Two-metre recipes alone: discovery by the forecast hour, one surface bundle.
  auto surface = run_derived_request(request({"vpd_2m"}, SourceMode::Canonical, std::nullopt), services());
  EXPECT_EQ(for_hour_, 2);  // the blocked request above asked the same way
  ASSERT_EQ(plans_.size(), 1u);
  ASSERT_EQ(plans_[0].bundles.size(), 1u);
  EXPECT_EQ(plans_[0].bundles[0].kind, BundleKind::SurfaceAnalysis);

  // Fastest sbcape with vpd_2m: discovery asks for the route's product alone; one native bundle.
  plans_.clear();
  auto fastest = run_derived_request(request({"sbcape", "vpd_2m"}, SourceMode::Fastest, std::nullopt), services());
  EXPECT_EQ(products_, (std::vector<std::string>{"sfc"}));
  ASSERT_EQ(plans_.size(), 1u);
  ASSERT_EQ(plans_[0].bundles.size(), 1u);
  EXPECT_EQ(plans_[0].bundles[0].kind, BundleKind::NativeAnalysis);

  // sbecape in canonical mode: the surface and the pressure bundle.
  plans_.clear();
  auto heavy = run_derived_request(request({"sbecape"}, SourceMode::Canonical, std::nullopt), services());
  EXPECT_EQ(products_, (std::vector<std::string>{"prs", "sfc"}));
  ASSERT_EQ(plans_.size(), 1u);
  EXPECT_EQ(plans_[0].bundles.size(), 2u);
}

TEST_F(DerivedRunner, BadInputFailsBeforeAnyFetch) {
  auto slug = run_derived_request(request({"sbcape", "nope"}, SourceMode::Canonical, 6), services());
  ASSERT_FALSE(slug.has_value());
  EXPECT_TRUE(slug.error().starts_with("nope:")) << slug.error();
  auto hour = run_derived_request(request({"sbcape"}, SourceMode::Canonical, 24), services());
  ASSERT_FALSE(hour.has_value());
  EXPECT_EQ(hour.error(), "invalid cycle hour 24, expected 0..23");
  auto date = run_derived_request(request({"sbcape"}, SourceMode::Canonical, 6, "20240231"), services());
  ASSERT_FALSE(date.has_value());
  EXPECT_EQ(date.error(), "invalid cycle date '20240231', expected YYYYMMDD");
  EXPECT_TRUE(plans_.empty());
  EXPECT_EQ(for_hour_, 0);
}

}  // namespace
}  // namespace velmor::products

namespace velmor::products {
namespace {

struct HrrrLaneHour {
  static constexpr const char* name = "derived_lane";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws:full"}; }
};
using DerivedLaneWorld = velmor::testing::ModelWorldSuite<HrrrLaneHour>;

const std::string kWorldSfc = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf00.grib2";
const std::string kWorldPrs = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfprsf00.grib2";

DerivedBatchRequest world_request(const fs::path& out, const fs::path& cache, std::vector<std::string> slugs,
                                  SourceMode mode, std::string slug, render::GeoBounds box) {
  DerivedBatchFields f;
  f.model = ModelId::Hrrr;
  f.date_yyyymmdd = "20240301";
  f.cycle_hour = 23;
  f.source = SourceId::Aws;
  f.source_mode = mode;
  f.domain_slug = std::move(slug);
  f.domain_bounds = box;
  f.recipe_slugs = std::move(slugs);
  f.out_dir = out;
  f.cache_root = cache;
  return *DerivedBatchRequest::make(std::move(f));
}

// The box of the world's HRRR corner (about 21 N, 122.7 W .. 121.3 W).
constexpr render::GeoBounds kWorldBox{-122.75, -121.2, 21.1, 22.05};

// The whole road on the served hour: one request per distinct file, none when all is blocked.
TEST_F(DerivedLaneWorld, FetchesEachFileOnceAndNothingWhenAllIsBlocked) {
  const fs::path dir = world_->root() / "lane";
  auto blocked = run_derived_request(
      world_request(dir, dir / "cache", {"vpd_2m", "sbecape"}, SourceMode::Fastest, "box", kWorldBox));
  ASSERT_TRUE(blocked.has_value()) << blocked.error();
  EXPECT_EQ(blocked->blockers.size(), 2u);
  EXPECT_EQ(world_->count(kWorldSfc), 0);
  EXPECT_EQ(world_->count(kWorldPrs), 0);
  EXPECT_EQ(world_->count(kWorldSfc + ".idx"), 0);

  auto report = run_derived_request(world_request(dir, dir / "cache", {"sbcape", "srh_0_1km", "vpd_2m", "stp_fixed"},
                                                  SourceMode::Canonical, "box", kWorldBox));
  ASSERT_TRUE(report.has_value()) << report.error();
  // Each file's inventory is read once and its messages fetched by byte ranges, once.
  EXPECT_EQ(world_->count(kWorldSfc + ".idx"), 1);
  EXPECT_EQ(world_->count(kWorldPrs + ".idx"), 1);
  ASSERT_EQ(report->recipes.size(), 4u);
  ASSERT_EQ(report->input_fetches.size(), 2u);
  EXPECT_EQ(report->input_fetches[0].resolved_family, "prs");
  EXPECT_EQ(report->input_fetches[1].resolved_family, "sfc");
  for (const InputFetchRecord& r : report->input_fetches) {
    EXPECT_GT(r.bytes_len, 0u);
    EXPECT_NE(r.bytes_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  const int ranges = world_->count(kWorldSfc) + world_->count(kWorldPrs);
  auto again =
      run_derived_request(world_request(dir, dir / "cache", {"sbcape"}, SourceMode::Canonical, "box", kWorldBox));
  ASSERT_TRUE(again.has_value()) << again.error();
  // The fetch cache answers the second request.
  EXPECT_EQ(world_->count(kWorldSfc) + world_->count(kWorldPrs), ranges);
  for (const RenderedRecipe& m : report->recipes) EXPECT_EQ(m.sha256, testing::python_sha256(m.output_path));
  EXPECT_TRUE(report->shared_timing.fetch_decode.has_value());
}

// VELMOR_DERIVED_GALLERY_DIR: every derived recipe of the hour drawn one lane at a time (a
// failing recipe fails its lane), for the world's box and for conus, with blockers.txt
// (domain, slug, tab, reason) for the rest; tools/derived_gallery.py lays them out.
TEST_F(DerivedLaneWorld, GalleryOfEveryRecipe) {
  const char* keep = std::getenv("VELMOR_DERIVED_GALLERY_DIR");
  if (keep == nullptr) GTEST_SKIP() << "VELMOR_DERIVED_GALLERY_DIR is not set";
  const fs::path dir(keep);
  fs::create_directories(dir);
  std::ofstream blockers(dir / "blockers.txt");
  const auto conus = find_named_domain("conus");
  ASSERT_TRUE(conus.has_value());
  for (const auto& [slug, box] :
       {std::pair<std::string, render::GeoBounds>{"box", kWorldBox},
        std::pair<std::string, render::GeoBounds>{"conus", std::get<DomainArea>(conus->geometry).bounds}}) {
    for (R recipe : all_derived_recipes()) {
      const std::string name(derived_recipe_slug(recipe));
      auto report =
          run_derived_request(world_request(dir, world_->root() / "cache", {name}, SourceMode::Canonical, slug, box));
      if (!report) {
        blockers << slug << ' ' << name << '\t' << report.error() << '\n';
        continue;
      }
      for (const RecipeBlocker& b : report->blockers)
        blockers << slug << ' ' << b.recipe_slug << '\t' << b.reason << '\n';
    }
  }
}

// HRRR on a Lambert grid the size of a small CONUS (180 x 106 cells of 30 km).
struct HrrrLargeHour {
  static constexpr const char* name = "derived_lane_large";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws:full:grid=180x106,30000"}; }
};
using DerivedLaneLargeWorld = velmor::testing::ModelWorldSuite<HrrrLargeHour>;

render::GeoBounds named_box(const std::string& slug) {
  auto domain = find_named_domain(slug);
  EXPECT_TRUE(domain.has_value()) << slug;
  return std::get<DomainArea>(domain->geometry).bounds;
}

// Whether the drawn cells reach round the whole frame, so the map has data to every edge of
// it: no cell on the edge of the drawn grid lies inside the frame's extent, and some cell lies
// beyond each of its four sides.
bool cells_cover_frame(const core::LatLonGrid& grid, const render::ProjectedMap& frame) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  if (nx < 2 || ny < 2 || frame.x.size() != nx * ny || frame.y.size() != nx * ny) return false;
  const render::ProjectedExtent& e = frame.extent;
  bool left = false, right = false, below = false, above = false;
  for (std::size_t k = 0; k < nx * ny; ++k) {
    const double x = frame.x[k], y = frame.y[k];
    left |= x<e.x_min, right |= x> e.x_max, below |= y<e.y_min, above |= y> e.y_max;
    const std::size_t i = k % nx, j = k / nx;
    const bool edge = i == 0 || j == 0 || i + 1 == nx || j + 1 == ny;
    if (edge && x > e.x_min && x < e.x_max && y > e.y_min && y < e.y_max) return false;
  }
  return left && right && below && above;
}

// A projected grid is framed on its own extent by default, a frame that holds every cell: the
// lane frames such a grid on the cells of the domain's box (with the direct lane's margin) and
// draws every cell that covers that frame, so the maps of a metro are framed on it, have data
// to every edge, and the heavy compute counts the cut cells, not the model grid's.
TEST_F(DerivedLaneLargeWorld, AMetroIsCutToItsFrameAndTheHeavyLimitCountsTheCut) {
  const testing::EnvGuard limit("VELMOR_MAX_HEAVY_CELLS", "6000");
  const fs::path dir = world_->root() / "metro";
  const render::GeoBounds dfw = named_box("tx_dallas_fort_worth");
  auto geometry = decode_grid_geometry(world_->bytes(kWorldSfc));
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message();
  auto grid = to_f32_grid_arrays(geometry->lat, geometry->lon, geometry->nx, geometry->ny);
  ASSERT_TRUE(grid.has_value());
  const std::optional<core::GridProjection> projection = geometry->projection;
  const std::size_t nx = grid->nx(), ny = grid->ny();
  ASSERT_EQ(nx * ny, 19080u);
  const auto cut_of = [&](const render::GeoBounds& box) {
    return derived_domain_cut(world_request(dir, dir / "cache", {"sbcape"}, SourceMode::Canonical, "d", box), *grid,
                              projection);
  };

  // The window holds every cell inside the metro's box with the direct lane's six cells of
  // margin round them, and the cells beyond that which the frame, widened to the canvas, shows.
  auto cut = cut_of(dfw);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  const CropWindow* window = std::get_if<CropWindow>(&cut->outcome);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(cut->by_domain_box);
  EXPECT_FALSE(cut->whole_frame.has_value());
  ASSERT_TRUE(cut->window_frame.has_value());
  auto drawn = crop_lat_lon_grid(*grid, *window);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_TRUE(cells_cover_frame(*drawn, *cut->window_frame));
  std::size_t x0 = nx, x1 = 0, y0 = ny, y1 = 0;
  for (std::size_t i = 0; i < nx * ny; ++i) {
    const double lat = grid->lat()[i], lon = grid->lon()[i];
    if (lat < dfw.south || lat > dfw.north || lon < dfw.west || lon > dfw.east) continue;
    x0 = std::min(x0, i % nx), x1 = std::max(x1, i % nx), y0 = std::min(y0, i / nx), y1 = std::max(y1, i / nx);
  }
  ASSERT_LT(x0, nx) << "no cell inside the metro";
  EXPECT_LE(window->x_start, x0 - 6);
  EXPECT_GE(window->x_end, x1 + 7);
  EXPECT_LE(window->y_start, y0 - 6);
  EXPECT_GE(window->y_end, y1 + 7);
  const std::uint64_t cells = window->width() * window->height();
  EXPECT_LE(cells, 6000u);

  {
    // A frame of the requested box is cut by its projected extent, as before.
    const testing::EnvGuard bounds("VELMOR_PROJECTED_FRAME_SOURCE", "bounds");
    auto framed = cut_of(dfw);
    ASSERT_TRUE(framed.has_value()) << framed.error();
    EXPECT_FALSE(framed->by_domain_box);
    EXPECT_TRUE(framed->whole_frame.has_value());
    EXPECT_TRUE(std::holds_alternative<CropWindow>(framed->outcome));
  }
  // A box round the whole grid keeps it whole, drawn on the whole grid's frame.
  auto whole = cut_of({-175.0, -10.0, 5.0, 85.0});
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(std::holds_alternative<CropFullGrid>(whole->outcome));
  EXPECT_TRUE(whole->whole_frame.has_value());

  // The lane: a light and a heavy map of the metro, the heavy compute on the cut cells alone.
  auto report = run_derived_request(
      world_request(dir, dir / "cache", {"sbcape", "sbecape"}, SourceMode::Canonical, "tx_dallas_fort_worth", dfw));
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_EQ(report->recipes.size(), 2u);
  for (const RenderedRecipe& m : report->recipes) EXPECT_EQ(m.sha256, testing::python_sha256(m.output_path));
  ASSERT_TRUE(report->shared_timing.heavy_timing.has_value());
  const HeavyTiming& heavy = *report->shared_timing.heavy_timing;
  EXPECT_EQ(heavy.full_cells, 19080u);
  EXPECT_EQ(heavy.cropped_cells, cells);
  EXPECT_EQ(heavy.crop_kind, "crop");

  // A route drawn from the native file's own field is framed and covered the same way.
  const auto fastest =
      world_request(dir / "fastest", dir / "cache", {"sbcape"}, SourceMode::Fastest, "tx_dallas_fort_worth", dfw);
  LoadedBundles native;
  const PlannedBundle b = planned(ModelId::Hrrr, BundleKind::NativeAnalysis, "sfc", "sfc");
  native.plan.bundles.push_back(b);
  add_fetch(native, b, world_->bytes(kWorldSfc));
  const std::vector<std::string> keys = {"sfc"};
  NativeRouteLane lane;
  const NativeRouteInputs route_inputs{&fastest, &native, "20240301", 23, 0, SourceId::Aws, ModelId::Hrrr, keys};
  const NativeThermoPlan routes = native_thermo_routes(ModelId::Hrrr, std::vector<R>{R::Sbcape}, true, std::nullopt);
  fs::create_directories(dir / "fastest");
  auto routed = render_native_thermo_routes(route_inputs, routes.routes, lane);
  ASSERT_TRUE(routed.has_value()) << routed.error();
  ASSERT_TRUE(lane.grid && lane.frame);
  EXPECT_LT(lane.grid->nx() * lane.grid->ny(), nx * ny);
  EXPECT_TRUE(cells_cover_frame(*lane.grid, *lane.frame));

  // The limit still refuses a domain whose cut is larger.
  auto conus = run_derived_request(
      world_request(dir, dir / "cache", {"sbecape"}, SourceMode::Canonical, "conus", named_box("conus")));
  ASSERT_FALSE(conus.has_value());
  EXPECT_TRUE(conus.error().starts_with("Refusing heavy ECAPE/severe compute on ")) << conus.error();
}

}  // namespace
}  // namespace velmor::products
