#include "velmor/render/raster/polygon_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    const auto [xb, yb] = ring[i + 1 == ring.size() ? 0 : i + 1];  // no division in the loop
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

// Paints polygons one after the other into the map rectangle, keeping its
// working lists from polygon to polygon.
class PolygonPainter {
 public:
  PolygonPainter(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                 std::optional<PixelRect> clip)
      : canvas_(canvas), layout_(layout), extent_(extent) {
    if (canvas.width == 0 || canvas.height == 0) return;
    cx1_ = std::int64_t(canvas.width) - 1;
    cy1_ = std::int64_t(canvas.height) - 1;
    if (clip) {
      cx0_ = std::max<std::int64_t>(clip->x0, 0);
      cy0_ = std::max<std::int64_t>(clip->y0, 0);
      cx1_ = std::min<std::int64_t>(clip->x1, cx1_);
      cy1_ = std::min<std::int64_t>(clip->y1, cy1_);
    }
    if (cx1_ < cx0_ || cy1_ < cy0_) return;
    span_x_ = extent.x_max - extent.x_min;
    span_y_ = extent.y_max - extent.y_min;
    if (!(std::abs(span_x_) >= 1e-12) || !(std::abs(span_y_) >= 1e-12)) return;
    sx_ = layout.map_w > 1 ? double(layout.map_w - 1) : 0.0;
    sy_ = layout.map_h > 1 ? double(layout.map_h - 1) : 0.0;
    usable_ = true;
  }

  bool usable() const { return usable_; }

  void begin() {
    edges_.clear();
    min_py_ = INFINITY;
    max_py_ = -INFINITY;
  }

  void add_ring(std::span<const ProjectedXY> ring) {
    mapped_.clear();
    for (const auto& [x, y] : ring) {
      const double px = double(layout_.map_x) + (x - extent_.x_min) / span_x_ * sx_;
      const double py = double(layout_.map_y) + (1.0 - (y - extent_.y_min) / span_y_) * sy_;
      mapped_.emplace_back(px, py);
      if (std::isfinite(py)) {
        min_py_ = std::min(min_py_, py);
        max_py_ = std::max(max_py_, py);
      }
    }
    add_ring_edges(mapped_, edges_);
  }

  void paint(Rgba color) {
    if (!(min_py_ <= max_py_) || max_py_ < double(cy0_)) return;
    const std::uint8_t alpha = alpha_of(color);
    const std::int64_t row0 = std::max(saturate_cast<std::int64_t>(std::floor(min_py_)), cy0_);
    const std::int64_t row1 = std::min(saturate_cast<std::int64_t>(std::ceil(max_py_)), cy1_);
    if (row1 < row0) return;

    // The crossings of a row are those of the edges with lower y <= centre
    // < upper y. A polygon of a few rows, or of a few rows and edges (most
    // band pieces and strips are a pixel or two high), tests every edge on
    // every row; a larger one keeps the edges in order of their lower y in
    // an active list, entered when a row centre reaches that y and left once
    // it reaches the upper y.
    const std::uint64_t rows = std::uint64_t(row1 - row0 + 1);
    if (rows <= 3 || rows * edges_.size() <= 64) {
      for (std::int64_t r = row0; r <= row1; ++r) {
        const double yc = double(r) + 0.5;
        crossings_.clear();
        for (const Edge& e : edges_)
          if (e.y_lo <= yc && yc < e.y_hi) crossings_.push_back(e.x_at_lo + (yc - e.y_lo) * e.dx_dy);
        paint_row(r, color, alpha);
      }
      return;
    }
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.y_lo < b.y_lo; });
    active_.clear();
    std::size_t next_edge = 0;
    for (std::int64_t r = row0; r <= row1; ++r) {
      const double yc = double(r) + 0.5;
      while (next_edge < edges_.size() && edges_[next_edge].y_lo <= yc) active_.push_back(&edges_[next_edge++]);
      std::erase_if(active_, [yc](const Edge* e) { return !(yc < e->y_hi); });
      crossings_.clear();
      for (const Edge* e : active_) crossings_.push_back(e->x_at_lo + (yc - e->y_lo) * e->dx_dy);
      paint_row(r, color, alpha);
    }
  }

 private:
  // Every whole column between the crossings of a pair, in sorted order.
  void paint_row(std::int64_t r, Rgba color, std::uint8_t alpha) {
    if (crossings_.size() < 2) return;
    sort_crossings(crossings_);
    for (std::size_t k = 0; k + 1 < crossings_.size(); k += 2) {
      const double a = std::max(crossings_[k], double(cx0_));
      const double b = std::min(crossings_[k + 1], double(cx1_));
      const std::int64_t c0 = saturate_cast<std::int64_t>(std::ceil(a));
      const std::int64_t c1 = saturate_cast<std::int64_t>(std::floor(b));
      if (c1 < c0) continue;
      if (alpha == 255) {
        // Inside the clip, which lies inside the canvas: the colour is
        // written as blend_pixel would write it, without its checks.
        const std::uint8_t px[4] = {red_of(color), green_of(color), blue_of(color), 255};
        std::uint8_t* p = canvas_.pixels.data() + canvas_.byte_offset(std::uint32_t(c0), std::uint32_t(r));
        for (std::int64_t c = c0; c <= c1; ++c, p += 4) std::memcpy(p, px, 4);
      } else {
        for (std::int64_t c = c0; c <= c1; ++c) blend_pixel(canvas_, std::int32_t(c), std::int32_t(r), color, alpha);
      }
    }
  }

  RgbaCanvas& canvas_;
  const MapLayout& layout_;
  const ProjectedExtent& extent_;
  bool usable_ = false;
  std::int64_t cx0_ = 0, cy0_ = 0, cx1_ = 0, cy1_ = 0;
  double span_x_ = 0, span_y_ = 0, sx_ = 0, sy_ = 0;
  double min_py_ = INFINITY, max_py_ = -INFINITY;
  std::vector<ProjectedXY> mapped_;
  std::vector<Edge> edges_;
  std::vector<const Edge*> active_;
  std::vector<double> crossings_;
};

}  // namespace

void fill_basemap_polygons(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                           std::span<const PolygonFill> polygons, const LayoutStyle& style,
                           std::optional<PixelRect> clip) {
  PolygonPainter painter(canvas, layout, extent, clip);
  if (!painter.usable()) return;
  for (const PolygonFill& polygon : polygons) {
    if (polygon.rings.empty()) continue;
    const std::optional<Rgba> color = basemap_fill_color(style, polygon.role, polygon.color);
    if (!color || alpha_of(*color) == 0) continue;
    painter.begin();
    for (const auto& ring : polygon.rings) painter.add_ring(ring);
    painter.paint(*color);
  }
}

void fill_basemap_polygons(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                           const PolygonFillList& polygons, const LayoutStyle& style, std::optional<PixelRect> clip) {
  PolygonPainter painter(canvas, layout, extent, clip);
  if (!painter.usable()) return;
  // A list whose ends run backwards or past their lists draws only what
  // lies within them.
  const std::size_t count = std::min({polygons.ring_ends.size(), polygons.colors.size(), polygons.roles.size()});
  std::size_t ring = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t ring_end = std::min(polygons.ring_ends[p], polygons.point_ends.size());
    const std::size_t first_ring = std::min(ring, ring_end);
    ring = std::max(ring, ring_end);
    if (first_ring == ring_end) continue;
    const std::optional<Rgba> color = basemap_fill_color(style, polygons.roles[p], polygons.colors[p]);
    if (!color || alpha_of(*color) == 0) continue;
    painter.begin();
    for (std::size_t r = first_ring; r < ring_end; ++r) {
      const std::size_t end = std::min(polygons.point_ends[r], polygons.points.size());
      const std::size_t start = std::min(polygons.first_point(r), end);
      painter.add_ring(std::span<const ProjectedXY>(polygons.points).subspan(start, end - start));
    }
    painter.paint(*color);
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
