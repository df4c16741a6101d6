/*
 * Turns one request for a forecast hour over one or more domains into a shared plan, then hands
 * that plan to the domain pool for drawing. The request's products are sorted into lanes and
 * checked first, the run is resolved next, and one merged fetch plan is then loaded once for the
 * direct and derived lanes. With several domains, the lanes' inputs are also prepared once over a
 * source domain. Later steps read what earlier ones stored in the plan, so their order matters. A
 * failed derived load is recorded in the plan and does not stop the hour, while most other errors
 * end the run.
 */
#include "velmor/products/orchestrator/non_ecape.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "velmor/core/flush_behind.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/direct/batch.hpp"
#include "velmor/products/direct/direct_fetch_plan.hpp"
#include "velmor/products/orchestrator/domain_hour.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"

namespace velmor::products {

using core::ModelId;

// Rejects an empty list, a repeated slug and an unusable slug, in that order. The set holds views
// into the specs' own strings, so the span must stay unchanged while this runs.
RunResult<void> check_domain_list(std::span<const DomainSpec> domains) {
  if (domains.empty()) return std::unexpected(RunError("multi-domain non-ECAPE hour runner needs at least one domain"));
  std::set<std::string_view> seen;
  for (const DomainSpec& d : domains) {
    if (!seen.insert(d.slug).second)
      return std::unexpected(RunError(fmt::format("duplicate multi-domain slug '{}'", d.slug)));
  }
  // Every slug becomes a folder; none is created before all of them are known to be usable.
  for (const DomainSpec& d : domains) {
    if (auto ok = check_domain_slug(d.slug); !ok) return ok;
  }
  return {};
}

// Picks the area over which the hour's fetches and shared batches are planned. The four numbers
// run west, east, south, north in degrees. Models with a listed grid get a fixed box whatever
// domains were requested; the others fall back on the first requested domain, or on a default-made
// spec when there is none.
DomainSpec plan_source_domain(ModelId model, std::span<const DomainSpec> domains) {
  switch (model) {
    case ModelId::Hrrr:
    case ModelId::Rap:
    case ModelId::Nam:
    case ModelId::Hiresw:
    case ModelId::Nbm:
    case ModelId::RrfsA:
    case ModelId::RrfsPublic:
    case ModelId::RrfsFireWx:
      return {"conus_source", {-127.0, -66.0, 23.0, 51.5}};
    case ModelId::Gfs:
    case ModelId::Gdas:
    case ModelId::Gefs:
    case ModelId::Aigfs:
    case ModelId::Aigefs:
    case ModelId::EcmwfOpenData:
    case ModelId::Aifs:
      // The east edge stops just short of 180, which is the same meridian as the west edge at
      // -180.
      return {"global_source", {-180.0, 179.999, -90.0, 90.0}};
    case ModelId::HrrrAk:
      return {"alaska_source", {-180.0, -100.0, 40.0, 75.0}};
    default:
      return domains.empty() ? DomainSpec{} : domains.front();
  }
}

// A given cycle is only checked for being well formed and keeps the requested source; nothing here
// looks up whether its files exist. Without a cycle, the lookup decides, and cycle, source and
// model are all taken from its answer.
RunResult<ResolvedRun> resolve_run(ModelId model, std::string_view date_yyyymmdd, std::optional<std::uint8_t> cycle_utc,
                                   std::uint16_t forecast_hour, core::SourceId source) {
  if (cycle_utc) {
    auto cycle = core::new_cycle_spec(date_yyyymmdd, *cycle_utc);
    if (!cycle) return std::unexpected(RunError(cycle.error().message()));
    return ResolvedRun{std::move(*cycle), source, model};
  }
  auto latest = io::find_latest_run_for_hour(model, source, date_yyyymmdd, forecast_hour);
  if (!latest) return std::unexpected(RunError(latest.error().message()));
  return ResolvedRun{latest->cycle, latest->source, latest->model};
}

// Splits the mixed product names between the lanes. For Hrrr, a name whose canonical slug is
// "1h_qpf" becomes the windowed product Qpf1h; for any other model the same name stays in the
// direct lane. Derived and windowed products listed explicitly are copied as they are, before the
// names are sorted.
LaneLists sort_lane_products(const RenderMapsRunRequest& request) {
  LaneLists out;
  out.derived = request.derived_recipes;
  out.windowed = request.windowed_products;
  for (const std::string& name : request.products) {
    if (request.model == ModelId::Hrrr) {
      const models::PlotRecipe* recipe = models::canonical_recipe_slug(name);
      // A name unknown to the recipe table is compared as written, and still goes to the direct
      // lane below.
      const std::string_view slug = recipe != nullptr ? recipe->slug : std::string_view(name);
      if (slug == "1h_qpf") {
        // Qpf1h may already be there from the request's own windowed list or from an earlier
        // alias, so it is added only when missing.
        if (std::ranges::find(out.windowed, WindowedProduct::Qpf1h) == out.windowed.end())
          out.windowed.push_back(WindowedProduct::Qpf1h);
        continue;
      }
    }
    // The name is passed on as the request spelled it, not as its canonical slug.
    out.direct.push_back(name);
  }
  return out;
}

namespace {

// The models whose GRIB path offers qpf_total outside HRRR.
bool supports_cross_model_qpf_total(ModelId model) {
  switch (model) {
    case ModelId::HrrrAk:
    case ModelId::Gfs:
    case ModelId::Gdas:
    case ModelId::Gefs:
    case ModelId::Aigfs:
    case ModelId::Aigefs:
    case ModelId::Rap:
    case ModelId::Nam:
    case ModelId::Hiresw:
    case ModelId::Sref:
    case ModelId::Nbm:
    case ModelId::RrfsA:
      return true;
    default:
      return false;
  }
}

// Runs on the sorted lists, so a "1h_qpf" that was moved to the windowed lane counts as windowed
// here. It comes before any folder is made or file fetched.
RunResult<void> check_lanes(const RenderMapsRunRequest& request, const LaneLists& lanes) {
  if (lanes.direct.empty() && lanes.derived.empty() && lanes.windowed.empty())
    return std::unexpected(RunError(
        "unified non-ECAPE hour runner needs at least one direct recipe, derived recipe, or windowed product"));
  if (request.model != ModelId::Hrrr && !lanes.windowed.empty()) {
    // Outside Hrrr a single other product rejects the whole request: QpfTotal with Qpf1h for Gfs
    // fails, QpfTotal alone passes.
    const bool only_total =
        std::ranges::all_of(lanes.windowed, [](WindowedProduct p) { return p == WindowedProduct::QpfTotal; });
    if (!only_total || !supports_cross_model_qpf_total(request.model))
      return std::unexpected(RunError(
          fmt::format("requested windowed products are not supported by model {}; HRRR supports the full windowed "
                      "family, while the v0.5 cross-model GRIB path supports qpf_total only",
                      core::model_id_slug(request.model))));
  }
  for (const std::string& slug : lanes.derived) {
    if (is_ecape_derived_recipe(slug))
      return std::unexpected(
          RunError(fmt::format("derived recipe '{}' is a heavy ECAPE product; use derived_batch or a heavy runner "
                               "instead of non_ecape_hour",
                               slug)));
  }
  return {};
}

// A folder that already exists is no error, as create_directories reports none for it. Failures
// carry Kind::Io, which sets them apart from the planning errors, whose kind is Other.
RunResult<void> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected(
        RunError(fmt::format("cannot create {}: {}", dir.string(), ec.message()), RunError::Kind::Io));
  return {};
}

// Replays every request of a finished plan into the builder.
void add_plan(FetchPlanBuilder& builder, const FetchPlan& plan) {
  // Goes through the requesters and not just the bundles, so each one's own product override,
  // family and patterns reach the builder. The forecast hour comes from the bundle's key, since a
  // requester has none of its own here.
  for (const PlannedBundle& bundle : plan.bundles) {
    for (const BundleRequester& r : bundle.requesters) {
      const BundleFetchRequest request{r.product_override, bundle.key.forecast_hour, r.kind};
      if (r.extra_patterns.empty())
        plan_bundle_fetch(builder, request, r.planned_family);
      else
        plan_bundle_fetch_with_alias(builder, request, r.planned_family.value_or(""), r.extra_patterns);
    }
  }
}

// The first bundle of the derived part that did not load, as its key and error.
std::optional<std::string> derived_part_failure(const LoadedBundles& loaded, const FetchPlan& derived_part) {
  // Looks up only the derived part's bundles in the merged load, so a failed bundle that only the
  // direct lane asked for is not counted against the derived lane.
  for (const PlannedBundle& b : derived_part.bundles) {
    if (auto error = lookup_bundle_error(loaded, b))
      return fmt::format("{}: {}", planned_bundle_key_text(b.key), *error);
  }
  return std::nullopt;
}

// Adds to the totals instead of setting them, because one hour can book two loads: the derived
// crop and the hour's own bundles.
void add_load_totals(SharedPrepareTiming& t, const LoadedBundles& loaded) {
  t.shared_fetch_ms_total += loaded.fetch_ms_total;
  t.shared_decode_surface_ms_total += loaded.decode_surface_ms_total;
  t.shared_decode_pressure_ms_total += loaded.decode_pressure_ms_total;
  t.shared_fetched_bundle_count += loaded.fetched.size();
  t.shared_surface_decode_count += loaded.surface_bundles.size();
  t.shared_pressure_decode_count += loaded.pressure_bundles.size();
}

// The text that stops the hour's load when its surface grid reaches none of the domains: the
// lanes then block every recipe as outside the grid, and the large files are not fetched.
// None while no surface grid is decoded.
std::optional<std::string> outside_every_domain(const LoadedBundles& surface, const RenderMapsRunRequest& request) {
  // The first bundle with coordinates decides: reaching one domain is enough to let the load go
  // on, and reaching none returns the text at once. With domains a and b the text starts "domains
  // 'a', 'b' are outside the".
  for (const auto& [key, bundle] : surface.surface_bundles) {
    const SurfaceFields& f = bundle.fields;
    // Without coordinates there is no grid to test, so the next bundle is tried.
    if (f.lat.empty()) continue;
    for (const DomainSpec& d : request.domains) {
      if (grid_reaches_domain(f.lat, f.lon, std::size_t(f.nx), d.bounds)) return std::nullopt;
    }
    if (request.domains.size() == 1) return domain_outside_grid_text(request.domains.front().slug, request.model);
    std::vector<std::string_view> slugs;
    for (const DomainSpec& d : request.domains) slugs.push_back(d.slug);
    return fmt::format("domains '{}' are outside the {} grid", fmt::join(slugs, "', '"),
                       core::model_id_slug(request.model));
  }
  return std::nullopt;
}

}  // namespace

// Merges the derived and direct needs into one plan. Passing no derived needs gives a plan for the
// direct groups alone, which the retry after a failed derived load relies on. Windowed products
// have no part in it, so a request with nothing else yields an empty plan.
FetchPlan build_non_ecape_fetch_plan(const ResolvedRun& run, std::uint16_t forecast_hour,
                                     std::span<const DirectFetchGroup> direct_plan,
                                     const std::optional<DerivedFetchNeeds>& derived,
                                     const std::optional<std::string>& surface_override,
                                     const std::optional<std::string>& pressure_override) {
  FetchPlanBuilder builder;
  builder.cycle = run.cycle;
  builder.forecast_hour = forecast_hour;
  builder.source = run.source;
  builder.model = run.model;
  if (derived) {
    add_plan(builder, plan_derived_fetches(run, forecast_hour, surface_override, pressure_override, derived->pressure,
                                           derived->compute, derived->routes));
  }
  // Only the buckets publish the inventories the group's patterns select from.
  const bool with_patterns = run.source == core::SourceId::Aws || run.source == core::SourceId::Google;
  for (const DirectFetchGroup& group : direct_plan) {
    const BundleFetchRequest request{group.product, forecast_hour, BundleKind::NativeAnalysis};
    // One request is entered per planned family, so a group with two families is planned twice
    // under the same product.
    for (const std::string& family : group.planned_families) {
      if (with_patterns)
        plan_bundle_fetch_with_alias(builder, request, family, group.idx_patterns);
      else
        plan_bundle_fetch(builder, request, family);
    }
  }
  return finish_fetch_plan(std::move(builder));
}

// Fills the plan step by step and returns it only when no step has returned an error. A failed
// derived load is the exception: it goes into derived_failure, and the plan is still returned for
// the other lanes.
RunResult<NonEcapeHourPlan> build_non_ecape_hour_plan(const RenderMapsRunRequest& request,
                                                      const MultiDomainServices& services) {
  const auto plan_started = std::chrono::steady_clock::now();
  NonEcapeHourPlan plan;
  SharedPrepareTiming& timing = plan.shared_timing;
  plan.model = request.model;

  LaneLists lanes = sort_lane_products(request);
  if (auto ok = check_lanes(request, lanes); !ok) return std::unexpected(std::move(ok.error()));
  plan.direct_recipe_slugs = std::move(lanes.direct);
  plan.derived_recipe_slugs = std::move(lanes.derived);
  plan.windowed_products = std::move(lanes.windowed);

  // Comes after the lane checks, so a request they reject leaves no output folder behind. The
  // cache root is handled more leniently: its result is not looked at, so it cannot end the run
  // here.
  if (auto ok = create_folder(request.out_dir); !ok) return std::unexpected(std::move(ok.error()));
  if (request.use_cache) core::make_cache_root_or_warn(request.cache_dir);

  const auto resolve_started = std::chrono::steady_clock::now();
  auto run =
      resolve_run(request.model, request.date_yyyymmdd, request.cycle_utc, request.forecast_hour, request.source);
  timing.resolve_run_ms = core::elapsed_ms(resolve_started);
  if (!run) return std::unexpected(std::move(run.error()));
  plan.cycle = run->cycle;
  // The resolved run's source wins over the requested one, since the lookup of the latest run
  // supplies its own. The lane requests below are made from the plan, so cycle and source have to
  // be set before them.
  plan.source = run->source.value_or(request.source);
  const DomainSpec source_domain = plan_source_domain(request.model, request.domains);
  const bool several = request.domains.size() > 1;

  // The direct plan over the source domain.
  std::vector<DirectFetchGroup> direct_plan;
  if (!plan.direct_recipe_slugs.empty()) {
    const DirectRenderContext context = direct_lane_request(request, plan, source_domain, request.out_dir);
    auto groups = plan_direct_fetches(context);
    if (!groups) return std::unexpected(RunError(groups.error().message()));
    direct_plan = std::move(*groups);
  }

  // The derived recipes, their routes and the RRFS crop.
  std::optional<DerivedBatchRequest> derived_request;
  NativeThermoPlan routes;
  std::optional<DerivedFetchNeeds> derived_needs;
  std::shared_ptr<const LoadedBundles> crop_bundles;
  bool crop_failed = false;
  if (!plan.derived_recipe_slugs.empty()) {
    auto recipes = parse_derived_recipe_list(plan.derived_recipe_slugs);
    if (!recipes) return std::unexpected(RunError(std::move(recipes.error())));
    plan.derived_recipes = std::move(*recipes);
  }
  if (!plan.derived_recipes.empty()) {
    routes = native_thermo_routes(request.model, plan.derived_recipes, request.source_mode == SourceMode::Fastest,
                                  request.surface_product_override);
    auto made = derived_lane_request(request, plan, source_domain, request.out_dir);
    if (!made) return std::unexpected(RunError(std::move(made.error())));
    derived_request = std::move(*made);
    // Requirements are worked out only from the recipes that must be computed; those served by
    // native fields are passed on through their routes. The flag in the middle tells whether
    // anything is left to compute.
    derived_needs =
        DerivedFetchNeeds{derived_recipe_requirements(routes.compute), !routes.compute.empty(), routes.routes};
    // The service has three outcomes. No value means that no crop applies and the derived needs
    // join the hour's load; a value holding bundles supplies the derived lane; a value holding an
    // error becomes the derived failure, and the run goes on.
    if (services.rrfs_derived_crop) {
      const auto crop_started = std::chrono::steady_clock::now();
      auto crop = services.rrfs_derived_crop(*derived_request, *run, routes);
      timing.shared_load_decode_ms += core::elapsed_ms(crop_started);
      if (crop && *crop) {
        add_load_totals(timing, **crop);
        crop_bundles = std::make_shared<const LoadedBundles>(std::move(**crop));
      } else if (crop) {
        plan.derived_failure = "derived shared load failed: " + crop->error();
        crop_failed = true;
      }
    }
  }

  // The hour's bundles, loaded once for every domain and lane.
  bool outside = false;
  // Used for the first load and for the retry, so both have the same options and the same surface
  // gate. The gate writes to `outside` by reference, which is how the code after the load learns
  // why it stopped early.
  const auto load = [&](FetchPlan fetch_plan) {
    LoadOptions options;
    options.cache_root = request.cache_dir;
    options.earth2_ensemble = request.ensemble;
    options.use_cache = request.use_cache;
    // The lanes read the files through the bundles' buffers and take their records through
    // fetched_bundle_record: each file is held once, not copied.
    options.single_copy = true;
    options.surface_gate = [&](const LoadedBundles& surface) {
      std::optional<std::string> stop = outside_every_domain(surface, request);
      outside = stop.has_value();
      return stop;
    };
    return services.load ? services.load(std::move(fetch_plan), options)
                         : load_planned_bundles(std::move(fetch_plan), options);
  };
  // For models other than Hrrr, a crop that was tried settles the derived lane either way, so its
  // needs are left out of the hour's plan. For Hrrr they stay in it.
  const bool crop_path = request.model != ModelId::Hrrr && (crop_bundles || crop_failed);
  const std::optional<DerivedFetchNeeds> hour_derived = crop_path ? std::nullopt : derived_needs;
  FetchPlan fetch_plan =
      build_non_ecape_fetch_plan(*run, request.forecast_hour, direct_plan, hour_derived,
                                 request.surface_product_override, request.pressure_product_override);
  const auto load_started = std::chrono::steady_clock::now();
  if (!fetch_plan.bundles.empty()) {
    std::optional<FetchPlan> derived_part;
    if (hour_derived) {
      // The merged plan does not tell which bundles the derived lane needs, so its part is planned
      // again with the same arguments to check the load against.
      derived_part = plan_derived_fetches(*run, request.forecast_hour, request.surface_product_override,
                                          request.pressure_product_override, hour_derived->pressure,
                                          hour_derived->compute, hour_derived->routes);
    }
    LoadedBundles loaded = load(std::move(fetch_plan));
    // Outside the grid, the files not fetched are no failure of the derived plan.
    if (derived_part && !outside) {
      if (auto failure = derived_part_failure(loaded, *derived_part)) {
        plan.derived_failure = "derived/shared execution plan failed: " + *failure;
        FetchPlan retry =
            build_non_ecape_fetch_plan(*run, request.forecast_hour, direct_plan, std::nullopt,
                                       request.surface_product_override, request.pressure_product_override);
        // The first load is dropped whole and the direct groups are loaded again without the
        // derived needs. With no direct groups the result is empty and hour_bundles stays null.
        // Only the load kept in the end is added to the totals, though the elapsed time below
        // covers both.
        loaded = retry.bundles.empty() ? LoadedBundles{} : load(std::move(retry));
      }
    }
    if (!loaded.plan.bundles.empty()) {
      add_load_totals(timing, loaded);
      plan.hour_bundles = std::make_shared<const LoadedBundles>(std::move(loaded));
    }
  }
  // Added to what the crop has already booked, so the figure covers both loads.
  timing.shared_load_decode_ms += core::elapsed_ms(load_started);

  if (!plan.derived_recipes.empty()) {
    // Crop bundles come first; otherwise the hour's bundles are shared by pointer, not copied.
    // After a derived failure the pointer stays null, which also skips the shared derived
    // preparation below.
    if (crop_bundles)
      plan.derived_bundles = crop_bundles;
    else if (!plan.derived_failure)
      plan.derived_bundles = plan.hour_bundles;
  }

  // With several domains each lane is prepared once over the source domain.
  const auto direct_started = std::chrono::steady_clock::now();
  // With one domain, or without bundles, shared_direct stays null and the lane makes its own
  // batch. An error here ends the whole run, for every lane.
  if (!plan.direct_recipe_slugs.empty() && several && plan.hour_bundles) {
    const DirectRenderContext context = direct_lane_request(request, plan, source_domain, request.out_dir);
    auto batch = run_direct_batch_plan(context, *plan.hour_bundles, context.cache_root, context.use_cache);
    if (!batch) return std::unexpected(RunError(std::move(batch.error().message)));
    plan.shared_direct = std::make_shared<const DirectBatchInputs>(std::move(*batch));
  }
  timing.shared_direct_prepare_ms = core::elapsed_ms(direct_started);

  const auto derived_started = std::chrono::steady_clock::now();
  if (!plan.derived_recipes.empty() && several && plan.derived_bundles) {
    // derived_request always has a value here, as it is set whenever derived_recipes is not empty.
    auto shared = prepare_derived_shared(*derived_request, plan.derived_recipes, *plan.derived_bundles);
    if (!shared) return std::unexpected(RunError(shared.error().message()));
    // A preparation can succeed without yielding anything to share; shared_derived then stays
    // null.
    if (*shared) plan.shared_derived = std::make_shared<const SharedDerivedInputs>(std::move(**shared));
  }
  timing.shared_derived_prepare_ms = core::elapsed_ms(derived_started);

  const auto windowed_started = std::chrono::steady_clock::now();
  const auto& prepare_windowed = services.pool.lanes.prepare_windowed;
  // Takes the resolved run and no bundles, as windowed products are not part of the hour's load.
  // An empty service leaves shared_windowed null.
  if (!plan.windowed_products.empty() && several && prepare_windowed) {
    const WindowedLaneRequest windowed = windowed_lane_request(request, plan, source_domain, request.out_dir);
    auto batch = prepare_windowed(windowed, *run);
    if (!batch) return std::unexpected(std::move(batch.error()));
    plan.shared_windowed = std::move(*batch);
  }
  timing.shared_windowed_prepare_ms = core::elapsed_ms(windowed_started);

  timing.total_prepare_ms = core::elapsed_ms(plan_started);
  return plan;
}

// The domain list is checked before the clock starts and before anything is created or fetched.
// The start time goes on to the pool, so it includes the planning.
RunResult<MultiDomainRenderReport> run_non_ecape_multi_domain(const RenderMapsRunRequest& request,
                                                              const MultiDomainServices& services) {
  if (auto ok = check_domain_list(request.domains); !ok) return std::unexpected(std::move(ok.error()));
  const auto entry_started = std::chrono::steady_clock::now();
  // The fetch-cache entries the load stores are flushed once the first "running" manifest is
  // in place (or the run ends before one is written).
  core::FlushBehindHold hold(request.cache_dir);
  auto plan = build_non_ecape_hour_plan(request, services);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The hooks are copied because the services are const and the hold must be added. The hold lives
  // on this stack frame, is made before the load whose flushes it delays, and outlasts the pool's
  // call, so the pointer must not be kept beyond that call.
  DomainPoolHooks pool = services.pool;
  pool.lanes.flush_hold = &hold;
  return run_domain_pool(request, *plan, entry_started, pool);
}

}  // namespace velmor::products
