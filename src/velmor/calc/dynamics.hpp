#pragma once
// Horizontal derivatives and advection of 2-D fields on a uniform grid.
//
// A field holds nx*ny values row-major: point (i, j) at index i + nx*j, i along x, j the row.
// The spacings dx and dy are one scalar per direction, in the caller's length unit (metres give
// per-second advection); the y derivative is taken towards increasing row index j. Rows run in
// parallel on the data-parallel pool. A field whose length is not nx*ny, or winds shorter than
// nx*ny, throw std::invalid_argument: the gridded callers check every length first.
#include <cstddef>
#include <span>
#include <vector>

namespace velmor::calc {

// df/dx by second-order finite differences (centred inside, three-point one-sided at the ends);
// a 2-point row takes the forward difference at both points, a 1-point row gives 0.
std::vector<double> gradient_x(std::span<const double> field, std::size_t nx, std::size_t ny, double dx);
// The same with one spacing per row (ny values), for grids whose rows are parallels of latitude,
// where the distance between neighbours shrinks with the cosine of the latitude.
std::vector<double> gradient_x_rows(std::span<const double> field, std::size_t nx, std::size_t ny,
                                    std::span<const double> dx_rows);
// df/dy, the same differences along each column of points (stride nx).
std::vector<double> gradient_y(std::span<const double> field, std::size_t nx, std::size_t ny, double dy);

// Horizontal advection -(u df/dx + v df/dy) with the derivatives above.
std::vector<double> advection(std::span<const double> field, std::span<const double> u, std::span<const double> v,
                              std::size_t nx, std::size_t ny, double dx, double dy);
// The same with the x spacing of each row (ny values).
std::vector<double> advection_rows(std::span<const double> field, std::span<const double> u, std::span<const double> v,
                                   std::size_t nx, std::size_t ny, std::span<const double> dx_rows, double dy);

}  // namespace velmor::calc
