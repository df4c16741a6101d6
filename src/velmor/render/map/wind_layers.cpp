#include "velmor/render/map/wind_layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/contour_lines.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"

namespace velmor::render {
namespace {

// nx * ny, or none when it overflows.
std::optional<std::size_t> grid_points(std::size_t nx, std::size_t ny) {
  if (nx != 0 && ny > std::numeric_limits<std::size_t>::max() / nx) return std::nullopt;
  return nx * ny;
}

std::size_t cell_index(double g, std::size_t n) { return std::min(saturate_cast<std::size_t>(std::floor(g)), n - 1); }

std::optional<FramePoint> pixel_at(std::span<const ProjectedPixel> pixels, std::size_t k) {
  const ProjectedPixel& p = pixels[k];
  if (!p.valid() || !std::isfinite(p.px) || !std::isfinite(p.py)) return std::nullopt;
  return FramePoint{p.px, p.py};
}

bool inside_frame(const MapLayout& layout, FramePoint canvas_point, const RgbaCanvas* clip) {
  const double fx = canvas_point.x - double(layout.map_x), fy = canvas_point.y - double(layout.map_y);
  if (!(fx >= 0.0 && fx < double(layout.map_w) && fy >= 0.0 && fy < double(layout.map_h))) return false;
  return clip_mask_allows(clip, fx, fy);
}

// The lengths of one barb layer, worked out once.
struct BarbGeometry {
  double length = 0.0;      // staff L
  double spacing = 0.0;     // c
  double feather = 0.0;     // pennant height and full barb length, 0.4 L
  double half = 0.0;        // half barb length, 0.2 L
  double base = 0.0;        // pennant base along the staff, 0.25 L
  double slant = 0.0;       // of a full barb and a pennant apex, 0.125 L
  double half_slant = 0.0;  // of a half barb, 0.0625 L
  double margin = 0.0;      // distance kept from the frame edges
  std::uint32_t width = 1;
  std::uint32_t pennant_width = 2;
  Rgba color = 0;
};

BarbGeometry barb_geometry(const WindBarbStyle& style) {
  const double L = style.length_px;
  BarbGeometry g;
  g.length = L;
  g.spacing = std::max(0.16 * L, 2.0);
  g.feather = 0.4 * L;
  g.half = 0.2 * L;
  g.base = 0.25 * L;
  g.slant = 0.125 * L;
  g.half_slant = 0.0625 * L;
  g.margin = std::max(L, 0.0) + 4.0 * double(std::max<std::uint32_t>(style.width, 1)) + 2.0;
  g.width = style.width;
  g.pennant_width = style.width == std::numeric_limits<std::uint32_t>::max() ? style.width : style.width + 1;
  g.color = style.color;
  return g;
}

void draw_barb(RgbaCanvas& canvas, double px, double py, double u, double v, const BarbGeometry& g) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  double speed = std::sqrt(u * u + v * v);
  if (!std::isfinite(speed)) speed = std::hypot(u, v);  // the squares overflowed
  if (speed < 2.5) {
    fill_circle(canvas, px, py, 2.0, g.color);
    return;
  }
  // d points from the station to where the wind comes from (y grows down);
  // the feathers stand off to n, a quarter turn from d.
  const double dx = -u / speed, dy = v / speed;
  const double nx = -dy, ny = dx;
  const double L = g.length;
  draw_line_segment(canvas, px + L * dx, py + L * dy, px, py, g.color, g.width);

  double remaining = 5.0 * std::floor((speed + 2.5) / 5.0);
  double t = L;
  // Features that would lie more than a staff length beyond the station
  // are not drawn; no real wind reaches them, and it bounds the work.
  const auto room = [&] { return t >= -L; };
  while (remaining >= 50.0 && room()) {
    const double x = px + t * dx, y = py + t * dy;
    const double ax = x + g.feather * nx - g.slant * dx, ay = y + g.feather * ny - g.slant * dy;
    const double bx = x - g.base * dx, by = y - g.base * dy;
    // The flag is solid, as the convention draws it, inside its outline.
    fill_triangle(canvas, x, y, ax, ay, bx, by, g.color);
    draw_line_segment(canvas, x, y, ax, ay, g.color, g.pennant_width);
    draw_line_segment(canvas, ax, ay, bx, by, g.color, g.pennant_width);
    draw_line_segment(canvas, bx, by, x, y, g.color, g.pennant_width);
    t -= g.base + g.spacing;
    remaining -= 50.0;
  }
  while (remaining >= 10.0 && room()) {
    const double x = px + t * dx, y = py + t * dy;
    draw_line_segment(canvas, x, y, x + g.feather * nx + g.slant * dx, y + g.feather * ny + g.slant * dy, g.color,
                      g.width);
    t -= g.spacing;
    remaining -= 10.0;
  }
  if (remaining >= 5.0 && room()) {
    // A half barb alone sits a little in from the end, so it does not read
    // as the end of a longer barb.
    if (std::abs(t - L) <= 1e-6) t = L - 1.5 * g.spacing;
    const double x = px + t * dx, y = py + t * dy;
    draw_line_segment(canvas, x, y, x + g.half * nx + g.half_slant * dx, y + g.half * ny + g.half_slant * dy, g.color,
                      g.width);
  }
}

// The frame pixels (bounds inclusive) a barb drawn at frame point (px, py) covers: the box of
// its station, staff and feathers (as draw_barb lays them out) and the strokes' width; none
// when nothing is drawn.
struct BarbExtent {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::optional<BarbExtent> barb_extent(double px, double py, double u, double v, const BarbGeometry& g) {
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  double speed = std::sqrt(u * u + v * v);
  if (!std::isfinite(speed)) speed = std::hypot(u, v);
  double x0 = px, x1 = px, y0 = py, y1 = py;
  double reach = 3.0;  // the calm circle
  if (speed >= 2.5) {
    const double dx = -u / speed, dy = v / speed, nx = -dy, ny = dx;
    const double L = g.length;
    // The staff's end, the feathers' tips there and at the station (pennants of the fastest
    // winds run back towards it), each leaning by at most the slant.
    const double pts[5][2] = {
        {px + L * dx, py + L * dy},
        {px + L * dx + g.feather * nx + g.slant * dx, py + L * dy + g.feather * ny + g.slant * dy},
        {px + L * dx + g.feather * nx - g.slant * dx, py + L * dy + g.feather * ny - g.slant * dy},
        {px + g.feather * nx, py + g.feather * ny},
        {px - g.base * dx, py - g.base * dy}};
    for (const auto& q : pts) {
      x0 = std::min(x0, q[0]);
      x1 = std::max(x1, q[0]);
      y0 = std::min(y0, q[1]);
      y1 = std::max(y1, q[1]);
    }
    reach = double(g.pennant_width) / 2.0 + 1.0;
  }
  return BarbExtent{std::int64_t(std::floor(x0 - reach)), std::int64_t(std::floor(y0 - reach)),
                    std::int64_t(std::ceil(x1 + reach)), std::int64_t(std::ceil(y1 + reach))};
}

// Whether the whole barb drawn at frame point (px, py) lies on the clip mask. Without a mask
// every barb does.
bool barb_on_mask(const RgbaCanvas* clip, double px, double py, double u, double v, const BarbGeometry& g) {
  if (clip == nullptr) return true;
  const std::optional<BarbExtent> e = barb_extent(px, py, u, v, g);
  if (!e) return true;  // nothing is drawn
  return clip_mask_covers(clip, e->x0, e->y0, e->x1, e->y1);
}

// The canvas box round the barb drawn at frame point (px, py); none when nothing is drawn.
std::optional<TextBox> barb_bounds(const MapLayout& layout, double px, double py, double u, double v,
                                   const BarbGeometry& g) {
  const std::optional<BarbExtent> e = barb_extent(px, py, u, v, g);
  if (!e) return std::nullopt;
  const std::int64_t mx = layout.map_x, my = layout.map_y;
  // A pixel more each way: the strokes' soft edges.
  return TextBox{e->x0 + mx - 1, e->y0 + my - 1, e->x1 + mx + 2, e->y1 + my + 2};
}

// The canvas pixels the barb drawn at frame point (px, py) inks, drawn as the map draws it (an
// integer shift keeps its strokes' soft edges as they are); none when nothing is drawn.
std::optional<InkShape> barb_ink(const MapLayout& layout, double px, double py, double u, double v,
                                 const BarbGeometry& g) {
  const std::optional<TextBox> b = barb_bounds(layout, px, py, u, v, g);
  if (!b) return std::nullopt;
  const std::int64_t w = b->x1 - b->x0, h = b->y1 - b->y0;
  // A barb larger than any map is taken as inking its whole box.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return InkShape{*b, {}};
  RgbaCanvas scratch{std::uint32_t(w), std::uint32_t(h)};
  draw_barb(scratch, px + double(layout.map_x - b->x0), py + double(layout.map_y - b->y0), u, v, g);
  InkShape shape{*b, std::vector<std::uint8_t>(std::size_t(w * h), 0)};
  for (std::size_t k = 0; k < shape.ink.size(); ++k) shape.ink[k] = scratch.pixels[k * 4 + 3] != 0 ? 1 : 0;
  return shape;
}

// Whether the barb drawn at frame point (px, py) keeps off every text taken on the canvas but
// the contour labels and H/L marks (which break a barb where it meets their glyphs and halo, as
// they break the lines): no such text's box holds a pixel of its strokes (the box round them
// may meet one).
bool barb_clear_of_texts(const TextBoxRecord* texts, const MapLayout& layout, double px, double py, double u, double v,
                         const BarbGeometry& g) {
  if (texts == nullptr || texts->taken().empty()) return true;
  const std::optional<TextBox> b = barb_bounds(layout, px, py, u, v, g);
  if (!b) return true;
  const auto leaves_barbs_out = [](const TakenText& t) {
    return t.kind != TextKind::ContourLabel && t.kind != TextKind::Extremum;
  };
  const auto& taken = texts->taken();
  if (std::none_of(taken.begin(), taken.end(),
                   [&](const TakenText& t) { return leaves_barbs_out(t) && t.box.meets(*b); }))
    return true;
  const std::optional<InkShape> ink = barb_ink(layout, px, py, u, v, g);
  return !ink || std::none_of(taken.begin(), taken.end(),
                              [&](const TakenText& t) { return leaves_barbs_out(t) && ink->meets(t.box); });
}

// Whether grid point (i, j) lies inside the drawn cells: all four cells round it have their
// corners placed on the frame, so the fill covers every side of it. A point on the grid's
// outer rows and columns, or beside a cell cut by the frame's edge, stands on the data's edge.
bool placed_all_round(std::span<const ProjectedPixel> pixels, std::size_t nx, std::size_t ny, std::size_t i,
                      std::size_t j) {
  if (i == 0 || j == 0 || i + 1 >= nx || j + 1 >= ny) return false;
  for (std::size_t r = j - 1; r <= j + 1; ++r)
    for (std::size_t c = i - 1; c <= i + 1; ++c)
      if (r * nx + c >= pixels.size() || !pixel_at(pixels, r * nx + c)) return false;
  return true;
}

// Visits the barbs of the layer that are drawn, wherever a text stands: the frame point of each
// and its wind.
template <class Visit>
void for_each_barb_site(const MapLayout& layout, const BarbLayerState& layer, PixelTable pixels, const RgbaCanvas* clip,
                        const BarbGeometry& g, Visit&& visit) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx == 0 || ny == 0) return;
  const std::size_t sx = std::max<std::uint64_t>(layer.style.stride_x, 1);
  const std::size_t sy = std::max<std::uint64_t>(layer.style.stride_y, 1);
  const double W = double(layout.map_w), H = double(layout.map_h);
  const double cols = double(std::max<std::size_t>(nx - 1, 1)), rows = double(std::max<std::size_t>(ny - 1, 1));
  const std::size_t values = std::min(layer.u.size(), layer.v.size());
  for (std::size_t j = 0; j < ny; j += sy) {
    for (std::size_t i = 0; i < nx; i += sx) {
      const std::size_t k = j * nx + i;
      if (k >= values) return;  // rows further down lie beyond the lists too
      FramePoint p;
      if (pixels) {
        if (k >= pixels->size()) continue;
        const auto at = pixel_at(*pixels, k);
        if (!at || !(at->x >= 0.0 && at->x < W && at->y >= 0.0 && at->y < H)) continue;
        if (!placed_all_round(*pixels, nx, ny, i, j)) continue;
        p = *at;
      } else {
        p = {double(i) / cols * (W - 1.0), (1.0 - double(j) / rows) * (H - 1.0)};
      }
      if (!clip_mask_allows(clip, p.x, p.y)) continue;
      if (!(p.x >= g.margin && p.x <= W - 1.0 - g.margin && p.y >= g.margin && p.y <= H - 1.0 - g.margin)) continue;
      const ProjectedPoint w = wind_at(layer, k);
      // A barb whose staff or feathers would reach past the drawn data, at any edge of the
      // grid, is left out whole rather than drawn over the white.
      if (!barb_on_mask(clip, p.x, p.y, w.x, w.y, g)) continue;
      visit(p, w);
      if (sx > nx - i) break;
    }
    if (sy > ny - j) break;
  }
}

void draw_barb_layer(RgbaCanvas& canvas, const MapLayout& layout, const BarbLayerState& layer, PixelTable pixels,
                     const RgbaCanvas* clip, const TextBoxRecord* texts) {
  const BarbGeometry g = barb_geometry(layer.style);
  for_each_barb_site(layout, layer, pixels, clip, g, [&](FramePoint p, ProjectedPoint w) {
    if (!barb_clear_of_texts(texts, layout, p.x, p.y, w.x, w.y, g)) return;
    draw_barb(canvas, p.x + double(layout.map_x), p.y + double(layout.map_y), w.x, w.y, g);
  });
}

// How the grid lies on the canvas at one position: the canvas displacement of one
// column (cx, cy) and of one row (rx, ry) there, canvas y growing down, and their
// determinant. Taken from the derivatives of the bilinear mapping of
// grid_position_to_canvas in the cell holding the position (the cell before it on
// the last column or row); where they cannot be had, one pixel each with rows
// running up.
struct GridAxes {
  double cx = 1.0, cy = 0.0, rx = 0.0, ry = -1.0;
  double det = -1.0;
};

GridAxes with_det(GridAxes g) {
  g.det = g.cx * g.ry - g.rx * g.cy;
  if (!(std::abs(g.det) > 0.0) || !std::isfinite(g.det)) {
    g = {};
    g.det = g.cx * g.ry - g.rx * g.cy;
  }
  return g;
}

// Without pixel positions the grid is stretched over the frame, row 0 at the
// bottom: the same axes everywhere.
GridAxes stretched_axes(std::size_t nx, std::size_t ny, const MapLayout& layout) {
  const double w = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
  const double h = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
  return with_det(
      {w / double(std::max<std::size_t>(nx, 2) - 1), 0.0, 0.0, -h / double(std::max<std::size_t>(ny, 2) - 1)});
}

FramePoint stretched_point(double gx, double gy, std::size_t nx, std::size_t ny, const MapLayout& layout) {
  const double w = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
  const double h = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
  const double cols = double(std::max<std::size_t>(nx, 2) - 1), rows = double(std::max<std::size_t>(ny, 2) - 1);
  return FramePoint{double(layout.map_x) + w * gx / cols, double(layout.map_y) + h * (1.0 - gy / rows)};
}

// The grid cell holding a position: its corner columns and rows (the last column
// or row is its own neighbour) and the position's fractions from its first corner.
struct GridCell {
  std::size_t i = 0, j = 0, i1 = 0, j1 = 0;
  double fx = 0.0, fy = 0.0;
};

GridCell grid_cell(double gx, double gy, std::size_t nx, std::size_t ny) {
  GridCell c;
  c.i = cell_index(gx, nx);
  c.j = cell_index(gy, ny);
  c.i1 = std::min(c.i + 1, nx - 1);
  c.j1 = std::min(c.j + 1, ny - 1);
  c.fx = gx - double(c.i);
  c.fy = gy - double(c.j);
  return c;
}

// The placed corners (i, j), (i1, j), (i1, j1), (i, j1) of a cell, or none.
struct CellCorners {
  FramePoint a, b, c, d;
};

std::optional<CellCorners> cell_corners(std::span<const ProjectedPixel> pixels, std::size_t nx, std::size_t i,
                                        std::size_t j, std::size_t i1, std::size_t j1) {
  const auto a = pixel_at(pixels, j * nx + i), b = pixel_at(pixels, j * nx + i1);
  const auto c = pixel_at(pixels, j1 * nx + i1), d = pixel_at(pixels, j1 * nx + i);
  if (!a || !b || !c || !d) return std::nullopt;
  return CellCorners{*a, *b, *c, *d};
}

// The bilinear blend of a well-shaped cell's corners at (fx, fy), on the canvas.
std::optional<FramePoint> blended_point(const std::optional<CellCorners>& k, double fx, double fy,
                                        const MapLayout& layout) {
  if (!k || !cell_is_well_shaped(k->a, k->b, k->c, k->d)) return std::nullopt;
  const FramePoint top{k->a.x + fx * (k->b.x - k->a.x), k->a.y + fx * (k->b.y - k->a.y)};
  const FramePoint bottom{k->d.x + fx * (k->c.x - k->d.x), k->d.y + fx * (k->c.y - k->d.y)};
  return FramePoint{top.x + fy * (bottom.x - top.x) + double(layout.map_x),
                    top.y + fy * (bottom.y - top.y) + double(layout.map_y)};
}

// The derivatives of the blend over a cell whose four corners are placed.
GridAxes blend_axes(const CellCorners& k, double fx, double fy) {
  return with_det(
      {(1.0 - fy) * (k.b.x - k.a.x) + fy * (k.c.x - k.d.x), (1.0 - fy) * (k.b.y - k.a.y) + fy * (k.c.y - k.d.y),
       (1.0 - fx) * (k.d.x - k.a.x) + fx * (k.c.x - k.b.x), (1.0 - fx) * (k.d.y - k.a.y) + fx * (k.c.y - k.b.y)});
}

// Where a streamline stands: its cell, its canvas point and the grid's axes there.
struct StreamPosition {
  GridCell cell;
  FramePoint point;
  GridAxes axes;
};

// The position at (gx, gy), none where grid_position_to_canvas has no point. With
// pixel positions (a table covering the grid) one fetch of the cell's corners gives
// both the point and the axes, except on the last column or row, whose axes are
// those of the cell before.
std::optional<StreamPosition> stream_position(double gx, double gy, std::size_t nx, std::size_t ny,
                                              const MapLayout& layout, PixelTable pixels, const GridAxes& stretched) {
  StreamPosition s;
  s.cell = grid_cell(gx, gy, nx, ny);
  if (!pixels) {
    s.point = stretched_point(gx, gy, nx, ny, layout);
    s.axes = stretched;
    return s;
  }
  const GridCell& c = s.cell;
  const auto corners = cell_corners(*pixels, nx, c.i, c.j, c.i1, c.j1);
  const auto point = blended_point(corners, c.fx, c.fy, layout);
  if (!point) return std::nullopt;
  s.point = *point;
  if (nx < 2 || ny < 2) return s;  // one pixel each, as GridAxes starts
  if (c.i1 == c.i + 1 && c.j1 == c.j + 1) {
    s.axes = blend_axes(*corners, std::clamp(c.fx, 0.0, 1.0), std::clamp(c.fy, 0.0, 1.0));
    return s;
  }
  const std::size_t i = std::min(c.i, nx - 2), j = std::min(c.j, ny - 2);
  if (const auto before = cell_corners(*pixels, nx, i, j, i + 1, j + 1))
    s.axes = blend_axes(*before, std::clamp(gx - double(i), 0.0, 1.0), std::clamp(gy - double(j), 0.0, 1.0));
  return s;
}

}  // namespace

std::optional<FramePoint> grid_position_to_canvas(double gx, double gy, std::size_t nx, std::size_t ny,
                                                  const MapLayout& layout, PixelTable pixels) {
  if (!pixels) return stretched_point(gx, gy, nx, ny, layout);
  const auto n = grid_points(nx, ny);
  if (nx == 0 || ny == 0 || !n || pixels->size() < *n) return std::nullopt;
  const GridCell c = grid_cell(gx, gy, nx, ny);
  return blended_point(cell_corners(*pixels, nx, c.i, c.j, c.i1, c.j1), c.fx, c.fy, layout);
}

void trace_streamline(RgbaCanvas& canvas, const MapLayout& layout, const StreamlineLayerState& layer, PixelTable pixels,
                      const RgbaCanvas* clip, double gx, double gy, double direction) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  const StreamlineStyle& style = layer.style;
  const auto n = grid_points(nx, ny);
  if (style.max_steps == 0 || nx == 0 || ny == 0 || !n || layer.u.size() < *n || layer.v.size() < *n) return;
  if (pixels && pixels->size() < *n) return;
  const GridAxes stretched = stretched_axes(nx, ny, layout);
  auto at = stream_position(gx, gy, nx, ny, layout, pixels, stretched);
  if (!at) return;
  const double last_col = double(nx - 1), last_row = double(ny - 1);
  const double advance = direction * style.step;
  // A step is a fraction of a cell, so a line stays in a cell for a few steps: the corners'
  // winds (a turn each, where the layer turns them) are read again only in a new cell.
  std::size_t cell_k00 = SIZE_MAX, cell_k11 = SIZE_MAX;
  ProjectedPoint w00{}, w10{}, w01{}, w11{};
  for (std::uint64_t steps = 0; steps < style.max_steps && std::isfinite(gx) && std::isfinite(gy); ++steps) {
    const GridCell& c = at->cell;
    const std::size_t k00 = c.j * nx + c.i, k10 = c.j * nx + c.i1, k01 = c.j1 * nx + c.i, k11 = c.j1 * nx + c.i1;
    // Scaled in single precision (and turned into the frame's axes where the
    // layer turns them, each corner at its own point), then widened: the blend
    // is worked in double.
    if (k00 != cell_k00 || k11 != cell_k11) {
      w00 = wind_at(layer, k00);
      w10 = wind_at(layer, k10);
      w01 = wind_at(layer, k01);
      w11 = wind_at(layer, k11);
      cell_k00 = k00;
      cell_k11 = k11;
    }
    const double u00 = w00.x, u10 = w10.x, u01 = w01.x, u11 = w11.x;
    const double v00 = w00.y, v10 = w10.y, v01 = w01.y, v11 = w11.y;
    if (!std::isfinite(u00) || !std::isfinite(u10) || !std::isfinite(u01) || !std::isfinite(u11) ||
        !std::isfinite(v00) || !std::isfinite(v10) || !std::isfinite(v01) || !std::isfinite(v11))
      return;
    const double fx = c.fx, fy = c.fy;
    const double ut = u00 + fx * (u10 - u00), ub = u01 + fx * (u11 - u01);
    const double vt = v00 + fx * (v10 - v00), vb = v01 + fx * (v11 - v01);
    const double wu = ut + fy * (ub - ut), wv = vt + fy * (vb - vt);
    const double speed = std::sqrt(wu * wu + wv * wv);
    if (!std::isfinite(speed) || speed < style.min_speed) return;
    // The winds lie in the frame's plane as the barbs draw them: u to the
    // right, v up the canvas. The step in grid cells that moves that way on the
    // canvas is the inverse of the grid's local mapping applied to the wind,
    // whichever way rows are stored and however the grid's axes turn or stretch
    // under the frame; it is `step` cells long.
    const GridAxes& g = at->axes;
    const double cu = (g.ry * wu + g.rx * wv) / g.det, cv = -(g.cy * wu + g.cx * wv) / g.det;
    const double cells = std::sqrt(cu * cu + cv * cv);
    if (!(cells > 0.0) || !std::isfinite(cells)) return;
    gx += cu / cells * advance;
    gy += cv / cells * advance;
    if (gx < 0.0 || gx > last_col || gy < 0.0 || gy > last_row) return;
    const auto next = stream_position(gx, gy, nx, ny, layout, pixels, stretched);
    if (!next) return;
    if (inside_frame(layout, at->point, clip) && inside_frame(layout, next->point, clip))
      draw_line_segment(canvas, at->point.x, at->point.y, next->point.x, next->point.y, style.color, style.width);
    at = next;
  }
}

void draw_streamline_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const StreamlineLayerState> layers,
                            PixelTable pixels, const RgbaCanvas* clip) {
  for (const StreamlineLayerState& layer : layers) {
    const std::size_t nx = layer.nx, ny = layer.ny;
    if (nx <= 1 || ny <= 1) continue;
    const std::size_t sx = std::max<std::uint64_t>(layer.style.stride_x, 1);
    const std::size_t sy = std::max<std::uint64_t>(layer.style.stride_y, 1);
    const std::size_t i0 = std::min(nx - 1, sx / 2), j0 = std::min(ny - 1, sy / 2);
    for (std::size_t j = j0; j < ny; j += sy) {
      for (std::size_t i = i0; i < nx; i += sx) {
        trace_streamline(canvas, layout, layer, pixels, clip, double(i), double(j), 1.0);
        trace_streamline(canvas, layout, layer, pixels, clip, double(i), double(j), -1.0);
        if (sx > nx - i) break;
      }
      if (sy > ny - j) break;
    }
  }
}

void draw_wind_barb(RgbaCanvas& canvas, double px, double py, double u, double v, const WindBarbStyle& style) {
  draw_barb(canvas, px, py, u, v, barb_geometry(style));
}

std::vector<InkShape> wind_barb_inks(const MapLayout& layout, std::span<const BarbLayerState> layers, PixelTable pixels,
                                     const RgbaCanvas* clip) {
  std::vector<InkShape> out;
  for (const BarbLayerState& layer : layers) {
    const BarbGeometry g = barb_geometry(layer.style);
    for_each_barb_site(layout, layer, pixels, clip, g, [&](FramePoint p, ProjectedPoint w) {
      if (std::optional<InkShape> ink = barb_ink(layout, p.x, p.y, w.x, w.y, g)) out.push_back(std::move(*ink));
    });
  }
  return out;
}

void draw_wind_barb_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const BarbLayerState> layers,
                           PixelTable pixels, const RgbaCanvas* clip, const TextBoxRecord* texts) {
  for (const BarbLayerState& layer : layers) draw_barb_layer(canvas, layout, layer, pixels, clip, texts);
}

void draw_wind_layers(RgbaCanvas& canvas, const MapLayout& layout, const MapRenderState& state, PixelTable pixels,
                      const RgbaCanvas* clip) {
  draw_streamline_layers(canvas, layout, state.streamline_layers, pixels, clip);
  draw_wind_barb_layers(canvas, layout, state.barb_layers, pixels, clip);
}

}  // namespace velmor::render
