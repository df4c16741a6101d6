#pragma once
// The last stage of the runtime: the fetched files of a plan decoded into its surface and
// pressure bundles, on the calling thread, bundle after bundle in plan order, through the
// decoded-payload cache. Every bundle ends in exactly one of surface_bundles, pressure_bundles
// and bundle_errors, except native bundles, whose lanes read the fetched bytes themselves. A
// pressure bundle is checked against the surface grid of its hour when that bundle loaded
// first. Also the two fetches of a single bundle outside a plan.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/storage.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"

namespace velmor::products {

// Fills the per-bundle maps and the decode totals (each bundle's whole load, cache lookups,
// stores and failures included). Never fails as a whole.
LoadedBundles decode_planned_bundles(LoadedBundles state, const LoadOptions& options);
// The same in two steps, adding to what the state holds: the surface bundles alone, then every
// other bundle (a pressure bundle checked against the surface grid decoded before it).
void decode_planned_surface_bundles(LoadedBundles& state, const LoadOptions& options);
void decode_planned_bundles_after_surface(LoadedBundles& state, const LoadOptions& options);

// "planner missed fetch for bundle {key text}": a bundle whose file is in neither fetch map.
std::string missed_fetch_text(const PlannedBundleKey& key);

// One bundle fetched outside a plan: the same last three members as a FetchedBundle.
struct FetchedFamily {
  io::FetchRequest fetch_request;
  io::FetchedBytes fetched;
  // A copy of fetched.bytes: the decoders read this one, and the messages they parse share it.
  core::StorageBuffer bytes;
};

// The file of the model run through the loader with these patterns (empty: the whole file)
// and no ensemble selection. A forecast hour at or above 1000 (43849 for Aifs) fails with the
// core's InvalidForecastHour before any input or output; the loader's error is passed on.
std::expected<FetchedFamily, BundleError> fetch_bundle_bytes(core::ModelId model, core::CycleSpec cycle,
                                                             std::uint16_t forecast_hour,
                                                             std::optional<core::SourceId> source,
                                                             std::string_view product,
                                                             std::vector<std::string> variable_patterns,
                                                             const std::filesystem::path& cache_root, bool use_cache);

// The same with the selector candidates of the bundle's kind and product as patterns.
std::expected<FetchedFamily, BundleError> fetch_bundle_with_selectors(
    core::ModelId model, core::CycleSpec cycle, std::uint16_t forecast_hour, std::optional<core::SourceId> source,
    std::string_view product, BundleKind kind, const std::filesystem::path& cache_root, bool use_cache);

}  // namespace velmor::products
