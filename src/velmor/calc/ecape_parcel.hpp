#pragma once
// Entraining parcel ascent for ECAPE: a parcel lifted through one validated sounding in 20 m
// steps with a fractional entrainment rate and mixed-phase thermodynamics (Peters et al. 2022),
// and the CAPE, CIN, LFC and EL of the lifted profile.
//
// The parcel uses its own constant set (gas constants 287.04 / 461.5, latent heats at 273.15 K),
// not the one of the column kernels in thermo.hpp.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velmor::calc {

// The parcel constant set.
namespace ecape_b {
inline constexpr double kRd = 287.04;
inline constexpr double kRv = 461.5;
inline constexpr double kCpd = 1005.0;
inline constexpr double kCpv = 1870.0;
inline constexpr double kCl = 4190.0;
inline constexpr double kCi = 2106.0;
inline constexpr double kLv0 = 2501000.0;
inline constexpr double kLf0 = 333000.0;
inline constexpr double kG = 9.81;
inline constexpr double kEpsilon = 0.6219718309859156;  // 287.04 / 461.5
inline constexpr double kInvEpsilon = 1.0 / kEpsilon;
inline constexpr double kTref = 273.15;
inline constexpr double kLiquidExponent = -5.027085590465872;  // (cpv - cl) / Rv
inline constexpr double kLiquidFactor = 6792.4333694474535;    // (Lv0 + (cl - cpv) Tref) / Rv
inline constexpr double kIceExponent = -0.5113759479956663;    // (cpv - ci) / Rv
inline constexpr double kIceFactor = 5558.967280606717;        // (Lv0 + (ci - cpv) Tref) / Rv
// ln 611.2 - a ln Tref of either phase: 611.2 (T/Tref)^a exp(...) = exp(a ln T + offset + ...).
inline constexpr double kLiquidOffset = 34.61748044594073;
inline constexpr double kIceOffset = 9.284254093502685;
inline constexpr double kIceRampWidth = -19.99999999999997;  // 253.15 - 273.15
inline constexpr double kIceRampSlope = -0.05000000000000007;
inline constexpr double kPoisson = 0.2856119402985075;     // 287.04 / 1005
inline constexpr double kDryLapse = 0.009761194029850746;  // 9.81 / 1005

double saturation_vapor_pressure_liquid(double t_k);  // Pa
double saturation_vapor_pressure_ice(double t_k);     // Pa
double ice_fraction(double t_k);
double ice_fraction_slope(double t_k);
// Buoyancy of a parcel (T, qv, qt) against an environment (Te, qe), m/s^2.
double buoyancy(double t_k, double qv, double qt, double te_k, double qe);
}  // namespace ecape_b

// One validated sounding: equal lengths (at least two levels), heights strictly increasing,
// pressures strictly decreasing, every value finite.
struct EcapeColumn {
  std::span<const double> height_m;
  std::span<const double> pressure_pa;
  std::span<const double> temperature_k;
  std::span<const double> qv_kgkg;  // specific humidity
};

// Where a lift starts: a level, and for the mixed-layer parcel its own theta and humidity.
struct LiftOrigin {
  std::size_t level = 0;
  std::optional<double> theta0_k;
  std::optional<double> q0_kgkg;
};

// The lifted parcel, one entry per 20 m step, the first entry being the origin.
struct ParcelProfile {
  std::vector<double> pressure_pa;
  std::vector<double> height_m;
  std::vector<double> temperature_k;
  std::vector<double> qv_kgkg;
  std::vector<double> qt_kgkg;
  std::vector<double> buoyancy_ms2;
  std::size_t size() const { return height_m.size(); }
};

struct ParcelEnergy {
  double cape_jkg = 0.0;
  double cin_jkg = 0.0;  // never positive
  double lfc_m = 0.0;    // always present
  std::optional<double> el_m;
};

// The environment at a height, linear in height between the bracketing levels, clamped to the
// end values outside the column.
double environment_at_height(std::span<const double> height_m, std::span<const double> values, double z);
// Pressure at a height: the same interpolation, extrapolated linearly beyond the end levels.
double pressure_at_height(std::span<const double> height_m, std::span<const double> pressure_pa, double z);

inline constexpr std::size_t kMaxParcelEntries = 20001;

ParcelProfile lift_parcel(const EcapeColumn& column, const LiftOrigin& origin, double entrainment_rate,
                          std::optional<bool> pseudoadiabatic);

// dT/dz of a saturated, entraining, mixed-phase parcel (K/m). Without `dqt_dz` the total-water
// tendency is entrainment plus fallout at `fallout_rate`.
double entraining_lapse_rate(double t_k, double qt, double p_pa, double te_k, double qe, double entrainment_rate,
                             double fallout_rate, std::optional<double> dqt_dz);

ParcelEnergy parcel_cape_cin(const ParcelProfile& profile, const EcapeColumn& column);

}  // namespace velmor::calc
