#pragma once
// The render-maps road: a map request read into its run (every default filled, every refusal
// made before anything is written), the run itself by one of three routes, and its report.
//
// Direct recipes, light derived recipes and windowed products go to the unified hour runner
// over all domains at once. Entraining-CAPE (heavy) derived recipes never do: they run here
// through the derived request runner, one domain after another, every domain on the run the
// first one used. Which runners a request needs decides the route and the report:
//
//   plain       no heavy recipes       the unified run's report, unchanged
//   mixed       heavy and other        the unified run's report with "heavy_derived" merged in
//   heavy-only  heavy recipes alone    the "render_maps_heavy_derived" report
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/orchestrator/domain_pool.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/map_products.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// What the intake hands to the run: the unified runner's request (direct recipes in
// `products`, light derived recipes, windowed products; the place-label density set exactly
// when the first domain has a place-label policy) and the heavy recipe slugs it never reads.
struct RenderMapsRun {
  products::RenderMapsRunRequest hour;
  std::vector<std::string> heavy_derived_recipes;
  // The request's density, for the heavy domains that have a place-label policy.
  products::PlaceLabelDensity place_label_density = products::PlaceLabelDensity::MajorAndAux;
  // The request's own warnings (unknown keys, options a request file replaced).
  std::vector<std::string> warnings;
};

// "mean"; "std", "stdev", "standard_deviation"; "min"; "max"; "p10"; "p50", "median"; "p90",
// compared after trim_lowercase. Else ValueError "unknown Earth2 ensemble stat '<normalised>'",
// with the statistics taken ("; expected one of mean, std, ...").
std::expected<core::EnsembleStatistic, HandlerError> parse_ensemble_statistic(std::string_view text);

// No `ensemble` block: none. Otherwise only for model aifs with direct products alone, and
// then the member or statistic the block names. Refusals are ValueErrors.
std::expected<std::optional<core::EnsembleSelector>, HandlerError> resolve_ensemble_selector(
    core::ModelId model, const RenderMapsRequestJson& request, const RenderProductPlan& plan);

// The request's hour; else for aifs from the Earth2 archive the first hour of the newest run
// of the archive listing (0 when it lists none; a RuntimeError when it cannot be read); else 0.
std::expected<std::uint16_t, HandlerError> resolve_forecast_hour(core::ModelId model, core::SourceId source,
                                                                 std::string_view date_yyyymmdd,
                                                                 const RenderMapsRequestJson& request);

// The intake: model, date, source, domains, folders, cache flag, source mode, place-label
// density, custom layers, products, ensemble, forecast hour, place labels, then whether the
// model's runs publish that forecast hour and whether the canvas can be drawn, in this order;
// the first refusal is a ValueError with its text (the archive lookup's failure a RuntimeError).
// Reads the environment (the cache root, the archive) but writes nothing.
std::expected<RenderMapsRun, HandlerError> build_render_maps_run(const RenderMapsRequestJson& request);

// The folder of one domain's heavy maps: `out_dir` with the slug as one more component. A slug
// that is not a plain file-name word, or a join whose parent is not `out_dir`, is refused.
std::expected<std::filesystem::path, std::string> heavy_domain_folder(const std::filesystem::path& out_dir,
                                                                      std::string_view slug);

// The derived request of one domain on the heavy routes. `pinned` is the run every domain
// draws once one is known (date, cycle hour, source).
struct PinnedRun {
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  core::SourceId source = core::SourceId::Nomads;
};
std::expected<products::DerivedBatchRequest, std::string> heavy_derived_request(const RenderMapsRun& run,
                                                                                const products::DomainSpec& domain,
                                                                                const std::optional<PinnedRun>& pinned);

// The two runners the road calls; tests replace them. Empty: run_non_ecape_multi_domain and
// run_derived_request.
struct RenderMapsServices {
  std::function<products::RunResult<products::MultiDomainRenderReport>(const products::RenderMapsRunRequest&)>
      multi_domain;
  std::function<std::expected<products::DerivedBatchReport, std::string>(const products::DerivedBatchRequest&)> derived;
};

// The run by its route; every failure is a RuntimeError with the failing runner's or writer's
// text, and nothing partial is returned (maps written before a failure stay on disk).
std::expected<core::JsonValue, HandlerError> run_render_maps(const RenderMapsRun& run,
                                                             const RenderMapsServices& services = {});

// The heavy-derived report parts (value trees). `elapsed_ms` is the heavy route's wall time.
std::expected<core::JsonValue, HandlerError> build_heavy_derived_section(
    std::span<const std::string> heavy_recipes, std::span<const products::DerivedBatchReport> outcomes,
    std::uint64_t elapsed_ms);
std::expected<core::JsonValue, HandlerError> build_heavy_only_report(
    const RenderMapsRun& run, std::span<const products::DerivedBatchReport> outcomes, std::uint64_t elapsed_ms);
// The unified run's report with "agent_api", "run_kind" ("render_maps_mixed"), "agent_total_ms"
// and "heavy_derived" set at the top and each domain element whose slug has an outcome given
// that outcome's lane report as "heavy_derived".
std::expected<core::JsonValue, HandlerError> merge_heavy_derived(core::JsonValue report,
                                                                 std::span<const std::string> heavy_recipes,
                                                                 std::span<const products::DerivedBatchReport> outcomes,
                                                                 std::uint64_t elapsed_ms);

// The whole request: intake, run, and the report as text (keys sorted, two-space indentation).
HandlerResult run_render_maps_request(const RenderMapsRequestJson& request);

}  // namespace velmor::python
