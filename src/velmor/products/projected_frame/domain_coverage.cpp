/*
 * Decides whether a grid has a point in or near a map box by widening the box with a margin taken
 * from the grid's first cell and scanning the points until one falls inside, with both public
 * overloads sharing one template.
 */
#include "velmor/products/projected_frame/domain_coverage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmor::products {
namespace {

// The largest step in degrees from the first point to its neighbours along
// the row and down the column, at most 5 degrees; 0 when there is none.
template <class T>
double first_cell_degrees(std::span<const T> lats, std::span<const T> lons, std::size_t nx) {
  double cell = 0.0;
  for (std::size_t k : {std::size_t(1), nx}) {
    // A row length of 0 would compare the first point with itself, and a single-row grid has no
    // point at index nx, so neither counts as a neighbour.
    if (k == 0 || k >= lats.size()) continue;
    const double dlat = std::abs(double(lats[k]) - double(lats[0]));
    const double dlon = std::abs(render::wrap_longitude(double(lons[k]) - double(lons[0])));
    // Without this check an infinite coordinate would push the result up to the 5 degree cap.
    if (std::isfinite(dlat)) cell = std::max(cell, dlat);
    if (std::isfinite(dlon)) cell = std::max(cell, dlon);
  }
  return std::min(cell, 5.0);
}

template <class T>
bool reaches(std::span<const T> lats, std::span<const T> lons, std::size_t nx, const render::GeoBounds& box) {
  if (lats.empty() || lats.size() != lons.size()) return false;
  // A 1 degree step gives a margin of 1.5, so a box from 10 to 11 east is searched from 8.5 to
  // 12.5; the cap keeps the margin within 7.5.
  const double m = 1.5 * first_cell_degrees(lats, lons, nx);
  render::GeoBounds grown{box.west - m, box.east + m, std::max(std::min(box.south, box.north) - m, -90.0),
                          std::min(std::max(box.south, box.north) + m, 90.0)};
  // A box grown round the whole circle takes every longitude.
  if (render::longitude_span(box) + 2.0 * m >= 359.0) grown = {-180.0, 180.0, grown.south, grown.north};
  const render::GeoBoundsTest test(grown);
  for (std::size_t i = 0; i < lats.size(); ++i)
    if (test.contains(double(lats[i]), double(lons[i]))) return true;
  return false;
}

}  // namespace

bool grid_reaches_domain(std::span<const float> lats, std::span<const float> lons, std::size_t nx,
                         const render::GeoBounds& box) {
  return reaches(lats, lons, nx, box);
}

bool grid_reaches_domain(std::span<const double> lats, std::span<const double> lons, std::size_t nx,
                         const render::GeoBounds& box) {
  return reaches(lats, lons, nx, box);
}

std::string domain_outside_grid_text(std::string_view domain_slug, core::ModelId model) {
  return fmt::format("domain '{}' is outside the {} grid", domain_slug, core::model_id_slug(model));
}

}  // namespace velmor::products
