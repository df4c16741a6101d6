#include "velmor/render/raster/polygon_fill.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"

namespace velmor::render {
namespace {

// One polygon edge that is not horizontal, from its lower to its upper y.
struct Edge {
  double y_lo, y_hi;
  double x_at_lo;
  double dx_dy;
};

// Insertion sort for the few crossings of a typical row, the library sort
// for many.
void sort_crossings(std::vector<double>& xs) {
  if (xs.size() > 20) {
    std::sort(xs.begin(), xs.end());
    return;
  }
  for (std::size_t i = 1; i < xs.size(); ++i) {
    const double v = xs[i];
    std::size_t j = i;
    for (; j > 0 && xs[j - 1] > v; --j) xs[j] = xs[j - 1];
    xs[j] = v;
  }
}

void add_ring_edges(std::span<const ProjectedXY> ring, std::vector<Edge>& edges) {
  if (ring.size() < 2) return;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto [xa, ya] = ring[i];
    const auto [xb, yb] = ring[(i + 1) % ring.size()];
    if (!std::isfinite(xa) || !std::isfinite(ya) || !std::isfinite(xb) || !std::isfinite(yb)) continue;
    if (std::abs(yb - ya) <= 1e-9) continue;
    const double dx_dy = (xb - xa) / (yb - ya);
    if (ya < yb) {
      edges.push_back({ya, yb, xa, dx_dy});
    } else {
      edges.push_back({yb, ya, xb, dx_dy});
    }
  }
}

}  // namespace

void fill_basemap_polygons(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                           std::span<const PolygonFill> polygons, const LayoutStyle& style,
                           std::optional<PixelRect> clip) {
  if (canvas.width == 0 || canvas.height == 0) return;
  std::int64_t cx0 = 0, cy0 = 0;
  std::int64_t cx1 = std::int64_t(canvas.width) - 1, cy1 = std::int64_t(canvas.height) - 1;
  if (clip) {
    cx0 = std::max<std::int64_t>(clip->x0, 0);
    cy0 = std::max<std::int64_t>(clip->y0, 0);
    cx1 = std::min<std::int64_t>(clip->x1, cx1);
    cy1 = std::min<std::int64_t>(clip->y1, cy1);
  }
  if (cx1 < cx0 || cy1 < cy0) return;
  const double span_x = extent.x_max - extent.x_min;
  const double span_y = extent.y_max - extent.y_min;
  if (!(std::abs(span_x) >= 1e-12) || !(std::abs(span_y) >= 1e-12)) return;
  const double sx = layout.map_w > 1 ? double(layout.map_w - 1) : 0.0;
  const double sy = layout.map_h > 1 ? double(layout.map_h - 1) : 0.0;

  std::vector<ProjectedXY> mapped;
  std::vector<Edge> edges;
  std::vector<double> crossings;
  for (const PolygonFill& polygon : polygons) {
    if (polygon.rings.empty()) continue;
    const std::optional<Rgba> color = basemap_fill_color(style, polygon.role, polygon.color);
    if (!color || alpha_of(*color) == 0) continue;
    const std::uint8_t alpha = alpha_of(*color);

    edges.clear();
    double min_py = INFINITY, max_py = -INFINITY;
    for (const auto& ring : polygon.rings) {
      mapped.clear();
      for (const auto& [x, y] : ring) {
        const double px = double(layout.map_x) + (x - extent.x_min) / span_x * sx;
        const double py = double(layout.map_y) + (1.0 - (y - extent.y_min) / span_y) * sy;
        mapped.emplace_back(px, py);
        if (std::isfinite(py)) {
          min_py = std::min(min_py, py);
          max_py = std::max(max_py, py);
        }
      }
      add_ring_edges(mapped, edges);
    }
    if (!(min_py <= max_py) || max_py < double(cy0)) continue;
    const std::int64_t row0 = std::max(saturate_cast<std::int64_t>(std::floor(min_py)), cy0);
    const std::int64_t row1 = std::min(saturate_cast<std::int64_t>(std::ceil(max_py)), cy1);
    if (row1 < row0) continue;

    // Edges enter the active list in order of their lower y and leave it
    // once a row centre reaches their upper y; the crossings of a row are
    // those of the edges with lower y <= centre < upper y.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y_lo < b.y_lo; });
    std::vector<const Edge*> active;
    std::size_t next_edge = 0;
    for (std::int64_t r = row0; r <= row1; ++r) {
      const double yc = double(r) + 0.5;
      while (next_edge < edges.size() && edges[next_edge].y_lo <= yc) active.push_back(&edges[next_edge++]);
      std::erase_if(active, [yc](const Edge* e) { return !(yc < e->y_hi); });
      if (active.size() < 2) continue;
      crossings.clear();
      for (const Edge* e : active) crossings.push_back(e->x_at_lo + (yc - e->y_lo) * e->dx_dy);
      sort_crossings(crossings);
      for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
        const double a = std::max(crossings[k], double(cx0));
        const double b = std::min(crossings[k + 1], double(cx1));
        const std::int64_t c0 = saturate_cast<std::int64_t>(std::ceil(a));
        const std::int64_t c1 = saturate_cast<std::int64_t>(std::floor(b));
        for (std::int64_t c = c0; c <= c1; ++c) blend_pixel(canvas, std::int32_t(c), std::int32_t(r), *color, alpha);
      }
    }
  }
}

void draw_mask_outline(RgbaCanvas& canvas, std::int32_t offset_x, std::int32_t offset_y, const RgbaCanvas& mask,
                       Rgba color) {
  if (mask.width == 0 || mask.height == 0 || alpha_of(color) == 0) return;
  auto painted = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < std::int64_t(mask.width) && y < std::int64_t(mask.height) &&
           mask.pixels[mask.byte_offset(std::uint32_t(x), std::uint32_t(y)) + 3] != 0;
  };
  for (std::int64_t y = 0; y < std::int64_t(mask.height); ++y) {
    const std::int64_t cy = std::int64_t(offset_y) + y;
    if (cy < 0 || cy >= std::int64_t(canvas.height)) continue;
    for (std::int64_t x = 0; x < std::int64_t(mask.width); ++x) {
      if (!painted(x, y)) continue;
      if (painted(x - 1, y) && painted(x + 1, y) && painted(x, y - 1) && painted(x, y + 1)) continue;
      const std::int64_t cx = std::int64_t(offset_x) + x;
      if (cx < 0 || cx >= std::int64_t(canvas.width)) continue;
      blend_pixel(canvas, std::int32_t(cx), std::int32_t(cy), color, alpha_of(color));
    }
  }
}

}  // namespace velmor::render
