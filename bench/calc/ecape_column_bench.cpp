// ECAPE of one 50-level column (both parcels, storm motion and NCAPE), single thread, against
// MetPy's surface_based_cape_cin on the same column and against ecape-parcel's entraining
// parcel. Prints
//   bench ecape_column_1thread: OURS columns/s; MetPy cape_cin_1thread: THEIRS columns/s; ratio R
//   bench ecape_column_parcel_1thread: OURS columns/s; ecape-parcel_1thread: THEIRS columns/s; ratio R
#include "column_bench.hpp"
#include "velmor/calc/ecape.hpp"

int main() {
  using namespace velmor;
  const auto& s = bench::column();
  constexpr std::size_t kLevels = 50;
  std::vector<double> z, p, t, td, u, v;
  for (std::size_t i = 0; i < kLevels; ++i) {
    z.push_back(s.z_m[i]);
    p.push_back(s.p_hpa[i] * 100.0);
    t.push_back(s.t_c[i] + 273.15);
    td.push_back(s.td_c[i] + 273.15);
    u.push_back(s.u_ms[i]);
    v.push_back(s.v_ms[i]);
  }
  calc::EcapeOptions o;
  o.mixed_layer_depth_pa = 10000.0;
  o.inflow_bottom_m = 0.0;
  o.inflow_top_m = 1000.0;
  o.parcel_type = calc::EcapeParcelType::SurfaceBased;
  o.storm_motion_type = calc::StormMotionType::RightMoving;
  const double ours = bench::calls_per_second([&] {
    const auto r = calc::ecape_column(z, p, t, td, u, v, o);
    return r ? r->ecape : bench::kNaN;
  });
  const auto peers = bench::peer_rates("ecape", kLevels);
  const int metpy = bench::report("ecape_column", ours, "MetPy cape_cin", peers.size() > 0 ? peers[0] : 0.0);
  const int parcel = bench::report("ecape_column_parcel", ours, "ecape-parcel", peers.size() > 1 ? peers[1] : 0.0);
  return metpy | parcel;
}
