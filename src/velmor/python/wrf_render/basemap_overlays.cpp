/*
 * Projects geographic line and polygon sets onto a map plane, keeps what can matter near the frame
 * and reports the result as JSON. Each set's points are gathered into flat arrays, projected in
 * one call and then handed back to their lines or rings by a running index, so gathering and
 * reading must walk the set in the same order. The overloads that take a look fetch the shared
 * sets and pass them to the general ones. projected_basemap puts a per-thread memo of one entry in
 * front of both, while the JSON report projects afresh.
 */
#include "velmor/python/wrf_render/basemap_overlays.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace velmor::python {

using core::JsonWriter;
using render::ProjectedXY;

namespace {

// The fraction is applied to the full span on each side, not split between them: x from 0 to 100
// with 0.1 becomes -10 to 110.
ProjectedExtent widened(const ProjectedExtent& e, double fraction) {
  const double dx = fraction * (e.x_max - e.x_min), dy = fraction * (e.y_max - e.y_min);
  return {e.x_min - dx, e.x_max + dx, e.y_min - dy, e.y_max + dy};
}

// Strict tests, so a vertex on a bound is inside, and NaN fails every test and stays inside.
bool outside(const ProjectedExtent& f, double x, double y) {
  return x < f.x_min || x > f.x_max || y < f.y_min || y > f.y_max;
}

// NaN never moves a bound; an empty ring gives +inf / -inf and is dropped by every frame.
bool ring_reaches(const ProjectedExtent& f, const std::vector<ProjectedXY>& ring) {
  // Starting from inverted infinities lets the first real vertex set all four bounds without a
  // special case.
  constexpr double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
  for (const auto& [x, y] : ring) {
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  // Boxes that merely touch count as reaching. Testing boxes instead of vertices keeps a ring that
  // surrounds the whole frame though none of its vertices lies inside.
  return !(f.x_max < x0 || f.y_max < y0 || x1 < f.x_min || y1 < f.y_min);
}

void write_rgba(JsonWriter& w, render::Rgba c) {
  w.key("color").begin_object();
  w.member("r", render::red_of(c)).member("g", render::green_of(c));
  w.member("b", render::blue_of(c)).member("a", render::alpha_of(c));
  w.end_object();
}

void write_points(JsonWriter& w, const std::vector<ProjectedXY>& points) {
  w.begin_array();
  // Each point becomes its own two-element array, so two points read as [[x, y], [x, y]].
  for (const auto& [x, y] : points) w.begin_array().value(x).value(y).end_array();
  w.end_array();
}

// The points of several lines, projected together: gathered into coordinate lists and sent
// through project_wrf_points at once, as short lines one by one would leave most lanes idle.
// x and y hold the points in the order of the lines and of their points.
struct ProjectedPoints {
  std::vector<double> lat, lon, x, y;

  void add(const render::GeoLine& line) {
    // Source points come longitude first, while project_wrf_points takes the latitudes first; the
    // two lists must stay equal in length.
    for (const auto& [lo, la] : line) {
      lon.push_back(lo);
      lat.push_back(la);
    }
  }
  // Call this after the last add: x and y are sized from the points gathered so far and mean
  // nothing for points added later.
  void project(const WrfProjection& projection) {
    x.resize(lat.size());
    y.resize(lat.size());
    project_wrf_points(projection, lat.data(), lon.data(), lat.size(), x.data(), y.data());
  }
  // x and y keep their old values until the next project call, which resizes and refills them.
  void clear() {
    lat.clear();
    lon.clear();
  }
};

}  // namespace

std::vector<render::LineOverlay> project_basemap_lines(const WrfProjection& projection, const ProjectedExtent& extent,
                                                       const std::vector<render::BasemapLineSet>& sets) {
  // With the margin, a run is normally cut beyond the visible edge. Cuts fall on existing
  // vertices; no crossing point with the frame is computed.
  const ProjectedExtent frame = widened(extent, 0.1);
  std::vector<render::LineOverlay> out;
  std::vector<ProjectedXY> run;
  auto close_run = [&](const render::BasemapLineSet& set) {
    // A single point draws no line, so it is dropped. The points are moved out, and the clear
    // below puts the moved-from vector back into a known empty state for the next run.
    if (run.size() >= 2) out.push_back(render::LineOverlay{std::move(run), set.color, set.width, set.role});
    run.clear();
  };
  ProjectedPoints points;
  for (const auto& set : sets) {
    points.clear();
    for (const auto& line : set.lines) points.add(line);
    points.project(projection);
    // k counts through the points of the whole set and is not reset between lines. With lines of 3
    // and 2 points, the first reads 0 to 2 and the second 3 to 4.
    std::size_t k = 0;
    for (const auto& line : set.lines) {
      for (std::size_t end = k + line.size(); k < end; ++k) {
        // An outside vertex is itself discarded and ends the run. Inside, inside, outside, inside,
        // inside gives two overlays of two points; inside, outside, inside gives none.
        if (outside(frame, points.x[k], points.y[k]))
          close_run(set);
        else
          run.emplace_back(points.x[k], points.y[k]);
      }
      // Without closing here, the last run of one line would be joined to the first point of the
      // next.
      close_run(set);
    }
  }
  return out;
}

std::vector<render::PolygonFill> project_basemap_polygons(const WrfProjection& projection,
                                                          const ProjectedExtent& extent,
                                                          const std::vector<render::BasemapPolygonSet>& sets) {
  // The margin is wider than for lines: x from 0 to 100 is tested as -50 to 150.
  const ProjectedExtent frame = widened(extent, 0.5);
  std::vector<render::PolygonFill> out;
  ProjectedPoints points;
  for (const auto& set : sets) {
    points.clear();
    for (const auto& polygon : set.polygons)
      for (const auto& ring : polygon) points.add(ring);
    points.project(projection);
    std::size_t k = 0;
    for (const auto& polygon : set.polygons) {
      render::PolygonFill fill{{}, set.color, set.role};
      for (const auto& ring : polygon) {
        std::vector<ProjectedXY> projected;
        projected.reserve(ring.size());
        // Every ring is read in full, even one dropped just below, because k must end at the start
        // of the next ring.
        for (std::size_t end = k + ring.size(); k < end; ++k) projected.emplace_back(points.x[k], points.y[k]);
        // Rings are judged one by one, so a polygon may keep some and lose others. A kept ring is
        // not clipped, which leaves its outline as it was.
        if (ring_reaches(frame, projected)) fill.rings.push_back(std::move(projected));
      }
      if (!fill.rings.empty()) out.push_back(std::move(fill));
    }
  }
  return out;
}

std::vector<render::LineOverlay> project_basemap_lines(const WrfProjection& projection, const ProjectedExtent& extent,
                                                       BasemapStyle look) {
  // BasemapStyle::None is not treated as empty here or in the polygon counterpart; a caller that
  // wants no basemap has to test for it first, as describe_basemap_overlays_json does.
  return project_basemap_lines(projection, extent, render::detailed_line_sets(look != BasemapStyle::Filled));
}

std::vector<render::PolygonFill> project_basemap_polygons(const WrfProjection& projection,
                                                          const ProjectedExtent& extent, BasemapStyle look) {
  return project_basemap_polygons(projection, extent, render::physical_polygon_sets(look != BasemapStyle::Filled));
}

namespace {

// Every number the projected basemap depends on: the look, the projection's kind and
// constants, the frame. Compared bit for bit.
std::vector<double> basemap_key(const WrfProjection& projection, const ProjectedExtent& extent, BasemapStyle look) {
  // The kind's index is part of the key so that two kinds whose constants happen to agree still
  // differ.
  std::vector<double> key{double(static_cast<int>(look)),
                          double(projection.kind.index()),
                          extent.x_min,
                          extent.x_max,
                          extent.y_min,
                          extent.y_max};
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // A kind that matches no branch adds nothing beyond its index. A new kind with constants
        // needs a branch here, or projections differing only in those constants would share one
        // memo entry.
        if constexpr (std::is_same_v<K, WrfProjection::LambertConformal>) {
          key.insert(key.end(), {k.truelat1, k.truelat2, k.stand_lon, k.cen_lat, k.n, k.f, k.rho0, k.lambda0});
        } else if constexpr (std::is_same_v<K, WrfProjection::PolarStereographic>) {
          key.insert(key.end(), {k.north ? 1.0 : 0.0, k.truelat1, k.stand_lon, k.k});
        } else if constexpr (std::is_same_v<K, WrfProjection::Mercator>) {
          key.insert(key.end(), {k.truelat1, k.cen_lon, k.c});
        }
      },
      projection.kind);
  return key;
}

struct BasemapMemo {
  std::vector<double> key;
  ProjectedBasemap basemap;
};

}  // namespace

ProjectedBasemap projected_basemap(const WrfProjection& projection, const ProjectedExtent& extent, BasemapStyle look) {
  // Being per thread, the memo needs no lock. It holds a single entry, so alternating between two
  // frames projects every time.
  thread_local std::optional<BasemapMemo> memo;
  std::vector<double> key = basemap_key(projection, extent, look);
  // Sizes are compared first so that memcmp never reads past the shorter key: Lambert keys have 14
  // numbers, polar ones 10 and Mercator ones 9. Comparing bits lets an identical NaN match, while
  // 0.0 and -0.0 count as different and only cost a new projection.
  const bool hit = memo && memo->key.size() == key.size() &&
                   std::memcmp(memo->key.data(), key.data(), key.size() * sizeof(double)) == 0;
  if (!hit) {
    // The old entry is released before the new one is built, so both are not held at once, and an
    // exception during projection leaves an empty memo.
    memo.reset();
    BasemapMemo m{
        std::move(key),
        {project_basemap_lines(projection, extent, look), project_basemap_polygons(projection, extent, look)}};
    memo = std::move(m);
  }
  // The caller gets a copy and may change or move from it without touching the remembered basemap.
  return memo->basemap;
}

std::expected<std::string, std::string> describe_basemap_overlays_json(const ProjectedSurfaceSpec& spec,
                                                                       std::span<const double> lat,
                                                                       std::span<const double> lon, std::size_t ny,
                                                                       std::size_t nx, bool include_geometry) {
  auto g = compute_projected_geometry(spec, lat, lon, ny, nx, KeepPoints::No);
  if (!g) return std::unexpected(std::move(g.error()));
  // A spec without a style counts as None: both lists stay empty and the counts are all zero, but
  // the geometry is still computed and reported.
  BasemapStyle look = spec.basemap_style.value_or(BasemapStyle::None);
  std::vector<render::LineOverlay> lines;
  std::vector<render::PolygonFill> polygons;
  if (look != BasemapStyle::None) {
    lines = project_basemap_lines(g->projection, g->padded, look);
    polygons = project_basemap_polygons(g->projection, g->padded, look);
  }
  // Counts are taken from the finished lists, after cutting and dropping, and are written even
  // when the geometry itself is left out.
  OverlayCounts n;
  n.line_overlays = lines.size();
  for (const auto& l : lines) n.line_points += l.points.size();
  n.polygon_fills = polygons.size();
  for (const auto& p : polygons) {
    n.polygon_rings += p.rings.size();
    for (const auto& r : p.rings) n.polygon_points += r.size();
  }

  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("kind", "projected_basemap_overlays");
  w.member("schema_version", 1);
  write_basemap_style_field(w, look);
  write_geometry_report_members(w, spec, *g, ny, nx, false);
  w.key("counts").begin_object();
  w.member("line_overlays", n.line_overlays).member("line_points", n.line_points);
  w.member("polygon_fills", n.polygon_fills).member("polygon_rings", n.polygon_rings);
  w.member("polygon_points", n.polygon_points);
  w.end_object();
  // Without this flag the two arrays are absent from the response, not written as empty.
  if (include_geometry) {
    w.key("line_overlays").begin_array();
    for (const auto& l : lines) {
      w.begin_object();
      w.key("points");
      write_points(w, l.points);
      write_rgba(w, l.color);
      w.member("width", l.width).member("role", render::line_role_text(l.role));
      w.end_object();
    }
    w.end_array();
    w.key("polygon_fills").begin_array();
    for (const auto& p : polygons) {
      w.begin_object();
      w.key("rings").begin_array();
      for (const auto& r : p.rings) write_points(w, r);
      w.end_array();
      write_rgba(w, p.color);
      w.member("role", render::polygon_role_text(p.role));
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
