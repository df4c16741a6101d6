#pragma once

// The storm-motion ("Storm Slinky") panel: storm-relative winds as dots in the (u, v) plane,
// coloured by height and joined in order, scaled to the strongest of them.

#include <cstdint>
#include <span>

#include "velmor/sounding/render/canvas.hpp"
#include "velmor/sounding/render/hodograph.hpp"

namespace velmor::sounding {

// points: storm-relative winds in knots; an empty list draws the frame and "No Data".
void draw_storm_slinky(SoundingCanvas& canvas, std::span<const WindSample> points, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height);

}  // namespace velmor::sounding
