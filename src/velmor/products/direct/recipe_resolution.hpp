#pragma once

// A request's direct recipe slugs resolved for one model: each names a row of
// the recipe table and comes with that row's fetch plan for the model. The
// first request of a recipe wins; later requests of it or of an alias add
// nothing.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/models/error.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/models/recipes.hpp"

namespace velmor::products {

struct ResolvedDirectRecipe {
  models::RecipeFetchPlan plan;
  const models::DirectRecipe* recipe = nullptr;  // a row of the table, never null
};

// Either a text built by the resolution ("unknown recipe 'x'", "plot recipe
// ... is not supported for ...") or a model-catalogue error passed on as it
// came (then message() is the catalogue's own text).
class DirectRecipeError {
 public:
  static DirectRecipeError text(std::string message) { return DirectRecipeError(std::move(message), std::nullopt); }
  static DirectRecipeError catalogue(models::ModelsError error) {
    std::string message = error.message();
    return DirectRecipeError(std::move(message), std::move(error));
  }
  const std::string& message() const { return message_; }
  // The catalogue error when one was passed through, else null.
  const models::ModelsError* cause() const { return cause_ ? &*cause_ : nullptr; }

 private:
  DirectRecipeError(std::string message, std::optional<models::ModelsError> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string message_;
  std::optional<models::ModelsError> cause_;
};

std::expected<std::vector<ResolvedDirectRecipe>, DirectRecipeError> resolve_direct_recipes(
    core::ModelId model, std::span<const std::string> slugs);

// The direct products a model can draw, in table order: the rows other lanes
// serve and the ensemble-statistic rows are never listed, and a row is kept
// when the model's fetch plan accepts it.
std::vector<std::string> catalog_entries_for_model(core::ModelId model);

}  // namespace velmor::products
