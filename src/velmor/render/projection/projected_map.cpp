/*
 * Projects a latitude/longitude grid onto a plane, fits a frame of a wanted aspect ratio round it,
 * and clips basemap lines and polygons to that frame. build_projected_map chooses the projection,
 * then projects the grid and settles the extent, and only then builds overlays, because the clip
 * rectangles and the jump limit derive from the extent. Overlay points are gathered per line or
 * ring, projected together and fed in order to an OverlayRun, which cuts a line wherever it leaves
 * the clip area. Failures travel up as error strings, and the last two functions pass a finished
 * map on to a request or a view.
 */
#include "velmor/render/projection/projected_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <variant>

#include "velmor/core/huge_pages.hpp"
#include "velmor/render/basemap/basemap.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/grid_lanes.hpp"

namespace velmor::render {
namespace {

// A running bounding box of finite projected points.
struct Bounds {
  // The box starts inside out, so the first point sets all four sides, and a box that never got a
  // point stays infinite, which finite() reports as false.
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity();
  double y_max = -std::numeric_limits<double>::infinity();

  void add(double x, double y) {
    // A point with one bad coordinate is dropped whole, so its good coordinate cannot stretch the
    // box.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
  }
  void add(const ProjectedPoint& p) { add(p.x, p.y); }
  bool finite() const {
    return std::isfinite(x_min) && std::isfinite(x_max) && std::isfinite(y_min) && std::isfinite(y_max);
  }
  ProjectedExtent extent() const { return {x_min, x_max, y_min, y_max}; }
};

// The finite projections of samples along the edges of the crop box (and,
// for a box that is tall or circles most of the globe, of a lattice inside
// it), so that the frame shows the whole box, also where there is no data.
Bounds crop_box_samples(const MapProjection& projection, const GeoBounds& crop) {
  const double W = crop.west, E = crop.east, S = crop.south, N = crop.north;
  const double coverage = longitude_span(crop);
  const int n = coverage >= 300.0 ? 180 : 96;
  const double w0 = wrap_longitude(W);
  double e_east = wrap_longitude(E);
  // Keeps the east edge at or beyond the west one for a box across the date line: west 170 and
  // east -170 give 170 to 190, a range of 20.
  if (e_east < w0) e_east += 360.0;
  // Edges a full turn apart can wrap to the same meridian, which would leave a range of 0, so the
  // unwrapped difference is tested as well.
  const double end = (std::fabs(E - W) >= 359.0 || e_east - w0 >= 359.0) ? w0 + 360.0 : e_east;
  const double range = end - w0;

  Bounds b;
  // South and north edges, both ends included; n + 1 samples each.
  for (int i = 0; i <= n; ++i) {
    const double lon = wrap_longitude(w0 + double(i) / double(n) * range);
    b.add(project_point(projection, S, lon));
    b.add(project_point(projection, N, lon));
  }
  // West and east edges, sampled by latitude.
  for (int k = 0; k <= n; ++k) {
    const double lat = S + double(k) / double(n) * (N - S);
    b.add(project_point(projection, lat, W));
    b.add(project_point(projection, lat, E));
  }
  // In a box this large the extremes of the projected shape can lie in its interior, where edge
  // samples would miss them. The lattice has 73 rows of 181 points.
  if (std::fabs(N - S) >= 120.0 || coverage >= 300.0) {
    for (int l = 0; l <= 72; ++l) {
      const double lat = S + double(l) / 72.0 * (N - S);
      for (int p = 0; p <= 180; ++p)
        b.add(project_point(projection, lat, wrap_longitude(w0 + double(p) / 180.0 * range)));
    }
  }
  return b;
}

ProjectedExtent grown(const ProjectedExtent& e, double pad) {
  // The pad is a share of the full width or height, split over two sides: 0.1 on a width of 200
  // adds 10 left and 10 right. A negative pad counts as 0.
  const double p = std::max(pad, 0.0) / 2.0;
  const double dx = (e.x_max - e.x_min) * p, dy = (e.y_max - e.y_min) * p;
  return {e.x_min - dx, e.x_max + dx, e.y_min - dy, e.y_max + dy};
}

bool inside(const ProjectedExtent& r, double x, double y) {
  // Points on the border count as inside, and NaN fails the test.
  return x >= r.x_min && x <= r.x_max && y >= r.y_min && y <= r.y_max;
}

// Visits the line's first point, then for each segment the points that cut
// it into steps of at most `step` degrees (the shorter way round in
// longitude), ending on the segment's far point.
template <class Visit>
void densified(const GeoLine& line, double step, Visit&& visit) {
  if (line.empty()) return;
  visit(line[0].first, line[0].second);
  for (std::size_t i = 1; i < line.size(); ++i) {
    const auto [lon0, lat0] = line[i - 1];
    const auto [lon1, lat1] = line[i];
    double dlon = wrap_longitude(lon1) - wrap_longitude(lon0);
    // A wrapped difference of -340, from 170 to -170, becomes 20, so the line crosses the date
    // line instead of running round the globe.
    if (dlon > 180.0) dlon -= 360.0;
    if (dlon < -180.0) dlon += 360.0;
    const double dlat = lat1 - lat0;
    // One piece is the fallback for a segment with a non-finite end, since converting a NaN count
    // to an integer is undefined. Otherwise the larger of the two differences decides: 2.5 degrees
    // at step 1 gives 3 pieces.
    std::size_t m = 1;
    if (std::isfinite(lon0) && std::isfinite(lat0) && std::isfinite(lon1) && std::isfinite(lat1))
      m = std::max<std::size_t>(1, std::size_t(std::ceil(std::max(std::fabs(dlon), std::fabs(dlat)) / step)));
    // Visits the inner cuts alone, at 1/3 and 2/3 for three pieces; the near end was visited by
    // the segment before.
    for (std::size_t j = 1; j < m; ++j) {
      const double f = double(j) / double(m);
      visit(wrap_longitude(lon0 + dlon * f), lat0 + dlat * f);
    }
    // The far point is passed on as stored, free of interpolation rounding.
    visit(lon1, lat1);
  }
}

// The points of one line or ring, projected together: a vector of points
// through the lanes costs what one point costs alone, and each point gets the
// bits it would get alone.
struct PointRun {
  // lon and lat are filled together and stay equally long. x and y hold results of the last
  // project() call and are stale after clear() or add() until it runs again.
  std::vector<double> lon, lat, x, y;

  void clear() {
    lon.clear();
    lat.clear();
  }
  void add(double lo, double la) {
    lon.push_back(lo);
    lat.push_back(la);
  }
  void project(const MapProjection& projection) {
    // The outputs must have the input's length before project_points gets them as spans. Reusing
    // one PointRun lets the vectors keep their storage from line to line.
    x.resize(lon.size());
    y.resize(lon.size());
    project_points(projection, lat, lon, x, y);
  }
};

// push_overlay_point for a point whose crop test and projection are known.
void push_projected_point(OverlayRun& run, std::vector<LineOverlay>& out, const OverlayClip& clip, bool in_crop,
                          double x, double y) {
  // A point that cannot be drawn ends the current polyline and is not stored, so the next good
  // point starts a new one instead of being joined across the gap.
  if (!in_crop || !std::isfinite(x) || !std::isfinite(y) || !inside(clip.lines, x, y)) return run.finish(out);
  if (!run.points.empty()) {
    const auto [lx, ly] = run.points.back();
    // Neighbours on the line can land far apart on the plane, as at a projection's seam. The run
    // is cut there, and the new point opens the next run, so no streak crosses the map.
    if (std::hypot(x - lx, y - ly) > clip.max_jump) run.finish(out);
  }
  run.points.emplace_back(x, y);
}

// push_overlay_point over every point of the run, in order.
void push_overlay_points(OverlayRun& run, std::vector<LineOverlay>& out, const MapProjection& projection,
                         const OverlayClip& clip, const std::optional<GeoBoundsTest>& crop, PointRun& points) {
  // Must come first: the loop reads x and y, which project() sizes to match lon.
  points.project(projection);
  for (std::size_t i = 0; i < points.lon.size(); ++i)
    push_projected_point(run, out, clip, !crop || crop->contains(points.lat[i], points.lon[i]), points.x[i],
                         points.y[i]);
}

// Parallels and steps are in degrees; meridian_step spaces the lines, sample_step the points along
// a line.
struct GraticuleSpec {
  std::vector<double> parallels;
  double meridian_step;
  double sample_step;
  Rgba color;
};

void add_graticule(std::vector<LineOverlay>& out, const MapProjection& projection, const OverlayClip& clip,
                   std::uint8_t extent_class) {
  // Class 1 gets the denser net, with meridians every 20 degrees sampled at 1 degree; any other
  // class gets 30 and 2. The caller does not ask for a graticule at class 0.
  const GraticuleSpec g = extent_class == 1
                              ? GraticuleSpec{{-60, -40, -20, 0, 20, 40, 60, 80}, 20.0, 1.0, pack_rgba(42, 52, 66, 24)}
                              : GraticuleSpec{{-60, -30, 0, 30, 60}, 30.0, 2.0, pack_rgba(42, 52, 66, 30)};
  // One run serves all the lines, since finish() empties its points but leaves colour, width and
  // role in place.
  OverlayRun run{{}, g.color, 1, LineRole::Generic};
  std::optional<GeoBoundsTest> crop;
  if (clip.crop) crop.emplace(*clip.crop);
  PointRun points;
  // Samples are counted rather than summed so that the ends land exactly.
  const auto samples = [](double from, double to, double step) { return std::size_t((to - from) / step + 1e-9) + 1; };
  for (double lat : g.parallels) {
    points.clear();
    // From -180 to 180 at step 1 this is 361 samples, both ends included. The 1e-9 in samples()
    // keeps a quotient just under a whole number from losing the last one.
    for (std::size_t i = 0, n = samples(-180.0, 180.0, g.sample_step); i < n; ++i)
      points.add(-180.0 + double(i) * g.sample_step, lat);
    push_overlay_points(run, out, projection, clip, crop, points);
    // Flushes the tail of this parallel; without it the next parallel could be joined to it.
    run.finish(out);
  }
  for (std::size_t k = 0, nk = samples(-180.0, 180.0, g.meridian_step); k < nk; ++k) {
    const double lon = -180.0 + double(k) * g.meridian_step;
    points.clear();
    // Meridians stop at 80 degrees either side of the equator: 161 samples at step 1.
    for (std::size_t i = 0, n = samples(-80.0, 80.0, g.sample_step); i < n; ++i)
      points.add(lon, -80.0 + double(i) * g.sample_step);
    push_overlay_points(run, out, projection, clip, crop, points);
    run.finish(out);
  }
}

}  // namespace

void OverlayRun::finish(std::vector<LineOverlay>& out) {
  // A single point makes no line and is dropped.
  if (points.size() >= 2) out.push_back(LineOverlay{std::move(points), color, width, role});
  // A moved-from vector has no specified content, so it is cleared explicitly before the run is
  // used again.
  points.clear();
}

void push_overlay_point(OverlayRun& run, std::vector<LineOverlay>& out, const MapProjection& projection,
                        const OverlayClip& clip, double lon, double lat) {
  // The crop is tested on the geographic point, before paying for its projection; the call below
  // can therefore pass true.
  if (clip.crop && !geo_bounds_contains(*clip.crop, lat, lon)) return run.finish(out);
  const ProjectedPoint p = project_point(projection, lat, lon);
  push_projected_point(run, out, clip, true, p.x, p.y);
}

ProjectionTemplate projection_template_for_grid(const core::GridProjection& projection) {
  using T = ProjectionTemplate;
  // The branch is picked at compile time for each grid kind, carrying over just the parameters its
  // template needs. A kind not named here becomes Unsupported instead of an error at this point.
  return std::visit(
      [](const auto& p) -> ProjectionTemplate {
        using K = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<K, core::LatitudeLongitudeProjection>) {
          return T{T::Geographic{}};
        } else if constexpr (std::is_same_v<K, core::LambertConformalProjection>) {
          return T{T::LambertConformal{p.latin1, p.latin2, p.lov}};
        } else if constexpr (std::is_same_v<K, core::PolarStereographicProjection>) {
          return T{T::PolarStereographic{p.south_pole, p.lad, p.lov}};
        } else if constexpr (std::is_same_v<K, core::MercatorProjection>) {
          return T{T::Mercator{p.lad, p.central_lon}};
        } else {
          return T{T::Unsupported{}};
        }
      },
      projection);
}

std::expected<MapProjection, std::string> choose_projection(std::span<const float> lats, std::span<const float> lons,
                                                            const ProjectedMapOptions& options) {
  // A template or origin given in the options wins over anything derived from the grid.
  std::optional<ProjectionTemplate> tmpl = options.template_;
  std::optional<double> origin = options.origin_lat_deg;
  if (!tmpl) {
    // The latitudes' range both picks the template and, for a Lambert one, gives the
    // origin resolve_projection would take from them: one pass over them, not two.
    const grid_lanes::Range r = grid_lanes::finite_range(lats);
    // Without a finite latitude the template stays empty, which is what the error below reports.
    // For a Lambert choice, latitudes from 25 to 45 give an origin of 35.
    if (r.any) tmpl = auto_projection_for_latitudes(r.min, r.max, lons);
    if (tmpl && !origin && std::holds_alternative<ProjectionTemplate::LambertConformal>(tmpl->kind))
      origin = (r.min + r.max) / 2.0;
  }
  if (!tmpl) return std::unexpected(std::string("projected map builder requires at least one finite lat/lon point"));
  std::optional<double> central;
  // A geographic map is centred on its crop box. In other cases the centre is left empty for
  // resolve_projection to settle.
  if (std::holds_alternative<ProjectionTemplate::Geographic>(tmpl->kind) && options.crop_bounds)
    central = central_longitude(*options.crop_bounds);
  return resolve_projection(*tmpl, origin, central, lats, lons);
}

// Projects every point, also those outside the crop, so that out.x[i] and out.y[i] still belong to
// input point i; the crop affects the extent alone. The extent is then padded and widened to
// target_aspect.
std::expected<ProjectedDomain, std::string> project_and_crop_grid(std::span<const float> lats,
                                                                  std::span<const float> lons,
                                                                  const MapProjection& projection,
                                                                  const std::optional<GeoBounds>& crop,
                                                                  double pad_fraction, double target_aspect) {
  // Lists of unequal length are read up to the shorter one.
  const std::size_t n = std::min(lats.size(), lons.size());
  ProjectedDomain out;
  // Piece by piece through a small buffer rather than into lists resized first, which would
  // write zeros over them all before the coordinates; each point projects on its own.
  core::reserve_populated(out.x, n);
  core::reserve_populated(out.y, n);
  // The box of the finite points (without a crop the frame, with one the
  // points inside it), taken piece by piece while the piece is still in the
  // cache rather than in a second pass.
  constexpr std::size_t piece = 2048;
  // Two stack buffers of 2048 doubles, 32 KiB together.
  double bx[piece], by[piece];
  std::optional<GeoBoundsTest> test;
  // The crop test is set up once and shared by all pieces.
  if (crop) test.emplace(*crop);
  // A Lambert projection has routines that project and box in one go; the others project first and
  // box the buffer afterwards.
  const auto* lambert = std::get_if<MapProjection::LambertConformal>(&projection.kind);
  Bounds finite;
  for (std::size_t k = 0; k < n; k += piece) {
    // The last piece may be short: 5000 points go as 2048, 2048 and 904.
    const std::size_t m = std::min(piece, n - k);
    const std::span<const float> la = lats.subspan(k, m), lo = lons.subspan(k, m);
    grid_lanes::Box b;
    if (lambert) {
      b = test ? grid_lanes::project_lambert_box_inside(*lambert, la, lo, {bx, m}, {by, m}, *test)
               : grid_lanes::project_lambert_boxed(*lambert, la, lo, {bx, m}, {by, m});
    } else {
      project_points(projection, la, lo, std::span<double>(bx, m), std::span<double>(by, m));
      b = test ? grid_lanes::box_inside(la, lo, {bx, m}, {by, m}, *test) : grid_lanes::finite_box({bx, m}, {by, m});
    }
    out.x.insert(out.x.end(), bx, bx + m);
    out.y.insert(out.y.end(), by, by + m);
    // A piece with no usable point reports no box and must not touch the running one.
    if (b.any) {
      finite.x_min = std::min(finite.x_min, b.x_min);
      finite.x_max = std::max(finite.x_max, b.x_max);
      finite.y_min = std::min(finite.y_min, b.y_min);
      finite.y_max = std::max(finite.y_max, b.y_max);
    }
  }

  Bounds frame;
  if (crop) {
    const Bounds& data = finite;
    // With a crop this box covers points inside it only, so a box still infinite means that no
    // finite grid point fell in the crop.
    if (!data.finite())
      return std::unexpected(std::string("requested geographic bounds crop does not intersect the model grid"));
    // The frame follows the requested box, not the data found in it. The data's box stands in when
    // no sample of the crop box projects to finite coordinates.
    frame = crop_box_samples(projection, *crop);
    if (!frame.finite()) frame = data;
  } else {
    frame = finite;
    if (!frame.finite()) return std::unexpected(std::string("projected extent produced no finite coordinates"));
  }

  ProjectedExtent e = frame.extent();
  // Padding comes before the aspect fit, so the finished frame still has the wanted ratio.
  const double p = std::max(pad_fraction, 0.0);
  const double dx = (e.x_max - e.x_min) * p / 2.0, dy = (e.y_max - e.y_min) * p / 2.0;
  e.x_min -= dx;
  e.x_max += dx;
  e.y_min -= dy;
  e.y_max += dy;

  // Keeps the ratio above zero, as it divides the width below.
  const double t = target_aspect <= 1e-6 ? 1e-6 : target_aspect;
  const double w = e.x_max - e.x_min, h = e.y_max - e.y_min;
  // The frame only grows, so nothing already in it is lost. At ratio 1.5, 100 x 100 gains 25 left
  // and right to become 150 x 100, while 300 x 100 gains 50 above and below to become 300 x 200.
  // The 1e-12 avoids dividing by a zero height.
  if (w / std::max(h, 1e-12) <= t) {
    const double grow = (t * h - w) / 2.0;
    e.x_min -= grow;
    e.x_max += grow;
  } else {
    const double grow = (w / t - h) / 2.0;
    e.y_min -= grow;
    e.y_max += grow;
  }
  out.extent = e;
  return out;
}

// Gives the same domain as build_projected_map for the same options, without the basemap overlays.
std::expected<ProjectedDomain, std::string> project_latlon_grid(std::span<const float> lats,
                                                                std::span<const float> lons,
                                                                const ProjectedMapOptions& options) {
  // Unequal lists are refused here, although the projecting step would accept them and cut to the
  // shorter.
  if (lats.size() != lons.size()) return std::unexpected(std::string("lat/lon arrays must have the same length"));
  if (lats.empty()) return std::unexpected(std::string("lat/lon arrays must not be empty"));
  auto projection = choose_projection(lats, lons, options);
  if (!projection) return std::unexpected(std::move(projection.error()));
  return project_and_crop_grid(lats, lons, *projection, options.crop_bounds, options.pad_fraction,
                               options.target_aspect);
}

std::expected<ProjectedMap, std::string> build_projected_map(std::span<const float> lats, std::span<const float> lons,
                                                             const ProjectedMapOptions& options) {
  if (lats.size() != lons.size()) return std::unexpected(std::string("lat/lon arrays must have the same length"));
  if (lats.empty()) return std::unexpected(std::string("lat/lon arrays must not be empty"));
  auto projection = choose_projection(lats, lons, options);
  if (!projection) return std::unexpected(std::move(projection.error()));
  auto domain =
      project_and_crop_grid(lats, lons, *projection, options.crop_bounds, options.pad_fraction, options.target_aspect);
  if (!domain) return std::unexpected(std::move(domain.error()));

  ProjectedMap out;
  out.x = std::move(domain->x);
  out.y = std::move(domain->y);
  out.extent = domain->extent;
  out.projection = *projection;
  // The grid, extent and projection are complete by now; the overlay lists stay empty.
  if (options.basemap_style == BasemapStyle::None) return out;

  OverlayClip clip;
  // Lines and polygons have separate pads, both measured from the final extent and not from each
  // other.
  clip.lines = grown(out.extent, options.line_clip_pad);
  const ProjectedExtent polygon_rect = grown(out.extent, options.polygon_clip_pad);
  // Three tenths of the longer side: a 2000 x 1000 clip rectangle allows jumps up to 600. The 1.0
  // keeps the limit at 0.3 or more for a tiny frame.
  clip.max_jump = 0.3 * std::max({clip.lines.x_max - clip.lines.x_min, clip.lines.y_max - clip.lines.y_min, 1.0});
  // A crop that circles the globe cuts nothing, not even by latitude.
  if (options.basemap_inside_crop && options.crop_bounds && longitude_span(*options.crop_bounds) < 359.0)
    clip.crop = options.crop_bounds;

  // Classes above 2 share the coarsest treatment; 0 is the most detailed.
  const std::uint8_t detail = std::min<std::uint8_t>(options.extent_class, 2);
  // The graticule is off unless the switch turns it on, and goes in first, ahead of the basemap
  // lines in the list.
  if (detail != 0 && renderer_env_switch("VELMOR_BASEMAP_GRATICULE").value_or(false))
    add_graticule(out.line_overlays, *projection, clip, detail);

  std::optional<GeoBoundsTest> crop;
  if (clip.crop) crop.emplace(*clip.crop);
  PointRun points;
  const bool white = options.basemap_style == BasemapStyle::White;
  // Coarser classes take longer steps, in degrees, and so produce fewer points per line.
  const double line_step = detail == 0 ? 0.65 : detail == 1 ? 0.9 : 1.25;
  // The process's sets themselves, not a copy of every line in them.
  const std::vector<BasemapLineSet>& line_sets = detail == 0   ? detailed_line_sets(white)
                                                 : detail == 1 ? standard_line_sets(white)
                                                               : light_line_sets(white);
  for (const BasemapLineSet& set : line_sets) {
    for (const GeoLine& line : set.lines) {
      // A fresh run for each line carries that set's style and keeps separate lines from being
      // joined.
      OverlayRun run{{}, set.color, set.width, set.role};
      points.clear();
      densified(line, line_step, [&](double lon, double lat) { points.add(lon, lat); });
      push_overlay_points(run, out.line_overlays, *projection, clip, crop, points);
      // The points since the last cut are still held in the run and would be lost without this.
      run.finish(out.line_overlays);
    }
  }

  const double polygon_step = detail == 0 ? 1.0 : detail == 1 ? 1.5 : 2.0;
  const std::vector<BasemapPolygonSet>& polygon_sets = detail == 0   ? physical_polygon_sets(white)
                                                       : detail == 1 ? standard_polygon_sets(white)
                                                                     : country_polygon_sets(white);
  for (const BasemapPolygonSet& set : polygon_sets) {
    for (const GeoPolygon& polygon : set.polygons) {
      // Rings of one polygon that survive the tests below share one fill.
      PolygonFill fill{{}, set.color, set.role};
      for (const GeoLine& ring : polygon) {
        // Decided on the ring's stored vertices, before any densifying or projecting. A ring with
        // one vertex in the crop is kept whole, not trimmed to the crop.
        if (crop &&
            std::none_of(ring.begin(), ring.end(), [&](const auto& p) { return crop->contains(p.second, p.first); }))
          continue;
        points.clear();
        // The closing segment back to the first point is left straight.
        densified(ring, polygon_step, [&](double lon, double lat) { points.add(lon, lat); });
        points.project(*projection);
        std::vector<ProjectedXY> projected;
        Bounds box;
        for (std::size_t i = 0; i < points.x.size(); ++i) {
          const double x = points.x[i], y = points.y[i];
          // Unlike a line, a ring is not cut at a point without finite coordinates: the point is
          // left out and its neighbours become adjacent.
          if (!std::isfinite(x) || !std::isfinite(y)) continue;
          projected.emplace_back(x, y);
          box.add(x, y);
        }
        // Drops a ring whose box lies wholly beyond one side of the padded rectangle. One that
        // touches or overlaps it goes in with all its points.
        if (projected.empty() || box.x_max < polygon_rect.x_min || box.x_min > polygon_rect.x_max ||
            box.y_max < polygon_rect.y_min || box.y_min > polygon_rect.y_max)
          continue;
        fill.rings.push_back(std::move(projected));
      }
      // A polygon that lost all its rings adds no fill.
      if (!fill.rings.empty()) out.polygon_fills.push_back(std::move(fill));
    }
  }
  return out;
}

// Copies each part into the request, so the map can be applied again or outlive it, and replaces
// whatever overlays the request held.
void apply_projected_map(MapRenderRequest& request, const ProjectedMap& map) {
  request.projected_domain = ProjectedDomain{map.x, map.y, map.extent, map.projection};
  request.line_overlays = map.line_overlays;
  request.base_polygon_fills = map.polygon_fills;
  request.inverse_raster = map.inverse_raster;
}

// The shared pointer travels inside the returned view and so keeps the frame alive as long as the
// view; a null frame gives no view.
std::optional<ProjectedDomainView> lent_frame_points(std::shared_ptr<const ProjectedMap> frame) {
  if (!frame) return std::nullopt;
  const ProjectedMap& f = *frame;
  // The moved pointer still holds the frame: f stays valid for the last member.
  return ProjectedDomainView{f.x, f.y, f.extent, std::move(frame), f.projection};
}

}  // namespace velmor::render
