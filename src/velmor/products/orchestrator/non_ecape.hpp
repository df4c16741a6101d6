#pragma once
// The unified non-ECAPE hour runner: one model hour, every requested direct recipe, derived
// recipe and windowed product, over a list of map domains. The entry checks the domain list,
// builds the hour plan (the work done once per hour rather than once per domain) and hands
// both to the domain pool.
//
// The plan sorts the requested names into the three lanes, refuses what the runner cannot do
// before anything is created, creates the output and cache folders, resolves the run, loads
// the GRIB bundles of the direct and derived lanes once for every domain and, with more than
// one domain, prepares each lane once over a model-wide source domain. The derived and
// windowed preparations go through the lanes' own services.
//
// The bundle load itself never fails as a whole (each file and bundle keeps its own error).
// The hour's load counts as failed for the derived lane when a bundle that the derived part
// planned did not load: the plan then records "derived/shared execution plan failed: {bundle
// key}: {error}", loads again without the derived part, and every domain-hour blocks its
// derived recipes with that reason. A direct family that did not load blocks only the
// recipes that need it, in the direct lane.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/products/orchestrator/domain_pool.hpp"
#include "velmor/products/orchestrator/lanes.hpp"
#include "velmor/products/orchestrator/run_request.hpp"
#include "velmor/products/runtime/fetch_plan.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"

namespace velmor::products {

// "multi-domain non-ECAPE hour runner needs at least one domain", "duplicate multi-domain slug
// '{}'" for the first repeated slug (bytes compared, bounds not), and "domain slug '{}' is not
// a plain file-name word" for a slug that could not be a folder name.
RunResult<void> check_domain_list(std::span<const DomainSpec> domains);

// The region the plan loads and prepares shared work over: "conus_source", "global_source" or
// "alaska_source" by model; the first requested domain for the models without one.
DomainSpec plan_source_domain(core::ModelId model, std::span<const DomainSpec> domains);

// With a cycle hour that cycle of the date at the requested source; without one the newest run
// of the date whose files for the forecast hour answer, and the source that answered.
RunResult<ResolvedRun> resolve_run(core::ModelId model, std::string_view date_yyyymmdd,
                                   std::optional<std::uint8_t> cycle_utc, std::uint16_t forecast_hour,
                                   core::SourceId source);

// The three lane lists of the request: hrrr's "1h_qpf" (or an alias of it) becomes windowed
// qpf_1h, added once; every other product goes to the direct list as spelled.
struct LaneLists {
  std::vector<std::string> direct;
  std::vector<std::string> derived;
  std::vector<WindowedProduct> windowed;
};
LaneLists sort_lane_products(const RenderMapsRunRequest& request);

// The hour's fetch plan: the derived part (the full surface and pressure plan when the routed
// recipes need pressure levels, else one surface bundle when a recipe must be computed, then
// one native bundle per routed product) when `derived` is given, then every family of every
// direct group as a native bundle of the group's product (with the group's patterns on the
// buckets that publish inventories).
struct DerivedFetchNeeds {
  bool pressure = false;
  bool compute = false;
  std::span<const NativeThermoRoute> routes;
};
FetchPlan build_non_ecape_fetch_plan(const ResolvedRun& run, std::uint16_t forecast_hour,
                                     std::span<const DirectFetchGroup> direct_plan,
                                     const std::optional<DerivedFetchNeeds>& derived,
                                     const std::optional<std::string>& surface_override,
                                     const std::optional<std::string>& pressure_override);

// The RRFS projected crop of the derived lane: absent when it does not apply (or is not
// available), else the crop's bundles or its error text.
using RrfsDerivedCrop = std::function<std::optional<std::expected<LoadedBundles, std::string>>(
    const DerivedBatchRequest&, const ResolvedRun&, const NativeThermoPlan&)>;

// What the plan and the pool run; every member may stay empty.
struct MultiDomainServices {
  // The domain pool's hooks; its lanes also prepare the shared windowed batch.
  DomainPoolHooks pool;
  RrfsDerivedCrop rrfs_derived_crop;
  // The bundle load; empty: load_planned_bundles.
  std::function<LoadedBundles(FetchPlan, const LoadOptions&)> load;
};

RunResult<NonEcapeHourPlan> build_non_ecape_hour_plan(const RenderMapsRunRequest& request,
                                                      const MultiDomainServices& services = {});

RunResult<MultiDomainRenderReport> run_non_ecape_multi_domain(const RenderMapsRunRequest& request,
                                                              const MultiDomainServices& services = {});

}  // namespace velmor::products
