#pragma once
// Which forecast hours each model publishes for a run started at a given cycle hour.
#include <cstdint>
#include <vector>

#include "velmor/core/ids.hpp"

namespace velmor::models {

// Forecast hours in rising order without duplicates; empty when the model has no run at that
// cycle hour. Total: every model and cycle hour gives a list.
std::vector<std::uint16_t> model_forecast_hours(core::ModelId model, std::uint8_t cycle_hour);

// Whether `forecast_hour` is in model_forecast_hours(model, cycle_hour), without building the list.
bool model_publishes_forecast_hour(core::ModelId model, std::uint8_t cycle_hour, std::uint16_t forecast_hour);

}  // namespace velmor::models
