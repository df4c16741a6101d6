/*
 * Runs one forecast hour of one domain through its direct, derived and windowed lanes, and checks
 * the maps, the counts and the two JSON manifests that result. Some tests put lambdas in
 * `DomainHourLanes`, so each lane's report is known and its path into the manifest can be
 * followed. Others call `book_lane_reports` with hand-built reports to pin the accounting alone.
 * The two world suites use the default lanes on generated model files and compare the manifest
 * with the files on disk. The fixtures share a request and a plan, which must agree on model,
 * cycle and source.
 */
#include "velmor/products/orchestrator/domain_hour.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/model_world.hpp"
#include "../hashlib_oracle.hpp"
#include "../world_hour.hpp"
#include "fakes.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/products/windowed/manifest_records.hpp"

using namespace velmor;
using namespace velmor::products;
using core::ModelId;
using core::SourceId;
using velmor::testing::ak_plan;
using velmor::testing::ak_request;
using velmor::testing::fetch_record;
using velmor::testing::hour_fetch;
using velmor::testing::read_json;
using velmor::testing::text_at;
using velmor::testing::windowed_output;
using velmor::testing::write_map;
namespace fs = std::filesystem;

namespace {

// The cycle hour is not padded but the forecast hour has three digits, so cycle 6 and hour 3 give
// `6z_f003`. The publication manifest's name is this label plus `_run_manifest.json`.
const std::string kLabel = "velmor_hrrr_ak_20240101_6z_f003_conus_non_ecape_hour";

// Gives each test its own output tree with a matching HRRR-AK request and plan. A test fills in
// just the plan's products, and a lane with nothing planned is not run.
class DomainHour : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders. The path is only cleared here, not created, so a test can also check that nothing
    // was written.
    root_ = fs::temp_directory_path() / ("velmor_domain_hour_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    request_ = ak_request(root_ / "out");
    plan_ = ak_plan();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The run puts a domain's files in a folder named by its slug under the request's `out_dir`, so
  // this must match the first domain of the request.
  fs::path folder() const { return root_ / "out" / "conus"; }
  fs::path publication() const { return folder() / (kLabel + "_run_manifest.json"); }

  // A direct report of rendered recipes written into the domain folder, with one fetch each.
  DirectLaneReport direct_report(std::vector<std::string> slugs) {
    DirectLaneReport r;
    for (const std::string& slug : slugs) {
      RenderedDirectRecipe rec;
      rec.recipe_slug = slug;
      rec.source_route = SourceRoute::DirectNativeExact;
      rec.grib_product = "sfc";
      rec.fetched_grib_product = "sfc";
      rec.resolved_source = SourceId::Aws;
      rec.resolved_url = "http://127.0.0.1/ak.grib2";
      rec.output_path = write_map(
          folder() / planned_artifact_file_name(ModelId::HrrrAk, "20240101", 6, 3, "conus", slug), "png:" + slug);
      // The size is the length of the path and the digest is a fixed word, so neither describes
      // the file. Maps booked from this report still complete, which shows that a direct map's
      // identity is taken from the lane's record.
      rec.content_identity = {rec.output_path.string().size(), "d1"};
      rec.input_fetch_keys = {"hrrr-ak:sfc"};
      r.rendered.push_back(rec);
    }
    // The family's fetch carries the same key as each recipe's `input_fetch_keys`, so the key an
    // artifact names can be found among the manifest's input fetches.
    DirectFamilyLoad load;
    load.input_fetch = fetch_record("hrrr-ak:sfc");
    r.families.push_back(load);
    return r;
  }

  fs::path root_;
  RenderMapsRunRequest request_;
  NonEcapeHourPlan plan_;
};

// Follows one hour from the running manifest to the final one, with one map from each lane.
TEST_F(DomainHour, NamesWritesRunningThenBooksEveryLane) {
  // The slug is repeated on purpose: the lane request keeps both entries, while the manifest plans
  // one artifact for them.
  plan_.direct_recipe_slugs = {"mslp_10m_winds", "mslp_10m_winds"};
  // The slug and the enum value describe the same recipe and are set together: the slug gives the
  // artifact key `derived:sbcape`, and the enum list is what the lane callback receives.
  plan_.derived_recipe_slugs = {"sbcape"};
  plan_.derived_recipes = {DerivedRecipe::Sbcape};
  plan_.windowed_products = {WindowedProduct::QpfTotal};
  plan_.derived_bundles = std::make_shared<LoadedBundles>();

  DomainHourLanes lanes;
  core::JsonValue running;
  lanes.direct = [&](const DirectLaneJob& job) -> RunResult<DirectLaneReport> {
    // The running manifest has to be read inside a lane, because the same file holds the final
    // state once the run returns. Finding it here also proves it is written before the direct lane
    // starts.
    running = read_json(publication());
    // The checks in these lambdas are `EXPECT_` ones because the fatal `ASSERT_` macros return
    // without a value and do not compile in a function that returns a report.
    EXPECT_EQ(job.request->out_dir, folder().string());
    EXPECT_EQ(job.request->recipe_slugs, plan_.direct_recipe_slugs);
    return direct_report({"mslp_10m_winds"});
  };
  lanes.derived.run_derived_batch = [&](const DerivedBatchRequest& r, std::span<const DerivedRecipe> recipes,
                                        const LoadedBundles&, const SharedDerivedInputs* shared) {
    EXPECT_EQ(r->cycle_hour, 6);
    EXPECT_EQ(recipes.size(), 1u);
    EXPECT_EQ(shared, nullptr);
    DerivedLaneReport report;
    RenderedRecipe rec;
    rec.recipe_slug = "sbcape";
    rec.output_path = write_map(folder() / "sbcape.png", "cape");
    rec.sha256 = "abc";
    rec.byte_count = 4;
    rec.input_fetch_keys = {"hrrr-ak:prs"};
    report.recipes.push_back(rec);
    // The two timings come back as text in the derived artifact's detail, so they differ to show a
    // swap.
    report.shared_timing.native_extract_ms = 12;
    report.shared_timing.native_compare_ms = 3;
    return RunResult<DerivedLaneReport>(report);
  };
  lanes.windowed = [&](const WindowedLaneJob& job) -> RunResult<WindowedLaneReport> {
    EXPECT_EQ(job.request->products, plan_.windowed_products);
    EXPECT_EQ(job.plan, &plan_);
    WindowedLaneReport report;
    report.outputs.push_back(
        windowed_output(WindowedProduct::QpfTotal, write_map(folder() / "qpf.png", "qpf"), {5, 6}));
    // Three hours were fetched but the map names only hours 5 and 6 as its inputs. The artifact
    // must therefore list two keys, while the manifest's input fetches list all three.
    report.summary.surface_hour_fetches = {hour_fetch(4, "ak:f004"), hour_fetch(5, "ak:f005"),
                                           hour_fetch(6, "ak:f006")};
    return report;
  };

  auto result = run_non_ecape_domain_hour(request_, plan_, request_.domains[0], lanes);
  ASSERT_TRUE(result.has_value()) << result.error().message();

  // The manifest as the lanes found it: running, nothing finished, every artifact planned.
  EXPECT_EQ(text_at(running, "state"), "running");
  // The field is present with a null value while the run is going on; `input_fetches`, by
  // contrast, is left out altogether, so `find` gives a null pointer for it.
  EXPECT_TRUE(running.find("finished_unix_ms")->is_null());
  EXPECT_EQ(text_at(running, "run_label"), kLabel);
  EXPECT_EQ(text_at(running, "run_kind"), "hrrr_ak_non_ecape_hour");
  EXPECT_EQ(text_at(running, "model"), "hrrr-ak");
  EXPECT_EQ(text_at(running, "source"), "aws");
  EXPECT_EQ(running.find("input_fetches"), nullptr);
  const auto& planned = running.find("artifacts")->as_array();
  ASSERT_EQ(planned.size(), 3u);  // the repeated direct slug is planned once
  for (const auto& a : planned) EXPECT_EQ(text_at(a, "state"), "planned");
  // Planned artifacts come in lane order, direct then derived then windowed, and the index checks
  // here and on the final manifest depend on that.
  EXPECT_EQ(text_at(planned[0], "relative_path"), "velmor_hrrr_ak_20240101_6z_f003_conus_mslp_10m_winds.png");
  EXPECT_EQ(text_at(planned[1], "artifact_key"), "derived:sbcape");
  EXPECT_EQ(text_at(planned[2], "relative_path"), "velmor_hrrr_ak_20240101_6z_f003_conus_qpf_total.png");

  // The result.
  EXPECT_EQ(result->publication_manifest_path, publication());
  ASSERT_TRUE(result->attempt_manifest_path);
  EXPECT_TRUE(fs::exists(*result->attempt_manifest_path));
  EXPECT_EQ(result->runner_count, 3u);
  EXPECT_EQ(result->output_count, 3u);
  // Output paths follow the same lane order, so the windowed map is last.
  EXPECT_EQ(result->output_paths.back(), folder() / "qpf.png");
  EXPECT_TRUE(result->direct && result->derived && result->windowed);

  // The final manifests: both the same, complete, every detail as the lanes reported.
  const core::JsonValue final_manifest = read_json(publication());
  EXPECT_EQ(text_at(final_manifest, "state"), "complete");
  EXPECT_TRUE(read_json(*result->attempt_manifest_path).find("state")->as_string() == "complete");
  const auto& artifacts = final_manifest.find("artifacts")->as_array();
  EXPECT_EQ(text_at(artifacts[0], "detail"),
            "source_route=direct_native_exact planned_family=sfc fetched_family=sfc resolved_source=aws "
            "resolved_url=http://127.0.0.1/ak.grib2");
  // This report has no `fetch_decode`, and the detail then says `native_thermo_only`. With a
  // shared load report the detail names the surface and pressure fetches instead, as in the
  // accounting test.
  EXPECT_EQ(text_at(artifacts[1], "detail"),
            "source_mode=canonical source_route=canonical_derived native_thermo_only native_extract_ms=12 "
            "native_compare_ms=3");
  EXPECT_EQ(text_at(artifacts[2], "detail"),
            "planned_family=sfc fetched_families=sfc resolved_sources=aws contributing_fetch_hours=[5,6]");
  EXPECT_EQ(text_at(*artifacts[2].find("content_identity"), "sha256"), core::sha256_hex(std::string_view("qpf")));
  const auto& keys = artifacts[2].find("input_fetch_keys")->as_array();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].as_string(), "ak:f005");
  std::vector<std::string> fetch_keys;
  for (const auto& f : final_manifest.find("input_fetches")->as_array()) fetch_keys.push_back(text_at(f, "fetch_key"));
  // Fetches are listed by key, not by lane: the direct lane ran first, yet `hrrr-ak:sfc` comes
  // after the `ak:` keys. The derived map's `hrrr-ak:prs` is missing because its report held no
  // fetch record for it.
  EXPECT_EQ(fetch_keys, (std::vector<std::string>{"ak:f004", "ak:f005", "ak:f006", "hrrr-ak:sfc"}));
}

// Books one set of reports that meets each outcome an artifact can have: rendered, blocked, both
// at once, unreadable, and not mentioned by its lane.
TEST_F(DomainHour, AccountingRules) {
  RunManifest manifest;
  // The order matters, since the expected rows below are matched to these artifacts by index.
  for (const char* key : {"direct:a", "direct:both", "derived:cape", "derived:blocked", "windowed:uh_2to5km_1h_max",
                          "windowed:qpf_1h", "windowed:qpf_6h", "direct:forgotten"})
    manifest.artifacts.push_back({key, "x.png"});
  LaneReports reports;
  reports.direct = direct_report({"a", "both"});
  // The key `a:b` is reported by all three lanes with different records. The direct one must be
  // kept, so four records shrink to two keys.
  reports.direct->families[0].input_fetch = fetch_record("a:b", "direct-family");
  // This recipe is both rendered and blocked. The block decides the state and the detail, but the
  // identity stays and the map still counts as rendered.
  reports.direct->blockers.push_back({"both", "no 500mb"});
  reports.derived.emplace();
  reports.derived->source_mode = SourceMode::Fastest;
  reports.derived->input_fetches = {fetch_record("a:b:c"), fetch_record("a:b", "derived-family")};
  SharedLoadReport shared;
  shared.surface_fetch = {
      "sfc",         "",           "sfc", "u", core::AnalysisKind::SurfaceAnalysis, core::AnalysisKind::SurfaceAnalysis,
      SourceId::Aws, SourceId::Aws};
  // Pressure comes from a different source than surface, so a detail that mixed up the two fetches
  // would not match.
  shared.pressure_fetch = {"prs",
                           "",
                           "prs",
                           "u",
                           core::AnalysisKind::PressureAnalysis,
                           core::AnalysisKind::PressureAnalysis,
                           SourceId::Google,
                           SourceId::Google};
  reports.derived->shared_timing.fetch_decode = shared;
  RenderedRecipe cape;
  cape.recipe_slug = "cape";
  cape.output_path = "cape.png";
  reports.derived->recipes.push_back(cape);
  reports.derived->blockers.push_back({"blocked", "no route", SourceRoute::BlockedNoFastRoute});
  reports.windowed.emplace();
  // The map names hour 3, but its planned family is `nat` and the one recorded fetch is a surface
  // fetch. Nothing matches, so its keys, sources and contributing hours are all empty, yet it is
  // complete.
  reports.windowed->outputs.push_back(
      windowed_output(WindowedProduct::Uh25km1h, write_map(root_ / "uh.png", "uh"), {3}));
  // No file is written at this path, so the artifact fails although the lane reported it as an
  // output.
  reports.windowed->outputs.push_back(windowed_output(WindowedProduct::Qpf1h, root_ / "missing.png", {3}));
  reports.windowed->failures.push_back({WindowedProduct::Qpf6h, "6-h QPF requires forecast hour >= 6"});
  reports.windowed->summary.surface_hour_fetches = {hour_fetch(3, "a:b")};

  DomainHourResult result;
  book_lane_reports(reports, manifest, result);

  ASSERT_EQ(manifest.input_fetches.size(), 2u);
  EXPECT_EQ(manifest.input_fetches[0].fetch_key, "a:b");
  EXPECT_EQ(manifest.input_fetches[0].planned_family, "direct-family");
  EXPECT_EQ(manifest.input_fetches[1].fetch_key, "a:b:c");

  // An empty detail means that the loop below does not compare it; the row for the unreadable map
  // uses this, and its text is checked by prefix afterwards.
  struct Want {
    ArtifactState state;
    std::string detail;
    bool identity;
  };
  const Want want[] = {
      {ArtifactState::Complete, "", true},
      {ArtifactState::Blocked, "no 500mb", true},
      {ArtifactState::Complete,
       "source_mode=fastest source_route=canonical_derived shared_surface planned_family=sfc fetched_family=sfc "
       "resolved_source=aws; shared_pressure planned_family=prs fetched_family=prs resolved_source=google",
       true},
      {ArtifactState::Blocked, "source_mode=fastest source_route=blocked_no_fast_route no route", false},
      {ArtifactState::Complete, "planned_family=nat fetched_families= resolved_sources= contributing_fetch_hours=[]",
       true},
      {ArtifactState::Failed, "", false},
      {ArtifactState::Blocked, "6-h QPF requires forecast hour >= 6", false},
      {ArtifactState::Failed, "not reported by its lane", false},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const ArtifactRecord& a = manifest.artifacts[i];
    SCOPED_TRACE(a.artifact_key);
    EXPECT_EQ(a.state, want[i].state);
    if (!want[i].detail.empty()) {
      EXPECT_EQ(a.detail, want[i].detail);
    }
    EXPECT_EQ(a.content_identity.has_value(), want[i].identity);
  }
  EXPECT_TRUE(manifest.artifacts[5].detail->starts_with("windowed output could not be read: "));
  EXPECT_TRUE(manifest.artifacts[4].input_fetch_keys.empty());

  // The counts follow what the lanes reported, not the final artifact states: 2 direct, 1 derived
  // and 2 windowed maps give 5 outputs, including the blocked direct map and the missing windowed
  // file.
  EXPECT_EQ(result.runner_count, 3u);
  EXPECT_EQ(result.direct_rendered_count, 2u);
  EXPECT_EQ(result.derived_rendered_count, 1u);
  EXPECT_EQ(result.windowed_rendered_count, 2u);
  EXPECT_EQ(result.windowed_blocker_count, 1u);
  EXPECT_EQ(result.output_count, 5u);
  EXPECT_EQ(result.output_paths[2], fs::path("cape.png"));

  // With no lane reports there is nothing to count, and an absent lane is not a runner.
  RunManifest empty;
  DomainHourResult none;
  book_lane_reports({}, empty, none);
  EXPECT_EQ(none.runner_count, 0u);
  EXPECT_EQ(none.output_count, 0u);
  EXPECT_TRUE(empty.input_fetches.empty());
}

// The manifest takes a windowed map's identity from the lane's record of the bytes it wrote,
// not from reading the file back; a file that is not there as written is not complete.
TEST_F(DomainHour, WindowedIdentityIsTheLaneRecord) {
  // One row sets what is on disk against what the lane recorded. The expected message is the
  // file's path followed by `detail_tail`, and a row that completes ignores the tail.
  struct Case {
    const char* name;
    std::string written;  // empty: no file
    std::uint64_t recorded_len;
    std::string recorded_sha;
    ArtifactState state;
    std::string detail_tail;
  };
  // In the first row `png!` is 4 bytes long, as recorded, and `d1` is accepted although it is not
  // the file's SHA-256, so only the length is compared with the disk. In the second row `png` is 3
  // bytes against 4 and fails. The last row expects the system's own error text.
  const Case cases[] = {
      {"as written", "png!", 4, "d1", ArtifactState::Complete, ""},
      {"shorter than written", "png", 4, "d1", ArtifactState::Failed, ": it holds 3 bytes, the lane wrote 4"},
      {"no digest", "png!", 4, "", ArtifactState::Failed, ": the lane recorded no digest of it"},
      {"no file", "", 4, "d1", ArtifactState::Failed, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / (std::string(c.name) + ".png");
    if (!c.written.empty()) write_map(path, c.written);
    RunManifest manifest;
    manifest.artifacts.push_back({"windowed:qpf_1h", "x.png"});
    LaneReports reports;
    reports.windowed.emplace();
    WindowedRenderRecord out = windowed_output(WindowedProduct::Qpf1h, path, {3});
    out.bytes_len = c.recorded_len;
    out.sha256 = c.recorded_sha;
    reports.windowed->outputs.push_back(out);
    DomainHourResult result;
    book_lane_reports(reports, manifest, result);
    const ArtifactRecord& a = manifest.artifacts[0];
    EXPECT_EQ(a.state, c.state);
    if (c.state == ArtifactState::Complete) {
      ASSERT_TRUE(a.content_identity.has_value());
      EXPECT_EQ(*a.content_identity, (ContentIdentity{4, "d1"}));
    } else {
      EXPECT_FALSE(a.content_identity.has_value());
      EXPECT_EQ(a.detail, "windowed output could not be read: " + path.string() + c.detail_tail);
    }
  }
}

// Checks how artifact states add up to the state of the whole run.
TEST_F(DomainHour, FinalStates) {
  struct Case {
    const char* name;
    std::vector<std::string> slugs;
    std::vector<std::string> rendered;
    bool blocked_b;
    std::string state;
    std::string detail;
  };
  // An empty plan completes with no runner. One blocked artifact beside a complete one makes the
  // run partial and is given as a count, while one that its lane never reported makes it failed
  // and is named by its key.
  const Case cases[] = {
      {"no lanes", {}, {}, false, "complete", ""},
      {"one blocked", {"a", "b"}, {"a"}, true, "partial", "1 artifact(s) blocked"},
      {"one unreported", {"a", "b"}, {"a"}, false, "failed", "failed artifact(s): direct:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a manifest left by the case before could be read as this one's.
    fs::remove_all(root_);
    plan_.direct_recipe_slugs = c.slugs;
    DomainHourLanes lanes;
    core::DurationMs lane_ms = 0;
    lanes.direct = [&](const DirectLaneJob&) -> RunResult<DirectLaneReport> {
      const auto start = std::chrono::steady_clock::now();
      // The pause gives the lane a time clearly above zero, so the check that the run's total is
      // at least the lane's time means something.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      DirectLaneReport r = direct_report(c.rendered);
      if (c.blocked_b) r.blockers.push_back({"b", "missing field"});
      r.total_ms = lane_ms = core::elapsed_ms(start);
      return r;
    };
    auto result = run_non_ecape_domain_hour(request_, plan_, request_.domains[0], lanes);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->runner_count, c.slugs.empty() ? 0u : 1u);
    EXPECT_GE(result->total_ms, lane_ms);
    const core::JsonValue m = read_json(publication());
    EXPECT_EQ(text_at(m, "state"), c.state);
    // A run without a detail stores null, not an empty string, so the two cases need different
    // checks, joined here into one boolean.
    EXPECT_EQ(c.detail.empty() ? m.find("detail")->is_null() : text_at(m, "detail") == c.detail, true);
    EXPECT_FALSE(m.find("finished_unix_ms")->is_null());
  }
}

TEST_F(DomainHour, LaneErrorLeavesBothManifestsFailed) {
  plan_.direct_recipe_slugs = {"a"};
  // The windowed lane is planned as well, so the test can tell that it was skipped because of the
  // direct lane's error and not for want of work.
  plan_.windowed_products = {WindowedProduct::Qpf1h};
  DomainHourLanes lanes;
  lanes.direct = [](const DirectLaneJob&) -> RunResult<DirectLaneReport> {
    return std::unexpected(RunError("bundle missing"));
  };
  bool windowed_ran = false;
  lanes.windowed = [&](const WindowedLaneJob&) -> RunResult<WindowedLaneReport> {
    windowed_ran = true;
    return WindowedLaneReport{};
  };
  auto result = run_non_ecape_domain_hour(request_, plan_, request_.domains[0], lanes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "bundle missing");  // sequential: hrrr-ak
  EXPECT_FALSE(windowed_ran);
  std::vector<fs::path> manifests;
  // The failed result carries no manifest paths, so the folder is searched. The two files expected
  // are the attempt manifest and the publication manifest.
  for (const auto& e : fs::directory_iterator(folder()))
    if (e.path().extension() == ".json") manifests.push_back(e.path());
  ASSERT_EQ(manifests.size(), 2u);
  for (const fs::path& p : manifests) {
    const core::JsonValue m = read_json(p);
    EXPECT_EQ(text_at(m, "state"), "failed");
    EXPECT_EQ(text_at(m, "detail"), "bundle missing");
    // The error came before any report was booked, so the artifacts keep their planned state and
    // only the run is marked as failed.
    for (const auto& a : m.find("artifacts")->as_array()) EXPECT_EQ(text_at(a, "state"), "planned");
  }
}

TEST_F(DomainHour, RefusesWhatCannotBeItsFolder) {
  // A plain file at `out` means that the folder `out/conus` cannot be created.
  write_map(root_ / "out", "a file where the output folder should be");
  auto blocked = run_non_ecape_domain_hour(request_, plan_, request_.domains[0]);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().message().starts_with("cannot create "));

  fs::remove_all(root_);
  // A slug becomes a folder name and part of file names, so path separators, capital letters and
  // an empty slug are refused.
  for (const char* slug : {"../escape", "Conus", "a/b", ""}) {
    auto refused = run_non_ecape_domain_hour(request_, plan_, DomainSpec{slug, {}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), fmt::format("domain slug '{}' is not a plain file-name word", slug));
  }
  // The tree was removed before the loop, so this shows that a slug is refused before any folder
  // is made.
  EXPECT_FALSE(fs::exists(root_));
}

TEST(DomainHourNames, LabelsAndPlannedNames) {
  // File labels write the model with underscores, `hrrr_ak`, whereas the manifest's model field
  // has `hrrr-ak`.
  EXPECT_EQ(domain_hour_run_label(ModelId::HrrrAk, "20240101", 6, 3, "conus"), kLabel);
  EXPECT_EQ(domain_hour_run_kind(ModelId::Hrrr), "hrrr_non_ecape_hour");
  EXPECT_EQ(planned_artifact_file_name(ModelId::RrfsA, "20250101", 6, 3, "conus", "200mb_height_winds"),
            "velmor_rrfs_a_20250101_6z_f003_conus_200mb_height_winds.png");
  // A direct map's planned name is the file the direct lane writes, its ensemble part included.
  NonEcapeHourPlan plan = ak_plan();
  plan.direct_recipe_slugs = {"2m_temperature"};
  RenderMapsRunRequest request = ak_request("/tmp/out");
  request.ensemble = core::EnsembleSelector::statistic(core::EnsembleStatistic::Mean);
  const DirectRenderContext direct = direct_lane_request(request, plan, request.domains[0], "/tmp/out/conus");
  // The 3 here is the forecast hour, while the 6 given to `direct_output_path` below is the cycle
  // hour. Both routes must give the same name, with `_mean` at the end for the ensemble statistic.
  auto planned = plan_domain_artifacts(plan, direct, 3, "conus");
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ((*planned)[0].relative_path, "velmor_hrrr_ak_20240101_6z_f003_conus_2m_temperature_mean.png");
  EXPECT_EQ((*planned)[0].relative_path, direct_output_path(direct, 6, "2m_temperature")->filename());
}

// The model-file world's HRRR hour through the real direct lane.
struct OrchestratorWorld {
  static constexpr const char* name = "orchestrator";
  // The fields are model, date, cycle hour, forecast hour and source. The bundles, request and
  // plan in the test repeat these values and have to change with them.
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws"}; }
};

class WorldDomainHour : public velmor::testing::ModelWorldSuite<OrchestratorWorld> {};

// Feeds the default direct lane with bundles loaded beforehand and checks the manifest against the
// maps it wrote.
TEST_F(WorldDomainHour, DirectLaneMapsAndManifest) {
  const fs::path out = world_->root() / "run";
  fs::remove_all(out);
  auto hour = std::make_shared<LoadedBundles>();
  hour->cycle = {"20240301", 23};
  hour->model = ModelId::Hrrr;
  hour->source = SourceId::Aws;
  velmor::testing::add_world_fetch(*hour, "sfc", world_->file(velmor::testing::kSfc));
  velmor::testing::add_world_fetch(*hour, "prs", world_->file(velmor::testing::kPrs));

  RenderMapsRunRequest request;
  request.model = ModelId::Hrrr;
  request.date_yyyymmdd = "20240301";
  request.source = SourceId::Aws;
  request.out_dir = out;
  request.cache_dir = out / "cache";
  request.use_cache = false;
  request.output_width = 800;
  request.output_height = 600;
  // The world's grid corner.
  request.domains = {{"corner", {-122.5, -121.5, 21.3, 21.9}}};
  NonEcapeHourPlan plan;
  plan.model = ModelId::Hrrr;
  plan.cycle = {"20240301", 23};
  plan.source = SourceId::Aws;
  // One recipe reads the surface file and the other the pressure file, in that order; the expected
  // details below rely on it when they choose `sfc` for index 0 and `prs` for index 1.
  plan.direct_recipe_slugs = {"2m_temperature", "500mb_height_winds"};
  plan.hour_bundles = hour;

  auto result = run_non_ecape_domain_hour(request, plan, request.domains[0]);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->direct.has_value());
  EXPECT_EQ(result->runner_count, 1u);
  const core::JsonValue m = read_json(result->publication_manifest_path);
  EXPECT_EQ(result->publication_manifest_path.filename(),
            "velmor_hrrr_20240301_23z_f000_corner_non_ecape_hour_run_manifest.json");
  EXPECT_EQ(text_at(m, "state"), "complete");
  const auto& artifacts = m.find("artifacts")->as_array();
  ASSERT_EQ(artifacts.size(), 2u);
  ASSERT_EQ(result->direct->rendered.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const RenderedDirectRecipe& r = result->direct->rendered[i];
    const auto& a = artifacts[i];
    SCOPED_TRACE(r.recipe_slug);
    EXPECT_EQ(text_at(a, "state"), "complete");
    EXPECT_EQ(fs::path(text_at(a, "relative_path")), r.output_path.filename());
    EXPECT_EQ(out / "corner" / text_at(a, "relative_path"), r.output_path);
    // The digest is worked out from the finished file, so the one in the manifest must describe
    // the bytes on disk.
    EXPECT_EQ(text_at(*a.find("content_identity"), "sha256"), velmor::testing::python_sha256(r.output_path));
    EXPECT_EQ(text_at(a, "detail"),
              fmt::format("source_route=direct_native_exact planned_family={0} fetched_family={0} "
                          "resolved_source=aws resolved_url=http://127.0.0.1/hrrr.t23z.wrf{0}f00.grib2",
                          i == 0 ? "sfc" : "prs"));
  }
  std::vector<std::string> keys;
  for (const auto& f : m.find("input_fetches")->as_array()) keys.push_back(text_at(f, "fetch_key"));
  // The keys are sorted, so `prs` comes first although `sfc` was added first. The arrow joins the
  // planned family to the fetched one.
  EXPECT_EQ(keys, (std::vector<std::string>{"hrrr:20240301:23z:f000:prs->prs", "hrrr:20240301:23z:f000:sfc->sfc"}));
}

}  // namespace

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

// Hours 1 to 3 of an HRRR run whose surface files carry the windowed inputs.
struct WindowedHourWorld {
  static constexpr const char* name = "domain_hour_windowed";
  static std::vector<std::string> runs() { return {"hrrr:20240101:6:1,2,3:aws:windowed"}; }
};

// Sets up an HRRR request for F003 with three windowed products and two domains. Each test uses
// one domain and its own folder under the world's root.
class DomainHourWindowed : public velmor::testing::ModelWorldSuite<WindowedHourWorld> {
 protected:
  void SetUp() override {
    // The base class must run first, because the next line already needs `world_`.
    ModelWorldSuite::SetUp();
    root_ = world_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    request_.model = core::ModelId::Hrrr;
    request_.date_yyyymmdd = "20240101";
    request_.forecast_hour = 3;
    request_.source = core::SourceId::Aws;
    request_.out_dir = root_ / "out";
    request_.cache_dir = root_ / "cache";
    request_.output_width = 400;
    request_.output_height = 300;
    // Most of the world's HRRR corner, and a smaller box inside it.
    request_.domains = {{"conus", {-122.6, -121.7, 21.35, 22.1}}, {"corner", {-122.9, -122.3, 21.1, 21.6}}};
    plan_.model = core::ModelId::Hrrr;
    plan_.cycle = {"20240101", 6};
    plan_.source = core::SourceId::Aws;
    // qpf_6h cannot be made at F003.
    plan_.windowed_products = {WindowedProduct::Qpf1h, WindowedProduct::Uh25km1h, WindowedProduct::Qpf6h};
  }
  // The path of a surface file as the world's server counts it, with the hour padded to two
  // digits: hour 3 ends in `wrfsfcf03.grib2`.
  static std::string sfc(int hour) {
    return fmt::format("aws-hrrr/hrrr.20240101/conus/hrrr.t06z.wrfsfcf{:02}.grib2", hour);
  }
  // Returns a reference into the manifest, which must outlive it. An unknown key throws, so the
  // test fails with the key in the message.
  static const core::JsonValue& artifact(const core::JsonValue& manifest, std::string_view key) {
    for (const auto& a : manifest.find("artifacts")->as_array())
      if (velmor::testing::text_at(a, "artifact_key") == key) return a;
    throw std::runtime_error("no artifact " + std::string(key));
  }

  fs::path root_;
  RenderMapsRunRequest request_;
  NonEcapeHourPlan plan_;
};

TEST_F(DomainHourWindowed, TheRealLaneDrawsTheDomainAndItsMapsAreBookedWithIdentity) {
  auto result = run_non_ecape_domain_hour(request_, plan_, request_.domains[0], DomainHourLanes{});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->windowed.has_value());
  const WindowedLaneReport& report = *result->windowed;
  EXPECT_EQ(result->windowed_rendered_count, 2u);
  EXPECT_EQ(result->windowed_blocker_count, 1u);
  ASSERT_EQ(result->output_paths.size(), 2u);
  EXPECT_EQ(report.domain_slug, "conus");

  const core::JsonValue manifest = velmor::testing::read_json(result->publication_manifest_path);
  // qpf_6h is blocked, the two maps are complete.
  EXPECT_EQ(velmor::testing::text_at(manifest, "state"), "partial");
  EXPECT_EQ(velmor::testing::text_at(manifest, "detail"), "1 artifact(s) blocked");
  for (const WindowedRenderRecord& o : report.outputs) {
    // Each artifact is found by its key, so this check does not depend on the order in which the
    // lane drew the maps.
    const std::string key = "windowed:" + windowed_product_slug(o.kind);
    SCOPED_TRACE(key);
    const core::JsonValue& a = artifact(manifest, key);
    EXPECT_EQ(velmor::testing::text_at(a, "state"), "complete");
    // The planned name is the file the lane wrote, in the domain folder.
    EXPECT_EQ(o.output_path, request_.out_dir / "conus" / velmor::testing::text_at(a, "relative_path"));
    const core::JsonValue* identity = a.find("content_identity");
    ASSERT_TRUE(identity != nullptr && identity->is_object());
    EXPECT_EQ(velmor::testing::text_at(*identity, "sha256"), velmor::testing::python_sha256(o.output_path));
    EXPECT_EQ(velmor::testing::text_at(*identity, "sha256"), o.sha256);
    EXPECT_EQ(identity->find("bytes_len")->as_uint(), fs::file_size(o.output_path));
    // Hour 3 of its family fed it.
    std::vector<std::string> keys;
    for (const auto& k : a.find("input_fetch_keys")->as_array()) keys.push_back(k.as_string());
    EXPECT_EQ(keys, windowed_artifact_fetch_keys(report, o));
    // Both maps cover a single hour, so at F003 one hourly file is enough for each.
    ASSERT_EQ(keys.size(), 1u);
  }
  const core::JsonValue& blocked = artifact(manifest, "windowed:qpf_6h");
  EXPECT_EQ(velmor::testing::text_at(blocked, "state"), "blocked");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(velmor::testing::text_at(blocked, "detail"), report.failures[0].message);
  // The windowed lane is the only one that ran, so the manifest's fetches must be as many as that
  // lane's own records.
  EXPECT_EQ(manifest.find("input_fetches")->as_array().size(), windowed_input_fetch_records(report).size());
}

// Draws a domain from a batch made beforehand for a larger area, and counts requests to show that
// the domain run makes none for the surface files.
TEST_F(DomainHourWindowed, APreparedBatchOfThePlanIsDrawnWithoutFetching) {
  WindowedBatchRequest source_domain;
  source_domain.out_dir = root_ / "out";
  source_domain.cache_dir = request_.cache_dir;
  source_domain.forecast_hour = 3;
  source_domain.products = plan_.windowed_products;
  source_domain.width = 400;
  source_domain.height = 300;
  // This box contains the whole `corner` domain, which is later drawn from the batch.
  source_domain.bounds = {-123, -121, 21, 22.5};
  source_domain.date_yyyymmdd = "20240101";
  source_domain.domain_slug = "source";
  // The batch uses the plan's cycle, source, products and forecast hour, so it describes the same
  // run as the plan it is attached to.
  auto batch = run_windowed_batch(source_domain, WindowedRun{core::ModelId::Hrrr, plan_.cycle, plan_.source});
  ASSERT_TRUE(batch.has_value()) << batch.error();
  plan_.shared_windowed = std::make_shared<const WindowedBatch>(std::move(*batch));
  // Making the batch fetched files itself, so the counts are cleared after it and before the run
  // under test.
  world_->server().reset();

  auto result = run_non_ecape_domain_hour(request_, plan_, request_.domains[1], DomainHourLanes{});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The third product, `qpf_6h`, still cannot be made at F003, so two maps are expected from a
  // plan of three.
  ASSERT_EQ(result->output_paths.size(), 2u);
  for (const fs::path& p : result->output_paths) {
    EXPECT_EQ(p.parent_path(), request_.out_dir / "corner");
    EXPECT_TRUE(fs::exists(p)) << p;
  }
  // Both the data file and its `.idx` file are checked for each hour the world holds, since
  // reading the index alone would also be a fetch.
  for (int h = 1; h <= 3; ++h) {
    EXPECT_EQ(world_->count(sfc(h)), 0);
    EXPECT_EQ(world_->count(sfc(h) + ".idx"), 0);
  }
}

}  // namespace
}  // namespace velmor::products
