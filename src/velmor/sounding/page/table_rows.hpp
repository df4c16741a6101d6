#pragma once
// The rows of the sounding parameter tables and the small operations both pages build them
// with: one shear / helicity row, the lapse rate between two heights, and the levels with
// winds inside a height band. Heights are metres above the surface level, winds knots.
#include <cstddef>
#include <string>
#include <vector>

#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/bridge/parameters.hpp"
#include "velmor/sounding/profile.hpp"
#include "velmor/sounding/render/param_table.hpp"

namespace velmor::sounding {

// One record per row kind, shared with the table drawing: name, then the values in column order.
using ParcelRow = ParcelTableRow;
using ShearRow = ShearTableRow;
using LapseRow = LapseRateTableRow;

// A storm motion as a table shows it: the direction it comes from and its speed.
struct MotionRow {
  std::string label;
  double dir_deg;
  double speed_kt;
};

// The row of a layer with the motion's direction and speed ((NaN, NaN) for a missing motion).
MotionRow motion_row(std::string label, WindVector motion);

// One SHEAR / HELICITY row over a layer: SRH and EHI (with the Bunkers right mover and the
// surface-based CAPE) over the heights, shear, mean wind and storm-relative mean wind over
// the pressures. Every value is NaN only by its own rule.
ShearRow layer_shear_row(const SoundingProfile& profile, const SoundingParameters& parameters, std::string label,
                         double p_bottom, double p_top, double h_bottom, double h_top);

// The same, except that a non-finite bound makes all six values NaN.
ShearRow build_shear_row(const SoundingProfile& profile, const SoundingParameters& parameters, std::string label,
                         double p_bottom, double p_top, double h_bottom, double h_top);

// Temperature lapse rate (C/km, positive when cooling upward) between two heights, from the
// temperature column alone; NaN when either end cannot be bracketed or the layer is not
// thicker than 1 m.
double lapse_rate_between_heights(const SoundingProfile& profile, double h_bottom, double h_top);

// Ascending level indices whose height lies in [low, high] and whose u and v are both present.
std::vector<std::size_t> wind_levels_in_band(const SoundingProfile& profile, double low, double high);

// The value or NaN: both pages show every non-finite value as missing.
double finite_or_nan(double x);
// a when finite, else b, else NaN.
double first_finite(double a, double b);

// Speed (m/s) of the pressure-weighted mean wind between two pressures; NaN on error.
double mean_wind_speed_ms(const SoundingProfile& profile, double pbot, double ptop);

// One PARCELS row: the ECAPE values of the parcel, its CAPE, 3 and 6 km CAPE and CIN from the
// parcel or, where those are not finite, from the ECAPE library's undiluted run; its heights.
ParcelRow parcel_row(const char* name, const ParcelResult& p, const EcapeParcelValues& e);

// Surface-to-LCL lapse rate (C/km) of the surface-based parcel; NaN for an LCL at or below 1 m.
double sfc_lcl_lapse_rate(const SoundingProfile& profile, const ParcelResult& sb);

// Mean relative humidity between the -12 and -17 C levels (psfc where either is not found).
double dgz_humidity(const SoundingProfile& profile, double psfc);

// The LCL temperature estimated from the surface temperature and dew point.
double lcl_temperature_estimate(double t, double d);

// Largest vector difference (m/s) between a wind of the lowest kilometre and one of 6-10 km.
double deep_shear_max_ms(const SoundingProfile& profile);

}  // namespace velmor::sounding
