/*
 * Checks the table values the native page shows, built by build_native_table_data from a profile,
 * its computed parameters and three ECAPE entries. Tests start from a Fixture, overwrite single
 * parameters to push a value onto or past a threshold, and build the table again to see which cell
 * changes. Missing input is NaN throughout, and much of the checking is about telling a missing
 * result (NaN) from one that is really zero.
 */
#include "velmor/sounding/native/page_values.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../render/supercell.hpp"
#include "velmor/sounding/params/indices.hpp"

namespace velmor::sounding::native {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const EcapeTriple kNoEcape = {EcapeParcelValues::missing(), EcapeParcelValues::missing(), EcapeParcelValues::missing()};

// Declaration order matters: prm is computed from profile, so profile has to be initialised first.
// Tests then change prm alone, which leaves the parameters deliberately out of step with the
// profile.
struct Fixture {
  SoundingProfile profile = testing::supercell_profile();
  SoundingParameters prm = compute_sounding_parameters(profile);
};

TEST(NativeTableData, RowsInTheirOrderWithTheirLabels) {
  Fixture f;
  const NativeTableData d = build_native_table_data(f.profile, f.prm, kNoEcape);
  std::vector<std::string> names;
  for (const auto& r : d.parcels) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Surface", "Mixed-Layer", "Most-Unstable"}));
  names.clear();
  for (const auto& r : d.shear_rows) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Sfc-500m", "Sfc-1km", "Eff Inflow", "Sfc-3km", "1km-3km", "3km-6km",
                                             "Sfc-6km", "Sfc-2km"}));
  names.clear();
  for (const auto& r : d.lapse_rates) names.push_back(r.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Sfc-LCL", "950-850 mb", "Sfc-3km", "3km-6km", "850-500 mb", "700-500 mb"}));
  names.clear();
  for (const auto& r : d.storm_motions) names.push_back(r.label);
  EXPECT_EQ(names, (std::vector<std::string>{"Bunkers RM", "Bunkers LM", "Corfidi Down", "Corfidi Up"}));
  EXPECT_TRUE(std::isnan(d.sig_severe));
  EXPECT_TRUE(std::isnan(d.lhp));
  // TEI is its own index, not the 3 km difference shown beside it.
  EXPECT_EQ(d.tei, *theta_e_index(f.profile));
  EXPECT_NE(d.theta_3km_k, d.tei);
  EXPECT_GT(d.parcels[0].cape, 1000.0);
  // Row 3 is Sfc-3km. The pressure bound needs a height in the profile's own frame, hence hght[0]
  // + 3000, while the last two arguments count from the surface.
  EXPECT_EQ(d.shear_rows[3].srh, build_shear_row(f.profile, f.prm, "x", f.profile.pres[0],
                                                 pres_at_height(f.profile, f.profile.hght[0] + 3000), 0, 3000)
                                     .srh);
}

TEST(NativeTableData, EcapeUndilutedCapeStandsInForAMissingParcelCape) {
  Fixture f;
  // Only entry 0 is filled below, and it pairs with parcels[0], the Surface row.
  f.prm.surface_based.cape = kNaN;
  EcapeTriple e = kNoEcape;
  e[0].cape = 1234.5;
  e[0].ecape = 987.0;
  const NativeTableData d = build_native_table_data(f.profile, f.prm, e);
  EXPECT_EQ(d.parcels[0].cape, 1234.5);
  EXPECT_EQ(d.parcels[0].ecape, 987.0);
}

TEST(NativeTableData, CompositeThresholds) {
  Fixture f;
  f.prm.mixed_layer.cape = 2000;
  f.prm.mixed_layer.cin = -10;
  f.prm.mixed_layer.cape_3km = 100;
  f.prm.lapse_rate_0_3km = 6.9;
  NativeTableData d = build_native_table_data(f.profile, f.prm, kNoEcape);
  EXPECT_EQ(d.wndg, 0.0);
  EXPECT_EQ(d.esp, 0.0);
  // 6.9 gave zero, so 7.0 is the first lapse rate here that lets wndg through. The table is a
  // snapshot, so d must be rebuilt after each change to prm.
  f.prm.lapse_rate_0_3km = 7.0;
  d = build_native_table_data(f.profile, f.prm, kNoEcape);
  // The mean wind runs up to 3500 m above the first level, not 3000.
  const double w13 = mean_wind_speed_ms(f.profile, pres_at_height(f.profile, f.profile.hght[0] + 1000),
                                        pres_at_height(f.profile, f.profile.hght[0] + 3500));
  // With CAPE 2000 and CIN -10 the first factor is 7/9 and the last is 1, leaving 0.778 * w13 /
  // 15.
  EXPECT_DOUBLE_EQ(d.wndg, (7.0 / 9.0 * 2000 / 2000) * (w13 / 15) * (40.0 / 40));
  EXPECT_EQ(d.esp, 0.0);
  f.prm.mixed_layer.cin = -120;
  EXPECT_EQ(build_native_table_data(f.profile, f.prm, kNoEcape).wndg, 0.0);
  // Too little CAPE gives a true zero, while a missing CAPE must stay NaN.
  f.prm.most_unstable.cape = 99;
  EXPECT_EQ(build_native_table_data(f.profile, f.prm, kNoEcape).mmp, 0.0);
  f.prm.most_unstable.cape = kNaN;
  EXPECT_TRUE(std::isnan(build_native_table_data(f.profile, f.prm, kNoEcape).mmp));
}

TEST(NativeTableData, MotionsAndMissingInflowLayer) {
  Fixture f;
  // Pairs are (u, v) towards which the storm moves, and directions are where it comes from: (0,
  // 10) heads north, so 180, and (-10, 0) heads west, so 90. A calm motion reads 0 and 0, and one
  // missing component voids both numbers.
  f.prm.bunkers_right = {0, 0};
  f.prm.bunkers_left = {kNaN, 3};
  f.prm.corfidi_downshear = {0, 10};
  f.prm.corfidi_upshear = {-10, 0};
  f.prm.effective_inflow_bottom = f.prm.effective_inflow_top = kNaN;
  const NativeTableData d = build_native_table_data(f.profile, f.prm, kNoEcape);
  EXPECT_EQ(d.storm_motions[0].dir_deg, 0.0);
  EXPECT_EQ(d.storm_motions[0].speed_kt, 0.0);
  EXPECT_TRUE(std::isnan(d.storm_motions[1].dir_deg) && std::isnan(d.storm_motions[1].speed_kt));
  EXPECT_DOUBLE_EQ(d.storm_motions[2].dir_deg, 180.0);
  EXPECT_DOUBLE_EQ(d.storm_motions[2].speed_kt, 10.0);
  EXPECT_DOUBLE_EQ(d.storm_motions[3].dir_deg, 90.0);
  const ShearRow& eff = d.shear_rows[2];
  for (double v : {eff.ehi, eff.srh, eff.bulk_shear, eff.mean_wind, eff.sr_wind_dir, eff.sr_wind_speed})
    EXPECT_TRUE(std::isnan(v));
}

}  // namespace
}  // namespace velmor::sounding::native
