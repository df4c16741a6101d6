#pragma once

// Everything of a map drawn inside its frame, in a fixed order: the
// request's own polygon fills, the data raster blended through the clip
// masks, basemap and graticule lines, point markers, streamlines and wind
// barbs, contour layers with their labels and H/L marks, place labels, and
// last the clearing of what lies outside the clip mask. The background and
// the basemap polygons are already on the canvas (the base layer), the
// titles and colour bar come after.

#include <optional>
#include <span>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"
#include "velmor/render/map/timing.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"
#include "velmor/render/raster/polygon_fill.hpp"

namespace velmor::render {

struct MapLayerTimings {
  DurationMs rasterize_ms = 0;
  DurationMs raster_blit_ms = 0;
  DurationMs linework_ms = 0;  // lines, markers and place labels together
  DurationMs contour_ms = 0;
  DurationMs barb_ms = 0;  // streamlines and wind barbs
  DurationMs outside_frame_clear_ms = 0;
  std::optional<DomainRect> domain_clip_rect;  // the rectangle the masks clipped to
  bool projection_clip_mask_present = false;   // a coverage mask was made and used
};

// True when the data raster of these values would come out wholly
// transparent however it is drawn: no precoloured grid and every value NaN
// (a contour-filled map's base field). The layer pass then skips the raster
// and its blit, keeping a transparent raster of the frame's size for the
// clip masks, so the map is the same to the byte.
bool raster_is_blank(const MapRenderState& state, FieldValues values);

// Data raster pixels onto the canvas at the map origin: skipped where the
// mask (when given) is transparent and where the raster is; copied where the
// raster is opaque; otherwise blended, the result opaque.
void blit_data_raster(RgbaCanvas& canvas, const MapLayout& layout, const RgbaCanvas& raster, const RgbaCanvas* mask);

// The layer pass. `domain_rect` is the caller's rectangle in frame pixels
// (the inset frame), `polygon_clip` bounds the polygon fills in canvas
// pixels, `background` is what the outside of the mask is cleared to. The
// polygon fills, linework, markers and place labels need a projected frame.
// The texts go through `texts`, the canvas's record of taken boxes (a record
// of the pass's own without one).
MapLayerTimings draw_map_layers(RgbaCanvas& canvas, FieldValues values, std::size_t rows, std::size_t columns,
                                const MapRenderState& state, const MapLayout& layout,
                                std::optional<std::span<const ProjectedPixel>> pixels,
                                std::optional<DomainRect> domain_rect, PixelRect polygon_clip, Rgba background,
                                TextBoxRecord* texts = nullptr);

}  // namespace velmor::render
