/*
 * Turns requested slugs into table rows paired with one model's fetch plan, and lists the slugs a
 * model can draw. Both paths ask plot_recipe_fetch_plan about the model: resolution reports a
 * refusal as an error, while the catalogue leaves that row out. Resolved recipes keep the order of
 * the request.
 */
#include "velmor/products/direct/recipe_resolution.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace velmor::products {

std::expected<std::vector<ResolvedDirectRecipe>, DirectRecipeError> resolve_direct_recipes(
    core::ModelId model, std::span<const std::string> slugs) {
  std::vector<ResolvedDirectRecipe> resolved;
  std::unordered_set<std::string_view> seen;
  for (const std::string& slug : slugs) {
    const models::DirectRecipe* row = models::canonical_recipe_slug(slug);
    // One unknown slug fails the whole request; the rows resolved before it are dropped.
    if (row == nullptr) return std::unexpected(DirectRecipeError::text(fmt::format("unknown recipe '{}'", slug)));
    // Keyed by the row's slug rather than the requested one, so an alias and its canonical name
    // count as the same recipe.
    if (!seen.insert(row->slug).second) continue;
    auto plan = models::plot_recipe_fetch_plan(row->slug, model);
    if (!plan) {
      // A refused model becomes a text naming recipe and model; other errors pass through whole,
      // so the caller can still read their kind.
      if (plan.error().kind() == models::ModelsError::Kind::UnsupportedPlotRecipeModel) {
        return std::unexpected(
            DirectRecipeError::text(fmt::format("plot recipe '{}' is not supported for {}: {}", row->slug,
                                                core::model_id_slug(model), plan.error().reason())));
      }
      return std::unexpected(DirectRecipeError::catalogue(std::move(plan.error())));
    }
    resolved.push_back(ResolvedDirectRecipe{std::move(*plan), row});
  }
  return resolved;
}

namespace {

// Rows whose maps another lane draws.
constexpr std::array<std::string_view, 4> kOtherLaneSlugs = {"2m_theta_e_10m_winds", "2m_heat_index", "2m_wind_chill",
                                                             "1h_qpf"};

bool served_elsewhere(std::string_view slug) {
  for (std::string_view other : kOtherLaneSlugs)
    if (slug == other) return true;
  return false;
}

}  // namespace

std::vector<std::string> catalog_entries_for_model(core::ModelId model) {
  std::vector<std::string> entries;
  for (const models::DirectRecipe& row : models::plot_recipes()) {
    if (served_elsewhere(row.slug) || models::is_ensemble_statistic_recipe(row.slug)) continue;
    if (models::plot_recipe_fetch_plan(row.slug, model)) entries.emplace_back(row.slug);
  }
  return entries;
}

}  // namespace velmor::products
