#pragma once

// The chrome pass that follows the map layers: the title and subtitles, the
// one-pixel border round the map, the inset frame, and last the colour bar.
// The baseline and clean styles join the subtitles into one right-aligned
// line; the operational styles set them left, centre and right.

#include <optional>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"
#include "velmor/render/map/timing.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

struct ChromeTiming {
  DurationMs chrome_ms = 0;    // everything before the colour bar
  DurationMs colorbar_ms = 0;  // the colour bar, measured whether or not one is drawn
};

// Draws the chrome of the state into the canvas. `frame_inset` is the inset
// frame rectangle in map pixels; `coverage_border` says the layer pass used
// a coverage mask, whose outline then stands in for the map border.
// The titles and the colour bar's labels go through `texts`, the canvas's
// record of taken boxes, when given: a text that would cover one taken is
// left out.
ChromeTiming draw_map_chrome(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state,
                             std::optional<DomainRect> frame_inset, bool coverage_border,
                             TextBoxRecord* texts = nullptr);

}  // namespace velmor::render
