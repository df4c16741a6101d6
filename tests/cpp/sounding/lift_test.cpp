#include "velmor/sounding/params/lift.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"
#include "velmor/sounding/params/downdraft.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

#include "../../fixtures/sounding/peer_parcels.inc"

ParcelStart user(double p, double t, double td) { return {ParcelKind::user(p, t, td), p, t, td}; }

ParcelEnvironment env_of(const testing::Columns& c) {
  return new_parcel_environment(c.pres, c.hght, c.tmpc, c.dwpc, 0);
}

// Levels every 25 hPa from 1000 to 100 hPa: a moist boundary layer under a steep lapse rate,
// isothermal above 200 hPa. warm_at adds `warm` degrees to the levels within 30 hPa of it.
testing::Columns unstable(double t0, double warm_at = 0.0, double warm = 0.0) {
  testing::Columns c = testing::layered(1000, 100, 25, t0, 0, [](double) { return std::pair{0.0, 0.0}; });
  for (std::size_t i = 0; i < c.pres.size(); ++i) {
    const double z = c.hght[i];
    c.tmpc[i] = std::max(t0 - 7.0 * z / 1000.0, t0 - 7.0 * 12.0);
    if (std::fabs(c.pres[i] - warm_at) <= 30.0) c.tmpc[i] += warm;
    c.dwpc[i] = c.tmpc[i] - (z < 1500 ? 3.0 : 20.0);
  }
  return c;
}

// Calls check(env, start, peer) for every MetPy parcel of the fixture.
template <class Check>
void for_each_peer_parcel(Check&& check) {
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    const ParcelEnvironment env = new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0);
    for (const PeerParcel& pc : s.parcels) {
      SCOPED_TRACE(std::string(s.name) + " " + pc.kind);
      check(env, user(pc.p_hpa, pc.t_c, pc.td_c), pc);
    }
  }
}

// The same parcels lifted by MetPy (tests/fixtures/sounding/gen_peer_parcels.py): the start is
// MetPy's own (surface, its mixed_parcel of the lowest 100 hPa, its most unstable level of the
// lowest 300 hPa), lifted here as a User parcel so both sides lift one and the same air.
TEST(ParcelTrace, AgreesWithMetPy) {
  for_each_peer_parcel([](const ParcelEnvironment& env, const ParcelStart& start, const PeerParcel& pc) {
    const ParcelResult r = parcel_trace(env, start);
    // Polynomial LCL temperature against MetPy's iterative LCL.
    EXPECT_NEAR(r.lcl_pres, pc.lcl_hpa, 0.5);
    // Both integrate virtual-temperature buoyancy. Ours follows the Wobus fit of the saturated
    // adiabat and sums trapezoids in height between levels; MetPy integrates its
    // pseudo-adiabat in ln p with interpolated zero crossings. The Wobus parcel runs a few
    // tenths of a kelvin cooler in the deep, warm tropical column: within 10 % (8 % there).
    EXPECT_NEAR(r.cape, pc.cape, std::max(0.10 * pc.cape, 1.0));
    // CIN as both define it here: every negative area below 500 hPa (the generator sums
    // MetPy's buoyancy that way, since cape_cin nets the area below the LFC instead). Ours
    // steps 1 hPa of virtual potential temperature below the LCL: within 10 % or 2 J/kg.
    EXPECT_NEAR(r.cin, pc.cin, std::max(0.10 * std::fabs(pc.cin), 2.0));
    // No LFC and no EL for a parcel that never becomes buoyant, on both sides.
    EXPECT_EQ(std::isnan(r.lfc_pres), std::isnan(pc.lfc_hpa));
    EXPECT_EQ(std::isnan(r.el_pres), std::isnan(pc.el_hpa));
    if (!std::isnan(pc.lfc_hpa)) {
      // Our LFC search steps 5 hPa; where the parcel runs within a few tenths of a kelvin of
      // its environment (the mixed-layer parcels) the fits' difference moves the crossing
      // by up to 15 hPa.
      EXPECT_NEAR(r.lfc_pres, pc.lfc_hpa, 20.0);
    }
    if (!std::isnan(pc.el_hpa)) {
      // Near the tropopause parcel and environment cool at nearly the same rate, so the
      // fits' few tenths of a kelvin move the crossing up to ~27 hPa, plus the 5 hPa step.
      EXPECT_NEAR(r.el_pres, pc.el_hpa, 30.0);
    }
  });
}

TEST(ParcelTrace, FloorRuleKeepsInhibitionOnlyFromOneJoule) {
  // Stable: no positive layer gives CAPE 0 and CIN 0, not a negative CIN.
  const ParcelEnvironment stable = env_of(testing::layered(1000, 100, 25, 10, 15, [](double) {
    return std::pair{0.0, 0.0};
  }));
  const ParcelResult s = parcel_trace(stable, define_parcel(stable, ParcelKind::surface()));
  EXPECT_EQ(s.cape, 0.0);
  EXPECT_EQ(s.cin, 0.0);
  // A surface parcel with inhibition below its LFC, summed to a top just above the LFC: the
  // top is bisected until CAPE falls in [lo, hi). Below 1 J/kg the inhibition is dropped;
  // parcel_cape has no floor rule and keeps it.
  const ParcelEnvironment env = env_of(unstable(30));
  const ParcelStart sfc = define_parcel(env, ParcelKind::surface());
  struct Case {
    double lo, hi;
    bool keeps_cin;
  };
  for (const Case& c : {Case{0.4, 0.6, false}, Case{1.0, 1.2, true}}) {
    double below = 925, above = 900;  // CAPE below lo at `below`, at least hi at `above`
    ParcelResult r;
    double ptop = below;
    for (int k = 0; k < 80 && !(r.cape >= c.lo && r.cape < c.hi); ++k) {
      ptop = 0.5 * (below + above);
      r = parcel_trace(env, sfc, std::nullopt, ptop);
      (r.cape < c.lo ? below : above) = ptop;
    }
    ASSERT_GE(r.cape, c.lo);
    ASSERT_LT(r.cape, c.hi);
    const ParcelResult fast = parcel_cape(env, sfc, std::nullopt, ptop);
    EXPECT_LT(fast.cin, -1.0);
    if (c.keeps_cin) {
      EXPECT_NEAR(r.cin, fast.cin, 0.05);  // the start differs slightly, see ParcelCape
    } else {
      EXPECT_EQ(r.cin, 0.0);
    }
  }
}

TEST(ParcelTrace, InhibitionStopsAt500hPa) {
  // A warm layer makes the rising parcel negative: around 700 hPa that is inhibition, around
  // 400 hPa it is not, though it takes CAPE away in both cases.
  const auto lift = [](double warm_at, double warm) {
    const ParcelEnvironment env = env_of(unstable(30, warm_at, warm));
    return parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  };
  const ParcelResult plain = lift(0, 0), low = lift(700, 8), high = lift(400, 20);
  ASSERT_GT(plain.cape, 500.0);
  EXPECT_LT(low.cin, plain.cin - 5.0);
  EXPECT_LT(high.cape, plain.cape - 50.0);
  EXPECT_EQ(high.cin, plain.cin);
  // The warm layer aloft really does leave the parcel cooler than its surroundings.
  const ParcelEnvironment env = env_of(unstable(30, 400, 20));
  const auto at400 = std::find(high.trace_pres.begin(), high.trace_pres.end(), 400.0) - high.trace_pres.begin();
  EXPECT_LT(high.trace_vtmp[at400], env_interp(env, env.vtmp, 400.0));
}

TEST(ParcelTrace, LevelsAndTraces) {
  const testing::Columns c = unstable(30);
  const ParcelEnvironment env = env_of(c);
  const ParcelResult r = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  ASSERT_EQ(r.trace_pres.size(), r.trace_vtmp.size());
  EXPECT_EQ(r.trace_pres[0], 1000.0);
  EXPECT_EQ(r.trace_pres[1], dry_lift(1000, r.tmpc, r.dwpc).pres);
  // pbot, the LCL, then every level above the LCL.
  EXPECT_EQ(r.trace_pres.size(),
            2 + std::count_if(c.pres.begin(), c.pres.end(), [&](double p) { return p < r.lcl_pres; }));
  for (double f : {r.cape, r.lfc_pres, r.el_pres, r.el_hght, r.cape_0c, r.cape_3km, r.cape_6km, r.li_500, r.li_300,
                   r.li_max, r.li_max_pres, r.pres_0c, r.hght_m30c, r.cape_m10c, r.cape_m30c, r.min_buoyancy}) {
    EXPECT_FALSE(std::isnan(f));
  }
  EXPECT_LT(r.lfc_pres, r.lcl_pres);
  EXPECT_GT(r.cape_6km, r.cape_3km);
  EXPECT_GT(r.cape_m30c, r.cape_m10c);
  EXPECT_LT(r.li_500, 0.0);
  // The most negative lifted index before the EL is at least as negative as the one at 500 hPa.
  EXPECT_LE(r.li_max, r.li_500 + 1e-9);
  // The LFC lies above the parcel's first moist level, found by the upward search, which also
  // takes the cap strength.
  EXPECT_GE(r.cap_strength, 0.0);
  // The minimum buoyancy is the cool start of the moist ascent, below the LFC.
  EXPECT_LT(r.min_buoyancy, 0.0);
  EXPECT_GT(r.min_buoyancy_pres, r.lfc_pres);
}

TEST(ParcelTrace, LfcBelowTheLclIsPutAtTheLcl) {
  // The tropical sounding's surface parcel is warmer than its surroundings from the first
  // moist level: the LFC found there is put at the LCL, pressure and height alike.
  const PeerParcelSounding& s = peer_parcel_soundings()[1];
  ASSERT_STREQ(s.name, "tropical_moist");
  const ParcelEnvironment env = new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0);
  const ParcelResult r = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  EXPECT_EQ(r.lfc_pres, r.lcl_pres);
  EXPECT_EQ(r.lfc_hght, r.lcl_hght);
  EXPECT_TRUE(std::isnan(r.cap_strength));  // found at the first point, not by the search
}

TEST(ParcelTrace, PartialEnergiesAndIndicesWhereTheirLevelsAreMissing) {
  const testing::Columns full = unstable(30);
  const ParcelEnvironment env = env_of(full);
  const auto cut = [&](double pmin, double pmax = 1100) {
    testing::Columns c;
    for (std::size_t i = 0; i < full.pres.size(); ++i) {
      if (full.pres[i] < pmin || full.pres[i] > pmax) continue;
      c.pres.push_back(full.pres[i]);
      c.hght.push_back(full.hght[i]);
      c.tmpc.push_back(full.tmpc[i]);
      c.dwpc.push_back(full.dwpc[i]);
    }
    return env_of(c);
  };
  // LCL near 4.4 km above ground (a 35 C spread): no energy below 3 km, while the 6 km energy
  // is summed from the LCL.
  const ParcelResult mid = parcel_trace(env, user(1000, 30, -5));
  EXPECT_GE(mid.lcl_hght, 3000.0);
  EXPECT_EQ(mid.cape_3km, 0.0);
  EXPECT_FALSE(std::isnan(mid.cape_6km));
  // LCL near 7 km (a 55 C spread): above 6 km and above the 0 C (4.3 km) and -10 C (5.7 km)
  // isotherms, so the energies up to them are 0.
  const ParcelResult high = parcel_trace(env, user(1000, 30, -25));
  EXPECT_GE(high.lcl_hght, 6000.0);
  EXPECT_EQ(high.cape_6km, 0.0);
  EXPECT_EQ(high.cape_0c, 0.0);
  EXPECT_EQ(high.cape_m10c, 0.0);
  EXPECT_GT(high.pres_m10c, high.lcl_pres);
  // A column ending at 700 hPa (about 2.9 km, 10 C): no level reaches 3 km, 6 km or 0 C.
  const ParcelEnvironment low = cut(700);
  const ParcelResult l = parcel_trace(low, define_parcel(low, ParcelKind::surface()));
  EXPECT_LT(l.lcl_hght, 3000.0);
  EXPECT_TRUE(std::isnan(l.cape_3km));
  EXPECT_TRUE(std::isnan(l.cape_6km));
  EXPECT_TRUE(std::isnan(l.cape_0c));
  EXPECT_TRUE(std::isnan(l.pres_0c));
  EXPECT_TRUE(std::isnan(l.li_500));
  // A column starting above 500 hPa has no 500 hPa lifted index, but one at 300 hPa.
  const ParcelEnvironment aloft = cut(100, 450);
  const ParcelResult a = parcel_trace(aloft, user(450, aloft.tmpc[0] + 5, aloft.dwpc[0] + 15));
  EXPECT_TRUE(std::isnan(a.li_500));
  EXPECT_FALSE(std::isnan(a.li_300));
  // A level with a temperature but no height is passed over: the layers on either side join,
  // and the CAPE is that of the column without the level (not a layer short).
  testing::Columns holed = full;
  holed.hght[20] = kNaN;
  const ParcelEnvironment env_h = env_of(holed);
  const ParcelResult h = parcel_trace(env_h, define_parcel(env_h, ParcelKind::surface()));
  const ParcelResult f = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  EXPECT_EQ(h.trace_pres.size() + 1, f.trace_pres.size());
  EXPECT_EQ(std::count(h.trace_pres.begin(), h.trace_pres.end(), full.pres[20]), 0);
  EXPECT_NEAR(h.cape, f.cape, 0.005 * f.cape);
}

TEST(ParcelTrace, SaturatedStartHasItsLclAtTheStart) {
  // OUN 2023-05-22 12Z: 12.8 C at 977 hPa, temperature equal to dew point. The LCL is the start,
  // at its height (MetPy and SHARPpy: 0 m), whatever the last bit of the surface pressure.
  testing::Columns c = unstable(12.8);
  for (double& p : c.pres) p *= 0.977;
  c.dwpc[0] = c.tmpc[0];
  const ParcelEnvironment env = env_of(c);
  const ParcelResult r = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  EXPECT_EQ(r.lcl_pres, 977.0);
  EXPECT_EQ(r.lcl_hght, 0.0);
  EXPECT_GT(r.cape, 0.0);

  // A polar surface at 0.0 C saturated: 1009.8 hPa and the 1009.8000000000001 that 100980 Pa x
  // 0.01 gives answer alike.
  for (double t0 : {0.0, 12.8, -25.0}) {
    SCOPED_TRACE(t0);
    std::vector<ParcelResult> runs;
    for (double ps : {1009.8, 100980 * 0.01, std::nextafter(1009.8, 0.0)}) {
      testing::Columns polar = unstable(t0);
      for (double& p : polar.pres) p *= ps / 1000.0;
      polar.pres[0] = ps;
      polar.dwpc[0] = polar.tmpc[0];
      const ParcelEnvironment e = env_of(polar);
      runs.push_back(parcel_trace(e, define_parcel(e, ParcelKind::surface())));
    }
    const auto alike = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : std::fabs(a - b) < 1e-6; };
    for (const ParcelResult& x : runs) {
      EXPECT_EQ(x.lcl_hght, 0.0);
      for (auto f : {&ParcelResult::cape, &ParcelResult::cin, &ParcelResult::lfc_hght, &ParcelResult::el_hght,
                     &ParcelResult::cape_3km}) {
        EXPECT_TRUE(alike(x.*f, runs[0].*f)) << x.*f << " " << runs[0].*f;
      }
    }
  }
}

TEST(ParcelTrace, AboveTheLastDewPointTheAirIsDry) {
  // The humidity sensor gives out at 500 hPa while the temperature goes on to 100 hPa: the
  // parcel lifts on against the temperature alone, as SHARPpy lifts it. Its CAPE, EL and
  // lifted indices are those of a column whose dew points above 500 hPa are far too dry to
  // weigh (virtual temperature = temperature), not those of a column cut at 500 hPa.
  const testing::Columns full = unstable(30);
  testing::Columns gone = full;
  testing::Columns dry = full;
  for (std::size_t i = 0; i < full.pres.size(); ++i) {
    if (full.pres[i] < 500.0) {
      gone.dwpc[i] = kNaN;
      dry.dwpc[i] = -130.0;
    }
  }
  const ParcelEnvironment eg = env_of(gone), ed = env_of(dry);
  const ParcelResult g = parcel_trace(eg, define_parcel(eg, ParcelKind::surface()));
  const ParcelResult d = parcel_trace(ed, define_parcel(ed, ParcelKind::surface()));
  EXPECT_LT(g.el_pres, 400.0);
  EXPECT_NEAR(g.el_pres, d.el_pres, 0.01);
  EXPECT_NEAR(g.cape, d.cape, 0.01);
  EXPECT_NEAR(g.li_300, d.li_300, 1e-6);
  EXPECT_EQ(g.trace_pres.back(), 100.0);
}

TEST(ParcelTrace, EarlyReturnsAndMissingData) {
  const ParcelEnvironment env = env_of(unstable(30));
  // One level: nothing can be formed.
  const ParcelEnvironment one = new_parcel_environment({1000}, {0}, {30}, {27}, 0);
  const ParcelResult r1 = parcel_trace(one, user(1000, 30, 27));
  EXPECT_TRUE(r1.trace_pres.empty());
  EXPECT_TRUE(std::isnan(r1.pres));
  // A very dry parcel whose LCL lies above the last level: a valid LCL, no CAPE or CIN.
  const ParcelEnvironment low = env_of(testing::layered(1000, 400, 25, 30, 3, [](double) {
    return std::pair{0.0, 0.0};
  }));
  const ParcelResult dry = parcel_trace(low, user(1000, 30, -40));
  EXPECT_LT(dry.lcl_pres, 400.0);
  EXPECT_TRUE(std::isnan(dry.cape));
  EXPECT_TRUE(std::isnan(dry.cin));
  EXPECT_EQ(dry.trace_pres.size(), 2u);
  // Saturated: the LCL is the start itself.
  const ParcelResult sat = parcel_trace(env, user(1000, 27, 27));
  EXPECT_NEAR(sat.lcl_pres, 1000.0, 1e-6);
  // A level whose temperature is missing adds no trace point.
  testing::Columns c = unstable(30);
  c.tmpc[10] = kNaN;
  const ParcelEnvironment holed = env_of(c);
  const ParcelResult h = parcel_trace(holed, define_parcel(holed, ParcelKind::surface()));
  const ParcelResult full = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  EXPECT_EQ(h.trace_pres.size() + 1, full.trace_pres.size());
  EXPECT_EQ(std::count(h.trace_pres.begin(), h.trace_pres.end(), c.pres[10]), 0);
}

TEST(ParcelTrace, NeverBuoyantParcelHasNoCharacteristicLevels) {
  const ParcelEnvironment env = env_of(testing::layered(1000, 100, 25, 10, 15, [](double) {
    return std::pair{0.0, 0.0};
  }));
  const ParcelResult r = parcel_trace(env, define_parcel(env, ParcelKind::surface()));
  for (double f : {r.lfc_pres, r.el_pres, r.el_hght, r.mpl_pres, r.cap_strength, r.li_max}) {
    EXPECT_TRUE(std::isnan(f));
  }
}

TEST(ParcelTrace, LfcAndElAtOneLevelLeaveLiMaxAt9999) {
  // The 950 and 900 hPa levels share one height, and the parcel's LCL (about 916 hPa) lies
  // between them, so the first moist layer has no thickness: its energy is exactly 0, as is
  // the one before it. A hot 950 hPa level keeps the parcel cooler than its surroundings at
  // the LCL; it is warmer from 900 hPa up, so the LFC is found by the upward search (which
  // resets the tracked lifted index) and the equilibrium level step runs at the same level:
  // li_max is 9999. Above, the parcel stays buoyant, so no later equilibrium level replaces it.
  testing::Columns c;
  for (double p = 1000; p >= 300; p -= 50) {
    c.pres.push_back(p);
    c.hght.push_back(8000 * std::log(1000 / (p == 950 ? 900 : p)));
    const double t = p == 1000 ? 30 : p == 950 ? 42 : moist_lift(916, 22.5, p) - 5;
    c.tmpc.push_back(t);
    c.dwpc.push_back(p == 1000 ? 24 : p == 950 ? 25 : t - 15);
  }
  const ParcelEnvironment env = env_of(c);
  const ParcelResult r = parcel_trace(env, user(1000, 30, 24));
  ASSERT_GT(r.lcl_pres, 900.0);
  ASSERT_LT(r.lcl_pres, 950.0);
  EXPECT_EQ(r.li_max, 9999.0);
  EXPECT_FALSE(std::isnan(r.lfc_pres));
  EXPECT_GE(r.cap_strength, 0.0);  // taken by the upward search
}

TEST(ParcelTrace, SumsRunContinuouslyToTheLayerTop) {
  // CAPE and CIN summed to a top are the whole layer up to it: moving the top across a level
  // moves them by a sliver, not by a layer. Regression: the last full layer below the top was
  // taken out of the sums, so a top just below a level lost the layer beneath that level.
  const ParcelEnvironment env = env_of(unstable(30));
  const ParcelStart sfc = define_parcel(env, ParcelKind::surface());
  for (auto lift : {&parcel_trace, &parcel_cape}) {
    for (double level : {850.0, 600.0, 400.0}) {
      SCOPED_TRACE(level);
      const ParcelResult below = lift(env, sfc, std::nullopt, level + 1e-3);
      const ParcelResult at = lift(env, sfc, std::nullopt, level);
      const ParcelResult above = lift(env, sfc, std::nullopt, level - 1e-3);
      EXPECT_NEAR(below.cape, at.cape, 0.05);
      EXPECT_NEAR(above.cape, at.cape, 0.05);
      EXPECT_NEAR(below.cin, at.cin, 0.05);
      EXPECT_NEAR(above.cin, at.cin, 0.05);
      // And the top halfway to the next level holds about half that layer's energy.
      const ParcelResult next = lift(env, sfc, std::nullopt, level - 25.0);
      const ParcelResult half = lift(env, sfc, std::nullopt, level - 12.5);
      EXPECT_NEAR(half.cape - at.cape, 0.5 * (next.cape - at.cape), 0.1 * (next.cape - at.cape));
    }
  }
}

TEST(ParcelCape, MatchesTheTraceAndChecksItsBounds) {
  for_each_peer_parcel([](const ParcelEnvironment& env, const ParcelStart& start, const PeerParcel&) {
    const ParcelResult t = parcel_trace(env, start);
    const ParcelResult f = parcel_cape(env, start);
    // parcel_cape starts its moist walk at the LCL temperature itself, parcel_trace at the
    // moist lift from the LCL to the LCL, which the iteration hands back a few 1e-4 K off;
    // as the moist lift stops on a 0.1 K correction, the two parcels can then stop a pass
    // apart at some later level: within 0.1 %.
    EXPECT_NEAR(f.cape, t.cape, 1e-3 * t.cape + 0.01);
    if (t.cape >= 1.0) {
      EXPECT_NEAR(f.cin, t.cin, 1e-3 * -t.cin + 0.01);
    }
    EXPECT_TRUE(f.trace_pres.empty());
    EXPECT_TRUE(std::isnan(f.lcl_pres));
    EXPECT_TRUE(std::isnan(f.el_pres));
  });
  // A top above the sounding: parcel_cape refuses it, parcel_trace still sums.
  const ParcelEnvironment env = env_of(unstable(30));
  const ParcelStart sfc = define_parcel(env, ParcelKind::surface());
  EXPECT_TRUE(std::isnan(parcel_cape(env, sfc, std::nullopt, 50.0).cape));
  EXPECT_FALSE(std::isnan(parcel_trace(env, sfc, std::nullopt, 50.0).cape));
}

}  // namespace
}  // namespace velmor::sounding

namespace velmor::sounding {
namespace {

// A long column (2,000 levels with repeated pressures) searched and walked: every lookup finds
// the same bracketing pair, so the parcels, the downdraft and the height lookups agree exactly.
TEST(LongColumns, SearchedLookupsEqualTheWalk) {
  testing::Columns c = testing::layered(1000, 100, 0.45, 30, 4, [](double z) { return std::pair{z / 400, 5.0}; });
  for (std::size_t i = 0; i < c.pres.size(); ++i) c.tmpc[i] -= 0.3 * std::sin(i * 0.05);
  c.pres[700] = c.pres[699];  // a repeated pressure (equal neighbours give the lower level)
  const SoundingProfile searched = testing::make_uv(c);
  ASSERT_TRUE(searched.heights_rise);
  SoundingProfile walked = searched;
  walked.heights_rise = false;
  for (double h = -50; h < 17000; h += 7.3) {
    ASSERT_EQ(std::isnan(pres_at_height(searched, h)), std::isnan(pres_at_height(walked, h))) << h;
    if (!std::isnan(pres_at_height(walked, h))) {
      ASSERT_EQ(pres_at_height(searched, h), pres_at_height(walked, h)) << h;
    }
  }
  ParcelEnvironment fast = new_parcel_environment(c.pres, c.hght, c.tmpc, c.dwpc, 0);
  ASSERT_TRUE(fast.pressures_fall);
  ParcelEnvironment slow = fast;
  slow.pressures_fall = false;
  for (double p = 1001; p > 99; p -= 0.37) {
    const double a = env_interp(fast, fast.vtmp, p), b = env_interp(slow, slow.vtmp, p);
    ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << p;
  }
  EXPECT_EQ(downdraft_cape(fast).dcape, downdraft_cape(slow).dcape);
  for (const ParcelKind& kind : {ParcelKind::surface(), ParcelKind::mixed_layer(100), ParcelKind::most_unstable(300)}) {
    const ParcelResult x = parcel_trace(fast, define_parcel(fast, kind));
    const ParcelResult y = parcel_trace(slow, define_parcel(slow, kind));
    EXPECT_GT(x.cape, 0.0);
    for (const auto& [a, b] : {std::pair{x.cape, y.cape}, std::pair{x.cin, y.cin}, std::pair{x.lfc_hght, y.lfc_hght},
                               std::pair{x.el_hght, y.el_hght}, std::pair{x.li_500, y.li_500}}) {
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " " << b;
    }
    EXPECT_EQ(x.trace_vtmp, y.trace_vtmp);
  }
}

}  // namespace
}  // namespace velmor::sounding
