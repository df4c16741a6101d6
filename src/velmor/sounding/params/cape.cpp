#include "velmor/sounding/params/cape.hpp"
#include "velmor/calc/thermo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "velmor/sounding/level_search.hpp"
#include "velmor/sounding/pressure_walk.hpp"

namespace velmor::sounding {

using calc::phys::kCelsius;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double value_at(std::span<const double> col, std::size_t i) { return i < col.size() ? col[i] : kNaN; }

bool inside_sounding(const ParcelEnvironment& env, double p) {
  const std::size_t n = env.size();
  return n > 0 && !std::isnan(p) && !(p > env.pres[0]) && !(p < env.pres[n - 1]);
}

// Mean potential temperature (K) of the layer pb..pt: the interpolated end points count once,
// every level strictly inside twice.
double layer_mean_theta(const ParcelEnvironment& env, double pb, double pt) {
  const double tb = env_interp(env, env.tmpc, pb);
  const double tt = env_interp(env, env.tmpc, pt);
  if (!std::isfinite(pb) || !std::isfinite(pt) || !std::isfinite(tb) || !std::isfinite(tt)) return kNaN;
  double sum = parcel_potential_temperature(pb, tb) + parcel_potential_temperature(pt, tt);
  double weight = 2.0;
  for (std::size_t i = 0; i < env.size(); ++i) {
    const double p = env.pres[i];
    if (!std::isfinite(p) || !(pt < p && p < pb) || !std::isfinite(env.tmpc[i])) continue;
    sum += 2.0 * parcel_potential_temperature(p, env.tmpc[i]);
    weight += 2.0;
  }
  return sum / weight + kCelsius;
}

// Mixing ratio of the layer's mean dew point at its mean pressure, weighted like the theta mean.
double layer_mean_moisture(const ParcelEnvironment& env, double pb, double pt) {
  const double db = env_interp(env, env.dwpc, pb);
  const double dt = env_interp(env, env.dwpc, pt);
  if (!std::isfinite(pb) || !std::isfinite(pt) || !std::isfinite(db) || !std::isfinite(dt)) return kNaN;
  double sum_d = db + dt;
  double sum_p = pb + pt;
  double weight = 2.0;
  for (std::size_t i = 0; i < env.size(); ++i) {
    const double p = env.pres[i];
    if (!std::isfinite(p) || !(pt < p && p < pb) || !std::isfinite(env.dwpc[i])) continue;
    sum_d += 2.0 * env.dwpc[i];
    sum_p += 2.0 * p;
    weight += 2.0;
  }
  return parcel_mixing_ratio(sum_p / weight, sum_d / weight);
}

}  // namespace

// The sounding parcels share the column kernels' polynomial vapour pressure and mixing ratio.
double parcel_vapor_pressure(double t) { return calc::vapor_pressure_poly(t); }

double parcel_mixing_ratio(double p, double t) { return calc::mixing_ratio_gkg(p, t); }

double parcel_virtual_temperature(double p, double t, double td) {
  const double w = 0.001 * parcel_mixing_ratio(p, td);
  if (std::isfinite(w) && w >= 0.0) return virtual_temperature_from_mixing_ratio(t, w);
  return t;
}

// calc's LCL pressure inverts with 3.5 and 2/7; the sounding's parcels are pinned to its own kappa and inverse.
LclPoint dry_lift(double p, double t, double td) {
  const double tl = lcl_temperature(t, td);
  const double theta_k = std::pow(1000.0 / p, kKappa) * (t + kCelsius);
  const double pl = 1000.0 / std::pow(theta_k / (tl + kCelsius), kInvKappa);
  return {pl, tl};
}

double moist_adiabat(double p, double t) { return calc::wobus_label_saturated(parcel_potential_temperature(p, t), t); }

double moist_adiabat_temperature(double thetam, double p2) {
  ++detail::adiabat_reads;
  if (std::fabs(p2 - 1000.0) <= 0.001) return thetam;
  // The secant search of calc::saturated_lift with the sounding's kappa and its own stopping rule:
  // the tolerance is 0.1 degC on the correction (not 0.001 on the miss), up to 100 passes, and
  // a non-finite secant step ends the search. The last correction is applied, which leaves the
  // answer within a few hundredths of a degree of the adiabat.
  const double pwrp = std::pow(p2 / 1000.0, kKappa);
  double t1 = calc::wobus_adiabat_first_guess(thetam, pwrp);
  double e1 = wobus(t1) - wobus(thetam);
  double rate = 1.0;
  for (int pass = 1;; ++pass) {
    const double t2 = t1 - e1 * rate;
    const double e2 = calc::wobus_adiabat_miss(t2, pwrp, thetam);
    const double eor = rate * e2;
    const double next = (t2 - t1) / (e2 - e1);
    if (!std::isfinite(next)) return t1 - eor;
    if (std::fabs(eor) <= 0.1 || std::isnan(eor) || pass == 100) return t2 - eor;
    t1 = t2;
    e1 = e2;
    rate = next;
  }
}

double moist_lift(double p, double t, double p2) { return moist_adiabat_temperature(moist_adiabat(p, t), p2); }

double parcel_wet_bulb(double p, double t, double td) {
  const LclPoint lcl = dry_lift(p, t, td);
  return moist_lift(lcl.pres, lcl.tmpc, p);
}

double parcel_thetae(double p, double t, double td) {
  const LclPoint lcl = dry_lift(p, t, td);
  const double t100 = moist_lift(lcl.pres, lcl.tmpc, 100.0);
  return (t100 + kCelsius) * kTenPowKappa - kCelsius;
}

double parcel_theta_w(double p, double t, double td) {
  const LclPoint lcl = dry_lift(p, t, td);
  return moist_lift(lcl.pres, lcl.tmpc, 1000.0);
}

namespace {

ParcelEnvironment build_environment(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                    std::vector<double> dwpc, std::size_t sfc, bool moist_labels) {
  std::size_t n = pres.size();
  if (hght.size() != n) throw std::invalid_argument("parcel environment: hght length differs from pres");
  if (tmpc.size() != n) throw std::invalid_argument("parcel environment: tmpc length differs from pres");
  if (dwpc.size() != n) throw std::invalid_argument("parcel environment: dwpc length differs from pres");
  // Levels without a pressure carry no thermodynamics (a profile sorts them last): they are no
  // part of the parcel's environment, whose top is its last level with a pressure.
  while (n > 0 && std::isnan(pres[n - 1])) --n;
  for (auto* col : {&pres, &hght, &tmpc, &dwpc}) col->resize(n);
  ParcelEnvironment env;
  env.vtmp.resize(n);
  env.thetae.resize(n);
  env.wetbulb.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(tmpc[i]) || std::isnan(dwpc[i])) {
      // Without a dew point the air counts as dry: its virtual temperature is its temperature,
      // so a parcel lifts on above the last dew point as far as the temperature goes.
      env.vtmp[i] = tmpc[i];
      env.thetae[i] = env.wetbulb[i] = kNaN;
      continue;
    }
    env.vtmp[i] = parcel_virtual_temperature(pres[i], tmpc[i], dwpc[i]);
    env.thetae[i] = moist_labels ? parcel_thetae(pres[i], tmpc[i], dwpc[i]) : kNaN;
    env.wetbulb[i] = moist_labels ? parcel_wet_bulb(pres[i], tmpc[i], dwpc[i]) : kNaN;
  }
  env.pres = std::move(pres);
  env.hght = std::move(hght);
  env.tmpc = std::move(tmpc);
  env.dwpc = std::move(dwpc);
  env.sfc = sfc;
  env.top = n == 0 ? 0 : n - 1;
  env.pressures_fall = detail::falls_then_missing(env.pres);
  return env;
}

}  // namespace

ParcelEnvironment new_parcel_environment(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                         std::vector<double> dwpc, std::size_t sfc) {
  return build_environment(std::move(pres), std::move(hght), std::move(tmpc), std::move(dwpc), sfc, true);
}

ParcelEnvironment new_lookup_environment(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                         std::vector<double> dwpc, std::size_t sfc) {
  return build_environment(std::move(pres), std::move(hght), std::move(tmpc), std::move(dwpc), sfc, false);
}

std::size_t lifting_top(const ParcelEnvironment& env) {
  for (std::size_t i = std::min(env.top + 1, env.size()); i-- > 0;) {
    if (!std::isnan(env.pres[i]) && !std::isnan(env.tmpc[i])) return i;
  }
  return env.top;
}

namespace {

// env_interp's value at p between the levels m names.
double env_between(const ParcelEnvironment& env, std::span<const double> column, double p, std::size_t lo,
                   std::size_t hi) {
  const double pb = env.pres[lo];
  const double pt = env.pres[hi];
  if (std::isnan(column[lo]) || std::isnan(column[hi])) return kNaN;
  if (lo == hi || p == pb) return column[lo];
  if (p == pt) return column[hi];
  return column[lo] + (column[hi] - column[lo]) * (std::log(p) - std::log(pb)) / (std::log(pt) - std::log(pb));
}

std::size_t env_levels(const ParcelEnvironment& env, std::span<const double> column) {
  return std::min(env.size(), column.size());
}

}  // namespace

double env_interp(const ParcelEnvironment& env, std::span<const double> column, double p) {
  const std::size_t n = env_levels(env, column);
  // The range test looks at the first and last pressures, not their extremes.
  if (n == 0 || !inside_sounding(env, p)) return kNaN;
  if (env.pressures_fall) {
    // The nearest levels with a value on either side: a gap in the column blanks nothing around it.
    const std::span<const double> levels = std::span<const double>(env.pres).first(n);
    const detail::MaskedPair m = detail::masked_bracket(levels, column.first(n), p);
    return m.found ? env_between(env, column, p, m.lo, m.hi) : kNaN;
  }
  for (std::size_t j = 1; j < n; ++j) {
    const double pb = env.pres[j - 1];
    const double pt = env.pres[j];
    if (std::isnan(pb) || std::isnan(pt) || !(pb >= p && p >= pt)) continue;
    return env_between(env, column, p, j - 1, j);
  }
  return kNaN;
}

EnvInterpolator::EnvInterpolator(const ParcelEnvironment& env, std::span<const double> column)
    : env_(env), column_(column) {
  if (env.pressures_fall) {
    const std::size_t n = env_levels(env, column);
    brackets_.emplace(std::span<const double>(env.pres).first(n), column.first(n));
  }
}

double EnvInterpolator::operator()(double p) const {
  if (!brackets_) return env_interp(env_, column_, p);
  if (env_levels(env_, column_) == 0 || !inside_sounding(env_, p)) return kNaN;
  const detail::MaskedPair m = brackets_->at(p);
  return m.found ? env_between(env_, column_, p, m.lo, m.hi) : kNaN;
}

double isotherm_pressure(const ParcelEnvironment& env, double t) {
  const std::size_t n = env.size();
  if (n <= 1) return kNaN;
  // Levels without a temperature are passed over: the crossing lies between their neighbours.
  std::size_t i = n;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(env.tmpc[k]) || std::isnan(env.pres[k])) continue;
    const std::size_t below = i;
    i = k;
    if (below == n) continue;
    const double t0 = env.tmpc[below];
    const double t1 = env.tmpc[k];
    if (!((t0 <= t && t <= t1) || (t1 <= t && t <= t0))) continue;
    if (std::fabs(t1 - t0) < 1e-12) return env.pres[below];
    return std::exp(std::log(env.pres[below]) +
                    (t - t0) / (t1 - t0) * (std::log(env.pres[k]) - std::log(env.pres[below])));
  }
  return kNaN;
}

double most_unstable_level(const ParcelEnvironment& env, double pbot, double ptop) {
  if (!(pbot >= ptop) || env.size() <= 1) return pbot;
  double best_p = pbot;
  double best_v = -std::numeric_limits<double>::infinity();
  detail::walk_down(pbot, 1.0, ptop, [&](double p) {
    const double t = env_interp(env, env.tmpc, p);
    const double td = env_interp(env, env.dwpc, p);
    if (std::isnan(t) || std::isnan(td)) return true;
    const double v = parcel_theta_w(p, t, td);
    // Strictly greater: on a tie the lowest level stays.
    if (v > best_v) {
      best_v = v;
      best_p = p;
    }
    return true;
  });
  return best_p;
}

ParcelStart define_parcel(const ParcelEnvironment& env, const ParcelKind& kind) {
  const double ps = value_at(env.pres, env.sfc);
  switch (kind.tag) {
    case ParcelKind::Tag::Surface:
      return {kind, ps, value_at(env.tmpc, env.sfc), value_at(env.dwpc, env.sfc)};
    case ParcelKind::Tag::Forecast: {
      double sum = 0.0;
      double count = 0.0;
      if (env.size() >= 2) {
        detail::walk_down(ps, 1.0, ps - kind.depth, [&](double p) {
          const double td = env_interp(env, env.dwpc, p);
          if (!std::isnan(td)) {
            sum += parcel_mixing_ratio(p, td);
            count += 1.0;
          }
          return true;
        });
      }
      const double wbar = count > 0.0 ? sum / count : kNaN;
      return {kind, ps, value_at(env.tmpc, env.sfc), temperature_at_mixing_ratio(wbar, ps)};
    }
    case ParcelKind::Tag::MostUnstable: {
      const double p = most_unstable_level(env, ps, ps - kind.depth);
      return {kind, p, env_interp(env, env.tmpc, p), env_interp(env, env.dwpc, p)};
    }
    case ParcelKind::Tag::MixedLayer: {
      const double pb = ps;
      const double pt = ps - kind.depth;
      const double mean_theta = layer_mean_theta(env, pb, pt);
      const double tmpc = mean_theta * std::pow(pb / 1000.0, kKappa) - kCelsius;
      const double w = layer_mean_moisture(env, pb, pt);
      return {kind, pb, tmpc, temperature_at_mixing_ratio(w, pb)};
    }
    case ParcelKind::Tag::User:
      return {kind, kind.pres, kind.tmpc, kind.dwpc};
  }
  return {kind, kNaN, kNaN, kNaN};
}

}  // namespace velmor::sounding
