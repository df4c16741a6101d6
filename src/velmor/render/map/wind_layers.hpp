#pragma once

// The wind layers of a map: streamlines, traced from seeds spread over the
// grid along the bilinearly interpolated wind direction, and wind barbs in
// the usual convention (the staff points to where the wind comes from;
// pennants for 50, full barbs for 10, a half barb for 5, a small disc for
// calm). Positions are frame pixels; canvas = frame + the map origin.
// Nothing here fails: what cannot be placed or traced is skipped.

#include <optional>
#include <span>
#include <vector>

#include "velmor/render/map/linework.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

using PixelTable = std::optional<std::span<const ProjectedPixel>>;

// The canvas point of grid position (gx, gy) (column and row, fractional).
// Without pixel positions the grid is stretched over the frame, row 0 on its
// bottom edge; with them the cell's four corners are blended, and a cell
// with a corner that has no position, or a stretched cell, has no point.
std::optional<FramePoint> grid_position_to_canvas(double gx, double gy, std::size_t nx, std::size_t ny,
                                                  const MapLayout& layout, PixelTable pixels);

// One half of a streamline from (gx, gy): `direction` +1 follows the wind,
// -1 goes against it, `step` grid cells a step, until the wind drops below
// the style's minimum speed, turns non-finite, the path leaves the grid or
// `max_steps` steps are done. Steps with an end outside the frame or the
// clip mask are not drawn but do not end the trace. u runs along the rows
// (east) and v north, up the canvas, whichever way the rows are stored; each
// is counted in the canvas lengths of the grid's columns and rows where the
// path is, so that it runs on the canvas as the barbs point.
void trace_streamline(RgbaCanvas& canvas, const MapLayout& layout, const StreamlineLayerState& layer, PixelTable pixels,
                      const RgbaCanvas* clip, double gx, double gy, double direction);

// Every layer's seeds (every stride-th column and row, starting half a
// stride in), each traced forwards and backwards.
void draw_streamline_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const StreamlineLayerState> layers,
                            PixelTable pixels, const RgbaCanvas* clip);

// One barb for the wind (u, v) at canvas point (px, py), in the layer's
// colour, width and staff length.
void draw_wind_barb(RgbaCanvas& canvas, double px, double py, double u, double v, const WindBarbStyle& style);

// The canvas pixels each barb the layers draw where no text stands inks (as the barb test
// against the record reads them), so that a name can pick a side of its dot clear of them.
std::vector<InkShape> wind_barb_inks(const MapLayout& layout, std::span<const BarbLayerState> layers, PixelTable pixels,
                                     const RgbaCanvas* clip);

// A barb at every stride-th grid point from the first that lies on the
// frame clear of its edge by the staff length and on the clip mask; with
// pixel positions, only at a point inside the drawn cells (the four cells
// round it placed), so none stands on the edge of the data. With a record of
// the canvas's texts, a barb (or calm circle) that inks a pixel of a text's box
// is left out whole: the texts are laid out first and no barb is drawn on one,
// nor left out where none covers it. Contour labels and H/L marks leave no barb
// out: they break it where it meets their glyphs and halo, as they break the
// lines.
void draw_wind_barb_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const BarbLayerState> layers,
                           PixelTable pixels, const RgbaCanvas* clip, const TextBoxRecord* texts = nullptr);

// Streamline layers first, then barb layers.
void draw_wind_layers(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state, PixelTable pixels,
                      const RgbaCanvas* clip);

}  // namespace velmor::render
