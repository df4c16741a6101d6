/*
 * Builds the catalogue's errors through one factory per kind, each fixing the user-facing message
 * at creation and storing the values behind it. debug() formats those stored values again by kind,
 * and the header's equality operator compares that text, so a change to debug() also changes which
 * errors count as equal.
 */
#include "velmor/models/error.hpp"

#include <fmt/format.h>

namespace velmor::models {

using core::model_id_name;
using core::model_id_slug;

ModelsError ModelsError::core(core::CoreError cause) {
  ModelsError e(Kind::Core);
  e.message_ = cause.message();
  e.cause_ = std::move(cause);
  return e;
}

// The message is formatted while `product` still holds its text; only then is the string moved
// into text_. The other factories that take strings follow the same order.
ModelsError ModelsError::unsupported_product(core::ModelId model, std::string product) {
  ModelsError e(Kind::UnsupportedProduct);
  e.message_ = fmt::format("unsupported product '{}' for model '{}'", product, model_id_slug(model));
  e.model_ = model;
  e.text_ = std::move(product);
  return e;
}

// The reason ends the message, as in "cycle '06z': the 06z run publishes f000 to f048"; the cycle
// hour is padded to two digits.
ModelsError ModelsError::unsupported_forecast_hour(core::ModelId model, std::uint8_t cycle_hour,
                                                   std::uint16_t forecast_hour, std::string reason) {
  ModelsError e(Kind::UnsupportedForecastHour);
  e.message_ = fmt::format("unsupported forecast hour '{}' for model '{}' cycle '{:02}z': {}", forecast_hour,
                           model_id_slug(model), cycle_hour, reason);
  e.model_ = model;
  e.cycle_hour_ = cycle_hour;
  e.forecast_hour_ = forecast_hour;
  e.reason_ = std::move(reason);
  return e;
}

ModelsError ModelsError::unknown_plot_recipe(std::string slug) {
  ModelsError e(Kind::UnknownPlotRecipe);
  e.message_ = fmt::format("unknown plot recipe '{}'", slug);
  e.text_ = std::move(slug);
  return e;
}

ModelsError ModelsError::unsupported_plot_recipe_model(std::string recipe, core::ModelId model, std::string reason) {
  ModelsError e(Kind::UnsupportedPlotRecipeModel);
  e.message_ =
      fmt::format("plot recipe '{}' is not supported for model '{}': {}", recipe, model_id_slug(model), reason);
  e.text_ = std::move(recipe);
  e.model_ = model;
  e.reason_ = std::move(reason);
  return e;
}

ModelsError ModelsError::no_available_run(core::ModelId model) {
  ModelsError e(Kind::NoAvailableRun);
  e.message_ =
      fmt::format("no working source found for model '{}' while probing latest availability", model_id_slug(model));
  e.model_ = model;
  return e;
}

// The cause goes into the message only, so debug() omits it and two such errors for one model
// compare equal whatever their causes.
ModelsError ModelsError::no_available_run(core::ModelId model, std::string_view cause) {
  ModelsError e = no_available_run(model);
  e.message_ += ": ";
  e.message_ += cause;
  return e;
}

// Doubled braces print as single ones, and {:?} quotes and escapes the text. Models appear by name
// here but by slug in messages.
std::string ModelsError::debug() const {
  switch (kind_) {
    case Kind::Core:
      // The dereference relies on core() being the only factory that makes this kind, and it
      // always fills cause_.
      return fmt::format("Core({})", cause_->debug());
    case Kind::UnsupportedProduct:
      return fmt::format("UnsupportedProduct {{ model: {}, product: {:?} }}", model_id_name(model_), text_);
    case Kind::UnsupportedForecastHour:
      return fmt::format("UnsupportedForecastHour {{ model: {}, cycle_hour: {}, forecast_hour: {}, reason: {:?} }}",
                         model_id_name(model_), cycle_hour_, forecast_hour_, reason_);
    case Kind::UnknownPlotRecipe:
      return fmt::format("UnknownPlotRecipe {{ slug: {:?} }}", text_);
    case Kind::UnsupportedPlotRecipeModel:
      return fmt::format("UnsupportedPlotRecipeModel {{ recipe: {:?}, model: {}, reason: {:?} }}", text_,
                         model_id_name(model_), reason_);
    case Kind::NoAvailableRun:
      return fmt::format("NoAvailableRun {{ model: {} }}", model_id_name(model_));
  }
  return {};
}

}  // namespace velmor::models
