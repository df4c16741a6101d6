#include "velmor/calc/composite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "peer_kinematics.hpp"

namespace velmor::calc {
namespace {

using test::kNaN;
using test::PeerWindColumn;

TEST(InterpByHeight, ClampsAtTheEndsAndInterpolatesBetween) {
  const std::vector<double> z = {0.0, 100.0, 300.0}, y = {1.0, 3.0, 7.0};
  const struct {
    double x, want;
  } cases[] = {{-5.0, 1.0}, {0.0, 1.0}, {50.0, 2.0}, {100.0, 3.0}, {250.0, 6.0}, {300.0, 7.0}, {1e6, 7.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(interp_by_height(c.x, z, y), c.want) << c.x;
  EXPECT_EQ(interp_by_height(kNaN, z, y), 7.0);  // nothing brackets NaN: the top value
  EXPECT_TRUE(std::isnan(interp_by_height(10.0, {}, {})));
}

TEST(ExtractColumn, ReadsOnePointOfEveryLevel) {
  // nx = 3, ny = 2, nz = 2: value = 100 k + 10 j + i.
  std::vector<double> f;
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 3; ++i) f.push_back(100 * k + 10 * j + i);
    }
  }
  EXPECT_EQ(extract_column(f, 3, 2, 2, 2, 1), (std::vector<double>{12.0, 112.0}));
  EXPECT_THROW(extract_column(f, 3, 2, 2, 3, 0), std::invalid_argument);
  EXPECT_THROW(extract_column(f, 3, 2, 3, 0, 0), std::invalid_argument);
}

TEST(SrhStormMotion, MatchesTheHeightWeightedBunkersMotion) {
  for (const PeerWindColumn& c : test::peer_wind_columns()) {
    const auto right = srh_storm_motion(c.z_m, c.u_ms, c.v_ms, false);
    const auto left = srh_storm_motion(c.z_m, c.u_ms, c.v_ms, true);
    ASSERT_TRUE(right && left) << c.name;
    EXPECT_NEAR(right->u, c.right[0], 1e-10) << c.name;
    EXPECT_NEAR(right->v, c.right[1], 1e-10) << c.name;
    EXPECT_NEAR(left->u, c.left[0], 1e-10) << c.name;
    EXPECT_NEAR(left->v, c.left[1], 1e-10) << c.name;
  }
}

TEST(SrhStormMotion, LiesToTheRightOfUnidirectionalShear) {
  // Westerly wind growing with height: the shear points east, the right mover lies 7.5 m/s south
  // of the 0-6 km mean wind, the left mover as far north.
  const PeerWindColumn& c = test::wind_column("unidirectional");
  const auto right = srh_storm_motion(c.z_m, c.u_ms, c.v_ms, false);
  const auto left = srh_storm_motion(c.z_m, c.u_ms, c.v_ms, true);
  const double mean_u = 0.004 * 3000.0;  // the mean of a linear profile over 0-6 km
  EXPECT_NEAR(right->u, mean_u, 1e-12);
  EXPECT_NEAR(right->v, -7.5, 1e-12);
  EXPECT_NEAR(left->u, mean_u, 1e-12);
  EXPECT_NEAR(left->v, 7.5, 1e-12);
}

TEST(SrhStormMotion, CalmColumnsMoveWithTheMeanWind) {
  const PeerWindColumn& c = test::wind_column("calm");  // 0.06 m/s of shear over 6 km
  const auto right = srh_storm_motion(c.z_m, c.u_ms, c.v_ms, false);
  EXPECT_NEAR(right->u, 3.0 + 1e-5 * 3000.0, 1e-12);
  EXPECT_EQ(right->v, 0.0);
}

TEST(SrhStormMotion, ALayerThrough6KmEndsThereWithTheInterpolatedWind) {
  // Regression: the layer from 4 to 8 km counts only its part below 6 km, with the wind at 6 km,
  // not at 8 km. The mean of u = z/1000 over 0-6 km is 3 m/s, whatever the levels.
  const std::vector<double> z = {0.0, 4000.0, 8000.0}, u = {0.0, 4.0, 8.0}, v = {0.0, 0.0, 0.0};
  const auto m = srh_storm_motion(z, u, v, false);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->u, 3.0);
  EXPECT_DOUBLE_EQ(m->v, -7.5);
}

TEST(SrhBunkers, MatchesMetpyHelicityForTheSameStormMotion) {
  for (const PeerWindColumn& c : test::peer_wind_columns()) {
    EXPECT_NEAR(srh_bunkers(c.z_m, c.u_ms, c.v_ms, 1000.0, false), c.srh_1km_right, 1e-9) << c.name;
    EXPECT_NEAR(srh_bunkers(c.z_m, c.u_ms, c.v_ms, 3000.0, false), c.srh_3km_right, 1e-9) << c.name;
    EXPECT_NEAR(srh_bunkers(c.z_m, c.u_ms, c.v_ms, 1000.0, true), c.srh_1km_left, 1e-9) << c.name;
    EXPECT_NEAR(srh_bunkers(c.z_m, c.u_ms, c.v_ms, 3000.0, true), c.srh_3km_left, 1e-9) << c.name;
  }
  // A clockwise-turning hodograph gives the right mover large positive helicity.
  EXPECT_GT(test::wind_column("quarter_circle").srh_3km_right, 100.0);
  EXPECT_NEAR(srh_bunkers(test::wind_column("constant").z_m, test::wind_column("constant").u_ms,
                          test::wind_column("constant").v_ms, 3000.0, false),
              0.0, 1e-12);
}

TEST(SrhBunkers, InterpolatesTheUpperWindAtTheDepth) {
  // Two layers, the depth 1500 m halfway up the second: its upper wind is the mean of the levels.
  const std::vector<double> z = {0.0, 1000.0, 2000.0}, u = {0.0, 10.0, 10.0}, v = {0.0, 0.0, 10.0};
  const WindVector c{1.0, -2.0};
  const double layer1 = (0.0 - c.v) * (10.0 - c.u) - (0.0 - c.u) * (0.0 - c.v);
  const double layer2 = (0.0 - c.v) * (10.0 - c.u) - (10.0 - c.u) * (5.0 - c.v);
  EXPECT_DOUBLE_EQ(helicity_to_depth(z, u, v, 1500.0, c), layer1 + layer2);
  EXPECT_DOUBLE_EQ(helicity_to_depth(z, u, v, 1000.0, c), layer1);
}

TEST(SrhBunkers, DegenerateColumnsGiveZero) {
  const std::vector<double> one = {5.0};
  EXPECT_EQ(srh_bunkers(one, one, one, 3000.0, false), 0.0);
  // Lowest level at 6 km or above: no 0-6 km layer.
  const std::vector<double> high = {6000.0, 7000.0}, u = {5.0, 20.0}, v = {0.0, 10.0};
  EXPECT_EQ(srh_bunkers(high, u, v, 3000.0, false), 0.0);
  EXPECT_FALSE(srh_storm_motion(high, u, v, false));
}

TEST(SrhGrid, UsesTheLeftMoverNegatedInTheSouthernHemisphere) {
  const PeerWindColumn& c = test::wind_column("supercell");
  const double right = srh_bunkers(c.z_m, c.u_ms, c.v_ms, 3000.0, false);
  const double left = srh_bunkers(c.z_m, c.u_ms, c.v_ms, 3000.0, true);
  ASSERT_NE(right, -left);
  const struct {
    double lat, want;
  } cases[] = {{-10.0, -left}, {-90.0, -left}, {0.0, right}, {-0.0, right}, {kNaN, right}, {45.0, right}};
  for (const auto& k : cases) {
    const std::vector<double> lat = {k.lat};
    EXPECT_EQ(srh_column(c.u_ms, c.v_ms, c.z_m, lat, 1, 1, c.z_m.size(), 3000.0, 0), k.want) << k.lat;
  }
  // The mirrored southern column has the helicity of its northern twin.
  const PeerWindColumn& s = test::wind_column("supercell_south");
  const std::vector<double> lat = {s.lat_deg};
  EXPECT_NEAR(srh_column(s.u_ms, s.v_ms, s.z_m, lat, 1, 1, s.z_m.size(), 3000.0, 0), right, 1e-9);
}

TEST(SrhGrid, EveryColumnInOrderAndTopDownAsBottomUp) {
  const auto columns = test::real_wind_columns();
  ASSERT_EQ(columns.size(), 5u);
  auto six = columns;
  six.push_back(columns[0]);
  const test::WindVolume up = test::wind_volume(six, 3, false);
  const test::WindVolume down = test::wind_volume(six, 3, true);
  for (double depth : {1000.0, 3000.0}) {
    const std::vector<double> grid = srh_grid(up.u, up.v, up.z, up.lat, 3, 2, up.nz, depth);
    ASSERT_EQ(grid.size(), 6u);
    for (std::size_t c = 0; c < 6; ++c) {
      const PeerWindColumn& col = *six[c];
      const double want = col.lat_deg < 0 ? -col.srh_1km_left : col.srh_1km_right;
      const double want3 = col.lat_deg < 0 ? -col.srh_3km_left : col.srh_3km_right;
      EXPECT_NEAR(grid[c], depth == 1000.0 ? want : want3, 1e-9) << col.name;
      EXPECT_EQ(grid[c], srh_column(up.u, up.v, up.z, up.lat, 3, 2, up.nz, depth, c));
    }
    EXPECT_EQ(srh_grid(down.u, down.v, down.z, down.lat, 3, 2, down.nz, depth), grid);
  }
}

TEST(BulkShear, MatchesMetpyBulkShear) {
  // On the analytic columns the layer ends are levels; on the model levels (700 m apart near 6 km)
  // MetPy interpolates in ln p at the pressure of the height, we linearly in height.
  for (const PeerWindColumn& c : test::peer_wind_columns()) {
    const double tol = c.analytic ? 1e-12 : 0.02;
    const test::WindVolume w = test::wind_volume({&c}, 1, false);
    EXPECT_NEAR(bulk_shear_column(w.u, w.v, w.z, 1, 1, w.nz, 0.0, 1000.0, 0), c.shear_1km, tol) << c.name;
    EXPECT_NEAR(bulk_shear_column(w.u, w.v, w.z, 1, 1, w.nz, 0.0, 6000.0, 0), c.shear_6km, tol) << c.name;
  }
}

TEST(BulkShear, HoldsTheEndWindsOutsideTheColumnAndAgreesTopDown) {
  // The lowest level (10 m) stands for the ground; a top above the highest level takes its wind.
  const auto columns = test::real_wind_columns();
  const test::WindVolume up = test::wind_volume({columns.begin(), columns.begin() + 4}, 2, false);
  const test::WindVolume down = test::wind_volume({columns.begin(), columns.begin() + 4}, 2, true);
  const std::vector<double> grid = bulk_shear_grid(up.u, up.v, up.z, 2, 2, up.nz, 0.0, 1e5);
  for (std::size_t c = 0; c < 4; ++c) {
    const PeerWindColumn& col = *columns[c];
    const double du = col.u_ms.back() - col.u_ms.front(), dv = col.v_ms.back() - col.v_ms.front();
    EXPECT_DOUBLE_EQ(grid[c], std::sqrt(du * du + dv * dv)) << col.name;
  }
  EXPECT_EQ(bulk_shear_grid(down.u, down.v, down.z, 2, 2, down.nz, 0.0, 1e5), grid);
  EXPECT_EQ(bulk_shear_grid(down.u, down.v, down.z, 2, 2, down.nz, 0.0, 6000.0),
            bulk_shear_grid(up.u, up.v, up.z, 2, 2, up.nz, 0.0, 6000.0));
}

TEST(WindGrids, RefuseArraysShorterThanTheGrid) {
  const std::vector<double> f(12, 1.0), lat(4, 0.0), short_lat(3, 0.0);
  EXPECT_NO_THROW(srh_grid(f, f, f, lat, 2, 2, 3, 1000.0));
  EXPECT_THROW(srh_grid(f, f, f, lat, 2, 2, 4, 1000.0), std::invalid_argument);
  EXPECT_THROW(srh_grid(f, f, f, short_lat, 2, 2, 3, 1000.0), std::invalid_argument);
  EXPECT_THROW(bulk_shear_grid(f, f, {f.data(), 11}, 2, 2, 3, 0.0, 6000.0), std::invalid_argument);
  EXPECT_THROW(bulk_shear_column(f, f, f, 2, 2, 3, 0.0, 6000.0, 4), std::invalid_argument);
  EXPECT_TRUE(srh_grid({}, {}, {}, {}, 0, 7, 40, 1000.0).empty());
}

TEST(DewpointFromMixingRatio, FloorsTheHumidityAndTheVapourPressure) {
  // Round trip through the Magnus vapour pressure the formula inverts.
  const double p = 850.0, td = 12.5;
  const double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
  EXPECT_NEAR(dewpoint_from_mixing_ratio(p, 0.622 * e / (p - e), 1e-10), td, 1e-10);
  // A dry or missing humidity is the floor's dew point, finite.
  const double a = std::log(1e-10 * p / (1e-10 + 0.622) / 6.112);
  const double floor_td = 243.5 * a / (17.67 - a);
  EXPECT_DOUBLE_EQ(dewpoint_from_mixing_ratio(p, 0.0, 1e-10), floor_td);
  EXPECT_DOUBLE_EQ(dewpoint_from_mixing_ratio(p, kNaN, 1e-10), floor_td);
  const double b = std::log(1e-10 / 6.112);
  EXPECT_DOUBLE_EQ(dewpoint_from_mixing_ratio(p, 0.0, 0.0), 243.5 * b / (17.67 - b));
  EXPECT_DOUBLE_EQ(dewpoint_from_mixing_ratio(kNaN, 0.01, 0.0), 243.5 * b / (17.67 - b));
}

// Four soundings of 50 levels above their ground as a 2 x 2 grid of model columns: pressure Pa,
// temperature degC, mixing ratio kg/kg, height above ground; surface Pa, K, kg/kg.
struct CapeVolume {
  std::size_t nz = 0;
  std::vector<double> p, t, q, z, psfc, t2, q2;
};

double mixing_ratio(double p_hpa, double td_c) {
  const double e = 6.112 * std::exp(17.67 * td_c / (td_c + 243.5));
  return 0.622 * e / (p_hpa - e);
}

CapeVolume cape_volume(bool top_down) {
  const auto& all = test::peer_soundings();
  CapeVolume v;
  const std::size_t cells = all.size();
  v.nz = all.front().p_hpa.size() - 1;
  for (auto* f : {&v.p, &v.t, &v.q, &v.z}) f->resize(cells * v.nz);
  for (std::size_t c = 0; c < cells; ++c) {
    const auto& s = all[c];
    v.psfc.push_back(s.p_hpa[0] * 100.0);
    v.t2.push_back(s.t_c[0] + 273.15);
    v.q2.push_back(mixing_ratio(s.p_hpa[0], s.td_c[0]));
    for (std::size_t k = 0; k < v.nz; ++k) {
      const std::size_t at = c + cells * (top_down ? v.nz - 1 - k : k);
      v.p[at] = s.p_hpa[k + 1] * 100.0;
      v.t[at] = s.t_c[k + 1];
      v.q[at] = mixing_ratio(s.p_hpa[k + 1], s.td_c[k + 1]);
      v.z[at] = s.z_m[k + 1] - s.z_m[0];
    }
  }
  return v;
}

TEST(CapeCinGrid, IsTheProfileCalculationOfEveryColumn) {
  const CapeVolume up = cape_volume(false);
  const CapeVolume down = cape_volume(true);
  const auto& all = test::peer_soundings();
  for (CapeParcelKind kind : {CapeParcelKind::Surface, CapeParcelKind::MixedLayer, CapeParcelKind::MostUnstable}) {
    const CapeCinGrids g =
        cape_cin_grid(up.p, up.t, up.q, up.z, up.psfc, up.t2, up.q2, 2, 2, up.nz, kind, std::nullopt);
    ASSERT_EQ(g.cape_jkg.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
      // The same column by hand: hPa, the dew points of the mixing ratios, the surface entry.
      std::vector<double> p, t, td, z;
      for (std::size_t k = 0; k < up.nz; ++k) {
        const std::size_t at = c + 4 * k;
        p.push_back(up.p[at] / 100.0);
        t.push_back(up.t[at]);
        td.push_back(dewpoint_from_mixing_ratio(p.back(), up.q[at], 1e-10));
        z.push_back(up.z[at]);
      }
      const double psfc = up.psfc[c] / 100.0;
      const CapeCinResult want =
          cape_cin_profile(p, t, td, z, psfc, up.t2[c] - 273.15, dewpoint_from_mixing_ratio(psfc, up.q2[c], 1e-10),
                           kind, 100.0, 300.0, std::nullopt);
      // The grid lifts its parcels in vector lanes, whose exp and log differ from the C library's
      // in the last bits: it agrees with the scalar profile within 1e-9 relative.
      EXPECT_NEAR(g.cape_jkg[c], want.cape_jkg, 1e-9 * std::max(1.0, std::fabs(want.cape_jkg))) << all[c].name;
      EXPECT_NEAR(g.cin_jkg[c], want.cin_jkg, 1e-9 * std::max(1.0, std::fabs(want.cin_jkg))) << all[c].name;
      EXPECT_EQ(g.lcl_height_m[c], want.lcl_height_m) << all[c].name;
      EXPECT_TRUE(g.lfc_height_m[c] == want.lfc_height_m ||
                  (std::isnan(g.lfc_height_m[c]) && std::isnan(want.lfc_height_m)))
          << all[c].name;
      const CapeCinResult one =
          cape_cin_column(up.p, up.t, up.q, up.z, up.psfc, up.t2, up.q2, 2, 2, up.nz, kind, std::nullopt, c);
      EXPECT_EQ(one.cape_jkg, want.cape_jkg);
    }
    // Stored from the top down, the same grids.
    const CapeCinGrids d =
        cape_cin_grid(down.p, down.t, down.q, down.z, down.psfc, down.t2, down.q2, 2, 2, down.nz, kind, std::nullopt);
    EXPECT_EQ(d.cape_jkg, g.cape_jkg);
    EXPECT_EQ(d.cin_jkg, g.cin_jkg);
    EXPECT_EQ(d.lcl_height_m, g.lcl_height_m);
  }
  // The supercell sounding is unstable, as MetPy finds it.
  const CapeCinGrids sb =
      cape_cin_grid(up.p, up.t, up.q, up.z, up.psfc, up.t2, up.q2, 2, 2, up.nz, CapeParcelKind::Surface, std::nullopt);
  EXPECT_NEAR(sb.cape_jkg[0], all[0].sb_cape, 0.1 * all[0].sb_cape);
}

TEST(CapeCinGrid, RefusesShortInputsAndPassesTheCap) {
  const CapeVolume v = cape_volume(false);
  const std::span<const double> short_t2(v.t2.data(), 3);
  EXPECT_THROW(
      cape_cin_grid(v.p, v.t, v.q, v.z, v.psfc, short_t2, v.q2, 2, 2, v.nz, CapeParcelKind::Surface, std::nullopt),
      std::invalid_argument);
  EXPECT_THROW(
      cape_cin_grid(v.p, v.t, v.q, v.z, v.psfc, v.t2, v.q2, 2, 2, v.nz + 1, CapeParcelKind::Surface, std::nullopt),
      std::invalid_argument);
  EXPECT_THROW(
      cape_cin_column(v.p, v.t, v.q, v.z, v.psfc, v.t2, v.q2, 2, 2, v.nz, CapeParcelKind::Surface, std::nullopt, 4),
      std::invalid_argument);
  // A capping height low in the column limits the CAPE of the unstable sounding.
  const auto free =
      cape_cin_column(v.p, v.t, v.q, v.z, v.psfc, v.t2, v.q2, 2, 2, v.nz, CapeParcelKind::Surface, std::nullopt, 0);
  const auto capped =
      cape_cin_column(v.p, v.t, v.q, v.z, v.psfc, v.t2, v.q2, 2, 2, v.nz, CapeParcelKind::Surface, 4000.0, 0);
  EXPECT_LT(capped.cape_jkg, free.cape_jkg);
  const CapeCinGrids empty = cape_cin_grid({}, {}, {}, {}, {}, {}, {}, 0, 3, 10, CapeParcelKind::Surface, std::nullopt);
  EXPECT_TRUE(empty.cape_jkg.empty() && empty.lfc_height_m.empty());
}

}  // namespace
}  // namespace velmor::calc
