#pragma once
// The surface-first columns of the gridded calculations (downdraft CAPE, the lifted index) and
// the parallel loop that fills a grid from them. Included by the grid sources only.
#include <cstddef>
#include <vector>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/grid_columns.hpp"
#include "velmor/calc/grids/gridded.hpp"
#include "velmor/calc/ground.hpp"
#include "velmor/calc/thermo.hpp"

namespace velmor::calc::detail {

// The surface-first column of a gridded calculation: the ground (surface pressure, 2 m
// temperature and its dew point) and then the levels above it (calc/ground.hpp) as stored, in hPa
// and degC, dew points from the mixing ratios with the given floor. Storage is reused from column
// to column.
struct SurfaceFirstColumn {
  std::vector<double> p, t, td;

  void load(const VolumeInputs& v, const SurfaceInputs& s, std::size_t cells, std::size_t c, double floor) {
    const std::size_t nz = v.nz;
    p.resize(nz + 1);
    t.resize(nz + 1);
    td.resize(nz + 1);
    p[0] = s.psfc_pa[c] / 100.0;
    t[0] = s.t2_k[c] - phys::kCelsius;
    td[0] = dewpoint_from_mixing_ratio(p[0], s.q2_kgkg[c], floor);
    std::size_t n = 1;
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t at = c + k * cells;
      const double pk = v.pressure_pa[at] / 100.0;
      if (below_ground(pk, v.height_agl_m[at], p[0], 0.0)) continue;
      p[n] = pk;
      t[n] = v.temperature_c[at];
      td[n] = dewpoint_from_mixing_ratio(pk, v.qvapor_kgkg[at], floor);
      ++n;
    }
    p.resize(n);
    t.resize(n);
    td.resize(n);
  }
};

// out[c] = f(column, c) for every column of the grid, on the pool, with one SurfaceFirstColumn
// per task.
template <class PerColumn>
std::vector<double> surface_first_grid(const VolumeInputs& v, const SurfaceInputs& s, std::size_t cells, double floor,
                                       std::size_t grain, PerColumn&& f) {
  std::vector<double> out(cells);
  parallel_ranges(cells, grain, [&](std::size_t c0, std::size_t c1) {
    SurfaceFirstColumn col;
    for (std::size_t c = c0; c < c1; ++c) {
      col.load(v, s, cells, c, floor);
      out[c] = f(col, c);
    }
  });
  return out;
}

}  // namespace velmor::calc::detail
