#pragma once
// The ECAPE maps of one domain-hour: the heavy-compute domain and its frame, every ECAPE field
// computed once, then one PNG per heavy recipe in list order, each a severe-kind map of its
// field with the recipe's subtitle marker. ECAPE maps are drawn as rasters of their cells,
// never contour-filled. Runs on the lane's thread; only the column compute uses the pool.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

struct HeavyTiming {
  std::uint64_t full_cells = 0;
  std::uint64_t cropped_cells = 0;
  std::uint64_t pressure_levels = 0;
  // "full" or "crop".
  std::string crop_kind = "full";
  core::DurationMs crop_ms = 0;
  core::DurationMs prepare_height_agl_ms = 0;
  core::DurationMs broadcast_pressure_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
  core::DurationMs ecape_triplet_ms = 0;
  // Always 0: the composites are part of ecape_triplet_ms.
  core::DurationMs severe_fields_ms = 0;
  core::DurationMs render_ms = 0;
  core::DurationMs total_ms = 0;
};

struct HeavyRenderInputs {
  const DerivedBatchRequest* request = nullptr;
  std::span<const DerivedRecipe> recipes;
  const SurfaceFields* surface = nullptr;
  const PressureFields* pressure = nullptr;
  // The whole surface grid and the domain's frame over it; the frame may be absent when `crop`
  // is a window.
  const core::LatLonGrid* grid = nullptr;
  const render::ProjectedMap* frame = nullptr;
  std::string_view date_yyyymmdd;
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
  std::vector<std::string> fetch_keys;
  // The lane's cut of the surface grid to the domain when it chose one; absent, the cells
  // inside the frame's extent with a two-cell margin.
  const CropOutcome* crop = nullptr;
  // The frame the lane chose with a window `crop`; absent, the window is framed on its own.
  const render::ProjectedMap* crop_frame = nullptr;
};

struct HeavyRenderResult {
  std::vector<RenderedRecipe> rendered;
  HeavyTiming timing;
};

// The right subtitle of a heavy recipe: "source: {slug}", then " | experimental" for the four
// ECAPE composites, " | EXP | derived" and " | EXP | native" for the two ratio families.
std::string heavy_source_subtitle(DerivedRecipe recipe, core::SourceId source);

// One map per recipe in input order, or the first error (its text whole): the crop, the
// compute, "heavy derived ECAPE renderer missing field for recipe '{}'" for a recipe whose
// field was not computed (a native-CAPE ratio without the native grid), a renderer or file
// error. Maps written before an error stay on disk.
std::expected<HeavyRenderResult, std::string> render_heavy_ecape_recipes(HeavyRenderInputs inputs);

}  // namespace velmor::products
