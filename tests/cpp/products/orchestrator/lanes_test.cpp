/*
 * Checks how the direct, derived and windowed lanes of a domain-hour are run and how their
 * failures are told. One rule chooses between concurrent and sequential lanes, and run_lane_jobs
 * then takes up to three optional jobs and returns either their reports or a single error. The job
 * functions are tested apart from it: the derived one turns most failures into blockers on its
 * report, while the direct one returns an error when it has nothing to draw from. The last test
 * covers which fetches a windowed report lists and which of them an artifact names.
 */
#include "velmor/products/orchestrator/lanes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "fakes.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/windowed/manifest_records.hpp"

using namespace velmor;
using namespace velmor::products;
using core::ModelId;
using core::SourceId;
using velmor::testing::ScopedEnv;

namespace {

TEST(LaneErrors, FailureTextNamesTheLane) {
  EXPECT_EQ(lane_failure_error("direct", RunError("boom")).message(), "direct lane failed: boom");
}

// A recognised setting overrides the default, with case and surrounding blanks ignored: "  TRUE "
// turns lanes on for a Gfs run that would be sequential, and "Off" turns them off for an Hrrr run
// that would be concurrent. Unset, the model and source decide, and Gfs from Aws is concurrent
// only in the case with several domains and a shared direct batch.
TEST(LaneConcurrency, SettingThenDefaultRule) {
  struct Case {
    std::optional<std::string> setting;
    ModelId model;
    SourceId source;
    std::size_t domains;
    bool shared_direct;
    bool concurrent;
  };
  const Case cases[] = {
      {"  TRUE ", ModelId::Gfs, SourceId::Aws, 1, false, true},
      {"Off", ModelId::Hrrr, SourceId::Aws, 1, false, false},
      {"2", ModelId::Gfs, SourceId::Aws, 1, false, false},
      {"enabled", ModelId::Hrrr, SourceId::Aws, 1, false, true},
      {"", ModelId::Hrrr, SourceId::Nomads, 1, false, false},
      {std::nullopt, ModelId::Hrrr, SourceId::Aws, 1, false, true},
      {std::nullopt, ModelId::Hrrr, SourceId::Nomads, 1, false, false},
      {std::nullopt, ModelId::WrfGdex, SourceId::Gdex, 1, false, true},
      {std::nullopt, ModelId::Gfs, SourceId::Aws, 1, false, false},
      {std::nullopt, ModelId::Gfs, SourceId::Aws, 3, true, true},
      {std::nullopt, ModelId::Gfs, SourceId::Aws, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<unset>") + " " + std::string(core::model_id_slug(c.model)));
    ScopedEnv env("VELMOR_PREPARED_LANE_CONCURRENCY", c.setting);
    RenderMapsRunRequest request;
    request.model = c.model;
    // Only the number of domains matters here, so they stay unnamed.
    request.domains.resize(c.domains);
    NonEcapeHourPlan plan;
    plan.source = c.source;
    // An empty batch is enough, since the rule turns on whether the plan has one and not on what
    // it holds.
    if (c.shared_direct) plan.shared_direct = std::make_shared<DirectBatchInputs>();
    EXPECT_EQ(lanes_run_concurrently(request, plan), c.concurrent);
  }
}

// Jobs that record that they ran and answer as told.
struct Lanes {
  // Atomic because concurrent lanes count from their own threads.
  std::atomic<int> direct_runs{0}, derived_runs{0}, windowed_runs{0};

  // The job keeps a pointer to this object, which must therefore outlive the run, and its own copy
  // of body. The count goes up before body is called, so a lane that fails or throws still counts
  // as run.
  std::optional<LaneJob<DirectLaneReport>> direct(std::function<RunResult<DirectLaneReport>()> body) {
    return LaneJob<DirectLaneReport>{"direct", [this, body] {
                                       ++direct_runs;
                                       return body();
                                     }};
  }
  std::optional<LaneJob<DerivedLaneReport>> derived(std::function<RunResult<DerivedLaneReport>()> body) {
    return LaneJob<DerivedLaneReport>{"derived", [this, body] {
                                        ++derived_runs;
                                        return body();
                                      }};
  }
  std::optional<LaneJob<WindowedLaneReport>> windowed(std::function<RunResult<WindowedLaneReport>()> body) {
    return LaneJob<WindowedLaneReport>{"windowed", [this, body] {
                                         ++windowed_runs;
                                         return body();
                                       }};
  }
};

RunResult<DirectLaneReport> direct_fails() { return std::unexpected(RunError("no sfc")); }
RunResult<DerivedLaneReport> derived_ok() { return DerivedLaneReport{}; }
RunResult<WindowedLaneReport> windowed_ok() { return WindowedLaneReport{}; }

// Sequential lanes run in the order direct, derived, windowed. The error comes back as the lane
// gave it, without the "direct lane failed: " that the concurrent run puts in front.
TEST(LaneRun, SequentialFirstErrorStopsTheRestUnprefixed) {
  Lanes lanes;
  auto out = run_lane_jobs(lanes.direct(direct_fails), lanes.derived(derived_ok), lanes.windowed(windowed_ok), false);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "no sfc");
  EXPECT_EQ(lanes.direct_runs, 1);
  EXPECT_EQ(lanes.derived_runs, 0);
  EXPECT_EQ(lanes.windowed_runs, 0);
}

// Two lanes fail here, and the order of lanes decides between them, not the order in time. An
// early failure does not cut the others short, so the call lasts as long as the slowest lane.
TEST(LaneRun, ConcurrentEarliestLaneInJoinOrderWinsAfterEveryLaneEnded) {
  Lanes lanes;
  std::atomic<bool> derived_done{false};
  // The direct lane fails at once; derived is still working; windowed fails before derived ends.
  auto out = run_lane_jobs(
      lanes.direct([&]() -> RunResult<DirectLaneReport> { return std::unexpected(RunError("no sfc")); }),
      lanes.derived([&]() -> RunResult<DerivedLaneReport> {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        // Set after the sleep, so finding it true once the call has returned shows that the lane
        // was waited for. The jobs refer to locals of this test and rely on that wait.
        derived_done = true;
        return DerivedLaneReport{};
      }),
      lanes.windowed([&]() -> RunResult<WindowedLaneReport> { return std::unexpected(RunError("late")); }), true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "direct lane failed: no sfc");
  EXPECT_TRUE(derived_done);
  EXPECT_EQ(lanes.windowed_runs, 1);
}

// An exception must not leave a lane's thread, where it would end the process. It becomes an error
// worded "panicked", in contrast to "failed" for an error the lane returns itself.
TEST(LaneRun, ConcurrentPanicsAndSuccess) {
  struct Case {
    // A function and not a stored exception, so that a case can throw a type outside
    // std::exception; such a value has no text, hence "unknown panic".
    std::function<void()> windowed_throws;
    std::string error;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "windowed lane panicked: boom"},
      {[] { throw 42; }, "windowed lane panicked: unknown panic"},
  };
  for (const Case& c : cases) {
    Lanes lanes;
    auto out =
        run_lane_jobs(std::nullopt, lanes.derived(derived_ok), lanes.windowed([&]() -> RunResult<WindowedLaneReport> {
          c.windowed_throws();
          return WindowedLaneReport{};
        }),
                      true);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.error);
  }
  // A derived panic after a direct success: the derived lane decides; both reports discarded.
  Lanes lanes;
  auto out = run_lane_jobs(lanes.direct([] { return RunResult<DirectLaneReport>(DirectLaneReport{}); }),
                           lanes.derived([]() -> RunResult<DerivedLaneReport> { throw std::bad_alloc(); }),
                           lanes.windowed(windowed_ok), true);
  ASSERT_FALSE(out.has_value());
  // The end of the message is what() of the exception, a text that the standard library in use
  // chooses.
  EXPECT_EQ(out.error().message(), "derived lane panicked: std::bad_alloc");
}

TEST(LaneRun, OnlyWindowedStartsOneThreadAndFailedSpawnJoinsTheStarted) {
  std::atomic<int> started{0};
  // Handing in a starter makes even a lone lane go through it, so the count shows one thread for
  // one lane. A lane without a job gets no thread, and its report stays empty.
  const ThreadStarter count = [&](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  };
  Lanes lanes;
  auto out = run_lane_jobs(std::nullopt, std::nullopt, lanes.windowed(windowed_ok), true, count);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(out->direct || out->derived);
  EXPECT_TRUE(out->windowed.has_value());

  // The second lane thread cannot start: the first still runs to its end, the third never starts.
  std::atomic<int> calls{0};
  const ThreadStarter refuse_second = [&](std::function<void()> body) {
    // The second start is the derived lane's, because threads are started in lane order and every
    // job is present in this call.
    if (++calls == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  Lanes more;
  std::atomic<bool> direct_done{false};
  out = run_lane_jobs(more.direct([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    direct_done = true;
    return RunResult<DirectLaneReport>(DirectLaneReport{});
  }),
                      more.derived(derived_ok), more.windowed(windowed_ok), true, refuse_second);
  ASSERT_FALSE(out.has_value());
  // A thread that cannot be started is told as a failure of the lane it was meant for.
  EXPECT_TRUE(out.error().message().starts_with("derived lane failed: failed to spawn thread"));
  // The direct lane sleeps for 30 ms, so this holds only if its thread was joined before the error
  // was returned. Destroying a thread that is still joinable would end the process.
  EXPECT_TRUE(direct_done);
  EXPECT_EQ(more.windowed_runs, 0);
}

// Without a thread starter a lone lane runs on the calling thread, whose per-thread render
// caches outlive the request, and its failures read as a lane thread's would.
TEST(LaneRun, ALoneLaneRunsOnTheCallingThreadWithItsFailuresToldAlike) {
  Lanes lanes;
  // Starts as the id of no thread, so the comparison below can hold only if the job has run.
  std::thread::id ran_on;
  auto out = run_lane_jobs(lanes.direct([&] {
    ran_on = std::this_thread::get_id();
    return RunResult<DirectLaneReport>(DirectLaneReport{});
  }),
                           std::nullopt, std::nullopt, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->direct.has_value());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  out = run_lane_jobs(lanes.direct(direct_fails), std::nullopt, std::nullopt, true);
  ASSERT_FALSE(out.has_value());
  // The prefix belongs to the concurrent mode, not to the use of a thread: it is present although
  // the lane ran on the caller.
  EXPECT_EQ(out.error().message(), "direct lane failed: no sfc");
  out = run_lane_jobs(std::nullopt,
                      lanes.derived([]() -> RunResult<DerivedLaneReport> { throw std::runtime_error("boom"); }),
                      std::nullopt, true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "derived lane panicked: boom");
  EXPECT_EQ(lanes.direct_runs, 2);
  EXPECT_EQ(lanes.derived_runs, 1);
}

// Leaves the output directory and cache settings at their defaults, which suffices where the
// services are replaced. The result of make is used unchecked, so the slugs must be ones it
// accepts.
DerivedBatchRequest derived_request(SourceMode mode, std::vector<std::string> slugs) {
  DerivedBatchFields f;
  f.date_yyyymmdd = "20240101";
  f.domain_slug = "conus";
  f.source_mode = mode;
  f.recipe_slugs = std::move(slugs);
  return *DerivedBatchRequest::make(std::move(f));
}

TEST(DerivedLaneJob, FailuresBecomeBlockersOnTheNativeThermoReport) {
  // plan_native_thermo blocks "sbcape" itself; the others get the lane's reason, repeats kept.
  std::vector<std::string> seen_runs;
  DerivedLaneServices services;
  // The job calls this first, and its report is the base to which later blockers are added.
  // Recording the run's date shows that the call was made once for each job.
  services.plan_native_thermo = [&](const DerivedBatchRequest&, std::span<const DerivedRecipe>,
                                    const ResolvedRun& run) -> RunResult<DerivedLaneReport> {
    seen_runs.push_back(run.cycle.date_yyyymmdd);
    DerivedLaneReport r;
    r.blockers.push_back({"sbcape", "no native field", SourceRoute::NativeExact});
    return r;
  };
  // Its error shows up only in the case without a load failure; with one, the load failure is the
  // reason given.
  services.run_derived_batch = [](const DerivedBatchRequest&, std::span<const DerivedRecipe>, const LoadedBundles&,
                                  const SharedDerivedInputs*) -> RunResult<DerivedLaneReport> {
    return std::unexpected(RunError("bad grid"));
  };
  struct Case {
    SourceMode mode;
    std::optional<std::string> failure;
    bool bundles;
    std::string reason;
    // The route on an added blocker follows the source mode: CanonicalDerived for Canonical,
    // BlockedNoFastRoute for Fastest.
    SourceRoute route;
  };
  const Case cases[] = {
      {SourceMode::Canonical, "derived shared load failed: x", true, "derived shared load failed: x",
       SourceRoute::CanonicalDerived},
      {SourceMode::Fastest, std::nullopt, true, "derived lane failed: bad grid", SourceRoute::BlockedNoFastRoute},
  };
  for (const Case& c : cases) {
    const DerivedBatchRequest request = derived_request(c.mode, {"sbcape", "vpd_2m", "vpd_2m"});
    DerivedLaneJob job;
    job.run = {{"20240101", 6}, SourceId::Aws, ModelId::Hrrr};
    job.request = &request;
    job.derived_failure = c.failure;
    if (c.bundles) job.derived_bundles = std::make_shared<LoadedBundles>();
    auto report = derived_lane_job(job, services);
    ASSERT_TRUE(report.has_value());
    // One blocker from plan_native_thermo and one for each "vpd_2m" in the request. "sbcape" is
    // blocked already and gets no second entry, and its own reason stays.
    ASSERT_EQ(report->blockers.size(), 3u);
    EXPECT_EQ(report->blockers[0].reason, "no native field");
    for (std::size_t i : {1u, 2u}) {
      EXPECT_EQ(report->blockers[i].recipe_slug, "vpd_2m");
      EXPECT_EQ(report->blockers[i].reason, c.reason);
      EXPECT_EQ(report->blockers[i].route, c.route);
    }
  }
  // Two cases, one call each. The count is checked here because the job below calls the service
  // again.
  EXPECT_EQ(seen_runs.size(), 2u);

  // Without bundles the report of plan_native_thermo is the lane's, unchanged.
  const DerivedBatchRequest request = derived_request(SourceMode::Canonical, {"sbcape", "vpd_2m"});
  // With neither bundles nor a load failure there is nothing to derive from, so "vpd_2m" is not
  // blocked and the failing batch service leaves no trace.
  DerivedLaneJob job;
  job.request = &request;
  auto plain = derived_lane_job(job, services);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->blockers.size(), 1u);

  // Only an error of plan_native_thermo itself fails the job.
  services.plan_native_thermo = [](const DerivedBatchRequest&, std::span<const DerivedRecipe>,
                                   const ResolvedRun&) -> RunResult<DerivedLaneReport> {
    return std::unexpected(RunError("routes failed"));
  };
  // Bundles are present now, so the lane could go on to the batch; the planning error must end the
  // job before that, and it comes back without a prefix.
  job.derived_bundles = std::make_shared<LoadedBundles>();
  auto failed = derived_lane_job(job, services);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "routes failed");
}

TEST(DerivedLaneJob, EmptyServicesRunTheRealLane) {
  // The lane's own failure (nothing was loaded) becomes the blocker of the requested recipe.
  DerivedBatchFields f;
  f.date_yyyymmdd = "20240101";
  f.domain_slug = "conus";
  f.recipe_slugs = {"vpd_2m"};
  f.out_dir = std::filesystem::temp_directory_path() / "velmor_lanes_real_derived";
  // Keeps results cached by an earlier run out of the test.
  f.use_cache = false;
  const DerivedBatchRequest request = *DerivedBatchRequest::make(std::move(f));
  DerivedLaneJob job;
  job.run = {{"20240101", 6}, SourceId::Aws, ModelId::Hrrr};
  job.request = &request;
  job.recipes = {DerivedRecipe::Vpd2m};
  // Present but empty: the pointer makes the lane run, and the missing surface bundle then makes
  // its compute fail.
  job.derived_bundles = std::make_shared<LoadedBundles>();
  auto report = derived_lane_job(job, DerivedLaneServices{});
  // Removed before the checks, so a failing assertion leaves no directory behind.
  std::filesystem::remove_all(request->out_dir);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->blockers.size(), 1u);
  EXPECT_EQ(report->blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(report->blockers[0].reason,
            "derived lane failed: derived surface-only compute missing planned surface bundle");
  // A report with blockers still names its run. The cycle hour is set only in job.run, so 6 must
  // have come from there.
  EXPECT_EQ(report->date_yyyymmdd, "20240101");
  EXPECT_EQ(report->cycle_utc, 6);
}

// The plan has no shared batch and the bundles are null. Unlike a failed derived batch, this is
// returned as an error and not as blockers.
TEST(DirectLaneJob, NeedsBundlesWithoutASharedBatch) {
  NonEcapeHourPlan plan;
  DirectRenderContext request;
  auto out = direct_lane_job({&plan, &request, nullptr});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "planner must load bundles when direct is requested");
}

TEST(WindowedRecords, OneRecordPerKeyAndKeysOfContributingHours) {
  using velmor::testing::fetch_record;
  using velmor::testing::hour_fetch;
  WindowedLaneReport report;
  // The inputs hold seven records. The one with an empty key is dropped, and "k:f012" and "k:f011"
  // each occur twice, which leaves four, sorted by key. The copies differ in planned family, so
  // the checks can tell which one was kept: geometry comes before the surface list, and the
  // surface list before the UH one.
  report.summary.geometry_input_fetch = fetch_record("k:f012", "geometry");
  report.summary.surface_hour_fetches = {hour_fetch(12, "k:f012"), hour_fetch(7, "k:f007"), hour_fetch(8, ""),
                                         hour_fetch(11, "k:f011")};
  report.summary.uh_hour_fetches = {hour_fetch(11, "k:f011", "nat"), hour_fetch(12, "k:uh012", "nat")};
  const auto records = windowed_input_fetch_records(report);
  std::vector<std::string> keys;
  for (const auto& r : records) keys.push_back(r.fetch_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"k:f007", "k:f011", "k:f012", "k:uh012"}));
  EXPECT_EQ(records[2].planned_family, "geometry");  // the geometry's copy wins
  EXPECT_EQ(records[1].planned_family, "sfc");       // the earlier list wins

  const auto qpf = velmor::testing::windowed_output(WindowedProduct::Qpf6h, "x.png", {7, 8, 9, 10, 11, 12});
  // Keys follow the order of the fetches, not the hours: 12, 7, 11. Hour 8 has an empty key, and
  // hours 9 and 10 have no fetch, so they add nothing. "k:uh012" is absent although hour 12
  // contributes, because a precipitation product does not draw on the UH fetches.
  EXPECT_EQ(windowed_artifact_fetch_keys(report, qpf), (std::vector<std::string>{"k:f012", "k:f007", "k:f011"}));
  const auto none = velmor::testing::windowed_output(WindowedProduct::Uh25km1h, "y.png", {});
  // Without contributing hours there are no keys at all, not even the geometry's.
  EXPECT_TRUE(windowed_artifact_fetch_keys(report, none).empty());
}

}  // namespace
