#pragma once
// The derived lane of one domain-hour: the recipes routed once more, the compute stage (the
// crop of the hour's shared fields, or the lane's own compute on the cropped bundles), the
// heavy ECAPE maps, the native routes and the remaining maps on the render workers, and the
// lane report in request order. The lane fetches nothing: every input comes from the hour's
// loaded bundles and shared fields, which it reads without a lock beside the other lanes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/derived/memory_profile.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/ecape/heavy_render.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"
#include "velmor/products/thermo_native/route_render.hpp"
#include "velmor/products/thermo_native/routes.hpp"

namespace velmor::products {

struct DerivedSharedTiming {
  std::optional<SharedLoadReport> fetch_decode;
  std::optional<MemoryProfile> memory_profile;
  std::optional<HeavyTiming> heavy_timing;
  core::DurationMs compute_ms = 0;
  core::DurationMs project_ms = 0;
  core::DurationMs native_extract_ms = 0;
  // Never measured by this lane.
  core::DurationMs native_compare_ms = 0;
};

struct DerivedBatchReport {
  core::ModelId model = core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  std::string domain_slug;
  render::GeoBounds domain_bounds;
  std::vector<InputFetchRecord> input_fetches;
  DerivedSharedTiming shared_timing;
  // In the plan's accepted order.
  std::vector<RenderedRecipe> recipes;
  SourceMode source_mode = SourceMode::Canonical;
  std::vector<RecipeBlocker> blockers;
  // In route order.
  std::vector<NativeThermoArtifact> native_thermo_artifacts;
  core::DurationMs total_ms = 0;
};

// Cells computed round the drawn window and then cut away: horizontal gradients (advection)
// take centred differences of the neighbours, so every drawn cell gets the value the whole
// grid gives it, and only cells outside the map take the one-sided differences of an edge.
inline constexpr std::uint64_t kDerivedGradientHalo = 1;

// The cut of an hour's grid that a derived map of the request's domain is drawn from, with the
// frame of the whole grid whenever the lane may draw on it (absent only for a window framed on
// the domain's cells, which carries its own frame instead).
struct DerivedDomainCut {
  CropOutcome outcome;
  std::optional<render::ProjectedMap> whole_frame;
  // Framed on the cells of the domain's presentation box rather than on the requested box.
  bool by_domain_box = false;
  // The frame the window is drawn on, when the cut chose it with the window.
  std::optional<render::ProjectedMap> window_frame;
};

// A frame of the requested box cuts the grid to the cells inside its projected extent, with a
// two-cell margin. A grid framed on its own extent (the native frame source, the default for
// projected grids) has a frame that holds every cell: it is framed instead on the cells of the
// domain's presentation box with the direct lane's margin, and cut to the cells that cover
// that frame (cover_seed_frame, two cells of margin), so the map has data to every edge of its
// frame the grid reaches (a window across the seam of a global grid is not taken: such a grid
// stays whole). The frame's error fails the cut.
std::expected<DerivedDomainCut, std::string> derived_domain_cut(const DerivedBatchRequest& request,
                                                                const core::LatLonGrid& grid,
                                                                const std::optional<core::GridProjection>& projection);

// One record per distinct file of the load's fetched bundles, ordered by fetch key, with the
// family names of every bundle sharing the file merged into its aliases. A file whose bytes
// the load released (a cropped load) keeps the length and digest the load recorded of it.
std::vector<InputFetchRecord> derived_input_fetch_records(const LoadedBundles& loaded);
// The records' fetch keys, each once, in record order.
std::vector<std::string> derived_fetch_key_list(std::span<const InputFetchRecord> records);

// The lane's memory profile from the load's crop record, the decoded pair and the compute list.
MemoryProfile derived_memory_profile(const PreparedCropRecord& crop, const SurfaceFields& surface,
                                     const PressureFields& pressure, std::span<const DerivedRecipe> compute);

// The report of a derived lane that does not run: the routing's blockers alone, with the
// run's cycle and source.
DerivedBatchReport plan_native_thermo(const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes,
                                      const ResolvedRun& run);

// The lane. `shared` (the hour's fields on the whole grid) is cropped instead of computing.
// Errors are whole message texts; maps written before a failure stay on disk.
std::expected<DerivedBatchReport, std::string> run_derived_batch(const DerivedBatchRequest& request,
                                                                 std::span<const DerivedRecipe> recipes,
                                                                 const LoadedBundles& loaded,
                                                                 const SharedDerivedInputs* shared);

}  // namespace velmor::products
