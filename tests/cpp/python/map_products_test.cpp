#include "velmor/python/map_products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "velmor/products/direct/recipe_resolution.hpp"

namespace velmor::python {
namespace {

TEST(MapProducts, DefaultProductPrefersTheThreeStandardMapsInOrder) {
  EXPECT_EQ(default_render_product(core::ModelId::Hrrr), "2m_temperature_10m_winds");
  // Every model: the first preferred slug its list holds, else its first slug.
  for (int m = 0; m < 23; ++m) {
    const auto model = static_cast<core::ModelId>(m);
    const auto slugs = products::catalog_entries_for_model(model);
    std::string expect = slugs.empty() ? "2m_temperature_10m_winds" : slugs.front();
    for (std::string_view p : {"mslp_10m_winds", "500mb_height_winds", "2m_temperature_10m_winds"}) {
      if (std::find(slugs.begin(), slugs.end(), p) != slugs.end()) expect = std::string(p);
    }
    EXPECT_EQ(default_render_product(model), expect) << core::model_id_slug(model);
  }
}

}  // namespace
}  // namespace velmor::python
