#pragma once

// The title and subtitles of a direct map: the recipe title decorated with the
// ensemble member or statistic, the model's statistic label, the archive's
// dataset identifier and the environment's title suffix; the init/valid line
// and the data source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/direct/context.hpp"

namespace velmor::products {

// "deterministic", "member 3", "ensemble mean", "ensemble p90".
std::string ensemble_selector_label(const core::EnsembleSelector& selector);

// "Mean", "Spread", "P90", ... of a product text ("mean_3hrly", "sprd-conus",
// "ensprod/avrg"), or none.
std::optional<std::string> ensemble_product_label(std::string_view product);

// The "d" + digits identifier at the start of a product text ("d633000" of
// "d633000_something"), or none.
std::optional<std::string_view> gdex_dataset_id(std::string_view product);

// The title of a direct map; `product` is the fetch plan's product text, none
// for the title over a panel grid. Overrides are tried in ascending key order
// where the product text alone gives no label or identifier.
std::string direct_recipe_title(const DirectRenderContext& context, std::optional<std::string_view> product,
                                std::string_view recipe_title);

// "Init 01/15 12Z | F018 | Valid 01/16 06Z | HRRR".
std::string init_valid_subtitle(const DirectRenderContext& context, std::uint8_t cycle_hour);

// "source: aws", ...
std::string source_subtitle(core::SourceId source);

}  // namespace velmor::products
