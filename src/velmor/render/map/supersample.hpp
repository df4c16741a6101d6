#pragma once

// Drawing a map at a multiple of its size and reducing it: with a factor of
// 2 or more the state's canvas and every pixel measure of its drawing (line,
// marker, label, contour, barb and streamline widths and sizes, the frame
// inset) are multiplied by the factor, the chrome is drawn at the requested
// size's scale times the factor, and the large canvas is brought back to the
// requested size with a Lanczos-3 filter, then optionally sharpened.

#include <cstdint>
#include <span>

#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/render_state.hpp"

namespace velmor::render {

// The state's canvas size and pixel measures multiplied by `factor` (each
// product saturating; measures kept at least 1 are raised from 0 first),
// its layout scale fixed at the requested size's chrome scale times the
// factor. Positions, colours, levels and polygons are untouched: they are
// placed through the projected extent onto the larger frame.
void scale_pixel_measures(MapRenderState& state, std::uint32_t factor);

// The map image at the state's size. Below a factor of 2 this is the plain
// composition. Otherwise the state is drawn enlarged (its measures are put
// back before the call returns) and reduced; the timing keeps the large
// render's stage times, with map_w, map_h and the clip rectangle divided by
// the factor.
RenderedCanvas render_supersampled(MapRenderState& state, FieldValues values, std::size_t rows, std::size_t columns);

}  // namespace velmor::render
