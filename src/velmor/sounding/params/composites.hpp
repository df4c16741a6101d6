#pragma once
// Hail and tornado composites of a sounding. Each answers no value when any input is missing:
// not finite, or within 1 of the -9999 marker.
#include <optional>

namespace velmor::sounding {

// Significant hail parameter ("SHIP"): most-unstable CAPE J/kg, its mixing ratio g/kg, the
// 700-500 hPa lapse rate C/km, the 500 hPa temperature C, the 0-6 km bulk shear m/s and the
// freezing level m above ground.
std::optional<double> significant_hail_parameter(double mucape, double mixing_ratio, double lapse_rate, double t500,
                                                 double shear, double freezing_level);

// Modified violent-tornado parameter ("VTP mod"): mixed-layer CAPE J/kg, effective-layer helicity
// m2/s2 and bulk shear m/s, the mixed-layer LCL height m, CIN J/kg and 0-3 km CAPE J/kg, and the
// 700-500 hPa lapse rate C/km.
std::optional<double> violent_tornado_parameter(double cape, double srh, double shear, double lcl_height, double cin,
                                                double cape_3km, double lapse_rate);

}  // namespace velmor::sounding
