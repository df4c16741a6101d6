#include "velmor/render/raster/draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/render/raster/draw_lanes.hpp"
#include "velmor/render/raster/saturate.hpp"

namespace velmor::render {
namespace {

// An inclusive pixel box, already cut to the canvas (pixels outside it would
// be skipped one by one anyway; cutting first keeps huge shapes cheap).
struct PixelBox {
  std::int64_t x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// std::floor and std::ceil up to the sign of a zero result, which the integer
// conversions that follow every use drop: the baseline instruction set has no
// rounding instruction, so the library calls cost more than the rest of a short
// segment's set-up. Below 2^52 in magnitude the truncation to an integer is
// exact; anything larger (or NaN) goes to the library.
double floor_of(double v) {
  if (!(std::abs(v) < 4503599627370496.0)) return std::floor(v);
  const double t = double(std::int64_t(v));
  return t > v ? t - 1.0 : t;
}
double ceil_of(double v) {
  if (!(std::abs(v) < 4503599627370496.0)) return std::ceil(v);
  const double t = double(std::int64_t(v));
  return t < v ? t + 1.0 : t;
}

PixelBox padded_box(const RgbaCanvas& canvas, double min_x, double max_x, double min_y, double max_y, double pad) {
  PixelBox b{saturate_cast<std::int32_t>(floor_of(min_x - pad)), saturate_cast<std::int32_t>(ceil_of(max_x + pad)),
             saturate_cast<std::int32_t>(floor_of(min_y - pad)), saturate_cast<std::int32_t>(ceil_of(max_y + pad))};
  b.x0 = std::max<std::int64_t>(b.x0, 0);
  b.y0 = std::max<std::int64_t>(b.y0, 0);
  b.x1 = std::min<std::int64_t>(b.x1, std::int64_t(canvas.width) - 1);
  b.y1 = std::min<std::int64_t>(b.y1, std::int64_t(canvas.height) - 1);
  return b;
}

// std::round of a value known to lie in [0, 2^31), without the library call (the
// baseline instruction set has no rounding instruction): the fraction is exact, and
// halves go up, away from zero.
double round_nonnegative(double v) {
  const double t = double(std::int32_t(v));
  return v - t >= 0.5 ? t + 1.0 : t;
}

// coverage_alpha, inlined into the per-pixel loops.
inline std::uint8_t alpha_of_coverage(double coverage, Rgba color) {
  // round(v) is positive from 0.5 on (NaN fails), and 255 or more from 254.5 on.
  const double v = coverage * double(alpha_of(color));
  if (!(v >= 0.5)) return 0;
  if (v >= 254.5) return 255;
  return std::uint8_t(round_nonnegative(v));
}

// Every pixel of a row may be covered.
struct WholeRows {
  void operator()(double, std::int64_t&, std::int64_t&) const {}
};

// Visits the pixels of the box row by row, cut by `row_cut(centre_y, first, last)` to the
// columns that can be covered, and blends each by the coverage that
// `coverage_at(centre_x, centre_y)` gives.
template <class Coverage, class RowCut = WholeRows>
void paint_box(RgbaCanvas& canvas, const PixelBox& box, Rgba color, Coverage coverage_at, RowCut row_cut = {}) {
  if (box.empty()) return;
  for (std::int64_t y = box.y0; y <= box.y1; ++y) {
    const double py = double(y) + 0.5;
    std::int64_t first = box.x0, last = box.x1;
    row_cut(py, first, last);
    for (std::int64_t x = first; x <= last; ++x) {
      const double c = coverage_at(double(x) + 0.5, py);
      if (!(c > 0.0)) continue;
      // The box lies on the canvas already.
      const std::uint8_t a = alpha_of_coverage(c, color);
      if (a != 0)
        blend_pixel_at(canvas.pixels.data() + canvas.byte_offset(std::uint32_t(x), std::uint32_t(y)), color, a);
    }
  }
}

// Plain Euclidean distance; the dash length alone is measured with hypot.
double distance(double ax, double ay, double bx, double by) {
  const double dx = ax - bx;
  const double dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

bool circle_drawable(double cx, double cy, double radius, Rgba color) {
  return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(radius) && radius > 0.0 && alpha_of(color) != 0;
}

// Blends each pixel of the box by its own alpha (`alphas` row by row, 0 for none).
void blend_box(RgbaCanvas& canvas, const PixelBox& box, Rgba color, const std::uint8_t* alphas) {
  const std::int64_t columns = box.x1 - box.x0 + 1, rows = box.y1 - box.y0 + 1;
  for (std::int64_t j = 0; j < rows; ++j) {
    std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(std::uint32_t(box.x0), std::uint32_t(box.y0 + j));
    const std::uint8_t* a = alphas + j * columns;
    for (std::int64_t k = 0; k < columns; ++k)
      if (a[k] != 0) blend_pixel_at(row + 4 * k, color, a[k]);
  }
}

// The segment's alphas of the whole box worked out at once (`alphas` holds its pixels and 64
// bytes more), and each pixel blended by its own.
void paint_segment_box(RgbaCanvas& canvas, const draw_lanes::SegmentRule& rule, const PixelBox& box, Rgba color,
                       std::uint8_t* alphas) {
  const std::int64_t columns = box.x1 - box.x0 + 1, rows = box.y1 - box.y0 + 1;
  draw_lanes::segment_alphas(rule, box.x0, std::size_t(columns), box.y0, std::size_t(rows), alphas);
  blend_box(canvas, box, color, alphas);
}

// The largest box of a short segment's pixels.
constexpr std::int64_t short_room = 1024;

enum class ShortSegment { Long, Empty, Box };

// A short segment at moderate coordinates whose pixels fit a box at most four wide, as
// draw_line_segment draws it, without the steps a longer one needs: such a box lies inside the
// padded box (the cut of its rows and columns is the tighter), its rows are never cut (their
// reach is a pixel or more), and the alphas of the whole box are worked out at once. Long for
// any other segment; Empty when nothing is drawn; else Box, with the box and the rule of its
// alphas.
inline __attribute__((always_inline)) ShortSegment short_segment(const RgbaCanvas& canvas, double x0, double y0,
                                                                 double x1, double y1, Rgba color, double half,
                                                                 PixelBox& box, draw_lanes::SegmentRule& rule) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  if (!(len2 > 1e-12 && std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1)}) < 1e7))
    return ShortSegment::Long;
  if (alpha_of(color) == 0) return ShortSegment::Empty;
  const double r = half + 0.5 - 1e-3;
  box = {
      std::max<std::int64_t>(std::int64_t(floor_of(std::min(x0, x1) - r - 0.5)) + 1, 0),
      std::min<std::int64_t>(std::int64_t(ceil_of(std::max(x0, x1) + r - 0.5)) - 1, std::int64_t(canvas.width) - 1),
      std::max<std::int64_t>(std::int64_t(floor_of(std::min(y0, y1) - r - 0.5)) + 1, 0),
      std::min<std::int64_t>(std::int64_t(ceil_of(std::max(y0, y1) + r - 0.5)) - 1, std::int64_t(canvas.height) - 1)};
  if (box.empty()) return ShortSegment::Empty;
  const std::int64_t columns = box.x1 - box.x0 + 1, rows = box.y1 - box.y0 + 1;
  if (columns > 4 || columns * rows > short_room) return ShortSegment::Long;
  const double far_sq = (half + 0.5 + 1e-6) * (half + 0.5 + 1e-6) * len2;
  rule = {x0, y0, dx, dy, len2, far_sq, half + 0.5, double(alpha_of(color))};
  return ShortSegment::Box;
}

// draw_line_segment of a short segment; false, drawing nothing, for any other.
bool draw_short_segment(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color, double half) {
  PixelBox box;
  draw_lanes::SegmentRule rule;
  const ShortSegment kind = short_segment(canvas, x0, y0, x1, y1, color, half, box, rule);
  if (kind != ShortSegment::Box) return kind == ShortSegment::Empty;
  std::uint8_t alphas[short_room + 64];
  paint_segment_box(canvas, rule, box, color, alphas);
  return true;
}

// The dashes of draw_segment_dashed, each drawn by `draw(x0, y0, x1, y1)`: a dash pattern
// anchored in the plane.
template <class Draw>
void for_each_dash(double x0, double y0, double x1, double y1, std::uint32_t width, Draw&& draw) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  if (!std::isfinite(len) || !(len > 0.0)) return;
  const double w = double(width);
  const double dash = std::min(18.0, std::max(7.0, 7.0 * w));
  const double gap = std::min(12.0, std::max(4.0, 4.0 * w));
  const double period = dash + gap;
  const double ux = (x1 - x0) / len;
  const double uy = (y1 - y0) / len;
  double phase = std::fmod(x0 * ux + y0 * uy, period);
  if (phase < 0.0) phase += period;
  double s;
  if (dash > phase) {
    const double piece = std::min(len, dash - phase);
    draw(x0, y0, x0 + ux * piece, y0 + uy * piece);
    s = piece + gap;
  } else {
    s = period - phase;
  }
  while (s < len) {
    const double e = std::min(len, s + dash);
    draw(x0 + ux * s, y0 + uy * s, x0 + ux * e, y0 + uy * e);
    s += period;
  }
}

}  // namespace

std::uint8_t coverage_alpha(double coverage, Rgba color) { return alpha_of_coverage(coverage, color); }

void draw_line_segment(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color,
                       std::uint32_t width) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double half = double(std::max<std::uint32_t>(width, 1)) * 0.5;
  if (draw_short_segment(canvas, x0, y0, x1, y1, color, half)) return;
  const double pad = half + 1.0;
  PixelBox box = padded_box(canvas, std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1), pad);
  if (alpha_of(color) == 0) return;
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  const double len = std::sqrt(len2);
  const double reach = (half + 0.5) * len / std::abs(dy);
  const bool moderate = len2 > 1e-12 && std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1)}) < 1e7;
  if (moderate) {
    // A pixel blends only when its coverage gives an alpha of at least 1, that is a
    // coverage of at least 0.5 / 255: its centre lies nearer the segment than
    // half + 0.5 - 0.0019. A centre r = half + 0.5 - 0.001 or more beyond the
    // segment's box in x or in y is no nearer (the rounding of the distance at
    // moderate coordinates is far below the millipixel to spare), so the rows and
    // columns of such centres, most of a short segment's padded box, are left out.
    const double r = half + 0.5 - 1e-3;
    box.x0 = std::max(box.x0, std::int64_t(floor_of(std::min(x0, x1) - r - 0.5)) + 1);
    box.x1 = std::min(box.x1, std::int64_t(ceil_of(std::max(x0, x1) + r - 0.5)) - 1);
    box.y0 = std::max(box.y0, std::int64_t(floor_of(std::min(y0, y1) - r - 0.5)) + 1);
    box.y1 = std::min(box.y1, std::int64_t(ceil_of(std::max(y0, y1) + r - 0.5)) - 1);
    if (box.empty()) return;
  }
  // A centre at least half + 0.5 (and a millionth, far more than the rounding of the
  // cross product at moderate coordinates) from the segment's line is no nearer the
  // segment: uncovered, known without the division and the root.
  const double far_sq = (half + 0.5 + 1e-6) * (half + 0.5 + 1e-6) * len2;
  auto coverage = [&](double px, double py) {
    if (moderate) {
      const double cross = (px - x0) * dy - (py - y0) * dx;
      if (cross * cross >= far_sq) return 0.0;
    }
    double d;
    if (len2 <= 1e-12) {
      d = distance(px, py, x0, y0);
    } else {
      const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0);
      d = distance(px, py, x0 + t * dx, y0 + t * dy);
    }
    return std::clamp(half + 0.5 - d, 0.0, 1.0);
  };
  // A pixel is covered only when its centre is nearer the line through the segment than
  // half + 0.5: on a row, within reach = (half + 0.5) * len / |dy| of where that line
  // crosses it. With a pixel to spare for rounding, the cut leaves every covered pixel in,
  // as long as the coordinates are moderate and the segment is not nearly level (then the
  // whole box is scanned).
  const bool cut = moderate && std::abs(dy) * 1024.0 > len && reach + 2.0 < double(box.x1 - box.x0);
  const double slope = cut ? dx / dy : 0.0;
  const auto row_cut = [&](double py, std::int64_t& first, std::int64_t& last) {
    const double cross = x0 + (py - y0) * slope;
    first = std::max(first, std::int64_t(floor_of(cross - reach - 0.5)) - 1);
    last = std::min(last, std::int64_t(ceil_of(cross + reach - 0.5)) + 1);
  };
  if (!moderate) return paint_box(canvas, box, color, coverage);
  // At moderate coordinates the coverage is worked out in vector lanes, the same operations as
  // `coverage` and coverage_alpha one pixel at a time: a small box (a short segment's) all at
  // once, a larger one row by row, each row cut to the columns near the line.
  const draw_lanes::SegmentRule rule{x0, y0, dx, dy, len2, far_sq, half + 0.5, double(alpha_of(color))};
  constexpr std::int64_t room = 1024;
  std::uint8_t alphas[room + 64];
  const std::int64_t columns = box.x1 - box.x0 + 1, rows = box.y1 - box.y0 + 1;
  if (!cut && columns * rows <= room) {
    paint_segment_box(canvas, rule, box, color, alphas);
    return;
  }
  for (std::int64_t y = box.y0; y <= box.y1; ++y) {
    std::int64_t first = box.x0, last = box.x1;
    if (cut) row_cut(double(y) + 0.5, first, last);
    for (std::int64_t from = first; from <= last; from += room) {
      const std::int64_t n = std::min(room, last - from + 1);
      draw_lanes::segment_alphas(rule, from, std::size_t(n), y, 1, alphas);
      std::uint8_t* row = canvas.pixels.data() + canvas.byte_offset(std::uint32_t(from), std::uint32_t(y));
      for (std::int64_t k = 0; k < n; ++k)
        if (alphas[k] != 0) blend_pixel_at(row + 4 * k, color, alphas[k]);
    }
  }
}

void draw_segment_dashed(RgbaCanvas& canvas, double x0, double y0, double x1, double y1, Rgba color,
                         std::uint32_t width, bool dashed) {
  if (!dashed) {
    draw_line_segment(canvas, x0, y0, x1, y1, color, width);
    return;
  }
  for_each_dash(x0, y0, x1, y1, width, [&](double ax, double ay, double bx, double by) {
    draw_line_segment(canvas, ax, ay, bx, by, color, width);
  });
}

void LineSegmentBatch::draw(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double half = double(std::max<std::uint32_t>(width, 1)) * 0.5;
  PixelBox box;
  draw_lanes::SegmentRule rule;
  switch (short_segment(canvas_, x0, y0, x1, y1, color, half, box, rule)) {
    case ShortSegment::Empty:
      return;
    case ShortSegment::Long:
      // Drawn in its turn, after the strokes before it.
      flush();
      draw_line_segment(canvas_, x0, y0, x1, y1, color, width);
      return;
    case ShortSegment::Box:
      break;
  }
  const std::size_t columns = std::size_t(box.x1 - box.x0 + 1), rows = std::size_t(box.y1 - box.y0 + 1);
  if (count_ == max_strokes || used_ + columns * rows > alpha_room) flush();
  // The box's pixels are asked for from memory now, to have arrived when the batch is drawn.
  for (std::int64_t y = box.y0; y <= box.y1; ++y) {
    const std::uint8_t* row = canvas_.pixels.data() + canvas_.byte_offset(std::uint32_t(box.x0), std::uint32_t(y));
    __builtin_prefetch(row, 1);
    __builtin_prefetch(row + 4 * (columns - 1), 1);
  }
  rules_[count_] = rule;
  boxes_[count_] = {box.x0, box.y0, columns, rows, used_};
  colors_[count_] = color;
  ++count_;
  used_ += columns * rows;
}

void LineSegmentBatch::draw_dashed(double x0, double y0, double x1, double y1, Rgba color, std::uint32_t width,
                                   bool dashed) {
  if (!dashed) {
    draw(x0, y0, x1, y1, color, width);
    return;
  }
  for_each_dash(x0, y0, x1, y1, width,
                [&](double ax, double ay, double bx, double by) { draw(ax, ay, bx, by, color, width); });
}

void LineSegmentBatch::flush() {
  if (count_ == 0) return;
  draw_lanes::segment_box_alphas(rules_, boxes_, count_, alphas_);
  for (std::size_t k = 0; k < count_; ++k) {
    const draw_lanes::SegmentBox& b = boxes_[k];
    const PixelBox box{b.first_x, b.first_x + std::int64_t(b.columns) - 1, b.first_y,
                       b.first_y + std::int64_t(b.rows) - 1};
    blend_box(canvas_, box, colors_[k], alphas_ + b.offset);
  }
  count_ = 0;
  used_ = 0;
}

void fill_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color) {
  if (!circle_drawable(cx, cy, radius, color)) return;
  const PixelBox box = padded_box(canvas, cx, cx, cy, cy, radius + 1.0);
  paint_box(canvas, box, color,
            [&](double px, double py) { return std::clamp(radius + 0.5 - distance(px, py, cx, cy), 0.0, 1.0); });
}

void fill_triangle(RgbaCanvas& canvas, double ax, double ay, double bx, double by, double cx, double cy, Rgba color) {
  const double xs[3] = {ax, bx, cx}, ys[3] = {ay, by, cy};
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) return;
  const double area2 = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  if (!(std::abs(area2) > 1e-12) || alpha_of(color) == 0) return;
  const double sign = area2 > 0.0 ? 1.0 : -1.0;
  const PixelBox box = padded_box(canvas, std::min({ax, bx, cx}), std::max({ax, bx, cx}), std::min({ay, by, cy}),
                                  std::max({ay, by, cy}), 1.0);
  // Coverage from the signed distance to the nearest edge line: 1 half a
  // pixel inside, 0 half a pixel outside.
  paint_box(canvas, box, color, [&](double px, double py) {
    double inside = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      const double x0 = xs[k], y0 = ys[k], x1 = xs[(k + 1) % 3], y1 = ys[(k + 1) % 3];
      const double len = distance(x0, y0, x1, y1);
      inside = std::min(inside, sign * ((x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)) / len);
    }
    return std::clamp(inside + 0.5, 0.0, 1.0);
  });
}

void stroke_circle(RgbaCanvas& canvas, double cx, double cy, double radius, Rgba color, std::uint32_t width) {
  if (!circle_drawable(cx, cy, radius, color)) return;
  const double half = double(width) * 0.5;
  const PixelBox box = padded_box(canvas, cx, cx, cy, cy, radius + half + 1.0);
  paint_box(canvas, box, color, [&](double px, double py) {
    return std::clamp(half + 0.5 - std::abs(distance(px, py, cx, cy) - radius), 0.0, 1.0);
  });
}

}  // namespace velmor::render
