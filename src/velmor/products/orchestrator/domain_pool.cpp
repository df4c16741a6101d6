#include "velmor/products/orchestrator/domain_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "velmor/core/env.hpp"
#include "velmor/core/interrupt.hpp"
#include "velmor/products/direct/draw_pool.hpp"

namespace velmor::products {

std::size_t domain_worker_count(std::size_t domains, std::optional<std::uint64_t> domain_jobs,
                                std::optional<std::string_view> setting) {
  if (domains < 2) return 1;
  std::uint64_t candidate = 1;
  if (domain_jobs) {
    candidate = *domain_jobs;
  } else if (setting) {
    if (auto v = core::parse_env_u64(*setting); v && *v > 0) candidate = *v;
  }
  candidate = std::max<std::uint64_t>(candidate, 1);
  return std::size_t(std::min<std::uint64_t>(candidate, domains));
}

std::size_t domain_worker_count(std::size_t domains, std::optional<std::uint64_t> domain_jobs) {
  if (domains < 2) return 1;
  const std::optional<std::string> text = core::env_unicode("VELMOR_DOMAIN_JOBS");
  return domain_worker_count(domains, domain_jobs,
                             text ? std::optional<std::string_view>(*text) : std::optional<std::string_view>());
}

std::size_t shared_draw_thread_count(std::size_t domains, std::size_t workers, std::size_t direct_recipes) {
  if (domains < 2 || direct_recipes == 0) return 0;
  const std::size_t threads = workers * render_worker_count(direct_recipes);
  return threads < 2 ? 0 : threads;
}

namespace {

// A domain's outcome: its result, or the failure's text.
using DomainOutcome = std::variant<DomainHourResult, std::string>;

MultiDomainRenderReport assemble(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                 std::vector<DomainHourResult> results,
                                 std::chrono::steady_clock::time_point fanout_started,
                                 std::chrono::steady_clock::time_point entry_started) {
  MultiDomainRenderReport report;
  DomainFanoutTiming& t = report.fanout_timing;
  t.domain_fanout_wall_ms = core::elapsed_ms(fanout_started);
  bool conus_seen = false;
  for (const DomainHourResult& r : results) {
    t.domain_render_sum_ms += r.total_ms;
    t.domain_render_max_ms = std::max(t.domain_render_max_ms, r.total_ms);
    if (r.domain.slug == "conus") {
      if (!conus_seen) t.conus_wall_ms = r.total_ms;
      conus_seen = true;
    } else {
      t.city_domains_sum_ms += r.total_ms;
      t.city_domains_max_ms = std::max(t.city_domains_max_ms, r.total_ms);
    }
  }
  report.model = request.model;
  report.date_yyyymmdd = plan.cycle.date_yyyymmdd;
  report.cycle_utc = plan.cycle.hour_utc;
  report.forecast_hour = request.forecast_hour;
  report.source = plan.source;
  report.out_dir = request.out_dir;
  report.cache_root = request.cache_dir;
  report.use_cache = request.use_cache;
  report.source_mode = request.source_mode;
  report.requested = {plan.direct_recipe_slugs, plan.derived_recipe_slugs, plan.windowed_products};
  report.shared_timing = plan.shared_timing;
  report.domains = std::move(results);
  report.total_ms = core::elapsed_ms(entry_started);
  return report;
}

}  // namespace

RunResult<MultiDomainRenderReport> run_domain_pool(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                                   std::chrono::steady_clock::time_point entry_started,
                                                   const DomainPoolHooks& hooks) {
  const std::vector<DomainSpec>& domains = request.domains;
  const std::size_t n = domains.size();
  const std::size_t workers = domain_worker_count(n, request.domain_jobs);
  const auto fanout_started = std::chrono::steady_clock::now();
  // Every domain-hour's maps are drawn on one set of threads: a worker whose domain has only
  // quick maps left does not idle while another domain's slow ones wait for its own lane's
  // threads. The pool outlives every domain-hour of the call.
  // Each domain is a submitter of its own: once every domain-hour has queued its maps (or
  // ended), the threads left without work end while the last maps are drawn.
  std::optional<MapDrawPool> draw_pool;
  if (const std::size_t threads = shared_draw_thread_count(n, workers, plan.direct_recipe_slugs.size())) {
    draw_pool.emplace(threads);
    if (draw_pool->threads() == 0) draw_pool.reset();
  }
  if (draw_pool) draw_pool->expect_submitters(n);
  const auto run_one = [&](std::size_t i) {
    DomainHourLanes lanes = hooks.lanes;
    if (draw_pool) {
      lanes.draw_pool = &*draw_pool;
      lanes.draw_submitter = i;
    }
    struct Release {
      std::optional<MapDrawPool>& pool;
      std::size_t i;
      ~Release() {
        if (pool) pool->release_submitter(i);
      }
    } release{draw_pool, i};
    // After Ctrl-C no further domain-hour starts: the call ends as soon as the running ones do.
    if (core::interrupt_requested())
      return RunResult<DomainHourResult>(std::unexpected(RunError(core::kInterruptedText)));
    return hooks.domain_hour ? hooks.domain_hour(request, plan, domains[i], lanes)
                             : run_non_ecape_domain_hour(request, plan, domains[i], lanes);
  };

  std::vector<DomainHourResult> results;
  results.reserve(n);
  if (workers < 2) {
    for (std::size_t i = 0; i < n; ++i) {
      auto r = run_one(i);
      if (!r) return std::unexpected(std::move(r.error()));
      results.push_back(std::move(*r));
    }
    draw_pool.reset();  // its threads' end belongs to the fan-out
    return assemble(request, plan, std::move(results), fanout_started, entry_started);
  }

  // Indices are handed out in list order from one counter; each worker writes only the slots
  // of the indices it took, and the joins publish them to this thread.
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<DomainOutcome>> slots(n);
  std::atomic<bool> panicked{false};
  const auto worker = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        auto r = run_one(i);
        if (r)
          slots[i].emplace(std::in_place_index<0>, std::move(*r));
        else
          slots[i].emplace(std::in_place_index<1>, r.error().message());
      }
    } catch (...) {
      // The domain being run is left without an outcome; the other workers go on.
      panicked.store(true);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::optional<std::string> spawn_failure;
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads.push_back(start_thread_with(hooks.start_thread, worker));
    } catch (const std::exception& e) {
      spawn_failure = e.what();
      break;
    }
  }
  for (std::thread& t : threads) t.join();
  draw_pool.reset();
  if (spawn_failure) throw FatalRunError("failed to spawn thread: " + *spawn_failure);
  if (panicked.load()) throw FatalRunError("a scoped thread panicked");

  for (std::optional<DomainOutcome>& slot : slots) {
    if (!slot) return std::unexpected(RunError("domain worker dropped a result"));
    if (slot->index() == 1) return std::unexpected(RunError(std::move(std::get<1>(*slot))));
    results.push_back(std::move(std::get<0>(*slot)));
  }
  return assemble(request, plan, std::move(results), fanout_started, entry_started);
}

}  // namespace velmor::products
