#pragma once
// Model columns built from the peer soundings, laid out as the gridded fields of a model hour:
// the sounding's lowest level is the surface (2 m and 10 m values), the levels above it the model
// levels, and the columns stand side by side in one row of a grid.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer_soundings.hpp"
#include "velmor/calc/cape_grid.hpp"
#include "velmor/calc/grids/ecape_grid.hpp"
#include "velmor/calc/grids/gridded.hpp"

namespace velmor::calc::test {

inline const PeerSounding& sounding(std::string_view name) {
  for (const auto& s : peer_soundings()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no such sounding");
}

// Mixing ratio whose dew point (dewpoint_from_mixing_ratio) is td at p.
inline double mixing_ratio_for(double p_hpa, double td_c) {
  const double e = 6.112 * std::exp(17.67 * td_c / (td_c + 243.5));
  return 0.622 * e / (p_hpa - e);
}

struct ModelColumn {
  std::string what;
  std::vector<double> p_pa, t_c, q, h, u, v;
  double psfc_pa, t2_k, q2, u10, v10;
};

inline ModelColumn model_column(const PeerSounding& s, std::string what) {
  ModelColumn c{std::move(what),
                {},
                {},
                {},
                {},
                {},
                {},
                s.p_hpa[0] * 100.0,
                s.t_c[0] + 273.15,
                mixing_ratio_for(s.p_hpa[0], s.td_c[0]),
                s.u_ms[0],
                s.v_ms[0]};
  for (std::size_t i = 1; i < s.p_hpa.size(); ++i) {
    c.p_pa.push_back(s.p_hpa[i] * 100.0);
    c.t_c.push_back(s.t_c[i]);
    c.q.push_back(mixing_ratio_for(s.p_hpa[i], s.td_c[i]));
    c.h.push_back(s.z_m[i] - s.z_m[0]);
    c.u.push_back(s.u_ms[i]);
    c.v.push_back(s.v_ms[i]);
  }
  return c;
}

inline ModelColumn changed(ModelColumn c, std::string what, const std::function<void(ModelColumn&)>& change) {
  c.what = std::move(what);
  change(c);
  return c;
}

inline void reverse_levels(ModelColumn& c) {
  for (auto* a : {&c.p_pa, &c.t_c, &c.q, &c.h, &c.u, &c.v}) std::reverse(a->begin(), a->end());
}

// The fields of a row of columns; the pressure is one list (that of the first column) or one
// value per point.
struct Volume {
  std::vector<double> p, t, q, h, u, v, psfc, t2, q2, u10, v10;
  std::size_t nx = 0, nz = 0;

  CapeGridInputs inputs(std::size_t ncols, std::size_t levels) const {
    return {ncols, 1, levels, p, t, q, h, psfc, t2, q2};
  }
  VolumeInputs volume() const { return {p, t, q, h, u, v, nz}; }
  SurfaceInputs surface() const { return {psfc, t2, q2, u10, v10}; }
  EcapeGridInputs ecape() const { return {p, t, q, h, u, v, psfc, t2, q2, u10, v10, nx, 1, nz}; }
};

inline Volume volume_of(const std::vector<ModelColumn>& cols, bool shared_pressure) {
  const std::size_t n = cols.size(), nz = cols[0].p_pa.size();
  Volume v;
  v.nx = n;
  v.nz = nz;
  for (auto* a : {&v.t, &v.q, &v.h, &v.u, &v.v}) a->resize(n * nz);
  v.p.resize(shared_pressure ? nz : n * nz);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t at = c + k * n;
      if (!shared_pressure) v.p[at] = cols[c].p_pa[k];
      v.t[at] = cols[c].t_c[k];
      v.q[at] = cols[c].q[k];
      v.h[at] = cols[c].h[k];
      v.u[at] = cols[c].u[k];
      v.v[at] = cols[c].v[k];
    }
    v.psfc.push_back(cols[c].psfc_pa);
    v.t2.push_back(cols[c].t2_k);
    v.q2.push_back(cols[c].q2);
    v.u10.push_back(cols[c].u10);
    v.v10.push_back(cols[c].v10);
  }
  if (shared_pressure) v.p = cols[0].p_pa;
  return v;
}

}  // namespace velmor::calc::test
