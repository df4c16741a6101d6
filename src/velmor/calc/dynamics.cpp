#include "velmor/calc/dynamics.hpp"

#include "velmor/calc/grid_columns.hpp"

namespace velmor::calc {
namespace {

// Rows of a few hundred points are cheap; hand the pool a few of them at a time.
constexpr std::size_t kRowGrain = 4;

struct Spacing {
  double inv_d;   // 1/d
  double inv_2d;  // 1/(2d)
};

Spacing spacing(double d) { return {1.0 / d, 1.0 / (2.0 * d)}; }

// Derivative of the n points f[0], f[s], f[2s], ... into out[0], out[s], ...
void derivative_line(const double* f, double* out, std::size_t n, std::size_t s, Spacing sp) {
  if (n < 2) {
    for (std::size_t k = 0; k < n; ++k) out[k * s] = 0.0;
    return;
  }
  if (n == 2) {
    const double d = (f[s] - f[0]) * sp.inv_d;
    out[0] = d;
    out[s] = d;
    return;
  }
  out[0] = (-3.0 * f[0] + 4.0 * f[s] - f[2 * s]) * sp.inv_2d;
  for (std::size_t k = 1; k + 1 < n; ++k) out[k * s] = (f[(k + 1) * s] - f[(k - 1) * s]) * sp.inv_2d;
  out[(n - 1) * s] = (3.0 * f[(n - 1) * s] - 4.0 * f[(n - 2) * s] + f[(n - 3) * s]) * sp.inv_2d;
}

std::size_t field_cells(std::span<const double> field, std::size_t nx, std::size_t ny) {
  const std::size_t n = detail::checked_product(nx, ny, "gradient: grid too large");
  detail::require(field.size() == n, "gradient: field length is not nx*ny");
  return n;
}

// -(u gx + v gy), written over gx.
std::vector<double> advect(std::vector<double> gx, const std::vector<double>& gy, std::span<const double> u,
                           std::span<const double> v, std::size_t n) {
  detail::parallel_ranges(n, 4096, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) gx[c] = -u[c] * gx[c] - v[c] * gy[c];
  });
  return gx;
}

}  // namespace

// Second-order centred differences, one-sided three-point differences at the row ends
// (e.g. Fornberg 1988, first-derivative weights on a uniform grid).
std::vector<double> gradient_x(std::span<const double> field, std::size_t nx, std::size_t ny, double dx) {
  std::vector<double> out(field_cells(field, nx, ny));
  const Spacing sp = spacing(dx);
  detail::parallel_ranges(ny, kRowGrain, [&](std::size_t j0, std::size_t j1) {
    for (std::size_t j = j0; j < j1; ++j) derivative_line(field.data() + nx * j, out.data() + nx * j, nx, 1, sp);
  });
  return out;
}

std::vector<double> gradient_x_rows(std::span<const double> field, std::size_t nx, std::size_t ny,
                                    std::span<const double> dx_rows) {
  std::vector<double> out(field_cells(field, nx, ny));
  detail::require(dx_rows.size() == ny, "gradient: row spacings are not one per row");
  detail::parallel_ranges(ny, kRowGrain, [&](std::size_t j0, std::size_t j1) {
    for (std::size_t j = j0; j < j1; ++j) {
      derivative_line(field.data() + nx * j, out.data() + nx * j, nx, 1, spacing(dx_rows[j]));
    }
  });
  return out;
}

// The same differences along y; row j of the result is computed from rows j-1, j+1 (or the three
// rows at an edge), so each task writes whole rows.
std::vector<double> gradient_y(std::span<const double> field, std::size_t nx, std::size_t ny, double dy) {
  std::vector<double> out(field_cells(field, nx, ny));
  const Spacing sp = spacing(dy);
  const double* f = field.data();
  detail::parallel_ranges(ny, kRowGrain, [&](std::size_t j0, std::size_t j1) {
    for (std::size_t j = j0; j < j1; ++j) {
      double* row = out.data() + nx * j;
      if (ny < 2) {
        for (std::size_t i = 0; i < nx; ++i) row[i] = 0.0;
      } else if (ny == 2) {
        for (std::size_t i = 0; i < nx; ++i) row[i] = (f[nx + i] - f[i]) * sp.inv_d;
      } else if (j == 0) {
        for (std::size_t i = 0; i < nx; ++i) row[i] = (-3.0 * f[i] + 4.0 * f[nx + i] - f[2 * nx + i]) * sp.inv_2d;
      } else if (j + 1 == ny) {
        const double* a = f + nx * (ny - 1);
        const double* b = f + nx * (ny - 2);
        const double* c = f + nx * (ny - 3);
        for (std::size_t i = 0; i < nx; ++i) row[i] = (3.0 * a[i] - 4.0 * b[i] + c[i]) * sp.inv_2d;
      } else {
        const double* up = f + nx * (j + 1);
        const double* down = f + nx * (j - 1);
        for (std::size_t i = 0; i < nx; ++i) row[i] = (up[i] - down[i]) * sp.inv_2d;
      }
    }
  });
  return out;
}

// Horizontal advection of a scalar, -(u df/dx + v df/dy) (e.g. Holton 2004, eq. 2.2).
std::vector<double> advection(std::span<const double> field, std::span<const double> u, std::span<const double> v,
                              std::size_t nx, std::size_t ny, double dx, double dy) {
  const std::size_t n = field_cells(field, nx, ny);
  detail::require(u.size() >= n && v.size() >= n, "advection: wind shorter than nx*ny");
  return advect(gradient_x(field, nx, ny, dx), gradient_y(field, nx, ny, dy), u, v, n);
}

std::vector<double> advection_rows(std::span<const double> field, std::span<const double> u, std::span<const double> v,
                                   std::size_t nx, std::size_t ny, std::span<const double> dx_rows, double dy) {
  const std::size_t n = field_cells(field, nx, ny);
  detail::require(u.size() >= n && v.size() >= n, "advection: wind shorter than nx*ny");
  return advect(gradient_x_rows(field, nx, ny, dx_rows), gradient_y(field, nx, ny, dy), u, v, n);
}

}  // namespace velmor::calc
