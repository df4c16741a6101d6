/*
 * Checks the numbers that build_param_table_data puts in the parameter table, using one supercell
 * profile and its computed parameters. Each test builds its own fixture, overwrites selected
 * parameters or ECAPE values, rebuilds the table and compares fields. Expected values come from
 * the same profile and parameters, or from formulas written out in the test, so they follow the
 * fixture column. Missing numbers are NaN throughout, which is why absence is tested with isnan
 * and not by equality.
 */
#include "velmor/sounding/page/table_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../render/supercell.hpp"
#include "../sounding_fixtures.hpp"
#include "velmor/sounding/page/table_rows.hpp"
#include "velmor/sounding/params/indices.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

// One slot per parcel row, in the order surface, mixed layer, most unstable. Tests copy this and
// fill only the slots they need.
const EcapeTriple kNoEcape = {EcapeParcelValues::missing(), EcapeParcelValues::missing(), EcapeParcelValues::missing()};

// The member order matters: params is initialized from profile, so profile must be declared first.
struct Supercell {
  SoundingProfile profile = testing::supercell_profile();
  SoundingParameters params = compute_sounding_parameters(profile);
  // Builds a fresh table on each call from the current params, without recomputing them from the
  // profile. A test can therefore edit params between calls and see just that edit's effect.
  ParameterTableData table(const EcapeTriple& e = kNoEcape) const { return build_param_table_data(profile, params, e); }
};

TEST(ParamTableData, EcapeValuesReachTheParcelRows) {
  Supercell s;
  EcapeTriple e = kNoEcape;
  // By position, the checks below read the first value as ECAPE, the second as NCAPE, the third as
  // the undiluted CAPE and the last as the CAPE to 6 km. Slot 1 is left missing so that the ML row
  // must show NaN.
  e[0] = {1827.0, 0.4, 1900.0, -12.0, 90.0, 800.0};
  e[2] = {2070.0, 0.1, 2100.0, -3.0, 130.0, 900.0};
  const ParameterTableData d = s.table(e);
  ASSERT_EQ(d.parcels.size(), 3u);
  EXPECT_EQ(d.parcels[0].name, "SFC");
  EXPECT_EQ(d.parcels[1].name, "ML");
  EXPECT_EQ(d.parcels[2].name, "MU");
  EXPECT_EQ(d.parcels[0].ecape, 1827.0);
  EXPECT_EQ(d.parcels[0].ncape, 0.4);
  EXPECT_TRUE(std::isnan(d.parcels[1].ecape));
  EXPECT_EQ(d.parcels[2].ecape, 2070.0);
  // The analysis's own parcel comes first; the ECAPE kernel's undiluted parcel fills its gaps.
  EXPECT_EQ(d.parcels[0].cape, s.params.surface_based.cape);
  // With both analysis values gone, the row must take 1900 and 800 from e[0]. The LCL height was
  // not removed, so it still comes from the analysis.
  s.params.surface_based.cape = kNaN;
  s.params.surface_based.cape_6km = kNaN;
  const ParameterTableData f = s.table(e);
  EXPECT_EQ(f.parcels[0].cape, 1900.0);
  EXPECT_EQ(f.parcels[0].cape_6km, 800.0);
  EXPECT_EQ(f.parcels[0].lcl, s.params.surface_based.lcl_hght);
}

TEST(ParamTableData, AlwaysMissingAndCopiedValues) {
  Supercell s;
  const ParameterTableData d = s.table();
  EXPECT_TRUE(std::isnan(d.sig_severe) && std::isnan(d.lhp) && std::isnan(d.brn_shear));
  EXPECT_EQ(d.tei, *theta_e_index(s.profile));
  // Guards against one theta-e quantity being shown in the other's place.
  EXPECT_NE(d.tei, d.theta_3km);
  EXPECT_EQ(d.stp_fixed, *s.params.stp_fixed);
  EXPECT_EQ(d.stp_cin, *s.params.stp_effective);
  // The surface end of the descent, not its mid-level start.
  EXPECT_EQ(d.downdraft_temp, s.params.downdraft.trace_tmpc.front());
  EXPECT_EQ(s.params.downdraft.trace_pres.front(), s.profile.pres[s.profile.sfc]);
  EXPECT_EQ(d.wind_6km_speed, s.params.wind_6km_speed);
  ASSERT_EQ(d.shear.size(), 8u);
  // The row order is part of the contract: other checks pick rows by index, such as shear[2] for
  // the effective inflow layer and lapse_rates[4] for 700-500.
  const char* labels[] = {"SFC-500m", "SFC-1km", "Eff Inflow", "SFC-3km", "1km-3km", "3km-6km", "SFC-6km", "SFC-2km"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(d.shear[i].name, labels[i]);
  const char* lapse[] = {"SFC-LCL", "950-850", "SFC-3km", "3-6km", "700-500", "850-500"};
  ASSERT_EQ(d.lapse_rates.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.lapse_rates[i].name, lapse[i]);
  EXPECT_EQ(d.lapse_rates[4].lapse_rate, *s.params.lapse_rate_700_500);
  // The LCL temperature is a polynomial in temperature and dewpoint depression. For t = 20 and dd
  // = 10 the bracket is about 1.2223, giving 20 - 12.22 = 7.78 C; a saturated surface (dd = 0)
  // gives t itself.
  const double t = s.profile.tmpc[0], dd = t - s.profile.dwpc[0];
  EXPECT_DOUBLE_EQ(d.lcl_temp_c, t - dd * (1.2185 + 0.001278 * t + dd * (-0.00219 + 1.173e-5 * dd - 5.2e-6 * t)));
  EXPECT_EQ(d.sfc_rh, s.profile.relh[s.profile.sfc]);
  EXPECT_TRUE(std::isfinite(d.dgz_rh) && std::isfinite(d.mmp) && std::isfinite(d.dcp));

  // Every optional absent: every field taken from one is missing.
  SoundingParameters empty = s.params;
  // These initializers are matched by position, so adding, removing or reordering a field of
  // SoundingParameters means updating this list too.
  empty = SoundingParameters{{},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             s.params.surface_based,
                             s.params.mixed_layer,
                             s.params.most_unstable,
                             DowndraftResult{},
                             s.params.bunkers_right,
                             s.params.bunkers_left,
                             s.params.corfidi_upshear,
                             s.params.corfidi_downshear,
                             s.params.shear_0_6km,
                             s.params.mean_wind_0_6km,
                             kNaN,
                             kNaN,
                             kNaN,
                             kNaN,
                             kNaN,
                             kNaN};
  const ParameterTableData e = build_param_table_data(s.profile, empty, kNoEcape);
  for (double v : {e.pw_in,
                   e.mean_mixing_ratio,
                   e.low_rh,
                   e.mid_rh,
                   e.freezing_level_m,
                   e.wet_bulb_zero_m,
                   e.theta_3km,
                   e.k_index,
                   e.total_totals,
                   e.tehi,
                   e.tts,
                   e.vtp_mod,
                   e.convective_temp,
                   e.max_temp,
                   e.stp_cin,
                   e.stp_fixed,
                   e.ship,
                   e.supercell,
                   e.downdraft_temp,
                   e.wind_1km_dir,
                   e.lapse_rates[4].lapse_rate,
                   e.lapse_rates[5].lapse_rate}) {
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_EQ(e.tei, *theta_e_index(s.profile));  // read from the profile, not the analysis
  EXPECT_EQ(e.dcape, 0.0);                      // an empty downdraft has DCAPE 0, but no downdraft temperature
  // Without the analysis's lapse rates the table measures them between heights.
  EXPECT_DOUBLE_EQ(e.lapse_rates[2].lapse_rate, lapse_rate_between_heights(s.profile, 0, 3000));
  EXPECT_TRUE(std::isnan(e.shear[2].bulk_shear));  // no effective inflow layer
}

TEST(ParamTableData, WndgAndEsp) {
  Supercell s;
  s.params.mixed_layer.cape = 2000.0;
  // Stays at 100 for every case, while the loop replaces the mixed-layer CAPE and CIN.
  s.params.mixed_layer.cape_3km = 100.0;
  s.params.mixed_layer.cin = 0.0;
  const double zsfc = s.profile.hght[s.profile.sfc];
  // The mean wind between 1 and 3.5 km above the ground; the heights are turned into pressures
  // because the layer is given by its pressure bounds.
  const auto w = layer_mean_wind(s.profile, pres_at_height(s.profile, zsfc + 1000),
                                 pres_at_height(s.profile, zsfc + 3500), -1.0, 0.0, 0.0)
                     .value();
  // Knots to metres per second, as the WNDG terms below divide by 15 m/s.
  const double wms = std::hypot(w.u, w.v) * 0.514444;
  struct Case {
    double lr03, mlcape, mlcin, wndg, esp;
  };
  // The CIN factor is (50 + CIN) / 40: 1.25 at 0, 0.75 at -20, and 0 at -120, where it must not go
  // negative. A 0-3 km lapse rate of 6.9 zeroes WNDG, while 7.0 counts. ESP is 100 / 50 * (8 - 7)
  // = 2 in the third case, yet 0 with a CAPE of 249. A CAPE of -9999 makes both missing.
  const std::vector<Case> cases = {
      {6.9, 2000, 0, 0.0, 0.0},
      {7.0, 2000, 0, (7.0 / 9.0) * (wms / 15.0) * 1.25, 0.0},
      {8.0, 2000, -120, 0.0, 100.0 / 50.0 * 1.0},
      {8.0, 249, -20, (249.0 / 2000.0) * (8.0 / 9.0) * (wms / 15.0) * (30.0 / 40.0), 0.0},
      {8.0, -9999, 0, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    s.params.lapse_rate_0_3km = c.lr03;
    s.params.mixed_layer.cape = c.mlcape;
    s.params.mixed_layer.cin = c.mlcin;
    const ParameterTableData d = s.table();
    SCOPED_TRACE(c.lr03);
    // NaN fails a near comparison even against NaN, so the missing case needs its own branch.
    if (std::isnan(c.wndg)) {
      EXPECT_TRUE(std::isnan(d.wndg) && std::isnan(d.esp));
    } else {
      EXPECT_NEAR(d.wndg, c.wndg, 1e-12);
      EXPECT_NEAR(d.esp, c.esp, 1e-12);
    }
  }
}

TEST(ParamTableData, MmpMotionsDowndraftAndLcl) {
  Supercell s;
  // Too little CAPE gives an MMP of exactly 0, which is distinct from the missing MMP at the end
  // of this test.
  s.params.most_unstable.cape = 99.0;
  s.params.bunkers_right = {0.0, -10.0};  // moving toward the south: from the north
  s.params.bunkers_left = {10.0, 0.0};
  // A calm vector gives direction 0 and speed 0, whereas a single NaN component, as in the next
  // vector, makes both missing.
  s.params.corfidi_downshear = {0.0, 0.0};
  s.params.corfidi_upshear = {kNaN, 1.0};
  s.params.downdraft.trace_tmpc.clear();
  // Half a metre is too shallow a layer for a surface-to-LCL lapse rate, so that row must be
  // missing.
  s.params.surface_based.lcl_hght = 0.5;
  const ParameterTableData d = s.table();
  EXPECT_EQ(d.mmp, 0.0);
  EXPECT_EQ(d.storm_motions[0].direction, 0.0);
  EXPECT_EQ(d.storm_motions[0].speed, 10.0);
  EXPECT_EQ(d.storm_motions[1].direction, 270.0);
  EXPECT_EQ(d.storm_motions[2].direction, 0.0);
  EXPECT_EQ(d.storm_motions[2].speed, 0.0);
  EXPECT_TRUE(std::isnan(d.storm_motions[3].direction) && std::isnan(d.storm_motions[3].speed));
  EXPECT_TRUE(std::isnan(d.downdraft_temp));
  EXPECT_TRUE(std::isnan(d.lapse_rates[0].lapse_rate));

  // No winds between 6 and 10 km above the ground: no MMP.
  testing::Columns c;
  const SoundingProfile& p = s.profile;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double agl = p.hght[i] - p.hght[0];
    c.pres.push_back(p.pres[i]), c.hght.push_back(p.hght[i]), c.tmpc.push_back(p.tmpc[i]), c.dwpc.push_back(p.dwpc[i]);
    // Only u is blanked, with both bounds included; one missing component is enough to lose the
    // wind at a level.
    c.u.push_back(agl >= 6000 && agl <= 10000 ? kNaN : p.u[i]);
    c.v.push_back(p.v[i]);
  }
  const SoundingProfile q = new_profile_from_uv(c.pres, c.hght, c.tmpc, c.dwpc, c.u, c.v, {}, {}).value();
  // The parameters are recomputed from q so that they and the profile describe the same column.
  EXPECT_TRUE(std::isnan(build_param_table_data(q, compute_sounding_parameters(q), kNoEcape).mmp));
}

TEST(ParamTableData, SfcLclFallsBackToTheTemperatureAtTheLclPressure) {
  Supercell s;
  // An LCL height beyond the column: no bracketing levels, but the LCL pressure interpolates.
  s.params.surface_based.lcl_hght = 50000.0;
  s.params.surface_based.lcl_pres = 850.0;
  const double t = interp_at_pressure(s.profile.pres, s.profile.tmpc, 850.0);
  // The divisor is still the 50 km LCL height, scaled to degrees per kilometre: a drop of 10 C
  // would give 10 / 50000 * 1000 = 0.2.
  EXPECT_DOUBLE_EQ(s.table().lapse_rates[0].lapse_rate, (s.profile.tmpc[0] - t) / 50000.0 * 1000.0);
}

}  // namespace
}  // namespace velmor::sounding
