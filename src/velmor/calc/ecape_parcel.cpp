#include "velmor/calc/ecape_parcel.hpp"

#include <algorithm>
#include <cmath>

#include "velmor/calc/vapour_table.hpp"

namespace velmor::calc {

namespace ecape_b {

// Saturation vapour pressure over liquid, Clausius-Clapeyron integrated with constant heat
// capacities (Peters et al. 2022 eqs. 7-12), Pa: 611.2 (T/Tref)^a exp(b (T - Tref) / (Tref T)),
// the power taken inside the one exponential.
double saturation_vapor_pressure_liquid(double t_k) {
  return 611.2 *
         std::exp(kLiquidExponent * std::log(t_k * (1.0 / kTref)) + kLiquidFactor * ((t_k - kTref) / (kTref * t_k)));
}

// The same over ice, keeping the liquid reference latent heat (Peters et al. 2022), Pa.
double saturation_vapor_pressure_ice(double t_k) {
  return 611.2 * std::exp(kIceExponent * std::log(t_k * (1.0 / kTref)) + kIceFactor * ((t_k - kTref) / (kTref * t_k)));
}

}  // namespace ecape_b

namespace {

using namespace ecape_b;

// Both vapour pressures at T. The parcel weighs them by the ice fraction, so outside the
// mixed-phase range the one weighted by zero is not computed: it is set to 0, which leaves every
// weighted sum unchanged to the bit. Each comes from its table (vapour_table.hpp): the parcel's
// temperature reaches the value through a short polynomial instead of a logarithm and an
// exponential in a row.
struct VaporPressures {
  double liquid, ice;
};

VaporPressures vapor_pressures(double t_k) {
  const bool liquid = !(t_k <= 253.15);
  const bool ice = !(t_k >= 273.15);
  return {liquid ? detail::parcel_liquid_vapour_table()(t_k) : 0.0, ice ? detail::parcel_ice_vapour_table()(t_k) : 0.0};
}

}  // namespace

namespace ecape_b {

// Ice fraction ramping linearly from 0 at 273.15 K to 1 at 253.15 K (Peters et al. 2022 sec. 2e).
double ice_fraction(double t_k) {
  if (t_k >= 273.15) return 0.0;
  if (t_k <= 253.15) return 1.0;
  return (t_k - 273.15) / kIceRampWidth;
}

double ice_fraction_slope(double t_k) { return t_k > 253.15 && t_k < 273.15 ? kIceRampSlope : 0.0; }

// Density-temperature buoyancy B = g (T_rho - T_rho,e) / T_rho,e (Peters et al. 2022).
double buoyancy(double t_k, double qv, double qt, double te_k, double qe) {
  const double tve = te_k * (qe * kInvEpsilon + 1.0 - qe);
  return kG * (t_k * (qv * kInvEpsilon + 1.0 - qt) - tve) / tve;
}

}  // namespace ecape_b

namespace {

using namespace ecape_b;

// Linear interpolation in height inside bracket (j-1, j).
double bracket_value(std::span<const double> z, std::span<const double> v, std::size_t j, double at) {
  const double dz = z[j] - z[j - 1];
  if (dz < 1e-12) return v[j - 1];
  return v[j - 1] + (v[j] - v[j - 1]) * ((at - z[j - 1]) / dz);
}

// Walks a column upward for monotonically rising heights; gives the same values as
// environment_at_height without searching from the bottom each time.
class EnvCursor {
 public:
  explicit EnvCursor(const EcapeColumn& c) : c_(c) {}
  // Temperature and humidity at height `at`.
  void at(double at, double& t, double& q) {
    const auto z = c_.height_m;
    const std::size_t n = z.size();
    if (at < z[0]) {
      t = c_.temperature_k[0];
      q = c_.qv_kgkg[0];
      return;
    }
    if (at > z[n - 1]) {
      t = c_.temperature_k[n - 1];
      q = c_.qv_kgkg[n - 1];
      return;
    }
    while (j_ < n - 1 && z[j_] < at) ++j_;
    // bracket_value of both, sharing the position in the bracket.
    const double dz = z[j_] - z[j_ - 1];
    const auto& tv = c_.temperature_k;
    const auto& qv = c_.qv_kgkg;
    if (dz < 1e-12) {
      t = tv[j_ - 1];
      q = qv[j_ - 1];
      return;
    }
    const double frac = (at - z[j_ - 1]) / dz;
    t = tv[j_ - 1] + (tv[j_] - tv[j_ - 1]) * frac;
    q = qv[j_ - 1] + (qv[j_] - qv[j_ - 1]) * frac;
  }

 private:
  const EcapeColumn& c_;
  std::size_t j_ = 1;
};

// Saturation mixing ratios over liquid and ice at p from the vapour pressures at T; the phase the
// ice fraction weighs by zero is left 0 (see vapor_pressures).
struct SaturationRatios {
  double liquid, ice;
};

SaturationRatios saturation_ratios(double omega, double p, VaporPressures e) {
  return {omega != 1.0 ? kEpsilon * e.liquid / std::max(p - e.liquid, 1e-9) : 0.0,
          omega != 0.0 ? kEpsilon * e.ice / std::max(p - e.ice, 1e-9) : 0.0};
}

// Saturated lapse rate with the saturation mixing ratios at (T, p) already known.
double lapse_rate_saturated(double t, double qt, double te, double qe, double eps, double fallout,
                            std::optional<double> dqt_dz, SaturationRatios r) {
  const double omega = ice_fraction(t);
  const double domega = ice_fraction_slope(t);
  // Outside the mixed-phase range one phase has weight 0 everywhere below.
  const bool liquid = omega != 1.0, ice = omega != 0.0;
  const double rl = r.liquid;
  const double ri = r.ice;
  const double ql = (1.0 - qt) * rl;
  const double qi = (1.0 - qt) * ri;
  const double qvs = (1.0 - omega) * ql + omega * qi;
  const double qc = qt - qvs;
  const double lv = 2501000.0 - 2320.0 * (t - 273.15);
  const double lf = 333000.0 + 2084.0 * (t - 273.15);
  const double l = lv + omega * lf;
  const double dqt = dqt_dz ? *dqt_dz : -eps * (qt - qe) - fallout * (qt - qvs);
  const double cpm = (1.0 - omega) * qc * kCl + (1.0 - qt) * kCpd + qvs * kCpv + omega * qc * kCi;
  const double d0 = kEpsilon * (1.0 - qt) + qvs;
  // q / (1 - q/d0) of either phase is q d0 / (d0 - q). The weighted sums s1 and s2 of the two
  // are kept over their common denominator dd = (d0 - ql)(d0 - qi), which the final division
  // takes in: one division instead of three. A phase of weight 0 contributes nothing.
  const double dl = d0 - ql, di = d0 - qi;
  const double wl = liquid ? (1.0 - omega) * ql * di : 0.0;
  const double wi = ice ? omega * qi * dl : 0.0;
  const double dd = dl * di;
  const double s1n = (wl + wi) * d0;
  const double s2n = (lv * wl + (lv + lf) * wi) * d0;
  // The reciprocals depend only on the environment and the parcel's state at the start of the
  // step, so they are ready before the saturation terms they scale.
  const double tve = te * (1.0 - qe + qe * kInvEpsilon);
  const double inv_tve = 1.0 / tve;
  const double inv_dry = 1.0 / (1.0 - qt);
  const double x_scale = l / (te * (kRv * qe + kRd * (1.0 - qe)));
  const double b = kG * (t * (qvs * kInvEpsilon + 1.0 - qt) - tve) * inv_tve;
  const double num0 =
      b + kG + eps * (t - te) * (cpm - domega * lf * qc) - l * ((qvs * inv_dry) * dqt - eps * (qvs - qe));
  // -(num0 + g s1 x_scale) / (c + l s2 / (Rv T^2)) with the inner divisions multiplied out.
  const double rvt2 = kRv * (t * t);
  const double num = num0 * dd + kG * (s1n * x_scale);
  const double den = (cpm - domega * (lf * qc - l * (qi - ql))) * rvt2 * dd + l * s2n;
  return -num * rvt2 / den;
}

// The temperature change over one 20 m saturated step in a single phase (T at or above 273.15 K:
// liquid; at or below 253.15 K: ice), the same lapse rate as lapse_rate_saturated. With one phase
// the vapour content is q = (1 - qt) eps e / P with P = max(p - e, 1e-9), and the rate is a ratio
// of two quadratics in q. Multiplied by P^2 it becomes a ratio in w = (1 - qt) eps e and P whose
// coefficients depend only on the parcel's state and the environment: they are ready while the
// vapour pressure's logarithm and exponential run, and once e is known a few products and one
// division remain (three divisions in a row otherwise).
double single_phase_step(double t, double qt, double te, double qe, double ent, double dqt, double p, double e,
                         bool ice) {
  const double a = 1.0 - qt;
  const double lv = 2501000.0 - 2320.0 * (t - 273.15);
  const double l = ice ? lv + (333000.0 + 2084.0 * (t - 273.15)) : lv;
  const double cc = ice ? kCi : kCl;
  // cpm = m0 + m1 q; buoyancy b = b0 + b1 q.
  const double m0 = qt * cc + a * kCpd;
  const double m1 = kCpv - cc;
  const double tve = te * (1.0 - qe + qe * kInvEpsilon);
  const double g_tve = kG / tve;
  const double b0 = g_tve * (t * a - tve);
  const double b1 = g_tve * t * kInvEpsilon;
  const double x_scale = l / (te * (kRv * qe + kRd * (1.0 - qe)));
  // q / (1 - q / d0) with d0 = eps (1 - qt) + q is q + g q^2.
  const double g = 1.0 / (kEpsilon * a);
  const double dt_ent = ent * (t - te);
  const double n0 = b0 + kG + dt_ent * m0 - l * ent * qe;
  const double n1 = b1 + dt_ent * m1 - l * (dqt / a) + l * ent + kG * x_scale;
  const double n2 = kG * x_scale * g;
  const double rvt2 = kRv * (t * t);
  const double l2 = l * l;
  const double d0 = m0 * rvt2;
  const double d1 = m1 * rvt2 + l2;
  const double d2 = l2 * g;
  // The step is -20 Rv T^2 (n0 + n1 q + n2 q^2) / (d0 + d1 q + d2 q^2).
  const double scale = -20.0 * rvt2;
  const double w = a * kEpsilon * e;
  const double pd = std::max(p - e, 1e-9);
  const double w2 = w * w;
  return (pd * (scale * n0 * pd + scale * n1 * w) + scale * n2 * w2) / (pd * (d0 * pd + d1 * w) + d2 * w2);
}

}  // namespace

double environment_at_height(std::span<const double> z, std::span<const double> v, double at) {
  const std::size_t n = z.size();
  if (n == 0) return std::nan("");
  if (at < z[0]) return v[0];
  if (at > z[n - 1]) return v[n - 1];
  std::size_t j = 1;
  while (j < n - 1 && z[j] < at) ++j;
  return n == 1 ? v[0] : bracket_value(z, v, j, at);
}

double pressure_at_height(std::span<const double> z, std::span<const double> p, double at) {
  const std::size_t n = z.size();
  if (n < 2) return n == 1 ? p[0] : std::nan("");
  std::size_t j = 1;
  while (j < n - 1 && z[j] < at) ++j;
  return bracket_value(z, p, j, at);
}

// Entraining saturated lapse rate of Peters et al. (2022) eq. 24, mixed-phase.
double entraining_lapse_rate(double t_k, double qt, double p_pa, double te_k, double qe, double entrainment_rate,
                             double fallout_rate, std::optional<double> dqt_dz) {
  const double omega = ice_fraction(t_k);
  const VaporPressures e{saturation_vapor_pressure_liquid(t_k), saturation_vapor_pressure_ice(t_k)};
  return lapse_rate_saturated(t_k, qt, te_k, qe, entrainment_rate, fallout_rate, dqt_dz,
                              saturation_ratios(omega, p_pa, e));
}

// Parcel ascent of Peters et al. (2022): unsaturated lapse rate of eq. 19, saturated of eq. 24,
// hydrostatic pressure steps with a scale height R T / (M g).
ParcelProfile lift_parcel(const EcapeColumn& c, const LiftOrigin& origin, double eps,
                          std::optional<bool> pseudoadiabatic) {
  const bool pseudo = pseudoadiabatic.value_or(true);
  const std::size_t k = origin.level;
  const double p_top = c.pressure_pa.back();

  double z = c.height_m[k];
  double p = pressure_at_height(c.height_m, c.pressure_pa, z);
  double t = origin.theta0_k ? *origin.theta0_k * std::pow(p / 100000.0, kPoisson) : c.temperature_k[k];
  double qv = origin.q0_kgkg ? *origin.q0_kgkg : c.qv_kgkg[k];
  double qt = qv;
  double s = 0.0;

  ParcelProfile prof;
  // Environment along the profile, kept for the buoyancy pass at the end.
  std::vector<double> env_t, env_q;
  // The lift ends near the column's top height; reserve for that.
  const double span = c.height_m.back() - z;
  const std::size_t expect = std::min<std::size_t>(
      kMaxParcelEntries, span > 0.0 && span < 4e5 ? static_cast<std::size_t>(span / 20.0) + 32 : 64);
  for (auto* v :
       {&prof.pressure_pa, &prof.height_m, &prof.temperature_k, &prof.qv_kgkg, &prof.qt_kgkg, &env_t, &env_q}) {
    v->reserve(expect);
  }
  const auto push = [&](double te, double qe) {
    prof.pressure_pa.push_back(p);
    prof.height_m.push_back(z);
    prof.temperature_k.push_back(t);
    prof.qv_kgkg.push_back(qv);
    prof.qt_kgkg.push_back(qt);
    env_t.push_back(te);
    env_q.push_back(qe);
  };

  EnvCursor env(c);
  double te, qe;
  env.at(z, te, qe);
  push(te, qe);

  while (!(p < p_top) && prof.size() <= kMaxParcelEntries - 1) {
    const double omega = ice_fraction(t);
    const VaporPressures e = vapor_pressures(t);
    const SaturationRatios r = saturation_ratios(omega, p, e);
    const double qvs = (1.0 - qt) * ((1.0 - omega) * r.liquid + omega * r.ice);

    const double p1 = p * std::exp(-20.0 * 0.28449 / (8.314 * te));
    const double z1 = z + 20.0;
    double te1, qe1;
    env.at(z1, te1, qe1);

    double dt, qv1, qt1;
    if (qvs > qv) {
      const double b = buoyancy(t, qv, qv, te1, qe1);
      const double cpm = (1.0 - qv) * kCpd + qv * kCpv;
      dt = 20.0 * (-kDryLapse * (1.0 + b / kG) / (cpm / kCpd) - eps * (t - te1));
      qv1 = qv - 20.0 * eps * (qv - qe1);
      qt1 = qv1;
    } else {
      // The lapse rate and the new vapour content both at the new pressure.
      const SaturationRatios r1 = saturation_ratios(omega, p1, e);
      if (omega == 0.0 || omega == 1.0) {
        // Without fallout the total-water tendency is entrainment alone.
        const double dqt = pseudo ? s : -eps * (qt - qe1);
        dt = single_phase_step(t, qt, te1, qe1, eps, dqt, p1, omega == 0.0 ? e.liquid : e.ice, omega == 1.0);
      } else {
        dt = 20.0 * (pseudo ? lapse_rate_saturated(t, qt, te1, qe1, eps, 0.05, s, r1)
                            : lapse_rate_saturated(t, qt, te1, qe1, eps, 0.0, std::nullopt, r1));
      }
      qv1 = (1.0 - qt) * ((1.0 - omega) * r1.liquid + omega * r1.ice);
      if (pseudo) {
        s = (qv1 - qt) / 20.0;
        qt1 = qv1;
      } else {
        qt1 = qt - 20.0 * eps * (qt - qe1);
        if (qv1 > qt1) qv1 = qt1;
      }
    }
    t = t + dt;
    p = p1;
    z = z1;
    qv = qv1;
    qt = qt1;
    te = te1;
    push(te1, qe1);
  }

  prof.buoyancy_ms2.resize(prof.size());
  for (std::size_t i = 0; i < prof.size(); ++i) {
    prof.buoyancy_ms2[i] = buoyancy(prof.temperature_k[i], prof.qv_kgkg[i], prof.qt_kgkg[i], env_t[i], env_q[i]);
  }
  return prof;
}

// CAPE, CIN, LFC and EL of a lifted profile, walked from the top down; CIN counts only below the
// level of minimum environmental moist static energy h = Lv q + g z + cp T.
ParcelEnergy parcel_cape_cin(const ParcelProfile& prof, const EcapeColumn& c) {
  ParcelEnergy out;
  out.lfc_m = c.height_m[0];
  const std::size_t nz = c.height_m.size();
  double hmin = 0.0;
  double zmin = c.height_m[0];
  for (std::size_t j = 0; j < nz; ++j) {
    const double h = 2501000.0 * c.qv_kgkg[j] + 9.81 * c.height_m[j] + 1005.0 * c.temperature_k[j];
    if (j == 0 || h < hmin) {
      hmin = h;
      zmin = c.height_m[j];
    }
  }
  const std::size_t n = prof.size();
  if (n < 2) return out;
  bool lfc_found = false;
  for (std::size_t i = n - 1; i >= 1; --i) {
    const double zi = prof.height_m[i];
    const double dz = zi - prof.height_m[i - 1];
    const double b = prof.buoyancy_ms2[i];
    if (b > 0.0) {
      if (!out.el_m) out.el_m = zi;
      if (!lfc_found) out.cape_jkg += dz * b;
    } else if (b < 0.0 && zi < zmin) {
      out.cin_jkg += dz * b;
      if (!lfc_found) {
        out.lfc_m = zi;
        lfc_found = true;
      }
    }
  }
  return out;
}

}  // namespace velmor::calc
