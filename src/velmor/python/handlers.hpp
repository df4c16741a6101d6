#pragma once
// Handlers behind the module functions, one per function, in registration order, each with
// the struct of its arguments.
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velmor::python
