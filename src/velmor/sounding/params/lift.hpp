#pragma once
// Parcel lifting through a parcel environment: the full trace with CAPE, CIN, the parcel's
// characteristic levels and partial energies, and a reduced CAPE/CIN-only lifting for callers
// that lift many parcels. Pressures hPa, temperatures degrees C, heights m, energies J/kg.
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmor/sounding/params/cape.hpp"

namespace velmor::sounding {

// One lifted parcel. Every number starts as NaN and stays NaN when the step that sets it does
// not run. Heights named *_hght are above the surface level, the isotherm heights hght_* above
// mean sea level.
struct ParcelResult {
  std::vector<double> trace_pres;  // the parcel's path
  std::vector<double> trace_vtmp;  // its virtual temperature at each trace pressure
  double pres = kNaN;              // start
  double tmpc = kNaN;
  double dwpc = kNaN;
  double cape = kNaN;
  double cin = kNaN;  // zero or negative
  double lcl_pres = kNaN;
  double lcl_hght = kNaN;
  double lfc_pres = kNaN;
  double lfc_hght = kNaN;
  double el_pres = kNaN;
  double el_hght = kNaN;
  double mpl_pres = kNaN;  // maximum parcel level
  double mpl_hght = kNaN;
  double cape_0c = kNaN;  // positive energy up to the 0 C isotherm
  double cape_3km = kNaN;
  double cape_6km = kNaN;
  double li_500 = kNaN;
  double li_300 = kNaN;
  double li_max = kNaN;  // most negative lifted index before the equilibrium level
  double li_max_pres = kNaN;
  double cap_strength = kNaN;
  double cap_pres = kNaN;
  double min_buoyancy = kNaN;  // smallest parcel-minus-environment Tv at or below 500 hPa
  double min_buoyancy_pres = kNaN;
  double pres_0c = kNaN;
  double pres_m10c = kNaN;
  double pres_m20c = kNaN;
  double pres_m30c = kNaN;
  double hght_0c = kNaN;
  double hght_m10c = kNaN;
  double hght_m20c = kNaN;
  double hght_m30c = kNaN;
  double cape_m10c = kNaN;
  double cape_m20c = kNaN;
  double cape_m30c = kNaN;

 private:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
};

// Lifts start dry to its LCL and moist level by level to the top of the sounding. CAPE and CIN
// are summed between pbot (default: the surface pressure, never below the start) and ptop
// (default: lifting_top's level, the last with a temperature). Never fails; missing data leave
// fields NaN. A parcel that never finds a level of free convection has no equilibrium level
// either.
ParcelResult parcel_trace(const ParcelEnvironment& env, const ParcelStart& start,
                          std::optional<double> pbot = std::nullopt, std::optional<double> ptop = std::nullopt);

// parcel_trace reduced to CAPE and CIN: only pres, tmpc, dwpc, cape and cin are set, the traces
// stay empty. Both bounds must lie inside the sounding, otherwise cape and cin are NaN.
ParcelResult parcel_cape(const ParcelEnvironment& env, const ParcelStart& start,
                         std::optional<double> pbot = std::nullopt, std::optional<double> ptop = std::nullopt);

// parcel_cape over the whole sounding, for a caller that only asks whether the parcel meets
// both bounds (cape >= cape_bound and cin > cin_bound, cin_bound negative) or fails one: the
// lifting stops once that can no longer change, and cape and cin are then the sums so far,
// which say it as the whole lifting's would (not each on its own: a parcel stopped by its CIN
// has the CAPE of the levels walked). With cape_bound at or below zero it is parcel_cape.
ParcelResult parcel_cape_against(const ParcelEnvironment& env, const ParcelStart& start, double cape_bound,
                                 double cin_bound);

// parcel_cape_against's answer, for parcel after parcel of one environment: whether each meets
// both bounds (cape >= cape_bound and cin > cin_bound). Lifting the low levels of a dense column
// one by one walks most of the column for each; this test holds a parcel's walk between two
// saturated adiabats lifted once over the column (each a little colder or warmer than the
// parcels it stands for) and walks the parcel itself only where they leave the answer open.
class BoundsTest {
 public:
  BoundsTest(const ParcelEnvironment& env, double cape_bound, double cin_bound);
  ~BoundsTest();
  BoundsTest(const BoundsTest&) = delete;
  BoundsTest& operator=(const BoundsTest&) = delete;

  // Nothing when the lifting gives no sums (a NaN CAPE or CIN, which meets and fails nothing).
  std::optional<bool> meets(const ParcelStart& start);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// Levels of the bracketing adiabats BoundsTest has lifted on this thread.
inline thread_local std::size_t bracket_levels = 0;
// Levels the moist part of CAPE/CIN liftings has walked on this thread: for tests that hold a
// search's cost to the column's length.
inline thread_local std::size_t lifted_levels = 0;
}  // namespace detail

}  // namespace velmor::sounding
