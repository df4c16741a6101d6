/*
 * Runs the direct, derived and windowed lanes of one domain-hour and gathers their reports. The
 * job functions turn a lane job into the call of its batch code and bring that code's errors into
 * RunError; the derived one turns a failed batch into a report of blockers instead. run_lane_jobs
 * then calls the jobs it is given, in turn on the calling thread or at once with a slot for each
 * outcome. Slots are read only after the joins, in the order direct, derived, windowed, so the
 * error returned does not depend on which lane ended first.
 */
#include "velmor/products/orchestrator/lanes.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <utility>

#include "velmor/core/atomic.hpp"
#include "velmor/core/env.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/layer_lists.hpp"

namespace velmor::products {

// The original error's kind is dropped: the result is Kind::Other whatever came in, and only the
// text survives, as in "direct lane failed: timeout".
RunError lane_failure_error(std::string_view lane, RunError error) {
  return RunError(fmt::format("{} lane failed: {}", lane, error.message()), RunError::Kind::Other);
}

// A plain field-by-field copy, so a field added to both request types keeps its default in the
// batch until it is copied here too.
WindowedBatchRequest windowed_batch_request(const WindowedLaneRequest& request) {
  WindowedBatchRequest w;
  w.out_dir = request.out_dir;
  w.cache_dir = request.cache_dir;
  w.use_cache = request.use_cache;
  w.forecast_hour = request.forecast_hour;
  w.products = request.products;
  w.width = request.width;
  w.height = request.height;
  w.bounds = request.bounds;
  w.model = request.model;
  w.date_yyyymmdd = request.date_yyyymmdd;
  w.domain_slug = request.domain_slug;
  w.place_label_policy = request.place_label_policy;
  w.place_label_density = request.place_label_density;
  w.png_compression = request.png_compression;
  return w;
}

// `job.request` and `job.plan` are dereferenced unchecked and must be set.
RunResult<WindowedLaneReport> windowed_lane_job(const WindowedLaneJob& job) {
  const WindowedRun run{job.run.model, job.run.cycle, job.run.source};
  const WindowedLaneContext context{job.plan->shared_windowed};
  auto report = run_windowed_lane_job(windowed_batch_request(*job.request), run, context);
  if (!report) return std::unexpected(RunError(std::move(report.error())));
  return std::move(*report);
}

RunResult<DirectLaneReport> direct_lane_job(const DirectLaneJob& job) {
  const DirectRenderContext& request = *job.request;
  const auto lane = [&](const DirectBatchInputs& batch,
                        std::chrono::steady_clock::time_point start) -> RunResult<DirectLaneReport> {
    auto report = run_direct_lane(request, batch, start, job.draw_pool, job.draw_submitter);
    if (!report) return std::unexpected(RunError(std::move(report.error().message)));
    return std::move(*report);
  };
  // A batch shared through the plan wins over the hour's bundles. The clock starts here, so
  // building that batch is not counted, while the path below starts its clock before building its
  // own.
  if (job.plan->shared_direct) return lane(*job.plan->shared_direct, std::chrono::steady_clock::now());
  if (!job.hour_bundles) return std::unexpected(RunError("planner must load bundles when direct is requested"));
  const auto start = std::chrono::steady_clock::now();
  auto batch = run_direct_batch_plan(request, *job.hour_bundles, request.cache_root, request.use_cache);
  if (!batch) return std::unexpected(RunError(std::move(batch.error().message)));
  // The lane reads the batch by reference, so it must have returned before the values are moved
  // out. They are handed back even when the report is an error. A shared batch never reaches this
  // point, since other domains may still read it.
  auto report = lane(*batch, start);
  // The lane is done with the fields: their values go to the kept lists, for the next map.
  for (auto& entry : batch->fields) give_list(std::move(entry.second.values));
  return report;
}

RunResult<DerivedLaneReport> derived_batch_service(const DerivedBatchRequest& request,
                                                   std::span<const DerivedRecipe> recipes, const LoadedBundles& loaded,
                                                   const SharedDerivedInputs* shared) {
  auto report = run_derived_batch(request, recipes, loaded, shared);
  if (!report) return std::unexpected(RunError(std::move(report.error())));
  return std::move(*report);
}

RunResult<DerivedLaneReport> native_thermo_plan_service(const DerivedBatchRequest& request,
                                                        std::span<const DerivedRecipe> recipes,
                                                        const ResolvedRun& run) {
  return plan_native_thermo(request, recipes, run);
}

namespace {

// An empty service means the library's own planner, so callers can replace it without having to
// supply it.
RunResult<DerivedLaneReport> plan_report(const DerivedLaneServices& services, const DerivedBatchRequest& request,
                                         std::span<const DerivedRecipe> recipes, const ResolvedRun& run) {
  return services.plan_native_thermo ? services.plan_native_thermo(request, recipes, run)
                                     : native_thermo_plan_service(request, recipes, run);
}

}  // namespace

// Reports a derived lane that could not run: the native plan is made first, then the requested
// slugs it did not block are blocked with `reason`. Only a failure of the plan itself is returned
// as an error.
RunResult<DerivedLaneReport> plan_domain_native_thermo(const DerivedBatchRequest& request,
                                                       std::span<const DerivedRecipe> recipes, const ResolvedRun& run,
                                                       std::string_view reason, const DerivedLaneServices& services) {
  auto report = plan_report(services, request, recipes, run);
  if (!report) return report;
  // Taken before the loop because the loop appends to the same list; only the plan's own blockers
  // count as already blocked. With A blocked by the plan and A, B requested, only B is added.
  const std::size_t blocked_before = report->blockers.size();
  const SourceRoute route =
      request->source_mode == SourceMode::Fastest ? SourceRoute::BlockedNoFastRoute : SourceRoute::CanonicalDerived;
  for (const std::string& slug : request->recipe_slugs) {
    // Fetched anew each round, since a push_back may reallocate the list and invalidate iterators.
    const auto first = report->blockers.begin();
    const bool blocked = std::any_of(first, first + std::ptrdiff_t(blocked_before),
                                     [&](const RecipeBlocker& b) { return b.recipe_slug == slug; });
    if (!blocked) report->blockers.push_back({slug, std::string(reason), route});
  }
  return report;
}

// A failure known beforehand skips the batch, loaded bundles run it, and without bundles only the
// native plan is made.
RunResult<DerivedLaneReport> derived_lane_job(const DerivedLaneJob& job, const DerivedLaneServices& services) {
  if (job.derived_failure)
    return plan_domain_native_thermo(*job.request, job.recipes, job.run, *job.derived_failure, services);
  // Placeholder, since the result needs a value to start with; both branches overwrite it.
  RunResult<DerivedLaneReport> lane = std::unexpected(RunError(""));
  if (job.derived_bundles) {
    lane = services.run_derived_batch
               ? services.run_derived_batch(*job.request, job.recipes, *job.derived_bundles, job.shared_derived.get())
               : derived_batch_service(*job.request, job.recipes, *job.derived_bundles, job.shared_derived.get());
  } else {
    lane = plan_report(services, *job.request, job.recipes, job.run);
  }
  if (lane) return lane;
  // The batch's error text becomes the blockers' reason, so the domain's other lanes can still
  // deliver their maps.
  return plan_domain_native_thermo(*job.request, job.recipes, job.run, "derived lane failed: " + lane.error().message(),
                                   services);
}

// A readable switch word in the setting decides alone; any other word falls through to the rules
// below.
bool lanes_run_concurrently(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan) {
  if (auto word = core::env_word("VELMOR_PREPARED_LANE_CONCURRENCY")) {
    if (auto on = core::switch_word(*word)) return *on;
  }
  const bool shared = plan.shared_derived || plan.shared_direct || plan.shared_windowed;
  if (request.domains.size() >= 2 && shared) return true;
  // Without shared inputs for several domains, the model and source decide: one Hrrr domain from
  // Nomads runs its lanes in turn, from another source at once.
  return (request.model == core::ModelId::Hrrr || request.model == core::ModelId::WrfGdex) &&
         plan.source != core::SourceId::Nomads;
}

std::thread start_thread_with(const ThreadStarter& start, std::function<void()> body) {
  if (start) return start(std::move(body));
  return std::thread(std::move(body));
}

namespace {

// One lane thread's outcome; written by that thread only, read after its join.
template <class Report>
struct LaneSlot {
  std::string_view lane;
  std::optional<RunResult<Report>> result;
  std::exception_ptr panic;
  std::optional<std::string> spawn_failure;
  // Set by the calling thread, also for a lane run inline, which keeps that lane from being
  // started a second time.
  bool started = false;
};

template <class Report>
void run_lane_job(LaneSlot<Report>& slot, LaneJob<Report>& job) {
  // An exception leaving a thread's function would terminate the process, so it is kept for settle
  // to report.
  try {
    auto r = job.call();
    if (!r) r = std::unexpected(lane_failure_error(job.lane, std::move(r.error())));
    slot.result = std::move(r);
  } catch (...) {
    slot.panic = std::current_exception();
  }
}

// The slot's report, or the lane's error.
template <class Report>
RunResult<std::optional<Report>> settle(LaneSlot<Report>& slot) {
  // An empty report is a success here. It covers lanes not asked for and those skipped after a
  // failed start; the latter are never reached, because the lane that failed to start comes
  // earlier and returns its error first.
  if (!slot.started && !slot.spawn_failure) return std::optional<Report>{};
  if (slot.spawn_failure)
    return std::unexpected(lane_failure_error(slot.lane, RunError("failed to spawn thread: " + *slot.spawn_failure)));
  if (slot.panic)
    return std::unexpected(
        RunError(fmt::format("{} lane panicked: {}", slot.lane, core::panic_message_text(slot.panic))));
  // run_lane_job always leaves a result or an exception, so this needs a starter whose thread
  // never ran the body.
  if (!slot.result) return std::unexpected(RunError(fmt::format("{} lane dropped its result", slot.lane)));
  if (!*slot.result) return std::unexpected(std::move(slot.result->error()));
  return std::optional<Report>(std::move(**slot.result));
}

}  // namespace

RunResult<LaneReports> run_lane_jobs(std::optional<LaneJob<DirectLaneReport>> direct,
                                     std::optional<LaneJob<DerivedLaneReport>> derived,
                                     std::optional<LaneJob<WindowedLaneReport>> windowed, bool concurrent,
                                     const ThreadStarter& start_thread) {
  LaneReports out;
  // In turn, the first failure stops the later lanes and its error passes without the "lane
  // failed" prefix; exceptions go straight to the caller.
  if (!concurrent) {
    if (direct) {
      auto r = direct->call();
      if (!r) return std::unexpected(std::move(r.error()));
      out.direct = std::move(*r);
    }
    if (derived) {
      auto r = derived->call();
      if (!r) return std::unexpected(std::move(r.error()));
      out.derived = std::move(*r);
    }
    if (windowed) {
      auto r = windowed->call();
      if (!r) return std::unexpected(std::move(r.error()));
      out.windowed = std::move(*r);
    }
    return out;
  }

  LaneSlot<DirectLaneReport> direct_slot{"direct"};
  LaneSlot<DerivedLaneReport> derived_slot{"derived"};
  LaneSlot<WindowedLaneReport> windowed_slot{"windowed"};
  // A lone lane runs on this thread, as it would on one of its own, its failures told alike:
  // the caller's thread outlives the request, and with it the renderer's per-thread buffers
  // and caches (glyphs, the base layer, the pixel table, field lists), which a thread made
  // for one request would build again every time.
  const int jobs = int(direct.has_value()) + int(derived.has_value()) + int(windowed.has_value());
  const auto here = [&](auto& slot, auto& job) {
    if (!job) return;
    slot.started = true;
    run_lane_job(slot, *job);
  };
  // A supplied starter is used even for a lone lane.
  if (jobs == 1 && !start_thread) {
    here(direct_slot, direct);
    here(derived_slot, derived);
    here(windowed_slot, windowed);
  }
  std::vector<std::thread> threads;
  // Room for all three lanes up front: a reallocation that threw would destroy a running thread
  // unjoined, which terminates the process.
  threads.reserve(3);
  bool spawn_failed = false;
  const auto start = [&](auto& slot, auto& job) {
    if (!job || spawn_failed || slot.started) return;
    try {
      // The body holds references to the slot and job of this call, valid because every thread is
      // joined before the function returns.
      threads.push_back(start_thread_with(start_thread, [&slot, &job] { run_lane_job(slot, *job); }));
      slot.started = true;
    } catch (const std::exception& e) {
      // The lanes not started yet stay unstarted; those running are still joined.
      slot.spawn_failure = e.what();
      spawn_failed = true;
    }
  };
  start(direct_slot, direct);
  start(derived_slot, derived);
  start(windowed_slot, windowed);
  for (std::thread& t : threads) t.join();

  // All started lanes have finished by now; if direct and windowed both failed, direct's error is
  // returned and the other is dropped.
  auto d = settle(direct_slot);
  if (!d) return std::unexpected(std::move(d.error()));
  out.direct = std::move(*d);
  auto v = settle(derived_slot);
  if (!v) return std::unexpected(std::move(v.error()));
  out.derived = std::move(*v);
  auto w = settle(windowed_slot);
  if (!w) return std::unexpected(std::move(w.error()));
  out.windowed = std::move(*w);
  return out;
}

}  // namespace velmor::products
