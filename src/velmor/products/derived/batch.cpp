/*
 * Runs a batch of derived weather-map recipes over one loaded forecast hour and reports the maps,
 * timings and inputs. Routing first sorts the recipes into blocked, natively routed, computed and
 * heavy ones. A full or a surface-only path then picks the domain's cut of the grid, computes the
 * fields or takes shared ones, and leaves grid, frame and fields in a lane state. The native
 * routes and the final drawing step work on that same state, so the stages must run in this order.
 * Maps collect under their recipe and leave in the order of the plan's accepted list.
 */
#include "velmor/products/derived/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "velmor/core/try.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/derived/compute_inputs.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {

namespace {

using Clock = std::chrono::steady_clock;
using core::AnalysisKind;
using BundleKind = core::AnalysisKind;

// Cells of margin kept round the domain's frame by every crop of the lane.
constexpr std::uint64_t kLaneCropPad = 2;

// The whole-grid frame and the seed frame of a crop must agree in shape, so both take their aspect
// from here.
double lane_aspect(const DerivedBatchRequest& request) {
  return drawn_map_frame_aspect(render::VisualMode::FilledMeteorology, request->width, request->height);
}

// The frame comes back as a copy, so the lane may move from it while the shared one stays intact.
std::expected<render::ProjectedMap, std::string> frame_of(const DerivedBatchRequest& request,
                                                          const core::LatLonGrid& grid,
                                                          const std::optional<core::GridProjection>& projection) {
  auto shared = shared_projected_map_frame(grid, projection, request->domain_bounds, lane_aspect(request));
  if (!shared) return std::unexpected(std::move(shared.error()));
  return **shared;
}

}  // namespace

// Picks the cells of the grid that the domain needs and the frame they are drawn on. With a native
// frame source it tries a crop round the domain's box first, and goes on with the full grid when
// there is no selection or the selection wraps. With another source the frame is built first and
// the window is cut to fit it.
std::expected<DerivedDomainCut, std::string> derived_domain_cut(const DerivedBatchRequest& request,
                                                                const core::LatLonGrid& grid,
                                                                const std::optional<core::GridProjection>& projection) {
  const bool native = resolved_frame_source(projection) == FrameSource::Native;
  if (native) {
    // The cut grid is then framed on its own extent, which is the domain's.
    const render::GeoBounds box = presentation_frame_bounds(
        request->domain_bounds, projection, render::VisualMode::FilledMeteorology, request->width, request->height);
    const DomainCrop crop = domain_crop_selection(grid, projection, box);
    if (crop.selection && !crop.selection->wrapped) {
      auto cover = cover_seed_frame(grid, projection, crop.selection->window, request->domain_bounds,
                                    lane_aspect(request), kLaneCropPad);
      if (!cover) return std::unexpected(std::move(cover.error()));
      // A window stores its frame as the window frame, which take_cut uses as it stands. A full or
      // empty outcome stores it as the whole frame, which is what the full-grid branch of take_cut
      // reads.
      if (std::holds_alternative<CropWindow>(cover->outcome))
        return DerivedDomainCut{cover->outcome, std::nullopt, true, std::move(cover->frame)};
      return DerivedDomainCut{cover->outcome, std::move(cover->frame), true, std::nullopt};
    }
  }
  auto frame = frame_of(request, grid, projection);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (native) return DerivedDomainCut{CropFullGrid{}, std::move(*frame)};
  // The frame has to exist before this step, since the window is chosen by the projected x and y
  // of the cells against its extent.
  auto outcome = projected_crop_window(grid.nx(), grid.ny(), frame->x, frame->y, frame->extent, kLaneCropPad);
  if (!outcome) return std::unexpected(outcome.error().message());
  return DerivedDomainCut{*outcome, std::move(*frame)};
}

// Bundles that share a fetch key become one record. The first of them in the plan that has a fetch
// gives the record its product and bytes, while each bundle's family names other than its own
// product gather as aliases, sorted and without repeats. The map also orders the records by fetch
// key, not by their place in the plan.
std::vector<InputFetchRecord> derived_input_fetch_records(const LoadedBundles& loaded) {
  struct Entry {
    const PlannedBundle* bundle = nullptr;
    const FetchedBundle* fetched = nullptr;
    std::set<std::string> aliases;
  };
  std::map<FetchKey, Entry> entries;
  for (const PlannedBundle& b : loaded.plan.bundles) {
    const FetchedBundle* fetched = lookup_bundle_fetch(loaded, b);
    // A planned bundle without a fetch is left out of the records and is not treated as an error.
    if (fetched == nullptr) continue;
    Entry& e = entries[fetch_key_of(b.key)];
    if (e.bundle == nullptr) {
      e.bundle = &b;
      e.fetched = fetched;
    }
    for (std::string& name : bundle_family_names(b))
      if (name != b.product) e.aliases.insert(std::move(name));
  }
  std::vector<InputFetchRecord> out;
  out.reserve(entries.size());
  const std::optional<PreparedCropRecord>& crop = loaded.prepared_crop;
  for (auto& [key, e] : entries) {
    std::vector<std::string> aliases(e.aliases.begin(), e.aliases.end());
    InputFetchRecord record = fetched_bundle_record(e.bundle->product, std::move(aliases), *e.fetched);
    // A cropped load released the bytes after decoding its window; the identity it took of
    // them beforehand is the file's, not the digest of nothing.
    if (crop && e.fetched->fetched.bytes.empty() && e.fetched->bytes.empty()) {
      // Surface and pressure files have separate identities, so the bundle's kind picks which pair
      // is copied. Without a recorded digest the record keeps the length and digest it already
      // has.
      if (e.bundle->kind == BundleKind::SurfaceAnalysis && !crop->surface_fetch_sha256.empty()) {
        record.bytes_len = crop->surface_fetch_bytes_len;
        record.bytes_sha256 = crop->surface_fetch_sha256;
      } else if (e.bundle->kind == BundleKind::PressureAnalysis && !crop->pressure_fetch_sha256.empty()) {
        record.bytes_len = crop->pressure_fetch_bytes_len;
        record.bytes_sha256 = crop->pressure_fetch_sha256;
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<std::string> derived_fetch_key_list(std::span<const InputFetchRecord> records) {
  // Keys keep the order of their first record: {a, b, a} gives {a, b}.
  std::vector<std::string> keys;
  for (const InputFetchRecord& r : records)
    if (std::ranges::find(keys, r.fetch_key) == keys.end()) keys.push_back(r.fetch_key);
  return keys;
}

// The figures are worked out from array lengths at 8 bytes a value and are not measurements of
// memory in use. Fetch lengths come from the crop record, because a cropped load may have released
// the bytes themselves.
MemoryProfile derived_memory_profile(const PreparedCropRecord& crop, const SurfaceFields& surface,
                                     const PressureFields& pressure, std::span<const DerivedRecipe> compute) {
  using R = DerivedRecipe;
  const auto any_of = [&](std::initializer_list<R> set) {
    return std::ranges::any_of(compute, [&](R r) { return std::ranges::find(set, r) != set.end(); });
  };
  // One recipe may stand in several sets: StpFixed alone turns on `sb`, `shr6` and `srh1`. A new
  // recipe has to be added to each set whose work it needs, or the estimates below leave that work
  // out.
  const bool sb = any_of({R::Sbcape, R::Sbcin, R::Sblcl, R::Ehi01km, R::Ehi03km, R::StpFixed});
  const bool ml = any_of({R::Mlcape, R::Mlcin});
  const bool mu = any_of({R::Mucape, R::Mucin, R::ScpMu03km06kmProxy});
  const bool dcape = any_of({R::Dcape});
  const bool li = any_of({R::LiftedIndex});
  const bool lr75 = any_of({R::LapseRate700500});
  const bool lr03 = any_of({R::LapseRate03km});
  const bool shr1 = any_of({R::BulkShear01km});
  const bool shr6 = any_of({R::BulkShear06km, R::StpFixed, R::ScpMu03km06kmProxy});
  const bool srh1 = any_of({R::Srh01km, R::Ehi01km, R::StpFixed});
  const bool srh3 = any_of({R::Srh03km, R::Ehi03km, R::ScpMu03km06kmProxy});

  MemoryProfile m;
  m.source_grid_nx = crop.source_nx;
  m.source_grid_ny = crop.source_ny;
  m.cropped_grid_nx = crop.cropped_nx;
  m.cropped_grid_ny = crop.cropped_ny;
  m.crop_x_start = crop.crop_x_start;
  m.crop_x_end = crop.crop_x_end;
  m.crop_y_start = crop.crop_y_start;
  m.crop_y_end = crop.crop_y_end;
  m.surface_fetch_bytes_len = crop.surface_fetch_bytes_len;
  m.pressure_fetch_bytes_len = crop.pressure_fetch_bytes_len;

  const std::uint64_t points = surface.lat.size();
  // Eight arrays are counted in any case and up to four optional ones are added. With two of those
  // present and 1000 points the next line gives 10 * 1000 * 8 + 1 = 80001 bytes.
  const std::uint64_t surface_arrays =
      8 + std::uint64_t(surface.sbcape_jkg.has_value()) + std::uint64_t(surface.mlcape_jkg.has_value()) +
      std::uint64_t(surface.mucape_jkg.has_value()) + std::uint64_t(surface.pblh_m.has_value());
  m.cropped_surface_decoded_bytes_estimate = surface_arrays * points * 8 + 1;
  // Optional volumes count by their own length, and an absent one adds nothing.
  std::uint64_t optional_len = 0;
  for (const auto* v : {&pressure.pressure_3d_pa, &pressure.omega_pa_s_3d, &pressure.absolute_vorticity_s_3d,
                        &pressure.cloud_liquid_kgkg_3d, &pressure.cloud_ice_kgkg_3d, &pressure.rain_kgkg_3d,
                        &pressure.snow_kgkg_3d, &pressure.graupel_kgkg_3d})
    if (*v) optional_len += (*v)->size();
  const std::uint64_t levels = pressure.pressure_levels_hpa.size();
  // Five volumes are taken to have the length of the temperature one. For 40 levels, 40000 values
  // per volume and no optional volumes this is 8 * (40 + 200000) = 1600320 bytes.
  m.cropped_pressure_decoded_bytes_estimate = 8 * (levels + 5 * pressure.temperature_c_3d.size() + optional_len);
  m.cropped_decoded_total_bytes_estimate =
      m.cropped_surface_decoded_bytes_estimate + m.cropped_pressure_decoded_bytes_estimate;
  m.pressure_level_count = levels;
  m.thermo_volume_points = levels * surface.nx * surface.ny;
  m.compute_recipe_count = compute.size();
  // Whatever needs the pressure volume also needs the heights, but not the reverse. BulkShear01km
  // alone on 40 levels of 100 by 50 cells has 200000 points, and counts 0 bytes for pressure and
  // 1600000 for heights.
  m.needs_volume = sb || ml || mu || dcape || li || lr75 || lr03;
  m.needs_height_agl = m.needs_volume || shr1 || shr6 || srh1 || srh3;
  m.canonical_pressure_3d_pa_bytes_estimate = m.needs_volume ? m.thermo_volume_points * 8 : 0;
  m.canonical_height_agl_3d_bytes_estimate = m.needs_height_agl ? m.thermo_volume_points * 8 : 0;
  m.canonical_shared_volume_work_bytes_estimate =
      m.canonical_pressure_3d_pa_bytes_estimate + m.canonical_height_agl_3d_bytes_estimate;
  return m;
}

namespace {

// Planning and running both route through here with the same arguments, so the blockers that a
// plan shows come from the same decision as those of the run.
NativeThermoPlan route_request(const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes) {
  return native_thermo_routes(request->model, recipes, request->source_mode == SourceMode::Fastest,
                              request->surface_product_override);
}

// Fills only what is known before any work is done; recipes, blockers and timings are left for the
// caller to add.
DerivedBatchReport report_frame(const DerivedBatchRequest& request, std::string date, std::uint8_t cycle,
                                core::SourceId source) {
  DerivedBatchReport r;
  r.model = request->model;
  r.date_yyyymmdd = std::move(date);
  r.cycle_utc = cycle;
  r.forecast_hour = request->forecast_hour;
  r.source = source;
  r.domain_slug = request->domain_slug;
  r.domain_bounds = request->domain_bounds;
  r.source_mode = request->source_mode;
  return r;
}

// The lane's grid, projection, frame and fields while its stages fill them.
struct LaneState {
  // Grid and frame are empty until a stage fills them, and the drawing step passes null for one
  // that still is.
  NativeRouteLane routes;  // grid, frame, native timings, rendered maps, artifacts
  std::optional<core::GridProjection> projection;
  DerivedComputedFields fields;
  DerivedSharedTiming timing;
};

// Each grid keeps its slot and an absent one stays absent, so a recipe finds its field at the same
// index before and after the cut. `nx` is the width of the uncut grid, and one failed cut fails
// the whole set.
std::expected<DerivedComputedFields, std::string> crop_fields(const DerivedComputedFields& fields, std::uint64_t nx,
                                                              const CropWindow& window) {
  DerivedComputedFields out;
  for (std::size_t i = 0; i < kDerivedOutputCount; ++i) {
    if (!fields.grids[i]) continue;
    auto cut = crop_field_2d(*fields.grids[i], nx, window);
    if (!cut) return std::unexpected(cut.error().message());
    out.grids[i] = std::move(*cut);
  }
  return out;
}

// The lane grid, projection, frame and fields of `cut` applied to a grid and its fields; `outcome`
// is the cut's own, or its window within the grid when the grid is itself a window of the cut's.
std::expected<void, std::string> take_cut(const DerivedBatchRequest& request, const core::LatLonGrid& grid,
                                          const std::optional<core::GridProjection>& projection,
                                          DerivedComputedFields fields, const DerivedDomainCut& cut,
                                          const CropOutcome& outcome, LaneState& lane) {
  // An empty outcome is refused before the lane is touched, so the branches below deal with a full
  // grid or a window only.
  if (std::holds_alternative<CropEmpty>(outcome))
    return std::unexpected(
        fmt::format("derived projected crop for domain '{}' produced an empty domain", request->domain_slug));
  lane.projection = projection;
  // This branch reads the whole frame without testing for it, so a cut that goes with a full-grid
  // outcome must carry one.
  if (std::holds_alternative<CropFullGrid>(outcome)) {
    lane.routes.grid = grid;
    lane.routes.frame = *cut.whole_frame;
    lane.fields = std::move(fields);
    return {};
  }
  const CropWindow& window = std::get<CropWindow>(outcome);
  auto cropped = crop_lat_lon_grid(grid, window);
  if (!cropped) return std::unexpected(cropped.error().message());
  // A frame that came with the window is used as it stands; otherwise one is built from the
  // cropped grid, not from the grid before the cut.
  if (cut.window_frame) {
    lane.routes.frame = *cut.window_frame;
  } else {
    auto frame = frame_of(request, *cropped, projection);
    if (!frame) return std::unexpected(std::move(frame.error()));
    lane.routes.frame = std::move(*frame);
  }
  // The fields are still laid out by the uncut grid, hence its width here and not that of the
  // cropped one. The cropped grid moves into the lane only after this last step that can fail.
  auto cropped_fields = crop_fields(fields, grid.nx(), window);
  if (!cropped_fields) return std::unexpected(std::move(cropped_fields.error()));
  lane.routes.grid = std::move(*cropped);
  lane.fields = std::move(*cropped_fields);
  return {};
}

// The shared fields cut to the domain's part of the shared grid (the cut was chosen on the
// hour's surface grid, which the shared grid must match).
std::expected<void, std::string> take_shared_crop(const DerivedBatchRequest& request, const SharedDerivedInputs& shared,
                                                  const core::LatLonGrid& surface_grid, const DerivedDomainCut& cut,
                                                  LaneState& lane) {
  // The window holds row and column indices chosen on the surface grid, which would pick other
  // cells in a grid of another width or height.
  if (shared.grid.nx() != surface_grid.nx() || shared.grid.ny() != surface_grid.ny())
    return std::unexpected(std::string("projected crop inputs did not match surface grid size"));
  // take_cut receives its own copy of the fields, so the shared inputs stay whole for further
  // batches that are given them.
  VELMOR_TRY_VOID(take_cut(request, shared.grid, shared.projection, shared.fields, cut, cut.outcome, lane));
  if (shared.load_report) lane.timing.fetch_decode = shared.load_report;
  return {};
}

// The result points into the loaded plan and is good only while that lives. It is null when no
// bundle matches both the kind and the hour, and the first match wins when several do.
const PlannedBundle* first_surface_bundle(const LoadedBundles& loaded, std::uint16_t hour) {
  for (const PlannedBundle& b : loaded.plan.bundles)
    if (b.kind == BundleKind::SurfaceAnalysis && b.key.forecast_hour == hour) return &b;
  return nullptr;
}

// All but the source are references or pointers to what run_derived_batch was given or holds
// locally, so a context must not outlive that call.
struct LaneContext {
  const DerivedBatchRequest& request;
  const LoadedBundles& loaded;
  const SharedDerivedInputs* shared;
  const NativeThermoPlan& plan;
  const std::vector<std::string>& fetch_keys;
  core::SourceId source;
};

// Serves batches that need the surface and pressure fields together. Heavy recipes are rendered
// here at once, while computed ones only leave their fields in the lane for the later drawing
// step. The pair is needed even when shared fields are given, because the cut is chosen on the
// surface grid and heavy recipes read both parts.
std::expected<void, std::string> full_path(const LaneContext& c, LaneState& lane) {
  const DerivedBatchRequest& request = c.request;
  auto pair = surface_pressure_pair(c.loaded);
  if (!pair) return std::unexpected("derived surface/pressure pair unavailable: " + pair.error());
  const SurfaceFields& surface = *pair->surface;
  const PressureFields& pressure = *pair->pressure;
  // The profile takes its source and crop sizes from the crop record, so it can be made only for a
  // cropped load, and it is kept for this model alone. It is skipped when nothing is computed.
  if (!c.plan.compute.empty() && request->model == core::ModelId::RrfsA && c.loaded.prepared_crop)
    lane.timing.memory_profile = derived_memory_profile(*c.loaded.prepared_crop, surface, pressure, c.plan.compute);

  auto grid = to_f32_grid_arrays(surface.lat, surface.lon, surface.nx, surface.ny);
  if (!grid) return std::unexpected(grid.error().message());
  // In this path the span runs to the end of the function, so project_ms also covers the computing
  // and heavy rendering that have timings of their own.
  const auto project_start = Clock::now();
  auto cut = derived_domain_cut(request, *grid, surface.projection);
  if (!cut) return std::unexpected(std::move(cut.error()));

  if (c.shared != nullptr) {
    VELMOR_TRY_VOID(take_shared_crop(request, *c.shared, *grid, *cut, lane));
  } else {
    if (!c.plan.compute.empty()) {
      // Computed on the drawn window and a halo round it, then cut to the window: the drawn
      // cells then hold what the hour's shared fields of the whole grid hold.
      const CropOutcome computed = grow_crop(cut->outcome, kDerivedGradientHalo, grid->nx(), grid->ny());
      auto crop = crop_heavy_volume(surface, pressure, computed);
      if (!crop) return std::unexpected(crop.error().message());
      // Without a crop these keep pointing at the loaded data, which is not copied. With one they
      // point into `crop`, so they are good only inside this block.
      const SurfaceFields* s = &surface;
      const PressureFields* p = &pressure;
      const core::LatLonGrid* computed_grid = &*grid;
      DerivedComputeOptions options;
      if (*crop) {
        // Advection over a crop uses the whole grid's spacing, as the shared fields do.
        if (auto spacing = mean_grid_spacing(surface)) options.grid_spacing_m = *spacing;
        s = &(*crop)->surface;
        p = &(*crop)->pressure;
        computed_grid = &(*crop)->grid;
      }
      const auto compute_start = Clock::now();
      auto fields = compute_derived_fields(*s, *p, c.plan.compute, options);
      if (!fields) return std::unexpected(fields.error().message());
      lane.timing.compute_ms = core::elapsed_ms(compute_start);
      // The drawn window is in whole-grid indices and has to be restated within the computed grid.
      // With columns 100 to 200 drawn and computing begun at 90, it becomes 10 to 110. The halo
      // puts the computed start at or before the drawn one, so the differences do not fall below
      // zero.
      CropOutcome drawn = cut->outcome;
      if (const auto* window = std::get_if<CropWindow>(&cut->outcome); window && *crop) {
        const CropWindow& at = std::get<CropWindow>(computed);
        drawn = CropWindow{window->x_start - at.x_start, window->x_end - at.x_start, window->y_start - at.y_start,
                           window->y_end - at.y_start};
      }
      // The halo cells are dropped here, so only the drawn part reaches the lane. The cut's own
      // frame still fits, as it belongs to the drawn window and not to the computed one.
      VELMOR_TRY_VOID(take_cut(request, *computed_grid, s->projection, std::move(*fields), *cut, drawn, lane));
    }
    auto report = shared_load_report(c.loaded, *pair->surface_bundle, *pair->pressure_bundle);
    if (!report) return std::unexpected(std::move(report.error()));
    lane.timing.fetch_decode = std::move(*report);
  }

  // Heavy recipes get the uncut fields and grid together with the outcome of the cut, not the
  // lane's cropped state. That is why they can run when nothing was computed and the lane holds no
  // fields.
  if (!c.plan.heavy.empty()) {
    HeavyRenderInputs in;
    in.request = &request;
    in.recipes = c.plan.heavy;
    in.surface = &surface;
    in.pressure = &pressure;
    in.grid = &*grid;
    // Null stands for a frame that the cut does not carry. A window cut round the domain's box
    // offers only the window frame, set further down, while the other cuts offer the whole one.
    in.frame = cut->whole_frame ? &*cut->whole_frame : nullptr;
    in.date_yyyymmdd = request->date_yyyymmdd;
    in.cycle_hour = c.loaded.cycle.hour_utc;
    in.forecast_hour = request->forecast_hour;
    in.source = c.source;
    in.model = request->model;
    in.fetch_keys = c.fetch_keys;
    in.crop = &cut->outcome;
    in.crop_frame = cut->window_frame ? &*cut->window_frame : nullptr;
    auto heavy = render_heavy_ecape_recipes(std::move(in));
    if (!heavy) return std::unexpected(std::move(heavy.error()));
    // The slug is turned back into a recipe because the lane keeps its maps by recipe. An unknown
    // slug fails the batch, and a second map of one recipe replaces the first.
    for (RenderedRecipe& r : heavy->rendered) {
      auto recipe = parse_derived_recipe(r.recipe_slug);
      if (!recipe) return std::unexpected(std::move(recipe.error()));
      lane.routes.rendered.insert_or_assign(*recipe, std::move(r));
    }
    lane.timing.heavy_timing = std::move(heavy->timing);
  }
  lane.timing.project_ms = core::elapsed_ms(project_start);
  return {};
}

// Runs only when the computed recipes have no requirements beyond the surface and no heavy recipe
// is planned. The bundle is found in two steps, first in the plan for its key and then among the
// decoded bundles by that key, and a miss in either is an error.
std::expected<void, std::string> surface_only_path(const LaneContext& c, LaneState& lane) {
  const DerivedBatchRequest& request = c.request;
  const PlannedBundle* bundle = first_surface_bundle(c.loaded, request->forecast_hour);
  if (bundle == nullptr)
    return std::unexpected(std::string("derived surface-only compute missing planned surface bundle"));
  const auto it = c.loaded.surface_bundles.find(bundle->key);
  if (it == c.loaded.surface_bundles.end())
    return std::unexpected(std::string("derived surface-only compute missing decoded surface bundle"));
  const SurfaceFields& surface = it->second.fields;
  auto grid = to_f32_grid_arrays(surface.lat, surface.lon, surface.nx, surface.ny);
  if (!grid) return std::unexpected(grid.error().message());
  const auto project_start = Clock::now();
  auto cut = derived_domain_cut(request, *grid, surface.projection);
  if (!cut) return std::unexpected(std::move(cut.error()));
  // The projection span closes before any field is computed, so in this path the two timings do
  // not overlap.
  lane.timing.project_ms = core::elapsed_ms(project_start);
  // Shared fields replace the computing below, but the cut above is still needed to tell which
  // part of them this domain draws.
  if (c.shared != nullptr) return take_shared_crop(request, *c.shared, *grid, *cut, lane);
  const auto compute_start = Clock::now();
  auto fields = compute_surface_derived_fields(surface, c.plan.compute);
  if (!fields) return std::unexpected(fields.error().message());
  lane.timing.compute_ms = core::elapsed_ms(compute_start);
  if (cut->by_domain_box) {
    // Surface-only fields are pointwise and cheap: computed on the whole grid, then cut.
    return take_cut(request, *grid, surface.projection, std::move(*fields), *cut, cut->outcome, lane);
  }
  // A frame of the requested box already frames the domain: the whole grid is drawn on it.
  lane.fields = std::move(*fields);
  lane.projection = surface.projection;
  lane.routes.grid = std::move(*grid);
  // A cut that was not made round the domain's box carries its frame as the whole frame, so it can
  // be read here without a test.
  lane.routes.frame = std::move(*cut->whole_frame);
  return {};
}

// Whether the hour's surface grid reaches the domain; none without a decoded
// surface bundle to tell.
std::optional<bool> loaded_grid_reaches_domain(const DerivedBatchRequest& request, const LoadedBundles& loaded) {
  for (const auto& [key, bundle] : loaded.surface_bundles) {
    const SurfaceFields& f = bundle.fields;
    // The first bundle that has coordinates answers for the hour, and those after it are not
    // looked at.
    if (f.lat.empty()) continue;
    return grid_reaches_domain(f.lat, f.lon, std::size_t(f.nx), request->domain_bounds);
  }
  // No answer is not the same as false: the caller blocks the batch only on a clear false and goes
  // on otherwise.
  return std::nullopt;
}

// Every recipe in request order: the routing's own blocker, else the domain
// lying outside the grid.
std::vector<RecipeBlocker> outside_grid_blockers(const DerivedBatchRequest& request,
                                                 std::span<const DerivedRecipe> recipes,
                                                 std::vector<RecipeBlocker> routed) {
  // Each slug is reported once even if the request repeats it. For recipes {first, second, first}
  // with a routed blocker for the second, the result is the first as outside the grid, then the
  // second with its own reason, and nothing for the repeat.
  std::vector<RecipeBlocker> out;
  for (DerivedRecipe r : recipes) {
    const std::string_view slug = derived_recipe_slug(r);
    auto it = std::find_if(routed.begin(), routed.end(), [&](const RecipeBlocker& b) { return b.recipe_slug == slug; });
    if (it != routed.end()) {
      out.push_back(std::move(*it));
      // Erasing the moved-out blocker keeps a repeated recipe from matching it again and the last
      // loop from adding it as an empty entry.
      routed.erase(it);
    } else if (std::none_of(out.begin(), out.end(), [&](const RecipeBlocker& b) { return b.recipe_slug == slug; })) {
      out.push_back({std::string(slug), domain_outside_grid_text(request->domain_slug, request->model)});
    }
  }
  // Blockers that no recipe has claimed still reach the report, after the others.
  for (RecipeBlocker& b : routed) out.push_back(std::move(b));
  return out;
}

// A directory that already exists leaves the error code clear, so repeated runs into one folder
// pass. Failures of the file system come back as text, not as exceptions.
std::expected<void, std::string> make_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("failed to create {}: {}", dir.string(), ec.message()));
  return {};
}

}  // namespace

// Answers which recipes are blocked without loading or drawing anything, so the report has
// blockers but no maps. The source falls back to the same default as in run_derived_batch when the
// run names none.
DerivedBatchReport plan_native_thermo(const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes,
                                      const ResolvedRun& run) {
  NativeThermoPlan plan = route_request(request, recipes);
  DerivedBatchReport r =
      report_frame(request, run.cycle.date_yyyymmdd, run.cycle.hour_utc, run.source.value_or(core::SourceId::Aws));
  r.blockers = std::move(plan.blockers);
  return r;
}

std::expected<DerivedBatchReport, std::string> run_derived_batch(const DerivedBatchRequest& request,
                                                                 std::span<const DerivedRecipe> recipes,
                                                                 const LoadedBundles& loaded,
                                                                 const SharedDerivedInputs* shared) {
  // The output folder is made before any computing, so a path that cannot be written to this way
  // ends the batch early.
  VELMOR_TRY_VOID(make_folder(request->out_dir));
  if (request->use_cache) core::make_cache_root_or_warn(request->cache_root);
  const auto lane_start = Clock::now();
  NativeThermoPlan plan = route_request(request, recipes);
  const core::SourceId source = loaded.source.value_or(core::SourceId::Aws);
  // A batch in which everything is blocked still succeeds, with a report that holds only the
  // blockers. Testing this before the grid check means that such recipes keep the reasons the
  // routing gave.
  if (plan.accepted.empty()) {
    DerivedBatchReport r = report_frame(request, loaded.cycle.date_yyyymmdd, loaded.cycle.hour_utc, source);
    r.blockers = std::move(plan.blockers);
    return r;
  }
  // A grid with no point in the domain would frame its own extent instead: a
  // map of somewhere else. Every recipe is blocked.
  if (const std::optional<bool> reached = loaded_grid_reaches_domain(request, loaded); reached && !*reached) {
    DerivedBatchReport r = report_frame(request, loaded.cycle.date_yyyymmdd, loaded.cycle.hour_utc, source);
    r.blockers = outside_grid_blockers(request, recipes, std::move(plan.blockers));
    return r;
  }

  // The keys are taken from the records here for the maps to use, and the records themselves move
  // into the report at the end.
  std::vector<InputFetchRecord> records = derived_input_fetch_records(loaded);
  const std::vector<std::string> fetch_keys = derived_fetch_key_list(records);
  LaneState lane;
  const LaneContext context{request, loaded, shared, plan, fetch_keys, source};
  // The path is chosen once for the batch: a requirement among the computed recipes, or one heavy
  // recipe, sends them all along the full path. When there are only native routes neither path
  // runs and the lane is still empty at the next step.
  if (derived_recipe_requirements(plan.compute) || !plan.heavy.empty()) {
    VELMOR_TRY_VOID(full_path(context, lane));
  } else if (!plan.compute.empty()) {
    VELMOR_TRY_VOID(surface_only_path(context, lane));
  }

  // The routes come after the paths because they are handed the lane part that those have filled.
  // Their maps, artifacts and timings go into the same object.
  if (!plan.routes.empty()) {
    NativeRouteInputs in;
    in.request = &request;
    in.loaded = &loaded;
    in.date_yyyymmdd = request->date_yyyymmdd;
    in.cycle_hour = loaded.cycle.hour_utc;
    in.forecast_hour = request->forecast_hour;
    in.source = source;
    in.model = request->model;
    in.fetch_keys = fetch_keys;
    VELMOR_TRY_VOID(render_native_thermo_routes(in, plan.routes, lane.routes));
  }

  // Heavy and native recipes have put their maps in the lane by now, so what remains is chiefly
  // the computed ones. A recipe that an earlier stage left without a map is tried here too.
  std::vector<DerivedRecipe> unrendered;
  for (DerivedRecipe r : plan.accepted)
    if (!lane.routes.rendered.contains(r)) unrendered.push_back(r);
  if (!unrendered.empty()) {
    DerivedRenderContext render;
    render.request = &request;
    render.grid = lane.routes.grid ? &*lane.routes.grid : nullptr;
    // This points at the optional itself, so unlike the grid and frame pointers it is not null
    // when there is no projection.
    render.projection = &lane.projection;
    render.frame = lane.routes.frame ? &*lane.routes.frame : nullptr;
    render.date_yyyymmdd = request->date_yyyymmdd;
    render.cycle_hour = loaded.cycle.hour_utc;
    render.forecast_hour = request->forecast_hour;
    render.source = source;
    render.model = request->model;
    render.fields = &lane.fields;
    render.fetch_keys = fetch_keys;
    auto maps = draw_derived_recipes(unrendered, render);
    if (!maps) return std::unexpected(std::move(maps.error()));
    for (RenderedRecipe& m : *maps) {
      auto recipe = parse_derived_recipe(m.recipe_slug);
      if (!recipe) return std::unexpected(std::move(recipe.error()));
      lane.routes.rendered.insert_or_assign(*recipe, std::move(m));
    }
  }

  DerivedBatchReport report = report_frame(request, request->date_yyyymmdd, loaded.cycle.hour_utc, source);
  // The order is that of the accepted list, whatever order the stages drew in. Each accepted
  // recipe must have its map by now; a gap fails the batch and no shorter list is returned.
  for (DerivedRecipe r : plan.accepted) {
    auto it = lane.routes.rendered.find(r);
    if (it == lane.routes.rendered.end())
      return std::unexpected(fmt::format("derived renderer missed recipe '{}'", derived_recipe_slug(r)));
    report.recipes.push_back(std::move(it->second));
    // The map has just been moved out, so its entry goes as well. A second pass over the same
    // recipe would then count as missed, which means that the accepted list has to be free of
    // repeats.
    lane.routes.rendered.erase(it);
  }
  // This adds to the time because the path above may already have stored its own share, which an
  // assignment would lose.
  lane.timing.project_ms += lane.routes.project_ms;
  lane.timing.native_extract_ms = lane.routes.native_extract_ms;
  report.shared_timing = std::move(lane.timing);
  report.input_fetches = std::move(records);
  // Blocked recipes do not fail the batch: their blockers travel with the maps of the accepted
  // ones. The plan can be moved from here because the stages that read it are done.
  report.blockers = std::move(plan.blockers);
  report.native_thermo_artifacts = std::move(lane.routes.artifacts);
  // Taken last, so the total covers routing, computing, drawing and the filling of the report, but
  // not the making of the folders before the clock started.
  report.total_ms = core::elapsed_ms(lane_start);
  return report;
}

}  // namespace velmor::products
