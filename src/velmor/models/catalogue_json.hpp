#pragma once
// The model catalogue and URL resolution as the JSON texts the Python functions return.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::models {

// What a handler gives the module bridge on failure: ValueError when is_value_error, else
// RuntimeError, with `message` unchanged.
struct HandlerError {
  bool is_value_error = false;
  std::string message;
  bool operator==(const HandlerError&) const = default;
};

// A model-run request is formed only below this forecast hour: 1000, or 43849 for Aifs.
std::uint32_t forecast_hour_bound(core::ModelId model);
// InvalidForecastHour when `forecast_hour` is at or above the bound.
std::expected<void, core::CoreError> check_forecast_hour_bound(core::ModelId model,
                                                               std::uint16_t forecast_hour);

// The pretty JSON array of the 23 model summaries in model order.
std::expected<std::string, HandlerError> list_models_json();

// Pretty JSON array of {"source", "grib_url", "idx_url"}; "[]" when empty.
std::string serialize_resolved_urls(std::span<const SourceCandidate> urls);

// Finds the local archive file of an Aifs request: the candidates (source Earth2Archive,
// "file://" URL, no inventory) or the data layer's error text. Supplied by the caller because
// the archive lookup lives above this library.
using ArchiveUrlLookup = std::function<std::expected<std::vector<SourceCandidate>, std::string>(
    const core::ModelRunRequest&)>;

// resolve_urls_json(model, date, hour, forecast_hour, product=None). Unknown model, bad cycle
// and forecast hours at or above the bound are value errors; no source able to serve the
// request, or a failing archive lookup, are runtime errors. Aifs requests go to
// `archive_lookup` instead of the open-data URLs.
std::expected<std::string, HandlerError> resolve_urls_json(std::string_view model,
                                                           std::string_view date, std::uint8_t hour,
                                                           std::uint16_t forecast_hour,
                                                           std::optional<std::string_view> product,
                                                           const ArchiveUrlLookup& archive_lookup);

}  // namespace velmor::models
