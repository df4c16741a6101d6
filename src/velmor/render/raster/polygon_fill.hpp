#pragma once

// Two raster routines of the map frame: the even-odd scan-line fill of
// projected polygons (basemap ocean, land and lakes, contour bands, any
// caller polygons) into the map rectangle, and the outline of a clip mask.
// Neither fails: what cannot be drawn is skipped.

#include <cstdint>
#include <optional>
#include <span>

#include "velmor/render/map/records.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Canvas pixels, all four bounds inclusive.
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Fills the polygons in list order, each in the colour basemap_fill_color
// gives its role under the style (none, or a transparent colour, skips it).
// Projected points map onto the map rectangle of the layout through the
// extent; rows are sampled at pixel centres and every whole column between
// two crossings is painted, so later polygons cover earlier ones and an
// inner ring is a hole. Only pixels inside `clip` (else the canvas) change.
void fill_basemap_polygons(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                           std::span<const PolygonFill> polygons, const LayoutStyle& style,
                           std::optional<PixelRect> clip);
// The same for the polygons of a list, in list order.
void fill_basemap_polygons(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                           const PolygonFillList& polygons, const LayoutStyle& style, std::optional<PixelRect> clip);

// Paints the edge pixels of a mask (painted pixels with a transparent or
// missing 4-neighbour) at (offset_x + x, offset_y + y) of the canvas.
void draw_mask_outline(RgbaCanvas& canvas, std::int32_t offset_x, std::int32_t offset_y, const RgbaCanvas& mask,
                       Rgba color);

}  // namespace velmor::render
