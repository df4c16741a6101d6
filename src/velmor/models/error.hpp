#pragma once
// The error of the model catalogue: URL building, source resolution, recipe planning and
// latest-run discovery.
#include <cstdint>
#include <optional>
#include <string>

#include "velmor/core/ids.hpp"

namespace velmor::models {

class ModelsError {
 public:
  enum class Kind : std::uint8_t {
    Core,
    UnsupportedProduct,
    UnsupportedForecastHour,
    UnknownPlotRecipe,
    UnsupportedPlotRecipeModel,
    NoAvailableRun,
  };

  static ModelsError core(core::CoreError cause);
  static ModelsError unsupported_product(core::ModelId model, std::string product);
  static ModelsError unsupported_forecast_hour(core::ModelId model, std::uint8_t cycle_hour,
                                               std::uint16_t forecast_hour, std::string reason);
  static ModelsError unknown_plot_recipe(std::string slug);
  static ModelsError unsupported_plot_recipe_model(std::string recipe, core::ModelId model, std::string reason);
  static ModelsError no_available_run(core::ModelId model);
  // The same, when the search stopped because a host could not be reached: the fixed text,
  // then ": " and the cause.
  static ModelsError no_available_run(core::ModelId model, std::string_view cause);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Variant name and members, e.g. UnsupportedProduct { model: Gfs, product: "foo" }.
  std::string debug() const;
  // The wrapped core error of the Core variant, else null.
  const core::CoreError* cause() const { return cause_ ? &*cause_ : nullptr; }

  // Members; those a variant does not carry are empty or zero.
  core::ModelId model() const { return model_; }
  // The product of UnsupportedProduct, the slug of UnknownPlotRecipe, the recipe of
  // UnsupportedPlotRecipeModel.
  const std::string& text() const { return text_; }
  const std::string& reason() const { return reason_; }
  std::uint8_t cycle_hour() const { return cycle_hour_; }
  std::uint16_t forecast_hour() const { return forecast_hour_; }

  bool operator==(const ModelsError& o) const { return kind_ == o.kind_ && debug() == o.debug(); }

 private:
  explicit ModelsError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string message_;
  std::optional<core::CoreError> cause_;
  core::ModelId model_ = core::ModelId::Hrrr;
  std::string text_;
  std::string reason_;
  std::uint8_t cycle_hour_ = 0;
  std::uint16_t forecast_hour_ = 0;
};

}  // namespace velmor::models
