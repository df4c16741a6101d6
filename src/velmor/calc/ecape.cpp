#include "velmor/calc/ecape.hpp"

#include "velmor/calc/thermo.hpp"
#include "velmor/core/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace velmor::calc {
namespace {

using Span = std::span<const double>;
using Kind = EcapeError::Kind;

// Dew point from vapour pressure, inverse Magnus formula (Bolton 1980 eq. 11), degC.
double dewpoint_from_vapor_pressure_c(double e_hpa) {
  if (e_hpa <= 0.0) return -273.15;
  const double x = std::log(e_hpa / 6.112);
  return 243.5 * x / (17.67 - x);
}

std::expected<LiftOrigin, EcapeError> parcel_origin(const EcapeColumn& c, Span dewpoint_k, const EcapeOptions& o) {
  const auto z = c.height_m;
  const auto p = c.pressure_pa;
  const std::size_t n = z.size();
  LiftOrigin out;
  if (o.origin_pressure_pa) {
    const double target = *o.origin_pressure_pa;
    if (target >= p[0]) return out;
    out.level = n - 2;
    for (std::size_t j = 1; j < n; ++j) {
      if (p[j] <= target) {
        out.level = j - 1;
        break;
      }
    }
    return out;
  }
  if (o.origin_height_m) {
    const double target = *o.origin_height_m;
    if (z[0] >= target) return out;
    out.level = n - 2;
    for (std::size_t j = 1; j < n; ++j) {
      if (z[j] >= target) {
        out.level = j - 1;
        break;
      }
    }
    return out;
  }
  switch (o.parcel_type) {
    case EcapeParcelType::SurfaceBased:
      return out;
    case EcapeParcelType::MostUnstable: {
      const double target = p[0] / 100.0 - 300.0;
      std::size_t m = 0;
      double best_gap = std::fabs(p[0] / 100.0 - target);
      for (std::size_t j = 1; j < n; ++j) {
        const double gap = std::fabs(p[j] / 100.0 - target);
        if (gap < best_gap) {
          best_gap = gap;
          m = j;
        }
      }
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t j = 0; j <= m; ++j) {
        const double td_k = dewpoint_k[j] - 273.15 + 273.15;
        const double te = theta_e_bolton_k(p[j] / 100.0, c.temperature_k[j], td_k);
        if (te > best) {
          best = te;
          out.level = j;
        }
      }
      return out;
    }
    case EcapeParcelType::MixedLayer: {
      const double depth = o.mixed_layer_depth_pa ? *o.mixed_layer_depth_pa / 100.0 : 100.0;
      const double p0 = p[0] / 100.0;
      double sum_theta = 0.0, sum_q = 0.0;
      std::size_t count = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double ph = p[j] / 100.0;
        if (ph >= p0 - depth) {
          sum_theta += c.temperature_k[j] * std::pow(1000.0 / ph, phys::kKappa);
          sum_q += c.qv_kgkg[j];
          ++count;
        }
      }
      const double cnt = static_cast<double>(std::max<std::size_t>(count, 1));
      const double theta = sum_theta / cnt;
      const double q = sum_q / cnt;
      const double w = q / (1.0 - q);
      const double e = p0 * w / (w + phys::kEpsilon);
      const double td_c = dewpoint_from_vapor_pressure_c(e);
      const double t_ml = theta * std::pow(p0 / 1000.0, phys::kKappa);
      out.theta0_k = t_ml * std::pow(100000.0 / (100.0 * p0), ecape_b::kPoisson);
      out.q0_kgkg = specific_humidity_from_dewpoint(td_c, p[0]);
      return out;
    }
    case EcapeParcelType::UserDefined:
      break;
  }
  return std::unexpected(EcapeError(Kind::MissingParcelOrigin));
}

// Mean storm-relative wind speed over the inflow layer.
double inflow_speed(Span z, Span u, Span v, double bottom, double top, double cu, double cv) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t j = 0; j < z.size(); ++j) {
    const double h = z[j] - z[0];
    if (h >= bottom && h <= top) {
      const double du = u[j] - cu;
      const double dv = v[j] - cv;
      sum += std::sqrt(du * du + dv * dv);
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// The NCAPE integrand per level, -(g / (cp T)) (mean MSE below - saturated MSE): it depends on the
// column alone, so one column's parcels share it.
std::vector<double> ncape_integrand(const EcapeColumn& c) {
  const auto z = c.height_m;
  const std::size_t n = z.size();
  std::vector<double> integrand(n);
  std::vector<double> h(n);
  for (std::size_t j = 0; j < n; ++j) h[j] = 2501000.0 * c.qv_kgkg[j] + 9.81 * z[j] + 1005.0 * c.temperature_k[j];
  // The running mean is a prefix sum: summed in the same order it equals a fresh sum per level.
  double area = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double t = c.temperature_k[j];
    if (j > 0) area += 0.5 * (z[j] - z[j - 1]) * (h[j - 1] + h[j]);
    const double hbar = j == 0 ? h[0] : area / (z[j] - z[0]);
    const double es = ecape_b::saturation_vapor_pressure_liquid(t);
    const double r = ecape_b::kEpsilon * es / std::max(c.pressure_pa[j] - es, 1e-9);
    const double qs = r / (1.0 + r);
    const double hstar = 2501000.0 * qs + 9.81 * z[j] + 1005.0 * t;
    integrand[j] = -(9.81 / (1005.0 * t)) * (hbar - hstar);
  }
  return integrand;
}

// The integrand's trapezoid sum between the levels nearest the LFC and the EL, at least 0.
double ncape_between(Span z, const std::vector<double>& integrand, double lfc, double el) {
  const std::size_t n = z.size();
  const auto nearest = [&](double target) {
    std::size_t best = 0;
    double gap = std::fabs(z[0] - target);
    for (std::size_t j = 1; j < n; ++j) {
      const double g = std::fabs(z[j] - target);
      if (g < gap) {
        gap = g;
        best = j;
      }
    }
    return best;
  };
  const std::size_t jl = nearest(lfc);
  const std::size_t je = nearest(el);
  if (!(je > jl + 1)) return 0.0;
  double sum = 0.0;
  for (std::size_t k = jl; k + 2 <= je; ++k) sum += (z[k + 1] - z[k]) * (integrand[k] + integrand[k + 1]) / 2.0;
  return std::max(0.0, sum);
}

struct ParcelRun {
  ParcelProfile profile;
  ParcelEnergy energy;
  double ncape = 0.0;
  double ecape = 0.0;
};

// `integrand` is the column's NCAPE integrand, computed on the first call and kept for the next.
ParcelRun run_parcel(const EcapeColumn& c, const LiftOrigin& origin, double eps, std::optional<bool> pseudo, double vsr,
                     std::optional<std::vector<double>>& integrand) {
  ParcelRun r;
  r.profile = lift_parcel(c, origin, eps, pseudo);
  r.energy = parcel_cape_cin(r.profile, c);
  const std::optional<double> lfc = r.energy.lfc_m, el = r.energy.el_m;
  if (lfc && el && *el > *lfc) {
    if (!integrand) integrand = ncape_integrand(c);
    r.ncape = ncape_between(c.height_m, *integrand, *lfc, *el);
  }
  r.ecape = analytic_ecape(r.energy.cape_jkg, r.ncape, r.energy.el_m, vsr);
  return r;
}

}  // namespace

// Specific humidity q = w / (1 + w) with w = eps e / (p - e) (AMS Glossary), e from Ambaum 2020.
double specific_humidity_from_dewpoint(double td_c, double p_pa) {
  const double e = saturation_vapor_pressure_exact(td_c + 273.15);
  const double w = phys::kEpsilon * e / (p_pa / 100.0 - e);
  return w / (1.0 + w);
}

namespace {

// Values linear in ln p at many pressures of one column, from the first pair (j, j + 1) from
// the bottom whose upper level lies at or above the pressure (the value of the first level at or
// beyond the column's first, the last beyond its last); that upper level is the first at which
// the running minimum of the pressures (from level 1) reaches it, and the running minimum never
// rises, so a binary search finds the pair a walk from the bottom finds, in any order of levels.
class LogPressureInterp {
 public:
  LogPressureInterp(Span p, Span a, Span b) : p_(p), a_(a), b_(b), lowest_(p.size() > 1 ? p.size() - 1 : 0) {
    double m = std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < p.size(); ++k) {
      // A NaN pressure brackets nothing, and std::min keeps the minimum so far.
      m = std::min(m, p[k]);
      lowest_[k - 1] = m;
    }
  }

  std::pair<double, double> operator()(double at) const {
    const std::size_t n = p_.size();
    if (at >= p_[0]) return {a_[0], b_[0]};
    if (at <= p_[n - 1]) return {a_[n - 1], b_[n - 1]};
    // The first j with lowest_[j] <= at.
    std::size_t lo = 0, hi = lowest_.size();
    while (lo < hi) {
      ++detail::layer_mean_steps;
      const std::size_t mid = lo + (hi - lo) / 2;
      if (lowest_[mid] <= at) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo == lowest_.size()) return {a_[n - 1], b_[n - 1]};
    const std::size_t j = lo;
    const double d = std::log(p_[j + 1]) - std::log(p_[j]);
    if (std::fabs(d) < 1e-12) return {a_[j], b_[j]};
    const double frac = (std::log(at) - std::log(p_[j])) / d;
    return {a_[j] + (a_[j + 1] - a_[j]) * frac, b_[j] + (b_[j + 1] - b_[j]) * frac};
  }

 private:
  Span p_, a_, b_;
  std::vector<double> lowest_;  // lowest_[j]: the least pressure of levels 1..j + 1
};

// The layer means of two components over the same layer: they share the sample pressures and
// their interpolation weights.
std::pair<double, double> layer_averages(Span z, Span p, Span a, Span b, double bottom, double depth) {
  const std::size_t n = z.size();
  const double top = bottom + depth;
  std::vector<double> rel(n);
  for (std::size_t j = 0; j < n; ++j) rel[j] = z[j] - z[0];
  const double zmax = rel[n - 1];
  const auto bound = [&](double h, bool is_bottom) {
    if (is_bottom ? h <= 0.0 : !(h > 0.0)) return p[0];
    if (h >= zmax) return p[n - 1];
    return pressure_at_height(rel, p, h);
  };
  const double pb = bound(bottom, true);
  const double pt = bound(top, false);
  const double tol_b = 1e-5 * std::fabs(pb) + 1e-8;
  const double tol_t = 1e-5 * std::fabs(pt) + 1e-8;
  std::vector<double> samples;
  samples.reserve(n + 2);
  for (std::size_t j = 0; j < n; ++j) {
    const double pj = p[j];
    if ((pj < pb || std::fabs(pj - pb) <= tol_b) && (pj > pt || std::fabs(pj - pt) <= tol_t)) samples.push_back(pj);
  }
  const auto near = [&](double x, double tol) {
    return std::any_of(samples.begin(), samples.end(), [&](double s) { return std::fabs(s - x) <= tol; });
  };
  if (!near(pb, tol_b)) samples.push_back(pb);
  if (!near(pt, tol_t)) samples.push_back(pt);
  std::stable_sort(samples.begin(), samples.end());
  if (samples.size() < 2) return {a[0], b[0]};
  const LogPressureInterp at(p, a, b);
  double num_a = 0.0, num_b = 0.0, den = 0.0;
  auto w0 = at(samples[0]);
  const auto first = w0;
  for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
    const auto w1 = at(samples[k + 1]);
    const double dp = samples[k + 1] - samples[k];
    num_a += 0.5 * (w0.first + w1.first) * dp;
    num_b += 0.5 * (w0.second + w1.second) * dp;
    den += dp;
    w0 = w1;
  }
  if (std::fabs(den) <= 1e-12) return first;
  return {num_a / den, num_b / den};
}

}  // namespace

// Pressure-weighted layer mean (as in the Bunkers et al. 2000 mean wind), trapezoid in pressure.
double layer_continuous_average(Span z, Span p, Span comp, double bottom, double depth) {
  return layer_averages(z, p, comp, comp, bottom, depth).first;
}

// Bunkers et al. (2000) internal-dynamics storm motion: 0-6 km mean wind plus 7.5 m/s normal to
// the shear between the 0-0.5 km and 5.5-6 km mean winds.
StormMotions bunkers_storm_motion(Span z, Span p, Span u, Span v) {
  const auto [mu, mv] = layer_averages(z, p, u, v, 0.0, 6000.0);
  const auto [tu, tv] = layer_averages(z, p, u, v, 5500.0, 500.0);
  const auto [bu, bv] = layer_averages(z, p, u, v, 0.0, 500.0);
  const double su = tu - bu;
  const double sv = tv - bv;
  const double mag = std::sqrt(su * su + sv * sv);
  StormMotions out{mu, mv, mu, mv, mu, mv};
  if (mag >= 1e-12) {
    const double du = 7.5 / mag * sv;
    const double dv = 7.5 / mag * -su;
    out.right_u = mu + du;
    out.right_v = mv + dv;
    out.left_u = mu - du;
    out.left_v = mv - dv;
  }
  return out;
}

// NCAPE, the buoyancy dilution potential of Peters et al. (2023) eq. 54: the integral of
// -(g / (cp T)) (mean MSE below - saturated MSE) from the LFC to the EL.
double ncape(const EcapeColumn& c, std::optional<double> lfc, std::optional<double> el) {
  if (!lfc || !el || !(*el > *lfc)) return 0.0;
  return ncape_between(c.height_m, ncape_integrand(c), *lfc, *el);
}

// Analytic ECAPE of Peters et al. (2023) eq. 55 with psi of eq. 52
// (k^2 = 0.18, alpha = 0.8, L_mix = 120 m, Pr = 1/3, sigma = 1.1).
double analytic_ecape(double cape, double ncape_v, std::optional<double> el, double vsr) {
  if (!el) return 0.0;
  const double height = std::max(*el, 1.0);
  const double psi = 136.43741124065926 / (1.6133333333333335 * height);
  if (!(psi > 0.0 && vsr > 0.0)) return 0.0;
  const double v2 = std::max(vsr * vsr, 1e-9);
  const double a = 4.0 * psi / v2;
  const double b = 2.0 * psi * ncape_v / v2;
  const double root = 1.0 + psi + b;
  const double e =
      v2 / 2.0 + (-1.0 - psi - b) / a + std::sqrt(root * root + 8.0 * (psi / v2) * (cape - psi * ncape_v)) / a;
  return e >= 0.0 ? e : 0.0;
}

std::expected<EcapeColumnResult, EcapeError> ecape_column(Span z, Span p, Span t, Span td, Span u, Span v,
                                                          const EcapeOptions& o) {
  const std::size_t nq = std::min(td.size(), p.size());
  std::vector<double> q(nq);
  for (std::size_t i = 0; i < nq; ++i) q[i] = specific_humidity_from_dewpoint(td[i] - 273.15, p[i]);

  const std::size_t n = z.size();
  if (n == 0) return std::unexpected(EcapeError(Kind::EmptyInput));
  if (p.size() != n || t.size() != n || u.size() != n || v.size() != n || nq < n) {
    return std::unexpected(EcapeError(Kind::InputLengthMismatch));
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The humidity stands for the dew point it came from (an infinite dew point gives q = 0).
    if (!std::isfinite(z[i]) || !std::isfinite(p[i]) || !std::isfinite(t[i]) || !std::isfinite(q[i]) ||
        !std::isfinite(td[i]) || !std::isfinite(u[i]) || !std::isfinite(v[i])) {
      return std::unexpected(EcapeError(Kind::NonFiniteInput));
    }
    if (i > 0 && z[i] <= z[i - 1]) return std::unexpected(EcapeError(Kind::HeightNotIncreasing));
    if (i > 0 && p[i] >= p[i - 1]) return std::unexpected(EcapeError(Kind::PressureNotDecreasing));
  }
  // One level passes the checks above but gives no pressure gradient to start a lift from.
  if (n < 2) return std::unexpected(EcapeError(Kind::EmptyInput));

  const EcapeColumn column{z, p, t, Span(q.data(), n)};
  auto origin = parcel_origin(column, td, o);
  if (!origin) return std::unexpected(origin.error());

  double cu, cv;
  if (o.storm_u && o.storm_v) {
    cu = *o.storm_u;
    cv = *o.storm_v;
  } else {
    const StormMotions sm = bunkers_storm_motion(z, p, u, v);
    switch (o.storm_motion_type) {
      case StormMotionType::LeftMoving:
        cu = sm.left_u, cv = sm.left_v;
        break;
      case StormMotionType::MeanWind:
        cu = sm.mean_u, cv = sm.mean_v;
        break;
      default:
        cu = sm.right_u, cv = sm.right_v;
        break;
    }
  }
  const double vsr = inflow_speed(z, u, v, o.inflow_bottom_m.value_or(0.0), o.inflow_top_m.value_or(1000.0), cu, cv);

  std::optional<std::vector<double>> integrand;
  ParcelRun first = run_parcel(column, *origin, 0.0, o.pseudoadiabatic, vsr, integrand);
  const double cape1 = first.energy.cape_jkg;
  const double zs = z[origin->level];

  const auto zero_result = [&] {
    EcapeColumnResult r;
    r.ncape = first.ncape;
    r.cin = first.energy.cin_jkg;
    r.storm_u = cu;
    r.storm_v = cv;
    return r;
  };

  double eps = 0.0;
  if (o.entrainment_rate) {
    if (cape1 > 0.0)
      eps = *o.entrainment_rate;
    else if (*o.entrainment_rate != 0.0)
      return zero_result();
  } else {
    if (cape1 <= 0.0) return zero_result();
    if (cape1 > 0.0 && first.energy.el_m && *first.energy.el_m > zs) {
      const double cc = std::max(cape1, 1e-9);
      const double e_tilde = first.ecape / cc - vsr * vsr / (2.0 * cc);
      const double n_tilde = first.ncape / cc;
      eps = 2.0 * (1.0 - e_tilde) / ((e_tilde + n_tilde) * std::max(*first.energy.el_m - zs, 1e-9));
    }
  }
  eps = std::isnan(eps) ? 0.0 : std::max(eps, 0.0);

  // An undiluted second parcel is the first one again.
  ParcelRun second =
      eps == 0.0 ? std::move(first) : run_parcel(column, *origin, eps, o.pseudoadiabatic, vsr, integrand);

  EcapeColumnResult r;
  r.lfc = second.energy.lfc_m;
  r.el = second.energy.el_m;
  r.profile = std::move(second.profile);
  r.ecape = second.ecape;
  r.ncape = second.ncape;
  r.cape = second.energy.cape_jkg;
  r.cin = second.energy.cin_jkg;
  r.storm_u = cu;
  r.storm_v = cv;
  return r;
}

std::expected<StormMotionType, InvalidEcapeOption> parse_storm_motion_type(std::string_view text) {
  std::string key = core::ascii_lower(core::trim_unicode_space(text));
  std::replace(key.begin(), key.end(), '-', '_');
  std::replace(key.begin(), key.end(), ' ', '_');
  struct Entry {
    std::string_view text;
    StormMotionType type;
  };
  static constexpr std::array<Entry, 17> kTable{{
      {"right_moving", StormMotionType::RightMoving},
      {"bunkers_rm", StormMotionType::RightMoving},
      {"right", StormMotionType::RightMoving},
      {"rm", StormMotionType::RightMoving},
      {"bunkers_right", StormMotionType::RightMoving},
      {"left_moving", StormMotionType::LeftMoving},
      {"bunkers_lm", StormMotionType::LeftMoving},
      {"left", StormMotionType::LeftMoving},
      {"lm", StormMotionType::LeftMoving},
      {"bunkers_left", StormMotionType::LeftMoving},
      {"mean_wind", StormMotionType::MeanWind},
      {"meanwind", StormMotionType::MeanWind},
      {"mean", StormMotionType::MeanWind},
      {"mw", StormMotionType::MeanWind},
      {"user_defined", StormMotionType::UserDefined},
      {"user", StormMotionType::UserDefined},
      {"custom", StormMotionType::UserDefined},
  }};
  for (const Entry& e : kTable) {
    if (e.text == key) return e.type;
  }
  return std::unexpected(InvalidEcapeOption{"storm_motion_type", std::string(text)});
}

}  // namespace velmor::calc
