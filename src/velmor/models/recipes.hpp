#pragma once
// The plot-recipe catalogue: 230 named maps drawn straight from decoded model fields (one
// filled field, optionally a contour field and a wind pair), and the 244 distinct fields they
// use. The table is constant and compiled in; recipes and fields are handed out as
// references into it and live for the whole process. The same rows serve as the direct
// recipe table of the map lanes, so the names those use (DirectRecipe, WeatherStyle,
// RecipeFieldFamily, level_kind, level_value) are given here as well.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/selectors.hpp"

namespace velmor::models {

// Which kind of model file holds a field. No catalogue field is subhourly.
enum class RecipeFieldKind : std::uint8_t { Surface = 0, Pressure = 1, Native = 2, Subhourly = 3 };
using RecipeFieldFamily = RecipeFieldKind;
// "surface", "pressure", "native", "subhourly"
std::string_view recipe_field_kind_text(RecipeFieldKind kind);

enum class RecipeLevelKind : std::uint8_t {
  Surface = 0,
  MeanSeaLevel = 1,
  HeightAboveGround = 2,
  HeightLayer = 3,  // between two heights above ground
  Isobaric = 4,
  EntireAtmosphere = 5,
  NominalTop = 6,  // top of atmosphere
};

// Display level of a field: metres above ground for HeightAboveGround, hPa for Isobaric,
// no value otherwise. For fields with a selector it names the selector's level.
struct RecipeLevel {
  RecipeLevelKind kind = RecipeLevelKind::Surface;
  std::optional<std::uint32_t> value;
  constexpr bool operator==(const RecipeLevel&) const = default;
};

// Style of a map, by code 0 to 23; catalogue rows use codes 2 to 20.
enum class RecipeStyle : std::uint8_t {
  Cape,
  Cin,
  Reflectivity,
  Uh,
  Temperature,
  Dewpoint,
  Rh,
  Probability,
  Winds,
  Height,
  Pressure,
  WindGust,
  CloudCover,
  PrecipitableWater,
  Qpf,
  Categorical,
  Visibility,
  RadarReflectivity,
  Satellite,
  Lightning,
  Vorticity,
  Stp,
  Scp,
  Ehi,
};
inline constexpr std::size_t kRecipeStyleCount = 24;
using WeatherStyle = RecipeStyle;
// "weather_cape", ..., "weather_ehi"
std::string_view recipe_style_key(RecipeStyle style);

// One field of a recipe. A field without selector is one no direct decode serves (composite
// members, quantities other lanes compute); the planner always refuses it.
struct RecipeFieldSpec {
  std::optional<core::FieldSelector> selector;
  RecipeLevel level;
  std::string_view key;                            // "height_500mb"; equal keys are the same field
  std::string_view title;                          // "500mb Height"
  std::span<const std::string_view> idx_patterns;  // "HGT:500 mb", most preferred first
  RecipeFieldKind kind = RecipeFieldKind::Surface;

  constexpr RecipeFieldFamily family() const { return kind; }
  constexpr RecipeLevelKind level_kind() const { return level.kind; }
  constexpr std::optional<std::uint32_t> level_value() const { return level.value; }
};

// One catalogue row. A null layer is absent; wind_v is present exactly when wind_u is.
struct PlotRecipe {
  const RecipeFieldSpec* filled = nullptr;  // never null
  const RecipeFieldSpec* contour = nullptr;
  const RecipeFieldSpec* wind_u = nullptr;
  const RecipeFieldSpec* wind_v = nullptr;
  std::string_view slug;  // unique; lower-case letters, digits and "_"
  std::string_view title;
  RecipeStyle style = RecipeStyle::Temperature;
};
using DirectRecipe = PlotRecipe;

inline constexpr std::size_t kPlotRecipeCount = 230;
inline constexpr std::size_t kRecipeFieldCount = 244;

// Every row, in catalogue order (the order lookups scan and listings show).
std::span<const PlotRecipe> plot_recipes();
// Every distinct field, in order of first use by the rows.
std::span<const RecipeFieldSpec* const> recipe_field_specs();

// The row a slug names: any text that normalises (normalize_product_token) to a catalogue
// slug, and the legacy "{500,700,850}mb_vorticity_height_winds". None otherwise.
const PlotRecipe* find_plot_recipe(std::string_view slug);
inline const PlotRecipe* canonical_recipe_slug(std::string_view slug) { return find_plot_recipe(slug); }

// True for "cloud_cover_levels" and "precipitation_type", drawn from component rows.
bool is_composite_recipe(const PlotRecipe& recipe);
// The component row slugs of a composite, in drawing order; empty for other rows.
std::span<const std::string_view> composite_component_slugs(const PlotRecipe& recipe);
// Slug begins with one of the ensemble-statistic prefixes ("nbm_qmd_", "href_prob_", ...).
bool is_ensemble_statistic_recipe(std::string_view slug);
// The style key product listings show: "weather_panel_grid" for the composites.
std::string_view recipe_listing_style_key(const PlotRecipe& recipe);

// Distinct fields to fetch, in drawing order: the filled field (for a composite its
// components instead), then contour, wind_u, wind_v; later fields of an earlier key dropped.
using RecipeFieldList = std::vector<const RecipeFieldSpec*>;
RecipeFieldList recipe_field_list(const PlotRecipe& recipe);

// Classification codes product listings read; their values per recipe are fixed here.
struct RecipeDisplayPolicy {
  std::optional<core::FieldSelector> selector;  // of the filled field
  std::vector<std::uint8_t> feature_codes;      // 0 or 1 entries
  std::uint16_t mode_code = 2;
  std::uint16_t fixed_code_16 = 1;
  std::uint8_t fixed_code_8 = 1;
  std::uint8_t lane_code = 0;
  std::uint8_t special_flag = 0;
  bool operator==(const RecipeDisplayPolicy&) const = default;
};

// Component panels of a composite map, set by product listings.
struct RecipeComponentPanels {
  std::string label;
  std::vector<std::uint8_t> flags;
  std::vector<std::string> components;
  bool operator==(const RecipeComponentPanels&) const = default;
};

struct RecipeDisplayInfo {
  RecipeDisplayPolicy policy;
  std::string name;                                       // recipe title
  std::optional<std::string> units;                       // of the filled field; none without selector
  std::string kind;                                       // recipe_field_kind_text of the filled field
  std::array<std::optional<std::string>, 2> extra_texts;  // left empty by the catalogue
  std::optional<RecipeComponentPanels> component_panels;  // absent from the catalogue
  bool operator==(const RecipeDisplayInfo&) const = default;
};

RecipeDisplayPolicy recipe_display_policy(const PlotRecipe& recipe);
RecipeDisplayInfo recipe_field_display_info(const PlotRecipe& recipe);
// The record with its component panels replaced.
RecipeDisplayInfo with_component_panels(RecipeDisplayInfo info, RecipeComponentPanels panels);

}  // namespace velmor::models
