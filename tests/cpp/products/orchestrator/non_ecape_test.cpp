/*
 * Runs the non-ECAPE hour runner over one or several domains and checks what it refuses, what it
 * loads, what the domains share and what they draw. The plain tests fill in a request, replace the
 * load or a lane through MultiDomainServices, and look at the fetch plans, lane requests or errors
 * that come out. The WorldHourRunner tests load model files from a test world instead, and lanes
 * without a fake really draw. The fakes reach local state by reference or pointer, so that state
 * has to outlive the run, and whatever the fake lanes touch is atomic or locked.
 */
#include "velmor/products/orchestrator/non_ecape.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "../world_hour.hpp"
#include "fakes.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/products/orchestrator/domain_hour.hpp"

using namespace velmor;
using namespace velmor::products;
using core::ModelId;
using core::SourceId;
using velmor::testing::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side out of each other's folders. Leftovers
// are removed but the folder itself is not created, so a test can tell whether the runner made its
// own folders.
fs::path scratch(std::string_view what) {
  const fs::path root =
      fs::temp_directory_path() / ("velmor_non_ecape_" + std::to_string(::getpid()) + "_" + std::string(what));
  fs::remove_all(root);
  return root;
}

// A request for one small domain that names no direct or derived product, so each test adds what
// it needs. Bounds are given as west, east, south, north. Maps and cache sit in sibling folders,
// which lets a test check one without seeing the other.
RenderMapsRunRequest request_at(const fs::path& out, ModelId model = ModelId::Hrrr) {
  RenderMapsRunRequest r;
  r.model = model;
  r.date_yyyymmdd = "20240301";
  r.cycle_utc = 23;
  r.source = SourceId::Aws;
  r.out_dir = out / "maps";
  r.cache_dir = out / "cache";
  r.use_cache = false;
  r.output_width = 800;
  r.output_height = 600;
  r.domains = {{"corner", {-122.5, -121.5, 21.3, 21.9}}};
  return r;
}

// A load that records its plans and answers with an empty set that keeps the plan.
struct RecordingLoad {
  // One entry per load call, in call order; an empty list proves that the runner stopped before
  // loading.
  std::vector<FetchPlan> plans;
  std::function<LoadedBundles(FetchPlan, const LoadOptions&)> fn() {
    // The returned function keeps a pointer to this object, so the object must live as long as the
    // services that hold the function.
    return [this](FetchPlan plan, const LoadOptions&) {
      plans.push_back(plan);
      LoadedBundles out;
      out.plan = std::move(plan);
      return out;
    };
  }
};

// Each case breaks a request that is otherwise acceptable. folders_made tells on which side of the
// creation of the output folder the refusal falls: request checks come before it, while an unknown
// derived recipe or a bad cycle is found only after it.
TEST(HourRunner, ChecksAndRefusalsInOrder) {
  struct Case {
    std::string name;
    std::function<void(RenderMapsRunRequest&)> edit;
    std::string error;
    bool folders_made;
  };
  const std::vector<Case> cases = {
      {"no domains", [](auto& r) { r.domains.clear(); }, "multi-domain non-ECAPE hour runner needs at least one domain",
       false},
      {"duplicate",
       [](auto& r) {
         // The two equal slugs are not neighbours, so comparing each domain with the one before it
         // would miss them.
         r.domains = {{"a", {}}, {"b", {}}, {"a", {}}};
       },
       "duplicate multi-domain slug 'a'", false},
      {"slug",
       [](auto& r) {
         // The first slug is acceptable, so the check has to go through the whole list and name
         // the one at fault.
         r.domains = {{"ok", {}}, {"Chicago", {}}};
       },
       "domain slug 'Chicago' is not a plain file-name word", false},
      {"nothing asked",
       [](auto& r) {
         // The edit runs after the loop has put in a 1 h QPF, so that product must be cleared to
         // leave nothing asked for.
         r.domains = {{"a", {}}, {"b", {}}};
         r.windowed_products.clear();
       },
       "unified non-ECAPE hour runner needs at least one direct recipe, derived recipe, or windowed product", false},
      {"gfs qpf_6h",
       [](auto& r) {
         // One unsupported window refuses the whole request, even though the total beside it is
         // the one window the message allows for other models.
         r.model = ModelId::Gfs;
         r.windowed_products = {WindowedProduct::QpfTotal, WindowedProduct::Qpf6h};
       },
       "requested windowed products are not supported by model gfs; HRRR supports the full windowed family, while "
       "the v0.5 cross-model GRIB path supports qpf_total only",
       false},
      {"href qpf_total",
       [](auto& r) {
         // Here even the total is refused: being outside HRRR is not enough to have it, the model
         // itself must support it.
         r.model = ModelId::Href;
         r.windowed_products = {WindowedProduct::QpfTotal};
       },
       "requested windowed products are not supported by model href; HRRR supports the full windowed family, while "
       "the v0.5 cross-model GRIB path supports qpf_total only",
       false},
      {"ecape",
       [](auto& r) {
         // The heavy recipe is recognised whatever its letter case, and the message repeats the
         // spelling of the request. The ordinary recipe before it and the direct product do not
         // hide it.
         r.products = {"2m_temperature"};
         r.derived_recipes = {"sbcape", "SBECAPE"};
       },
       "derived recipe 'SBECAPE' is a heavy ECAPE product; use derived_batch or a heavy runner instead of "
       "non_ecape_hour",
       false},
      {"unknown derived", [](auto& r) { r.derived_recipes = {"not_a_recipe"}; }, "not_a_recipe:", true},
      {"bad cycle", [](auto& r) { r.cycle_utc = 24; }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = scratch("checks");
    RenderMapsRunRequest r = request_at(root);
    // The baseline is set before the edit, so a case can override it; the 1 h window alone is
    // enough to pass the "at least one product" check.
    r.products = {};
    r.windowed_products = {WindowedProduct::Qpf1h};
    c.edit(r);
    RecordingLoad load;
    MultiDomainServices services;
    services.load = load.fn();
    auto report = run_non_ecape_multi_domain(r, services);
    ASSERT_FALSE(report.has_value());
    // An empty expected text means that only the failure matters, not its wording. Other texts are
    // compared as a prefix because a message may go on with details.
    if (!c.error.empty()) {
      EXPECT_TRUE(report.error().message().starts_with(c.error)) << report.error().message();
    }
    EXPECT_EQ(fs::exists(r.out_dir), c.folders_made);
    // Also holds for the cases that got as far as making folders: no refused request costs a
    // fetch.
    EXPECT_TRUE(load.plans.empty());
    fs::remove_all(root);
  }
}

// A flush the hour's load hands behind starts only once the domain-hour's "running" manifest is
// in place (whose own flush would otherwise wait for it), and a run that never gets that far
// still lets it start.
TEST(HourRunner, FlushesTheLoadHandsBehindWaitForTheRunningManifest) {
  // The first pass reaches the domain-hour and its manifest; the second fails before the manifest,
  // where a flush still waiting for it would never run.
  for (const bool reaches_domain : {true, false}) {
    SCOPED_TRACE(reaches_domain);
    const fs::path root = scratch("flush_hold");
    RenderMapsRunRequest r = request_at(root);
    r.products = {"2m_temperature"};
    const fs::path folder = r.out_dir / "corner";
    const core::FlushBehindScope scope(r.cache_dir);
    // Atomic because the flush may run on another thread than the test.
    std::atomic<bool> ran{false}, manifest_there{false};
    MultiDomainServices services;
    services.load = [&](FetchPlan plan, const LoadOptions&) {
      core::flush_behind(r.cache_dir / "entry" / "fetch.grib2", [&] {
        // With an error code the iterator is simply empty when the folder is missing or is a plain
        // file, as in the second pass, instead of throwing inside the flush.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
          if (e.path().filename().string().ends_with("_run_manifest.json")) manifest_there = true;
        ran = true;
      });
      LoadedBundles out;
      out.plan = std::move(plan);
      return out;
    };
    // A folder blocked by a file fails the domain-hour before its manifest.
    if (!reaches_domain) {
      fs::create_directories(r.out_dir);
      std::ofstream(folder) << "in the way";
    }
    // An empty report is enough to let the domain-hour succeed without drawing anything.
    services.pool.lanes.direct = [&](const DirectLaneJob&) -> RunResult<DirectLaneReport> {
      return DirectLaneReport{};
    };
    auto report = run_non_ecape_multi_domain(r, services);
    EXPECT_EQ(report.has_value(), reaches_domain);
    // Must come before the flags are read and before the folder is removed, since the flush uses
    // both.
    scope.wait();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(manifest_there.load(), reaches_domain);
    fs::remove_all(root);
  }
}

// A direct product name that is really a windowed product moves to the windowed lane for the
// default model. Naming it twice gives one window, and windows already requested keep their order:
// with 6 h and 1 h asked for, the 1 h name among the products adds nothing.
TEST(HourRunner, LaneSorting) {
  RenderMapsRunRequest r;
  r.products = {"1h_qpf", "2m_temperature", "1h_qpf"};
  LaneLists lanes = sort_lane_products(r);
  EXPECT_EQ(lanes.direct, std::vector<std::string>{"2m_temperature"});
  EXPECT_EQ(lanes.windowed, std::vector<WindowedProduct>{WindowedProduct::Qpf1h});
  r.windowed_products = {WindowedProduct::Qpf6h, WindowedProduct::Qpf1h};
  EXPECT_EQ(sort_lane_products(r).windowed,
            (std::vector<WindowedProduct>{WindowedProduct::Qpf6h, WindowedProduct::Qpf1h}));
  // For this model the same names all stay in the direct lane, in request order and with the
  // repeat kept.
  r.model = ModelId::Gfs;
  r.windowed_products = {};
  lanes = sort_lane_products(r);
  EXPECT_EQ(lanes.direct, (std::vector<std::string>{"1h_qpf", "2m_temperature", "1h_qpf"}));
  EXPECT_TRUE(lanes.windowed.empty());
}

// Models with a named source area get that area whatever domains are asked for; the last two
// models fall back to the first requested domain, slug and bounds together.
TEST(HourRunner, SourceDomains) {
  const std::vector<DomainSpec> domains = {{"reno", {-120, -119, 39, 40}}, {"boise", {-117, -116, 43, 44}}};
  EXPECT_EQ(plan_source_domain(ModelId::HrrrAk, domains).slug, "alaska_source");
  EXPECT_EQ(plan_source_domain(ModelId::Gfs, domains).slug, "global_source");
  EXPECT_EQ(plan_source_domain(ModelId::Gfs, domains).bounds.east, 179.999);
  EXPECT_EQ(plan_source_domain(ModelId::RrfsA, domains).slug, "conus_source");
  for (ModelId m : {ModelId::Href, ModelId::WrfGdex}) {
    const DomainSpec d = plan_source_domain(m, domains);
    EXPECT_EQ(d.slug, "reno");
    EXPECT_EQ(d.bounds.west, -120);
  }
}

// Derived needs put the surface and pressure bundles first, then the direct group follows as a
// native bundle. That bundle names the same "sfc" product as the surface one but has another kind
// in its key, so the two stay separate entries.
TEST(HourRunner, FetchPlanJoinsDerivedAndDirectParts) {
  const ResolvedRun run{{"20240301", 23}, SourceId::Aws, ModelId::Hrrr};
  DirectFetchGroup group;
  group.product = "sfc";
  group.idx_patterns = {":TMP:2 m above ground:"};
  group.planned_families = {"sfc"};
  const std::vector<DirectFetchGroup> direct = {group};
  const FetchPlan both = build_non_ecape_fetch_plan(run, 0, direct, DerivedFetchNeeds{true, true, {}}, {}, {});
  std::vector<std::string> keys;
  for (const PlannedBundle& b : both.bundles) keys.push_back(planned_bundle_key_text(b.key));
  EXPECT_EQ(keys, (std::vector<std::string>{"surface_analysis@hrrr:2024030123z+f000:sfc",
                                            "pressure_analysis@hrrr:2024030123z+f000:prs",
                                            "native_analysis@hrrr:2024030123z+f000:sfc"}));
  // The direct bundle carries the group's patterns on the buckets only.
  EXPECT_EQ(both.bundles[2].requesters.begin()->extra_patterns, group.idx_patterns);
  // The same group fetched from this source must carry no index patterns. Passing no derived needs
  // leaves the direct bundle alone in the plan.
  const ResolvedRun nomads{{"20240301", 23}, SourceId::Nomads, ModelId::Hrrr};
  const FetchPlan plain = build_non_ecape_fetch_plan(nomads, 0, direct, std::nullopt, {}, {});
  ASSERT_EQ(plain.bundles.size(), 1u);
  EXPECT_TRUE(plain.bundles[0].requesters.begin()->extra_patterns.empty());
  // Surface only when nothing needs pressure levels.
  EXPECT_EQ(build_non_ecape_fetch_plan(run, 0, {}, DerivedFetchNeeds{false, true, {}}, std::string("sfc2"), {})
                .bundles.at(0)
                .product,
            "sfc2");
}

// A failed derived input must not cost the hour its direct maps. The first load asks for surface,
// pressure and native bundles and loses the first two; the second asks for the native one only,
// and the plan still succeeds with the derived failure noted as text.
TEST(HourRunner, FailedDerivedLoadIsRetriedWithoutIt) {
  const fs::path root = scratch("retry");
  RenderMapsRunRequest r = request_at(root);
  r.products = {"2m_temperature"};
  r.derived_recipes = {"sbcape"};
  std::vector<FetchPlan> plans;
  MultiDomainServices services;
  services.load = [&](FetchPlan plan, const LoadOptions&) {
    // Copied before the plan is moved into the result below, so both attempts can be compared
    // afterwards.
    plans.push_back(plan);
    LoadedBundles out;
    for (const PlannedBundle& b : plan.bundles)
      if (b.kind != BundleKind::NativeAnalysis) out.bundle_errors.emplace(b.key, "no such file");
    out.plan = std::move(plan);
    return out;
  };
  auto plan = build_non_ecape_hour_plan(r, services);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].bundles.size(), 3u);
  ASSERT_EQ(plans[1].bundles.size(), 1u);
  EXPECT_EQ(plans[1].bundles[0].kind, BundleKind::NativeAnalysis);
  // Both the surface and the pressure bundle failed, but the text quotes just the surface one:
  // prefix, bundle key, then the loader's reason.
  EXPECT_EQ(plan->derived_failure,
            "derived/shared execution plan failed: surface_analysis@hrrr:2024030123z+f000:sfc: no such file");
  EXPECT_FALSE(plan->derived_bundles);
  // The bundles kept for the hour are those of the second load, hence one bundle and not three.
  ASSERT_TRUE(plan->hour_bundles);
  EXPECT_EQ(plan->hour_bundles->plan.bundles.size(), 1u);
  fs::remove_all(root);
}

TEST(HourRunner, EachDomainLabelsByItsOwnPolicy) {
  RenderMapsRunRequest r = request_at(scratch("labels"));
  r.domains = {{"conus", {-127, -66, 23, 51.5}}, {"il_chicago", {-89, -86.5, 41, 42.6}}};
  // The request carries the policy of the first domain, so a lane that merely copied it would
  // label the second domain wrongly. With a density set, each lane request looks up the policy by
  // its own domain's slug.
  r.place_label_policy = place_label_policy_for_domain("conus");
  r.place_label_density = PlaceLabelDensity::Major;
  NonEcapeHourPlan plan;
  const auto conus = direct_lane_request(r, plan, r.domains[0], "x").place_label_policy;
  const auto chicago = direct_lane_request(r, plan, r.domains[1], "x").place_label_policy;
  ASSERT_TRUE(conus && chicago);
  EXPECT_EQ(chicago->mode, place_label_policy_for_domain("il_chicago")->mode);
  EXPECT_NE(chicago->mode, conus->mode);
  EXPECT_EQ(windowed_lane_request(r, plan, r.domains[1], "x").place_label_policy->mode, chicago->mode);
  // A slug without a policy of its own gets none; the request's policy is not used in its place.
  EXPECT_FALSE(direct_lane_request(r, plan, {"corner", {}}, "x").place_label_policy);
  // Every lane draws the places the request's density names.
  plan.cycle.date_yyyymmdd = "20240301";
  for (const PlaceLabelDensity d : {PlaceLabelDensity::None, PlaceLabelDensity::Major, PlaceLabelDensity::Dense}) {
    r.place_label_density = d;
    EXPECT_EQ(direct_lane_request(r, plan, r.domains[0], "x").place_label_density, d);
    EXPECT_EQ(windowed_lane_request(r, plan, r.domains[0], "x").place_label_density, d);
    auto derived = derived_lane_request(r, plan, r.domains[0], "x");
    ASSERT_TRUE(derived) << derived.error();
    EXPECT_EQ((*derived)->place_label_density, d);
  }
  // Without a density the request's one policy serves every domain.
  r.place_label_density.reset();
  EXPECT_EQ(direct_lane_request(r, plan, r.domains[1], "x").place_label_policy->mode, conus->mode);
}

// The model-file world's HRRR hour, over one domain and over three.
struct RunnerWorld {
  static constexpr const char* name = "hour_runner";
  // Model, date, cycle and source match what request_at asks for, so the two have to be changed
  // together.
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws:full"}; }
};
class WorldHourRunner : public velmor::testing::ModelWorldSuite<RunnerWorld> {};

// A windowed lane and its shared preparation standing in for the real ones.
struct FakeWindowed {
  // Counts calls of the shared preparation; several domains should cause exactly one and a lone
  // domain none.
  std::atomic<int> prepared{0};
  // Guards saw_shared, because lanes of different domains may run at the same time.
  std::mutex lock;
  std::vector<bool> saw_shared;
  // The lanes keep a pointer to this object, which therefore has to outlive the run they are
  // installed for.
  void install(DomainHourLanes& lanes) {
    lanes.prepare_windowed = [this](const WindowedLaneRequest& w,
                                    const ResolvedRun&) -> RunResult<std::shared_ptr<const WindowedBatch>> {
      // The shared preparation works on the model's source area and not on one of the requested
      // domains, since all of them cut from it.
      EXPECT_EQ(w.domain_slug, "conus_source");
      ++prepared;
      // A token for the prepared batch: the lanes here only look at its presence.
      static int token = 0;
      // This shared_ptr owns the int but points at the token, so it is non-null and frees only the
      // int. The token is no WindowedBatch, so nothing may read through the pointer.
      return std::shared_ptr<const WindowedBatch>(std::make_shared<int>(0),
                                                  reinterpret_cast<const WindowedBatch*>(&token));
    };
    lanes.windowed = [this](const WindowedLaneJob& job) -> RunResult<WindowedLaneReport> {
      std::scoped_lock guard(lock);
      saw_shared.push_back(job.plan->shared_windowed != nullptr);
      return WindowedLaneReport{};
    };
  }
};

// Runs the same products over one domain and then over three, and compares how often each file was
// requested. Sharing starts with more than one domain: a lone domain prepares its own inputs,
// three use one common preparation.
TEST_F(WorldHourRunner, OneLoadSharedByEveryDomain) {
  const std::string sfc = velmor::testing::kSfc, prs = velmor::testing::kPrs;
  const auto run = [&](std::vector<DomainSpec> domains, FakeWindowed& windowed, std::atomic<int>& derived_shared) {
    // Starts each run from a fresh server state, so the counts compared below belong to a single
    // run.
    world_->server().reset();
    // The domain count in the folder name keeps the two runs apart, as "run1" and "run3".
    RenderMapsRunRequest r = request_at(world_->root() / ("run" + std::to_string(domains.size())));
    r.domains = std::move(domains);
    r.domain_jobs = 2;
    r.products = {"2m_temperature", "500mb_height_winds"};
    r.derived_recipes = {"sbcape"};
    r.windowed_products = {WindowedProduct::Qpf1h};
    MultiDomainServices services;
    windowed.install(services.pool.lanes);
    services.pool.lanes.derived.run_derived_batch =
        [&](const DerivedBatchRequest&, std::span<const DerivedRecipe>, const LoadedBundles& bundles,
            const SharedDerivedInputs* shared) -> RunResult<DerivedLaneReport> {
      EXPECT_FALSE(bundles.surface_bundles.empty());
      // The pointer is null when the domain has to prepare its derived inputs itself, so this
      // counts only the domains that were handed shared ones.
      if (shared != nullptr) ++derived_shared;
      return DerivedLaneReport{};
    };
    return run_non_ecape_multi_domain(r, services);
  };

  FakeWindowed one_windowed;
  std::atomic<int> one_shared{0};
  auto one = run({{"corner", {-122.5, -121.5, 21.3, 21.9}}}, one_windowed, one_shared);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  // Saved now because the second run resets the server.
  const int sfc_one = world_->count(sfc), prs_one = world_->count(prs);
  EXPECT_GT(sfc_one, 0);
  EXPECT_GT(prs_one, 0);
  EXPECT_EQ(one_windowed.prepared, 0);
  EXPECT_EQ(one_shared, 0);
  EXPECT_EQ(one->shared_timing.shared_direct_prepare_ms, 0u);
  EXPECT_GE(one->shared_timing.shared_fetched_bundle_count, 2u);

  FakeWindowed three_windowed;
  std::atomic<int> three_shared{0};
  auto three = run({{"corner", {-122.5, -121.5, 21.3, 21.9}},
                    {"west", {-122.5, -122.0, 21.3, 21.9}},
                    {"east", {-122.0, -121.5, 21.3, 21.9}}},
                   three_windowed, three_shared);
  ASSERT_TRUE(three.has_value()) << three.error().message();
  // The hour's files were fetched as often as for one domain.
  EXPECT_EQ(world_->count(sfc), sfc_one);
  EXPECT_EQ(world_->count(prs), prs_one);
  EXPECT_EQ(three_windowed.prepared, 1);
  // Lanes may append in any order, which is harmless here because all three entries must be true.
  EXPECT_EQ(three_windowed.saw_shared, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(three_shared, 3);
  ASSERT_EQ(three->domains.size(), 3u);
  const std::vector<std::string> order = {"corner", "west", "east"};
  // Results follow the order of the request, whichever domain finishes first. The direct lane is
  // not faked, so both products are really drawn, and each file lies in the folder of its domain.
  for (std::size_t i = 0; i < 3; ++i) {
    const DomainHourResult& d = three->domains[i];
    EXPECT_EQ(d.domain.slug, order[i]);
    ASSERT_TRUE(d.direct.has_value());
    EXPECT_EQ(d.direct_rendered_count, 2u);
    for (const auto& p : d.output_paths) EXPECT_EQ(p.parent_path().filename(), order[i]);
  }
  EXPECT_EQ(three->cycle_utc, 23);
  EXPECT_EQ(three->source, SourceId::Aws);
  EXPECT_EQ(three->requested.windowed_products, std::vector<WindowedProduct>{WindowedProduct::Qpf1h});
}

TEST_F(WorldHourRunner, SeveralDomainsDrawTheMapsTheirSingleDomainRunsDraw) {
  // Several domains draw on one shared set of threads, largest map first, from fields read
  // once through the field cache; every domain's records still come in recipe order, with the
  // bytes its own single-domain run writes. A lone domain computes its derived fields on its
  // own cut of the hour, several share fields computed once on the whole grid: gradients
  // (advection) and native routes must still draw the same map either way.
  ScopedEnv threads("VELMOR_RENDER_THREADS", "2");
  const std::vector<DomainSpec> domains = {{"corner", {-122.5, -121.5, 21.3, 21.9}},
                                           {"west", {-122.5, -122.0, 21.3, 21.9}},
                                           {"east", {-122.0, -121.5, 21.3, 21.9}}};
  struct Case {
    std::string name;
    std::vector<std::string> products;
    std::vector<std::string> derived;
    SourceMode mode;
  };
  const Case cases[] = {
      {"direct", {"2m_temperature", "500mb_height_winds", "composite_reflectivity"}, {}, SourceMode::Canonical},
      {"advection",
       {},
       {"temperature_advection_850mb", "temperature_advection_700mb", "sbcape"},
       SourceMode::Canonical},
      {"fastest route", {}, {"sbcape"}, SourceMode::Fastest},
  };
  using Records = std::vector<std::pair<std::string, std::string>>;
  // Pairs recipe and content hash, direct maps before derived ones. Comparing these lists checks
  // order and bytes at once; a lane that did not run adds nothing.
  const auto records = [](const DomainHourResult& d) {
    Records out;
    if (d.direct)
      for (const auto& m : d.direct->rendered) out.emplace_back(m.recipe_slug, m.content_identity.sha256);
    if (d.derived)
      for (const auto& m : d.derived->recipes) out.emplace_back(m.recipe_slug, m.sha256);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](const std::string& name, std::vector<DomainSpec> list, std::uint64_t jobs) {
      // Every run writes to its own folder, while the cache folder below is common to all runs and
      // cases.
      RenderMapsRunRequest r = request_at(world_->root() / "same_maps" / c.name / name);
      r.cache_dir = world_->root() / "same_maps" / "cache";
      r.use_cache = true;
      r.domains = std::move(list);
      r.domain_jobs = jobs;
      r.products = c.products;
      r.derived_recipes = c.derived;
      r.source_mode = c.mode;
      return run_non_ecape_multi_domain(r);
    };
    // Checking the lone runs against this count keeps the later comparison meaningful, since two
    // empty lists would also be equal. The advection case, for example, needs 0 + 3 maps.
    const std::size_t maps = c.products.size() + c.derived.size();
    // The single-domain runs decode the hour and fill the field cache the others read.
    std::vector<Records> alone;
    for (const DomainSpec& d : domains) {
      auto one = run("alone_" + d.slug, {d}, 1);
      ASSERT_TRUE(one.has_value()) << one.error().message();
      alone.push_back(records(one->domains.at(0)));
      EXPECT_EQ(alone.back().size(), maps);
    }
    // One job takes the domains in turn, three allow all of them at once; neither may change a map
    // or its place in the list.
    for (const std::uint64_t jobs : {1u, 3u}) {
      SCOPED_TRACE(jobs);
      auto together = run("together_" + std::to_string(jobs), domains, jobs);
      ASSERT_TRUE(together.has_value()) << together.error().message();
      ASSERT_EQ(together->domains.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        const DomainHourResult& d = together->domains[i];
        EXPECT_EQ(d.domain.slug, domains[i].slug);
        EXPECT_EQ(records(d), alone[i]) << domains[i].slug;
        if (d.direct) {
          EXPECT_TRUE(d.direct->blockers.empty());
        }
        if (d.derived) {
          EXPECT_TRUE(d.derived->blockers.empty()) << d.derived->blockers.front().reason;
        }
      }
    }
  }
}

// Builds only the plan, without running lanes. For a lone domain the derived lane points at the
// very bundles of the hour's load, and the three shared preparations stay empty.
TEST_F(WorldHourRunner, OneDomainLeavesTheSharedPartsToTheDomainHour) {
  RenderMapsRunRequest r = request_at(world_->root() / "plan1");
  r.products = {"2m_temperature"};
  // Named twice on purpose: the list of slugs keeps both, the list of recipes to compute holds
  // one.
  r.derived_recipes = {"sbcape", "sbcape"};
  MultiDomainServices services;
  FakeWindowed windowed;
  windowed.install(services.pool.lanes);
  r.windowed_products = {WindowedProduct::Qpf1h};
  auto plan = build_non_ecape_hour_plan(r, services);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_TRUE(plan->hour_bundles);
  EXPECT_EQ(plan->derived_bundles, plan->hour_bundles);
  EXPECT_FALSE(plan->derived_failure);
  EXPECT_FALSE(plan->shared_direct || plan->shared_derived || plan->shared_windowed);
  EXPECT_EQ(plan->derived_recipe_slugs.size(), 2u);
  EXPECT_EQ(plan->derived_recipes, std::vector<DerivedRecipe>{DerivedRecipe::Sbcape});
  EXPECT_EQ(plan->shared_timing.shared_surface_decode_count, 1u);
  EXPECT_EQ(plan->shared_timing.shared_pressure_decode_count, 1u);
  EXPECT_TRUE(fs::is_directory(r.out_dir));
  EXPECT_FALSE(fs::exists(r.cache_dir));  // the cache is off
}

}  // namespace
