#pragma once
// What the grid drivers of calc/ share: checked grid sizes, the parallel loop over an index range
// and the per-task column copies. Included by the drivers' sources only, so the pool's headers
// stay out of the public ones.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "velmor/calc/ground.hpp"

namespace velmor::calc::detail {

// a * b, or std::invalid_argument when the product does not fit: a grid that large cannot be held.
inline std::size_t checked_product(std::size_t a, std::size_t b, const char* what) {
  std::size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) throw std::invalid_argument(what);
  return out;
}

inline void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// Runs body(begin, end) over sub-ranges of [0, n) on the data-parallel pool. Each sub-range is one
// task, so a body sets up its scratch columns once per sub-range rather than once per index.
template <class Body>
void parallel_ranges(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// The size of a 3-D grid: `cells` columns of nz levels; checks that every array reaches the last
// level of the last column.
struct VolumeShape {
  std::size_t cells = 0;  // nx*ny
  std::size_t nz = 0;
  std::size_t volume = 0;  // nx*ny*nz
};

inline VolumeShape volume_shape(std::size_t nx, std::size_t ny, std::size_t nz) {
  const std::size_t cells = checked_product(nx, ny, "grid too large");
  return {cells, nz, checked_product(cells, nz, "grid too large")};
}

inline void require_volume(std::span<const double> field, const VolumeShape& s, const char* what) {
  require(field.size() >= s.volume, what);
}

inline void require_column(std::size_t column, const VolumeShape& s) {
  require(column < s.cells, "column index past the grid");
}

// The ground of a wind grid, when given: nz shared or nx*ny*nz level pressures and nx*ny surface
// pressures.
inline void require_ground(const WindGround& g, const VolumeShape& s) {
  if (!g.known() && g.pressure_pa.empty()) return;
  require(g.psfc_pa.size() >= s.cells, "wind ground: surface pressure shorter than nx*ny");
  require(g.pressure_pa.size() == s.nz || g.pressure_pa.size() >= s.volume,
          "wind ground: pressure neither nz levels nor nx*ny*nz values");
}

// The wind column of one grid column, copied into reused storage with its heights ascending: a
// column whose first height exceeds its last is read from the top down. Where the ground is known
// only the levels above it are kept.
struct WindColumn {
  std::size_t nz;
  std::vector<double> z, u, v;

  explicit WindColumn(std::size_t levels) : nz(levels), z(levels), u(levels), v(levels) {}

  void load(std::span<const double> u3, std::span<const double> v3, std::span<const double> h3, std::size_t cells,
            std::size_t c, const WindGround& ground = {}) {
    z.resize(nz);
    u.resize(nz);
    v.resize(nz);
    const bool top_down = nz >= 2 && h3[c] > h3[c + cells * (nz - 1)];
    // nz pressures are the levels of every column (with one column the two layouts agree).
    const bool shared = ground.pressure_pa.size() == nz;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t level = top_down ? nz - 1 - k : k;
      const std::size_t at = c + cells * level;
      if (ground.known()) {
        const double p = shared ? ground.pressure_pa[level] : ground.pressure_pa[at];
        if (below_ground(p, h3[at], ground.psfc_pa[c], 0.0)) continue;
      }
      z[kept] = h3[at];
      u[kept] = u3[at];
      v[kept] = v3[at];
      ++kept;
    }
    z.resize(kept);
    u.resize(kept);
    v.resize(kept);
  }
};

}  // namespace velmor::calc::detail
