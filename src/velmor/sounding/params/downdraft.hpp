#pragma once
// Downdraft CAPE: the energy a saturated downdraft gains sinking from the driest mid-level air
// to the ground, with the descending parcel's path.
#include <vector>

#include "velmor/sounding/params/cape.hpp"

namespace velmor::sounding {

struct DowndraftResult {
  std::vector<double> trace_tmpc;  // degrees C, from the surface level up to the start
  std::vector<double> trace_pres;  // hPa, the same points
  double dcape = 0.0;              // J/kg; 0 with empty traces when no start layer is found
  // The bottoms (hPa) of the candidate layers passed over because their dew points stop short
  // inside the sounding, lowest first.
  std::vector<double> short_of_dewpoints;
};

// The parcel starts at the middle of the 100 hPa layer of lowest mean equivalent potential
// temperature within 400 hPa of the surface, at that point's wet-bulb temperature, and sinks
// moist-adiabatically level by level to the surface level. A candidate layer counts when it has
// a temperature and dew point wherever it lies inside the sounding: a mean over a layer whose
// dew points stop part way is no mean of it, and its middle may have none to start from. Never
// fails.
DowndraftResult downdraft_cape(const ParcelEnvironment& env);

}  // namespace velmor::sounding
