/*
 * Turns a profile, its computed parameters and three ECAPE values into the one flat record the
 * page's tables are drawn from. Pressures at fixed heights above the surface are found first,
 * because the shear layers and the mean winds of the composites share them. Rows and copied
 * parameters follow, and the composites come last since they combine values settled earlier, such
 * as the 0-3 km lapse rate. An absent optional becomes NaN on the way in, so the drawing code
 * needs a single test for missing: whether the number is finite.
 */
#include "velmor/sounding/native/page_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmor/sounding/params/indices.hpp"

namespace velmor::sounding::native {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double opt(const std::optional<double>& x) { return x.value_or(kNaN); }

double length(WindVector w) { return std::sqrt(w.u * w.u + w.v * w.v); }

}  // namespace

NativeTableData build_native_table_data(const SoundingProfile& profile, const SoundingParameters& prm,
                                        const EcapeTriple& ecape) {
  // The braces zero the doubles, so a field left unassigned would print as 0 and not as "--";
  // fields without a value are therefore set to NaN explicitly.
  NativeTableData d{};
  const std::size_t sfc = profile.sfc;
  const double z_sfc = profile.hght[sfc], p_sfc = profile.pres[sfc];
  // The argument is metres above ground, and the surface elevation is added to reach the profile's
  // own height scale: with the surface at 300 m, p_at(1000) asks for 1300 m.
  const auto p_at = [&](double n) { return pres_at_height(profile, z_sfc + n); };
  const double p500 = p_at(500), p1000 = p_at(1000), p2000 = p_at(2000), p3000 = p_at(3000), p3500 = p_at(3500);
  const double p6000 = p_at(6000), p12000 = p_at(12000);

  // The indices into ecape follow the order surface, mixed-layer, most-unstable. The names are
  // also the keys by which the summary panel finds its parcels.
  d.parcels = {parcel_row("Surface", prm.surface_based, ecape[0]), parcel_row("Mixed-Layer", prm.mixed_layer, ecape[1]),
               parcel_row("Most-Unstable", prm.most_unstable, ecape[2])};

  // Heights above the surface of the effective inflow layer's pressures.
  const auto inflow_height = [&](double p) {
    if (!std::isfinite(p)) return kNaN;
    const double h = interp_at_pressure(profile.pres, profile.hght, p);
    return std::isfinite(h) ? h - z_sfc : kNaN;
  };
  const double eb = prm.effective_inflow_bottom, et = prm.effective_inflow_top;
  // Each layer carries its bounds twice, as pressures and as heights above ground, and
  // build_shear_row receives both. The order here is the order of the rows, and "Sfc-3km", "Eff
  // Inflow" and "Sfc-6km" are names the summary panel searches for.
  const struct {
    const char* label;
    double pb, pt, hb, ht;
  } layers[] = {
      {"Sfc-500m", p_sfc, p500, 0, 500},
      {"Sfc-1km", p_sfc, p1000, 0, 1000},
      {"Eff Inflow", eb, et, inflow_height(eb), inflow_height(et)},
      {"Sfc-3km", p_sfc, p3000, 0, 3000},
      {"1km-3km", p1000, p3000, 1000, 3000},
      {"3km-6km", p3000, p6000, 3000, 6000},
      {"Sfc-6km", p_sfc, p6000, 0, 6000},
      {"Sfc-2km", p_sfc, p2000, 0, 2000},
  };
  for (const auto& l : layers) d.shear_rows.push_back(build_shear_row(profile, prm, l.label, l.pb, l.pt, l.hb, l.ht));

  // A lapse rate present in the parameters wins, even if it is NaN; only an absent one is computed
  // from the profile. lr03 also feeds two composites below.
  const double lr03 = prm.lapse_rate_0_3km ? *prm.lapse_rate_0_3km : lapse_rate_between_heights(profile, 0, 3000);
  const double lr36 = prm.lapse_rate_3_6km ? *prm.lapse_rate_3_6km : lapse_rate_between_heights(profile, 3000, 6000);
  d.lapse_rates = {{"Sfc-LCL", sfc_lcl_lapse_rate(profile, prm.surface_based)},
                   {"950-850 mb", opt(layer_lapse_rate(profile, 950.0, 850.0, true))},
                   {"Sfc-3km", lr03},
                   {"3km-6km", lr36},
                   {"850-500 mb", opt(prm.lapse_rate_850_500)},
                   {"700-500 mb", opt(prm.lapse_rate_700_500)}};

  d.storm_motions = {motion_row("Bunkers RM", prm.bunkers_right), motion_row("Bunkers LM", prm.bunkers_left),
                     motion_row("Corfidi Down", prm.corfidi_downshear), motion_row("Corfidi Up", prm.corfidi_upshear)};

  d.pwat_in = opt(prm.precipitable_water);
  d.mean_mixr_gkg = opt(prm.mean_mixing_ratio);
  // A humidity column that is empty or too short gives NaN instead of a read past its end.
  d.sfc_rh_pct = sfc < profile.relh.size() ? profile.relh[sfc] : kNaN;
  d.low_rh_pct = opt(prm.low_mean_rh);
  d.mid_rh_pct = opt(prm.mid_mean_rh);
  d.dgz_rh_pct = dgz_humidity(profile, p_sfc);
  d.freezing_level_m = opt(prm.freezing_level_m_agl);
  d.wb_zero_m = opt(prm.wet_bulb_zero_m_agl);
  d.mu_mpl_m = prm.most_unstable.mpl_hght;
  d.theta_3km_k = opt(prm.thetae_difference_3km);
  d.lcl_temp_c = lcl_temperature_estimate(profile.tmpc[sfc], profile.dwpc[sfc]);
  d.conv_temp_c = opt(prm.convective_temperature);
  d.max_temp_c = opt(prm.max_temperature);
  d.k_index = opt(prm.k_index);
  d.total_totals = opt(prm.total_totals);
  d.tei = opt(theta_e_index(profile));
  d.tehi = opt(prm.tornadic_ehi);
  d.tts = opt(prm.tornadic_tilting_stretching);
  d.vtp_mod = opt(prm.violent_tornado);
  d.stp_cin = opt(prm.stp_effective);
  d.stp_fixed = opt(prm.stp_fixed);
  d.supercell = opt(prm.supercell_composite);
  d.ship = opt(prm.significant_hail);
  d.dcape_jkg = prm.downdraft.dcape;
  // The surface end of the descent: the temperature the downdraft reaches the ground with.
  d.downdraft_temp_c = prm.downdraft.trace_tmpc.empty() ? kNaN : prm.downdraft.trace_tmpc.front();
  d.sig_severe = kNaN;  // no source for soundings
  d.lhp = kNaN;
  d.wind_1km_dir_deg = prm.wind_1km_direction;
  d.wind_1km_speed_kt = prm.wind_1km_speed;
  d.wind_6km_dir_deg = prm.wind_6km_direction;
  d.wind_6km_speed_kt = prm.wind_6km_speed;

  // Composites, each in the operation order of its definition.
  const double mlcape = prm.mixed_layer.cape, mlcin = prm.mixed_layer.cin, cape03 = prm.mixed_layer.cape_3km;
  const double w13 = mean_wind_speed_ms(profile, p1000, p3500);
  d.wndg = kNaN;
  if (usable(mlcape) && usable(lr03) && usable(w13) && usable(mlcin)) {
    // Below 7 C/km this factor is zero and takes the whole product with it.
    const double l = lr03 < 7.0 ? 0.0 : lr03 / 9.0;
    // Inhibition is floored at -50, so the last factor runs from 0 there to 1.25 at no inhibition.
    // With lr03 9, mlcape 2000, w13 15 and mlcin -10 each factor is 1 and the result is 1.
    d.wndg = (l * mlcape / 2000.0) * (w13 / 15.0) * ((std::max(mlcin, -50.0) + 50.0) / 40.0);
  }
  // Either cutoff gives a real zero, distinct from a missing value. With cape03 100, lr03 8 and
  // mlcape 1000 the result is 100 / 50 * 1 = 2.
  d.esp = kNaN;
  if (usable(cape03) && usable(lr03) && usable(mlcape))
    d.esp = lr03 < 7.0 || mlcape < 250.0 ? 0.0 : cape03 / 50.0 * (lr03 - 7.0);
  const double dcape = prm.downdraft.dcape, mucape = prm.most_unstable.cape;
  const double sh = length(prm.shear_0_6km), mw = length(prm.mean_wind_0_6km);
  // Every factor is 1 at its reference value: 20 for shear, 2000 and 980 for the two energies, 16
  // for the mean wind (0.0625 is 1/16). Doubling the shear alone to 40 gives 2.
  d.dcp = usable(dcape) && usable(mucape) && std::isfinite(sh) && std::isfinite(mw)
              ? (sh / 20.0) * ((mucape / 2000.0) * (dcape / 980.0)) * (mw * 0.0625)
              : kNaN;
  const double s = deep_shear_max_ms(profile);
  const double lr38 = opt(layer_lapse_rate(profile, 3000.0, 8000.0, false));
  const double w312 = mean_wind_speed_ms(profile, p3000, p12000);
  d.mmp = kNaN;
  if (std::isfinite(s) && std::isfinite(lr38) && std::isfinite(w312) && !std::isnan(mucape)) {
    // A logistic curve, so the result stays between 0 and 1. With s 40, lr38 7, mucape 2000 and
    // w312 10 the exponent is 13 - 12.89 = 0.11, which gives about 0.47.
    d.mmp = mucape < 100.0 ? 0.0
                           : 1.0 / (1.0 + std::exp(13.0 - 0.0459 * s - 1.16 * lr38 - 0.000617 * mucape - 0.17 * w312));
  }
  return d;
}

}  // namespace velmor::sounding::native
