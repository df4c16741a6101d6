#pragma once
// The products of a map request by name.
#include <string>

#include "velmor/core/ids.hpp"

namespace velmor::python {

// The product drawn when a request asks for none: of the model's direct recipes,
// "2m_temperature_10m_winds", else "500mb_height_winds", else "mslp_10m_winds", else the first
// one; "2m_temperature_10m_winds" for a model without direct recipes.
std::string default_render_product(core::ModelId model);

}  // namespace velmor::python
