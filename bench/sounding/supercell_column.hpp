#pragma once

// The supercell column of the sounding tests as the column analysis takes it: winds in m/s and
// the station the benchmarks label their pages with.

#include <vector>

#include "../../tests/cpp/sounding/render/supercell.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"

namespace velmor::sounding::bench {

struct SupercellColumn {
  SoundingProfile prof = testing::supercell_profile();
  std::vector<double> u, v;  // m/s

  SupercellColumn() {
    for (double x : prof.u) u.push_back(x * kKnotsToMs);
    for (double x : prof.v) v.push_back(x * kKnotsToMs);
  }

  // Views into this object: keep it alive while the input is used.
  ColumnInput input() const {
    ColumnInput column{prof.pres, prof.hght, prof.tmpc, prof.dwpc, u, v, {}, {}};
    column.metadata.station_id = "WK82";
    column.metadata.latitude_deg = 35.2;
    column.metadata.longitude_deg = -97.4;
    return column;
  }
};

}  // namespace velmor::sounding::bench
