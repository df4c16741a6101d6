#pragma once
// Handlers behind the module functions, one per function, in registration order, each with
// the struct of its arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor/python/bridge.hpp"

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

}  // namespace velmor::python
