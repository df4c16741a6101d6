#pragma once
// The rows of the sounding parameter tables and the small operations both pages build them
// with: one shear / helicity row, the lapse rate between two heights, and the levels with
// winds inside a height band. Heights are metres above the surface level, winds knots.
#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace velmor::sounding
