#include "velmor/sounding/params/inflow.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

#include "../../fixtures/sounding/peer_parcels.inc"

ParcelEnvironment peer_env(const char* name) {
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    if (std::string(s.name) == name) return new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0);
  }
  ADD_FAILURE() << name;
  return {};
}

ParcelResult mu_with(double cape, double cin) {
  ParcelResult r;
  r.cape = cape;
  r.cin = cin;
  return r;
}

TEST(EffectiveInflowLayer, TheMostUnstableParcelGatesTheSearch) {
  const ParcelEnvironment env = peer_env("plains_severe");
  struct Case {
    double cape, cin;
    bool layer;
  };
  const Case cases[] = {
      {0, 0, false},       // no CAPE, whatever the bounds
      {150, -300, false},  // too much inhibition
      {150, -250, false},  // the CIN test is strict
      {kNaN, -10, false}, {150, kNaN, false},
      {99.9, -10, false}, {100, -249.9, true},  // given, it stands in for the sounding's own parcel
  };
  for (const Case& c : cases) {
    const ParcelResult mu = mu_with(c.cape, c.cin);
    const auto [pbot, ptop] = effective_inflow_layer(env, 100, -250, &mu);
    EXPECT_EQ(!std::isnan(pbot), c.layer) << c.cape << " " << c.cin;
    if (!c.layer) EXPECT_TRUE(std::isnan(ptop));
  }
}

TEST(EffectiveInflowLayer, OfARealSounding) {
  // A moist, capped Plains boundary layer: the surface parcel qualifies, so the layer starts at
  // the ground, and ends at a level below the dry air that tops it. Made with and without the
  // caller's most unstable parcel, the layer is the same.
  const ParcelEnvironment env = peer_env("plains_severe");
  const auto [pbot, ptop] = effective_inflow_layer(env, 100, -250);
  EXPECT_EQ(pbot, env.pres[0]);
  ASSERT_FALSE(std::isnan(ptop));
  EXPECT_LT(ptop, pbot);
  const ParcelResult mu = parcel_trace(env, define_parcel(env, ParcelKind::most_unstable(300)));
  EXPECT_EQ(effective_inflow_layer(env, 100, -250, &mu), std::pair(pbot, ptop));
  // Each level of the layer feeds, the level just above it does not.
  std::size_t k = 0;
  while (env.pres[k] != ptop) ++k;
  for (std::size_t i = 0; i <= k + 1; ++i) {
    const ParcelResult r =
        parcel_cape(env, define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i])));
    EXPECT_EQ(r.cape >= 100 && r.cin > -250, i <= k) << env.pres[i];
  }
  // A level without dew point is passed over: the top moves down to the level below it. Only
  // the level's own dew point goes, so the environment's virtual temperatures stay as they
  // were and the other levels' parcels lift as before.
  ParcelEnvironment holed = env;
  holed.dwpc[k] = kNaN;
  EXPECT_EQ(effective_inflow_layer(holed, 100, -250), std::pair(pbot, env.pres[k - 1]));
}

TEST(EffectiveInflowLayer, ZeroDepthAndOpenTop) {
  // The level above the surface is bone dry: it fails at once, so the layer has no depth.
  std::vector<double> p = {1000, 950, 900, 300}, z, t = {30, 27, 24, -45}, td = {27, 25, 22, -50};
  for (double q : p) z.push_back(8000 * std::log(1000 / q));
  std::vector<double> dry = td;
  dry[1] = -40;
  const auto [b0, t0] = effective_inflow_layer(new_parcel_environment(p, z, t, dry, 0), 100, -250);
  EXPECT_EQ(b0, 1000.0);
  EXPECT_EQ(t0, 1000.0);
  // Every level up to the second-to-last feeds (the last is never tried): no top.
  const auto [b1, t1] = effective_inflow_layer(new_parcel_environment(p, z, t, td, 0), 100, -250);
  EXPECT_EQ(b1, 1000.0);
  EXPECT_TRUE(std::isnan(t1));
}

}  // namespace
}  // namespace velmor::sounding
