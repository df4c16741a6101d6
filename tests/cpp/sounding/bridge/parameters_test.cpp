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
  const auto [d, s] = direction_and_speed(kNaN, 3.0);
  EXPECT_TRUE(std::isnan(d) && std::isnan(s));
}

TEST(Composites, EqualMetpyOnTheSameTerms) {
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
  ASSERT_TRUE(s.stp_fixed && s.stp_effective && s.supercell_composite && s.significant_hail && s.tornadic_ehi &&
              s.tornadic_tilting_stretching && s.violent_tornado);
  EXPECT_TRUE(std::isfinite(s.effective_inflow_bottom) && std::isfinite(s.effective_inflow_top));
  // The fixed-layer STP is its own terms recombined: the surface parcel, SRH01 and S06.
  const double zsfc = p.hght[p.sfc];
  const double srh01 = storm_relative_helicity(p, 0, 1000, s.bunkers_right.u, s.bunkers_right.v, -1.0)->total;
  const double s06 = std::hypot(s.shear_0_6km.u, s.shear_0_6km.v) * kKnotsToMsComposite;
  EXPECT_DOUBLE_EQ(*s.stp_fixed, fixed_layer_stp(s.surface_based.cape, s.surface_based.lcl_hght, srh01, s06));
  ASSERT_TRUE(s.max_temperature);
  const double t = interp_at_pressure(p.pres, p.tmpc, p.pres[p.sfc] - 100.0);
  EXPECT_DOUBLE_EQ(*s.max_temperature,
                   (t + 273.15 + 2.0) * std::pow(p.pres[p.sfc] / (p.pres[p.sfc] - 100.0), 0.28571426) - 273.15);
  EXPECT_TRUE(s.freezing_level_m_agl && std::isfinite(*s.freezing_level_m_agl));
  EXPECT_GT(*s.freezing_level_m_agl, *s.wet_bulb_zero_m_agl);
  const double p1 = pres_at_height(p, zsfc + 1000.0);
  const auto [dir, speed] =
      direction_and_speed(interp_at_pressure(p.pres, p.u, p1), interp_at_pressure(p.pres, p.v, p1));
  EXPECT_EQ(s.wind_1km_direction, dir);
  EXPECT_EQ(s.wind_1km_speed, speed);
}

TEST(ComputeSoundingParameters, ConstantWindsLeaveTheHelicityCompositesOut) {
  const auto c = testing::layered(1000, 150, 10, 30, 5, [](double) { return std::pair{20.0, 10.0}; });
  const SoundingParameters s = compute_sounding_parameters(testing::make_uv(c));
  EXPECT_TRUE(std::isnan(s.bunkers_right.u) && std::isnan(s.bunkers_left.v));
  EXPECT_FALSE(s.stp_fixed || s.stp_effective || s.supercell_composite || s.violent_tornado || s.tornadic_ehi ||
               s.tornadic_tilting_stretching);
  EXPECT_NEAR(s.wind_1km_direction, 243.43494882292202, 1e-9);
}

TEST(ComputeSoundingParameters, ShallowSoundingHasNoSixKilometreValues) {
  const auto c = testing::layered(1000, 600, 10, 30, 5, [](double z) { return std::pair{z / 200.0, 5.0}; });
  const SoundingParameters s = compute_sounding_parameters(testing::make_uv(c));
  EXPECT_TRUE(std::isnan(s.shear_0_6km.u) && std::isnan(s.mean_wind_0_6km.v));
  EXPECT_TRUE(std::isnan(s.wind_6km_direction) && std::isnan(s.wind_6km_speed));
  EXPECT_FALSE(s.stp_fixed || s.significant_hail || s.tornadic_ehi || s.tornadic_tilting_stretching);
  EXPECT_TRUE(std::isfinite(s.wind_1km_speed));
}

TEST(ComputeSoundingParameters, WarmColumnHasNoFreezingLevel) {
  std::vector<double> pres = {1000, 900, 800, 700}, hght = {0, 1000, 2000, 3000};
  const SoundingProfile p = testing::make_still(pres, hght, {35, 30, 25, 20}, {20, 15, 10, 5});
  const SoundingParameters s = compute_sounding_parameters(p);
  EXPECT_FALSE(s.freezing_level_m_agl.has_value());
  EXPECT_TRUE(std::isnan(s.bunkers_right.u) && std::isnan(s.corfidi_upshear.u));
}

}  // namespace
}  // namespace velmor::sounding
