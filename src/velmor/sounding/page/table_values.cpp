/*
 * Fills the parameter table's record from one analysed sounding, mostly by copying analysis values
 * and otherwise by deriving them from the profile. Pressures at fixed heights are worked out
 * first, because the shear layers and the mean winds of the composites share them. The 0-3 km
 * lapse rate likewise serves its own table row and then two composites. Missing input ends as NaN
 * in the field that needed it and does not stop the rest from being filled.
 */
#include "velmor/sounding/page/table_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/sounding/page/table_rows.hpp"
#include "velmor/sounding/params/indices.hpp"

namespace velmor::sounding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only an absent value becomes NaN here; a present one passes unchanged, even if infinite, unlike
// with finite_or_nan.
double value_or_nan(const std::optional<double>& x) { return x.value_or(kNaN); }

}  // namespace

ParameterTableData build_param_table_data(const SoundingProfile& profile, const SoundingParameters& prm,
                                          const EcapeTriple& ecape) {
  ParameterTableData d;
  // The surface level is read without a check, so the profile must have one.
  const double psfc = profile.pres[profile.sfc];
  const double zsfc = profile.hght[profile.sfc];
  // Heights above ground are raised to the profile's own height scale here, and z_at makes the
  // opposite conversion.
  const auto p_at = [&](double h) { return pres_at_height(profile, zsfc + h); };
  const auto z_at = [&](double p) { return interp_at_pressure(profile.pres, profile.hght, p) - zsfc; };
  const double p500 = p_at(500.0), p1k = p_at(1000.0), p2k = p_at(2000.0), p3k = p_at(3000.0);
  const double p35 = p_at(3500.0), p6k = p_at(6000.0), p12k = p_at(12000.0);

  // Step 1: lapse rates of the lowest 6 km, from the analysis where it has them.
  const double lr03 = prm.lapse_rate_0_3km ? *prm.lapse_rate_0_3km : lapse_rate_between_heights(profile, 0, 3000);
  const double lr36 = prm.lapse_rate_3_6km ? *prm.lapse_rate_3_6km : lapse_rate_between_heights(profile, 3000, 6000);

  // The ecape entries are matched by position. A change of order would silently give one parcel
  // another's ECAPE and fallback CAPE.
  d.parcels = {parcel_row("SFC", prm.surface_based, ecape[0]), parcel_row("ML", prm.mixed_layer, ecape[1]),
               parcel_row("MU", prm.most_unstable, ecape[2])};

  // Each layer carries its bounds twice, as pressures for the winds and as heights above ground
  // for the helicity, and the pairs must agree. Most layers start from heights, but the effective
  // inflow layer is known by its pressures, so its heights come from z_at. Rows are stored in this
  // order.
  const struct {
    const char* label;
    double pb, pt, hb, ht;
  } layers[] = {
      {"SFC-500m", psfc, p500, 0, 500},
      {"SFC-1km", psfc, p1k, 0, 1000},
      {"Eff Inflow", prm.effective_inflow_bottom, prm.effective_inflow_top, z_at(prm.effective_inflow_bottom),
       z_at(prm.effective_inflow_top)},
      {"SFC-3km", psfc, p3k, 0, 3000},
      {"1km-3km", p1k, p3k, 1000, 3000},
      {"3km-6km", p3k, p6k, 3000, 6000},
      {"SFC-6km", psfc, p6k, 0, 6000},
      {"SFC-2km", psfc, p2k, 0, 2000},
  };
  // Bounds are not screened first, so a missing one costs only the values that use it: the SFC-6km
  // helicity is asked for over 0 to 6000 m whatever p6k is.
  for (const auto& l : layers) d.shear.push_back(layer_shear_row(profile, prm, l.label, l.pb, l.pt, l.hb, l.ht));

  const double lr950 = value_or_nan(layer_lapse_rate(profile, 950.0, 850.0, true));
  d.lapse_rates = {{"SFC-LCL", sfc_lcl_lapse_rate(profile, prm.surface_based)},
                   {"950-850", lr950},
                   {"SFC-3km", finite_or_nan(lr03)},
                   {"3-6km", finite_or_nan(lr36)},
                   {"700-500", value_or_nan(prm.lapse_rate_700_500)},
                   {"850-500", value_or_nan(prm.lapse_rate_850_500)}};

  // Step 3: Bunkers right and left, Corfidi downshear and upshear.
  const WindVector motions[] = {prm.bunkers_right, prm.bunkers_left, prm.corfidi_downshear, prm.corfidi_upshear};
  // The position in motions is the position in d.storm_motions, so the order above fixes which
  // motion each entry holds.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [dir, speed] = direction_and_speed(motions[i].u, motions[i].v);
    d.storm_motions[i] = {dir, speed};
  }

  d.pw_in = value_or_nan(prm.precipitable_water);
  d.mean_mixing_ratio = value_or_nan(prm.mean_mixing_ratio);
  // The humidity column may be shorter than the profile, hence the index check.
  d.sfc_rh = profile.sfc < profile.relh.size() ? finite_or_nan(profile.relh[profile.sfc]) : kNaN;
  d.low_rh = value_or_nan(prm.low_mean_rh);
  d.mid_rh = value_or_nan(prm.mid_mean_rh);
  d.dgz_rh = dgz_humidity(profile, psfc);
  d.freezing_level_m = value_or_nan(prm.freezing_level_m_agl);
  d.wet_bulb_zero_m = value_or_nan(prm.wet_bulb_zero_m_agl);
  d.mu_mpl_m = finite_or_nan(prm.most_unstable.mpl_hght);
  d.theta_3km = value_or_nan(prm.thetae_difference_3km);
  d.lcl_temp_c = lcl_temperature_estimate(profile.tmpc[profile.sfc], profile.dwpc[profile.sfc]);
  d.dcape = finite_or_nan(prm.downdraft.dcape);
  // The surface end of the descent: the temperature the downdraft reaches the ground with.
  d.downdraft_temp = prm.downdraft.trace_tmpc.empty() ? kNaN : finite_or_nan(prm.downdraft.trace_tmpc.front());
  d.k_index = value_or_nan(prm.k_index);
  d.total_totals = value_or_nan(prm.total_totals);
  d.tei = value_or_nan(theta_e_index(profile));
  d.tehi = value_or_nan(prm.tornadic_ehi);
  d.tts = value_or_nan(prm.tornadic_tilting_stretching);
  d.vtp_mod = value_or_nan(prm.violent_tornado);
  d.convective_temp = value_or_nan(prm.convective_temperature);
  d.max_temp = value_or_nan(prm.max_temperature);
  d.cape_0_3km = finite_or_nan(prm.surface_based.cape_3km);
  d.stp_cin = value_or_nan(prm.stp_effective);
  d.stp_fixed = value_or_nan(prm.stp_fixed);
  d.ship = value_or_nan(prm.significant_hail);
  d.supercell = value_or_nan(prm.supercell_composite);
  d.sig_severe = d.lhp = d.brn_shear = kNaN;  // not computed for soundings
  d.wind_1km_dir = prm.wind_1km_direction;
  d.wind_1km_speed = prm.wind_1km_speed;
  d.wind_6km_dir = prm.wind_6km_direction;
  d.wind_6km_speed = prm.wind_6km_speed;

  // Step 6: WNDG over the mixed-layer parcel and the 1-3.5 km mean wind.
  const double mlcape = prm.mixed_layer.cape, mlcin = prm.mixed_layer.cin, mlcape3 = prm.mixed_layer.cape_3km;
  const double w13 = mean_wind_speed_ms(profile, p1k, p35);
  d.wndg = kNaN;
  if (usable(mlcape) && usable(lr03) && usable(w13) && usable(mlcin)) {
    // The lapse rate term is a step, not a ramp: 6.9 C/km gives 0 and so a WNDG of 0, while 7.0
    // gives about 0.78.
    const double l = lr03 >= 7.0 ? lr03 / 9.0 : 0.0;
    // CIN of -50 or stronger makes the last factor 0, and no CIN makes it 1.25. An MLCAPE of 2000,
    // lapse rate of 9, wind of 15 m/s and CIN of -10 give exactly 1.
    d.wndg = (mlcape / 2000.0) * l * (w13 / 15.0) * ((std::max(mlcin, -50.0) + 50.0) / 40.0);
  }
  // Step 7: ESP.
  d.esp = kNaN;
  if (usable(mlcape3) && usable(lr03) && usable(mlcape)) {
    // Too little CAPE or too weak a lapse rate is a real 0, distinct from the NaN of missing
    // input. With an MLCAPE of at least 250, a 3 km CAPE of 100 and 8 C/km give 2 * 1 = 2.
    d.esp = mlcape < 250.0 || lr03 < 7.0 ? 0.0 : mlcape3 / 50.0 * (lr03 - 7.0);
  }
  // Step 8: DCP.
  const double dcape = prm.downdraft.dcape, mucape = prm.most_unstable.cape;
  const double s06 = std::sqrt(prm.shear_0_6km.u * prm.shear_0_6km.u + prm.shear_0_6km.v * prm.shear_0_6km.v);
  const double w06 =
      std::sqrt(prm.mean_wind_0_6km.u * prm.mean_wind_0_6km.u + prm.mean_wind_0_6km.v * prm.mean_wind_0_6km.v);
  // Four ratios multiplied, so each input at its divisor (980, 2000, 20, 16) gives 1 and a zero in
  // one of them gives 0.
  d.dcp = usable(dcape) && usable(mucape) && usable(s06) && usable(w06)
              ? (dcape / 980.0) * (mucape / 2000.0) * (s06 / 20.0) * (w06 / 16.0)
              : kNaN;
  // Step 9: MMP.
  const double lr38 = value_or_nan(layer_lapse_rate(profile, 3000.0, 8000.0, false));
  const double w312 = mean_wind_speed_ms(profile, p3k, p12k);
  const double smax = deep_shear_max_ms(profile);
  d.mmp = kNaN;
  // The most-unstable CAPE needs no test here: a NaN fails the comparison with 100 and then
  // carries through x into the result.
  if (std::isfinite(smax) && std::isfinite(lr38) && std::isfinite(w312)) {
    if (mucape < 100.0) {
      d.mmp = 0.0;
    } else {
      // A logistic curve, so the result stays between 0 and 1 and larger inputs raise it. A shear
      // of 40 m/s, 7.5 C/km, CAPE of 3000 and wind of 20 m/s give x = -2.787 and about 0.94.
      const double x = 13.0 - 0.0459 * smax - 1.16 * lr38 - 0.000617 * mucape - 0.17 * w312;
      d.mmp = 1.0 / (1.0 + std::exp(x));
    }
  }
  return d;
}

}  // namespace velmor::sounding
