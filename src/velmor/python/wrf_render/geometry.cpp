/*
 * Projects a lat/lon grid onto the map plane, measures it, and writes the result as JSON.
 * compute_projected_geometry resolves the projection first and stops on its error. It then makes
 * one pass over the points for bounds and corners, and derives the padded extent and the pixel
 * frame from the same width, height, colour bar, title and visual mode.
 * write_geometry_report_members only reads the finished ProjectedGeometry, so it can be embedded
 * in other responses, while describe_geometry_json runs both steps for a response of its own.
 */
#include "velmor/python/wrf_render/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/render/projection/layout.hpp"

namespace velmor::python {

using core::JsonWriter;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Both helpers stop at the ends of the u32 range instead of wrapping, so a tiny or huge canvas
// cannot turn a margin sum or a remaining height into a wildly wrong number.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) { return a > u32_max - b ? u32_max : a + b; }
std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Rounded half away from zero, saturated into u32 and raised to at least 1.
std::uint32_t scaled_px(float v, float s) {
  const float a = std::round(v * s);
  // The negated comparison also catches NaN, which would fail a plain a < 1 test and reach the
  // cast. The cast is undefined for NaN and for values beyond u32, hence the second test at 2^32.
  if (!(a >= 1.0f)) return 1;
  if (a >= 4294967296.0f) return u32_max;
  return static_cast<std::uint32_t>(a);
}

void write_extent_array(JsonWriter& w, std::string_view key, const ProjectedExtent& e) {
  w.key(key).begin_array().value(e.x_min).value(e.x_max).value(e.y_min).value(e.y_max).end_array();
}

void write_extent_object(JsonWriter& w, std::string_view key, const ProjectedExtent& e) {
  w.key(key).begin_object();
  w.member("x_min", e.x_min).member("x_max", e.x_max).member("y_min", e.y_min).member("y_max", e.y_max);
  w.end_object();
}

void write_pixel_bounds(JsonWriter& w, const PixelBounds& b) {
  w.key("pixel_bounds").begin_object();
  w.member("x_start", b.x_start).member("y_start", b.y_start).member("x_end", b.x_end).member("y_end", b.y_end);
  w.end_object();
}

void write_doubles(JsonWriter& w, std::string_view key, const std::vector<double>& v) {
  w.key(key).begin_array();
  for (double d : v) w.value(d);
  w.end_array();
}

}  // namespace

// Takes the side margins, header and bottom band off the canvas. For 1200 x 900 in a non-compact
// mode with colour bar and title, s is 1, the sides are 18, the top is max(31, 42) = 42 and the
// bottom is 30, which gives {18, 42, 1182, 870}. The end coordinates are exclusive.
PixelBounds geometry_pixel_bounds(std::uint32_t W, std::uint32_t H, bool colorbar, bool has_title,
                                  render::VisualMode mode) {
  const double area = double(std::max<std::uint32_t>(W, 1)) * double(std::max<std::uint32_t>(H, 1));
  // The chrome grows with the square root of the canvas area: 1200 x 900 gives 1, 2400 x 1800
  // gives 2. Smaller canvases stay at 1 and those of nine times the area or more stay at 3.
  const float s = static_cast<float>(std::clamp(std::sqrt(area / 1'080'000.0), 1.0, 3.0));
  const bool compact = render::is_compact(mode);
  const float side = compact ? 8.0f : 18.0f;
  const float title_min = compact ? 34.0f : 42.0f;
  const float bottom_band = compact ? 24.0f : 30.0f;
  const float bar_label = compact ? 10.0f : 12.0f;
  auto px = [s](float v) { return scaled_px(v, s); };

  const int k = std::clamp(static_cast<int>(std::round(s)), 1, 4);
  // u follows the rounded scale in whole steps, not s itself: 12 for k = 1, 16 for k = 2 and 20
  // for k = 3. It enters the header height twice.
  const std::uint32_t u = k == 1 ? 12 : k == 2 ? 16 : static_cast<std::uint32_t>(std::ceil((k - 1) * 4.0 + 12.0));

  const std::uint32_t x_start = std::min(W == 0 ? 0 : W - 1, px(side));
  // With a colour bar the larger of two needs wins, and the final 10 is not scaled. At s = 1 the
  // compact chrome gets max(24, 8 + 10 + 10) = 28. Without a bar the scaled band is at least 24,
  // so the cap makes it 18 at every scale.
  const std::uint32_t bottom = colorbar ? std::max(px(bottom_band), sat_add(sat_add(px(8), px(bar_label)), 10))
                                        : std::min<std::uint32_t>(px(bottom_band), 18);
  const std::uint32_t header = sat_add(sat_add(sat_add(sat_add(px(3), u), px(2)), u), px(2));
  const std::uint32_t y_start = has_title ? std::min(H == 0 ? 0 : H - 1, std::max(header, px(title_min))) : 0;
  // The floor of 1 keeps the frame from being empty when the margins use up the canvas: W = 10
  // gives x_start 9 and x_end 10.
  const std::uint32_t frame_w = std::max<std::uint32_t>(sat_sub(W, sat_add(x_start, x_start)), 1);
  const std::uint32_t frame_h = std::max<std::uint32_t>(sat_sub(sat_sub(H, y_start), bottom), 1);
  return {x_start, y_start, sat_add(x_start, frame_w), sat_add(y_start, frame_h)};
}

// Grows one axis about its centre and never shrinks the other, so the valid extent stays inside. A
// 400 x 100 extent with r = 2 gets l = (400 / 2 - 100) / 2 = 50 on both y sides and becomes 400 x
// 200. r must be positive and finite.
ProjectedExtent pad_extent_to_aspect(const ProjectedExtent& valid, double r) {
  ProjectedExtent e = valid;
  // The floor keeps the ratio defined when all points share an x or a y. It also covers the
  // inverted infinite bounds of a grid without finite points, which come out of the padding still
  // infinite.
  const double sx = std::max(e.x_max - e.x_min, 1e-12);
  const double sy = std::max(e.y_max - e.y_min, 1e-12);
  if (sx / sy > r) {
    const double l = (sx / r - sy) / 2.0;
    e.y_min -= l;
    e.y_max += l;
  } else {
    const double l = (r * sy - sx) / 2.0;
    e.x_min -= l;
    e.x_max += l;
  }
  return e;
}

std::expected<ProjectedGeometry, std::string> compute_projected_geometry(const ProjectedSurfaceSpec& spec,
                                                                         std::span<const double> lat,
                                                                         std::span<const double> lon, std::size_t ny,
                                                                         std::size_t nx, KeepPoints points) {
  ProjectedGeometry g;
  g.width = spec.width_or_default();
  g.height = spec.height_or_default();
  g.colorbar = spec.colorbar_or_default();
  g.has_title = spec.has_title();
  g.visual_mode = spec.visual_mode_or_default();
  auto projection = resolve_wrf_projection(spec.projection);
  if (!projection) return std::unexpected(std::move(projection.error()));
  g.projection = std::move(*projection);

  const double aspect = render::map_frame_aspect_ratio(g.visual_mode, g.width, g.height, g.colorbar, g.has_title,
                                                       render::LayoutScale{render::LayoutScale::Auto{}})
                            .first;

  struct CornerAt {
    std::string_view name;
    std::size_t index;
  };
  // Flat row-major indices, with row 0 taken as the top: ny = 3 and nx = 4 give 0, 11, 8 and 3.
  // The array order is also the order of g.corners and so the "index" in the report. An index
  // beyond the points leaves its corner at the defaults.
  const CornerAt at[4] = {
      {"top_left", 0}, {"bottom_right", (ny - 1) * nx + nx - 1}, {"bottom_left", (ny - 1) * nx}, {"top_right", nx - 1}};

  // One pass over the points, a block at a time: each block is projected into a buffer that
  // stays in the cache, its finite points widen the bounds, the corners among them are taken,
  // and it is appended to x and y when they are kept.
  const std::size_t count = std::min(lat.size(), lon.size());
  const bool keep = points == KeepPoints::Yes;
  if (keep) {
    g.x.reserve(count);
    g.y.reserve(count);
  }
  // Inverted bounds, so that the first finite point replaces all four values without a special
  // case.
  ProjectedExtent v{inf, -inf, inf, -inf};
  constexpr std::size_t kBlock = 1024;
  double bx[kBlock], by[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    // The last block may be short: 2500 points run as 1024, 1024 and 452.
    const std::size_t k = std::min(kBlock, count - start);
    project_wrf_points(g.projection, lat.data() + start, lon.data() + start, k, bx, by);
    for (std::size_t i = 0; i < k; ++i) {
      const double x = bx[i], y = by[i];
      // A point with one bad coordinate is left out of both axes. It is skipped only for the
      // bounds; the corners and the kept x and y still receive it, so that kept positions go on
      // matching grid indices.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      v.x_min = std::min(v.x_min, x);
      v.x_max = std::max(v.x_max, x);
      v.y_min = std::min(v.y_min, y);
      v.y_max = std::max(v.y_max, y);
    }
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t i = at[c].index;
      // The first test must come before the unsigned subtraction, which would wrap for a corner in
      // an earlier block. On a grid of one row or column several corners share an index and are
      // all filled from the same point.
      if (i >= start && i - start < k) g.corners[c] = {at[c].name, lat[i], lon[i], bx[i - start], by[i - start]};
    }
    if (keep) {
      g.x.insert(g.x.end(), bx, bx + k);
      g.y.insert(g.y.end(), by, by + k);
    }
  }
  g.valid = v;
  g.padded = pad_extent_to_aspect(v, aspect);
  g.frame = geometry_pixel_bounds(g.width, g.height, g.colorbar, g.has_title, g.visual_mode);
  return g;
}

// Members appear in the order of these calls. The padded extent is written both as the array
// "data_extent" and under "extents", and the frame appears at the top level and again under
// "layout", so a change to one form needs the same change to the other.
void write_geometry_report_members(JsonWriter& w, const ProjectedSurfaceSpec& spec, const ProjectedGeometry& g,
                                   std::size_t ny, std::size_t nx, bool include_projected_domain) {
  w.key("grid_shape").begin_object().member("ny", std::uint64_t(ny)).member("nx", std::uint64_t(nx)).end_object();
  write_pixel_bounds(w, g.frame);
  write_extent_array(w, "data_extent", g.padded);
  write_extent_array(w, "valid_data_extent", g.valid);
  w.key("projection_info");
  write_crs_parameters(w, g.projection);
  w.key("projection");
  write_projection_description(w, spec.projection, g.projection);
  w.key("extents").begin_object();
  write_extent_object(w, "padded", g.padded);
  write_extent_object(w, "valid", g.valid);
  w.end_object();
  w.key("layout").begin_object();
  w.member("width", g.width).member("height", g.height).member("colorbar", g.colorbar);
  w.member("has_title", g.has_title).member("visual_mode", render::visual_mode_text(g.visual_mode));
  w.member("crop_top", 0u);
  write_pixel_bounds(w, g.frame);
  w.end_object();
  w.key("projected_corners").begin_array();
  for (std::size_t i = 0; i < g.corners.size(); ++i) {
    const ProjectedCorner& c = g.corners[i];
    w.begin_object();
    w.member("index", std::uint64_t(i)).member("grid_corner", c.grid_corner);
    w.member("lat", c.lat).member("lon", c.lon).member("x", c.x).member("y", c.y);
    w.end_object();
  }
  w.end_array();
  // The lists come straight from g.x and g.y, so the geometry must have been computed with
  // KeepPoints::Yes; otherwise both arrays are empty.
  if (include_projected_domain) {
    w.key("projected_domain").begin_object();
    write_doubles(w, "x", g.x);
    write_doubles(w, "y", g.y);
    write_extent_object(w, "extent", g.padded);
    w.end_object();
  }
}

std::expected<std::string, std::string> describe_geometry_json(const ProjectedSurfaceSpec& spec,
                                                               std::span<const double> lat, std::span<const double> lon,
                                                               std::size_t ny, std::size_t nx,
                                                               bool include_projected_domain) {
  auto g =
      compute_projected_geometry(spec, lat, lon, ny, nx, include_projected_domain ? KeepPoints::Yes : KeepPoints::No);
  if (!g) return std::unexpected(std::move(g.error()));
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("kind", "projected_geometry").member("schema_version", 1);
  write_geometry_report_members(w, spec, *g, ny, nx, include_projected_domain);
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
