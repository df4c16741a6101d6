#include "velmor/sounding/params/downdraft.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

#include "../../fixtures/sounding/peer_parcels.inc"

// Levels every 50 hPa from 1000 to 300 hPa, dew point depression 5 C except `dry` (20 C) at
// the levels listed.
ParcelEnvironment every_50(std::vector<double> dry_levels, double dry = 20.0) {
  testing::Columns c = testing::layered(1000, 300, 50, 28, 5, [](double) { return std::pair{0.0, 0.0}; });
  for (std::size_t i = 0; i < c.pres.size(); ++i) {
    if (std::count(dry_levels.begin(), dry_levels.end(), c.pres[i]) != 0) c.dwpc[i] = c.tmpc[i] - dry;
  }
  return new_parcel_environment(c.pres, c.hght, c.tmpc, c.dwpc, 0);
}

TEST(DowndraftCape, StartsMidLayerAndDescendsToTheSurface) {
  // The driest layer is 700-600 hPa: the parcel starts at 650 hPa. The 650 hPa level is the
  // last at or below the start and is not used itself, so the descent's first layer runs from
  // the start to 700 hPa; the traces list the surface level first and the start last.
  const ParcelEnvironment env = every_50({700, 650, 600});
  const DowndraftResult d = downdraft_cape(env);
  const std::vector<double> want = {1000, 950, 900, 850, 800, 750, 700, 650};
  EXPECT_EQ(d.trace_pres, want);
  ASSERT_EQ(d.trace_tmpc.size(), want.size());
  // The start is the wet bulb at 650 hPa; the surface entry its moist descent.
  EXPECT_EQ(d.trace_tmpc.back(), parcel_wet_bulb(650, env_interp(env, env.tmpc, 650), env_interp(env, env.dwpc, 650)));
  EXPECT_LT(d.trace_tmpc.front(), env.tmpc[0]);
  EXPECT_GT(d.dcape, 0.0);
}

TEST(DowndraftCape, CandidateRules) {
  // The candidate bound is inclusive: a sounding dry only at 600 hPa (= 1000 - 400) and above
  // starts from the 600 hPa candidate, at 550 hPa.
  EXPECT_EQ(downdraft_cape(every_50({600, 550, 500, 450, 400, 350, 300})).trace_pres.back(), 550.0);
  // Two layers of equal dew point depression, at 900-800 and 700-600 hPa: in this stable
  // column the lower one has the lower mean theta-e, so the parcel starts at 850 hPa.
  EXPECT_EQ(downdraft_cape(every_50({900, 850, 800, 700, 650, 600})).trace_pres.back(), 850.0);
  // Drier aloft wins: the same lower layer with the upper one 30 C dry starts at 650 hPa.
  testing::Columns c = testing::layered(1000, 300, 50, 28, 5, [](double) { return std::pair{0.0, 0.0}; });
  for (std::size_t i = 0; i < c.pres.size(); ++i) {
    if (c.pres[i] <= 900 && c.pres[i] >= 800) c.dwpc[i] = c.tmpc[i] - 20;
    if (c.pres[i] <= 700 && c.pres[i] >= 600) c.dwpc[i] = c.tmpc[i] - 30;
  }
  EXPECT_EQ(downdraft_cape(new_parcel_environment(c.pres, c.hght, c.tmpc, c.dwpc, 0)).trace_pres.back(), 650.0);
}

TEST(DowndraftCape, NoDewPointsNearTheGroundGivesTheEmptyResult) {
  testing::Columns c = testing::layered(1000, 300, 50, 28, 5, [](double) { return std::pair{0.0, 0.0}; });
  for (std::size_t i = 0; i < c.pres.size(); ++i) {
    if (c.pres[i] >= 600) c.dwpc[i] = kNaN;
  }
  const DowndraftResult d = downdraft_cape(new_parcel_environment(c.pres, c.hght, c.tmpc, c.dwpc, 0));
  EXPECT_EQ(d.dcape, 0.0);
  EXPECT_TRUE(d.trace_pres.empty());
  EXPECT_TRUE(d.trace_tmpc.empty());
}

// DCAPE from the same start with MetPy's functions (tests/fixtures/sounding/gen_peer_parcels.py):
// its wet bulb at the start, its moist_lapse down through the levels below and the same
// plain-temperature integral in height. The Wobus adiabat against MetPy's pseudo-adiabat
// leaves under 5 % (10 J/kg for the tiny winter value).
TEST(DowndraftCape, AgreesWithMetPy) {
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    SCOPED_TRACE(s.name);
    const DowndraftResult d = downdraft_cape(new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0));
    ASSERT_FALSE(d.trace_pres.empty());
    EXPECT_EQ(d.trace_pres.back(), s.dcape_start_hpa);
    EXPECT_EQ(d.trace_pres.front(), s.p_hpa[0]);
    EXPECT_NEAR(d.dcape, s.dcape_jkg, std::max(0.05 * s.dcape_jkg, 10.0));
  }
}

}  // namespace
}  // namespace velmor::sounding
