#pragma once
// SIMD kernels of the CAPE stages, dispatched at run time to the widest vector unit the CPU has.
// Internal to velmor_calc: include it only from calc sources.
#include <cstddef>

namespace velmor::calc::detail {

// Buoyancy on the Wobus adiabat labelled thetam at n levels: b[i] = Tv(saturated at
// saturated_lift(p[i])) - tv_env[i], with poisson[i] = (p[i]/1000)^kappa. The same operations in
// the same order as the scalar wobus_buoyancy_at, so the results are equal to the bit.
void wobus_buoyancy_lanes(std::size_t n, const double* p, const double* poisson, const double* tv_env, double thetam_c,
                          double* b);

// Polynomial virtual temperature of air at (p, t) with moisture given by `moisture` (the dew
// point, or the temperature itself for saturated air) at n levels: the scalar tv_poly_at to the
// bit.
void tv_poly_lanes(std::size_t n, const double* p, const double* t, const double* moisture, double* out);

// One moist ascent: the RK4 pseudo-adiabat of moist_adiabat_into over p[0..n) from t0_c.
struct AdiabatJob {
  const double* p;
  std::size_t n;
  double t0_c;
  double* out;
};

// Runs every job, several at once in the lanes of the vector unit: each lane integrates its own
// job sub-step by sub-step and takes the next job when it is done. The arithmetic is that of
// moist_adiabat_into in the same order; only the vector exp and log differ from the C library's
// in the last bits, which leaves the temperatures within about 1e-13 of the scalar ones.
void moist_adiabat_batch(AdiabatJob* jobs, std::size_t njobs);

}  // namespace velmor::calc::detail
