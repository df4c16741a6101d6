#pragma once

// The direct lane of one domain-hour: what every recipe of the domain shares
// is prepared once (the domain's map frame, each decoded field cut to it, the
// projected map of every canvas), then the recipes are drawn one by one or on
// several render workers that each take the next recipe index from a shared
// counter, or, when the caller gives a MapDrawPool, as jobs on the threads that
// the lanes of every domain of the hour share. Records come back in recipe
// order; a recipe that fails becomes a blocker and the others are kept.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/context.hpp"
#include "velmor/products/direct/render_recipe.hpp"

namespace velmor::products {

class MapDrawPool;  // products/direct/draw_pool.hpp

// The processors this process may run on (its affinity mask); none when the
// system does not say.
std::optional<std::size_t> available_processors();

// Render workers for `jobs` independent maps: 1 for at most one job (the
// setting is not read then) or when the processor count is unknown; else
// VELMOR_RENDER_THREADS (an optional '+' and digits; unreadable or 0: the
// default), by default half the processors and at least 1; never more than
// `jobs`. 1 means drawing on the calling thread.
std::size_t render_worker_count(std::size_t jobs, std::optional<std::size_t> processors = available_processors());
// The same rule with the setting's text given (none: unset), for callers and
// tests that read it themselves.
std::size_t render_worker_count(std::size_t jobs, std::optional<std::string_view> setting,
                                std::optional<std::size_t> processors);

struct DirectRenderOutcome {
  std::vector<RenderedDirectRecipe> records;  // in recipe order
  std::vector<DirectRecipeBlocker> blockers;  // in recipe order
};

// Setup failures (a crop, a prebuilt projected map) and a worker whose
// exception escaped fail the call; a failing recipe is a blocker
// "failed rendering recipe '{slug}': {error}". With a pool, the cuts, the
// projected maps and the maps are drawn as its jobs (the maps by
// estimated_draw_cost) instead of on render workers of the call's own.
std::expected<DirectRenderOutcome, DirectRenderError> render_direct_recipes(
    const DirectRenderContext& context, const DirectBatchInputs& batch,
    const std::vector<ResolvedDirectRecipe>& recipes, const DecodedFields& fields,
    const std::unordered_map<std::string, DirectFetchTruth>& fetch_truths, MapDrawPool* pool = nullptr,
    std::optional<std::size_t> pool_submitter = std::nullopt);

// A map's drawing cost, relative to other maps: its canvas pixels plus the
// points of its grid once per layer drawn from it (fill, contours, wind), for
// every panel of a composite. 0 when the recipe's field is not among `fields`.
std::uint64_t estimated_draw_cost(const DirectRenderContext& context, const models::DirectRecipe& recipe,
                                  const DecodedFields& fields);

struct DirectLaneReport {
  core::DurationMs total_ms = 0;
  std::string date_yyyymmdd;
  std::string domain_slug;
  render::GeoBounds domain_bounds;
  std::vector<DirectFamilyLoad> families;
  std::vector<RenderedDirectRecipe> rendered;
  // The batch's blockers, then the recipes that failed to draw.
  std::vector<DirectRecipeBlocker> blockers;
  std::uint16_t forecast_hour = 0;
  std::optional<core::SourceId> source;
  core::ModelId model = core::ModelId::Hrrr;
  std::uint8_t cycle_hour = 0;
};

// Creates the output folder, draws the batch's recipes (on `pool` when given,
// releasing `pool_submitter` there once the maps are queued) and reports the
// lane; `start` is when the caller began the domain-hour (its batch included).
std::expected<DirectLaneReport, DirectRenderError> run_direct_lane(
    const DirectRenderContext& context, const DirectBatchInputs& batch, std::chrono::steady_clock::time_point start,
    MapDrawPool* pool = nullptr, std::optional<std::size_t> pool_submitter = std::nullopt);

}  // namespace velmor::products
