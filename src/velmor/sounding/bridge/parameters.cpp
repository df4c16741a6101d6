/*
 * Turns one profile into the full set of derived values in a single pass whose order matters.
 * Parcels come first, then storm motions, then the helicity that needs the right mover, then the
 * effective-layer terms that need the most-unstable parcel, and last the composites built from all
 * of these. Missing data travels as NaN or as an empty optional, and guards ahead of the
 * composites keep a gap from spreading to values that do not depend on it. Shear stays in knots
 * until it is converted for the composites.
 */
#include "velmor/sounding/bridge/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <tuple>

#include "velmor/sounding/level_search.hpp"
#include "velmor/sounding/params/composites.hpp"
#include "velmor/sounding/params/indices.hpp"
#include "velmor/sounding/params/inflow.hpp"

namespace velmor::sounding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr WindVector kNoWind{kNaN, kNaN};

bool all_usable(std::initializer_list<double> xs) {
  return std::all_of(xs.begin(), xs.end(), [](double x) { return usable(x); });
}

double length(WindVector w) { return std::sqrt(w.u * w.u + w.v * w.v); }

// The fixed-layer and effective-layer composites' shear, LCL and CIN terms.
double shear_term(double s) { return s < 12.5 ? 0.0 : s > 30.0 ? 1.5 : s / 20.0; }
// Falls in a straight line between the limits: an LCL at 1500 m gives 0.5.
double lcl_term(double h) { return h < 1000.0 ? 1.0 : h > 2000.0 ? 0.0 : (2000.0 - h) / 1000.0; }
// Expects CIN as a negative number; -125 gives (-125 + 200) / 150 = 0.5.
double cin_term(double c) { return c > -50.0 ? 1.0 : c < -200.0 ? 0.0 : (c + 200.0) / 150.0; }

// The caller works out value before ok is looked at, so the expression passed in must be harmless
// to evaluate on missing input.
std::optional<double> present_if(bool ok, double value) {
  if (!ok) return std::nullopt;
  return value;
}

// Mixing ratio (g/kg) of the most-unstable parcel's start point, Bolton's vapour pressure.
double start_mixing_ratio(const ParcelResult& mu) {
  const double p = mu.pres;
  const double td = mu.dwpc;
  if (!std::isfinite(p) || p <= 0.0 || !std::isfinite(td)) return kNaN;
  // Vapour pressure in hPa, the same unit as p. A dewpoint of 20 C gives about 23.4, which at 1000
  // hPa makes a mixing ratio of about 14.9 g/kg.
  const double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
  return 0.62197 * e / (p - e) * 1000.0;
}

// d is metres above the surface, while the profile is searched by its own heights, hence the added
// zsfc. The components are interpolated separately and turned into a direction only afterwards,
// because averaging directions fails across north (350 and 10 would give 180).
std::pair<double, double> wind_at_height(const SoundingProfile& profile, double zsfc, double d) {
  const double p = pres_at_height(profile, zsfc + d);
  if (!std::isfinite(p)) return {kNaN, kNaN};
  return direction_and_speed(interp_at_pressure(profile.pres, profile.u, p),
                             interp_at_pressure(profile.pres, profile.v, p));
}

}  // namespace

bool usable(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1.0; }

std::pair<double, double> direction_and_speed(double u, double v) {
  if (!std::isfinite(u) || !std::isfinite(v)) return {kNaN, kNaN};
  const double speed = std::sqrt(u * u + v * v);
  if (speed < 1e-10) return {0.0, 0.0};
  // With u as the first argument, atan2 gives the compass bearing the wind blows towards; adding
  // 180 turns it into the one it comes from. A wind of u = 10, v = 0 gives 90 + 180 = 270, a
  // westerly.
  double dir = std::atan2(u, v) * 57.29577951308232 + 180.0;
  // A wind from due north reaches exactly 360 here and must become 0 to stay in the half-open
  // range.
  if (dir >= 360.0) dir -= 360.0;
  if (dir < 0.0) dir += 360.0;
  return {dir, speed};
}

// CAPE 3000, LCL 1500 m, helicity 300 and shear 20 m/s give 2 * 0.5 * 2 * 1 = 2. Negative helicity
// gives a negative result.
double fixed_layer_stp(double sbcape, double sblcl, double srh01, double shear_ms) {
  return (sbcape / 1500.0) * lcl_term(sblcl) * (srh01 / 150.0) * shear_term(shear_ms);
}

double supercell_composite_from(double mucape, double esrh, double ebwd_ms) {
  // Shear under 10 m/s cancels the composite and anything over 20 counts as 20, so the last factor
  // never exceeds 1. CAPE 2000, helicity 150 and shear 15 give 2 * 3 * 0.75 = 4.5.
  const double e = ebwd_ms < 10.0 ? 0.0 : ebwd_ms > 20.0 ? 20.0 : ebwd_ms;
  return (mucape / 1000.0) * (esrh / 50.0) * (e / 20.0);
}

// One NaN for each field of the aggregate: a field added to the struct without an entry here would
// start at 0, which reads as a real value.
EcapeParcelValues EcapeParcelValues::missing() { return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}; }

SoundingParameters compute_sounding_parameters(const SoundingProfile& profile) {
  SoundingParameters out;
  const double psfc = profile.pres[profile.sfc];
  const double zsfc = profile.hght[profile.sfc];
  const auto p_at = [&](double d) { return pres_at_height(profile, zsfc + d); };
  const double p6km = p_at(6000.0);

  // Parcels, downdraft and the effective inflow layer over one environment.
  ParcelEnvironment env = new_parcel_environment(profile.pres, profile.hght, profile.tmpc, profile.dwpc, profile.sfc);
  out.surface_based = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  out.mixed_layer = parcel_trace(env, define_parcel(env, ParcelKind::mixed_layer(100.0)));
  out.most_unstable = parcel_trace(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
  out.downdraft = downdraft_cape(env);
  // The most-unstable parcel must be traced before this call, which takes a pointer to it.
  std::tie(out.effective_inflow_bottom, out.effective_inflow_top) =
      effective_inflow_layer(env, 100.0, -250.0, &out.most_unstable);
  const double sbcape = out.surface_based.cape, sbcin = out.surface_based.cin, sblcl = out.surface_based.lcl_hght;
  const double mlcape = out.mixed_layer.cape, mlcin = out.mixed_layer.cin, mllcl = out.mixed_layer.lcl_hght;
  const double mlcape3 = out.mixed_layer.cape_3km, mucape = out.most_unstable.cape;

  // Storm motions and the kinematics built on the right mover.
  if (auto b = bunkers_motion(profile)) {
    out.bunkers_right = b->first;
    out.bunkers_left = b->second;
  } else {
    out.bunkers_right = out.bunkers_left = kNoWind;
  }
  if (auto c = corfidi_motion(profile)) {
    out.corfidi_upshear = c->first;
    out.corfidi_downshear = c->second;
  } else {
    out.corfidi_upshear = out.corfidi_downshear = kNoWind;
  }
  const WindVector rm = out.bunkers_right;
  // Bounds are metres above the surface. Only the total is kept, and a failed calculation becomes
  // an empty optional.
  const auto srh = [&](double lower, double upper) {
    auto h = storm_relative_helicity(profile, lower, upper, rm.u, rm.v, -1.0);
    return h ? std::optional<double>(h->total) : std::nullopt;
  };
  const double srh01 = srh(0.0, 1000.0).value_or(kNaN);
  out.shear_0_6km = layer_wind_shear(profile, psfc, p6km).value_or(kNoWind);

  const double eb = out.effective_inflow_bottom, et = out.effective_inflow_top;
  const double zb = interp_at_pressure(profile.pres, profile.hght, eb) - zsfc;
  const double zt = interp_at_pressure(profile.pres, profile.hght, et) - zsfc;
  std::optional<double> esrh;
  // A layer one level deep (top at its bottom) is a layer of no helicity, not a missing one.
  if (std::isfinite(zb) && std::isfinite(zt) && (zt > zb || detail::within_rounding(zt, zb))) esrh = srh(zb, zt);
  // The effective bulk wind difference of the composites: from the inflow layer's bottom half
  // way up to the most-unstable parcel's equilibrium level, not across the inflow layer.
  std::optional<double> ebwd;
  if (std::isfinite(eb) && std::isfinite(et) && std::isfinite(zb)) {
    const ParcelResult& mu = out.most_unstable;
    double el = mu.el_hght;
    // A parcel still buoyant at the sounding's top has no equilibrium level: the top stands in.
    if (std::isnan(el) && std::isfinite(mu.lfc_hght)) {
      el = profile.hght[profile.top] - zsfc;
      out.effective_shear_to_top = std::isfinite(el);
    }
    // el and zb are both above the surface, so zsfc is added back for the lookup. With zb = 500
    // and el = 12500 the upper bound lies at 500 + 6000 = 6500 m.
    const double ptop = pres_at_height(profile, zsfc + zb + (el - zb) / 2.0);
    if (std::isfinite(ptop)) {
      if (auto s = layer_wind_shear(profile, eb, ptop)) ebwd = length(*s) * kKnotsToMsComposite;
    }
  }
  out.srh_0_1km = srh01;
  out.effective_srh = esrh;
  out.effective_bulk_shear_ms = ebwd;
  out.mean_wind_0_6km = layer_mean_wind(profile, psfc, p6km, -1.0, 0.0, 0.0).value_or(kNoWind);

  out.k_index = k_index(profile);
  out.total_totals = total_totals(profile);
  out.precipitable_water = column_precipitable_water(profile);
  out.convective_temperature = convective_temperature(profile);
  const double t_below = interp_at_pressure(profile.pres, profile.tmpc, psfc - 100.0);
  // Takes the temperature 100 hPa above the surface, warms it by 2 degrees and brings it
  // dry-adiabatically down to surface pressure. With 1000 hPa at the surface and 15 C at 900 hPa
  // the result is about 25.9 C.
  out.max_temperature = present_if(std::isfinite(t_below),
                                   ((t_below + 273.15) + 2.0) * std::pow(psfc / (psfc - 100.0), 0.28571426) - 273.15);

  out.lapse_rate_0_3km = layer_lapse_rate(profile, 0.0, 3000.0, false);
  out.lapse_rate_3_6km = layer_lapse_rate(profile, 3000.0, 6000.0, false);
  // With true the bounds are pressures in hPa; with false, as above, they are heights in metres.
  out.lapse_rate_700_500 = layer_lapse_rate(profile, 700.0, 500.0, true);
  out.lapse_rate_850_500 = layer_lapse_rate(profile, 850.0, 500.0, true);
  if (auto pf = pressure_at_temperature(profile, 0.0, false)) {
    const double h = interp_at_pressure(profile.pres, profile.hght, *pf) - zsfc;
    // A crossing whose height cannot be found is stored as NaN here, whereas the wet-bulb zero
    // below stays empty in that case.
    out.freezing_level_m_agl = std::isfinite(h) ? h : kNaN;
  }
  if (auto pw = pressure_at_temperature(profile, 0.0, true)) {
    const double h = interp_at_pressure(profile.pres, profile.hght, *pw);
    if (std::isfinite(h)) out.wet_bulb_zero_m_agl = h - zsfc;
  }

  // 0-6 km bulk shear in m/s; without it the fixed-layer composites have no value.
  std::optional<double> s06;
  if (usable(out.shear_0_6km.u) && usable(out.shear_0_6km.v)) s06 = length(out.shear_0_6km) * kKnotsToMsComposite;

  if (s06 && all_usable({sbcape, sblcl, srh01})) {
    out.stp_fixed = fixed_layer_stp(sbcape, sblcl, srh01, *s06);
  }
  if (ebwd && esrh && all_usable({mlcape, *esrh, *ebwd, mllcl, mlcin})) {
    // Clamped at 0, unlike the fixed-layer form, so negative helicity gives 0. Helicity 300, CAPE
    // 3000, shear 20, LCL 1500 and CIN -125 give 2 * 2 * 1 * 0.5 * 0.5 = 1.
    out.stp_effective =
        std::max(0.0, (*esrh / 150.0) * (mlcape / 1500.0) * shear_term(*ebwd) * lcl_term(mllcl) * cin_term(mlcin));
  }
  if (ebwd && esrh && all_usable({mucape, *esrh, *ebwd})) {
    out.supercell_composite = supercell_composite_from(mucape, *esrh, *ebwd);
  }
  if (out.lapse_rate_700_500 && s06) {
    const double t500 = interp_at_pressure(profile.pres, profile.tmpc, 500.0);
    out.significant_hail =
        significant_hail_parameter(mucape, start_mixing_ratio(out.most_unstable), *out.lapse_rate_700_500, t500, *s06,
                                   out.freezing_level_m_agl.value_or(kNaN));
  }
  if (s06 && std::isfinite(srh01) && all_usable({srh01, mlcape, mlcape3, *s06, mllcl, mlcin, sbcin})) {
    // An unfavourable parcel makes both tornadic values a real 0 rather than a missing one. The
    // limits are strict, so an LCL of exactly 1700 m still counts.
    const bool zeroed = sbcin < -200.0 || mlcin < -100.0 || mllcl > 1700.0;
    double c = mlcape3 > 300.0 ? 1.5 : mlcape3 / 200.0;
    // Large total CAPE lifts a weak low-level factor to 1: a 3 km CAPE of 100 alone gives 0.5, but
    // 1 when the mixed-layer CAPE is 2000.
    if (mlcape > 1500.0) c = std::max(c, 1.0);
    const double ehi = std::max(0.0, srh01 * mlcape / 160000.0 * c * shear_term(*s06));
    out.tornadic_ehi = zeroed ? 0.0 : ehi;
    // Runs without a step from 1 at 2000 J/kg to 1.5 at 3000; 2500 gives 1.25.
    const double c2 = mlcape < 2000.0 ? 1.0 : mlcape > 3000.0 ? 1.5 : mlcape / 2000.0;
    const double tts = std::max(0.0, std::min(mlcape3, 150.0) * srh01 / 6500.0 * c2 * shear_term(*s06));
    out.tornadic_tilting_stretching = zeroed ? 0.0 : tts;
  }
  // Needs the effective-layer shear and not the 0-6 km one, so it can be present when the
  // fixed-layer composites are missing.
  if (ebwd && esrh && out.lapse_rate_700_500) {
    out.violent_tornado =
        violent_tornado_parameter(mlcape, *esrh, *ebwd, mllcl, mlcin, mlcape3, *out.lapse_rate_700_500);
  }

  out.thetae_difference_3km = thetae_difference_3km(profile);
  out.mean_mixing_ratio = mean_mixing_ratio(profile);
  out.low_mean_rh = mean_relative_humidity(profile);
  out.mid_mean_rh = mean_relative_humidity(profile, 700.0, 500.0);

  std::tie(out.wind_1km_direction, out.wind_1km_speed) = wind_at_height(profile, zsfc, 1000.0);
  std::tie(out.wind_6km_direction, out.wind_6km_speed) = wind_at_height(profile, zsfc, 6000.0);
  return out;
}

}  // namespace velmor::sounding
