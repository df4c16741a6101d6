#pragma once
// The native routes of a derived domain-hour drawn one after the other on the lane's thread:
// for each route the fetched native file is found by its product text, the field extracted,
// cropped to the domain's box with a margin, framed, drawn through the recipe's derived map
// request and recorded twice, as a rendered recipe and as a native thermo artifact.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"
#include "velmor/products/thermo_native/routes.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

struct NativeThermoArtifact {
  std::string recipe_slug;
  std::string native_label;
  std::string native_detail;
  std::string native_fetch_product;
  // "proxy_equivalent" or "exact_equivalent".
  std::string semantics;
  bool auto_eligible = false;
  SourceRoute source_route = SourceRoute::NativeExact;
  bool operator==(const NativeThermoArtifact&) const = default;
};

NativeThermoArtifact native_thermo_artifact(const NativeThermoRoute& route);

// The output slot a native field fills for a recipe: sbcape .. mucin, lifted_index, the two
// bulk shears and the two helicities; none for every other recipe.
std::optional<DerivedOutput> native_recipe_slot(DerivedRecipe recipe);

// The rows and columns holding the points inside the box (latitude within south..north, the
// longitude folded into (-180, 180] and within west..east, or outside east..west for a box
// across the date line); a point with a non-finite coordinate is never inside. None when no
// point is, or the grid is empty.
std::optional<CropWindow> native_domain_box(const core::LatLonGrid& grid, const render::GeoBounds& bounds);

// The box widened by `pad` cells on each side and clipped to nx × ny, saturating.
CropWindow pad_native_box(const CropWindow& box, std::uint64_t pad, std::uint64_t nx, std::uint64_t ny);

// What every route of the lane reads.
struct NativeRouteInputs {
  const DerivedBatchRequest* request = nullptr;
  const LoadedBundles* loaded = nullptr;
  std::string_view date_yyyymmdd;
  std::uint8_t cycle_hour = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
  std::span<const std::string> fetch_keys;
};

// The part of the lane's state the routes read and extend.
struct NativeRouteLane {
  // The lane's grid and frame; the first route fills both when the lane had no grid.
  std::optional<core::LatLonGrid> grid;
  std::optional<render::ProjectedMap> frame;
  core::DurationMs native_extract_ms = 0;
  core::DurationMs project_ms = 0;
  std::map<DerivedRecipe, RenderedRecipe> rendered;
  std::vector<NativeThermoArtifact> artifacts;
};

// Every route in order; the first failure ends the call with its text (maps of earlier routes
// stay on disk and in the lane).
std::expected<void, std::string> render_native_thermo_routes(const NativeRouteInputs& inputs,
                                                             std::span<const NativeThermoRoute> routes,
                                                             NativeRouteLane& lane);

}  // namespace velmor::products
