#pragma once
// One RGB composite of one scan as a map request: every channel of the recipe brought onto the
// reference channel's fixed grid (bilinear in scan-angle space where the resolutions differ),
// each pixel coloured by the recipe, the colours placed at the grid's navigated positions on a
// Lambert conformal frame around the box, and for the lightning GeoColor the GLM flashes of a
// folder as markers. Writes no file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/products/lightning/flashes.hpp"
#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/rgb/recipes.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {

struct RgbCompositeRequest {
  std::string domain_label;
  std::optional<std::filesystem::path> glm_dir;  // only for the lightning GeoColor
  // The GLM files of glm_dir to read; every ".nc" file of the folder when empty.
  std::vector<std::filesystem::path> glm_files;
  std::map<std::uint8_t, std::string> channel_paths;
  render::GeoBounds bounds;
  double glm_max_age_min = 10.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RgbRecipe recipe = RgbRecipe::GeoColor;
};

// Channel number to its values on the reference grid (reference width x height, row-major).
using ChannelGridMap = std::map<std::uint8_t, std::vector<float>>;

std::expected<render::MapRenderRequest, GoesError> render_rgb_composite(const RgbCompositeRequest& request);

// The channel's values bilinearly resampled onto the reference scene's grid (NaN off the
// channel's scan angles; where a neighbour is missing, the first finite of the four). Rows
// run in parallel; the values do not depend on how they are split.
std::vector<float> resample_to_reference(const AbiCmi& channel, const AbiScene& reference);

// Same sizes and every scan angle within 1e-12 of the reference's.
bool on_reference_grid(const AbiScene& scene, const AbiScene& reference);

// "missing C{:02} value at index {}" when the channel is absent or shorter.
std::expected<float, GoesError> channel_value(const ChannelGridMap& channels, std::size_t index, std::uint8_t channel);

// The recipe's colour of every reference pixel, in parallel (one pass per pixel).
std::expected<std::vector<std::uint32_t>, GoesError> compose_rgb_pixels(RgbRecipe recipe,
                                                                        const ChannelGridMap& channels,
                                                                        std::size_t pixel_count);

// The meridian halfway along the eastward span from west to east, in (-180, 180]; 0 for a raw
// span of 359 degrees or more (the whole circle).
double span_center_longitude(double west, double east);

// Levels [0, 1], one transparent colour, no extension.
render::ColorScale transparent_color_scale();

// The flashes inside the box (south <= lat <= north as given; the whole circle for a raw span
// of 359 degrees or more), in their order.
std::vector<GlmFlash> retain_flashes_in_bounds(std::span<const GlmFlash> flashes, const render::GeoBounds& bounds);

}  // namespace velmor::products
