#pragma once

// The request of one domain-hour of the direct lane, built by the domain-hour
// runner and passed by reference to the planners and renderers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

struct DirectRenderContext {
  core::ModelId model = core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint16_t forecast_hour = 0;
  std::string domain_slug;
  render::GeoBounds domain_bounds;
  std::vector<std::string> recipe_slugs;  // in request order
  // Planned product family -> product fetched instead. Ordered by key, so
  // every walk over it (the title's fallbacks among them) is repeatable.
  std::map<std::string, std::string> direct_product_overrides;
  std::string out_dir;
  std::string cache_root;
  bool use_cache = true;
  std::uint32_t width = 1100;
  std::uint32_t height = 850;
  std::uint8_t png_compression = 0;
  std::optional<std::string> output_label;
  std::optional<std::string> subtitle_left_override;
  std::optional<std::string> subtitle_right_override;
  std::optional<core::EnsembleSelector> ensemble;
  std::optional<PlaceLabelPolicy> place_label_policy;
  // Which places the labels name, with a policy present.
  PlaceLabelDensity place_label_density = PlaceLabelDensity::MajorAndAux;
  std::uint8_t fill_mode = 0;
  std::uint64_t fill_subdivisions = 8;
};

}  // namespace velmor::products
