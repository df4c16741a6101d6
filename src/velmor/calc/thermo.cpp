#include "velmor/calc/thermo.hpp"

#include "velmor/calc/ground.hpp"

#include "velmor/calc/cape_stages.hpp"
#include "velmor/calc/simd_lanes.hpp"
#include "velmor/calc/vapour_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmor::calc {
namespace detail {
#include "velmor/calc/thermo_formulas_inl.hpp"
}  // namespace detail

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxAdiabatStepHpa = 1e6;

// The formulas of thermo_formulas.hpp on plain doubles, with the C library's exp and log, and
// the moist lapse rate's vapour pressure from its table.
struct ScalarOps {
  static double k(double c) { return c; }
  static double exp(double x) { return std::exp(x); }
  static double log(double x) { return std::log(x); }
  static double vapour_ratio(double t_k) { return detail::ambaum_vapour_ratio_table()(t_k); }
};
constexpr ScalarOps kOps;

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// Polynomial virtual temperature of air at (p, T) whose moisture is given by `moisture_c`
// (the dew point for the environment, the temperature itself for a saturated parcel).
double tv_poly_at(double p_hpa, double t_c, double moisture_c) {
  return detail::tv_poly_at(kOps, p_hpa, t_c, moisture_c);
}

// Pressure where the buoyancy crosses zero between levels l-1 and l.
double zero_crossing(double p_lo, double p_hi, double b_lo, double b_hi) {
  if (b_hi == b_lo) return p_hi;
  return p_lo + (p_hi - p_lo) * (0.0 - b_lo) / (b_hi - b_lo);
}

// The secant search of saturated_lift with the Poisson factor f = (p/1000)^kappa given.
double saturated_lift_f(double p_hpa, double f, double thetam_c) {
  if (p_hpa == 1000.0) return thetam_c;
  double t1 = wobus_adiabat_first_guess(thetam_c, f);
  double e1 = wobus(t1) - wobus(thetam_c);
  if (std::fabs(e1) < 0.001) return t1 - e1;
  double rate = 1.0;
  for (int pass = 1;; ++pass) {
    const double t2 = t1 - e1 * rate;
    const double e2 = wobus_adiabat_miss(t2, f, thetam_c);
    rate = (t2 - t1) / (e2 - e1);
    if (pass == 7 || std::fabs(e2) < 0.001) return t2 - e2 * rate;
    t1 = t2;
    e1 = e2;
  }
}

}  // namespace

// Wobus function (H. Wobus, in Stipanuk 1973 WOBF): the difference between the wet-bulb
// potential temperatures of saturated and dry air at temperature t.
double wobus(double t_c) {
  const double x = t_c - 20.0;
  return x <= 0.0 ? detail::wobus_cold(kOps, x) : detail::wobus_warm(kOps, x);
}

// Saturation vapour pressure over water, polynomial fit es = 6.1078 / pol(t)^8 (SHARP vappres,
// Hart & Korotky 1991), hPa.
double vapor_pressure_poly(double t_c) { return detail::vapor_pressure_poly(kOps, t_c); }

// Saturation vapour pressure in moist air: es times the enhancement factor fw = 1 + 4.5e-6 p + 0.0014 x^2
// (SHARP mixratio, Hart & Korotky 1991).
double enhanced_vapor_pressure(double p_hpa, double t_c) { return detail::enhanced_vapor_pressure(kOps, p_hpa, t_c); }

// Mixing ratio w = 1000 eps e / (p - e) in g/kg (AMS Glossary, mixing ratio).
double mixing_ratio_gkg(double p_hpa, double t_c) { return detail::mixing_ratio_gkg(kOps, p_hpa, t_c); }

// LCL temperature from the dew-point depression, polynomial fit (SHARP lcltemp, Hart & Korotky 1991).
double lcl_temperature(double t_c, double td_c) {
  const double s = t_c - td_c;
  return t_c - s * (1.2185 + 0.001278 * t_c + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t_c));
}

// Potential temperature theta = T (1000/p)^kappa (Poisson's equation), K.
double potential_temperature_k(double p_hpa, double t_c) {
  return (t_c + phys::kCelsius) * std::pow(1000.0 / p_hpa, phys::kKappa);
}

// LCL pressure by inverting Poisson's equation along the dry adiabat: p = 1000 (T/theta)^(1/kappa).
double lcl_pressure(double tlcl_c, double theta_k) {
  return 1000.0 * std::pow((tlcl_c + phys::kCelsius) / theta_k, 3.5);
}

// Equivalent potential temperature theta_e = theta_lcl exp(Lv w / (cp Tlcl)) with
// Lv = 2500 - 2.37 T kJ/kg (Bolton 1980 eq. 2), degC.
double theta_e_approx(double p_hpa, double t_c, double td_c) {
  const double tlcl = lcl_temperature(t_c, td_c);
  const double plcl = lcl_pressure(tlcl, potential_temperature_k(p_hpa, t_c));
  const double theta_lcl = (tlcl + phys::kCelsius) * std::pow(1000.0 / plcl, phys::kKappa);
  const double w = mixing_ratio_gkg(p_hpa, td_c) / 1000.0;
  return theta_lcl * std::exp(w * (2500.0 - 2.37 * tlcl) * 1000.0 / ((tlcl + phys::kCelsius) * phys::kCp)) -
         phys::kCelsius;
}

// Virtual temperature, linear form Tv = T (1 + 0.61 w) (AMS Glossary, virtual temperature), degC.
double virtual_temperature_poly(double t_c, double w_kgkg) {
  return detail::virtual_temperature_poly(kOps, t_c, w_kgkg);
}

// Equivalent potential temperature (Bolton 1980 eq. 39 with the LCL temperature of eq. 15), K,
// the vapour pressure from saturation_vapor_pressure_exact at the dew point.
double theta_e_bolton_k(double p_hpa, double t_k, double td_k) {
  const double e = saturation_vapor_pressure_exact(td_k);
  const double tl = 1.0 / (1.0 / (td_k - 56.0) + std::log(t_k / td_k) / 800.0) + 56.0;
  const double r = std::max(0.0, 1000.0 * phys::kEpsilon * e / (p_hpa - e)) / 1000.0;
  return t_k * std::pow(1000.0 / std::max(p_hpa - e, 1e-6), phys::kKappa) * std::pow(t_k / tl, 0.28 * r) *
         std::exp((3036.0 / tl - 1.78) * r * (1.0 + 0.448 * r));
}

// Virtual temperature Tv = T (1 + w/eps) / (1 + w) (AMS Glossary, virtual temperature), K.
double virtual_temperature_exact_k(double t_k, double w0_kgkg) {
  return t_k * (1.0 + w0_kgkg / phys::kEpsilon) / (1.0 + w0_kgkg);
}

// Temperature on a mixing-ratio line (Stipanuk 1973 TMR), degC.
double temperature_at_mixing_ratio(double w_gkg, double p_hpa) {
  const double x = std::log10(w_gkg * p_hpa / (622.0 + w_gkg));
  const double b = std::pow(10.0, 0.0915 * x) - 1.2035;
  return std::pow(10.0, 0.0498646455 * x + 2.4082965) - 7.07475 + 38.9114 * (b * b) - phys::kCelsius;
}

double wobus_label(double t_c, double td_c, double p_hpa) { return detail::lift_to_lcl(p_hpa, t_c, td_c).thetam_c; }

// Wobus label of saturated air at temperature t whose potential temperature is theta:
// thetam = theta - W(theta) + W(t) (Stipanuk 1973 SATLFT), degC.
double wobus_label_saturated(double theta_c, double t_c) { return theta_c - wobus(theta_c) + wobus(t_c); }

// Start of the secant search: the dry adiabat through thetam at 1000 hPa, T = (thetam + 273.15) f - 273.15.
double wobus_adiabat_first_guess(double thetam_c, double f) {
  return detail::wobus_adiabat_first_guess(kOps, thetam_c, f);
}

// How far saturated air at t lies off the Wobus adiabat labelled thetam: theta + W(t) - W(theta) - thetam
// with theta = (t + 273.15) / f - 273.15 (SHARP satlift, Hart & Korotky 1991), degC.
double wobus_adiabat_miss(double t_c, double f, double thetam_c) {
  const double theta = detail::wobus_adiabat_theta(kOps, t_c, f);
  return theta + wobus(t_c) - wobus(theta) - thetam_c;
}

// Temperature on the Wobus moist adiabat labelled thetam at pressure p: secant iteration on the
// Wobus function (SHARP satlift, Hart & Korotky 1991), at most 7 passes to 0.001 degC. The label
// is the adiabat's temperature at 1000 hPa; at higher pressures the adiabat runs warmer and is
// searched like anywhere else.
double saturated_lift(double p_hpa, double thetam_c) {
  if (p_hpa == 1000.0) return thetam_c;
  return saturated_lift_f(p_hpa, std::pow(p_hpa / 1000.0, phys::kKappa), thetam_c);
}

// Saturation vapour pressure with a temperature-dependent latent heat (Ambaum 2020 eq. 13), hPa:
// es0 (T0/T)^(dc/Rv) exp((Lv0/T0 - (Lv0 - (T - T0) dc)/T) / Rv), taken as one exponential of
// (dc/Rv)(ln T0 - ln T) + (Lv0/T0 + dc - (Lv0 + T0 dc)/T) / Rv.
double saturation_vapor_pressure_exact(double t_k) { return detail::saturation_vapor_pressure_exact(kOps, t_k); }

// Pseudo-adiabatic lapse rate dT/dp = (Rd T + Lv rs) / p / (cp + Lv^2 rs eps / (Rd T^2))
// (Bakhshaii & Stull 2013), K/hPa. With rs = eps es / d, d = p - es, numerator and denominator
// are multiplied out by d Rd T^2 so that one division remains.
double moist_lapse_rate(double t_k, double p_hpa) { return detail::moist_lapse_rate(kOps, t_k, p_hpa); }

// Classic fourth-order Runge-Kutta along the pseudo-adiabat, about 5 hPa per sub-step and never
// fewer than 4 sub-steps per level.
std::vector<double> moist_adiabat_temperatures(Column p, double t0_c) {
  std::vector<double> out(p.size());
  detail::moist_adiabat_into(p.data(), p.size(), t0_c, out.data());
  return out;
}

void detail::moist_adiabat_into(const double* p, std::size_t n_p, double t0_c, double* out) {
  if (n_p == 0) return;
  out[0] = t0_c;
  double t = t0_c;
  for (std::size_t i = 1; i < n_p; ++i) {
    const double delta = p[i] - p[i - 1];
    if (std::fabs(delta) < 1e-10) {
      out[i] = t;
      continue;
    }
    // No real pressure step comes near this; a garbage value must not spin the integrator.
    if (!(std::fabs(delta) <= kMaxAdiabatStepHpa)) {
      t = kNaN;
      out[i] = t;
      continue;
    }
    const double steps = std::max(4.0, std::floor(std::fabs(delta) / 5.0));
    const long n = static_cast<long>(steps);
    const double h = delta / steps;
    double pp = p[i - 1];
    for (long s = 0; s < n; ++s) {
      t = detail::moist_adiabat_substep(kOps, t, pp, h);
      pp += h;
    }
    out[i] = t;
  }
}

// Two profile values at pressure x, linear in ln p between the first bracketing levels; the last
// level's values when none brackets x.
std::pair<double, double> interp_log_pressure_pair(double x, Column p, Column a, Column b) {
  if (p.empty()) return {kNaN, kNaN};
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] >= x && x >= p[i + 1]) {
      if (p[i] == p[i + 1]) return {a[i], b[i]};
      const double frac = (std::log(x) - std::log(p[i])) / (std::log(p[i + 1]) - std::log(p[i]));
      return {a[i] + (a[i + 1] - a[i]) * frac, b[i] + (b[i + 1] - b[i]) * frac};
    }
  }
  const std::size_t last = p.size() - 1;
  return {a[last], b[last]};
}

// y at x, linear in x between the first bracketing pair of a descending coordinate; clamped to
// the end values outside it, NaN for a NaN x.
double interp_on_descending(double x, Column c, Column y) {
  if (c.empty()) return kNaN;
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (c[i] >= x && x >= c[i + 1]) {
      if (c[i] == c[i + 1]) return y[i];
      return y[i] + (y[i + 1] - y[i]) * ((x - c[i]) / (c[i + 1] - c[i]));
    }
  }
  if (x > c[0]) return y[0];
  if (x < c[c.size() - 1]) return y[c.size() - 1];
  return kNaN;
}

// Mixed-layer parcel: trapezoid-weighted layer means of theta, dew point and pressure
// (Craven et al. 2002 100 hPa mixed layer), moisture put back on the mean mixing-ratio line.
ParcelOrigin mixed_layer_parcel(Column p, Column t, Column td, double depth_hpa) {
  require(!p.empty() && t.size() >= p.size() && td.size() >= p.size(), "mixed_layer_parcel: short profile");
  const double ptop = p[0] - depth_hpa;
  const auto [ttop, tdtop] = interp_log_pressure_pair(ptop, p, t, td);
  double sum_theta = potential_temperature_k(p[0], t[0]);
  double sum_td = td[0];
  double sum_p = p[0];
  double weight = 2.0;
  for (std::size_t i = 1; i < p.size() && p[i] > ptop; ++i) {
    sum_theta += 2.0 * potential_temperature_k(p[i], t[i]);
    sum_td += 2.0 * td[i];
    sum_p += 2.0 * p[i];
    weight += 2.0;
  }
  sum_theta += potential_temperature_k(ptop, ttop);
  sum_td += tdtop;
  sum_p += ptop;
  const double theta = sum_theta / weight;
  const double w = mixing_ratio_gkg(sum_p / weight, sum_td / weight);
  return {p[0], theta * std::pow(p[0] / 1000.0, phys::kKappa) - phys::kCelsius, temperature_at_mixing_ratio(w, p[0])};
}

// Most-unstable parcel: the level of largest theta-e within the search depth (lowest on ties).
ParcelOrigin most_unstable_parcel(Column p, Column t, Column td, double depth_hpa) {
  require(!p.empty() && t.size() >= p.size() && td.size() >= p.size(), "most_unstable_parcel: short profile");
  const double pmin = p[0] - depth_hpa;
  double best = -999.0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size() && p[i] >= pmin; ++i) {
    const double te = theta_e_approx(p[i], t[i], td[i]);
    if (te > best) {
      best = te;
      k = i;
    }
  }
  return {p[k], t[k], td[k]};
}

CapeParcelKind cape_parcel_kind(std::string_view text) {
  if (text == "ml") return CapeParcelKind::MixedLayer;
  if (text == "mu") return CapeParcelKind::MostUnstable;
  return CapeParcelKind::Surface;
}

namespace detail {

Lcl lift_to_lcl(double p_hpa, double t_c, double td_c) {
  Lcl l;
  l.tlcl_c = lcl_temperature(t_c, td_c);
  l.theta_k = potential_temperature_k(p_hpa, t_c);
  l.plcl_hpa = lcl_pressure(l.tlcl_c, l.theta_k);
  // Wobus label: thetam = thetaC - W(thetaC) + W(Tlcl), thetaC the potential temperature of the
  // LCL state in degC.
  const double theta_lcl_c = potential_temperature_k(l.plcl_hpa, l.tlcl_c) - phys::kCelsius;
  l.thetam_c = wobus_label_saturated(theta_lcl_c, l.tlcl_c);
  return l;
}

void CapeEnvironment::assign(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc,
                             double tdsfc) {
  const std::size_t n = p_in.size();
  const std::size_t r = n + 1;
  p.resize(r);
  t.resize(r);
  td.resize(r);
  h.resize(r);
  const double pscale = psfc > 2000.0 ? 100.0 : 1.0;
  const double toff = tsfc > 150.0 ? phys::kCelsius : 0.0;
  const double ts = tsfc - toff;
  const double tds = tdsfc - toff;
  p[0] = pscale == 1.0 ? psfc : psfc / pscale;
  t[0] = ts;
  // A NaN surface dew point stays NaN; a NaN level dew point becomes the temperature.
  td[0] = ts < tds ? ts : tds;
  h[0] = 0.0;
  // Only the levels above the ground follow the surface (calc/ground.hpp). Heights all 0 were not
  // supplied: then the pressure alone decides.
  bool heights_given = false;
  for (std::size_t i = 0; i < n && !heights_given; ++i) heights_given = h_in[i] > 0.0;
  std::size_t kept = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double pi = pscale == 1.0 ? p_in[i] : p_in[i] / pscale;
    if (below_ground(pi, heights_given ? h_in[i] : 1.0, p[0], 0.0)) continue;
    p[kept] = pi;
    const double ti = t_in[i] - toff;
    const double tdi = td_in[i] - toff;
    t[kept] = ti;
    td[kept] = tdi <= ti ? tdi : ti;
    h[kept] = h_in[i];
    ++kept;
  }
  for (std::vector<double>* v : {&p, &t, &td, &h}) v->resize(kept);
  derive();
}

void CapeEnvironment::derive() {
  const std::size_t r = p.size();
  log_p.resize(r);
  poisson.resize(r);
  tv_scan.resize(r);
  tv_env.resize(r);
  have_heights = false;
  tv_poly_lanes(r, p.data(), t.data(), td.data(), tv_scan.data());
  for (std::size_t i = 0; i < r; ++i) {
    log_p[i] = std::log(p[i]);
    poisson[i] = std::pow(p[i] / 1000.0, phys::kKappa);
    tv_env[i] = p[i] > 0.0 ? tv_scan[i] : 0.0;
    have_heights = have_heights || h[i] > 0.0;
  }
}

ParcelSetup setup_parcel(const CapeEnvironment& env, CapeParcelKind kind, double ml_depth_hpa, double mu_depth_hpa) {
  const Column P(env.p), T(env.t), Td(env.td), H(env.h);
  ParcelSetup s;
  switch (kind) {
    case CapeParcelKind::MixedLayer:
      s.origin = mixed_layer_parcel(P, T, Td, ml_depth_hpa);
      break;
    case CapeParcelKind::MostUnstable:
      s.origin = most_unstable_parcel(P, T, Td, mu_depth_hpa);
      break;
    case CapeParcelKind::Surface:
      s.origin = {P[0], T[0], Td[0]};
      break;
  }
  s.lcl = lift_to_lcl(s.origin.start_pressure_hpa, s.origin.start_temperature_c, s.origin.start_dewpoint_c);
  s.lcl_height_m = interp_on_descending(s.lcl.plcl_hpa, P, H);
  s.scan_start = 0;
  for (std::size_t l = 0; l < P.size(); ++l) {
    if (P[l] <= s.lcl.plcl_hpa) {
      s.scan_start = l;
      break;
    }
  }
  s.scan_from = s.scan_start > 0 ? s.scan_start - 1 : 0;
  return s;
}

double wobus_buoyancy_at(const CapeEnvironment& env, std::size_t l, double thetam_c) {
  const double tp = saturated_lift_f(env.p[l], env.poisson[l], thetam_c);
  return tv_poly_at(kOps, env.p[l], tp, tp) - env.tv_scan[l];
}

void wobus_buoyancy_levels(const CapeEnvironment& env, const ParcelSetup& s, std::span<double> b) {
  const std::size_t from = s.scan_from;
  if (from >= env.size()) return;
  wobus_buoyancy_lanes(env.size() - from, env.p.data() + from, env.poisson.data() + from, env.tv_scan.data() + from,
                       s.lcl.thetam_c, b.data() + from);
}

FreeConvection scan_lfc_el(const CapeEnvironment& env, const ParcelSetup& s, std::span<const double> b) {
  const Column P(env.p);
  const std::size_t r = P.size();
  const double plcl = s.lcl.plcl_hpa;
  FreeConvection fc{false, plcl, plcl};
  bool positive = false;
  for (std::size_t l = s.scan_start; l < r; ++l) {
    if (b[l] > 0.0) {
      if (!positive) {
        fc.lfc_hpa = plcl;
        if (l > 0) {
          if (!(b[l - 1] >= 0.0)) fc.lfc_hpa = zero_crossing(P[l - 1], P[l], b[l - 1], b[l]);
        } else {
          fc.lfc_hpa = P[0];
        }
        fc.el_hpa = P[r - 1];
        positive = fc.found = true;
      }
    } else if (positive) {
      fc.el_hpa = zero_crossing(P[l - 1], P[l], b[l - 1], b[l]);
      positive = false;
    }
  }
  return fc;
}

void ascent_pressures(const CapeEnvironment& env, const ParcelSetup& s, ParcelScratch& scratch) {
  const double plcl = s.lcl.plcl_hpa;
  scratch.trace_p.clear();
  scratch.trace_log_p.clear();
  scratch.trace_p.push_back(plcl);
  scratch.trace_log_p.push_back(std::log(plcl));
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (env.p[i] > 0.0 && env.p[i] < plcl) {
      scratch.trace_p.push_back(env.p[i]);
      scratch.trace_log_p.push_back(env.log_p[i]);
    }
  }
  scratch.trace_t.resize(scratch.trace_p.size());
}

}  // namespace detail

namespace {

using detail::CapeEnvironment;
using detail::FreeConvection;
using detail::ParcelScratch;
using detail::ParcelSetup;

// Parcel trace temperature at level i, linear in ln p between the first bracketing trace pressures
// and clamped to the end values outside them. The search starts at bracket `from` and leaves there
// the bracket it found: the caller passes 0 unless no earlier bracket can hold this level (see
// TraceCursor).
double interp_trace(const CapeEnvironment& env, std::size_t i, const ParcelScratch& a, std::size_t& from) {
  const double x = env.p[i];
  const std::vector<double>& tp = a.trace_p;
  const std::vector<double>& tt = a.trace_t;
  const std::size_t n = tp.size();
  if (n == 1 || x >= tp[0]) return tt[0];
  if (x <= tp[n - 1]) return tt[n - 1];
  for (std::size_t j = from; j + 1 < n; ++j) {
    from = j;
    if (tp[j] >= x && x >= tp[j + 1]) {
      if (tp[j] == tp[j + 1]) return tt[j];
      const double lj = a.trace_log_p[j];
      const double frac = (env.log_p[i] - lj) / (a.trace_log_p[j + 1] - lj);
      return tt[j] + (tt[j + 1] - tt[j]) * frac;
    }
  }
  return tt[n - 1];
}

// Where interp_trace may start for the next level. On a trace of non-increasing pressures, a level
// no higher in pressure than the one before has its first bracket at or after that one's: the
// brackets before it lie wholly above its pressure, or meet it only at a pressure the previous
// level would have matched there first. Otherwise the search starts from the first bracket.
class TraceCursor {
 public:
  explicit TraceCursor(const std::vector<double>& tp) {
    for (std::size_t j = 0; j + 1 < tp.size(); ++j) monotone_ = monotone_ && tp[j] >= tp[j + 1];
  }
  std::size_t& start(double x) {
    if (!monotone_ || !(x <= last_)) from_ = 0;
    last_ = x;
    return from_;
  }

 private:
  bool monotone_ = true;
  double last_ = kNaN;
  std::size_t from_ = 0;
};

// The EL the integral stops at: lowered to the capping height when that lies below it, and the
// profile top when the EL pressure is not positive.
double integral_top_hpa(double el, std::optional<double> cap_height_m, const CapeEnvironment& env,
                        std::vector<double>& rev) {
  const std::size_t r = env.size();
  if (cap_height_m) {
    rev.resize(2 * r);
    for (std::size_t i = 0; i < r; ++i) {
      rev[i] = env.h[r - 1 - i];
      rev[r + i] = env.p[r - 1 - i];
    }
    const double pcap = interp_on_descending(*cap_height_m, Column(rev.data(), r), Column(rev.data() + r, r));
    if (el <= pcap) el = std::max(pcap, env.p[r - 1]);
  }
  if (!(el > 0.0)) el = env.p[r - 1];
  return el;
}

// Parcel virtual temperatures (degC) per level, NaN where P <= 0. Below the LCL the parcel follows
// the dry adiabat with its origin's moisture, above it the moist ascent.
void parcel_virtual_temperatures(const CapeEnvironment& env, const ParcelSetup& s, ParcelScratch& a) {
  const std::size_t r = env.size();
  a.tvp.assign(r, kNaN);
  const double w0 = mixing_ratio_gkg(s.origin.start_pressure_hpa, s.origin.start_dewpoint_c) / 1000.0;
  // Above the LCL: the saturated parcel's temperatures gathered, their virtual temperatures on
  // vector lanes, and scattered back.
  a.above.clear();
  a.above_p.clear();
  a.above_t.clear();
  TraceCursor cursor(a.trace_p);
  for (std::size_t i = 0; i < r; ++i) {
    const double p = env.p[i];
    if (!(p > 0.0)) continue;
    if (p >= s.lcl.plcl_hpa) {
      const double tdry = s.lcl.theta_k * env.poisson[i];
      a.tvp[i] = virtual_temperature_exact_k(tdry, w0) - phys::kCelsius;
    } else {
      a.above.push_back(i);
      a.above_p.push_back(p);
      a.above_t.push_back(interp_trace(env, i, a, cursor.start(p)));
    }
  }
  const std::size_t n = a.above.size();
  a.above_tv.resize(n);
  detail::tv_poly_lanes(n, a.above_p.data(), a.above_t.data(), a.above_t.data(), a.above_tv.data());
  for (std::size_t k = 0; k < n; ++k) a.tvp[a.above[k]] = a.above_tv[k];
}

// Heights for the integral: the supplied ones, or hypsometric heights when none is above ground.
Column integration_heights(const CapeEnvironment& env, std::vector<double>& z) {
  if (env.have_heights) return env.h;
  const std::size_t r = env.size();
  const std::vector<double>& P = env.p;
  const std::vector<double>& tve = env.tv_env;
  z.resize(r);
  z[0] = 0.0;
  for (std::size_t i = 0; i + 1 < r; ++i) {
    if (P[i] <= 0.0 || P[i + 1] <= 0.0) {
      z[i + 1] = z[i];
    } else {
      z[i + 1] =
          z[i] + std::log(P[i] / P[i + 1]) * ((tve[i] + tve[i + 1]) / 2.0 + phys::kCelsius) * phys::kRd / phys::kG;
    }
  }
  return z;
}

// The level of the last non-positive-to-positive transition of the parcel buoyancy.
std::optional<std::size_t> last_buoyancy_crossing(Column tve, Column tvp) {
  std::optional<std::size_t> crossing;
  for (std::size_t i = 1; i < tvp.size(); ++i) {
    if (std::isnan(tvp[i]) || std::isnan(tvp[i - 1])) continue;
    if (tvp[i] > tve[i] && tvp[i - 1] - tve[i - 1] <= 0.0) crossing = i;
  }
  return crossing;
}

// Layer by layer g (B0 + B1)/2 dz with B = (Tvp - Tve)/Tve, up to the EL. With a crossing, CAPE
// takes the positive layers from it upward and CIN the negative ones up to it.
std::pair<double, double> integrate_cape_cin(Column P, Column tve, Column tvp, Column z, double el,
                                             std::optional<std::size_t> crossing) {
  double cape = 0.0;
  double cin = 0.0;
  for (std::size_t i = 1; i < P.size(); ++i) {
    if (P[i] <= 0.0 || std::isnan(tvp[i]) || std::isnan(tvp[i - 1]) || P[i] < el) continue;
    if (std::fabs(z[i] - z[i - 1]) < 1e-6) continue;
    const double tve0 = tve[i - 1] + phys::kCelsius;
    const double tve1 = tve[i] + phys::kCelsius;
    if (tve0 <= 0.0 || tve1 <= 0.0) continue;
    const double b0 = (tvp[i - 1] + phys::kCelsius - tve0) / tve0;
    const double b1 = (tvp[i] + phys::kCelsius - tve1) / tve1;
    const double term = phys::kG * 0.5 * (b0 + b1) * (z[i] - z[i - 1]);
    if (crossing) {
      if (term > 0.0 && i >= *crossing)
        cape += term;
      else if (term < 0.0 && i <= *crossing)
        cin += term;
    } else if (term > 0.0) {
      cape += term;
    } else {
      cin += term;
    }
  }
  return {cape, cin};
}

}  // namespace

namespace detail {

CapeCinResult finish_parcel(const CapeEnvironment& env, const ParcelSetup& s, const FreeConvection& fc,
                            std::optional<double> cap_height_m, ParcelScratch& scratch) {
  const Column P(env.p), H(env.h);
  // The LFC is never below the LCL.
  const double plcl = s.lcl.plcl_hpa;
  const double pstar = std::isnan(fc.lfc_hpa) ? plcl : std::min(plcl, fc.lfc_hpa);
  const double lfc_height = interp_on_descending(pstar, P, H);
  const double el = integral_top_hpa(fc.el_hpa, cap_height_m, env, scratch.rev);
  parcel_virtual_temperatures(env, s, scratch);
  const Column z = integration_heights(env, scratch.z);
  const auto [cape, cin] =
      integrate_cape_cin(P, env.tv_env, scratch.tvp, z, el, last_buoyancy_crossing(env.tv_env, scratch.tvp));
  return {cape, cin, s.lcl_height_m, lfc_height};
}

CapeCinResult lift_one_parcel(const CapeEnvironment& env, CapeParcelKind kind, double ml_depth_hpa, double mu_depth_hpa,
                              std::optional<double> cap_height_m, ParcelScratch& scratch) {
  const ParcelSetup s = setup_parcel(env, kind, ml_depth_hpa, mu_depth_hpa);
  scratch.b.resize(env.size());
  wobus_buoyancy_levels(env, s, scratch.b);
  const FreeConvection fc = scan_lfc_el(env, s, scratch.b);
  if (!fc.found) return {0.0, 0.0, s.lcl_height_m, kNaN};
  ascent_pressures(env, s, scratch);
  moist_adiabat_into(scratch.trace_p.data(), scratch.trace_p.size(), s.lcl.tlcl_c, scratch.trace_t.data());
  return finish_parcel(env, s, fc, cap_height_m, scratch);
}

}  // namespace detail

// Parcel CAPE/CIN by the virtual-temperature buoyancy integral g (Tvp - Tve)/Tve dz
// (Doswell & Rasmussen 1994), with the LFC/EL found on the Wobus adiabat.
CapeCinResult cape_cin_profile(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc,
                               double tdsfc, CapeParcelKind parcel_kind, double ml_depth_hpa, double mu_depth_hpa,
                               std::optional<double> cap_height_m) {
  const CapeParcelKind kinds[] = {parcel_kind};
  CapeCinResult out;
  cape_cin_profiles(p_in, t_in, td_in, h_in, psfc, tsfc, tdsfc, kinds, ml_depth_hpa, mu_depth_hpa, cap_height_m,
                    std::span<CapeCinResult>(&out, 1));
  return out;
}

void cape_cin_profiles(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc, double tdsfc,
                       std::span<const CapeParcelKind> parcel_kinds, double ml_depth_hpa, double mu_depth_hpa,
                       std::optional<double> cap_height_m, std::span<CapeCinResult> out) {
  const std::size_t n = p_in.size();
  require(t_in.size() >= n && td_in.size() >= n && h_in.size() >= n, "cape_cin_profile: short profile");
  require(out.size() >= parcel_kinds.size(), "cape_cin_profiles: short output");
  // The working rows keep their capacity from call to call on each thread: a column of the same
  // depth as the last one allocates nothing.
  thread_local detail::CapeEnvironment env;
  thread_local detail::ParcelScratch scratch;
  env.assign(p_in, t_in, td_in, h_in, psfc, tsfc, tdsfc);
  for (std::size_t k = 0; k < parcel_kinds.size(); ++k) {
    out[k] = detail::lift_one_parcel(env, parcel_kinds[k], ml_depth_hpa, mu_depth_hpa, cap_height_m, scratch);
  }
}

// Downdraft CAPE: air from the theta-e minimum of the lowest 400 hPa, cooled to its wet-bulb
// temperature by evaporation, descends along the pseudo-adiabat; DCAPE = Rd * sum |Tv_p - Tv_e|
// dln p where it is colder (Gilmore & Wicker 1998).
double dcape_profile(Column p, Column t, Column td) {
  const std::size_t n = p.size();
  require(t.size() >= n && td.size() >= n, "dcape_profile: short profile");
  if (n < 3) return 0.0;
  const double pmin = p[0] - 400.0;
  double lowest = theta_e_approx(p[0], t[0], td[0]);
  std::size_t k = 0;
  for (std::size_t i = 1; i < n && p[i] >= pmin; ++i) {
    const double te = theta_e_approx(p[i], t[i], td[i]);
    if (te < lowest) {
      lowest = te;
      k = i;
    }
  }
  if (k == 0) return 0.0;
  std::vector<double> down(k + 1);
  for (std::size_t j = 0; j <= k; ++j) down[j] = p[k - j];
  const std::vector<double> tp = moist_adiabat_temperatures(down, wet_bulb_temperature(p[k], t[k], td[k]));
  double dcape = 0.0;
  for (std::size_t i = k; i-- > 0;) {
    const double tpar = tp[k - i];
    const double b = tv_poly_at(p[i], tpar, tpar) - tv_poly_at(p[i], t[i], td[i]);
    if (b < 0.0) dcape += std::fabs(b) * phys::kRd * std::fabs(std::log(p[i]) - std::log(p[i + 1]));
  }
  return dcape;
}

// Lifted index LI = T_env(500) - T_parcel(500) (Galway 1956), surface parcel, no virtual correction.
double lifted_index_500(Column p, Column t, Column td) {
  require(!p.empty() && t.size() >= p.size() && td.size() >= p.size(), "lifted_index_500: short profile");
  const detail::Lcl lcl = detail::lift_to_lcl(p[0], t[0], td[0]);
  const double parcel =
      lcl.plcl_hpa <= 500.0 ? lcl.theta_k * phys::kHalfPowKappa - phys::kCelsius : saturated_lift(500.0, lcl.thetam_c);
  return interp_log_pressure_pair(500.0, p, t, td).first - parcel;
}

// Wet-bulb temperature by Normand's rule: lift to the LCL, then down the moist adiabat to p.
double wet_bulb_temperature(double p_hpa, double t_c, double td_c) {
  return saturated_lift(p_hpa, detail::lift_to_lcl(p_hpa, t_c, td_c).thetam_c);
}

}  // namespace velmor::calc
