#pragma once

// The small plain records that travel between the map request, the projected
// map builder, the basemap loader, the canvas composition and the layer
// drawing. They carry no behaviour: how each is drawn belongs to its drawer.
// Coordinates are f64 in the plane of the map's projection.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

using ProjectedXY = std::pair<double, double>;

enum class LineRole : std::uint8_t { Coast, Lake, International, State, County, Generic };
enum class PolygonRole : std::uint8_t { Ocean, Land, Lake, Generic };

constexpr std::string_view line_role_text(LineRole r) {
  switch (r) {
    case LineRole::Coast:
      return "coast";
    case LineRole::Lake:
      return "lake";
    case LineRole::International:
      return "international";
    case LineRole::State:
      return "state";
    case LineRole::County:
      return "county";
    case LineRole::Generic:
      return "generic";
  }
  return "generic";
}

constexpr std::string_view polygon_role_text(PolygonRole r) {
  switch (r) {
    case PolygonRole::Ocean:
      return "ocean";
    case PolygonRole::Land:
      return "land";
    case PolygonRole::Lake:
      return "lake";
    case PolygonRole::Generic:
      return "generic";
  }
  return "generic";
}

// The look of a frame's basemap: filled areas with linework, white linework
// only, or no basemap at all.
enum class BasemapStyle : std::uint8_t { Filled, White, None };

// A polyline in projected coordinates.
struct LineOverlay {
  std::vector<ProjectedXY> points;
  Rgba color = 0;
  std::uint32_t width = 1;
  LineRole role = LineRole::Generic;
};

// One polygon; its rings are not explicitly closed and are filled together by
// the even-odd rule, so holes are rings too.
struct PolygonFill {
  std::vector<std::vector<ProjectedXY>> rings;
  Rgba color = 0;
  PolygonRole role = PolygonRole::Generic;
};

// Many polygons, filled like PolygonFill, in a few shared lists rather than a
// list per ring: a filled contour field has hundreds of thousands of small
// polygons, and allocating, copying and freeing each ring on its own costs
// more than drawing it. Polygon p owns the rings ring_ends[p - 1] ..
// ring_ends[p] - 1 (0 .. for the first), ring r the points point_ends[r - 1]
// .. point_ends[r] - 1 likewise.
struct PolygonFillList {
  std::vector<ProjectedXY> points;
  std::vector<std::size_t> point_ends;  // one per ring
  std::vector<std::size_t> ring_ends;   // one per polygon
  std::vector<Rgba> colors;             // one per polygon
  std::vector<PolygonRole> roles;       // one per polygon

  std::size_t size() const { return ring_ends.size(); }
  bool empty() const { return ring_ends.empty(); }
  void clear() {
    points.clear();
    point_ends.clear();
    ring_ends.clear();
    colors.clear();
    roles.clear();
  }
  // Rings are added to the last polygon begun; a polygon left without rings
  // is still a (blank) polygon.
  void begin_polygon(Rgba color, PolygonRole role) {
    ring_ends.push_back(point_ends.size());
    colors.push_back(color);
    roles.push_back(role);
  }
  // Closes the ring of the points added since the last ring ended.
  void end_ring() {
    point_ends.push_back(points.size());
    ring_ends.back() = point_ends.size();
  }
  // Takes back a polygon just begun whose rings all came to nothing.
  void drop_empty_polygon() {
    if (!ring_ends.empty() && ring_ends.back() == (ring_ends.size() > 1 ? ring_ends[ring_ends.size() - 2] : 0)) {
      ring_ends.pop_back();
      colors.pop_back();
      roles.pop_back();
    }
  }
  // Adds the polygons of another list after these.
  void append(PolygonFillList&& other) {
    if (empty() && points.empty()) {
      *this = std::move(other);
      return;
    }
    const std::size_t point_base = points.size(), ring_base = point_ends.size();
    points.insert(points.end(), other.points.begin(), other.points.end());
    for (const std::size_t e : other.point_ends) point_ends.push_back(point_base + e);
    for (const std::size_t e : other.ring_ends) ring_ends.push_back(ring_base + e);
    colors.insert(colors.end(), other.colors.begin(), other.colors.end());
    roles.insert(roles.end(), other.roles.begin(), other.roles.end());
  }
  std::size_t first_ring(std::size_t p) const { return p == 0 ? 0 : ring_ends[p - 1]; }
  std::size_t first_point(std::size_t r) const { return r == 0 ? 0 : point_ends[r - 1]; }
  std::size_t ring_count(std::size_t p) const { return ring_ends[p] - first_ring(p); }
  // Ring i of polygon p.
  std::span<const ProjectedXY> ring(std::size_t p, std::size_t i) const {
    const std::size_t r = first_ring(p) + i;
    return std::span<const ProjectedXY>(points).subspan(first_point(r), point_ends[r] - first_point(r));
  }
  // Polygon p as a record of its own.
  PolygonFill fill(std::size_t p) const {
    PolygonFill out{{}, colors[p], roles[p]};
    for (std::size_t i = 0; i < ring_count(p); ++i) {
      const auto r = ring(p, i);
      out.rings.emplace_back(r.begin(), r.end());
    }
    return out;
  }
};

// 0 circle, 1 plus, every other value a cross.
using MarkerShape = std::uint8_t;
inline constexpr MarkerShape marker_circle = 0;
inline constexpr MarkerShape marker_plus = 1;
inline constexpr MarkerShape marker_cross = 2;

struct PointMarker {
  double x = 0.0, y = 0.0;
  Rgba color = 0;
  std::uint32_t radius = 1;      // 0 draws as 1
  std::uint32_t line_width = 1;  // 0 draws as 1
  MarkerShape shape = marker_circle;
  // Drawn under every marker's shape, outline_width pixels wider on every
  // side, so a marker of any colour stands out from any background; alpha 0
  // or width 0: none.
  Rgba outline = 0;
  std::uint32_t outline_width = 0;
};

// A place dot with its name.
struct PlaceLabel {
  std::optional<std::string> text;
  double x = 0.0, y = 0.0;
  std::uint32_t dot_radius = 0;  // 0: no dot
  Rgba dot_fill = 0;
  Rgba dot_outline = 0;
  std::uint32_t dot_outline_width = 0;  // 0: no outline
  Rgba text_color = 0;
  Rgba halo_color = 0;
  std::uint32_t halo_radius = 0;  // 0: no halo
  std::uint32_t text_size = 1;    // text size step; 0 draws as 1
  std::int32_t offset_x = 0, offset_y = 0;
  std::uint8_t anchor = 0;  // 0..8, position of the text around the dot
  std::uint8_t bold = 0;    // text weight
  std::uint8_t rank = 0;    // 0 (most prominent), 1 or 2
};

enum class LinePattern : std::uint8_t { Solid, Dashed };

constexpr std::string_view line_pattern_text(LinePattern p) { return p == LinePattern::Dashed ? "Dashed" : "Solid"; }
constexpr std::optional<LinePattern> parse_line_pattern(std::string_view t) {
  if (t == "Solid") return LinePattern::Solid;
  if (t == "Dashed") return LinePattern::Dashed;
  return std::nullopt;
}

struct ContourStyle {
  Rgba color = 0;
  std::uint32_t width = 1;
  bool labels = false;        // value labels on the lines
  bool show_extrema = false;  // "H" and "L" at the field's extremes
  LinePattern pattern = LinePattern::Solid;
  std::optional<std::uint64_t> major_every;  // every n-th level is major
  std::optional<std::uint32_t> major_width;  // line width of major levels
};

struct WindBarbStyle {
  std::uint64_t stride_x = 1, stride_y = 1;  // 0 draws as 1
  Rgba color = 0;
  std::uint32_t width = 1;
  double length_px = 0.0;  // staff length
};

struct StreamlineStyle {
  std::uint64_t stride_x = 1, stride_y = 1;  // grid steps between seeds
  std::uint64_t max_steps = 0;               // per traced half line
  double step = 0.0;                         // grid cells per step
  double min_speed = 0.0;                    // a trace stops below it
  Rgba color = 0;
  std::uint32_t width = 1;
};

// The projected coordinates spanned by a map rectangle: its left, right,
// bottom and top edges.
struct ProjectedExtent {
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  bool operator==(const ProjectedExtent&) const = default;
};

// The projected frame of a map: where every grid point lies (non-finite
// where a point has no projection) and what the map rectangle spans. The
// projection the points are in, when the frame's builder said: what is drawn
// at a geographic point on the map (a place label) goes through the same one.
struct ProjectedDomain {
  std::vector<double> x;
  std::vector<double> y;
  ProjectedExtent extent;
  std::optional<MapProjection> projection;
};

struct ProjectedMap;

// A projected domain lent to a render instead of copied into its request: a
// frame kept across maps is tens of megabytes on a full model grid. The
// lists are read in place and must outlive the render.
//
// `frame`, when set, is the kept frame whose own lists x and y are (see
// lent_frame_points): a frame built once and shared read-only, never changed
// while anyone holds it. A render thread then knows the same lists again by
// that identity alone instead of comparing them.
struct ProjectedDomainView {
  std::span<const double> x;
  std::span<const double> y;
  ProjectedExtent extent;
  std::shared_ptr<const ProjectedMap> frame;
  std::optional<MapProjection> projection;  // as in ProjectedDomain
};

// Where one grid point lands, relative to the top-left corner of the map
// rectangle (not of the canvas). A point not placed on the frame has NaN for
// px (and 0 for py): two words an entry, as a whole grid's table is read
// through by every layer.
struct ProjectedPixel {
  static constexpr double unplaced = std::numeric_limits<double>::quiet_NaN();
  double px = unplaced, py = 0.0;

  constexpr ProjectedPixel() = default;
  // A placed point at (x, y), or an unplaced one whatever x and y are.
  constexpr ProjectedPixel(bool placed, double x, double y) : px(placed ? x : unplaced), py(placed ? y : 0.0) {}
  constexpr bool valid() const { return px == px; }
};

// Where a projected grid's points land on the frame without the test that
// they land on it: the table's arithmetic, for the cells the frame's edge
// cuts. Such a cell has corners on the frame and corners off it; drawn from
// these positions and cut to the frame, its part inside reaches the frame's
// edge instead of leaving a strip of up to a cell there. A point beyond the
// 10 % margin round the frame (or not finite) stays unplaced.
struct FrameEdgePositions {
  std::span<const double> x, y;
  ProjectedExtent extent;
  std::uint32_t map_w = 0, map_h = 0;

  ProjectedPixel at(std::size_t k) const {
    if (k >= x.size() || k >= y.size()) return {};
    const double dx = extent.x_max - extent.x_min, dy = extent.y_max - extent.y_min;
    if (!(std::abs(dx) >= 1e-12) || !(std::abs(dy) >= 1e-12)) return {};
    const double u = (x[k] - extent.x_min) / dx;
    const double v = 1.0 - (y[k] - extent.y_min) / dy;
    const bool margin = u >= -0.1 && u <= 1.1 && v >= -0.1 && v <= 1.1;
    return ProjectedPixel(margin, u * double(map_w > 0 ? map_w - 1 : 0), v * double(map_h > 0 ? map_h - 1 : 0));
  }
};

}  // namespace velmor::render
