#include "velmor/sounding/params/downdraft.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/pressure_walk.hpp"

namespace velmor::sounding {

using calc::phys::kCelsius;
using calc::phys::kG;

namespace {

// Plain mean of the 1 hPa samples of equivalent potential temperature (degrees C) from p up to
// p - 100, over the samples inside the sounding; NaN when one of them lacks a temperature or
// dew point (`short_of_dewpoints` then set) or none lies inside. The interpolators are the
// environment's temperatures and dew points, tabled once for every candidate layer.
double layer_mean_thetae(const ParcelEnvironment& env, const EnvInterpolator& tmpc, const EnvInterpolator& dwpc,
                         double p, bool& short_of_dewpoints) {
  const std::size_t n = env.size();
  double sum = 0.0;
  double count = 0.0;
  short_of_dewpoints = false;
  detail::walk_down(p, 1.0, p - 100.0, [&](double q) {
    if (q > env.pres[0] || q < env.pres[n - 1]) return true;
    const double t = tmpc(q);
    const double d = dwpc(q);
    if (std::isnan(t) || std::isnan(d)) {
      short_of_dewpoints = true;
      return false;
    }
    sum += parcel_thetae(q, t, d);
    count += 1.0;
    return true;
  });
  return count > 0.0 && !short_of_dewpoints ? sum / count : std::nan("");
}

}  // namespace

DowndraftResult downdraft_cape(const ParcelEnvironment& env) {
  DowndraftResult out;
  const std::size_t n = env.size();
  if (env.sfc >= n) return out;
  const double ps = env.pres[env.sfc];
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(env.thetae[i]) && !std::isnan(env.pres[i])) usable.push_back(i);
  }
  // Candidates lie at most 400 hPa above the surface; ties keep the lower layer.
  double mine = 1000.0;
  double minp = -999.0;
  const EnvInterpolator tmpc(env, env.tmpc);
  const EnvInterpolator dwpc(env, env.dwpc);
  for (std::size_t c : usable) {
    const double p = env.pres[c];
    if (!(p >= ps - 400.0)) continue;
    bool short_of_dewpoints = false;
    const double mean = layer_mean_thetae(env, tmpc, dwpc, p, short_of_dewpoints);
    if (short_of_dewpoints) out.short_of_dewpoints.push_back(p);
    if (mean < mine) {
      mine = mean;
      minp = p - 50.0;
    }
  }
  if (minp < 0.0) return out;
  std::size_t uptr = n;
  for (std::size_t c : usable) {
    if (env.pres[c] >= minp) uptr = c;
  }
  if (uptr == n) return out;

  // Evaporation cools the start to its wet-bulb temperature; the energy uses plain temperatures.
  double pe1 = minp;
  double te1 = tmpc(minp);
  double tp1 = parcel_wet_bulb(minp, te1, dwpc(minp));
  double h1 = env_interp(env, env.hght, minp);
  // The descent follows the saturated adiabat through the start, read off at each level (a
  // temperature carried from level to level would drift with the number of levels).
  const double thetam = moist_adiabat(pe1, tp1);
  out.trace_tmpc.push_back(tp1);
  out.trace_pres.push_back(pe1);
  for (std::size_t l = uptr; l-- > env.sfc;) {
    if (std::isnan(env.pres[l]) || std::isnan(env.tmpc[l]) || std::isnan(env.hght[l])) continue;
    const double pe2 = env.pres[l];
    const double te2 = env.tmpc[l];
    const double h2 = env.hght[l];
    const double tp2 = moist_adiabat_temperature(thetam, pe2);
    if (!std::isnan(te1)) {
      out.dcape += kG * 0.5 * ((tp1 - te1) / (te1 + kCelsius) + (tp2 - te2) / (te2 + kCelsius)) * (h2 - h1);
    }
    out.trace_tmpc.push_back(tp2);
    out.trace_pres.push_back(pe2);
    pe1 = pe2;
    tp1 = tp2;
    te1 = te2;
    h1 = h2;
  }
  std::reverse(out.trace_tmpc.begin(), out.trace_tmpc.end());
  std::reverse(out.trace_pres.begin(), out.trace_pres.end());
  return out;
}

}  // namespace velmor::sounding
