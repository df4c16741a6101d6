#pragma once
// What to fetch to draw one plot recipe for one model: the product family (model file), the
// selectors to decode and the .idx patterns of a ranged download; and the product family of
// a whole surface, pressure or native bundle.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/models/error.hpp"
#include "velmor/models/recipe_support.hpp"
#include "velmor/models/recipes.hpp"

namespace velmor::models {

struct RecipeFetchPlan {
  RecipeFieldList fields;             // recipe_field_list of the recipe; every one has a selector
  std::string_view recipe_slug;       // the catalogue slug, not the caller's text
  std::string_view product;           // product family of the file to fetch
  bool full_file_fetch = false;       // fetched whole, without .idx subsetting
  bool no_variable_patterns = false;  // equals full_file_fetch: fetch with no patterns
  core::ModelId model = core::ModelId::Hrrr;
};

// UnknownPlotRecipe (with the caller's text) when the slug names no recipe;
// UnsupportedPlotRecipeModel with every refused field's reason when the model cannot serve it.
std::expected<RecipeFetchPlan, ModelsError> plot_recipe_fetch_plan(std::string_view slug, core::ModelId model);

// The reason text of refused fields: blockers grouped by equal reason, groups in order of
// their first blocker, each written as its titles joined by ", ", then ": " and the reason;
// groups joined by "; ".
std::string group_blocker_reasons(const std::vector<RecipeFieldBlocker>& blockers);

// The selector of each field, in field order. A plan holding a field without selector was not
// made by plot_recipe_fetch_plan: that is a programming error (std::logic_error).
std::vector<core::FieldSelector> plan_field_selectors(const RecipeFetchPlan& plan);

// The distinct .idx patterns of the plan's fields, in first-seen order.
std::vector<std::string> collect_variable_patterns(const RecipeFetchPlan& plan);

// Product family of a model's surface, pressure or native bundle. Independent of the recipe
// planner's choice, which goes by the fields of one recipe.
std::string_view product_for_kind(core::ModelId model, core::AnalysisKind kind);

}  // namespace velmor::models
