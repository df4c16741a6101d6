#pragma once
// The wind columns, the 2-D field and the surface points of
// tests/fixtures/calc/peer_kinematics.inc with what MetPy makes of them.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "peer_soundings.hpp"

namespace velmor::calc::test {

#include "../../fixtures/calc/peer_kinematics.inc"

inline const PeerWindColumn& wind_column(std::string_view name) {
  for (const auto& c : peer_wind_columns()) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no such wind column");
}

// Columns of equal level counts laid out as one level-major 3-D field each (u, v, height), column
// c holding columns[c]; with top_down the levels are stored from the top of each column down.
struct WindVolume {
  std::size_t nx = 0, ny = 0, nz = 0;
  std::vector<double> u, v, z, lat;
};

inline WindVolume wind_volume(const std::vector<const PeerWindColumn*>& columns, std::size_t nx, bool top_down) {
  WindVolume w;
  w.nx = nx;
  w.ny = columns.size() / nx;
  w.nz = columns.front()->z_m.size();
  const std::size_t cells = columns.size();
  w.u.resize(cells * w.nz);
  w.v.resize(cells * w.nz);
  w.z.resize(cells * w.nz);
  for (std::size_t c = 0; c < cells; ++c) {
    const PeerWindColumn& col = *columns[c];
    if (col.z_m.size() != w.nz) throw std::logic_error("columns of different level counts");
    w.lat.push_back(col.lat_deg);
    for (std::size_t k = 0; k < w.nz; ++k) {
      const std::size_t at = c + cells * (top_down ? w.nz - 1 - k : k);
      w.u[at] = col.u_ms[k];
      w.v[at] = col.v_ms[k];
      w.z[at] = col.z_m[k];
    }
  }
  return w;
}

inline std::vector<const PeerWindColumn*> real_wind_columns() {
  std::vector<const PeerWindColumn*> out;
  for (const auto& c : peer_wind_columns()) {
    if (!c.analytic) out.push_back(&c);
  }
  return out;
}

}  // namespace velmor::calc::test
