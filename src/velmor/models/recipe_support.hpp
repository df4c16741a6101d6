#pragma once
// Whether a model can serve each field of a plot recipe, and if not, why: product-prefix rules
// (ensemble fields of one model asked of another), per-field rules where a model's files are
// known not to hold the field as needed, and the support matrix of selectors by model.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/models/recipes.hpp"

namespace velmor::models {

// One refused field: the reason shown to the user, and the field's key and title.
struct RecipeFieldBlocker {
  std::string reason;
  std::string_view key;
  std::string_view title;
  bool operator==(const RecipeFieldBlocker&) const = default;
};

// The first rule that refuses the field for the model, or none when the model serves it.
std::optional<RecipeFieldBlocker> recipe_field_blocker(const RecipeFieldSpec& field, core::ModelId model);

// The blockers of a field list, produced one at a time in field order as next() is called.
// The list must outlive the sequence.
class RecipeFieldBlockers {
 public:
  RecipeFieldBlockers(std::span<const RecipeFieldSpec* const> fields, core::ModelId model)
      : fields_(fields), model_(model) {}
  // The next blocker, or none when no further field is refused.
  std::optional<RecipeFieldBlocker> next();

 private:
  std::span<const RecipeFieldSpec* const> fields_;
  core::ModelId model_;
  std::size_t pos_ = 0;
};

inline RecipeFieldBlockers recipe_field_blockers(std::span<const RecipeFieldSpec* const> fields, core::ModelId model) {
  return RecipeFieldBlockers(fields, model);
}

// The support matrix: the selector's product and its level and field must both be served by
// the model. False for a field without selector.
bool selector_supported_for_model(const RecipeFieldSpec& field, core::ModelId model);

}  // namespace velmor::models
