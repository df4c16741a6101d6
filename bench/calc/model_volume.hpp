#pragma once
// The 200 x 200 x 50 model volume of the grid benchmarks (one pressure per grid point): the
// supercell column of the calculation tests, varied smoothly over the grid. The ground lies 0 to
// 1500 m high, the low levels are up to 7 K cooler or 3 K warmer and 20% to 110% as moist, and
// the winds 40% to 120% as strong, so that the volume holds strongly buoyant, weakly buoyant and
// stable columns under weak and strong shear.
#include <cmath>
#include <cstddef>
#include <vector>

#include "column_bench.hpp"

namespace velmor::bench {

inline constexpr std::size_t kVolumeNx = 200, kVolumeNy = 200, kVolumeNz = 50;

inline double mixing_ratio_for(double p_hpa, double td_c) {
  const double e = 6.112 * std::exp(17.67 * td_c / (td_c + 243.5));
  return 0.622 * e / (p_hpa - e);
}

struct ModelVolume {
  std::vector<double> p, t, q, h, u, v;        // nx*ny*nz: Pa, degC, kg/kg, m above ground, m/s
  std::vector<double> psfc, t2, q2, u10, v10;  // nx*ny: Pa, K, kg/kg, m/s

  ModelVolume() {
    const auto& s = column();
    const std::size_t n2 = kVolumeNx * kVolumeNy;
    for (auto* f : {&p, &t, &q, &h, &u, &v}) f->resize(n2 * kVolumeNz);
    for (auto* f : {&psfc, &t2, &q2, &u10, &v10}) f->resize(n2);
    for (std::size_t j = 0; j < kVolumeNy; ++j) {
      for (std::size_t i = 0; i < kVolumeNx; ++i) {
        const std::size_t c = j * kVolumeNx + i;
        const double x = static_cast<double>(i) / kVolumeNx, y = static_cast<double>(j) / kVolumeNy;
        const double ground = 1500.0 * x * x;  // m
        const double warm = 3.0 - 10.0 * y * (0.6 + 0.4 * std::sin(6.0 * x));
        const double moist = 0.2 + 0.9 * (0.5 + 0.5 * std::cos(5.0 * x + 3.0 * y));
        const double windy = 0.4 + 0.8 * (0.5 + 0.5 * std::sin(4.0 * y - 2.0 * x));
        const double pscale = std::exp(-ground / 8400.0);
        for (std::size_t k = 0; k <= kVolumeNz; ++k) {
          const double z = s.z_m[k];
          const double decay = std::exp(-z / 2000.0);
          const double pk = s.p_hpa[k] * pscale;
          const double tk = s.t_c[k] + warm * decay - 0.0065 * ground * decay;
          const double qk = mixing_ratio_for(s.p_hpa[k], s.td_c[k]) * (1.0 - (1.0 - moist) * decay);
          if (k == 0) {
            psfc[c] = pk * 100.0;
            t2[c] = tk + 273.15;
            q2[c] = qk;
            u10[c] = s.u_ms[k] * windy;
            v10[c] = s.v_ms[k] * windy;
          } else {
            const std::size_t at = c + (k - 1) * n2;
            p[at] = pk * 100.0;
            t[at] = tk;
            q[at] = qk;
            h[at] = z;
            u[at] = s.u_ms[k] * windy;
            v[at] = s.v_ms[k] * windy;
          }
        }
      }
    }
  }
};

}  // namespace velmor::bench
