#pragma once
// Every number of the detailed sounding page, gathered before anything is drawn: the parcel,
// shear, lapse-rate and storm-motion rows and the single values of the parameter band and the
// summary panel. Never fails; what cannot be formed is NaN.
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/native/param_band.hpp"

namespace velmor::sounding::native {

// ecape: surface-based, mixed-layer and most-unstable, as the column bridge gives them.
NativeTableData build_native_table_data(const SoundingProfile& profile, const SoundingParameters& parameters,
                                        const EcapeTriple& ecape);

}  // namespace velmor::sounding::native
