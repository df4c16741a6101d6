#pragma once
// The effective inflow layer: the levels near the ground whose air, lifted as a parcel, still
// has enough CAPE and little enough CIN to feed a storm.
#include <utility>

#include "velmor/sounding/params/lift.hpp"

namespace velmor::sounding {

// (pbot, ptop) in hPa. cape_bound and cin_bound (negative) in J/kg; mu, when given, is the
// most-unstable (300 hPa) parcel already lifted by the caller, otherwise it is lifted here.
// (NaN, NaN) when there is no layer, (pbot, NaN) when no level ends it.
std::pair<double, double> effective_inflow_layer(const ParcelEnvironment& env, double cape_bound, double cin_bound,
                                                 const ParcelResult* mu = nullptr);

}  // namespace velmor::sounding
