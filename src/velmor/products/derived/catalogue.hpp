#pragma once
// The derived map recipes: maps whose field is computed from the decoded bundles of a model hour
// (parcel thermodynamics, entraining CAPE, 2 m diagnostics, column kinematics and composites)
// rather than read from one GRIB message. A recipe is identified everywhere by its position in
// this fixed list; the catalogue turns caller texts into recipes, refuses what is not computed,
// and says which models support which recipes and whether a set needs the pressure column.
// Pure functions, no state.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"

namespace velmor::products {

// In table order; the order is significant (output table, renderers, capabilities).
enum class DerivedRecipe : std::uint8_t {
  Sbcape,
  Sbcin,
  Sblcl,
  Mlcape,
  Mlcin,
  Mucape,
  Mucin,
  Dcape,
  Sbecape,
  Mlecape,
  Muecape,
  SbEcapeDerivedCapeRatio,
  MlEcapeDerivedCapeRatio,
  MuEcapeDerivedCapeRatio,
  SbEcapeNativeCapeRatio,
  MlEcapeNativeCapeRatio,
  MuEcapeNativeCapeRatio,
  Sbncape,
  Sbecin,
  Mlecin,
  EcapeScp,
  EcapeEhi01km,
  EcapeEhi03km,
  EcapeStp,
  ThetaE2m10mWinds,
  Vpd2m,
  DewpointDepression2m,
  Wetbulb2m,
  FireWeatherComposite,
  ApparentTemperature2m,
  HeatIndex2m,
  WindChill2m,
  LiftedIndex,
  LapseRate700500,
  LapseRate03km,
  BulkShear01km,
  BulkShear06km,
  Srh01km,
  Srh03km,
  Ehi01km,
  Ehi03km,
  StpFixed,
  ScpMu03km06kmProxy,
  TemperatureAdvection700mb,
  TemperatureAdvection850mb,
};

inline constexpr std::size_t kDerivedRecipeCount = 45;

struct DerivedRecipeRow {
  std::string_view slug;
  std::string_view title;
  bool experimental = false;
  // Computed only on the cropped heavy path, never by the column compute.
  bool is_ecape = false;
};

const DerivedRecipeRow& derived_recipe_row(DerivedRecipe recipe);
inline std::string_view derived_recipe_slug(DerivedRecipe recipe) { return derived_recipe_row(recipe).slug; }
// Every recipe in table order.
std::span<const DerivedRecipe> all_derived_recipes();

// Trim (Unicode white space), ASCII lower case, "-" and " " to "_", then an exact match against
// the slugs, aliases and the three refused effective-layer texts.
std::expected<DerivedRecipe, std::string> parse_derived_recipe(std::string_view text);
// Each text in order, each recipe kept once at its first position; the first failure is
// "{text as given}: {parse error}" and nothing parsed before it is returned.
std::expected<std::vector<DerivedRecipe>, std::string> parse_derived_recipe_list(std::span<const std::string> texts);
// True only for a text that parses to one of the entraining-CAPE rows.
bool is_ecape_derived_recipe(std::string_view text);
// The canonical slugs the model supports, in table order (empty for an unsupported model).
std::vector<std::string> derived_recipes_for_model(core::ModelId model);
// True when a recipe needs the pressure-level column (parcel rows and kinematics/composites).
bool derived_recipe_requirements(std::span<const DerivedRecipe> recipes);
// One recipe's membership in that set.
bool derived_recipe_needs_pressure(DerivedRecipe recipe);
// The 2 m surface diagnostics (rows 24 to 31).
bool is_two_metre_recipe(DerivedRecipe recipe);

}  // namespace velmor::products
