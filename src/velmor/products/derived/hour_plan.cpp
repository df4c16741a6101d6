/*
 * Plans the bundles of a derived model hour, finds them again in the loaded result and computes
 * the fields that the hour's domains share. Planning runs before the load; the lookups and the
 * shared preparation run after it and read the plan, fetches, payloads and errors kept in the
 * loaded bundles. Lookups hand out pointers into that load, so it must outlive them. The
 * preparation takes either a surface and pressure pair or the surface alone, depending on what the
 * recipes left to compute require.
 */
#include "velmor/products/derived/hour_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmor/core/try.hpp"

#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {
namespace {

using core::AnalysisKind;

// Both planners start from this empty builder, so their plans agree on cycle, source and model.
FetchPlanBuilder builder_of(const ResolvedRun& run, std::uint16_t forecast_hour) {
  return FetchPlanBuilder{run.cycle, forecast_hour, run.source, run.model, {}};
}

// The first planned bundle of the kind at the load's hour.
const PlannedBundle* first_bundle(const LoadedBundles& loaded, AnalysisKind kind) {
  // Plan order decides between several matches. The hour is compared too, so a bundle of the right
  // kind at another hour is passed over.
  for (const PlannedBundle& b : loaded.plan.bundles) {
    if (b.kind == kind && b.key.forecast_hour == loaded.forecast_hour) return &b;
  }
  return nullptr;
}

// Accepts a null bundle so that a failed search can be passed straight in; the caller then has one
// null check for both "not planned" and "not decoded". The result points into the map and is valid
// as long as its entry.
template <class Map>
auto decoded(const Map& map, const PlannedBundle* b) -> decltype(&map.begin()->second) {
  if (b == nullptr) return nullptr;
  const auto it = map.find(b->key);
  return it == map.end() ? nullptr : &it->second;
}

// Picks the earliest stage that explains the gap: no bundle in the plan, then an error recorded by
// the load, then the plain fetch and decode flags. With no surface bundle at hour 6 the clause
// reads "surface bundle not planned for f006".
std::string pair_clause(const LoadedBundles& loaded, const PlannedBundle* b, bool has_payload, const char* kind) {
  if (b == nullptr) return fmt::format("{} bundle not planned for f{:03}", kind, loaded.forecast_hour);
  if (auto error = lookup_bundle_error(loaded, *b)) return fmt::format("{} bundle failed: {}", kind, *error);
  return fmt::format("{} bundle missing decoded payload (fetched={}, decoded={}, fetch_key={})", kind,
                     lookup_bundle_fetch(loaded, *b) != nullptr, has_payload, b->product);
}

}  // namespace

FetchPlan build_hour_fetch_plan(const ResolvedRun& run, std::uint16_t forecast_hour,
                                const std::optional<std::string>& surface_override,
                                const std::optional<std::string>& pressure_override) {
  FetchPlanBuilder b = builder_of(run, forecast_hour);
  plan_bundle_fetch(b, {surface_override, forecast_hour, AnalysisKind::SurfaceAnalysis},
                    models::product_for_kind(run.model, AnalysisKind::SurfaceAnalysis));
  plan_bundle_fetch(b, {pressure_override, forecast_hour, AnalysisKind::PressureAnalysis},
                    models::product_for_kind(run.model, AnalysisKind::PressureAnalysis));
  return finish_fetch_plan(std::move(b));
}

// The full plan takes precedence when both flags are set. Native routes are added in either case,
// and with neither flag they are all the plan contains.
FetchPlan plan_derived_fetches(const ResolvedRun& run, std::uint16_t forecast_hour,
                               const std::optional<std::string>& surface_override,
                               const std::optional<std::string>& pressure_override, bool need_full, bool need_surface,
                               std::span<const NativeThermoRoute> routes) {
  FetchPlanBuilder b = builder_of(run, forecast_hour);
  if (need_full) {
    const FetchPlan hour = build_hour_fetch_plan(run, forecast_hour, surface_override, pressure_override);
    for (const PlannedBundle& bundle : hour.bundles) {
      // The hour plan is replayed request by request, not bundle by bundle, because a bundle can
      // have several requesters, each with its own override, kind and alias.
      for (const BundleRequester& r : bundle.requesters) {
        plan_bundle_fetch(b, {r.product_override, bundle.key.forecast_hour, r.kind}, r.planned_family);
      }
    }
  } else if (need_surface) {
    // The product is settled here, override first and model default second, so this request always
    // names one; the full path passes the override on even when it is empty.
    const std::string product =
        surface_override.value_or(std::string(models::product_for_kind(run.model, AnalysisKind::SurfaceAnalysis)));
    plan_bundle_fetch(b, {product, forecast_hour, AnalysisKind::SurfaceAnalysis}, "sfc");
  }
  // Routes may share a native product, and one fetch serves them all. Products A, B, A give two
  // requests, in order of first appearance.
  std::vector<std::string> seen;
  for (const NativeThermoRoute& route : routes) {
    if (std::find(seen.begin(), seen.end(), route.native_fetch_product) != seen.end()) continue;
    seen.push_back(route.native_fetch_product);
    plan_bundle_fetch(b, {route.native_fetch_product, forecast_hour, AnalysisKind::NativeAnalysis},
                      fmt::format("thermo-native:{}", route.native_fetch_product));
  }
  return finish_fetch_plan(std::move(b));
}

const FetchedBundle* lookup_bundle_fetch(const LoadedBundles& loaded, const PlannedBundle& bundle) {
  // Fetches are stored under a key derived from the bundle key, while errors and decoded payloads
  // use the bundle key itself. The two must not be interchanged.
  const auto it = loaded.fetched.find(fetch_key_of(bundle.key));
  return it == loaded.fetched.end() ? nullptr : &it->second;
}

// An empty result means only that no error was recorded, not that the bundle was fetched or
// decoded.
std::optional<std::string> lookup_bundle_error(const LoadedBundles& loaded, const PlannedBundle& bundle) {
  const auto it = loaded.bundle_errors.find(bundle.key);
  if (it == loaded.bundle_errors.end()) return std::nullopt;
  return it->second;
}

// Succeeds only when both halves are decoded. The pair owns nothing: its four pointers lead into
// the load.
std::expected<SurfacePressurePair, std::string> surface_pressure_pair(const LoadedBundles& loaded) {
  const PlannedBundle* sb = first_bundle(loaded, AnalysisKind::SurfaceAnalysis);
  const PlannedBundle* pb = first_bundle(loaded, AnalysisKind::PressureAnalysis);
  const DecodedSurfaceFamily* s = decoded(loaded.surface_bundles, sb);
  const DecodedPressureFamily* p = decoded(loaded.pressure_bundles, pb);
  if (s != nullptr && p != nullptr) return SurfacePressurePair{sb, &s->fields, pb, &p->fields};
  return std::unexpected(pair_clause(loaded, sb, s != nullptr, "surface") + "; " +
                         pair_clause(loaded, pb, p != nullptr, "pressure"));
}

// Fetch records come from the two bundles passed in, payloads from the hour's first bundle of each
// kind. The two agree when the arguments come from surface_pressure_pair, as they do in
// prepare_derived_shared. Decode times are not filled in and keep their zero default; only the
// decode cache flags are set.
std::expected<SharedLoadReport, std::string> shared_load_report(const LoadedBundles& loaded,
                                                                const PlannedBundle& surface_bundle,
                                                                const PlannedBundle& pressure_bundle) {
  const FetchedBundle* sf = lookup_bundle_fetch(loaded, surface_bundle);
  if (sf == nullptr) return std::unexpected(std::string("loader missing surface fetch for severe report"));
  const FetchedBundle* pf = lookup_bundle_fetch(loaded, pressure_bundle);
  if (pf == nullptr) return std::unexpected(std::string("loader missing pressure fetch for severe report"));
  const DecodedSurfaceFamily* s = decoded(loaded.surface_bundles, first_bundle(loaded, AnalysisKind::SurfaceAnalysis));
  if (s == nullptr) return std::unexpected(std::string("loader missing surface decode for severe report"));
  const DecodedPressureFamily* p =
      decoded(loaded.pressure_bundles, first_bundle(loaded, AnalysisKind::PressureAnalysis));
  if (p == nullptr) return std::unexpected(std::string("loader missing pressure decode for severe report"));
  SharedLoadReport r;
  r.fetch_surface_ms = sf->fetch_ms;
  r.fetch_pressure_ms = pf->fetch_ms;
  r.surface_fetch = bundle_key_for_request(surface_bundle.product, surface_bundle.kind, surface_bundle.planned_kind,
                                           sf->fetch_request, sf->fetched);
  r.pressure_fetch = bundle_key_for_request(pressure_bundle.product, pressure_bundle.kind, pressure_bundle.planned_kind,
                                            pf->fetch_request, pf->fetched);
  r.fetch_surface_cache_hit = sf->fetched.fetch_cache_hit;
  r.fetch_pressure_cache_hit = pf->fetched.fetch_cache_hit;
  r.decode_surface_cache_hit = s->from_payload_cache;
  r.decode_pressure_cache_hit = p->from_payload_cache;
  return r;
}

std::vector<std::string> bundle_family_names(const PlannedBundle& bundle) {
  std::vector<std::string> names;
  for (const BundleRequester& r : bundle.requesters) {
    if (r.planned_family) names.push_back(*r.planned_family);
    if (r.kind != bundle.kind) names.emplace_back(models::product_for_kind(bundle.key.model, r.kind));
  }
  // Sorting must come first, since unique drops only adjacent repeats: "sfc", "prs", "sfc" becomes
  // "prs", "sfc".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<std::optional<SharedDerivedInputs>, BundleError> prepare_derived_shared(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, const LoadedBundles& loaded,
    const DerivedComputeOptions& options) {
  const DerivedBatchFields& f = request.fields();
  // Splits the recipes into native routes and those left to compute. Everything below works on the
  // remainder, not on the full recipe list.
  const NativeThermoPlan plan =
      native_thermo_routes(f.model, recipes, f.source_mode == SourceMode::Fastest, f.surface_product_override);
  // A success holding no value, which callers must tell apart from an error.
  if (plan.compute.empty()) return std::optional<SharedDerivedInputs>();
  SharedDerivedInputs shared;
  const SurfaceFields* surface = nullptr;
  if (derived_recipe_requirements(plan.compute)) {
    auto pair = surface_pressure_pair(loaded);
    if (!pair)
      return std::unexpected(BundleError::message("derived surface/pressure pair unavailable: " + pair.error()));
    VELMOR_TRY_ASSIGN(shared.fields, compute_derived_fields(*pair->surface, *pair->pressure, plan.compute, options));
    auto report = shared_load_report(loaded, *pair->surface_bundle, *pair->pressure_bundle);
    if (!report) return std::unexpected(BundleError::message(report.error()));
    shared.load_report = *report;  // its times stay zero: the hour reports its own
    // The report has just copied real fetch times from the load, so they are cleared; the decode
    // times were never set.
    shared.load_report->fetch_surface_ms = shared.load_report->fetch_pressure_ms = 0;
    surface = pair->surface;
  } else {
    const PlannedBundle* sb = nullptr;
    // The hour compared here is the request's, whereas first_bundle uses the load's. This path
    // leaves the load report empty.
    for (const PlannedBundle& b : loaded.plan.bundles) {
      if (b.kind == AnalysisKind::SurfaceAnalysis && b.key.forecast_hour == f.forecast_hour) {
        sb = &b;
        break;
      }
    }
    if (sb == nullptr) {
      return std::unexpected(
          BundleError::message("derived surface-only shared prepare missing planned surface bundle"));
    }
    const DecodedSurfaceFamily* s = decoded(loaded.surface_bundles, sb);
    if (s == nullptr) {
      return std::unexpected(
          BundleError::message("derived surface-only shared prepare missing decoded surface bundle"));
    }
    VELMOR_TRY_ASSIGN(shared.fields, compute_surface_derived_fields(s->fields, plan.compute, options));
    surface = &s->fields;
  }
  // Both branches have set the surface pointer by now, so grid and projection come from the same
  // surface fields that fed the compute.
  VELMOR_TRY_ASSIGN(shared.grid, to_f32_grid_arrays(surface->lat, surface->lon, surface->nx, surface->ny));
  shared.projection = surface->projection;
  return std::optional<SharedDerivedInputs>(std::move(shared));
}

}  // namespace velmor::products
