#pragma once

// Whether a model grid reaches a domain at all. A domain box that holds no
// point of the grid has no map: a frame of the grid's own extent would show
// somewhere else, and a crop would keep the whole grid. The lanes block
// every recipe of such a domain with domain_outside_grid_text instead.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// True when a finite grid point lies inside the box grown by about one grid
// cell on every side (so a box smaller than a coarse grid's cells, lying
// between its points, still counts as reached). `nx` is the length of a grid
// row; the cell is taken from the grid's first point and its neighbours
// along the row and the column. Empty or unequal lists reach nothing.
bool grid_reaches_domain(std::span<const float> lats, std::span<const float> lons, std::size_t nx,
                         const render::GeoBounds& box);
bool grid_reaches_domain(std::span<const double> lats, std::span<const double> lons, std::size_t nx,
                         const render::GeoBounds& box);

// "domain 'deu' is outside the hrrr grid".
std::string domain_outside_grid_text(std::string_view domain_slug, core::ModelId model);

}  // namespace velmor::products
