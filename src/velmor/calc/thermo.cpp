#include "velmor/calc/thermo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxAdiabatStepHpa = 1e6;

double pow4(double x) {
  const double x2 = x * x;
  return x2 * x2;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

// The LCL of a parcel and its Wobus label, shared by every lift.
struct Lcl {
  double tlcl_c;
  double theta_k;
  double plcl_hpa;
  double thetam_c;
};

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

// Polynomial virtual temperature of air at (p, T) whose moisture is given by `moisture_c`
// (the dew point for the environment, the temperature itself for a saturated parcel).
double tv_poly_at(double p_hpa, double t_c, double moisture_c) {
  return virtual_temperature_poly(t_c, mixing_ratio_gkg(p_hpa, moisture_c) / 1000.0);
}

// Buoyancy of a parcel on the Wobus moist adiabat against the environment at one level.
double wobus_buoyancy(double p_hpa, double t_env_c, double td_env_c, double thetam_c) {
  const double tp = saturated_lift(p_hpa, thetam_c);
  return tv_poly_at(p_hpa, tp, tp) - tv_poly_at(p_hpa, t_env_c, td_env_c);
}

// Pressure where the buoyancy crosses zero between levels l-1 and l.
double zero_crossing(double p_lo, double p_hi, double b_lo, double b_hi) {
  if (b_hi == b_lo) return p_hi;
  return p_lo + (p_hi - p_lo) * (0.0 - b_lo) / (b_hi - b_lo);
}

// Parcel trace temperature at p, linear in ln p between the bracketing trace pressures and
// clamped to the end values outside them.
double interp_trace(double x, Column tp, Column tt) {
  const std::size_t n = tp.size();
  if (n == 1 || x >= tp[0]) return tt[0];
  if (x <= tp[n - 1]) return tt[n - 1];
  for (std::size_t j = 0; j + 1 < n; ++j) {
    if (tp[j] >= x && x >= tp[j + 1]) {
      if (tp[j] == tp[j + 1]) return tt[j];
      const double frac = (std::log(x) - std::log(tp[j])) / (std::log(tp[j + 1]) - std::log(tp[j]));
      return tt[j] + (tt[j + 1] - tt[j]) * frac;
    }
  }
  return tt[n - 1];
}

}  // namespace

// Wobus function (H. Wobus, in Stipanuk 1973 WOBF): the difference between the wet-bulb
// potential temperatures of saturated and dry air at temperature t.
double wobus(double t_c) {
  const double x = t_c - 20.0;
  if (x <= 0.0) {
    const double npol =
        1.0 +
        x * (-0.0088416605 + x * (0.00014714143 + x * (-9.671989e-7 + x * (-3.2607217e-8 + x * (-3.8598073e-10)))));
    return 15.13 / pow4(npol);
  }
  const double ppol =
      1.0 + x * (0.0036182989 +
                 x * (-1.3603273e-5 +
                      x * (4.9618922e-7 +
                           x * (-6.1059365e-9 + x * (3.9401551e-11 + x * (-1.2588129e-13 + x * 1.668828e-16))))));
  return 29.93 / pow4(ppol) + 0.96 * x - 14.8;
}

// Saturation vapour pressure over water, polynomial fit es = 6.1078 / pol(t)^8 (SHARP vappres,
// Hart & Korotky 1991), hPa.
double vapor_pressure_poly(double t_c) {
  const double t = t_c;
  const double pol =
      0.99999683 +
      t * (-0.009082695 +
           t * (7.8736169e-5 +
                t * (-6.111796e-7 + t * (4.388418e-9 + t * (-2.988388e-11 +
                                                            t * (2.1874425e-13 +
                                                                 t * (-1.789232e-15 +
                                                                      t * (1.1112018e-17 + t * (-3.0994571e-20)))))))));
  return 6.1078 / pow4(pol * pol);
}

// Saturation vapour pressure in moist air: es times the enhancement factor fw = 1 + 4.5e-6 p + 0.0014 x^2
// (SHARP mixratio, Hart & Korotky 1991).
double enhanced_vapor_pressure(double p_hpa, double t_c) {
  const double x = 0.02 * (t_c - 12.5 + 7500.0 / p_hpa);
  return vapor_pressure_poly(t_c) * (1.0 + 4.5e-6 * p_hpa + 0.0014 * x * x);
}

// Mixing ratio w = 1000 eps e / (p - e) in g/kg (AMS Glossary, mixing ratio).
double mixing_ratio_gkg(double p_hpa, double t_c) {
  const double e = enhanced_vapor_pressure(p_hpa, t_c);
  return 621.97 * e / (p_hpa - e);
}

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
  return (t_c + phys::kCelsius) * (1.0 + 0.61 * w_kgkg) - phys::kCelsius;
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

double wobus_label(double t_c, double td_c, double p_hpa) { return lift_to_lcl(p_hpa, t_c, td_c).thetam_c; }

// Wobus label of saturated air at temperature t whose potential temperature is theta:
// thetam = theta - W(theta) + W(t) (Stipanuk 1973 SATLFT), degC.
double wobus_label_saturated(double theta_c, double t_c) { return theta_c - wobus(theta_c) + wobus(t_c); }

// Start of the secant search: the dry adiabat through thetam at 1000 hPa, T = (thetam + 273.15) f - 273.15.
double wobus_adiabat_first_guess(double thetam_c, double f) { return (thetam_c + phys::kCelsius) * f - phys::kCelsius; }

// How far saturated air at t lies off the Wobus adiabat labelled thetam: theta + W(t) - W(theta) - thetam
// with theta = (t + 273.15) / f - 273.15 (SHARP satlift, Hart & Korotky 1991), degC.
double wobus_adiabat_miss(double t_c, double f, double thetam_c) {
  const double theta = (t_c + phys::kCelsius) / f - phys::kCelsius;
  return theta + wobus(t_c) - wobus(theta) - thetam_c;
}

// Temperature on the Wobus moist adiabat labelled thetam at pressure p: secant iteration on the
// Wobus function (SHARP satlift, Hart & Korotky 1991), at most 7 passes to 0.001 degC. The label
// is the adiabat's temperature at 1000 hPa; at higher pressures the adiabat runs warmer and is
// searched like anywhere else.
double saturated_lift(double p_hpa, double thetam_c) {
  if (p_hpa == 1000.0) return thetam_c;
  const double f = std::pow(p_hpa / 1000.0, phys::kKappa);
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

// Saturation vapour pressure with a temperature-dependent latent heat (Ambaum 2020 eq. 13), hPa.
double saturation_vapor_pressure_exact(double t_k) {
  return phys::kEs0 * std::pow(phys::kT0 / t_k, phys::kDeltaCOverRv) *
         std::exp((phys::kLv0OverT0 - (phys::kLv0 - (t_k - phys::kT0) * phys::kDeltaC) / t_k) / phys::kRv) / 100.0;
}

// Pseudo-adiabatic lapse rate dT/dp = (Rd T + Lv rs) / p / (cp + Lv^2 rs eps / (Rd T^2))
// (Bakhshaii & Stull 2013), K/hPa.
double moist_lapse_rate(double t_k, double p_hpa) {
  const double es = saturation_vapor_pressure_exact(t_k);
  const double rs = phys::kEpsilon * es / (p_hpa - es);
  return (phys::kRd * t_k + phys::kLv0 * rs) / p_hpa /
         (phys::kCp + phys::kLv0Squared * rs * phys::kEpsilon / (phys::kRd * (t_k * t_k)));
}

// Classic fourth-order Runge-Kutta along the pseudo-adiabat, about 5 hPa per sub-step and never
// fewer than 4 sub-steps per level.
std::vector<double> moist_adiabat_temperatures(Column p, double t0_c) {
  std::vector<double> out;
  if (p.empty()) return out;
  out.resize(p.size());
  out[0] = t0_c;
  double t = t0_c;
  auto f = [](double tc, double ph) { return moist_lapse_rate(tc + phys::kCelsius, ph); };
  for (std::size_t i = 1; i < p.size(); ++i) {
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
      const double k1 = h * f(t, pp);
      const double k2 = h * f(t + k1 / 2.0, pp + h / 2.0);
      const double k3 = h * f(t + k2 / 2.0, pp + h / 2.0);
      const double k4 = h * f(t + k3, pp + h);
      t += (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
      pp += h;
    }
    out[i] = t;
  }
  return out;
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

namespace {

// The profile the CAPE stages work on: the surface entry in front of the levels, pressures in hPa
// and temperatures in degC whatever units came in, dew points capped at the temperature.
class WorkingProfile {
 public:
  WorkingProfile(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc, double tdsfc)
      : r_(p_in.size() + 1), work_(4 * r_) {
    const std::size_t n = p_in.size();
    const double pscale = psfc > 2000.0 ? 100.0 : 1.0;
    const double toff = tsfc > 150.0 ? phys::kCelsius : 0.0;
    double* pw = work_.data();
    double* tw = pw + r_;
    double* tdw = tw + r_;
    double* hw = tdw + r_;
    const double ts = tsfc - toff;
    const double tds = tdsfc - toff;
    pw[0] = pscale == 1.0 ? psfc : psfc / pscale;
    tw[0] = ts;
    // A NaN surface dew point stays NaN; a NaN level dew point becomes the temperature.
    tdw[0] = ts < tds ? ts : tds;
    hw[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      pw[i + 1] = pscale == 1.0 ? p_in[i] : p_in[i] / pscale;
      const double ti = t_in[i] - toff;
      const double tdi = td_in[i] - toff;
      tw[i + 1] = ti;
      tdw[i + 1] = tdi <= ti ? tdi : ti;
      hw[i + 1] = h_in[i];
    }
  }
  WorkingProfile(const WorkingProfile&) = delete;
  WorkingProfile& operator=(const WorkingProfile&) = delete;

  std::size_t size() const { return r_; }
  Column p() const { return column(0); }
  Column t() const { return column(1); }
  Column td() const { return column(2); }
  Column h() const { return column(3); }

 private:
  Column column(std::size_t k) const { return Column(work_.data() + k * r_, r_); }
  std::size_t r_;
  std::vector<double> work_;
};

ParcelOrigin choose_parcel(CapeParcelKind kind, const WorkingProfile& w, double ml_depth_hpa, double mu_depth_hpa) {
  switch (kind) {
    case CapeParcelKind::MixedLayer:
      return mixed_layer_parcel(w.p(), w.t(), w.td(), ml_depth_hpa);
    case CapeParcelKind::MostUnstable:
      return most_unstable_parcel(w.p(), w.t(), w.td(), mu_depth_hpa);
    case CapeParcelKind::Surface:
      break;
  }
  return {w.p()[0], w.t()[0], w.td()[0]};
}

// The positive area found on the Wobus adiabat; the last (highest) one wins.
struct FreeConvection {
  bool found = false;
  double lfc_hpa;
  double el_hpa;
};

FreeConvection find_lfc_el(Column P, Column T, Column Td, double plcl, double thetam_c) {
  const std::size_t r = P.size();
  std::size_t start = 0;
  for (std::size_t l = 0; l < r; ++l) {
    if (P[l] <= plcl) {
      start = l;
      break;
    }
  }
  FreeConvection fc{false, plcl, plcl};
  bool positive = false;
  double b_prev = 0.0;
  for (std::size_t l = start; l < r; ++l) {
    const double b = wobus_buoyancy(P[l], T[l], Td[l], thetam_c);
    if (b > 0.0) {
      if (!positive) {
        fc.lfc_hpa = plcl;
        if (l > 0) {
          const double bm = l == start ? wobus_buoyancy(P[l - 1], T[l - 1], Td[l - 1], thetam_c) : b_prev;
          if (!(bm >= 0.0)) fc.lfc_hpa = zero_crossing(P[l - 1], P[l], bm, b);
        } else {
          fc.lfc_hpa = P[0];
        }
        fc.el_hpa = P[r - 1];
        positive = fc.found = true;
      }
    } else if (positive) {
      const double bm = b_prev;
      fc.el_hpa = zero_crossing(P[l - 1], P[l], bm, b);
      positive = false;
    }
    b_prev = b;
  }
  return fc;
}

// The EL the integral stops at: lowered to the capping height when that lies below it, and the
// profile top when the EL pressure is not positive.
double integral_top_hpa(double el, std::optional<double> cap_height_m, Column P, Column H) {
  const std::size_t r = P.size();
  if (cap_height_m) {
    std::vector<double> rev(2 * r);
    for (std::size_t i = 0; i < r; ++i) {
      rev[i] = H[r - 1 - i];
      rev[r + i] = P[r - 1 - i];
    }
    const double pcap = interp_on_descending(*cap_height_m, Column(rev.data(), r), Column(rev.data() + r, r));
    if (el <= pcap) el = std::max(pcap, P[r - 1]);
  }
  if (!(el > 0.0)) el = P[r - 1];
  return el;
}

// Parcel temperatures above the LCL along the RK4 moist adiabat: the LCL, then every level above it.
struct MoistAscent {
  std::vector<double> p_hpa;
  std::vector<double> t_c;
};

MoistAscent moist_ascent(Column P, double plcl, double tlcl_c) {
  MoistAscent a;
  a.p_hpa.reserve(P.size() + 1);
  a.p_hpa.push_back(plcl);
  for (double p : P) {
    if (p > 0.0 && p < plcl) a.p_hpa.push_back(p);
  }
  a.t_c = moist_adiabat_temperatures(a.p_hpa, tlcl_c);
  return a;
}

// Virtual temperatures (degC) per level; levels at non-positive pressure keep parcel NaN and
// environment 0. Below the LCL the parcel follows the dry adiabat with its origin's moisture.
struct VirtualTemperatures {
  std::vector<double> env;
  std::vector<double> parcel;
};

VirtualTemperatures virtual_temperatures(const WorkingProfile& w, const ParcelOrigin& origin, const Lcl& lcl,
                                         const MoistAscent& ascent) {
  const Column P = w.p(), T = w.t(), Td = w.td();
  const std::size_t r = P.size();
  VirtualTemperatures tv{std::vector<double>(r, 0.0), std::vector<double>(r, kNaN)};
  const double w0 = mixing_ratio_gkg(origin.start_pressure_hpa, origin.start_dewpoint_c) / 1000.0;
  for (std::size_t i = 0; i < r; ++i) {
    if (!(P[i] > 0.0)) continue;
    tv.env[i] = tv_poly_at(P[i], T[i], Td[i]);
    if (P[i] >= lcl.plcl_hpa) {
      const double tdry = lcl.theta_k * std::pow(P[i] / 1000.0, phys::kKappa);
      tv.parcel[i] = virtual_temperature_exact_k(tdry, w0) - phys::kCelsius;
    } else {
      const double tp = interp_trace(P[i], ascent.p_hpa, ascent.t_c);
      tv.parcel[i] = tv_poly_at(P[i], tp, tp);
    }
  }
  return tv;
}

// Heights for the integral: the supplied ones, or hypsometric heights when none is above ground.
std::vector<double> integration_heights(Column P, Column H, const std::vector<double>& tve) {
  const std::size_t r = P.size();
  const bool have_heights = std::any_of(H.begin(), H.end(), [](double h) { return h > 0.0; });
  if (have_heights) return std::vector<double>(H.begin(), H.end());
  std::vector<double> z(r);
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
std::optional<std::size_t> last_buoyancy_crossing(const VirtualTemperatures& tv) {
  const std::vector<double>& tve = tv.env;
  const std::vector<double>& tvp = tv.parcel;
  std::optional<std::size_t> crossing;
  for (std::size_t i = 1; i < tvp.size(); ++i) {
    if (std::isnan(tvp[i]) || std::isnan(tvp[i - 1])) continue;
    if (tvp[i] > tve[i] && tvp[i - 1] - tve[i - 1] <= 0.0) crossing = i;
  }
  return crossing;
}

// Layer by layer g (B0 + B1)/2 dz with B = (Tvp - Tve)/Tve, up to the EL. With a crossing, CAPE
// takes the positive layers from it upward and CIN the negative ones up to it.
std::pair<double, double> integrate_cape_cin(Column P, const VirtualTemperatures& tv, const std::vector<double>& z,
                                             double el, std::optional<std::size_t> crossing) {
  const std::vector<double>& tve = tv.env;
  const std::vector<double>& tvp = tv.parcel;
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

// Parcel CAPE/CIN by the virtual-temperature buoyancy integral g (Tvp - Tve)/Tve dz
// (Doswell & Rasmussen 1994), with the LFC/EL found on the Wobus adiabat.
CapeCinResult cape_cin_profile(Column p_in, Column t_in, Column td_in, Column h_in, double psfc, double tsfc,
                               double tdsfc, CapeParcelKind parcel_kind, double ml_depth_hpa, double mu_depth_hpa,
                               std::optional<double> cap_height_m) {
  const std::size_t n = p_in.size();
  require(t_in.size() >= n && td_in.size() >= n && h_in.size() >= n, "cape_cin_profile: short profile");
  const WorkingProfile w(p_in, t_in, td_in, h_in, psfc, tsfc, tdsfc);
  const Column P = w.p(), H = w.h();

  const ParcelOrigin origin = choose_parcel(parcel_kind, w, ml_depth_hpa, mu_depth_hpa);
  const Lcl lcl = lift_to_lcl(origin.start_pressure_hpa, origin.start_temperature_c, origin.start_dewpoint_c);
  const double plcl = lcl.plcl_hpa;
  const double lcl_height = interp_on_descending(plcl, P, H);

  const FreeConvection fc = find_lfc_el(P, w.t(), w.td(), plcl, lcl.thetam_c);
  if (!fc.found) return {0.0, 0.0, lcl_height, kNaN};
  // The LFC is never below the LCL.
  const double pstar = std::isnan(fc.lfc_hpa) ? plcl : std::min(plcl, fc.lfc_hpa);
  const double lfc_height = interp_on_descending(pstar, P, H);
  const double el = integral_top_hpa(fc.el_hpa, cap_height_m, P, H);

  const MoistAscent ascent = moist_ascent(P, plcl, lcl.tlcl_c);
  const VirtualTemperatures tv = virtual_temperatures(w, origin, lcl, ascent);
  const std::vector<double> z = integration_heights(P, H, tv.env);
  const auto [cape, cin] = integrate_cape_cin(P, tv, z, el, last_buoyancy_crossing(tv));
  return {cape, cin, lcl_height, lfc_height};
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
  const Lcl lcl = lift_to_lcl(p[0], t[0], td[0]);
  const double parcel =
      lcl.plcl_hpa <= 500.0 ? lcl.theta_k * phys::kHalfPowKappa - phys::kCelsius : saturated_lift(500.0, lcl.thetam_c);
  return interp_log_pressure_pair(500.0, p, t, td).first - parcel;
}

// Wet-bulb temperature by Normand's rule: lift to the LCL, then down the moist adiabat to p.
double wet_bulb_temperature(double p_hpa, double t_c, double td_c) {
  return saturated_lift(p_hpa, lift_to_lcl(p_hpa, t_c, td_c).thetam_c);
}

}  // namespace velmor::calc
