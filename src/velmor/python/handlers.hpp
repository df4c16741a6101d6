#pragma once
// Handlers behind the module functions, one per function, in registration order.
#include <span>

#include "velmor/python/bridge.hpp"

namespace velmor::python {

HandlerResult handle_workspace_name(std::span<const Arg> args);

}  // namespace velmor::python
