#pragma once

// One resolved direct recipe of one domain-hour drawn into one PNG file: the
// output name, the recipe's decoded fields, the projected map of its canvas
// (from the maps the domain-hour prebuilt, else from a cache shared by every
// render worker), the layers, titles and place labels, the file written and
// hashed, and the time of every stage. The two panel composites
// (cloud_cover_levels, precipitation_type) draw their component recipes as a
// grid of panels under one heading.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/context.hpp"
#include "velmor/products/direct/map_layers.hpp"
#include "velmor/products/direct/memo.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/thermo_native/routes.hpp"
#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

// A failed recipe: the text the lane reports for it.
struct DirectRenderError {
  std::string message;
};

// A projected map is shared by every recipe of the same canvas, visual mode
// and grid. The grid's shape and corner coordinates are part of the key so
// that a recipe whose fields lie on another grid never draws over a frame
// projected from different points.
struct ProjectedMapKey {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  render::VisualMode mode = render::VisualMode::FilledMeteorology;
  std::size_t nx = 0;
  std::size_t ny = 0;
  float first_lat = 0, first_lon = 0, last_lat = 0, last_lon = 0;

  bool operator==(const ProjectedMapKey&) const = default;
  auto operator<=>(const ProjectedMapKey&) const = default;
};
ProjectedMapKey projected_map_key(std::uint32_t width, std::uint32_t height, render::VisualMode mode,
                                  const core::LatLonGrid& grid);

struct ProjectedMapKeyHash {
  std::size_t operator()(const ProjectedMapKey& key) const noexcept;
};

// Keys whose canvases share one frame point to the same map. The recipes
// read its grid-sized lists in place (lent to their requests) and copy only
// its lines and areas.
using PrebuiltProjectedMaps =
    std::unordered_map<ProjectedMapKey, std::shared_ptr<const render::ProjectedMap>, ProjectedMapKeyHash>;
// Built once per key by the first recipe that misses it (a failure is kept
// too: the same inputs fail the same way).
using ProjectedMapCache =
    OnceMemo<ProjectedMapKey, std::expected<render::ProjectedMap, std::string>, ProjectedMapKeyHash>;

struct ProjectedMapSources {
  const PrebuiltProjectedMaps* prebuilt = nullptr;  // read-only; may be null
  ProjectedMapCache* cache = nullptr;               // never null
};

struct DirectContentIdentity {
  std::uint64_t bytes_len = 0;
  std::string sha256;
};

struct DirectRecipeTiming {
  core::DurationMs project_ms = 0;
  core::DurationMs field_prepare_ms = 0;
  core::DurationMs contour_prepare_ms = 0;
  core::DurationMs barb_prepare_ms = 0;
  core::DurationMs request_build_ms = 0;
  core::DurationMs render_to_image_ms = 0;
  core::DurationMs data_layer_draw_ms = 0;
  core::DurationMs overlay_draw_ms = 0;
  core::DurationMs panel_compose_ms = 0;
  core::DurationMs render_state_prep_ms = 0;
  core::DurationMs png_encode_ms = 0;
  core::DurationMs file_write_ms = 0;
  core::DurationMs render_ms = 0;
  core::DurationMs total_ms = 0;
  render::RenderStateTiming state_timing;
  render::ImageRenderTiming image_timing;
};

struct RenderedDirectRecipe {
  std::string recipe_slug;
  std::string title;
  SourceRoute source_route = SourceRoute::DirectNativeExact;
  std::string grib_product;
  std::string fetched_grib_product;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  std::filesystem::path output_path;
  DirectContentIdentity content_identity;
  std::vector<std::string> input_fetch_keys;
  DirectRecipeTiming timing;
};

// "deterministic", "m3", "mean", "p90", ...
std::string ensemble_selector_slug(const core::EnsembleSelector& selector);

// "_my_run_2" of "  My Run #2  "; empty without a label or for a blank one.
std::string output_label_part(const std::optional<std::string>& label);

// "velmor_{model}_{date}_{H}z_f{FFF}_{domain}_{recipe}{label}{ensemble}.png" in
// the context's output folder. The domain and recipe slugs must be plain
// file-name words, the date eight digits; nothing in the name may climb out
// of the folder.
std::expected<std::filesystem::path, DirectRenderError> direct_output_path(const DirectRenderContext& context,
                                                                           std::uint8_t cycle_hour,
                                                                           std::string_view recipe_slug);

// The panel size of a composite for the context's canvas (the bases are for a
// 1600 x 900 canvas): rounded, at least 1.
std::uint32_t scaled_panel_size(std::uint32_t canvas, double base_canvas, double base_size);

struct CompositeLayout {
  std::uint32_t rows = 1, columns = 1, panel_width = 1, panel_height = 1, header = 1;
};
// The layout of cloud_cover_levels or precipitation_type; none for other slugs.
std::optional<CompositeLayout> composite_layout(std::string_view slug, std::uint32_t width, std::uint32_t height);

// The filled field a recipe is framed by: a composite's first component's.
const models::RecipeFieldSpec* frame_filled_field(const models::DirectRecipe& recipe);

// `run_source` is the source the run asked for; none: the one that served the
// recipe's family.
std::expected<RenderedDirectRecipe, DirectRenderError> render_direct_recipe(
    const DirectRenderContext& context, std::uint8_t cycle_hour, std::optional<core::SourceId> run_source,
    const ResolvedDirectRecipe& recipe, const DecodedFields& fields,
    const std::unordered_map<std::string, DirectFetchTruth>& fetch_truths, const ProjectedMapSources& maps,
    DirectLayerMemos& memos);

}  // namespace velmor::products
