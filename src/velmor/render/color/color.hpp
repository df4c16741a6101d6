#pragma once

// "#rrggbb" colour texts and linear RGB resampling of colour stops. The
// rounding here decides every pixel colour of every filled map.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Lenient reading of "#rrggbb": any number of leading '#', then three
// base-16 pairs; a pair that does not read gives 0 for its channel, and
// anything after the sixth character is ignored. Always opaque.
Rgba parse_hex_color(std::string_view text);

// Resamples evenly spaced stops to n evenly spaced opaque colours. With one
// stop (or n = 1) the first stop is repeated unchanged; with no stops the
// result is empty.
std::vector<Rgba> interpolate_colors(std::span<const Rgba> stops, std::size_t n);

std::vector<Rgba> color_ramp_from_hex(std::span<const std::string_view> texts, std::size_t n);

// The relative luminance of an opaque colour (its red, green and blue read as sRGB), and the
// contrast ratio (L1 + 0.05) / (L2 + 0.05) of two colours, lighter over darker: 1 for equal
// colours, 21 for black on white.
double relative_luminance(Rgba c);
double contrast_ratio(Rgba a, Rgba b);

// The colour `top` laid at its alpha over the opaque `under`, as blend_pixel mixes them.
Rgba over(Rgba top, Rgba under);

}  // namespace velmor::render
