#pragma once
// Handlers behind the module functions, one per function, in registration order, each with
// the struct of its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor/products/point_timeseries/point_store.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/cli/option_values.hpp"
#include "velmor/python/point_timeseries_json.hpp"
#include "velmor/python/request_warnings.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// workspace_name()
HandlerResult handle_workspace_name(const NoArgs& args);

// list_models_json()
HandlerResult handle_list_models_json(const NoArgs& args);

// resolve_urls_json(model, date, hour, forecast_hour, product=None)
struct ResolveUrlsArgs {
  std::string model;
  std::string date;
  std::uint8_t hour = 0;
  std::uint16_t forecast_hour = 0;
  std::optional<std::string> product;
};
HandlerResult handle_resolve_urls_json(const ResolveUrlsArgs& args);

// latest_run_json(model, date, source=None, forecast_hour=None)
struct LatestRunArgs {
  std::string model;
  std::string date;
  std::optional<std::string> source;
  std::optional<std::uint16_t> forecast_hour;
};
HandlerResult handle_latest_run_json(const LatestRunArgs& args);

// available_forecast_hours_json(model, date, hour, product=None, source=None)
struct AvailableHoursArgs {
  std::string model;
  std::string date;
  std::uint8_t hour = 0;
  std::optional<std::string> product;
  std::optional<std::string> source;
};
HandlerResult handle_available_forecast_hours_json(const AvailableHoursArgs& args);

// probe_sources_json(model, date, hour, forecast_hour, product=None, source=None,
//                    variable_patterns=None)
struct ProbeSourcesArgs {
  std::string model;
  std::string date;
  std::uint8_t hour = 0;
  std::uint16_t forecast_hour = 0;
  std::optional<std::string> product;
  std::optional<std::string> source;
  std::vector<std::string> variable_patterns;
};
HandlerResult handle_probe_sources_json(const ProbeSourcesArgs& args);

// The functions that take one request text. Each reads its record with the interpreter lock
// held; a text that does not read is a ValueError "Invalid <command> request: <reader message>".
struct RequestArgs {
  std::string request_json;
};

// The reader's message is followed by what the text was meant to hold where the message does not
// say it (request_reading_hint): " (the request is a list; a request is a JSON object ...)".
template <class Record>
std::expected<Record, HandlerError> read_request_record(core::JsonResult<Record> parsed, std::string_view command,
                                                        std::string_view text = {}) {
  if (!parsed) {
    std::string message = "Invalid " + std::string(command) + " request: " + parsed.error().message();
    // Then what is wrong in the request's own words, as the command line tells a request file.
    std::string hint = request_reading_hint(text, parsed.error());
    if (hint.empty() && !text.empty()) {
      hint = cli::request_json_error_text(text, parsed.error());
      // The position is the reader's already.
      if (const std::size_t at = hint.rfind(", at line ");
          at != std::string::npos && parsed.error().message().find(hint.substr(at + 2)) != std::string::npos)
        hint.resize(at);
    }
    // A reader's message that is already in the request's words (a date-time's own fault) is
    // not said twice.
    if (!hint.empty() && !hint.starts_with(parsed.error().message())) message += " (" + hint + ")";
    return std::unexpected(HandlerError::value(std::move(message)));
  }
  return std::move(*parsed);
}

// prepare_model_data_json(request_json): the record is read here, the run
// (run_prepare_model_data_request, prepare_data.hpp) goes without the interpreter lock.
std::expected<PrepareModelDataRequestJson, HandlerError> read_prepare_model_data_args(const RequestArgs& args);

// render_maps_json(request_json): the record is read here, the run (run_render_maps_request,
// render_maps.hpp) goes without the interpreter lock.
std::expected<RenderMapsRequestJson, HandlerError> read_render_maps_args(const RequestArgs& args);

// sample_point_timeseries_json(request_json): read here, sampled without the interpreter lock.
std::expected<SamplePointTimeseriesRequestJson, HandlerError> read_sample_point_timeseries_args(
    const RequestArgs& args);
HandlerResult run_sample_point_timeseries_request(const SamplePointTimeseriesRequestJson& request);

// warm_point_timeseries_store_json(request_json): the record is read and checked here (the
// store request, with the request's own warnings for the report), then loaded, registered and
// reported by run_point_store_warm without the interpreter lock.
// run_warm_point_timeseries_store_request does both for one text.
struct PointStoreWarmRun {
  products::PointStoreWarmRequest request;
  std::vector<std::string> warnings;
};
std::expected<PointStoreWarmRun, HandlerError> read_warm_point_timeseries_store_args(const RequestArgs& args);
HandlerResult run_point_store_warm(const PointStoreWarmRun& run);
HandlerResult run_warm_point_timeseries_store_request(std::string_view request_json);

// sample_point_timeseries_store_json(request_json): runs with the interpreter lock held; reads
// only the store in memory.
HandlerResult handle_sample_point_timeseries_store_json(const RequestArgs& args);

}  // namespace velmor::python
