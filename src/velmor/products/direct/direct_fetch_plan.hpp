#pragma once

// Which model products the direct recipes of one hour need: one group per
// product actually fetched, holding the `.idx` patterns and field selectors
// wanted from it and the planned product families that lead to it. Planning
// touches no network and no disk.

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/selectors.hpp"
#include "velmor/products/direct/context.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"

namespace velmor::products {

enum class ExtractMode : std::uint8_t { WholeFileStructuredExtract, IndexedSubset };

// "WholeFileStructuredExtract", "IndexedSubset"
std::string_view extract_mode_name(ExtractMode mode);

struct DirectFetchGroup {
  std::string product;                         // what is fetched
  std::vector<std::string> idx_patterns;       // distinct, first-seen order
  std::vector<core::FieldSelector> selectors;  // distinct, first-seen order
  std::set<std::string> planned_families;      // byte-wise ascending
  ExtractMode extract_mode = ExtractMode::WholeFileStructuredExtract;
};

// The product fetched for a planned family: the context's override when it
// names the family (even an empty one); on HRRR the "nat" family comes from
// "sfc" unless a smoke field is wanted; else the family itself.
std::string direct_fetch_product(const DirectRenderContext& context, std::string_view planned_family,
                                 std::span<const core::FieldSelector> selectors);

// The groups of the resolved recipes, sorted by product. On WRF (GDEX) an
// isobaric recipe also asks for surface pressure from the matching 2-D
// product ("dNNN-hist3d" -> "dNNN-hist2d", "-future3d" -> "-future2d").
std::vector<DirectFetchGroup> build_direct_fetch_plan(const DirectRenderContext& context,
                                                      std::span<const ResolvedDirectRecipe> recipes);

std::expected<std::vector<DirectFetchGroup>, DirectRecipeError> plan_direct_fetches(const DirectRenderContext& context);

// The 2-D companion product text of a WRF 3-D product (see above); any other
// text comes back unchanged.
std::string wrf_companion_product(std::string_view product);

}  // namespace velmor::products
