#pragma once
// Which bundles one derived model hour needs, the lookups that find them again after the load,
// the hour's fetch and decode record, and the shared preparation: the canonical derived fields
// computed once on the whole model grid, which every domain's lane of that hour then crops.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"
#include "velmor/products/runtime/surface_bundle.hpp"
#include "velmor/products/thermo_native/routes.hpp"

namespace velmor::products {

// The fetch and decode part of the derived lane's timing record.
struct SharedLoadReport {
  core::DurationMs fetch_surface_ms = 0;
  core::DurationMs fetch_pressure_ms = 0;
  core::DurationMs decode_surface_ms = 0;
  core::DurationMs decode_pressure_ms = 0;
  BundleFetchSummary surface_fetch;
  BundleFetchSummary pressure_fetch;
  bool fetch_surface_cache_hit = false;
  bool fetch_pressure_cache_hit = false;
  bool decode_surface_cache_hit = false;
  bool decode_pressure_cache_hit = false;
  bool operator==(const SharedLoadReport&) const = default;
};

// The fields computed once per hour for all of its domains.
struct SharedDerivedInputs {
  // The surface grid in 32-bit coordinates.
  core::LatLonGrid grid;
  // Present on the surface/pressure path; its four times are zero (the hour's own timing
  // reports them).
  std::optional<SharedLoadReport> load_report;
  std::optional<core::GridProjection> projection;
  DerivedComputedFields fields;
};

// A surface and a pressure bundle of the loaded hour, borrowed from the load.
struct SurfacePressurePair {
  const PlannedBundle* surface_bundle = nullptr;
  const SurfaceFields* surface = nullptr;
  const PlannedBundle* pressure_bundle = nullptr;
  const PressureFields* pressure = nullptr;
};

// The surface and the pressure bundle of the hour, each under the model's family as alias.
FetchPlan build_hour_fetch_plan(const ResolvedRun& run, std::uint16_t forecast_hour,
                                const std::optional<std::string>& surface_override,
                                const std::optional<std::string>& pressure_override);

// The hour plan when `need_full`; else one surface bundle (alias "sfc") when `need_surface`;
// then one native bundle per distinct route product (alias "thermo-native:{product}").
FetchPlan plan_derived_fetches(const ResolvedRun& run, std::uint16_t forecast_hour,
                               const std::optional<std::string>& surface_override,
                               const std::optional<std::string>& pressure_override, bool need_full, bool need_surface,
                               std::span<const NativeThermoRoute> routes);

const FetchedBundle* lookup_bundle_fetch(const LoadedBundles& loaded, const PlannedBundle& bundle);
std::optional<std::string> lookup_bundle_error(const LoadedBundles& loaded, const PlannedBundle& bundle);

// The first surface and first pressure bundle of the load's hour with their decoded payloads,
// else one clause per kind joined by "; ".
std::expected<SurfacePressurePair, std::string> surface_pressure_pair(const LoadedBundles& loaded);

std::expected<SharedLoadReport, std::string> shared_load_report(const LoadedBundles& loaded,
                                                                const PlannedBundle& surface_bundle,
                                                                const PlannedBundle& pressure_bundle);

// The aliases of the bundle's requests and, for requests of another kind, the model's product
// of that kind; distinct, ascending.
std::vector<std::string> bundle_family_names(const PlannedBundle& bundle);

// None when the request leaves nothing to the canonical compute; else the hour's shared fields.
std::expected<std::optional<SharedDerivedInputs>, BundleError> prepare_derived_shared(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, const LoadedBundles& loaded,
    const DerivedComputeOptions& options = {});

}  // namespace velmor::products
