#pragma once
// The `.idx` variable patterns that restrict the download of a bundle to the messages its
// family needs. "NAME:LEVEL" selects the records of that variable on that level, a bare
// "NAME" every level of it; an empty list fetches the whole file. The decoders pick messages
// by their numeric identity afterwards, so a list may fetch more than a family decodes.
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/products/runtime/fetch_plan.hpp"

namespace velmor::products {

// The patterns of the bundle of `model`'s `kind` served by `product` (as the planner resolved
// it), in fetch order.
std::vector<std::string> grib_selector_candidates(core::ModelId model, BundleKind kind, std::string_view product);

// Whether the optional pressure-level fields are fetched and decoded: VELMOR_PRESSURE_OPTIONAL_FIELDS,
// read at every call, is off only for "0", "no", "off" or "false" (trimmed, any letter case);
// unset, not UTF-8 or any other text leaves it on.
bool pressure_optional_fields_enabled();

}  // namespace velmor::products
