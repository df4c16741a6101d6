#pragma once
// Column thermodynamics run once per grid column: parcel CAPE/CIN with LCL and LFC heights,
// downdraft CAPE, the 500 hPa lifted index and the wet-bulb temperature, with the formulas and
// interpolation routines they share.
//
// Two formula families live side by side. The polynomial family on the Celsius scale (Wobus
// function, polynomial vapour pressure, polynomial LCL temperature) decides the parcel origin, the
// LCL, the LFC/EL scan, theta-e, buoyancy, the lifted index and the wet-bulb temperature. The
// physical family (exact saturation vapour pressure with a temperature-dependent latent heat)
// drives the RK4 moist adiabat whose temperatures enter the CAPE/CIN integral and DCAPE.
//
// Units: pressure hPa, temperature and dew point degC (K where a name says so), heights m above
// the first entry, energies J/kg. Profiles run from the surface upward. Every function is pure.
// Violated preconditions (empty profiles, arrays shorter than the pressure array) throw
// std::invalid_argument: the gridded callers check every length before any column runs.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::calc {

using Column = std::span<const double>;

// Physical constants of the moist adiabat and the CAPE integral.
namespace phys {
inline constexpr double kRd = 287.04749097718457;       // J/(kg K)
inline constexpr double kRv = 461.52311572606084;       // J/(kg K)
inline constexpr double kEpsilon = 0.6219569100577033;  // Rd/Rv
inline constexpr double kCp = 1004.6662184201462;       // J/(kg K)
inline constexpr double kLv0 = 2500840.0;               // J/kg at the triple point
inline constexpr double kLv0Squared = 6.2542007056e12;
inline constexpr double kT0 = 273.16;                  // K, triple point
inline constexpr double kEs0 = 611.2;                  // Pa at T0
inline constexpr double kDeltaC = 2359.3219881343607;  // cp_liquid - cp_vapour, J/(kg K)
inline constexpr double kLv0OverT0 = 9155.220383657928;
inline constexpr double kDeltaCOverRv = 5.112034278982349;
inline constexpr double kLogT0 = 5.610057704092888;   // ln T0
inline constexpr double kG = 9.80665;                 // m/s^2
inline constexpr double kKappa = 0.2857142857142857;  // 2/7
inline constexpr double kCelsius = 273.15;
inline constexpr double kHalfPowKappa = 0.820335356007638;  // 0.5^kappa
}  // namespace phys

// Where a CAPE parcel starts: the surface entry, the mixed layer or the most unstable level.
enum class CapeParcelKind : std::uint8_t { Surface, MixedLayer, MostUnstable };

// The callers' parcel text: exactly "ml" mixed layer, exactly "mu" most unstable, anything else
// ("sb" in the callers, "ML", "") surface.
CapeParcelKind cape_parcel_kind(std::string_view text);

struct ParcelOrigin {
  double start_pressure_hpa;
  double start_temperature_c;
  double start_dewpoint_c;
};

struct CapeCinResult {
  double cape_jkg;  // >= 0
  double cin_jkg;   // <= 0
  double lcl_height_m;
  double lfc_height_m;  // NaN when the parcel has no positive area
};

// --- Polynomial family (degC, hPa) -------------------------------------------------------------
double wobus(double t_c);
double vapor_pressure_poly(double t_c);
double enhanced_vapor_pressure(double p_hpa, double t_c);
double mixing_ratio_gkg(double p_hpa, double t_c);
double lcl_temperature(double t_c, double td_c);
double potential_temperature_k(double p_hpa, double t_c);
double lcl_pressure(double tlcl_c, double theta_k);
double theta_e_approx(double p_hpa, double t_c, double td_c);
double virtual_temperature_poly(double t_c, double w_kgkg);
double virtual_temperature_exact_k(double t_k, double w0_kgkg);
double temperature_at_mixing_ratio(double w_gkg, double p_hpa);
double wobus_label(double t_c, double td_c, double p_hpa);
double wobus_label_saturated(double theta_c, double t_c);
double saturated_lift(double p_hpa, double thetam_c);
// Pieces of the secant search on a Wobus adiabat at the pressure whose Poisson factor is
// f = (p/1000)^kappa; the sounding parcels search with their own kappa and stopping rule.
double wobus_adiabat_first_guess(double thetam_c, double f);
double wobus_adiabat_miss(double t_c, double f, double thetam_c);

// --- Physical family ---------------------------------------------------------------------------
double saturation_vapor_pressure_exact(double t_k);  // hPa
double moist_lapse_rate(double t_k, double p_hpa);   // K/hPa
// Bolton's equivalent potential temperature (K) from p (hPa), T and Td (K); the mixing ratio is
// held at 0 and p - e at 1e-6 hPa where the vapour pressure would exceed the pressure.
double theta_e_bolton_k(double p_hpa, double t_k, double td_k);
std::vector<double> moist_adiabat_temperatures(Column p_hpa, double t0_c);

// --- Interpolation -----------------------------------------------------------------------------
std::pair<double, double> interp_log_pressure_pair(double x, Column p, Column a, Column b);
double interp_on_descending(double x, Column c, Column y);

// --- Parcels and column kernels ----------------------------------------------------------------
ParcelOrigin mixed_layer_parcel(Column p, Column t, Column td, double depth_hpa);
ParcelOrigin most_unstable_parcel(Column p, Column t, Column td, double depth_hpa);

CapeCinResult cape_cin_profile(Column p, Column t, Column td, Column height_m, double psfc, double tsfc, double tdsfc,
                               CapeParcelKind parcel_kind, double ml_depth_hpa, double mu_depth_hpa,
                               std::optional<double> cap_height_m);
// cape_cin_profile for several parcel kinds of one column at once: the working profile and the
// environment's per-level values are computed once and shared. out[k] is the result of kind k.
void cape_cin_profiles(Column p, Column t, Column td, Column height_m, double psfc, double tsfc, double tdsfc,
                       std::span<const CapeParcelKind> parcel_kinds, double ml_depth_hpa, double mu_depth_hpa,
                       std::optional<double> cap_height_m, std::span<CapeCinResult> out);
double dcape_profile(Column p, Column t, Column td);
double lifted_index_500(Column p, Column t, Column td);
double wet_bulb_temperature(double p_hpa, double t_c, double td_c);

}  // namespace velmor::calc
