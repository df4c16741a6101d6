#pragma once
// The domains of one map hour on a pool of worker threads: how many run at once, the hand-out
// in list order, the results put back in list order with the earliest failing domain's error,
// and the fan-out timings of the report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/products/orchestrator/domain_hour.hpp"

namespace velmor::products {

// A failure that ends the whole call instead of being returned: a domain worker whose
// exception escaped ("a scoped thread panicked") or that could not be started ("failed to
// spawn thread: …"). Thrown on the calling thread once every worker has ended.
class FatalRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DomainFanoutTiming {
  core::DurationMs domain_context_build_ms = 0;  // always 0
  core::DurationMs domain_fanout_wall_ms = 0;
  core::DurationMs domain_render_sum_ms = 0;
  core::DurationMs domain_render_max_ms = 0;
  // The first domain named exactly "conus"; 0 without one.
  core::DurationMs conus_wall_ms = 0;
  // Over the domains not named "conus".
  core::DurationMs city_domains_sum_ms = 0;
  core::DurationMs city_domains_max_ms = 0;
};

struct RequestedRecipes {
  std::vector<std::string> direct_recipe_slugs;
  std::vector<std::string> derived_recipe_slugs;
  std::vector<WindowedProduct> windowed_products;
};

struct MultiDomainRenderReport {
  core::ModelId model = core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Nomads;
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  bool use_cache = true;
  SourceMode source_mode = SourceMode::Canonical;
  RequestedRecipes requested;
  SharedPrepareTiming shared_timing;
  DomainFanoutTiming fanout_timing;
  // In domain-list order.
  std::vector<DomainHourResult> domains;
  core::DurationMs total_ms = 0;
};

// Workers for `domains` domains: 1 below two domains (the setting is then not read); else the
// request's count when given, else the setting when it is an optional "+" and digits above 0,
// else 1; 0 counts as 1; never more than the domains.
std::size_t domain_worker_count(std::size_t domains, std::optional<std::uint64_t> domain_jobs,
                                std::optional<std::string_view> setting);
// The same, reading VELMOR_DOMAIN_JOBS.
std::size_t domain_worker_count(std::size_t domains, std::optional<std::uint64_t> domain_jobs);

// Runs one domain-hour with the lanes the pool hands it: the hooks' lanes, with the hour's
// shared drawing threads when the pool made them.
using DomainHourRunner = std::function<RunResult<DomainHourResult>(const RenderMapsRunRequest&, const NonEcapeHourPlan&,
                                                                   const DomainSpec&, const DomainHourLanes&)>;

// The threads the direct lanes of several domains draw their maps on: as many as the domain
// workers' lanes would start on their own (workers x render_worker_count of the direct
// recipes); 0 (no shared threads) for one domain, no direct recipes or fewer than two threads.
std::size_t shared_draw_thread_count(std::size_t domains, std::size_t workers, std::size_t direct_recipes);

struct DomainPoolHooks {
  // Empty: run_non_ecape_domain_hour.
  DomainHourRunner domain_hour;
  DomainHourLanes lanes;
  ThreadStarter start_thread;
};

// One worker runs the domains in order on this thread and stops at the first failure; several
// run every domain and return the earliest failing one's error. Throws FatalRunError as
// described above, after every worker has been joined.
RunResult<MultiDomainRenderReport> run_domain_pool(const RenderMapsRunRequest& request, const NonEcapeHourPlan& plan,
                                                   std::chrono::steady_clock::time_point entry_started,
                                                   const DomainPoolHooks& hooks = {});

}  // namespace velmor::products
