#pragma once
// The stages of cape_cin_profile, shared by the one-column path (thermo.cpp) and the batched grid
// path (cape_grid.cpp). Internal to velmor_calc: include it only from calc sources.
//
// A column's parcels share one CapeEnvironment (the working profile and the per-level values
// every parcel needs); each parcel then runs setup, the Wobus buoyancy of its scan levels, the
// LFC/EL scan, the moist ascent and the integral. The grid path replaces the buoyancy and ascent
// stages by SIMD batches over many parcels and keeps the others.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmor/calc/thermo.hpp"

namespace velmor::calc::detail {

// The LCL of a parcel and its Wobus label.
struct Lcl {
  double tlcl_c;
  double theta_k;
  double plcl_hpa;
  double thetam_c;
};

Lcl lift_to_lcl(double p_hpa, double t_c, double td_c);

// The working profile of one column (surface entry in front of the levels, hPa and degC whatever
// came in, dew points capped at the temperature) with the per-level values its parcels share.
// The buffers keep their capacity when the environment is reused for the next column.
struct CapeEnvironment {
  std::vector<double> p, t, td, h;
  std::vector<double> log_p;    // ln P
  std::vector<double> poisson;  // (P/1000)^kappa
  std::vector<double> tv_scan;  // polynomial virtual temperature at the dew point (degC)
  std::vector<double> tv_env;   // the same where P > 0, else 0: the environment of the integral
  bool have_heights = false;    // any height above 0: the integral uses the heights passed

  std::size_t size() const { return p.size(); }
  // The working profile of cape_cin_profile's arguments (the temperature, dew-point and height
  // arrays at least as long as the pressure array).
  void assign(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc, double tdsfc);
  // Fills the per-level rows from p, t, td and h already in place.
  void derive();
};

// Where one parcel starts and where its LFC/EL scan begins.
struct ParcelSetup {
  ParcelOrigin origin;
  Lcl lcl;
  double lcl_height_m;
  std::size_t scan_start;  // first level with P <= plcl (0 when none)
  std::size_t scan_from;   // first level whose buoyancy the scan reads: scan_start - 1, or 0
};

ParcelSetup setup_parcel(const CapeEnvironment& env, CapeParcelKind kind, double ml_depth_hpa, double mu_depth_hpa);

// Buoyancy on the Wobus adiabat of the parcel against the environment at every level from
// scan_from up; b[l] for l < scan_from is left alone.
void wobus_buoyancy_levels(const CapeEnvironment& env, const ParcelSetup& s, std::span<double> b);

// One level of that buoyancy: Tv of saturated air at the adiabat's temperature minus the
// environment's, both polynomial.
double wobus_buoyancy_at(const CapeEnvironment& env, std::size_t l, double thetam_c);

// The positive area found on the Wobus adiabat; the last (highest) one wins.
struct FreeConvection {
  bool found = false;
  double lfc_hpa;
  double el_hpa;
};

FreeConvection scan_lfc_el(const CapeEnvironment& env, const ParcelSetup& s, std::span<const double> b);

// Per-parcel work rows, reused from parcel to parcel.
struct ParcelScratch {
  std::vector<double> b;
  std::vector<double> trace_p, trace_t, trace_log_p;
  std::vector<double> tvp, z, rev;
  std::vector<std::size_t> above;  // levels above the LCL, with their pressures and temperatures
  std::vector<double> above_p, above_t, above_tv;
};

// Pressures of the moist ascent: the LCL, then every level above it (0 < P < plcl), into
// scratch.trace_p (and their logarithms into trace_log_p).
void ascent_pressures(const CapeEnvironment& env, const ParcelSetup& s, ParcelScratch& scratch);

// RK4 along the pseudo-adiabat over p[0..n), out[0] = t0_c (the integrator of
// moist_adiabat_temperatures, without its allocation).
void moist_adiabat_into(const double* p, std::size_t n, double t0_c, double* out);

// The CAPE/CIN integral once the ascent temperatures are in scratch.trace_t.
CapeCinResult finish_parcel(const CapeEnvironment& env, const ParcelSetup& s, const FreeConvection& fc,
                            std::optional<double> cap_height_m, ParcelScratch& scratch);

// The whole lift of one parcel with the scalar stages.
CapeCinResult lift_one_parcel(const CapeEnvironment& env, CapeParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
                              std::optional<double> cap_height_m, ParcelScratch& scratch);

}  // namespace velmor::calc::detail
