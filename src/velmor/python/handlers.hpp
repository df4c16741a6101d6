#pragma once
// Handlers behind the module functions, one per function, in registration order.
#include <span>

#include "velmor/python/bridge.hpp"

namespace velmor::python {

HandlerResult handle_workspace_name(std::span<const Arg> args);
HandlerResult handle_list_models_json(std::span<const Arg> args);
// (model, date, hour, forecast_hour, product=None)
HandlerResult handle_resolve_urls_json(std::span<const Arg> args);

}  // namespace velmor::python
