#pragma once
// One ordinary derived recipe of one domain-hour drawn as a PNG map, and the render workers
// that draw a lane's recipes on several threads: the file name, the final title, the frame,
// the overlays, the render and the record the lane report lists for the map.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

struct RenderedRecipeTiming {
  render::RenderStateTiming request_build;
  render::ImageRenderTiming image_render;
  core::DurationMs render_to_image_ms = 0, data_layer_draw_ms = 0, overlay_draw_ms = 0, render_state_prep_ms = 0,
                   png_encode_ms = 0, file_write_ms = 0, render_ms = 0, total_ms = 0;
};

struct RenderedRecipe {
  std::string recipe_slug;
  std::string title;
  std::filesystem::path output_path;
  std::vector<std::string> input_fetch_keys;
  SourceRoute source_route = SourceRoute::CanonicalDerived;
  // SHA-256 (lower-case hex) and length of exactly the bytes written.
  std::string sha256;
  std::uint64_t byte_count = 0;
  RenderedRecipeTiming timing;
};

// Everything a lane's recipes share, borrowed read-only by every render worker.
struct DerivedRenderContext {
  const DerivedBatchRequest* request = nullptr;
  const core::LatLonGrid* grid = nullptr;
  const std::optional<core::GridProjection>* projection = nullptr;
  const render::ProjectedMap* frame = nullptr;
  std::string_view date_yyyymmdd;
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
  const DerivedComputedFields* fields = nullptr;
  std::span<const std::string> fetch_keys;
};

// "" without a selector, else "_" + its folder label ("_mean", "_m3").
std::string derived_file_suffix(const std::optional<core::EnsembleSelector>& selector);
// "velmor_{model}_{date}_{h}z_f{fff}_{domain}_{recipe}{suffix}.png"
std::string derived_file_name(const DerivedBatchRequest& request, std::uint8_t cycle_hour, DerivedRecipe recipe);
// The "d" + digits segment before the first "_" or "-" of a WRF product text, or none.
std::optional<std::string> wrf_dataset_id(std::string_view text);
bool is_local_wrf_netcdf(std::string_view text);
// The map title text: the catalogue title, but "2 m Theta-e, 10 m Wind" for the theta-e map.
std::string_view derived_recipe_map_title(DerivedRecipe recipe);
// The map title with the WRF dataset or AIFS member and the environment's title suffix.
std::string derived_map_title(const DerivedBatchRequest& request, std::string_view map_title);
// 2 for a domain of at least 100 degrees of latitude and 300 of longitude, else 1.
std::uint8_t derived_frame_class(const render::GeoBounds& bounds);

// Refuses the Fastest source mode before anything is drawn. Errors are the message texts.
std::expected<RenderedRecipe, std::string> render_derived_recipe(const DerivedRenderContext& context,
                                                                 DerivedRecipe recipe,
                                                                 std::vector<std::string> fetch_keys);

// The request's output folder joined with derived_file_name, or an error when the name would
// leave the folder.
std::expected<std::filesystem::path, std::string> derived_output_path(const DerivedBatchRequest& request,
                                                                      std::uint8_t cycle_hour, DerivedRecipe recipe);

// render_derived_recipe without the source-mode refusal, recorded with `route`: the native
// routes draw their field through the same map request.
std::expected<RenderedRecipe, std::string> draw_derived_recipe_map(const DerivedRenderContext& context,
                                                                   DerivedRecipe recipe,
                                                                   std::vector<std::string> fetch_keys,
                                                                   SourceRoute route);

// Where a built derived map goes and how it is recorded.
struct DerivedMapTarget {
  const DerivedBatchRequest* request = nullptr;
  const core::LatLonGrid* grid = nullptr;
  // The grid's own projection, for the overlays and the inverse raster.
  const std::optional<core::GridProjection>* projection = nullptr;
  std::filesystem::path output_path;
  std::string recipe_slug;
  // The title the record carries.
  std::string title;
  std::vector<std::string> fetch_keys;
  SourceRoute route = SourceRoute::CanonicalDerived;
};

// What every derived map does once its request is built: the inset frame of the domain's
// frame class, the inverse raster, the request's custom points and place labels, the PNG and
// the record with the renderer's timings; render and total time run from `start`.
std::expected<RenderedRecipe, std::string> finish_derived_map(render::MapRenderRequest& map, DerivedMapTarget target,
                                                              std::chrono::steady_clock::time_point start);

// The direct lane's render worker rule: VELMOR_RENDER_THREADS when it is a positive decimal ("+" allowed), else half
// the processors (at least 1; 1 when the count is unknown); never more than the recipes.
std::size_t derived_render_thread_count(std::size_t recipe_count);
// The same rule for a given variable text and processor count.
std::size_t derived_render_thread_count(std::size_t recipe_count, std::optional<std::string_view> setting,
                                        unsigned processors);

// Draws every recipe exactly once on `workers` threads taking jobs from one counter; the maps
// in worker order, or the first error in worker start order. A worker's exception becomes
// "render worker panicked: {what}" and a thread that cannot start an error with the system's
// text; no exception leaves the call.
std::expected<std::vector<RenderedRecipe>, std::string> run_derived_render_workers(std::size_t workers,
                                                                                   std::span<const DerivedRecipe> jobs,
                                                                                   const DerivedRenderContext& context);

// The lane's main render: fails with "derived render requested but no grid was prepared" (or
// "... no projection was prepared") before any thread starts; one worker draws on the calling
// thread in plan order and stops at the first failure; more use the pool.
std::expected<std::vector<RenderedRecipe>, std::string> draw_derived_recipes(std::span<const DerivedRecipe> jobs,
                                                                             const DerivedRenderContext& context);

}  // namespace velmor::products
