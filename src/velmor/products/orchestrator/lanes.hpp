#pragma once
// The three lanes of one domain-hour (direct recipes, derived recipes, windowed products):
// their requests narrowed to one domain, the one-shot job of each lane that has work, and the
// run of the jobs one after another on the calling thread or side by side on lane threads.
//
// The lanes enter through DomainHourLanes. The direct, derived and windowed lanes are this
// library's own; their services may be replaced (tests do), and the domain-hour books what
// their reports hold.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmor/core/flush_behind.hpp"
#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/orchestrator/run_request.hpp"
#include "velmor/products/runtime/surface_bundle.hpp"
#include "velmor/products/windowed/render.hpp"

namespace velmor::products {

// The error of a lane, a domain-hour or the pool: its display text, once built.
class RunError {
 public:
  enum class Kind : std::uint8_t { Other, Io };
  explicit RunError(std::string message, Kind kind = Kind::Other) : message_(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  Kind kind_;
};

template <class T>
using RunResult = std::expected<T, RunError>;

// "{lane} lane failed: {error}".
RunError lane_failure_error(std::string_view lane, RunError error);

// The derived lane's report is the lane's own.
using DerivedLaneReport = DerivedBatchReport;

// The windowed lane's report is the render report of products/windowed; the manifest reads it
// through that library's record functions (manifest_records.hpp).
using WindowedLaneReport = WindowedRenderReport;

// The windowed lane's request for one domain.
struct WindowedLaneRequest {
  core::ModelId model = core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Nomads;
  std::string domain_slug;
  render::GeoBounds bounds;
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  bool use_cache = true;
  std::vector<WindowedProduct> products;
  std::uint32_t width = 1400;
  std::uint32_t height = 1100;
  render::PngCompression png_compression = render::PngCompression::Fast;
  std::optional<PlaceLabelPolicy> place_label_policy;
  PlaceLabelDensity place_label_density = PlaceLabelDensity::MajorAndAux;
};

// What each lane's job holds. The borrowed parts outlive the job's one call.
struct DirectLaneJob {
  const NonEcapeHourPlan* plan = nullptr;
  const DirectRenderContext* request = nullptr;
  std::shared_ptr<const LoadedBundles> hour_bundles;
  // The hour's shared drawing threads; none: the lane draws on render workers of its own.
  MapDrawPool* draw_pool = nullptr;
  std::optional<std::size_t> draw_submitter;  // the domain's number on the pool
};
struct DerivedLaneJob {
  ResolvedRun run;  // the plan's cycle, source and model
  const DerivedBatchRequest* request = nullptr;
  std::vector<DerivedRecipe> recipes;
  std::optional<std::string> derived_failure;
  std::shared_ptr<const LoadedBundles> derived_bundles;
  std::shared_ptr<const SharedDerivedInputs> shared_derived;
};
struct WindowedLaneJob {
  ResolvedRun run;
  const NonEcapeHourPlan* plan = nullptr;
  const WindowedLaneRequest* request = nullptr;
};

// The derived lane's two services: the lane itself, and the report of a lane that does not
// run (recipes served by native fields, the others blocked). Empty: run_derived_batch and
// plan_native_thermo, through the two wrappers below.
struct DerivedLaneServices {
  std::function<RunResult<DerivedLaneReport>(const DerivedBatchRequest&, std::span<const DerivedRecipe>,
                                             const LoadedBundles&, const SharedDerivedInputs*)>
      run_derived_batch;
  std::function<RunResult<DerivedLaneReport>(const DerivedBatchRequest&, std::span<const DerivedRecipe>,
                                             const ResolvedRun&)>
      plan_native_thermo;
};

// run_derived_batch and plan_native_thermo with their errors as RunError(message).
RunResult<DerivedLaneReport> derived_batch_service(const DerivedBatchRequest& request,
                                                   std::span<const DerivedRecipe> recipes, const LoadedBundles& loaded,
                                                   const SharedDerivedInputs* shared);
RunResult<DerivedLaneReport> native_thermo_plan_service(const DerivedBatchRequest& request,
                                                        std::span<const DerivedRecipe> recipes, const ResolvedRun& run);

// Starts a thread running the body as std::thread's constructor does (std::system_error when
// the system refuses); empty: std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct DomainHourLanes {
  // Empty: direct_lane_job.
  std::function<RunResult<DirectLaneReport>(const DirectLaneJob&)> direct;
  DerivedLaneServices derived;
  // Empty: windowed_lane_job.
  std::function<RunResult<WindowedLaneReport>(const WindowedLaneJob&)> windowed;
  // The windowed batch run once over the plan's source domain when the request has several
  // domains; empty: every domain-hour's windowed lane prepares its own.
  std::function<RunResult<std::shared_ptr<const WindowedBatch>>(const WindowedLaneRequest&, const ResolvedRun&)>
      prepare_windowed;
  ThreadStarter start_thread;
  // The drawing threads every domain-hour's direct lane shares, and the domain's submitter
  // number on them; set by the domain pool for a request of several domains, none otherwise.
  MapDrawPool* draw_pool = nullptr;
  std::optional<std::size_t> draw_submitter;
  // Keeps the flushes the hour's load handed behind from starting before a domain-hour's
  // "running" manifest is in place, whose own flush would wait for theirs
  // (core/flush_behind.hpp); released by the first domain-hour that has written it.
  core::FlushBehindHold* flush_hold = nullptr;
};

// The direct lane over the plan's shared batch, else over a batch made here from the hour's
// bundles ("planner must load bundles when direct is requested" without them).
RunResult<DirectLaneReport> direct_lane_job(const DirectLaneJob& job);
// The windowed lane's request as products/windowed takes it (the cycle and source go in the
// job's run).
WindowedBatchRequest windowed_batch_request(const WindowedLaneRequest& request);
// The windowed lane over the plan's shared batch, else over a batch of its own; its error
// texts become the job's errors.
RunResult<WindowedLaneReport> windowed_lane_job(const WindowedLaneJob& job);
// The derived lane: its failure text or error turns into blocked recipes on the report of
// plan_native_thermo; only an error of that is the job's error.
RunResult<DerivedLaneReport> derived_lane_job(const DerivedLaneJob& job, const DerivedLaneServices& services);

// plan_native_thermo, then a blocker with `reason` for every requested slug it has not
// blocked ("blocked_no_fast_route" in the fastest mode, else "canonical_derived").
RunResult<DerivedLaneReport> plan_domain_native_thermo(const DerivedBatchRequest& request,
                                                       std::span<const DerivedRecipe> recipes, const ResolvedRun& run,
                                                       std::string_view reason, const DerivedLaneServices& services);

// VELMOR_PREPARED_LANE_CONCURRENCY ("1"/"on"/"yes"/"true", "0"/"no"/"off"/"false", trimmed,
// any case); otherwise concurrent with several domains and a shared preparation, or for Hrrr
// and WrfGdex from any source but Nomads.
bool lanes_run_concurrently(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan);

// One lane's one-shot job.
template <class Report>
struct LaneJob {
  std::string_view lane;
  std::function<RunResult<Report>()> call;
};

struct LaneReports {
  std::optional<DirectLaneReport> direct;
  std::optional<DerivedLaneReport> derived;
  std::optional<WindowedLaneReport> windowed;
};

// Sequential: the jobs in lane order on this thread, the first error (unprefixed) ending the
// run. Concurrent: one thread per job; the first failing lane in the order direct, derived,
// windowed decides ("{lane} lane failed: …", "{lane} lane panicked: …"), and every thread has
// ended before this returns.
RunResult<LaneReports> run_lane_jobs(std::optional<LaneJob<DirectLaneReport>> direct,
                                     std::optional<LaneJob<DerivedLaneReport>> derived,
                                     std::optional<LaneJob<WindowedLaneReport>> windowed, bool concurrent,
                                     const ThreadStarter& start_thread = {});

// Starts a thread through `start` (std::thread when empty).
std::thread start_thread_with(const ThreadStarter& start, std::function<void()> body);

}  // namespace velmor::products
