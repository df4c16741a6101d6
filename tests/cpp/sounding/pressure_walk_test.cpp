// Pressures so large that a 1 hPa step no longer changes them must end the layer walks
// rather than loop forever (the profile accepts any finite pressure).
#include <cmath>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"
#include "velmor/sounding/params/cape.hpp"
#include "velmor/sounding/params/indices.hpp"
#include "velmor/sounding/winds.hpp"

namespace velmor::sounding {
namespace {

TEST(PressureWalk, AbsurdSurfacePressureEndsEveryWalk) {
  const auto p =
      testing::make_uv({{1e17, 500, 300}, {0, 5500, 9000}, {20, -10, -30}, {10, -20, -40}, {5, 20, 30}, {5, 10, 0}});
  // The walk stops after its first sample: the mean is the surface wind.
  const auto mean = layer_mean_wind_unweighted(p, 1e17, 300, -1, 0, 0);
  ASSERT_TRUE(mean);
  EXPECT_NEAR(mean->u, 5.0, 1e-9);
  EXPECT_NEAR(mean->v, 5.0, 1e-9);
  // The rest only has to come back.
  (void)bunkers_motion(p);
  (void)corfidi_motion(p);
  (void)storm_relative_helicity(p, 0, 3000, 0, 0, -1);
  (void)column_precipitable_water(p);
  (void)mean_mixing_ratio(p);
  (void)mean_relative_humidity(p);
  (void)convective_temperature(p);
  const ParcelEnvironment env = new_parcel_environment(p.pres, p.hght, p.tmpc, p.dwpc, p.sfc);
  EXPECT_EQ(define_parcel(env, ParcelKind::most_unstable(300)).pres, 1e17);
  (void)define_parcel(env, ParcelKind::forecast(100));
}

}  // namespace
}  // namespace velmor::sounding
