/*
 * Carries one derived-map request from recipe names to the finished report. Recipes are parsed and
 * routed first, because the routing decides which products a discovered run must offer and which
 * bundles are loaded. The RRFS crop is tried next, and when it yields no bundles the ordinary
 * fetch plan is built and loaded instead. Both ways end in one LoadedBundles value, which the
 * derived lane draws from. Failures in parsing, settling the run or cropping end the request with
 * a message text.
 */
#include "velmor/products/derived/request_runner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/core/duration.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/runtime/bundle_load.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {

namespace {

using Clock = std::chrono::steady_clock;
using core::AnalysisKind;

// The result points into plan.bundles, so it is valid only while that list stays in place. With
// several matches the first one wins.
const PlannedBundle* first_of_kind(const FetchPlan& plan, AnalysisKind kind, std::uint16_t hour) {
  for (const PlannedBundle& b : plan.bundles)
    if (b.kind == kind && b.key.forecast_hour == hour) return &b;
  return nullptr;
}

}  // namespace

std::string cropped_payload_file_name(const std::filesystem::path& full_path, std::string_view family,
                                      const CropWindow& window) {
  // The family name is the fallback stem, kept when the path has no file name or the shortened
  // name is not valid UTF-8. For a full entry 'a.b.bin' and a window of x 10 to 50 and y 5 to 25
  // the result is 'a.b_crop_10_50_5_25.bin'.
  std::string stem(family);
  if (full_path.has_filename()) {
    const std::string name = full_path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 does not count as the start of an extension: '.bin' stays whole, where
    // cutting would leave an empty stem.
    std::string candidate = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (core::utf8_valid(candidate)) stem = std::move(candidate);
  }
  return fmt::format("{}_crop_{}_{}_{}_{}.bin", stem, window.x_start, window.x_end, window.y_start, window.y_end);
}

std::expected<PayloadEntry, BundleError> cropped_decoded_cache_path(const std::filesystem::path& cache_root,
                                                                    const io::FetchRequest& request,
                                                                    std::string_view family, const CropWindow& window) {
  // The full entry comes from the cache's own checked naming, so the crop's file lies in the
  // folder of the full payload and nowhere else.
  auto base = decoded_cache_path(cache_root, request, family);
  if (!base) return std::unexpected(std::move(base.error()));
  PayloadEntry entry = std::move(*base);
  // Only the path is replaced. All four window edges are in the name, so crops of different
  // windows from one file lie side by side without overwriting each other.
  entry.path = entry.path.parent_path() / cropped_payload_file_name(entry.path, family, window);
  return entry;
}

bool rrfs_crop_applies(core::ModelId model, const NativeThermoPlan& plan) {
  const bool rrfs =
      model == core::ModelId::RrfsA || model == core::ModelId::RrfsPublic || model == core::ModelId::RrfsFireWx;
  // A native route rules the crop out because run_rrfs_derived_crop plans its fetches with an
  // empty route list, which would leave the routed products unloaded.
  return rrfs && !plan.compute.empty() && derived_recipe_requirements(plan.compute) && plan.routes.empty();
}

std::expected<std::optional<LoadedBundles>, std::string> run_rrfs_derived_crop(const DerivedBatchRequest& request,
                                                                               const ResolvedRun& run,
                                                                               const NativeThermoPlan& plan) {
  if (!rrfs_crop_applies(request->model, plan)) return std::optional<LoadedBundles>();
  const std::uint16_t hour = request->forecast_hour;
  // Both flags are plainly true here: rrfs_crop_applies has established that something is computed
  // and that it needs the pressure column. run_derived_request works the same two flags out from
  // the routing.
  FetchPlan fetch_plan = plan_derived_fetches(run, hour, request->surface_product_override,
                                              request->pressure_product_override, true, true, {});
  // sb and pb point into fetch_plan, so the plan must not be moved or changed until their last use
  // near the end of the function.
  const PlannedBundle* sb = first_of_kind(fetch_plan, AnalysisKind::SurfaceAnalysis, hour);
  if (sb == nullptr) return std::unexpected(std::string("rrfs derived crop path missing surface bundle"));
  const PlannedBundle* pb = first_of_kind(fetch_plan, AnalysisKind::PressureAnalysis, hour);
  if (pb == nullptr) return std::unexpected(std::string("rrfs derived crop path missing pressure bundle"));

  // Each fetch and each decode has its own clock. The time spent between them on the geometry and
  // the window is counted in none of the totals.
  const auto surface_start = Clock::now();
  auto surface_fetch = fetch_bundle_bytes(request->model, run.cycle, hour, run.source, sb->product,
                                          grib_selector_candidates(request->model, sb->kind, sb->product),
                                          request->cache_root, request->use_cache);
  if (!surface_fetch) return std::unexpected(surface_fetch.error().message());
  const core::DurationMs surface_fetch_ms = core::elapsed_ms(surface_start);
  const auto pressure_start = Clock::now();
  auto pressure_fetch = fetch_bundle_with_selectors(request->model, run.cycle, hour, run.source, pb->product, pb->kind,
                                                    request->cache_root, request->use_cache);
  if (!pressure_fetch) return std::unexpected(pressure_fetch.error().message());
  const core::DurationMs pressure_fetch_ms = core::elapsed_ms(pressure_start);

  // The grid is read from the surface file alone, and the window found on it is used to cut both
  // families.
  auto geometry = decode_grid_geometry(surface_fetch->bytes.bytes());
  if (!geometry) return std::unexpected(geometry.error().message());
  auto grid = to_f32_grid_arrays(geometry->lat, geometry->lon, geometry->nx, geometry->ny);
  if (!grid) return std::unexpected(grid.error().message());
  // The same cut as the lane's, so a grid framed on its own extent is cut to the domain too.
  auto cut = derived_domain_cut(request, *grid, std::optional(geometry->projection));
  if (!cut) return std::unexpected(std::move(cut.error()));
  const CropOutcome* outcome = &cut->outcome;
  if (std::holds_alternative<CropEmpty>(*outcome))
    return std::unexpected(
        fmt::format("rrfs derived projected crop for domain '{}' produced an empty domain", request->domain_slug));
  // The lane computes its gradients on the drawn window and a halo round it: the halo is
  // decoded too.
  const CropOutcome decoded = grow_crop(*outcome, kDerivedGradientHalo, geometry->nx, geometry->ny);
  // Both files have been fetched by now, but nothing of them is handed over: the caller builds its
  // own plan and goes through the loader from the start.
  if (std::holds_alternative<CropFullGrid>(decoded)) return std::optional<LoadedBundles>();
  // std::get throws when another alternative is held, so the empty and full-grid cases must have
  // returned before this.
  const CropWindow window = std::get<CropWindow>(decoded);

  const auto surface_decode_start = Clock::now();
  // The entry is named from the fetch request, which the released lambda moves out further down.
  // Both cache entries therefore have to be built before that.
  auto surface_entry = cropped_decoded_cache_path(request->cache_root, surface_fetch->fetch_request, "surface", window);
  if (!surface_entry) return std::unexpected(surface_entry.error().message());
  auto surface = load_cropped_surface_family(*surface_entry, surface_fetch->bytes.bytes(), request->use_cache, window);
  if (!surface) return std::unexpected(surface.error().message());
  const core::DurationMs surface_decode_ms = core::elapsed_ms(surface_decode_start);
  const auto pressure_decode_start = Clock::now();
  auto pressure_entry =
      cropped_decoded_cache_path(request->cache_root, pressure_fetch->fetch_request, "pressure", window);
  if (!pressure_entry) return std::unexpected(pressure_entry.error().message());
  auto pressure =
      load_cropped_pressure_bundle(*pressure_entry, pressure_fetch->bytes.bytes(), request->use_cache, window);
  if (!pressure) return std::unexpected(pressure.error().message());
  const core::DurationMs pressure_decode_ms = core::elapsed_ms(pressure_decode_start);
  // Both families were cut with the same window, so the pressure volume has to agree with the
  // surface fields' nx and ny. A mismatch ends the request here, before the lane sees the pair.
  if (auto shape =
          check_pressure_decode_shape(pressure->fields, pressure->decode_shape, surface->fields.nx, surface->fields.ny);
      !shape)
    return std::unexpected(shape.error().message());

  // The files' identity is taken while their bytes are still held; the lane's input-fetch
  // records read it from here once the buffers are gone.
  PreparedCropRecord crop;
  crop.source_nx = geometry->nx;
  crop.source_ny = geometry->ny;
  crop.crop_x_start = window.x_start;
  crop.crop_x_end = window.x_end;
  crop.crop_y_start = window.y_start;
  crop.crop_y_end = window.y_end;
  crop.cropped_nx = window.width();
  crop.cropped_ny = window.height();
  crop.surface_fetch_bytes_len = surface_fetch->bytes.size();
  crop.pressure_fetch_bytes_len = pressure_fetch->bytes.size();
  crop.surface_fetch_sha256 = core::sha256_hex(surface_fetch->bytes.bytes());
  crop.pressure_fetch_sha256 = core::sha256_hex(pressure_fetch->bytes.bytes());

  LoadedBundles loaded;
  // The two fetches ran one after the other, so their sum is real waiting time: 120 ms and 340 ms
  // give 460 ms.
  loaded.fetch_ms_total = surface_fetch_ms + pressure_fetch_ms;
  loaded.decode_surface_ms_total = surface_decode_ms;
  loaded.decode_pressure_ms_total = pressure_decode_ms;
  loaded.cycle = run.cycle;
  loaded.source = run.source;
  loaded.model = run.model;
  loaded.forecast_hour = hour;
  // Turns a fetched family into the record that stays in LoadedBundles. The request and fetch
  // details are moved out of the family, so nothing may read them from it afterwards.
  const auto released = [](FetchedFamily& family, const PlannedBundle& bundle, core::DurationMs ms) {
    FetchedBundle out;
    out.fetch_key = fetch_key_of(bundle.key);
    out.fetch_ms = ms;
    out.fetch_request = std::move(family.fetch_request);
    out.fetched = std::move(family.fetched);
    // clear() by itself would keep the allocation, and this record lives on while the lane draws.
    // shrink_to_fit asks for the memory back.
    out.fetched.bytes.clear();
    out.fetched.bytes.shrink_to_fit();
    family.bytes = core::StorageBuffer();
    return out;
  };
  FetchedBundle surface_record = released(*surface_fetch, *sb, surface_fetch_ms);
  FetchedBundle pressure_record = released(*pressure_fetch, *pb, pressure_fetch_ms);
  loaded.fetched.emplace(surface_record.fetch_key, std::move(surface_record));
  loaded.fetched.emplace(pressure_record.fetch_key, std::move(pressure_record));
  // Decoded families are filed under the planned bundle's own key, the fetch records above under
  // the fetch key derived from it.
  loaded.surface_bundles.emplace(sb->key, std::move(*surface));
  loaded.pressure_bundles.emplace(pb->key, std::move(*pressure));
  loaded.prepared_crop = std::move(crop);
  // Moved last, since sb and pb point into this plan and their keys are read up to the lines just
  // above.
  loaded.plan = std::move(fetch_plan);
  return std::optional<LoadedBundles>(std::move(loaded));
}

std::expected<ResolvedRun, std::string> settle_derived_run(const DerivedBatchRequest& request,
                                                           const NativeThermoPlan& plan,
                                                           const DerivedRequestServices& services) {
  // Heavy recipes count as needing the pressure file even when no computed recipe asks for the
  // column, so either of the two ends the surface-only case.
  const bool needs_pressure = derived_recipe_requirements(plan.compute);
  const bool surface_only = plan.heavy.empty() && !needs_pressure;
  // A named cycle skips discovery altogether. The source is passed on as given, possibly absent,
  // and this branch does not ask whether the run offers the hour or its products.
  if (request->cycle_hour) {
    auto cycle = core::new_cycle_spec(request->date_yyyymmdd, *request->cycle_hour);
    if (!cycle) return std::unexpected(cycle.error().message());
    return ResolvedRun{std::move(*cycle), request->source, request->model};
  }
  // Converts the built-in discovery's result to this function's types. The replaceable services
  // return those types already, so their results bypass it.
  const auto found =
      [&](std::expected<io::LatestRun, models::ModelsError> r) -> std::expected<ResolvedRun, std::string> {
    if (!r) return std::unexpected(r.error().message());
    return ResolvedRun{r->cycle, r->source, r->model};
  };
  // With no column, heavy recipe or native route, discovery is asked for the forecast hour alone
  // and gets no product list.
  if (surface_only && plan.routes.empty()) {
    if (services.latest_run_for_hour)
      return services.latest_run_for_hour(request->model, request->source, request->date_yyyymmdd,
                                          request->forecast_hour);
    return found(
        io::find_latest_run_for_hour(request->model, request->source, request->date_yyyymmdd, request->forecast_hour));
  }
  // A set, so a product wanted twice is asked for once, and the list comes out sorted whatever the
  // order of the routes. Surface 'a', pressure 'b' and a route on 'a' give the list a, b.
  std::set<std::string> products;
  if (!surface_only) {
    products.insert(request->surface_product_override.value_or(
        std::string(models::product_for_kind(request->model, AnalysisKind::SurfaceAnalysis))));
    products.insert(request->pressure_product_override.value_or(
        std::string(models::product_for_kind(request->model, AnalysisKind::PressureAnalysis))));
  }
  for (const NativeThermoRoute& r : plan.routes) products.insert(r.native_fetch_product);
  const std::vector<std::string> list(products.begin(), products.end());
  // An unset std::function tests false, so a default-constructed services object takes the
  // built-in discovery below.
  if (services.latest_run_with_products)
    return services.latest_run_with_products(request->model, request->source, request->date_yyyymmdd,
                                             request->forecast_hour, list);
  return found(io::find_latest_run_with_products(request->model, request->source, request->date_yyyymmdd,
                                                 request->forecast_hour, list));
}

std::expected<DerivedBatchReport, std::string> run_derived_request(const DerivedBatchRequest& request,
                                                                   const DerivedRequestServices& services) {
  // A recipe list that does not parse ends the request before any run discovery or fetch begins.
  auto recipes = parse_derived_recipe_list(request->recipe_slugs);
  if (!recipes) return std::unexpected(std::move(recipes.error()));
  const NativeThermoPlan plan = native_thermo_routes(
      request->model, *recipes, request->source_mode == SourceMode::Fastest, request->surface_product_override);
  auto run = settle_derived_run(request, plan, services);
  if (!run) return std::unexpected(std::move(run.error()));
  // The run is settled before this test because the blocker report is built from it as well.
  if (plan.accepted.empty()) {
    // Nothing can be drawn: the routing's blockers alone, and nothing fetched.
    return plan_native_thermo(request, *recipes, *run);
  }
  // The result has two layers: the outer one holds an error, the optional inside says whether the
  // crop applied. An error is final and does not fall back to the full bundles; only an absent
  // value does.
  auto cropped = run_rrfs_derived_crop(request, *run, plan);
  if (!cropped) return std::unexpected(std::move(cropped.error()));
  LoadedBundles loaded;
  if (*cropped) {
    loaded = std::move(**cropped);
  } else {
    const bool needs_pressure = derived_recipe_requirements(plan.compute);
    // The first flag is set by a computed recipe that needs the column or by any heavy recipe, the
    // second by any computed recipe at all. A plan made of native routes alone thus passes false
    // for both and relies on the route list.
    FetchPlan fetch_plan = plan_derived_fetches(
        *run, request->forecast_hour, request->surface_product_override, request->pressure_product_override,
        needs_pressure || !plan.heavy.empty(), !plan.compute.empty(), plan.routes);
    LoadOptions options;
    options.cache_root = request->cache_root;
    options.use_cache = request->use_cache;
    options.earth2_ensemble = request->ensemble;
    // Only the chosen branch of the conditional is evaluated, so the plan is moved once.
    loaded = services.load ? services.load(std::move(fetch_plan), options)
                           : load_planned_bundles(std::move(fetch_plan), options);
  }
  return run_derived_batch(request, *recipes, loaded, nullptr);
}

}  // namespace velmor::products
