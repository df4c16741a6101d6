#pragma once

// The data raster of a map: the filled field drawn into its own canvas, one
// pixel per pixel of the map frame, before the layer pass blends it onto the
// map. Five ways of filling it:
//   - value triangles: every grid cell whose corners have pixel positions cut
//     into two triangles, each coloured per pixel from the interpolated value
//     (a cell the frame's edge cuts takes its corners off the frame from the
//     edge positions, and is drawn cut to the frame);
//   - precoloured triangles: the same, blending a precoloured grid's corner
//     colours;
//   - precoloured resampling: a precoloured grid stretched over the frame;
//   - straight value sampling: the field stretched over the frame;
//   - the inverse raster: every pixel of a projected frame taken back to
//     latitude and longitude and looked up in a regular lat/lon grid.
// Pixel (px, py) covers [px, px + 1) x [py, py + 1), py = 0 at the top. Values
// are coloured by lookup_fill_color. Nothing here fails: whatever a method
// cannot draw stays transparent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// ---- triangles ------------------------------------------------------------

struct TriangleVertex {
  double x = 0.0, y = 0.0;
};

// Fills the pixels whose centres lie inside the triangle (or on its edges,
// so the later of two triangles sharing an edge wins there) with the colour
// of the barycentric mix of the three values. Pixels are replaced, not
// blended; a masked value, one without a colour and a transparent colour
// leave the pixel as it was. A non-finite value or coordinate, or a
// triangle of no area, draws nothing.
void fill_triangle_scalar(RgbaCanvas& raster, const TriangleVertex (&p)[3], const double (&s)[3],
                          const ColorLookup& lookup);

// The same with the corner colours mixed channel by channel (rounded half
// away from zero); a pixel whose mixed alpha is 0 is left as it was, and
// three transparent corners draw nothing.
void fill_triangle_gouraud(RgbaCanvas& raster, const TriangleVertex (&p)[3], const Rgba (&c)[3]);

// Lowers to at most 216 the alpha of every painted pixel that touches the
// raster's border or a transparent pixel (of its 8 neighbours), judged on
// the raster as it was before the pass. Rasters under 2 x 2 stay as they are.
void soften_raster_edges(RgbaCanvas& raster);

// ---- the map data raster ----------------------------------------------------

// What the data raster is made from. The spans are borrowed for the call.
struct MapDataInputs {
  std::uint32_t width = 0;  // the map frame
  std::uint32_t height = 0;
  std::size_t nx = 0;  // grid columns, the fast index
  std::size_t ny = 0;
  std::span<const double> values;       // the filled field, NaN where missing
  std::span<const float> float_values;  // read instead of `values` when not empty
  const ColorLookup* lookup = nullptr;
  // Frame position of every grid point, when the grid is projected.
  std::optional<std::span<const ProjectedPixel>> pixels;
  // Where the points off the frame land, so that the cells the frame's edge
  // cuts are drawn up to it; without it such cells stay transparent.
  std::optional<FrameEdgePositions> edge;
  // Packed colours, one per grid point, drawn instead of the values.
  std::optional<std::span<const Rgba>> rgba_grid;
  bool nearest_sampling = false;  // nearest grid point instead of bilinear
  // The projected frame: what the frame spans, and its projection.
  std::optional<ProjectedExtent> extent;
  const MapProjection* projection = nullptr;
  // The inverse raster, with its grid coordinates and optional clip.
  bool inverse_raster = false;
  std::optional<GeoBounds> geo_clip;
  std::span<const double> grid_lats;
  std::span<const double> grid_lons;
};

// A width x height raster, transparent where nothing is drawn. The method:
// the inverse raster when it is asked for on a projected frame and there is
// no precoloured grid; else, with a precoloured grid, its triangles when
// pixel positions are given and its resampling otherwise; else the value
// triangles or the straight sampling in the same way. A grid with a single
// row or column is sampled inside the grid. The frame comes from a canvas
// already held to max_canvas_pixels.
RgbaCanvas rasterize_map_data(const MapDataInputs& in);

}  // namespace velmor::render
