#pragma once
// The products of a map request by name: the default product, the many names of each windowed
// product, and the sorting of a request's product lists into direct recipes, light derived
// recipes, heavy (entraining-CAPE) derived recipes and windowed products.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// The product drawn when a request asks for none: of the model's direct recipes,
// "2m_temperature_10m_winds", else "500mb_height_winds", else "mslp_10m_winds", else the first
// one; "2m_temperature_10m_winds" for a model without direct recipes.
std::string default_render_product(core::ModelId model);

// A windowed product by any of its names, compared after trim_lowercase: the thirteen
// accumulation and maximum products with their short forms ("qpf6h", "uh_1h", "wind10m_day1_max"),
// the 2 m statistics as family alias, optional "_", window alias, "_", statistic
// ("diurnal_tempday2_min", "rh2m_0_48_range") and the temperature short forms ("tmax_0_24h",
// "dtr_0_48h"). Else "unsupported windowed product '<normalised name>'".
std::expected<products::WindowedProduct, std::string> parse_windowed_product(std::string_view text);

// The four lists of a map request, each in request order.
struct RenderProductPlan {
  std::vector<std::string> direct_recipes;
  // Every derived name that is not an entraining-CAPE recipe.
  std::vector<std::string> derived_recipes;
  std::vector<std::string> heavy_derived_recipes;
  std::vector<products::WindowedProduct> windowed_products;
  bool operator==(const RenderProductPlan&) const = default;
};

// The explicit lists checked (a direct recipe no catalogue row has: "unknown recipe 'x'"; a
// derived name the catalogue does not read: its text; both before any work) and copied
// (windowed names parsed), then each `products` entry normalised and
// sorted by the model's direct slugs, its derived slugs, else as a windowed name ("unknown or
// unsupported product '<entry>' for model <slug>", each refusal with a near name and "see velmor
// capabilities"); the model's default product when all three
// lists are empty; the windowed products checked against the model ("windowed product '<slug>'
// is not supported for model <slug>; ..."); and the entraining-CAPE names split off the derived
// list. Errors are the whole refusal texts.
std::expected<RenderProductPlan, std::string> resolve_render_products(core::ModelId model,
                                                                      const RenderMapsRequestJson& request);

}  // namespace velmor::python
