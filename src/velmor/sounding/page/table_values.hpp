#pragma once
// The values of the compositor's parameter table, gathered from one analysed sounding: the
// analysis values passed on, the layer kinematics, two lapse rates, the storm-motion
// directions and speeds, the dendritic-growth-zone humidity, the LCL temperature and the WNDG,
// ESP, DCP and MMP composites. Nothing fails: what cannot be had is NaN, which the table
// prints as missing.
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/render/param_table.hpp"

namespace velmor::sounding {

// ecape: the bridge's entraining-CAPE values of the surface-based, mixed-layer and
// most-unstable parcels (the PARCELS rows' ECAPE and NCAPE, and their CAPE fallbacks).
ParameterTableData build_param_table_data(const SoundingProfile& profile, const SoundingParameters& parameters,
                                          const EcapeTriple& ecape);

}  // namespace velmor::sounding
