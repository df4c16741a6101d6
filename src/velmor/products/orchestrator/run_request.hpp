#pragma once
// The records one map hour over many domains runs from: the run request that the render-maps
// handler builds, the domains it names, and the once-per-hour plan that every domain-hour of
// the request shares. The plan is built on the calling thread and only read afterwards, from
// every domain worker and lane thread at once; its loaded bundles and prepared batches are
// shared by reference counts, so a domain-hour may keep them while it works.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/thermo_native/routes.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

struct LoadedBundles;
struct DirectBatchInputs;
struct SharedDerivedInputs;
// The windowed batch run once over the source domain; defined by the windowed lane.
struct WindowedBatch;

// One requested map domain.
struct DomainSpec {
  std::string slug;
  render::GeoBounds bounds;  // west, east, south, north in degrees
};

struct RenderMapsRunRequest {
  // Requested domain workers; absent: VELMOR_DOMAIN_JOBS, else 1.
  std::optional<std::uint64_t> domain_jobs;
  std::string date_yyyymmdd;
  // In request order, slugs distinct.
  std::vector<DomainSpec> domains;
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  // Sorted into the lanes by the hour plan.
  std::vector<std::string> products;
  std::vector<std::string> derived_recipes;
  std::vector<WindowedProduct> windowed_products;
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::map<std::string, std::string> direct_product_overrides;
  // With a density, each domain-hour labels its map by its own domain's policy made that
  // dense (no labels for a domain without one). Without, the policy below serves every
  // domain: present when the first domain has a place-label policy.
  std::optional<PlaceLabelDensity> place_label_density;
  std::optional<PlaceLabelPolicy> place_label_policy;
  std::optional<core::EnsembleSelector> ensemble;
  std::uint32_t output_width = 1400;
  std::uint32_t output_height = 1100;
  // Absent: the newest available run.
  std::optional<std::uint8_t> cycle_utc;
  std::uint16_t forecast_hour = 0;
  bool use_cache = true;
  SourceMode source_mode = SourceMode::Canonical;
  bool allow_large_heavy_domain = false;
  core::SourceId source = core::SourceId::Nomads;
  render::PngCompression png_compression = render::PngCompression::Fast;
  core::ModelId model = core::ModelId::Hrrr;
};

// What the plan measured, in whole milliseconds, and what its loads counted.
struct SharedPrepareTiming {
  core::DurationMs resolve_run_ms = 0;
  core::DurationMs shared_load_decode_ms = 0;
  core::DurationMs shared_fetch_ms_total = 0;
  core::DurationMs shared_decode_surface_ms_total = 0;
  core::DurationMs shared_decode_pressure_ms_total = 0;
  std::uint64_t shared_fetched_bundle_count = 0;
  std::uint64_t shared_surface_decode_count = 0;
  std::uint64_t shared_pressure_decode_count = 0;
  core::DurationMs shared_direct_prepare_ms = 0;
  core::DurationMs shared_derived_prepare_ms = 0;
  core::DurationMs shared_windowed_prepare_ms = 0;
  core::DurationMs total_prepare_ms = 0;
};

struct NonEcapeHourPlan {
  SharedPrepareTiming shared_timing;
  // The resolved run.
  core::CycleSpec cycle;
  core::SourceId source = core::SourceId::Nomads;
  core::ModelId model = core::ModelId::Hrrr;
  // The lanes' lists: names as the request spelled them, repeats kept.
  std::vector<std::string> direct_recipe_slugs;
  std::vector<std::string> derived_recipe_slugs;
  std::vector<WindowedProduct> windowed_products;
  // Parsed and de-duplicated, in request order.
  std::vector<DerivedRecipe> derived_recipes;
  // The hour's bundles, loaded once.
  std::shared_ptr<const LoadedBundles> hour_bundles;
  // What the derived lane computes from; absent after a derived failure.
  std::shared_ptr<const LoadedBundles> derived_bundles;
  // Why the derived inputs were not loaded; every domain-hour reports it.
  std::optional<std::string> derived_failure;
  // Prepared once over the source domain when the request has several domains.
  std::shared_ptr<const DirectBatchInputs> shared_direct;
  std::shared_ptr<const SharedDerivedInputs> shared_derived;
  std::shared_ptr<const WindowedBatch> shared_windowed;
};

// "velmor_{model}_{date}_{hour}z_f{FFF}_{domain}_{name}.png": the model slug with "-" as "_",
// the cycle hour without leading zeros, the forecast hour in three digits.
std::string planned_artifact_file_name(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t hour_utc,
                                       std::uint16_t forecast_hour, std::string_view domain_slug,
                                       std::string_view name);

// The model slug as output names write it: "hrrr-ak" is "hrrr_ak".
std::string model_name_part(core::ModelId model);

}  // namespace velmor::products
