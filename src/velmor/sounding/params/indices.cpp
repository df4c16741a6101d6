#include "velmor/sounding/params/indices.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/formulas.hpp"

namespace velmor::sounding {

namespace {

using calc::phys::kCelsius;

double at(const SoundingProfile& p, const std::vector<double>& col, double pressure) {
  return interp_at_pressure(p.pres, col, pressure);
}

// Calls visit(p_i) for p_i = max(pbot - i, ptop), i = first .. ceil(pbot - ptop), so the last
// sample lies at ptop; visit returns false to stop. A pressure so large that 1 hPa no longer
// changes it ends the walk at the first repeated sample.
template <class Visit>
void sample_1hpa(double pbot, double ptop, double first, Visit&& visit) {
  const double n = std::ceil(pbot - ptop);
  double prev = std::nan("");
  for (double i = first; i <= n; i += 1.0) {
    const double p = std::max(pbot - i, ptop);
    if (p == prev) return;
    if (!visit(p)) return;
    prev = p;
  }
}

struct Layer {
  double pbot;
  double ptop;
};

// The two layer means default to the lowest 100 hPa; the default top follows the surface
// pressure even when a bottom is given. No layer unless the bottom lies below the top.
std::optional<Layer> mean_layer(const SoundingProfile& profile, std::optional<double> pbot,
                                std::optional<double> ptop) {
  const double ps = profile.pres[profile.sfc];
  const Layer layer{pbot.value_or(ps), ptop.value_or(ps - 100.0)};
  if (!(layer.pbot > layer.ptop)) return std::nullopt;
  return layer;
}

}  // namespace

std::optional<double> layer_lapse_rate(const SoundingProfile& profile, double lower, double upper, bool by_pressure) {
  double p1, p2, z1, z2;
  if (!by_pressure) {
    const double zs = profile.hght[profile.sfc];
    z1 = lower + zs;
    z2 = upper + zs;
    p1 = pres_at_height(profile, z1);
    p2 = pres_at_height(profile, z2);
    if (std::isnan(p1) || std::isnan(p2)) return std::nullopt;
  } else {
    const double ptop_sounding = profile.pres[profile.top];
    if (std::isfinite(ptop_sounding) && ptop_sounding > upper) return std::nullopt;
    p1 = lower;
    p2 = upper;
    z1 = at(profile, profile.hght, p1);
    z2 = at(profile, profile.hght, p2);
    if (std::isnan(z1) || std::isnan(z2)) return std::nullopt;
  }
  const double t1 = at(profile, profile.vtmp, p1);
  const double t2 = at(profile, profile.vtmp, p2);
  if (std::isnan(t1) || std::isnan(t2)) return std::nullopt;
  if (std::fabs(z2 - z1) < 1.0) return std::nullopt;
  return (t2 - t1) / (z2 - z1) * (-1000.0);
}

std::optional<double> thetae_difference_3km(const SoundingProfile& profile) {
  const double limit = profile.hght[profile.sfc] + 3000.0;
  // A level without its height lies within the 3 km by its pressure: a gap in the heights does
  // not end the layer.
  const double p_limit = pres_at_height(profile, limit);
  bool any = false;
  double max_te = 0.0, max_p = 0.0, min_te = 0.0, min_p = 0.0;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double h = profile.hght[i];
    if (std::isnan(h) ? !(profile.pres[i] >= p_limit) : h > limit) break;
    const double te = profile.thetae[i];
    if (std::isnan(te)) continue;
    if (!any || te > max_te) {
      max_te = te;
      max_p = profile.pres[i];
    }
    if (!any || te < min_te) {
      min_te = te;
      min_p = profile.pres[i];
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return max_p > min_p ? max_te - min_te : 0.0;
}

std::optional<double> column_precipitable_water(const SoundingProfile& profile, std::optional<double> pbot_in,
                                                std::optional<double> ptop_in) {
  const double pbot = pbot_in.value_or(profile.pres[profile.sfc]);
  const double ptop = ptop_in.value_or(400.0);
  // The layer is cut at the top of the sounding, and at the last dew point when the humidity
  // sensor gave out below: above it the air counts as dry and adds no water.
  double ptop_sounding = profile.pres[profile.top];
  for (std::size_t i = profile.size(); i-- > 0;) {
    if (std::isfinite(profile.dwpc[i]) && std::isfinite(profile.pres[i])) {
      if (!(profile.pres[i] <= ptop_sounding)) ptop_sounding = profile.pres[i];
      break;
    }
  }
  const double top = std::isfinite(ptop_sounding) && ptop_sounding > ptop ? ptop_sounding : ptop;
  if (!(pbot > top)) return std::nullopt;
  double w_prev = mixing_ratio(pbot, at(profile, profile.dwpc, pbot));
  if (std::isnan(w_prev)) return std::nullopt;
  double p_prev = pbot;
  double sum = 0.0;
  bool gap = false;
  sample_1hpa(pbot, top, 1.0, [&](double p) {
    const double w = mixing_ratio(p, at(profile, profile.dwpc, p));
    if (std::isnan(w)) {
      gap = true;
      return false;
    }
    sum += (w_prev + w) * 0.5 * (p_prev - p);
    w_prev = w;
    p_prev = p;
    return true;
  });
  if (gap) return std::nullopt;
  return sum * 0.00040173;
}

std::optional<double> mean_mixing_ratio(const SoundingProfile& profile, std::optional<double> pbot_in,
                                        std::optional<double> ptop_in) {
  const std::optional<Layer> layer = mean_layer(profile, pbot_in, ptop_in);
  if (!layer) return std::nullopt;
  double sum = 0.0;
  double count = 0.0;
  sample_1hpa(layer->pbot, layer->ptop, 0.0, [&](double p) {
    const double w = mixing_ratio(p, at(profile, profile.dwpc, p));
    if (std::isfinite(w)) {
      sum += w;
      count += 1.0;
    }
    return true;
  });
  if (count == 0.0) return std::nullopt;
  return sum / count;
}

std::optional<double> convective_temperature(const SoundingProfile& profile) {
  const std::optional<double> w = mean_mixing_ratio(profile);
  if (!w) return std::nullopt;
  const double ps = profile.pres[profile.sfc];
  const double steps = std::ceil(std::max(ps - 100.0, 0.0));
  double prev = std::nan("");
  bool unsaturated_below = false;
  for (double i = 0.0; i < steps; i += 1.0) {
    const double p = ps - i;
    if (p == prev) break;
    prev = p;
    if (!std::isfinite(p) || !(p > 0.0)) continue;
    const double t = at(profile, profile.tmpc, p);
    if (std::isnan(t)) continue;
    const double ws = mixing_ratio(p, t);
    if (!std::isfinite(ws)) continue;
    // The first level whose saturation mixing ratio falls to the layer's moisture from above is
    // the convective condensation level; bring it down the dry adiabat to the surface. A nearly
    // saturated layer at the ground (under an inversion) is no condensation level: heated, its
    // air must rise to where the saturation line comes down to its moisture again.
    if (*w < ws) {
      unsaturated_below = true;
    } else if (unsaturated_below) {
      return std::pow(ps / 1000.0, kKappa) * (std::pow(1000.0 / p, kKappa) * (t + kCelsius)) - kCelsius;
    }
  }
  return std::nullopt;
}

std::optional<double> theta_e_index(const SoundingProfile& profile) {
  if (profile.sfc >= profile.size()) return std::nullopt;
  const double ptop = profile.pres[profile.sfc] - 400.0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::size_t i = profile.sfc; i < profile.size(); ++i) {
    const double p = profile.pres[i], te = profile.thetae[i];
    if (!(p >= ptop) || !std::isfinite(te)) continue;
    lo = std::min(lo, te);
    hi = std::max(hi, te);
  }
  if (!(hi >= lo)) return std::nullopt;
  return hi - lo;
}

std::optional<double> k_index(const SoundingProfile& profile) {
  const double t850 = at(profile, profile.tmpc, 850.0);
  const double t700 = at(profile, profile.tmpc, 700.0);
  const double t500 = at(profile, profile.tmpc, 500.0);
  const double td700 = at(profile, profile.dwpc, 700.0);
  const double td850 = at(profile, profile.dwpc, 850.0);
  if (std::isnan(t850) || std::isnan(t700) || std::isnan(t500) || std::isnan(td700) || std::isnan(td850)) {
    return std::nullopt;
  }
  return ((t850 - t500) + td850) - (t700 - td700);
}

std::optional<double> total_totals(const SoundingProfile& profile) {
  const double td850 = at(profile, profile.dwpc, 850.0);
  const double t500 = at(profile, profile.tmpc, 500.0);
  const double t850 = at(profile, profile.tmpc, 850.0);
  if (std::isnan(td850) || std::isnan(t500) || std::isnan(t850)) return std::nullopt;
  return (t850 - t500) + (td850 - t500);
}

std::optional<double> mean_relative_humidity(const SoundingProfile& profile, std::optional<double> pbot_in,
                                             std::optional<double> ptop_in) {
  const std::optional<Layer> layer = mean_layer(profile, pbot_in, ptop_in);
  if (!layer) return std::nullopt;
  double sum_rh = 0.0;
  double sum_p = 0.0;
  sample_1hpa(layer->pbot, layer->ptop, 0.0, [&](double p) {
    const double t = at(profile, profile.tmpc, p);
    const double td = at(profile, profile.dwpc, p);
    if (std::isnan(t) || std::isnan(td)) return true;
    const double rh = relative_humidity(t, td);
    if (std::isfinite(rh)) {
      sum_rh += rh * p;
      sum_p += p;
    }
    return true;
  });
  if (sum_p == 0.0) return std::nullopt;
  return sum_rh / sum_p;
}

}  // namespace velmor::sounding
