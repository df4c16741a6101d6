#pragma once

// Strict reading of the built-in "#rrggbb" constants of the colour tables.

#include <string_view>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Leading '#' skipped, then exactly three base-16 pairs. Only built-in,
// well-formed constants reach it: a malformed one is a programming error and
// throws std::logic_error ("valid red component", "valid green component",
// "valid blue component").
Rgba parse_weather_hex(std::string_view text);

}  // namespace velmor::render
