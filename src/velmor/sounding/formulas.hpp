#pragma once
// Constants and closed forms shared by the profile's own columns and the parcel formulas.
// Temperatures degrees C, pressures hPa, mixing ratios kg/kg. The Celsius offset and gravity
// are calc's (velmor::calc::phys); the constants here differ from calc's on purpose.

namespace velmor::sounding {

// Truncated 2/7: the sounding's potential temperatures and parcels are fixed to it; calc's 2/7 would move them.
inline constexpr double kKappa = 0.28571426;
inline constexpr double kInvKappa = 3.5000003150000283;     // 1 / kKappa, the LCL pressure exponent
inline constexpr double kTenPowKappa = 1.9306976145679327;  // 1000 hPa / 100 hPa raised to kKappa
// Rd/Rv to five digits: the sounding's mixing ratios and virtual temperatures are fixed to it, unlike calc's.
inline constexpr double kEpsilon = 0.62197;

// theta = (1000/p)^kappa (t + 273.15) - 273.15 (Poisson's equation), with no checks on p or t.
double parcel_potential_temperature(double p, double t);
// Tv = (t + 273.15) (1 + w/eps) / (1 + w) - 273.15 (AMS Glossary, virtual temperature).
double virtual_temperature_from_mixing_ratio(double t, double w_kgkg);

}  // namespace velmor::sounding
