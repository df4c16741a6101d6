#include "velmor/sounding/params/inflow.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"
#include "velmor/sounding/params/downdraft.hpp"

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
    if (!c.layer) {
      EXPECT_TRUE(std::isnan(ptop));
    }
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

// The search as written before the liftings stopped early: every parcel lifted through the
// whole column.
std::pair<double, double> fully_lifted_layer(const ParcelEnvironment& env, const ParcelResult& mu) {
  const auto lift = [&](std::size_t i) {
    return parcel_cape(env, define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i])));
  };
  const auto usable = [&](std::size_t i) { return !std::isnan(env.tmpc[i]) && !std::isnan(env.dwpc[i]); };
  if (!(mu.cape >= 100 && mu.cin > -250) || mu.cape == 0.0) return {kNaN, kNaN};
  std::size_t i = env.sfc;
  while (i < env.top && !(usable(i) && lift(i).cape >= 100 && lift(i).cin > -250)) ++i;
  if (i >= env.top) return {kNaN, kNaN};
  for (std::size_t j = i + 1; j < env.top; ++j) {
    if (!usable(j)) continue;
    const ParcelResult r = lift(j);
    if (r.cape >= 100 && r.cin > -250) continue;
    std::size_t k = j - 1;
    while (k > i && !usable(k)) --k;
    return {env.pres[i], std::min(env.pres[i], env.pres[k])};
  }
  return {env.pres[i], kNaN};
}

// A real sounding resampled in ln p to one-second radiosonde densities.
ParcelEnvironment resampled(const ParcelEnvironment& coarse, std::size_t levels) {
  std::vector<double> p, z, t, td;
  const double top = coarse.pres[coarse.top];
  for (std::size_t i = 0; i < levels; ++i) {
    const double q = coarse.pres[0] * std::pow(top / coarse.pres[0], double(i) / double(levels - 1));
    p.push_back(q);
    z.push_back(env_interp(coarse, coarse.hght, q));
    t.push_back(env_interp(coarse, coarse.tmpc, q));
    td.push_back(env_interp(coarse, coarse.dwpc, q));
  }
  return new_parcel_environment(p, z, t, td, 0);
}

// A lifting that stops once the bounds are settled says whether the parcel meets both bounds,
// and whether it fails one, as the whole lifting does, for the parcel of every level of the peer soundings and of a
// dense column, and for bounds at which it stops at once, at 500 hPa or never (a bound of no CAPE).
TEST(ParcelCapeAgainst, AnswersTheBoundsAsTheWholeLifting) {
  std::vector<ParcelEnvironment> envs;
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    envs.push_back(new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0));
  }
  envs.push_back(resampled(peer_env("plains_severe"), 700));
  const std::pair<double, double> bounds[] = {{100, -250}, {1000, -50}, {1, -1}, {0, -250}, {-1, -250}};
  for (const ParcelEnvironment& env : envs) {
    for (std::size_t i = env.sfc; i < env.top; ++i) {
      const ParcelStart start = define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i]));
      const ParcelResult whole = parcel_cape(env, start);
      for (const auto& [cape, cin] : bounds) {
        const ParcelResult r = parcel_cape_against(env, start, cape, cin);
        SCOPED_TRACE(::testing::Message() << env.size() << " levels, level " << i << ", bounds " << cape << " " << cin);
        EXPECT_EQ(r.cape >= cape && r.cin > cin, whole.cape >= cape && whole.cin > cin);
        EXPECT_EQ(r.cape < cape || r.cin <= cin, whole.cape < cape || whole.cin <= cin);
      }
    }
  }
}

// In dense columns the layer is the one the whole liftings find, and its search walks at most
// the levels below 500 hPa for each parcel it lifts (the parcels of the layer settle there) and
// the column once for the parcel above it, not the whole column for every parcel.
TEST(EffectiveInflowLayer, DenseColumnsLiftOnlyAsFarAsTheBoundsNeed) {
  const ParcelEnvironment coarse = peer_env("plains_severe");
  for (const std::size_t levels : {1000, 4000}) {
    SCOPED_TRACE(levels);
    const ParcelEnvironment env = resampled(coarse, levels);
    const ParcelResult mu = parcel_cape(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
    detail::lifted_levels = 0;
    const auto layer = effective_inflow_layer(env, 100, -250, &mu);
    const std::size_t walked = detail::lifted_levels;
    ASSERT_FALSE(std::isnan(layer.second));
    EXPECT_EQ(layer, fully_lifted_layer(env, mu));
    std::size_t lifts = 1, below_500 = 0;  // the layer's levels and the one above it
    for (std::size_t i = 0; i < levels; ++i) {
      lifts += env.pres[i] >= layer.second;
      below_500 += env.pres[i] > 500.0;
    }
    EXPECT_GT(lifts, levels / 20);
    EXPECT_LE(walked, lifts * below_500 + levels);
  }
}

// The same column with its levels dense below 650 hPa only (a one-second ascent thinned above,
// the shape that costs a level-by-level search the most), `low` levels there and 40 above.
ParcelEnvironment dense_low(const ParcelEnvironment& coarse, std::size_t low) {
  std::vector<double> p, z, t, td;
  const double top = coarse.pres[coarse.top];
  const auto add = [&](double q) {
    p.push_back(q);
    z.push_back(env_interp(coarse, coarse.hght, q));
    t.push_back(env_interp(coarse, coarse.tmpc, q));
    td.push_back(env_interp(coarse, coarse.dwpc, q));
  };
  for (std::size_t i = 0; i < low; ++i) add(coarse.pres[0] * std::pow(650.0 / coarse.pres[0], double(i) / double(low)));
  for (std::size_t i = 0; i < 40; ++i) add(650.0 * std::pow(top / 650.0, double(i) / 39.0));
  return new_parcel_environment(p, z, t, td, 0);
}

// The bracketed test answers as the lifting does, for the parcel of every level below 500 hPa
// of the peer soundings, of dense columns of both shapes, of a dense column whose heights fall
// once (no bracket holds there: every parcel is walked) and for bounds it settles at once, at
// 500 hPa or never. In the dense columns most parcels are settled by the brackets.
TEST(BoundsTest, AnswersAsTheLiftingOnEveryColumnShape) {
  std::vector<std::pair<std::string, ParcelEnvironment>> envs;
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    envs.emplace_back(s.name, new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0));
  }
  const ParcelEnvironment coarse = peer_env("plains_severe");
  envs.emplace_back("even 1500", resampled(coarse, 1500));
  envs.emplace_back("dense low 1500", dense_low(coarse, 1500));
  ParcelEnvironment falling = resampled(coarse, 1500);
  falling.hght[700] = falling.hght[699] - 1.0;
  envs.emplace_back("a height falls", falling);
  const std::pair<double, double> bounds[] = {{100, -250}, {1000, -50}, {1, -1}, {0, -250}};
  for (const auto& [name, env] : envs) {
    std::vector<std::size_t> levels;
    std::vector<ParcelResult> whole;
    for (std::size_t i = env.sfc; i < env.top && env.pres[i] > 500.0; i += env.size() > 1000 ? 3 : 1) {
      levels.push_back(i);
      whole.push_back(parcel_cape(env, define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i]))));
    }
    for (const auto& [cape, cin] : bounds) {
      BoundsTest test(env, cape, cin);
      detail::bracket_levels = 0;
      detail::lifted_levels = 0;
      std::size_t whole_walk = 0;
      for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::size_t i = levels[k];
        SCOPED_TRACE(::testing::Message() << name << ", level " << i << ", bounds " << cape << " " << cin);
        const std::optional<bool> answer =
            test.meets(define_parcel(env, ParcelKind::user(env.pres[i], env.tmpc[i], env.dwpc[i])));
        const ParcelResult& r = whole[k];
        if (std::isnan(r.cape) || std::isnan(r.cin)) {
          EXPECT_FALSE(answer.has_value());
        } else {
          ASSERT_TRUE(answer.has_value());
          EXPECT_EQ(*answer, r.cape >= cape && r.cin > cin);
        }
        whole_walk += env.top - i;
      }
      if (name == std::string("dense low 1500") && cape == 100) {
        // The brackets' levels and the few parcels walked, against a walk of every parcel.
        EXPECT_LT(detail::bracket_levels + detail::lifted_levels, whole_walk / 4);
      }
      if (name == std::string("a height falls")) {
        EXPECT_EQ(detail::bracket_levels, 0u);
      }
    }
  }
}

// The lifting of an analysis (three parcels, the downdraft and the effective inflow layer) on
// dense columns of both shapes reads the saturated adiabat and walks levels about as often as
// the column has levels: doubling the levels at most doubles the steps and a bit, where a search
// lifting every candidate through the column quadruples them. The layer stays the one the whole
// liftings find.
TEST(EffectiveInflowLayer, AnalysisStepsGrowLinearlyWithTheLevels) {
  const ParcelEnvironment coarse = peer_env("plains_severe");
  for (const bool low : {false, true}) {
    std::size_t before = 0;
    for (const std::size_t levels : {1000, 2000, 4000, 8000}) {
      SCOPED_TRACE(::testing::Message() << (low ? "dense low " : "even ") << levels);
      const ParcelEnvironment env = low ? dense_low(coarse, levels) : resampled(coarse, levels);
      detail::adiabat_reads = 0;
      detail::bracket_levels = 0;
      detail::lifted_levels = 0;
      (void)parcel_trace(env, define_parcel(env, ParcelKind::surface()));
      (void)parcel_trace(env, define_parcel(env, ParcelKind::mixed_layer(100.0)));
      const ParcelResult mu = parcel_trace(env, define_parcel(env, ParcelKind::most_unstable(300.0)));
      (void)downdraft_cape(env);
      const auto layer = effective_inflow_layer(env, 100, -250, &mu);
      ASSERT_FALSE(std::isnan(layer.second));
      const std::size_t steps = detail::adiabat_reads + detail::bracket_levels + detail::lifted_levels;
      if (before > 0) {
        EXPECT_LE(steps, before * 23 / 10) << steps << " steps after " << before;
      }
      if (levels == 1000) {
        EXPECT_EQ(layer, fully_lifted_layer(env, mu));
      }
      before = steps;
    }
  }
}

// Equal, or both missing.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(EffectiveInflowLayer, LevelsWithoutTemperatureOnTopEndNothing) {
  // Levels above the last temperature (an archive's placeholder rows at 90 or 50 hPa, a
  // wind-only level at 10 hPa, with a height or without, with or without a dew point) hold
  // nothing a parcel is lifted through: every lifting, the inflow layer and the downdraft are
  // those of the column without them, to the last bit.
  struct Tail {
    const char* name;
    std::vector<std::array<double, 4>> levels;  // p, z (above the top level), t, td
  };
  const Tail tails[] = {
      {"pressure only at 90 hPa", {{90, kNaN, kNaN, kNaN}}},
      {"pressure and height at 50 hPa", {{50, 4000, kNaN, kNaN}}},
      {"dew point without temperature at 10 hPa", {{10, 14000, kNaN, -90}}},
      {"50, 10 and 1 hPa", {{50, 4000, kNaN, kNaN}, {10, kNaN, kNaN, kNaN}, {1, 30000, kNaN, kNaN}}},
  };
  std::size_t layers = 0;
  for (const PeerParcelSounding& s : peer_parcel_soundings()) {
    const ParcelEnvironment bare = new_parcel_environment(s.p_hpa, s.z_m, s.t_c, s.td_c, 0);
    for (const Tail& tail : tails) {
      SCOPED_TRACE(std::string(s.name) + ", " + tail.name);
      std::vector<double> p = s.p_hpa, z = s.z_m, t = s.t_c, td = s.td_c;
      for (const auto& l : tail.levels) {
        p.push_back(l[0]), z.push_back(s.z_m.back() + l[1]), t.push_back(l[2]), td.push_back(l[3]);
      }
      const ParcelEnvironment env = new_parcel_environment(p, z, t, td, 0);
      ASSERT_EQ(env.size(), bare.size() + tail.levels.size());
      EXPECT_EQ(lifting_top(env), bare.top);
      for (const ParcelKind& kind :
           {ParcelKind::surface(), ParcelKind::mixed_layer(100.0), ParcelKind::most_unstable(300.0)}) {
        SCOPED_TRACE(static_cast<int>(kind.tag));
        const ParcelStart start = define_parcel(env, kind);
        ASSERT_TRUE(same(start.tmpc, define_parcel(bare, kind).tmpc));
        const ParcelResult a = parcel_trace(env, start), b = parcel_trace(bare, start);
        for (auto f : {&ParcelResult::cape, &ParcelResult::cin, &ParcelResult::lfc_pres, &ParcelResult::el_pres,
                       &ParcelResult::el_hght, &ParcelResult::mpl_pres, &ParcelResult::li_500, &ParcelResult::li_300,
                       &ParcelResult::li_max, &ParcelResult::cape_3km, &ParcelResult::cape_m20c}) {
          EXPECT_TRUE(same(a.*f, b.*f)) << a.*f << " " << b.*f;
        }
        EXPECT_FALSE(std::isnan(a.cape));
        const ParcelResult c = parcel_cape(env, start), d = parcel_cape(bare, start);
        EXPECT_TRUE(same(c.cape, d.cape) && same(c.cin, d.cin)) << c.cape << " " << d.cape;
        EXPECT_FALSE(std::isnan(c.cape));
        const ParcelResult e = parcel_cape_against(env, start, 100, -250),
                           f = parcel_cape_against(bare, start, 100, -250);
        EXPECT_TRUE(same(e.cape, f.cape) && same(e.cin, f.cin)) << e.cape << " " << f.cape;
        EXPECT_FALSE(std::isnan(e.cape));
      }
      const auto layer = effective_inflow_layer(env, 100, -250), bare_layer = effective_inflow_layer(bare, 100, -250);
      EXPECT_TRUE(same(layer.first, bare_layer.first) && same(layer.second, bare_layer.second))
          << layer.first << "-" << layer.second << " for " << bare_layer.first << "-" << bare_layer.second;
      layers += !std::isnan(bare_layer.first);
      EXPECT_TRUE(same(downdraft_cape(env).dcape, downdraft_cape(bare).dcape));
    }
  }
  EXPECT_GT(layers, 0u);
}

}  // namespace
}  // namespace velmor::sounding
