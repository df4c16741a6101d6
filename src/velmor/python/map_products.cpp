#include "velmor/python/map_products.hpp"

#include <algorithm>
#include <string_view>

#include "velmor/products/direct/recipe_resolution.hpp"

namespace velmor::python {

std::string default_render_product(core::ModelId model) {
  const std::vector<std::string> slugs = products::catalog_entries_for_model(model);
  for (std::string_view preferred : {"2m_temperature_10m_winds", "500mb_height_winds", "mslp_10m_winds"}) {
    if (std::find(slugs.begin(), slugs.end(), preferred) != slugs.end()) return std::string(preferred);
  }
  return slugs.empty() ? std::string("2m_temperature_10m_winds") : slugs.front();
}

}  // namespace velmor::python
