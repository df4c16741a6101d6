#pragma once
// For lanes that do not go through a plan: which run (cycle and source) a derived request
// reads, the grid of a surface-family file alone, and the surface family of one forecast
// hour fetched, decoded and turned into a 32-bit grid, with the fetch and the decode timed
// apart (neither includes the grid conversion).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/decode.hpp"
#include "velmor/products/gridded/surface_family.hpp"
#include "velmor/products/runtime/bundle_load.hpp"

namespace velmor::products {

struct ResolvedRun {
  core::CycleSpec cycle;
  // None: any source.
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  bool operator==(const ResolvedRun&) const = default;
};

// With `explicit_cycle` the cycle of `date` and `hour` (new_cycle_spec's error otherwise),
// the products and the forecast hour not consulted. Without it the newest run of `date` at
// which one source offers both the surface and the pressure product (the model's, unless
// overridden) for `forecast_hour`; the search's error (NoAvailableRun, ...) otherwise.
std::expected<ResolvedRun, BundleError> resolve_bundle_run(core::ModelId model, std::string_view date,
                                                           bool explicit_cycle, std::uint8_t hour,
                                                           std::uint16_t forecast_hour,
                                                           std::optional<core::SourceId> source,
                                                           std::optional<std::string> surface_product,
                                                           std::optional<std::string> pressure_product);

// The grid of the file's first message; nothing is decoded. The parser's error, or "surface
// family GRIB had no messages".
std::expected<GridGeometry, BundleError> decode_grid_geometry(std::span<const std::uint8_t> bytes);

struct LoadedSurfaceBundle {
  // The family fetched: the override, or the model's surface product.
  std::string product;
  DecodedSurfaceFamily decoded;
  core::LatLonGrid grid;
  FetchedFamily fetched;
  ResolvedRun run;
  // From the choice of product to the end of the fetch.
  core::DurationMs fetch_ms = 0;
  // From the end of the fetch to the end of the decode (payload path included).
  core::DurationMs decode_ms = 0;
  core::ModelId model = core::ModelId::Hrrr;
};

// The surface family of `forecast_hour` of the run, with its selector candidates as patterns;
// `use_cache` serves both the fetch cache and the decoded-payload cache.
std::expected<LoadedSurfaceBundle, BundleError> load_surface_bundle(const ResolvedRun& run, std::uint16_t forecast_hour,
                                                                    std::optional<std::string> product,
                                                                    const std::filesystem::path& cache_root,
                                                                    bool use_cache);

}  // namespace velmor::products
