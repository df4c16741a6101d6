/*
 * Decides, recipe by recipe, whether a derived quantity is read from a field the model already
 * writes, computed from columns, sent down the heavy ECAPE path or refused. The planner at the end
 * drives the rest: a WRF run with a recognised dataset looks the recipe up in a table of variable
 * names, while other runs turn the recipe into a kind, and the kind plus the model into a GRIB
 * candidate. A lookup that finds nothing is not an error; the recipe then goes to compute, or
 * becomes a blocker in fastest mode. No state is kept between calls.
 */
#include "velmor/products/thermo_native/routes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "velmor/core/text.hpp"

namespace velmor::products {
namespace {

using core::ModelId;
using K = NativeThermoKind;
using R = DerivedRecipe;

// Candidates hold the product as a string_view, so these names need static storage; a route later
// copies them into strings of its own.
constexpr std::string_view kHrrrSfc = "sfc";
constexpr std::string_view kGfsProduct = "pgrb2.0p25";
constexpr std::string_view kRrfsProduct = "nat-na";

// The mixed-layer and most-unstable rows that several models share but for their product.
NativeThermoCandidate layer_proxy(K kind, std::string_view product) {
  // The level value alone tells a mixed-layer row from a most-unstable one: 9000 Pa is the 90 mb
  // of the label, 25500 Pa the 255 mb. CAPE and CIN differ in the parameter number, 6 against 7.
  switch (kind) {
    case K::MixedLayerCape:
      return {0, 7, 6, 108, 9000.0, "90-0 mb CAPE", "native mixed-layer CAPE proxy", true, false, product};
    case K::MixedLayerCin:
      return {0, 7, 7, 108, 9000.0, "90-0 mb CIN", "native mixed-layer CIN proxy", true, false, product};
    case K::MostUnstableCape:
      return {0, 7, 6, 108, 25500.0, "255-0 mb CAPE", "native most-unstable CAPE proxy", true, false, product};
    // Meant for most-unstable CIN. Another kind passed in would get this row too, so callers deal
    // with the surface kinds and the lifted index first.
    default:
      return {0, 7, 7, 108, 25500.0, "255-0 mb CIN", "native most-unstable CIN proxy", true, false, product};
  }
}

// Must name the same four kinds that layer_proxy has rows for.
bool is_layer_kind(K kind) {
  return kind == K::MixedLayerCape || kind == K::MixedLayerCin || kind == K::MostUnstableCape ||
         kind == K::MostUnstableCin;
}

// One row of the WRF table. An empty v_variable marks a scalar field; a filled one makes the row a
// pair of components whose magnitude is wanted.
struct WrfRoute {
  DerivedRecipe recipe;
  std::string_view label;
  std::string_view detail;
  std::string_view variable;  // or the u component of a magnitude
  std::string_view v_variable;
};

// Searched from the top by recipe, so a second row for the same recipe would never be reached. The
// lifted index has no row and therefore no native route in a recognised WRF dataset.
constexpr WrfRoute kWrfRoutes[] = {
    {R::Sbcape, "surface CAPE", "WRF native SBCAPE from model diagnostics", "SBCAPE", ""},
    {R::Sbcin, "surface CIN", "WRF native SBCINH from model diagnostics", "SBCINH", ""},
    {R::Sblcl, "surface LCL height", "WRF native SBLCL from model diagnostics", "SBLCL", ""},
    {R::Mlcape, "mixed-layer CAPE", "WRF native MLCAPE from model diagnostics", "MLCAPE", ""},
    {R::Mlcin, "mixed-layer CIN", "WRF native MLCINH from model diagnostics", "MLCINH", ""},
    {R::Mucape, "most-unstable CAPE", "WRF native MUCAPE from model diagnostics", "MUCAPE", ""},
    {R::Mucin, "most-unstable CIN", "WRF native MUCINH from model diagnostics", "MUCINH", ""},
    {R::BulkShear01km, "0-1 km bulk shear", "WRF native 0-1 km shear magnitude from model diagnostics", "USHR1",
     "VSHR1"},
    {R::BulkShear06km, "0-6 km bulk shear", "WRF native 0-6 km shear magnitude from model diagnostics", "USHR6",
     "VSHR6"},
    {R::Srh01km, "0-1 km SRH", "WRF native SRH01 from model diagnostics", "SRH01", ""},
    {R::Srh03km, "0-3 km SRH", "WRF native SRH03 from model diagnostics", "SRH03", ""},
};

// The empty text is refused explicitly, because all_of alone would accept it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies the matching row into a route that owns its strings. The dataset becomes the fetch
// product as it stands, so it must already be normalised by recognised_wrf_dataset.
std::optional<NativeThermoRoute> wrf_route(DerivedRecipe recipe, const std::string& dataset) {
  for (const WrfRoute& w : kWrfRoutes) {
    if (w.recipe != recipe) continue;
    NativeThermoRoute r;
    r.recipe = recipe;
    r.native_label = std::string(w.label);
    r.native_detail = std::string(w.detail);
    r.native_fetch_product = dataset;
    r.proxy = false;
    r.auto_eligible = true;
    // The type held by the variant tells a reader of the route whether one field or two are
    // needed. The scale travels with the pair: components of 3 and 4 m/s have a magnitude of 5
    // m/s, about 9.72 knots.
    if (w.v_variable.empty()) {
      r.native_source = NativeWrfVariable{std::string(w.variable)};
    } else {
      r.native_source = NativeWrfVectorMagnitude{std::string(w.variable), std::string(w.v_variable), kMsToKnots};
    }
    r.route = SourceRoute::NativeExact;
    return r;
  }
  return std::nullopt;
}

// Either lookup may come back empty: the recipe may have no native kind, or the model may not
// offer that kind. Both cases give no route, and the caller decides what that means.
std::optional<NativeThermoRoute> grib_route(ModelId model, DerivedRecipe recipe) {
  const auto kind = native_thermo_kind(recipe);
  if (!kind) return std::nullopt;
  const auto c = native_thermo_candidate(model, *kind);
  if (!c) return std::nullopt;
  NativeThermoRoute r;
  r.recipe = recipe;
  r.native_label = std::string(c->label);
  r.native_detail = std::string(c->detail);
  r.native_fetch_product = std::string(c->product);
  r.proxy = c->proxy;
  r.auto_eligible = c->auto_eligible;
  // Only the kind is stored, not the GRIB numbers. The extraction asks native_thermo_candidate
  // again, so it must pass the same model to reach the same row.
  r.native_source = NativeGribCandidateSource{*kind};
  // Keeps route in step with the proxy flag: GFS surface CAPE becomes NativeExact, the GFS 90-0 mb
  // CAPE NativeProxy.
  r.route = c->proxy ? SourceRoute::NativeProxy : SourceRoute::NativeExact;
  return r;
}

}  // namespace

std::string_view source_mode_slug(SourceMode mode) { return mode == SourceMode::Fastest ? "fastest" : "canonical"; }

// The table is indexed by the enum's value, so its order must follow SourceRoute; NativeProxy,
// value 4, gives "native_proxy". A value past the end makes at() throw instead of reading outside
// the array.
std::string_view source_route_slug(SourceRoute route) {
  static constexpr std::array<std::string_view, 7> kSlugs{
      "canonical_derived", "direct_native_exact", "direct_native_composite_exact", "native_exact",
      "native_proxy",      "cheap_derived",       "blocked_no_fast_route"};
  return kSlugs.at(static_cast<std::size_t>(route));
}

// The cast holds only while the first seven recipes and the first seven kinds stand in the same
// order; moving a value in either enum would shift the mapping without a compile error. The lifted
// index is matched by name, so its place among the recipes does not matter.
std::optional<NativeThermoKind> native_thermo_kind(DerivedRecipe recipe) {
  const auto i = static_cast<std::size_t>(recipe);
  if (i <= 6) return static_cast<K>(i);
  if (recipe == R::LiftedIndex) return K::LiftedIndex;
  return std::nullopt;
}

// The rows are filled by position: discipline, category, number, surface type, level value, label,
// detail, proxy, auto_eligible, product. The two flags stand side by side and would compile if
// swapped, so check them against the detail text when adding a row.
std::optional<NativeThermoCandidate> native_thermo_candidate(ModelId model, NativeThermoKind kind) {
  switch (model) {
    case ModelId::Hrrr:
      switch (kind) {
        case K::SurfaceCape:
          return NativeThermoCandidate{0,
                                       7,
                                       6,
                                       1,
                                       0.0,
                                       "surface CAPE",
                                       "native surface CAPE validated against canonical-derived baseline",
                                       false,
                                       true,
                                       kHrrrSfc};
        case K::SurfaceCin:
          return NativeThermoCandidate{
              0,     7,     7,       1, 0.0, "surface CIN", "HRRR surface CIN candidate; compare before promotion",
              false, false, kHrrrSfc};
        case K::SurfaceLcl:
          return NativeThermoCandidate{0,
                                       3,
                                       5,
                                       5,
                                       0.0,
                                       "surface LCL height",
                                       "HRRR surface LCL-height candidate; compare before promotion",
                                       false,
                                       false,
                                       kHrrrSfc};
        // The lifted index has a different parameter number in each model's row (198 here, 192 for
        // GFS, 10 for RRFS), so it cannot share a row as the layer kinds do.
        case K::LiftedIndex:
          return NativeThermoCandidate{0,
                                       7,
                                       198,
                                       1,
                                       0.0,
                                       "surface lifted index",
                                       "HRRR surface LI candidate; compare before promotion",
                                       false,
                                       false,
                                       kHrrrSfc};
        // Only the four layer kinds are left at this point, which is what layer_proxy expects.
        default:
          return layer_proxy(kind, kHrrrSfc);
      }
    case ModelId::Gfs:
      switch (kind) {
        case K::SurfaceCape:
          return NativeThermoCandidate{
              0,     7,     6,          1, 0.0, "surface CAPE", "GFS surface CAPE candidate; compare before promotion",
              false, false, kGfsProduct};
        case K::SurfaceCin:
          return NativeThermoCandidate{
              0,     7,     7,          1, 0.0, "surface CIN", "GFS surface CIN candidate; compare before promotion",
              false, false, kGfsProduct};
        // With no candidate, a GFS run computes the LCL height in canonical mode and reports it as
        // blocked in fastest mode.
        case K::SurfaceLcl:
          return std::nullopt;
        case K::LiftedIndex:
          return NativeThermoCandidate{0,
                                       7,
                                       192,
                                       1,
                                       0.0,
                                       "surface lifted index",
                                       "GFS surface LI candidate; compare before promotion",
                                       false,
                                       false,
                                       kGfsProduct};
        default:
          return layer_proxy(kind, kGfsProduct);
      }
    case ModelId::EcmwfOpenData:
      if (kind != K::MostUnstableCape) return std::nullopt;
      // No level value is given, so the surface type alone selects the level.
      return NativeThermoCandidate{0,
                                   7,
                                   6,
                                   17,
                                   std::nullopt,
                                   "most unstable CAPE",
                                   "ECMWF open-data MUCAPE candidate; compare before promotion",
                                   false,
                                   false,
                                   "oper"};
    case ModelId::RrfsA:
      switch (kind) {
        case K::SurfaceCape:
          return NativeThermoCandidate{0,
                                       7,
                                       6,
                                       1,
                                       0.0,
                                       "surface CAPE",
                                       "RRFS surface CAPE candidate; compare before promotion",
                                       false,
                                       false,
                                       kRrfsProduct};
        case K::SurfaceCin:
          return NativeThermoCandidate{
              0,     7,     7,           1, 0.0, "surface CIN", "RRFS surface CIN candidate; compare before promotion",
              false, false, kRrfsProduct};
        // Cloud base stands in for the LCL here, on another surface type than the HRRR row, so the
        // row is marked as a proxy.
        case K::SurfaceLcl:
          return NativeThermoCandidate{0,
                                       3,
                                       5,
                                       2,
                                       0.0,
                                       "cloud-base height",
                                       "RRFS cloud-base height proxy for surface LCL height",
                                       true,
                                       false,
                                       kRrfsProduct};
        // The level value of 50000 Pa is the 500 mb of the label. It is a layer index and not the
        // surface one, hence the proxy flag.
        case K::LiftedIndex:
          return NativeThermoCandidate{0,
                                       7,
                                       10,
                                       100,
                                       50000.0,
                                       "500-1000 mb lifted index",
                                       "RRFS 500-1000 mb lifted-index proxy; compare before promotion",
                                       true,
                                       false,
                                       kRrfsProduct};
        default:
          // The check keeps any kind outside the four from falling into layer_proxy's default row.
          return is_layer_kind(kind) ? std::optional(layer_proxy(kind, kRrfsProduct)) : std::nullopt;
      }
    // WrfGdex ends here too, so a WRF run whose dataset was not recognised finds no route in the
    // GRIB table either.
    default:
      return std::nullopt;
  }
}

// An absent override takes the default dataset, while an empty one has no dash and is refused.
// "D612005_Hist2D" becomes "d612005-hist2d" and is returned in that form, so later code sees one
// spelling.
std::optional<std::string> recognised_wrf_dataset(std::optional<std::string_view> surface_product_override) {
  std::string dataset(surface_product_override.value_or("d612005-hist2d"));
  std::replace(dataset.begin(), dataset.end(), '_', '-');
  dataset = core::ascii_lower(dataset);
  // The split is at the first dash, so any further dash stays in the tail and makes it fail the
  // test below.
  const std::size_t dash = dataset.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string_view head = std::string_view(dataset).substr(0, dash);
  const std::string_view tail = std::string_view(dataset).substr(dash + 1);
  if (head.size() < 2 || head[0] != 'd' || !all_digits(head.substr(1))) return std::nullopt;
  // A run tail needs exactly two digits after its "d": "d01" passes, "d1" and "d001" do not.
  const bool run_kind =
      tail == "hist2d" || tail == "future2d" || (tail.size() == 3 && tail[0] == 'd' && all_digits(tail.substr(1)));
  if (!run_kind) return std::nullopt;
  return dataset;
}

// Walks the recipes once and keeps their order in every list. Repeated recipes are not merged;
// each occurrence gets its own entry.
NativeThermoPlan native_thermo_routes(ModelId model, std::span<const DerivedRecipe> recipes, bool fastest,
                                      std::optional<std::string_view> surface_product_override) {
  NativeThermoPlan plan;
  // Left empty for other models and for a WRF override that is not recognised; both then take the
  // GRIB lookup below.
  const std::optional<std::string> wrf_dataset =
      model == ModelId::WrfGdex ? recognised_wrf_dataset(surface_product_override) : std::nullopt;
  for (DerivedRecipe recipe : recipes) {
    const std::string_view slug = derived_recipe_slug(recipe);
    // Tested before any route lookup, so an ECAPE recipe goes to the heavy path or is blocked,
    // whatever the model offers.
    if (derived_recipe_row(recipe).is_ecape) {
      if (fastest) {
        plan.blockers.push_back({std::string(slug),
                                 fmt::format("recipe '{}' uses the cropped heavy ECAPE path; fastest mode will not "
                                             "fall back to canonical-derived compute",
                                             slug),
                                 SourceRoute::BlockedNoFastRoute});
      } else {
        plan.accepted.push_back(recipe);
        plan.heavy.push_back(recipe);
      }
      continue;
    }
    std::optional<NativeThermoRoute> route = wrf_dataset ? wrf_route(recipe, *wrf_dataset) : grib_route(model, recipe);
    // Fastest mode takes any route, proxies included, and refuses the recipe when there is none,
    // so nothing is left to compute.
    if (fastest) {
      if (route) {
        plan.accepted.push_back(recipe);
        plan.routes.push_back(std::move(*route));
      } else {
        plan.blockers.push_back(
            {std::string(slug),
             fmt::format("recipe '{}' has no fast native/cheap route; fastest mode will not fall back to "
                         "canonical-derived compute",
                         slug),
             SourceRoute::BlockedNoFastRoute});
      }
      continue;
    }
    // Canonical mode is stricter: WRF routes are taken, GFS ones only when they are not proxies,
    // and other models compute even where a route exists. For GFS, surface CAPE is read natively
    // while mixed-layer CAPE is computed; for HRRR both are computed. The auto_eligible flag plays
    // no part in this choice.
    const bool take = route && (model == ModelId::WrfGdex || (model == ModelId::Gfs && !route->proxy));
    plan.accepted.push_back(recipe);
    if (take) {
      plan.routes.push_back(std::move(*route));
    } else {
      plan.compute.push_back(recipe);
    }
  }
  return plan;
}

}  // namespace velmor::products
