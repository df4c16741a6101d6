/*
 * Projects geographic points into the plane of a map. A frame projection, when given, is applied
 * directly and ends the work. Otherwise the points go through the grid projection routine as if
 * they were a small grid, with options derived from the real grid's coordinates, and this path can
 * return an error.
 */
#include "velmor/products/domains/custom_poi.hpp"

#include <algorithm>
#include <cmath>

#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

std::expected<std::vector<render::ProjectedXY>, std::string> project_points_for_grid(
    std::span<const core::GeoPoint> points, std::span<const float> grid_lats, std::span<const float> grid_lons,
    const std::optional<core::GridProjection>& grid_projection,
    const std::optional<render::MapProjection>& frame_projection) {
  if (points.empty()) return std::vector<render::ProjectedXY>{};
  std::vector<float> lats, lons;
  lats.reserve(points.size());
  lons.reserve(points.size());
  for (const core::GeoPoint& p : points) {
    lats.push_back(float(p.lat_deg));
    lons.push_back(float(p.lon_deg));
  }
  if (frame_projection) {
    std::vector<double> x(points.size()), y(points.size());
    render::project_points(*frame_projection, lats, lons, x, y);
    std::vector<render::ProjectedXY> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) out.emplace_back(x[i], y[i]);
    return out;
  }

  render::ProjectedMapOptions options;
  // The middle of the grid's latitude range sets a Lambert projection's origin.
  bool any = false;
  double lo = 0.0, hi = 0.0;
  // Non-finite latitudes are skipped, so a grid with missing coordinates still gives a usable
  // middle; if none is finite, the option keeps its default.
  for (float v : grid_lats) {
    if (!std::isfinite(v)) continue;
    lo = any ? std::min(lo, double(v)) : double(v);
    hi = any ? std::max(hi, double(v)) : double(v);
    any = true;
  }
  if (any) options.origin_lat_deg = (lo + hi) / 2.0;
  // The automatic choice looks at the grid's coordinates, not the points', so the points do not
  // influence which projection is used.
  options.template_ = grid_projection ? render::projection_template_for_grid(*grid_projection)
                                      : render::auto_projection_for_points(grid_lats, grid_lons);
  options.target_aspect = 1.0;
  options.pad_fraction = 0.0;

  auto projected = render::project_latlon_grid(lats, lons, options);
  if (!projected) return std::unexpected(std::move(projected.error()));
  // Reads only as far as both coordinate lists reach.
  const std::size_t n = std::min(projected->x.size(), projected->y.size());
  std::vector<render::ProjectedXY> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(projected->x[i], projected->y[i]);
  return out;
}

}  // namespace velmor::products
