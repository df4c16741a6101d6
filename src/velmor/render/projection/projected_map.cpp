#include "velmor/render/projection/projected_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <variant>

namespace velmor::render {
namespace {

// A running bounding box of finite projected points.
struct Bounds {
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  double y_min = std::numeric_limits<double>::infinity();
  double y_max = -std::numeric_limits<double>::infinity();

  void add(double x, double y) {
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
  if (e_east < w0) e_east += 360.0;
  const double end = (std::fabs(E - W) >= 359.0 || e_east - w0 >= 359.0) ? w0 + 360.0 : e_east;
  const double range = end - w0;

  Bounds b;
  for (int i = 0; i <= n; ++i) {
    const double lon = wrap_longitude(w0 + double(i) / double(n) * range);
    b.add(project_point(projection, S, lon));
    b.add(project_point(projection, N, lon));
  }
  for (int k = 0; k <= n; ++k) {
    const double lat = S + double(k) / double(n) * (N - S);
    b.add(project_point(projection, lat, W));
    b.add(project_point(projection, lat, E));
  }
  if (std::fabs(N - S) >= 120.0 || coverage >= 300.0) {
    for (int l = 0; l <= 72; ++l) {
      const double lat = S + double(l) / 72.0 * (N - S);
      for (int p = 0; p <= 180; ++p)
        b.add(project_point(projection, lat, wrap_longitude(w0 + double(p) / 180.0 * range)));
    }
  }
  return b;
}

}  // namespace

ProjectionTemplate projection_template_for_grid(const core::GridProjection& projection) {
  using T = ProjectionTemplate;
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
  std::optional<ProjectionTemplate> tmpl = options.template_;
  if (!tmpl) tmpl = auto_projection_for_points(lats, lons);
  if (!tmpl) return std::unexpected(std::string("projected map builder requires at least one finite lat/lon point"));
  std::optional<double> central;
  if (std::holds_alternative<ProjectionTemplate::Geographic>(tmpl->kind) && options.crop_bounds)
    central = central_longitude(*options.crop_bounds);
  return resolve_projection(*tmpl, options.origin_lat_deg, central, lats, lons);
}

std::expected<ProjectedDomain, std::string> project_and_crop_grid(std::span<const float> lats,
                                                                  std::span<const float> lons,
                                                                  const MapProjection& projection,
                                                                  const std::optional<GeoBounds>& crop,
                                                                  double pad_fraction, double target_aspect) {
  const std::size_t n = std::min(lats.size(), lons.size());
  ProjectedDomain out;
  out.x.resize(n);
  out.y.resize(n);
  project_points(projection, lats.first(n), lons.first(n), out.x, out.y);

  Bounds frame;
  if (crop) {
    Bounds data;
    for (std::size_t i = 0; i < n; ++i)
      if (geo_bounds_contains(*crop, double(lats[i]), double(lons[i]))) data.add(out.x[i], out.y[i]);
    if (!data.finite())
      return std::unexpected(std::string("requested geographic bounds crop does not intersect the model grid"));
    frame = crop_box_samples(projection, *crop);
    if (!frame.finite()) frame = data;
  } else {
    for (std::size_t i = 0; i < n; ++i) frame.add(out.x[i], out.y[i]);
    if (!frame.finite()) return std::unexpected(std::string("projected extent produced no finite coordinates"));
  }

  ProjectedExtent e = frame.extent();
  const double p = std::max(pad_fraction, 0.0);
  const double dx = (e.x_max - e.x_min) * p / 2.0, dy = (e.y_max - e.y_min) * p / 2.0;
  e.x_min -= dx;
  e.x_max += dx;
  e.y_min -= dy;
  e.y_max += dy;

  const double t = target_aspect <= 1e-6 ? 1e-6 : target_aspect;
  const double w = e.x_max - e.x_min, h = e.y_max - e.y_min;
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

std::expected<ProjectedDomain, std::string> project_latlon_grid(std::span<const float> lats,
                                                                std::span<const float> lons,
                                                                const ProjectedMapOptions& options) {
  if (lats.size() != lons.size()) return std::unexpected(std::string("lat/lon arrays must have the same length"));
  if (lats.empty()) return std::unexpected(std::string("lat/lon arrays must not be empty"));
  auto projection = choose_projection(lats, lons, options);
  if (!projection) return std::unexpected(std::move(projection.error()));
  return project_and_crop_grid(lats, lons, *projection, options.crop_bounds, options.pad_fraction,
                               options.target_aspect);
}

}  // namespace velmor::render
