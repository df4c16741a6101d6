#include "velmor/python/map_products.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "velmor/models/recipes.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

using products::WindowedProduct;

namespace {

struct FixedNames {
  WindowedProduct product;
  std::initializer_list<std::string_view> names;
};

// The accumulation and maximum products, each with every name it answers to.
const std::array<FixedNames, 13>& fixed_windowed_names() {
  using W = WindowedProduct;
  static const std::array<FixedNames, 13> table = {{
      {W::Qpf1h, {"qpf_1h", "qpf1h"}},
      {W::Qpf6h, {"qpf_6h", "qpf6h"}},
      {W::Qpf12h, {"qpf_12h", "qpf12h"}},
      {W::Qpf24h, {"qpf_24h", "qpf24h"}},
      {W::QpfTotal, {"qpf_total"}},
      {W::Uh25km1h, {"uh_2to5km_1h_max", "uh_1h", "uh25km_1h"}},
      {W::Uh25km3h, {"uh_2to5km_3h_max", "uh_3h", "uh25km_3h"}},
      {W::Uh25kmRunMax, {"uh_2to5km_run_max", "uh_run_max", "uh25km_run_max"}},
      {W::Wind10m1hMax, {"10m_wind_1h_max", "10m_wind_1h", "wind10m_1h_max", "wind_10m_1h_max"}},
      {W::Wind10mRunMax, {"10m_wind_run_max", "10m_wind_accum", "wind10m_run_max", "wind_10m_run_max"}},
      {W::Wind10m0to24hMax, {"10m_wind_0_24h_max", "10m_wind_0_24_max", "wind10m_0_24h_max", "wind10m_day1_max"}},
      {W::Wind10m24to48hMax, {"10m_wind_24_48h_max", "10m_wind_24_48_max", "wind10m_24_48h_max", "wind10m_day2_max"}},
      {W::Wind10m0to48hMax, {"10m_wind_0_48h_max", "10m_wind_0_48_max", "wind10m_0_48h_max", "wind10m_2day_max"}},
  }};
  return table;
}

// The 2 m families in catalogue order (temperature, relative humidity, dewpoint, VPD), each
// with its aliases in the order they are tried.
const std::array<std::initializer_list<std::string_view>, 4> kFamilyAliases = {{
    {"2m_temperature", "2m_temp", "temp2m", "diurnal_temp"},
    {"2m_relative_humidity", "relative_humidity_2m", "2m_rh", "rh2m", "diurnal_rh"},
    {"2m_dewpoint", "dewpoint2m", "td2m", "diurnal_dewpoint"},
    {"2m_vapor_pressure_deficit", "vapor_pressure_deficit_2m", "2m_vpd", "vpd2m", "diurnal_vpd"},
}};
// Windows 0-24 h, 24-48 h, 0-48 h; statistics max, min, range.
const std::array<std::initializer_list<std::string_view>, 3> kWindowAliases = {{
    {"0_24h", "0_24", "day1"},
    {"24_48h", "24_48", "day2"},
    {"0_48h", "0_48", "2day"},
}};
constexpr std::array<std::string_view, 3> kStatistics = {"max", "min", "range"};

// The catalogue lays the 2 m products out as 13 + 9 x family + 3 x statistic + window.
WindowedProduct surface_product(std::size_t family, std::size_t statistic, std::size_t window) {
  return static_cast<WindowedProduct>(13 + 9 * family + 3 * statistic + window);
}

// "<window>_<statistic>" after a family alias (with one optional leading "_").
std::optional<std::pair<std::size_t, std::size_t>> window_and_statistic(std::string_view rest) {
  if (rest.starts_with('_')) rest.remove_prefix(1);
  for (std::size_t w = 0; w < kWindowAliases.size(); ++w) {
    for (std::string_view alias : kWindowAliases[w]) {
      if (!rest.starts_with(alias) || rest.substr(alias.size(), 1) != "_") continue;
      const std::string_view statistic = rest.substr(alias.size() + 1);
      for (std::size_t s = 0; s < kStatistics.size(); ++s) {
        if (statistic == kStatistics[s]) return std::pair{w, s};
      }
    }
  }
  return std::nullopt;
}

std::optional<WindowedProduct> windowed_by_name(std::string_view name) {
  for (const FixedNames& row : fixed_windowed_names()) {
    if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return row.product;
  }
  // The temperature family's short names: tmax, tmin and dtr (range) per window.
  constexpr std::array<std::string_view, 3> kShort = {"tmax_", "tmin_", "dtr_"};
  constexpr std::array<std::string_view, 3> kShortWindows = {"0_24h", "24_48h", "0_48h"};
  for (std::size_t s = 0; s < kShort.size(); ++s) {
    if (!name.starts_with(kShort[s])) continue;
    for (std::size_t w = 0; w < kShortWindows.size(); ++w) {
      if (name.substr(kShort[s].size()) == kShortWindows[w]) return surface_product(0, s, w);
    }
  }
  for (std::size_t f = 0; f < kFamilyAliases.size(); ++f) {
    for (std::string_view alias : kFamilyAliases[f]) {
      if (!name.starts_with(alias)) continue;
      if (auto ws = window_and_statistic(name.substr(alias.size()))) return surface_product(f, ws->second, ws->first);
    }
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The product lists are too long to print in a refusal; the capabilities document lists them
// model by model.
constexpr std::string_view kProductsListedIn = "velmor capabilities";

std::string refused_product(std::string refusal, std::string_view name, std::span<const std::string> names) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  return with_accepted_words(std::move(refusal), name, views, kProductsListedIn);
}

// Every name a map product of the model is listed by: its direct and derived slugs, then the
// windowed products' slugs.
std::vector<std::string> listed_product_names(core::ModelId model) {
  std::vector<std::string> names = products::catalog_entries_for_model(model);
  for (std::string& slug : products::derived_recipes_for_model(model)) names.push_back(std::move(slug));
  for (WindowedProduct p : products::all_windowed_products()) names.push_back(products::windowed_product_slug(p));
  return names;
}

// A recipe named in a request's own recipe lists that no catalogue row has is refused before
// any work, as an unknown entry of `products` is: the run would only fetch to report it.
std::expected<void, std::string> check_named_recipes(core::ModelId model, const RenderMapsRequestJson& request) {
  for (const std::string& entry : request.direct_recipes.value_or(std::vector<std::string>{})) {
    if (models::canonical_recipe_slug(entry) != nullptr) continue;
    return std::unexpected(refused_product(fmt::format("unknown recipe '{}'", echoed_name(entry)),
                                           trim_lowercase(entry), products::catalog_entries_for_model(model)));
  }
  for (const std::string& entry : request.derived_recipes.value_or(std::vector<std::string>{})) {
    auto recipe = products::parse_derived_recipe(entry);
    if (recipe) continue;
    // A recipe the catalogue knows but does not derive yet says why; it lists nothing.
    if (!recipe.error().starts_with("unsupported derived recipe ")) return std::unexpected(recipe.error());
    return std::unexpected(
        refused_product(fmt::format("unsupported derived recipe '{}'", echoed_name(trim_lowercase(entry))),
                        trim_lowercase(entry), products::derived_recipes_for_model(model)));
  }
  return {};
}

}  // namespace

std::string default_render_product(core::ModelId model) {
  const std::vector<std::string> slugs = products::catalog_entries_for_model(model);
  for (std::string_view preferred : {"2m_temperature_10m_winds", "500mb_height_winds", "mslp_10m_winds"}) {
    if (std::find(slugs.begin(), slugs.end(), preferred) != slugs.end()) return std::string(preferred);
  }
  return slugs.empty() ? std::string("2m_temperature_10m_winds") : slugs.front();
}

std::expected<WindowedProduct, std::string> parse_windowed_product(std::string_view text) {
  const std::string name = trim_lowercase(text);
  if (auto product = windowed_by_name(name)) return *product;
  return std::unexpected(fmt::format("unsupported windowed product '{}'", name));
}

std::expected<RenderProductPlan, std::string> resolve_render_products(core::ModelId model,
                                                                      const RenderMapsRequestJson& request) {
  if (auto named = check_named_recipes(model, request); !named) return std::unexpected(std::move(named.error()));
  RenderProductPlan plan;
  std::vector<std::string> derived = request.derived_recipes.value_or(std::vector<std::string>{});
  plan.direct_recipes = request.direct_recipes.value_or(std::vector<std::string>{});
  for (const std::string& entry : request.windowed_products.value_or(std::vector<std::string>{})) {
    auto product = parse_windowed_product(entry);
    if (!product) {
      std::vector<std::string> slugs;
      for (WindowedProduct p : products::all_windowed_products()) slugs.push_back(products::windowed_product_slug(p));
      return std::unexpected(refused_product(with_echoed_name(std::move(product.error()), trim_lowercase(entry)),
                                             trim_lowercase(entry), slugs));
    }
    plan.windowed_products.push_back(*product);
  }
  if (request.products) {
    const std::vector<std::string> direct_slugs = products::catalog_entries_for_model(model);
    const std::vector<std::string> derived_slugs = products::derived_recipes_for_model(model);
    for (const std::string& entry : *request.products) {
      std::string name = trim_lowercase(entry);
      if (contains(direct_slugs, name)) {
        plan.direct_recipes.push_back(std::move(name));
      } else if (contains(derived_slugs, name)) {
        derived.push_back(std::move(name));
      } else if (auto product = windowed_by_name(name)) {
        auto& windowed = plan.windowed_products;
        if (std::find(windowed.begin(), windowed.end(), *product) == windowed.end()) windowed.push_back(*product);
      } else {
        return std::unexpected(refused_product(fmt::format("unknown or unsupported product '{}' for model {}",
                                                           echoed_name(entry), core::model_id_slug(model)),
                                               name, listed_product_names(model)));
      }
    }
  }
  if (plan.direct_recipes.empty() && derived.empty() && plan.windowed_products.empty())
    plan.direct_recipes.push_back(default_render_product(model));
  // Models whose data path builds only the run total name their first other product; models
  // without windowed products name the first one.
  for (WindowedProduct product : plan.windowed_products) {
    if (!products::windowed_products_supported(model, std::span(&product, 1)))
      return std::unexpected(products::windowed_product_unsupported_text(product, model));
  }
  for (std::string& name : derived) {
    (products::is_ecape_derived_recipe(name) ? plan.heavy_derived_recipes : plan.derived_recipes)
        .push_back(std::move(name));
  }
  return plan;
}

}  // namespace velmor::python
