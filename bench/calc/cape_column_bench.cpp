// Surface-based CAPE/CIN of one 50-level column, single thread, against MetPy's
// surface_based_cape_cin on the same column. Prints
//   bench cape_column_1thread: OURS columns/s; MetPy cape_cin_1thread: THEIRS columns/s; ratio R
#include "column_bench.hpp"
#include "velmor/calc/thermo.hpp"

int main() {
  using namespace velmor;
  const auto& s = bench::column();
  // The ground is the surface entry; the 50 levels above it are the profile.
  const std::vector<double> p(s.p_hpa.begin() + 1, s.p_hpa.end()), t(s.t_c.begin() + 1, s.t_c.end()),
      td(s.td_c.begin() + 1, s.td_c.end()), h(s.z_m.begin() + 1, s.z_m.end());
  const double ours = bench::calls_per_second([&] {
    return calc::cape_cin_profile(p, t, td, h, s.p_hpa[0], s.t_c[0], s.td_c[0], calc::CapeParcelKind::Surface, 100.0,
                                  300.0, std::nullopt)
        .cape_jkg;
  });
  const auto peers = bench::peer_rates("cape", s.p_hpa.size());
  return bench::report("cape_column", ours, "MetPy cape_cin", peers.empty() ? 0.0 : peers[0]);
}
