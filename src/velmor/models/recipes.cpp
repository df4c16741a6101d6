/*
 * Looks up rows of the constant recipe table and derives from a row what fetching and listings
 * need. A slug is normalised, mapped from its old spelling if need be, and matched exactly; the
 * row found is then passed to the other functions. Two composite rows are recognised by slug
 * alone, and their filled field is replaced by those of their component rows. Display codes come
 * from the slug and the filled field, so renaming a slug changes behaviour here as well as lookup.
 */
#include "velmor/models/recipes.hpp"

#include "velmor/models/urls.hpp"

namespace velmor::models {
namespace {

// Indexed by the numeric value of RecipeStyle, so the order must follow the enumerators: Uh is 3
// and gives "weather_uh".
constexpr std::array<std::string_view, kRecipeStyleCount> kStyleKeys = {
    "weather_cape",         "weather_cin",
    "weather_reflectivity", "weather_uh",
    "weather_temperature",  "weather_dewpoint",
    "weather_rh",           "weather_probability",
    "weather_winds",        "weather_height",
    "weather_pressure",     "weather_wind_gust",
    "weather_cloud_cover",  "weather_precipitable_water",
    "weather_qpf",          "weather_categorical",
    "weather_visibility",   "weather_radar_reflectivity",
    "weather_satellite",    "weather_lightning",
    "weather_vorticity",    "weather_stp",
    "weather_scp",          "weather_ehi",
};

// Matched at the start of a slug; one hit is enough, so the order has no effect.
constexpr std::array<std::string_view, 11> kEnsembleStatisticPrefixes = {
    "nbm_qmd_",   "sref_prob_", "aigefs_spr_", "hgefs_spr_", "href_sprd_", "href_prob_",
    "href_mean_", "refs_sprd_", "refs_prob_",  "gefs_avg_",  "gefs_spr_",
};

constexpr std::string_view kCloudComposite = "cloud_cover_levels";
constexpr std::string_view kPrecipComposite = "precipitation_type";
constexpr std::array<std::string_view, 3> kCloudComponents = {"low_cloud_cover", "middle_cloud_cover",
                                                              "high_cloud_cover"};
constexpr std::array<std::string_view, 4> kPrecipComponents = {"categorical_rain", "categorical_freezing_rain",
                                                               "categorical_ice_pellets", "categorical_snow"};

// Row lookup on an exact catalogue slug. Catalogue slugs are already in normal form, so
// comparing them unnormalised is the same as normalising each one.
const PlotRecipe* row_by_slug(std::string_view slug) {
  for (const PlotRecipe& r : plot_recipes())
    if (r.slug == slug) return &r;
  return nullptr;
}

// The filled fields of the component rows of a composite, looked up once.
template <std::size_t N>
std::array<const RecipeFieldSpec*, N> component_fields(const std::array<std::string_view, N>& slugs) {
  // Each slug must name a row, since the lookup result is dereferenced without a null test.
  // Renaming a component row means changing the component lists too.
  std::array<const RecipeFieldSpec*, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = row_by_slug(slugs[i])->filled;
  return out;
}

// Compares keys rather than addresses, so two specs with equal keys count as one field and the
// earlier stays. Absent layers arrive as null and are skipped, which lets callers pass optional
// layers directly.
void push_distinct(RecipeFieldList& out, const RecipeFieldSpec* f) {
  if (!f) return;
  for (const RecipeFieldSpec* g : out)
    if (g->key == f->key) return;
  out.push_back(f);
}

}  // namespace

std::string_view recipe_field_kind_text(RecipeFieldKind kind) {
  switch (kind) {
    case RecipeFieldKind::Surface:
      return "surface";
    case RecipeFieldKind::Pressure:
      return "pressure";
    case RecipeFieldKind::Native:
      return "native";
    case RecipeFieldKind::Subhourly:
      return "subhourly";
  }
  // Reached only by a value cast from outside the enumerators.
  return {};
}

// No range check: the style must be below kRecipeStyleCount.
std::string_view recipe_style_key(RecipeStyle style) { return kStyleKeys[static_cast<std::size_t>(style)]; }

const PlotRecipe* find_plot_recipe(std::string_view slug) {
  // Normalising comes first because the old names below are compared in normal form. Text that
  // matches none of them goes on to the row lookup unchanged.
  std::string text = normalize_product_token(slug);
  if (text == "500mb_vorticity_height_winds")
    text = "500mb_absolute_vorticity_height_winds";
  else if (text == "700mb_vorticity_height_winds")
    text = "700mb_absolute_vorticity_height_winds";
  else if (text == "850mb_vorticity_height_winds")
    text = "850mb_absolute_vorticity_height_winds";
  return row_by_slug(text);
}

bool is_composite_recipe(const PlotRecipe& recipe) {
  return recipe.slug == kCloudComposite || recipe.slug == kPrecipComposite;
}

std::span<const std::string_view> composite_component_slugs(const PlotRecipe& recipe) {
  if (recipe.slug == kCloudComposite) return kCloudComponents;
  if (recipe.slug == kPrecipComposite) return kPrecipComponents;
  return {};
}

bool is_ensemble_statistic_recipe(std::string_view slug) {
  for (std::string_view p : kEnsembleStatisticPrefixes)
    if (slug.starts_with(p)) return true;
  return false;
}

std::string_view recipe_listing_style_key(const PlotRecipe& recipe) {
  return is_composite_recipe(recipe) ? std::string_view("weather_panel_grid") : recipe_style_key(recipe.style);
}

RecipeFieldList recipe_field_list(const PlotRecipe& recipe) {
  // Built on the first call, whichever recipe is asked for, and then shared; initialisation of
  // local statics is thread-safe.
  static const auto cloud = component_fields(kCloudComponents);
  static const auto precip = component_fields(kPrecipComponents);
  RecipeFieldList out;
  // Four holds a filled field, contour and wind pair, or the four precipitation components; a
  // longer list just grows.
  out.reserve(4);
  if (recipe.slug == kCloudComposite) {
    for (const RecipeFieldSpec* f : cloud) push_distinct(out, f);
  } else if (recipe.slug == kPrecipComposite) {
    for (const RecipeFieldSpec* f : precip) push_distinct(out, f);
  } else {
    push_distinct(out, recipe.filled);
  }
  // Added after the filled fields, so a contour with the filled field's key is dropped and the
  // filled one keeps its place.
  push_distinct(out, recipe.contour);
  push_distinct(out, recipe.wind_u);
  push_distinct(out, recipe.wind_v);
  return out;
}

RecipeDisplayPolicy recipe_display_policy(const PlotRecipe& recipe) {
  const std::string_view slug = recipe.slug;
  const bool ensemble = is_ensemble_statistic_recipe(slug);
  const bool one_hour_qpf = slug == "1h_qpf";
  // Relies on the filled field being non-null, composites included.
  const bool subhourly = recipe.filled->kind == RecipeFieldKind::Subhourly;

  RecipeDisplayPolicy p;
  p.selector = recipe.filled->selector;
  if (ensemble)
    p.feature_codes = {3};
  else if (one_hour_qpf)
    p.feature_codes = {2};
  else if (slug == "composite_reflectivity_uh" || is_composite_recipe(recipe))
    p.feature_codes = {1};
  // "1h_qpf" is tested first and gets 1 even if its field is subhourly; other subhourly fields get
  // 0 and the rest 2.
  p.mode_code = one_hour_qpf ? 1 : subhourly ? 0 : 2;
  if (slug == "2m_heat_index" || slug == "2m_wind_chill" || slug == "2m_theta_e_10m_winds")
    p.lane_code = 1;
  else if (one_hour_qpf || subhourly)
    p.lane_code = 2;
  // The conditional binds more loosely than ||, so the whole chain of tests selects 1 or 0.
  p.special_flag = ensemble || slug == "lightning_flash_density" || slug == "simulated_ir_satellite" ? 1 : 0;
  return p;
}

RecipeDisplayInfo recipe_field_display_info(const PlotRecipe& recipe) {
  RecipeDisplayInfo info;
  info.name = std::string(recipe.title);
  info.kind = std::string(recipe_field_kind_text(recipe.filled->kind));
  info.policy = recipe_display_policy(recipe);
  // Without a selector there is nothing to ask units of, so units stays absent rather than
  // becoming an empty string.
  if (recipe.filled->selector) info.units = std::string(core::field_selector_units(*recipe.filled->selector));
  return info;
}

RecipeDisplayInfo with_component_panels(RecipeDisplayInfo info, RecipeComponentPanels panels) {
  info.component_panels = std::move(panels);
  return info;
}

}  // namespace velmor::models
