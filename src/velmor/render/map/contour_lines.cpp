#include "velmor/render/map/contour_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

double edge_length(FramePoint a, FramePoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

FramePoint lerp(FramePoint a, FramePoint b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

// Where grid point (col, row) lies without a pixel table: the grid spread evenly over the
// frame, row 0 at the bottom.
FramePoint spread_point(const MapLayout& layout, std::size_t nx, std::size_t ny, std::size_t col, std::size_t row) {
  const double w = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
  const double h = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
  const double cols = double(std::max<std::size_t>(nx - 1, 1));
  const double rows = double(std::max<std::size_t>(ny - 1, 1));
  return {w * double(col) / cols, h * (1.0 - double(row) / rows)};
}

bool is_major(const ContourStyle& style, std::size_t level_index) {
  return style.major_every && *style.major_every != 0 && level_index % *style.major_every == 0;
}

bool is_minor(const ContourStyle& style, std::size_t level_index) {
  return style.major_every && *style.major_every != 0 && level_index % *style.major_every != 0;
}

std::uint32_t line_width(const ContourStyle& style, std::size_t level_index) {
  const std::uint32_t w = std::max<std::uint32_t>(style.width, 1);
  if (!is_major(style, level_index)) return w;
  if (style.major_width) return std::max<std::uint32_t>(*style.major_width, 1);
  return w == std::numeric_limits<std::uint32_t>::max() ? w : w + 1;
}

// Large frames get smaller-scaled labels at the next size step, with a
// wider halo.
bool large_frame(const MapLayout& layout) { return layout.map_w >= 1100 || layout.map_h >= 700; }

// A corner at the level whose two neighbours lie below puts both crossings of
// its edges on itself: a segment of no length, which is dropped (and a saddle
// whose two high corners both sit at the level would draw the same diagonal
// twice). None when no segment is left.
std::optional<CellCrossings> without_empty_segments(CellCrossings c) {
  const auto same = [](FramePoint a, FramePoint b) { return a.x == b.x && a.y == b.y; };
  if (c.count == 4) {
    const auto& p = c.points;
    if (same(p[0], p[1]) || (same(p[0], p[3]) && same(p[1], p[2]))) {
      c.points = {p[2], p[3], {}, {}};
      c.count = 2;
    } else if (same(p[2], p[3])) {
      c.count = 2;
    }
  }
  if (c.count < 2 || same(c.points[0], c.points[1])) return std::nullopt;
  return c;
}

// The segments of a cell the frame's edge cuts, each cut to the frame
// [0, w] x [0, h] (Liang-Barsky); those wholly off it are dropped.
CellCrossings cut_to_frame(const CellCrossings& c, double w, double h) {
  CellCrossings out;
  for (int s = 0; s + 1 < c.count; s += 2) {
    const FramePoint a = c.points[s], b = c.points[s + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x, w - a.x, a.y, h - a.y};
    double t0 = 0.0, t1 = 1.0;
    bool off = false;
    for (int k = 0; k < 4 && !off; ++k) {
      if (p[k] == 0.0) {
        off = q[k] < 0.0;
        continue;
      }
      const double r = q[k] / p[k];
      if (p[k] < 0.0) {
        t0 = std::max(t0, r);
      } else {
        t1 = std::min(t1, r);
      }
    }
    if (off || !(t0 <= t1)) continue;
    out.points[out.count++] = t0 > 0.0 ? lerp(a, b, t0) : a;
    out.points[out.count++] = t1 < 1.0 ? lerp(a, b, t1) : b;
  }
  return out;
}

}  // namespace

bool cell_is_well_shaped(FramePoint a, FramePoint b, FramePoint c, FramePoint d) {
  // Edges all shorter than 128 (squares below 128^2 by far more than the
  // rounding of hypot) pass without the four roots; this is nearly every
  // cell of a grid finer than the frame.
  const auto square = [](FramePoint p, FramePoint q) {
    const double dx = q.x - p.x, dy = q.y - p.y;
    return dx * dx + dy * dy;
  };
  constexpr double short_sq = 128.0 * 128.0 * (1.0 - 1e-9);
  if (square(a, b) < short_sq && square(b, c) < short_sq && square(c, d) < short_sq && square(d, a) < short_sq)
    return true;
  const double ab = edge_length(a, b), bc = edge_length(b, c), cd = edge_length(c, d), da = edge_length(d, a);
  if (!std::isfinite(ab) || !std::isfinite(bc) || !std::isfinite(cd) || !std::isfinite(da)) return false;
  const double along = std::max(ab, cd);
  const double across = std::max(bc, da);
  const double largest = std::max(along, across);
  const double smaller = std::min(along, across);
  return !(largest > 128.0 && largest / std::max(smaller, 1e-6) > 10.0);
}

bool contour_cell_corners(const MapLayout& layout, const ContourLayerState& layer,
                          const std::optional<std::span<const ProjectedPixel>>& pixels, std::size_t col,
                          std::size_t row, const FrameEdgePositions* edge, CellCorners& out) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < 2 || ny < 2 || col + 1 >= nx || row + 1 >= ny) return false;
  // Corners A (col, row), B (col + 1, row), C (col + 1, row + 1), D (col, row + 1).
  const std::size_t cell = row * nx + col;
  const std::size_t index[4] = {cell, cell + 1, cell + nx + 1, cell + nx};
  if (index[2] >= layer.value_count()) return false;

  std::array<FramePoint, 4>& corner = out.points;
  out.cut = false;  // the frame's edge cuts the cell
  if (pixels) {
    int placed = 0;
    for (int k = 0; k < 4; ++k) {
      if (index[k] >= pixels->size()) return false;
      ProjectedPixel p = (*pixels)[index[k]];
      if (p.valid()) {
        ++placed;
      } else {
        if (edge == nullptr) return false;
        p = edge->at(index[k]);
        if (!p.valid()) return false;
        out.cut = true;
      }
      corner[k] = {p.px, p.py};
    }
    if (placed == 0) return false;
    if (!cell_is_well_shaped(corner[0], corner[1], corner[2], corner[3])) return false;
  } else {
    const std::size_t cc[4] = {col, col + 1, col + 1, col};
    const std::size_t rr[4] = {row, row, row + 1, row + 1};
    for (int k = 0; k < 4; ++k) corner[k] = spread_point(layout, nx, ny, cc[k], rr[k]);
  }

  for (int k = 0; k < 4; ++k) out.values[k] = layer.value(index[k]);
  return true;
}

std::optional<CellCrossings> corner_crossings(const MapLayout& layout, const CellCorners& corners, double level) {
  const std::array<FramePoint, 4>& corner = corners.points;
  const std::array<double, 4>& value = corners.values;
  // A value at or above the level lies above it, so an edge is crossed only
  // where exactly one end is above: an edge whose ends both equal the level is
  // not crossed, and a corner at the level belongs to the high side. A cell
  // then has 0, 2 or 4 crossings, never 3.
  CellCrossings out;
  for (int e = 0; e < 4; ++e) {
    const int k1 = e, k2 = (e + 1) % 4;
    const double s1 = value[k1], s2 = value[k2];
    if (!std::isfinite(s1) || !std::isfinite(s2)) continue;
    if ((s1 >= level) == (s2 >= level)) continue;
    const double t = std::abs(s2 - s1) < 1e-12 ? 0.5 : (level - s1) / (s2 - s1);
    out.points[out.count++] = lerp(corner[k1], corner[k2], t);
  }
  if (corners.cut) {
    const double w = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
    const double h = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
    out = cut_to_frame(out, w, h);
  }
  return without_empty_segments(out);
}

std::optional<CellCrossings> contour_cell_crossings(const MapLayout& layout, const ContourLayerState& layer,
                                                    const std::optional<std::span<const ProjectedPixel>>& pixels,
                                                    std::size_t cell, double level, const FrameEdgePositions* edge) {
  const std::size_t nx = std::max<std::size_t>(layer.nx, 1);
  CellCorners corners;
  if (!contour_cell_corners(layout, layer, pixels, cell % nx, cell / nx, edge, corners)) return std::nullopt;
  return corner_crossings(layout, corners, level);
}

LevelStroke level_stroke(const ContourStyle& style, std::size_t level_index) {
  return {line_width(style, level_index), style.pattern == LinePattern::Dashed, !is_minor(style, level_index)};
}

void draw_contour_cell(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                       std::size_t level_index, double level, const CellCrossings& crossings, const RgbaCanvas* clip,
                       LevelLabelState& labels, LabelRegistry& registry) {
  draw_contour_cell(canvas, layout, layer, level_index, level, crossings, clip, labels, registry,
                    level_stroke(layer.style, level_index));
}

namespace {

// One segment of draw_contour_cell, drawn by `draw(x0, y0, x1, y1)` (canvas coordinates) when
// the clip mask lets it through at one of five points along it, and offered to the label placer.
template <class Draw>
void draw_segment_with(const MapLayout& layout, const ContourLayerState& layer, std::size_t level_index, double level,
                       FramePoint a, FramePoint b, const RgbaCanvas* clip, LevelLabelState& labels,
                       LabelRegistry& registry, const LevelStroke& stroke, Draw&& draw) {
  if (clip) {
    bool seen = false;
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const FramePoint p = lerp(a, b, t);
      if (clip_mask_allows(clip, p.x, p.y)) {
        seen = true;
        break;
      }
    }
    if (!seen) return;
  }
  const double ox = double(layout.map_x), oy = double(layout.map_y);
  draw(a.x + ox, a.y + oy, b.x + ox, b.y + oy);
  // The placer's own first test, asked here so that most segments skip the call.
  if (stroke.labelled && labels.labels && labels.placed.size() < labels.max_labels)
    place_contour_labels(layout, layer, level_index, level, a, b, labels, registry, clip);
}

}  // namespace

void draw_contour_cell(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                       std::size_t level_index, double level, const CellCrossings& crossings, const RgbaCanvas* clip,
                       LevelLabelState& labels, LabelRegistry& registry, const LevelStroke& stroke) {
  const int segments = crossings.count == 4 ? 2 : 1;
  for (int s = 0; s < segments; ++s)
    draw_segment_with(layout, layer, level_index, level, crossings.points[2 * s], crossings.points[2 * s + 1], clip,
                      labels, registry, stroke, [&](double x0, double y0, double x1, double y1) {
                        draw_segment_dashed(canvas, x0, y0, x1, y1, layer.style.color, stroke.width, stroke.dashed);
                      });
}

void draw_contour_level(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                        std::size_t level_index, std::span<const ContourSegment> segments, const RgbaCanvas* clip,
                        LevelLabelState& labels, LabelRegistry& registry) {
  const LevelStroke stroke = level_stroke(layer.style, level_index);
  const double level = layer.levels[level_index];
  LineSegmentBatch batch(canvas);
  constexpr std::size_t ahead = 16;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    // The clip mask's pixel under a later segment's first end is asked for from memory now.
    if (clip && k + ahead < segments.size()) {
      const FramePoint p = segments[k + ahead].a;
      if (p.x >= 0.0 && p.y >= 0.0 && p.x < double(clip->width) && p.y < double(clip->height))
        __builtin_prefetch(clip->pixels.data() + clip->byte_offset(std::uint32_t(p.x), std::uint32_t(p.y)));
    }
    draw_segment_with(layout, layer, level_index, level, segments[k].a, segments[k].b, clip, labels, registry, stroke,
                      [&](double x0, double y0, double x1, double y1) {
                        batch.draw_dashed(x0, y0, x1, y1, layer.style.color, stroke.width, stroke.dashed);
                      });
  }
}

double label_min_segment(const MapLayout& layout, const ContourLayerState& layer,
                         std::optional<std::span<const ProjectedPixel>> pixels) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < 2 || ny < 2) return 2.0;
  std::vector<double> edges;
  constexpr std::size_t samples = 9;
  for (std::size_t a = 0; a < samples; ++a) {
    const std::size_t row = (ny - 2) * a / (samples - 1);
    for (std::size_t b = 0; b < samples; ++b) {
      const std::size_t col = (nx - 2) * b / (samples - 1);
      FramePoint c[3];
      const std::size_t index[3] = {row * nx + col, row * nx + col + 1, (row + 1) * nx + col};
      bool placed = true;
      for (int k = 0; k < 3 && placed; ++k) {
        if (pixels) {
          placed = index[k] < pixels->size() && (*pixels)[index[k]].valid();
          if (placed) c[k] = {(*pixels)[index[k]].px, (*pixels)[index[k]].py};
        } else {
          c[k] = spread_point(layout, nx, ny, index[k] % nx, index[k] / nx);
        }
      }
      if (!placed) continue;
      const double e = std::min(edge_length(c[0], c[1]), edge_length(c[0], c[2]));
      if (std::isfinite(e)) edges.push_back(e);
    }
  }
  if (edges.empty()) return 2.0;
  std::nth_element(edges.begin(), edges.begin() + edges.size() / 2, edges.end());
  return std::min(2.0, 0.5 * edges[edges.size() / 2]);
}

void place_contour_labels(const MapLayout& layout, const ContourLayerState& layer, std::size_t level_index,
                          double level, FramePoint start, FramePoint end, LevelLabelState& labels,
                          LabelRegistry& registry, const RgbaCanvas* clip) {
  if (is_minor(layer.style, level_index) || !labels.labels || labels.placed.size() >= labels.max_labels) return;
  // Most segments are far shorter than the threshold: their squared length settles it
  // without the root.
  const double dx = end.x - start.x, dy = end.y - start.y;
  if (dx * dx + dy * dy < 0.9975 * labels.min_segment * labels.min_segment) return;
  if (!(edge_length(start, end) > labels.min_segment)) return;
  const FramePoint m = lerp(start, end, 0.5);
  for (const FramePoint& p : labels.placed) {
    const double dx = p.x - m.x, dy = p.y - m.y;
    if (dx * dx + dy * dy < labels.min_spacing_sq) return;
  }

  const bool large = large_frame(layout);
  const std::uint32_t step = large ? 2 : 1;
  const float scale = large ? 0.78f : 1.0f;
  if (!labels.text) {
    LevelLabelState::Text t{format_label_value(level)};
    t.width = text_width(t.text, step, scale, false);
    t.height = text_line_height(step, scale, false);
    // The label is drawn bold: its box holds the bold ink, which runs wider than the regular
    // weight the label is centred by.
    t.bold_width = std::max<std::int64_t>(t.width, text_width(t.text, step, scale, true));
    // A glyph's width of room is kept from the ink of a text beside it (the padding counts),
    // so that two numbers never read as one.
    t.space = std::max<std::int64_t>(std::int64_t(text_width("0", step, scale, false)) - 4, 0);
    labels.text = std::move(t);
  }
  const std::int64_t tw = labels.text->width;
  const std::int64_t th = labels.text->height;
  if (tw <= 0 || th <= 0) return;

  const std::int64_t x = std::int64_t(saturate_cast<std::int32_t>(std::trunc(double(layout.map_x) + m.x))) - tw / 2;
  const std::int64_t y = std::int64_t(saturate_cast<std::int32_t>(std::trunc(double(layout.map_y) + m.y))) - th / 2;
  const std::int64_t right = x + labels.text->bold_width, bottom = y + th;
  const std::int64_t map_x = layout.map_x, map_y = layout.map_y;
  if (y < map_y + 2 || x < map_x + 2 || bottom > map_y + std::int64_t(layout.map_h) - 3 ||
      right > map_x + std::int64_t(layout.map_w) - 3)
    return;

  const LabelBox padded{saturate_cast<std::int32_t>(x - 4), saturate_cast<std::int32_t>(right + 4),
                        saturate_cast<std::int32_t>(y - 4), saturate_cast<std::int32_t>(bottom + 4)};
  for (const LabelBox& b : registry.boxes)
    if (padded.x0 <= b.x1 && b.x0 <= padded.x1 && padded.y0 <= b.y1 && b.y0 <= padded.y1) return;
  // The mask is tested on the padded box, which holds the halo and the bold strokes.
  if (!clip_mask_covers(clip, x - 4 - map_x, y - 4 - map_y, right + 4 - map_x, bottom + 4 - map_y)) return;
  // Where a place name, a mark or another text stands, the label waits for a later piece of
  // its line.
  const std::int64_t space = labels.text->space;
  const TextBox box{padded.x0, padded.y0, std::int64_t(padded.x1) + 1, std::int64_t(padded.y1) + 1};
  if (registry.texts != nullptr && !registry.texts->take_if_free(box, TextKind::ContourLabel, labels.text->text, space))
    return;
  registry.boxes.push_back(padded);
  registry.pending.push_back({labels.text->text, saturate_cast<std::int32_t>(x), saturate_cast<std::int32_t>(y),
                              (layer.style.color & 0x00FFFFFFu) | 0xFF000000u, pack_rgba(255, 255, 255, 248),
                              large ? 2 : 1, step, scale, true, box});
  labels.placed.push_back(m);
}

}  // namespace velmor::render
