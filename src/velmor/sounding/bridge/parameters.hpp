#pragma once
// Every derived value of one sounding that the sounding pages show and do not compute
// themselves: the three parcels, downdraft CAPE, the effective inflow layer, storm motions,
// shear and mean wind, indices, lapse rates, freezing levels and the severe-weather
// composites. Pressures hPa, heights m above the surface level, temperatures degrees C, winds
// knots; the composites take their shear in m/s (knots times 0.514444).
#include <limits>
#include <optional>
#include <utility>

#include "velmor/sounding/params/downdraft.hpp"
#include "velmor/sounding/params/lift.hpp"
#include "velmor/sounding/profile.hpp"
#include "velmor/sounding/winds.hpp"

namespace velmor::sounding {

// Knots to m/s as the composites are defined with it (six digits, not 1852/3600).
inline constexpr double kKnotsToMsComposite = 0.514444;

// A value the composites and tables can use: finite and not within 1 of the -9999 marker.
bool usable(double x);

// (direction the wind or motion comes from in [0, 360), speed); (0, 0) for a speed below
// 1e-10 and (NaN, NaN) when a component is not finite.
std::pair<double, double> direction_and_speed(double u, double v);

// The fixed-layer significant tornado parameter from its terms (CAPE J/kg, LCL height m,
// 0-1 km helicity m2/s2, 0-6 km shear m/s), not clamped; and the supercell composite from the
// most-unstable CAPE and the effective-layer helicity and shear (m/s).
double fixed_layer_stp(double sbcape, double sblcl, double srh01, double shear_ms);
double supercell_composite_from(double mucape, double esrh, double ebwd_ms);

// The entraining-CAPE values of one parcel, NaN when missing. The analysis below never runs the
// ECAPE library; the column bridge fills these for its three parcels.
struct EcapeParcelValues {
  double ecape;       // J/kg, entraining parcel
  double ncape;       // as the ECAPE library gives it
  double cape;        // J/kg, undiluted parcel
  double cin;         // J/kg, undiluted parcel
  double cape_0_3km;  // J/kg, positive buoyancy over 3000 m above the parcel's start
  double cape_0_6km;
  static EcapeParcelValues missing();
};

inline constexpr double kNaNParameter = std::numeric_limits<double>::quiet_NaN();

struct SoundingParameters {
  std::optional<double> k_index;
  std::optional<double> total_totals;
  std::optional<double> precipitable_water;  // inches
  std::optional<double> convective_temperature;
  std::optional<double> max_temperature;
  std::optional<double> lapse_rate_0_3km;  // C/km
  std::optional<double> lapse_rate_3_6km;
  std::optional<double> lapse_rate_700_500;
  std::optional<double> lapse_rate_850_500;
  std::optional<double> stp_fixed;
  std::optional<double> stp_effective;
  std::optional<double> supercell_composite;
  std::optional<double> significant_hail;
  std::optional<double> tornadic_ehi;
  std::optional<double> tornadic_tilting_stretching;
  std::optional<double> violent_tornado;
  std::optional<double> freezing_level_m_agl;  // may be present with NaN
  std::optional<double> wet_bulb_zero_m_agl;
  std::optional<double> thetae_difference_3km;  // K
  std::optional<double> mean_mixing_ratio;      // g/kg, lowest 100 hPa
  std::optional<double> low_mean_rh;            // %, lowest 100 hPa
  std::optional<double> mid_mean_rh;            // %, 700-500 hPa
  ParcelResult surface_based;
  ParcelResult mixed_layer;    // lowest 100 hPa
  ParcelResult most_unstable;  // lowest 300 hPa
  DowndraftResult downdraft;
  // Pairs are (NaN, NaN) when their operation fails.
  WindVector bunkers_right;
  WindVector bunkers_left;
  WindVector corfidi_upshear;
  WindVector corfidi_downshear;
  WindVector shear_0_6km;
  WindVector mean_wind_0_6km;
  double effective_inflow_bottom;  // hPa, NaN when there is no layer
  double effective_inflow_top;
  double wind_1km_direction;  // degrees the wind comes from
  double wind_1km_speed;      // kt
  double wind_6km_direction;
  double wind_6km_speed;
  // The helicity and shear the composites are built from, kept for the pages and peers.
  double srh_0_1km = kNaNParameter;     // m2/s2, right-mover relative
  std::optional<double> effective_srh;  // m2/s2 over the effective inflow layer
  // m/s, from the effective inflow layer's bottom to half way up to the most-unstable parcel's
  // equilibrium level (SCP, effective STP and VTP are defined with it).
  std::optional<double> effective_bulk_shear_ms;
  // The most-unstable parcel is still buoyant at the sounding's top: the top's height stood in
  // for its equilibrium level in the effective bulk wind difference.
  bool effective_shear_to_top = false;
};

// Reads the profile only; never fails, every missing piece leaves only its own fields missing.
SoundingParameters compute_sounding_parameters(const SoundingProfile& profile);

}  // namespace velmor::sounding
