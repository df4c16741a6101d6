/*
 * Settles which run to read, then fetches and decodes that run's surface family into one result
 * with its 32-bit grid. The ResolvedRun made by the first function is what the loader takes, and
 * its model, cycle and source drive the product choice, the patterns and the fetch. Each step
 * needs the one before it, and the first failure ends the call with that step's error, so no
 * partial bundle is returned. Reading a grid from bytes alone stands apart from this path.
 */
#include "velmor/products/runtime/surface_bundle.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "velmor/core/try.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {

std::expected<ResolvedRun, BundleError> resolve_bundle_run(core::ModelId model, std::string_view date,
                                                           bool explicit_cycle, std::uint8_t hour,
                                                           std::uint16_t forecast_hour,
                                                           std::optional<core::SourceId> source,
                                                           std::optional<std::string> surface_product,
                                                           std::optional<std::string> pressure_product) {
  // An explicit cycle is only checked for form, not for availability, and the source is handed
  // back as given, possibly none. The search below instead returns the source it settled on.
  if (explicit_cycle) {
    auto cycle = core::new_cycle_spec(date, hour);
    if (!cycle) return std::unexpected(BundleError::core(std::move(cycle.error())));
    return ResolvedRun{std::move(*cycle), source, model};
  }
  // The model's default product is looked up only where no override was given. Both names go into
  // one search, so a run that offers just one of them does not qualify.
  const std::vector<std::string> products = {
      surface_product ? std::move(*surface_product)
                      : std::string(models::product_for_kind(model, BundleKind::SurfaceAnalysis)),
      pressure_product ? std::move(*pressure_product)
                       : std::string(models::product_for_kind(model, BundleKind::PressureAnalysis)),
  };
  auto latest = io::find_latest_run_with_products(model, source, date, forecast_hour, products);
  if (!latest) return std::unexpected(BundleError::io(io::IoError::model(std::move(latest.error()))));
  return ResolvedRun{std::move(latest->cycle), latest->source, latest->model};
}

std::expected<GridGeometry, BundleError> decode_grid_geometry(std::span<const std::uint8_t> bytes) {
  auto messages = grib::parse_grib2_messages(bytes);
  if (!messages) return std::unexpected(BundleError::grib(std::move(messages.error())));
  // This check must precede front(), which is undefined on an empty vector; a file can parse
  // without error and still hold no message.
  if (messages->empty()) return std::unexpected(BundleError::message("surface family GRIB had no messages"));
  return decode_message_grid(messages->front());
}

std::expected<LoadedSurfaceBundle, BundleError> load_surface_bundle(const ResolvedRun& run, std::uint16_t forecast_hour,
                                                                    std::optional<std::string> product,
                                                                    const std::filesystem::path& cache_root,
                                                                    bool use_cache) {
  // The name is settled once, because the patterns, the fetch and the returned record must all
  // speak of the same product.
  std::string chosen =
      product ? std::move(*product) : std::string(models::product_for_kind(run.model, BundleKind::SurfaceAnalysis));
  const auto t0 = std::chrono::steady_clock::now();
  // `run` is const and is stored whole in the result, so the fetch is given its own copy of the
  // cycle to consume.
  core::CycleSpec cycle = run.cycle;
  std::vector<std::string> selectors = grib_selector_candidates(run.model, BundleKind::SurfaceAnalysis, chosen);
  VELMOR_TRY(fetched, fetch_bundle_bytes(run.model, std::move(cycle), forecast_hour, run.source, chosen,
                                         std::move(selectors), cache_root, use_cache));
  const core::DurationMs fetch_ms = core::elapsed_ms(t0);
  const auto t1 = std::chrono::steady_clock::now();
  // The cache entry is derived from the request that was actually fetched, so it can only be
  // computed after the fetch. It is computed even when use_cache is false.
  VELMOR_TRY(entry, decoded_cache_path(cache_root, fetched.fetch_request, "surface"));
  VELMOR_TRY(decoded, load_surface_family(entry, fetched.bytes, use_cache));
  const core::DurationMs decode_ms = core::elapsed_ms(t1);
  // `f` refers into `decoded`, so the grid has to be built before `decoded` is moved into the
  // result below.
  const SurfaceFields& f = decoded.fields;
  VELMOR_TRY(grid, to_f32_grid_arrays(f.lat, f.lon, f.nx, f.ny));
  // The values are matched to the struct's fields by position. fetch_ms and decode_ms share a
  // type, so swapping them would compile without complaint.
  return LoadedSurfaceBundle{std::move(chosen), std::move(decoded), std::move(grid), std::move(fetched), run,
                             fetch_ms,          decode_ms,          run.model};
}

}  // namespace velmor::products
