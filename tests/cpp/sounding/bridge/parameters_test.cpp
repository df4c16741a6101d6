/*
 * Checks a sounding's derived values at two levels: the bare formulas against expected numbers,
 * then compute_sounding_parameters on whole columns shaped to supply or withhold an input. Several
 * column checks rebuild a result from other fields of the same SoundingParameters, which ties its
 * terms and units together. A missing value takes two forms here, NaN in a plain double and an
 * empty optional elsewhere, and a test has to ask for the right one.
 */
#include "velmor/sounding/bridge/parameters.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../render/supercell.hpp"
#include "../sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

#include "../../../fixtures/sounding/metpy_composites.inc"

TEST(DirectionAndSpeed, DirectionTheMotionComesFrom) {
  struct Case {
    double u, v, dir, speed;
  };
  // u = 10 blows toward the east, so it comes from 270. The 1e-11 row must give speed 0 and
  // direction 0, not 270: a wind that small counts as calm.
  for (const Case& c : std::vector<Case>{{0, 0, 0, 0},
                                         {0, -10, 0, 10},
                                         {10, 0, 270, 10},
                                         {0, 10, 180, 10},
                                         {-10, 0, 90, 10},
                                         {1e-11, 0, 0, 0},
                                         {-3, -4, 36.86989764584402, 5}}) {
    const auto [dir, speed] = direction_and_speed(c.u, c.v);
    EXPECT_NEAR(dir, c.dir, 1e-9) << c.u << "," << c.v;
    EXPECT_DOUBLE_EQ(speed, c.speed);
  }
  // One missing component makes both results NaN; the valid v = 3 must not yield a speed of 3.
  const auto [d, s] = direction_and_speed(kNaN, 3.0);
  EXPECT_TRUE(std::isnan(d) && std::isnan(s));
}

TEST(Composites, EqualMetpyOnTheSameTerms) {
  // In each row the last column is the expected value and those before it are the arguments in
  // order.
  for (const auto& c : kMetpySignificantTornado) {
    EXPECT_NEAR(fixed_layer_stp(c[0], c[1], c[2], c[3]), c[4], 1e-12) << c[0] << " " << c[1] << " " << c[3];
  }
  for (const auto& c : kMetpySupercellComposite) {
    EXPECT_NEAR(supercell_composite_from(c[0], c[1], c[2]), c[3], 1e-12) << c[2];
  }
}

TEST(ComputeSoundingParameters, SupercellHasEveryComposite) {
  const SoundingProfile p = testing::supercell_profile();
  const SoundingParameters s = compute_sounding_parameters(p);
  EXPECT_GT(s.surface_based.cape, 1000.0);
  // The assertion ends the test here if a composite is empty, before stp_fixed is dereferenced
  // below.
  ASSERT_TRUE(s.stp_fixed && s.stp_effective && s.supercell_composite && s.significant_hail && s.tornadic_ehi &&
              s.tornadic_tilting_stretching && s.violent_tornado);
  EXPECT_TRUE(std::isfinite(s.effective_inflow_bottom) && std::isfinite(s.effective_inflow_top));
  // The fixed-layer STP is its own terms recombined: the surface parcel, SRH01 and S06.
  const double zsfc = p.hght[p.sfc];
  const double srh01 = storm_relative_helicity(p, 0, 1000, s.bunkers_right.u, s.bunkers_right.v, -1.0)->total;
  // The shear components are in knots while the STP formula takes m/s, hence the factor.
  const double s06 = std::hypot(s.shear_0_6km.u, s.shear_0_6km.v) * kKnotsToMsComposite;
  EXPECT_DOUBLE_EQ(*s.stp_fixed, fixed_layer_stp(s.surface_based.cape, s.surface_based.lcl_hght, srh01, s06));
  ASSERT_TRUE(s.max_temperature);
  // The temperature 100 hPa above the surface, warmed by 2 K, is brought down the dry adiabat to
  // the surface. With 20 C at 900 hPa over a 1000 hPa surface, 295.15 K * (1000/900)^0.28571426 is
  // about 304.17 K, or 31.0 C.
  const double t = interp_at_pressure(p.pres, p.tmpc, p.pres[p.sfc] - 100.0);
  EXPECT_DOUBLE_EQ(*s.max_temperature,
                   (t + 273.15 + 2.0) * std::pow(p.pres[p.sfc] / (p.pres[p.sfc] - 100.0), 0.28571426) - 273.15);
  EXPECT_TRUE(s.freezing_level_m_agl && std::isfinite(*s.freezing_level_m_agl));
  // Wet-bulb temperature does not exceed air temperature, so it reaches zero lower down.
  EXPECT_GT(*s.freezing_level_m_agl, *s.wet_bulb_zero_m_agl);
  const double p1 = pres_at_height(p, zsfc + 1000.0);
  // u and v are interpolated before the conversion; averaging directions would fail across north,
  // where 350 and 10 degrees average to 180.
  const auto [dir, speed] =
      direction_and_speed(interp_at_pressure(p.pres, p.u, p1), interp_at_pressure(p.pres, p.v, p1));
  EXPECT_EQ(s.wind_1km_direction, dir);
  EXPECT_EQ(s.wind_1km_speed, speed);
}

// The Bunkers motion deviates at right angles to the shear. With the same wind at every height
// that direction is undefined, so the motion is NaN and the composites built on it stay empty.
TEST(ComputeSoundingParameters, ConstantWindsLeaveTheHelicityCompositesOut) {
  const auto c = testing::layered(1000, 150, 10, 30, 5, [](double) { return std::pair{20.0, 10.0}; });
  const SoundingParameters s = compute_sounding_parameters(testing::make_uv(c));
  EXPECT_TRUE(std::isnan(s.bunkers_right.u) && std::isnan(s.bunkers_left.v));
  EXPECT_FALSE(s.stp_fixed || s.stp_effective || s.supercell_composite || s.violent_tornado || s.tornadic_ehi ||
               s.tornadic_tilting_stretching);
  EXPECT_NEAR(s.wind_1km_direction, 243.43494882292202, 1e-9);
}

// At the 8000 m scale height used further down, a 600 hPa top lies near 4.1 km, so the 6 km values
// have no data while the 1 km wind does.
TEST(ComputeSoundingParameters, ShallowSoundingHasNoSixKilometreValues) {
  const auto c = testing::layered(1000, 600, 10, 30, 5, [](double z) { return std::pair{z / 200.0, 5.0}; });
  const SoundingParameters s = compute_sounding_parameters(testing::make_uv(c));
  EXPECT_TRUE(std::isnan(s.shear_0_6km.u) && std::isnan(s.mean_wind_0_6km.v));
  EXPECT_TRUE(std::isnan(s.wind_6km_direction) && std::isnan(s.wind_6km_speed));
  EXPECT_FALSE(s.stp_fixed || s.significant_hail || s.tornadic_ehi || s.tornadic_tilting_stretching);
  EXPECT_TRUE(std::isfinite(s.wind_1km_speed));
}

TEST(ComputeSoundingParameters, WarmColumnHasNoFreezingLevel) {
  // The coldest level is 20 C, so the profile never crosses zero and the freezing level is empty
  // rather than set to the column's top.
  std::vector<double> pres = {1000, 900, 800, 700}, hght = {0, 1000, 2000, 3000};
  const SoundingProfile p = testing::make_still(pres, hght, {35, 30, 25, 20}, {20, 15, 10, 5});
  const SoundingParameters s = compute_sounding_parameters(p);
  EXPECT_FALSE(s.freezing_level_m_agl.has_value());
  EXPECT_TRUE(std::isnan(s.bunkers_right.u) && std::isnan(s.corfidi_upshear.u));
}

TEST(ComputeSoundingParameters, EffectiveShearReachesHalfWayToTheEquilibriumLevel) {
  // A wind that grows 2 kt per km from the ground, so the shear of a layer is 2 kt per km of
  // its depth: the effective bulk wind difference is that of the inflow layer's bottom to half
  // way up to the most-unstable parcel's EL, not of the inflow layer itself.
  const auto wind = [](double z) { return std::pair{2.0 * z / 1000.0, 0.0}; };
  // Only the top pressure varies between the two columns, so any difference in the results comes
  // from the cut.
  const auto storm_column = [&](double top) {
    testing::Columns c = testing::layered(1000, top, 10, 30, 3, wind);
    for (std::size_t i = 0; i < c.pres.size(); ++i) {
      c.tmpc[i] = std::max(30.0 - 6.5 * c.hght[i] / 1000.0, -55.0);  // isothermal above 13 km
      // Moist air below 1.5 km under much drier air keeps the inflow layer near the ground.
      c.dwpc[i] = c.tmpc[i] - (c.hght[i] < 1500.0 ? 3.0 : 25.0);
    }
    return c;
  };
  const testing::Columns c = storm_column(100);
  const SoundingParameters s = compute_sounding_parameters(testing::make_uv(c));
  ASSERT_TRUE(std::isfinite(s.most_unstable.el_hght) && s.effective_bulk_shear_ms);
  EXPECT_FALSE(s.effective_shear_to_top);
  // Turns the layer's bottom pressure back into height; 900 hPa would be about 843 m.
  const double zb = 8000.0 * std::log(1000.0 / s.effective_inflow_bottom);
  // Dividing by 2000 combines metres to kilometres with the halving of the depth: a bottom at 0 m
  // and an EL at 12,000 m give 12 kt. The tolerance of 0.05 kt equals 25 m of layer depth.
  EXPECT_NEAR(*s.effective_bulk_shear_ms / kKnotsToMsComposite, 2.0 * (s.most_unstable.el_hght - zb) / 2000.0, 0.05);

  // The same column ending at 400 hPa, where the parcel is still buoyant: the top's height
  // stands in for the EL, and the parameters say so.
  const testing::Columns cut = storm_column(400);
  const SoundingParameters t = compute_sounding_parameters(testing::make_uv(cut));
  EXPECT_TRUE(std::isnan(t.most_unstable.el_hght));
  ASSERT_TRUE(t.effective_shear_to_top && t.effective_bulk_shear_ms);
  // About 7330 m, so an inflow bottom at the ground would give 7.33 kt.
  const double top = 8000.0 * std::log(1000.0 / 400.0);
  const double zb2 = 8000.0 * std::log(1000.0 / t.effective_inflow_bottom);
  EXPECT_NEAR(*t.effective_bulk_shear_ms / kKnotsToMsComposite, 2.0 * (top - zb2) / 2000.0, 0.05);
  ASSERT_TRUE(t.supercell_composite);
}

}  // namespace
}  // namespace velmor::sounding
