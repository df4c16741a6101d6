#pragma once
// Which forecast hours each model publishes for a run started at a given cycle hour.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/models/error.hpp"

namespace velmor::models {

// Forecast hours in rising order without duplicates; empty when the model has no run at that
// cycle hour. Total: every model and cycle hour gives a list.
std::vector<std::uint16_t> model_forecast_hours(core::ModelId model, std::uint8_t cycle_hour);

// Whether `forecast_hour` is in model_forecast_hours(model, cycle_hour), without building the list.
bool model_publishes_forecast_hour(core::ModelId model, std::uint8_t cycle_hour, std::uint16_t forecast_hour);

// UnsupportedForecastHour unless the run of `cycle_hour` publishes `forecast_hour`; without a
// cycle hour, unless some cycle of the model's own cycle list does (the error then names the
// cycle with the longest run). Lets a request be refused before anything is downloaded.
std::expected<void, ModelsError> check_published_forecast_hour(core::ModelId model,
                                                               std::optional<std::uint8_t> cycle_hour,
                                                               std::uint16_t forecast_hour);

}  // namespace velmor::models
