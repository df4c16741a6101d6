#include "velmor/python/handlers.hpp"

namespace velmor::python {

HandlerResult handle_workspace_name(std::span<const Arg>) { return std::string("velmor"); }

}  // namespace velmor::python
