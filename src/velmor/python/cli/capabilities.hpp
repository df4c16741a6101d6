#pragma once
// The document a program or agent reads to learn what this build offers: entry points,
// models with their cycles, reach and product lists, the domain kinds and count, and one
// line for each field of the main request records.
#include <string>

#include "velmor/python/bridge.hpp"

namespace velmor::python {

inline constexpr std::string_view kPackageVersion = "0.5.11";

// Built afresh at every call; members sorted by key, two-space indentation.
std::string build_capabilities_document();

// agent_capabilities_json()
HandlerResult handle_agent_capabilities_json(const NoArgs& args);

}  // namespace velmor::python
