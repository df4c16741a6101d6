#pragma once
// The RGBA raster of one native-resolution frame: every pixel coloured independently from its
// channels' samples, by the product's RGB recipe when it has one (the composites' own colour
// rules), else as a single band (grey for reflective bands 1 to 6, the native infrared ramp
// from 7 up). Missing inputs give transparent pixels (all four bytes 0), except where a recipe
// lets a missing channel contribute 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/native_sequence/resampling.hpp"
#include "velmor/products/satellite/rgb/recipes.hpp"

namespace velmor::products {

// Channel number to its sampler; a channel not in the map reads as missing.
using ChannelSamplers = std::map<std::uint8_t, ChannelSampler>;

// Red, green, blue, alpha of output pixel (column, row).
std::array<std::uint8_t, 4> native_pixel_rgba(const GoesProduct& product, std::optional<RgbRecipe> recipe,
                                              const ChannelSamplers& samplers, std::size_t column, std::size_t row);

// Overwrites every 4-byte group of `rgba` (group i is column i mod width, row i div width) on
// the work-stealing pool current for the calling thread. The caller keeps width >= 1 and the
// length a multiple of 4 * width; the result does not depend on how the work is split.
void compose_pixels_parallel(const GoesProduct& product, std::optional<RgbRecipe> recipe,
                             const ChannelSamplers& samplers, std::uint32_t width, std::span<std::uint8_t> rgba);

}  // namespace velmor::products
