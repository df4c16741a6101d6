#pragma once
// How each requested derived recipe of one model run is produced: from a native field that the
// model already writes (a route), by the canonical column compute, by the heavy entraining-CAPE
// path, or not at all (a blocker). Also the table of native GRIB candidates per model, which the
// native extraction reads again when it fetches the field. Pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/products/derived/catalogue.hpp"

namespace velmor::products {

// How a request wants its fields: the canonical compute, or only fast native routes.
enum class SourceMode : std::uint8_t { Canonical, Fastest };
std::string_view source_mode_slug(SourceMode mode);  // "canonical", "fastest"

// How one artifact's field was obtained.
enum class SourceRoute : std::uint8_t {
  CanonicalDerived,
  DirectNativeExact,
  DirectNativeCompositeExact,
  NativeExact,
  NativeProxy,
  CheapDerived,
  BlockedNoFastRoute,
};
// "canonical_derived", "direct_native_exact", ..., "blocked_no_fast_route".
std::string_view source_route_slug(SourceRoute route);

// The parcel quantities with a possible native counterpart.
enum class NativeThermoKind : std::uint8_t {
  SurfaceCape,
  SurfaceCin,
  SurfaceLcl,
  MixedLayerCape,
  MixedLayerCin,
  MostUnstableCape,
  MostUnstableCin,
  LiftedIndex,
};

// sbcape..mucin to kinds 0..6, lifted_index to 7; none for any other recipe.
std::optional<NativeThermoKind> native_thermo_kind(DerivedRecipe recipe);

struct NativeThermoCandidate {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  // GRIB2 code table 4.5.
  std::uint8_t surface_type = 0;
  // Pa; absent: any value.
  std::optional<double> surface_value_pa;
  std::string_view label;
  std::string_view detail;
  bool proxy = false;
  bool auto_eligible = false;
  std::string_view product;
};

std::optional<NativeThermoCandidate> native_thermo_candidate(core::ModelId model, NativeThermoKind kind);

inline constexpr double kMsToKnots = 1.9438445;

struct NativeGribCandidateSource {
  NativeThermoKind kind = NativeThermoKind::SurfaceCape;
  bool operator==(const NativeGribCandidateSource&) const = default;
};
struct NativeWrfVariable {
  std::string name;
  bool operator==(const NativeWrfVariable&) const = default;
};
struct NativeWrfVectorMagnitude {
  std::string u_name;
  std::string v_name;
  double scale = kMsToKnots;
  bool operator==(const NativeWrfVectorMagnitude&) const = default;
};
using NativeThermoSource = std::variant<NativeGribCandidateSource, NativeWrfVariable, NativeWrfVectorMagnitude>;

struct NativeThermoRoute {
  DerivedRecipe recipe = DerivedRecipe::Sbcape;
  std::string native_label;
  std::string native_detail;
  std::string native_fetch_product;
  bool proxy = false;
  bool auto_eligible = false;
  NativeThermoSource native_source;
  SourceRoute route = SourceRoute::NativeExact;
  bool operator==(const NativeThermoRoute&) const = default;
};

struct RecipeBlocker {
  std::string recipe_slug;
  std::string reason;
  SourceRoute route = SourceRoute::BlockedNoFastRoute;
  bool operator==(const RecipeBlocker&) const = default;
};

// Each list in input order; every input recipe lands in exactly one of compute, heavy, routes
// and blockers, and accepted is the union of the first three.
struct NativeThermoPlan {
  std::vector<DerivedRecipe> accepted;
  std::vector<DerivedRecipe> compute;
  std::vector<DerivedRecipe> heavy;
  std::vector<NativeThermoRoute> routes;
  std::vector<RecipeBlocker> blockers;
};

// The dataset a WRF surface override names, "_" to "-" and lower-cased, when it is a
// two-dimensional diagnostics set ("d612005-hist2d", "d612005-future2d", "d612005-d01").
std::optional<std::string> recognised_wrf_dataset(std::optional<std::string_view> surface_product_override);

NativeThermoPlan native_thermo_routes(core::ModelId model, std::span<const DerivedRecipe> recipes, bool fastest,
                                      std::optional<std::string_view> surface_product_override);

}  // namespace velmor::products
