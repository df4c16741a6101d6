#include "velmor/calc/wind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "peer_kinematics.hpp"
#include "velmor/calc/composite.hpp"

namespace velmor::calc::wind {
namespace {

using test::kNaN;
using test::PeerWindColumn;

TEST(SrhAndShearGrid, EveryColumnInOrderWithoutAHemisphereRule) {
  const auto columns = test::real_wind_columns();
  auto six = columns;
  six.push_back(&test::wind_column("supercell"));
  const test::WindVolume up = test::wind_volume(six, 2, false);
  const SrhShearGrids g = srh_and_shear_grid(up.u, up.v, up.z, 2, 3, up.nz);
  ASSERT_EQ(g.srh_0_1km_m2s2.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    const PeerWindColumn& col = *six[c];
    // The right mover everywhere, the southern column included; the lowest level (10 m) stands for
    // the ground in the shear.
    EXPECT_NEAR(g.srh_0_1km_m2s2[c], col.srh_1km_right, 1e-9) << col.name;
    EXPECT_NEAR(g.srh_0_3km_m2s2[c], col.srh_3km_right, 1e-9) << col.name;
    EXPECT_NEAR(g.shear_0_6km_ms[c], col.shear_6km, 0.02) << col.name;  // see BulkShear
    EXPECT_EQ(g.srh_0_3km_m2s2[c], srh_bunkers_right(col.z_m, col.u_ms, col.v_ms, 3000.0));
    const SrhShearColumn one = srh_shear_column(up.u, up.v, up.z, 2, 3, up.nz, c);
    EXPECT_EQ(one.srh_0_1km_m2s2, g.srh_0_1km_m2s2[c]);
    EXPECT_EQ(one.shear_0_6km_ms, g.shear_0_6km_ms[c]);
  }
  const test::WindVolume down = test::wind_volume(six, 2, true);
  const SrhShearGrids d = srh_and_shear_grid(down.u, down.v, down.z, 2, 3, down.nz);
  EXPECT_EQ(d.srh_0_1km_m2s2, g.srh_0_1km_m2s2);
  EXPECT_EQ(d.srh_0_3km_m2s2, g.srh_0_3km_m2s2);
  EXPECT_EQ(d.shear_0_6km_ms, g.shear_0_6km_ms);
}

TEST(SrhAndShearGrid, SameWindEverywhereAndEmptyGrids) {
  const test::WindVolume w = test::wind_volume({&test::wind_column("constant")}, 1, false);
  const SrhShearColumn c = srh_shear_column(w.u, w.v, w.z, 1, 1, w.nz, 0);
  EXPECT_NEAR(c.srh_0_1km_m2s2, 0.0, 1e-12);
  EXPECT_NEAR(c.srh_0_3km_m2s2, 0.0, 1e-12);
  EXPECT_EQ(c.shear_0_6km_ms, 0.0);
  const SrhShearGrids empty = srh_and_shear_grid({}, {}, {}, 0, 0, 40);
  EXPECT_TRUE(empty.srh_0_1km_m2s2.empty() && empty.srh_0_3km_m2s2.empty() && empty.shear_0_6km_ms.empty());
  EXPECT_THROW(srh_and_shear_grid(w.u, w.v, w.z, 1, 1, w.nz + 1), std::invalid_argument);
  EXPECT_THROW(srh_shear_column(w.u, w.v, w.z, 1, 1, w.nz, 1), std::invalid_argument);
}

TEST(ApparentTemperature, MatchesMetpy) {
  for (const auto& [t, rh, wind, want] : test::kPeerApparentTemperature) {
    EXPECT_NEAR(compute_apparent_temperature(t, rh, wind), want, 1e-9) << t << " degC, " << rh << " %, " << wind;
  }
}

double heat_index_c(double tf, double rh, double adjust) {
  const double hi = -42.379 + 2.04901523 * tf + 10.14333127 * rh - 0.22475541 * tf * rh - 0.00683783 * tf * tf -
                    0.05481717 * rh * rh + 0.00122874 * tf * tf * rh + 0.00085282 * tf * rh * rh -
                    0.00000199 * tf * tf * rh * rh;
  return (hi + adjust - 32.0) * 5.0 / 9.0;
}

TEST(ApparentTemperature, BranchesAtTheirEdges) {
  // 26.7 degC is 80.06 degF: the heat-index branch, whose average of the simple formula and the
  // temperature (79.85 degF) stays below 80 and is returned without the regression. MetPy starts
  // the regression from the simple formula alone at 79 degF and differs here.
  const double tf = 9.0 * 26.7 / 5.0 + 32.0;
  const double simple = 0.5 * (tf + 61.0 + 1.2 * (tf - 68.0) + 0.094 * 40.0);
  EXPECT_DOUBLE_EQ(compute_apparent_temperature(26.7, 40.0, 3.0), ((simple + tf) / 2.0 - 32.0) * 5.0 / 9.0);
  // Dry air at 100 degF takes the low-humidity adjustment, humid air at 85 degF the high one.
  const double t100 = (100.0 - 32.0) * 5.0 / 9.0, t85 = (85.0 - 32.0) * 5.0 / 9.0;
  const double tf100 = 9.0 * t100 / 5.0 + 32.0, tf85 = 9.0 * t85 / 5.0 + 32.0;
  EXPECT_NEAR(compute_apparent_temperature(t100, 10.0, 0.0),
              heat_index_c(tf100, 10.0, -0.25 * 3.0 * std::sqrt((17.0 - std::fabs(tf100 - 95.0)) / 17.0)), 1e-12);
  EXPECT_NEAR(compute_apparent_temperature(t85, 90.0, 0.0), heat_index_c(tf85, 90.0, 0.5 * (87.0 - tf85) / 5.0), 1e-12);
  // 10 degC is 50 degF: wind chill with 5 m/s, the temperature itself with 1 m/s (2.2 mph).
  const double w = std::pow(18.0, 0.16);
  EXPECT_DOUBLE_EQ(compute_apparent_temperature(10.0, 50.0, 5.0), 13.12 + 6.215 + 3.965 * w - 11.37 * w);
  EXPECT_EQ(compute_apparent_temperature(10.0, 50.0, 1.0), 10.0);
  // Between 50 and 80 degF the temperature, whatever the wind and humidity.
  for (double rh : {0.0, 50.0, 100.0}) {
    for (double wind : {0.0, 30.0}) EXPECT_EQ(compute_apparent_temperature(20.0, rh, wind), 20.0);
  }
  EXPECT_TRUE(std::isnan(compute_apparent_temperature(kNaN, 50.0, 5.0)));
}

TEST(BunkersStormMotion, MatchesMetpy) {
  // The analytic columns have levels at every layer bound, so the pressure-weighted means agree to
  // rounding; on model levels MetPy interpolates the winds in ln p, we in height. Without shear
  // MetPy divides by zero; both movers are then the mean wind.
  for (const PeerWindColumn& c : test::peer_wind_columns()) {
    const double tol = c.analytic ? 1e-10 : 0.02;
    const BunkersMotion m = bunkers_storm_motion(c.p_hpa, c.u_ms, c.v_ms, c.z_m);
    const double got[] = {m.right_u, m.right_v, m.left_u, m.left_v, m.mean_u, m.mean_v};
    for (int i = 0; i < 6; ++i) {
      const double want = std::isnan(c.bunkers[i]) ? c.bunkers[4 + i % 2] : c.bunkers[i];
      EXPECT_NEAR(got[i], want, tol) << c.name << " component " << i;
    }
  }
}

TEST(BunkersStormMotion, HeightsCountFromTheLowestLevelAndNoShearGivesTheMean) {
  const PeerWindColumn& c = test::wind_column("quarter_circle");
  const BunkersMotion base = bunkers_storm_motion(c.p_hpa, c.u_ms, c.v_ms, c.z_m);
  const BunkersMotion msl = bunkers_storm_motion(c.p_hpa, c.u_ms, c.v_ms, test::shifted(c.z_m, 1500.0));
  EXPECT_NEAR(msl.right_u, base.right_u, 1e-12);
  EXPECT_NEAR(msl.left_v, base.left_v, 1e-12);
  const PeerWindColumn& k = test::wind_column("constant");
  const BunkersMotion still = bunkers_storm_motion(k.p_hpa, k.u_ms, k.v_ms, k.z_m);
  EXPECT_DOUBLE_EQ(still.right_u, 10.0);
  EXPECT_DOUBLE_EQ(still.left_v, 5.0);
  EXPECT_THROW(bunkers_storm_motion({}, {}, {}, {}), std::invalid_argument);
}

TEST(MassWeightedLayerMean, TrapezoidOverPressure) {
  const std::vector<double> z = {0.0, 1000.0, 2000.0, 3000.0}, p = {1000.0, 900.0, 800.0, 700.0};
  const std::vector<double> v = {10.0, 20.0, 30.0, 40.0};
  EXPECT_DOUBLE_EQ(mass_weighted_layer_mean(z, p, v, 0.0, 3000.0), 25.0);
  // End points interpolated by height: 500 to 2500 m is 15 to 35.
  EXPECT_DOUBLE_EQ(mass_weighted_layer_mean(z, p, v, 500.0, 2500.0), 25.0);
  // Heavier air weighs more: a wind that grows with height in thinning air.
  const std::vector<double> p2 = {1000.0, 800.0, 700.0, 650.0};
  EXPECT_LT(mass_weighted_layer_mean(z, p2, v, 0.0, 3000.0), 25.0);
  // A layer above the column top holds no mass: the bottom value.
  EXPECT_EQ(mass_weighted_layer_mean(z, p, v, 5000.0, 6000.0), 40.0);
  EXPECT_EQ(interp_at_height(1500.0, z, v), interp_by_height(1500.0, z, v));
  EXPECT_THROW(interp_at_height(0.0, {}, {}), std::invalid_argument);
}

TEST(ResolveStormMotion, GivenPairOrTheChosenBunkersMover) {
  // A given pair needs no profile at all.
  EXPECT_EQ(resolve_storm_motion({}, {}, {}, {}, StormMotionType::LeftMoving, 3.0, -4.0), std::make_pair(3.0, -4.0));
  const PeerWindColumn& c = test::wind_column("supercell");
  const std::vector<double> p_pa = test::shifted(c.p_hpa, 0.0, 100.0);
  const BunkersMotion m = bunkers_storm_motion(c.p_hpa, c.u_ms, c.v_ms, c.z_m);
  const struct {
    StormMotionType choice;
    std::optional<double> su, sv;
    double u, v;
  } cases[] = {
      {StormMotionType::RightMoving, std::nullopt, std::nullopt, m.right_u, m.right_v},
      {StormMotionType::UserDefined, std::nullopt, std::nullopt, m.right_u, m.right_v},
      {StormMotionType::LeftMoving, std::nullopt, std::nullopt, m.left_u, m.left_v},
      {StormMotionType::MeanWind, std::nullopt, std::nullopt, m.mean_u, m.mean_v},
      {StormMotionType::MeanWind, 5.0, std::nullopt, m.mean_u, m.mean_v},  // half a pair is no pair
  };
  for (const auto& k : cases) {
    const auto [u, v] = resolve_storm_motion(p_pa, c.z_m, c.u_ms, c.v_ms, k.choice, k.su, k.sv);
    EXPECT_NEAR(u, k.u, 1e-12) << static_cast<int>(k.choice);
    EXPECT_NEAR(v, k.v, 1e-12) << static_cast<int>(k.choice);
  }
  const std::vector<double> one = {1.0};
  EXPECT_THROW(resolve_storm_motion(one, one, one, one, StormMotionType::RightMoving, std::nullopt, std::nullopt),
               std::invalid_argument);
}

TEST(PushValidLevel, SkipsNonFiniteAndOutOfOrderLevels) {
  SoundingColumns cols;
  cols.reserve(4);
  EXPECT_TRUE(push_valid_level(cols, 100000.0, 0.0, 300.0, 305.0, 1.0, 2.0));
  EXPECT_EQ(cols.dewpoint_k.back(), 300.0);  // capped at the temperature
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double p, z, t, td, u, v;
    const char* why;
  } skipped[] = {
      {100000.0, 100.0, 299.0, 290.0, 1.0, 2.0, "pressure equal to the last"},
      {101000.0, 100.0, 299.0, 290.0, 1.0, 2.0, "pressure above the last"},
      {99000.0, 0.0, 299.0, 290.0, 1.0, 2.0, "height equal to the last"},
      {99000.0, 100.0, 299.0, 290.0, kNaN, 2.0, "NaN wind"},
      {99000.0, 100.0, inf, 290.0, 1.0, 2.0, "infinite temperature"},
      {99000.0, 100.0, 299.0, -inf, 1.0, 2.0, "infinite dew point"},
  };
  for (const auto& s : skipped) {
    EXPECT_FALSE(push_valid_level(cols, s.p, s.z, s.t, s.td, s.u, s.v)) << s.why;
    EXPECT_EQ(cols.size(), 1u) << s.why;
    for (const auto* c : {&cols.height_m, &cols.temperature_k, &cols.dewpoint_k, &cols.u_ms, &cols.v_ms}) {
      EXPECT_EQ(c->size(), 1u) << s.why;
    }
  }
  EXPECT_TRUE(push_valid_level(cols, 99000.0, 100.0, 299.0, 290.0, 1.0, 2.0));
  EXPECT_EQ(cols.dewpoint_k.back(), 290.0);
  EXPECT_FALSE(push_valid_level(cols, kNaN, 200.0, 299.0, 290.0, 1.0, 2.0));
  EXPECT_EQ(cols.size(), 2u);
}

TEST(SplitEcapeColumns, SixGridsAndTheMaskInColumnOrder) {
  const EcapeParcelColumn cols[] = {{1, 2, 3, -4, 500, 9000, 0}, {0, 0, 0, 0, 0, 0, 1}, {7, 8, 9, -1, 300, 0, 0}};
  const EcapeParcelGrids g = split_ecape_columns(cols);
  EXPECT_EQ(g.ecape, (std::vector<double>{1, 0, 7}));
  EXPECT_EQ(g.ncape, (std::vector<double>{2, 0, 8}));
  EXPECT_EQ(g.cape, (std::vector<double>{3, 0, 9}));
  EXPECT_EQ(g.cin, (std::vector<double>{-4, 0, -1}));
  EXPECT_EQ(g.lfc, (std::vector<double>{500, 0, 300}));
  EXPECT_EQ(g.el, (std::vector<double>{9000, 0, 0}));
  EXPECT_EQ(g.failed, (std::vector<std::uint8_t>{0, 1, 0}));
  const EcapeParcelGrids none = split_ecape_columns({});
  EXPECT_TRUE(none.ecape.empty() && none.el.empty() && none.failed.empty());
}

}  // namespace
}  // namespace velmor::calc::wind
