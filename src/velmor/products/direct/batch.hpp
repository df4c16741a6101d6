#pragma once

// The direct inputs of one domain-hour: for every fetch group of the direct
// plan, the bytes the hour's loader fetched are found, the group's fields are
// read from the decoded-field cache or decoded from the GRIB2 bytes, the fetch
// is recorded for the run manifest, and every recipe that cannot be drawn gets
// a blocker with its reason. Nothing is drawn here. A failing group blocks the
// recipes that need its fields and the batch goes on; only folder creation and
// recipe resolution fail the call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/products/direct/context.hpp"
#include "velmor/products/direct/direct_fetch_plan.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"

namespace velmor::products {

// The loaded bundle set of one hour.
using LoadedHourFetches = LoadedBundles;

// What the run reports show of one direct fetch.
struct DirectFetchSummary {
  std::string fetch_key;
  std::string planned_family;                       // the group's product
  std::string fetched_product;                      // the product of the fetched request
  std::vector<std::string> planned_family_aliases;  // the group's planned families, ascending
  std::string resolved_url;
  core::SourceId resolved_source = core::SourceId::Aws;
  // The source the plan asked for (none: the candidate order chose) and the
  // ensemble output that was read, as the hour-run report prints them.
  std::optional<core::SourceId> requested_source;
  std::optional<core::EnsembleSelector> ensemble;
};

// Read by the recipe renderer, per canonical family.
using DirectFetchTruth = DirectFetchSummary;

struct DirectFamilyLoad {
  DirectFetchSummary fetch;
  InputFetchRecord input_fetch;
  core::DurationMs fetch_ms = 0;
  core::DurationMs parse_ms = 0;    // decoding the misses and writing them to the cache
  core::DurationMs extract_ms = 0;  // cache reads, decoding and cache writes
  core::DurationMs total_ms = 0;    // from finding the loaded family to after the cache writes
  std::string product;              // the group's product
  std::uint64_t extract_cache_hits = 0;
  std::uint64_t extract_cache_misses = 0;
  ExtractMode fetch_mode = ExtractMode::WholeFileStructuredExtract;
  bool fetch_cache_hit = false;
};

struct DirectRecipeBlocker {
  std::string recipe_slug;
  std::string reason;
  bool operator==(const DirectRecipeBlocker&) const = default;
};

struct DirectBatchInputs {
  std::string date_yyyymmdd;
  std::uint8_t hour_utc = 0;
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  std::vector<ResolvedDirectRecipe> recipes;  // drawable, in resolution order
  std::vector<DirectFamilyLoad> families;     // in group order
  // Group blockers (group order, then resolution order), then recipe blockers.
  std::vector<DirectRecipeBlocker> blockers;
  // Every field shares nx × ny values and coordinates; a later group's field
  // replaces an earlier one of the same selector.
  std::unordered_map<core::FieldSelector, core::SelectedField2D> fields;
  std::unordered_map<std::string, DirectFetchTruth> fetch_truths;  // by group product
};

// A failure of the whole call: folder creation or recipe resolution.
struct DirectBatchError {
  std::string message;
  std::optional<DirectRecipeError> resolution;  // set when resolution failed
};

// The decoder of the GRIB2 bytes: io::decode_selected_fields unless a caller
// wraps it (tests count its calls).
using DirectFieldDecoder = std::function<std::expected<io::SelectedFieldsResult, io::IoError>(
    core::ModelId, std::span<const std::uint8_t>, std::optional<std::string_view>, std::span<const core::FieldSelector>,
    std::optional<core::EnsembleSelector>, std::optional<std::uint16_t>)>;

std::expected<DirectBatchInputs, DirectBatchError> run_direct_batch_plan(const DirectRenderContext& context,
                                                                         const LoadedHourFetches& loaded,
                                                                         const std::filesystem::path& cache_root,
                                                                         bool use_cache,
                                                                         const DirectFieldDecoder& decoder = {});

// The canonical slugs of the recipes, in resolution order, that need one of
// the group's selectors.
std::vector<std::string> recipes_using_selectors(std::span<const ResolvedDirectRecipe> recipes,
                                                 const DirectFetchGroup& group);

// The next recipe from `from` on that needs one of the group's selectors, with
// its position; none when no later recipe does.
std::optional<std::size_t> first_recipe_using_selectors(std::span<const ResolvedDirectRecipe> recipes,
                                                        const DirectFetchGroup& group, std::size_t from);

}  // namespace velmor::products
