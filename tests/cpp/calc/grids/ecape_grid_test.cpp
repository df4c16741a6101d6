/*
 * Holds the gridded ECAPE calculation to the single-column one. grid_columns builds seven model
 * columns, volume_of lays them out as a volume, and expect_column compares each grid value with
 * ecape_column run on the matching peer sounding. The tests address columns by their position in
 * that list, and parcels by an index 0 to 2 that kind_of and kTypes share. Beside the values, the
 * tests cover failed columns, the road with one pressure list for the whole grid, the choice of
 * storm motion and the order of the input checks.
 */
#include "velmor/calc/grids/ecape_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model_columns.hpp"
#include "velmor/calc/ecape.hpp"
#include "velmor/calc/grids/gridded.hpp"

namespace velmor::calc {
namespace {

// The model columns and peer values of the calculation tests.
using namespace test;

// The sounding of a peer column as ecape_column takes it (heights above the ground, Pa, K),
// without the levels listed in `skip`.
struct Sounding {
  // Parallel lists: entry i of each belongs to the same level, so a level is added or left out in
  // all six together.
  std::vector<double> z, p, t, td, u, v;
};

// The indices in `skip` count peer levels, where 0 is the surface.
Sounding sounding_of(const PeerSounding& s, std::vector<std::size_t> skip = {}) {
  Sounding out;
  for (std::size_t i = 0; i < s.p_hpa.size(); ++i) {
    if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
    // Heights are taken from the first peer level, so the surface entry becomes 0 m whatever the
    // station elevation.
    out.z.push_back(s.z_m[i] - s.z_m[0]);
    out.p.push_back(s.p_hpa[i] * 100.0);
    out.t.push_back(s.t_c[i] + 273.15);
    out.td.push_back(s.td_c[i] + 273.15);
    out.u.push_back(s.u_ms[i]);
    out.v.push_back(s.v_ms[i]);
  }
  return out;
}

// What the grid must give for a column with this sounding: ecape_column of each parcel with the
// grid's fixed options and the storm motion named (a given pair, or the grid's own Bunkers
// estimate of the column).
wind::EcapeParcelColumn expected(const Sounding& s, EcapeParcelType type, StormMotionType motion,
                                 const EcapeGridOptions& grid) {
  // These options must match what the grid fixes for itself: a 100 hPa mixed layer and inflow from
  // the ground to 1000 m. If the grid's constants change, these have to change with them.
  EcapeOptions o;
  o.mixed_layer_depth_pa = 10000.0;
  o.inflow_bottom_m = 0.0;
  o.inflow_top_m = 1000.0;
  o.entrainment_rate = grid.entrainment_rate;
  o.pseudoadiabatic = grid.pseudoadiabatic;
  o.parcel_type = type;
  // The motion is worked out here and handed over as a pair, so the comparison also covers the
  // grid's own choice between the left and the right mover.
  o.storm_motion_type = StormMotionType::UserDefined;
  // The Bunkers estimate takes hPa, while the sounding holds Pa.
  std::vector<double> p_hpa;
  for (double p : s.p) p_hpa.push_back(p / 100.0);
  const wind::BunkersMotion m = wind::bunkers_storm_motion(p_hpa, s.u, s.v, s.z);
  // A given pair wins over the estimate. Without one, any motion other than LeftMoving takes the
  // right mover.
  o.storm_u = grid.storm_u.value_or(motion == StormMotionType::LeftMoving ? m.left_u : m.right_u);
  o.storm_v = grid.storm_v.value_or(motion == StormMotionType::LeftMoving ? m.left_v : m.right_v);
  const auto r = ecape_column(s.z, s.p, s.t, s.td, s.u, s.v, o);
  EXPECT_TRUE(r.has_value());
  // EXPECT_TRUE records the failure but goes on, so this return keeps an empty result from being
  // read.
  if (!r) return {};
  // A parcel without an LFC or EL counts as height 0.0, and the last entry is the failure flag, 0
  // for success.
  return {r->ecape, r->ncape, r->cape, r->cin, r->lfc.value_or(0.0), r->el.value_or(0.0), 0};
}

// Index 0 is the surface parcel, 1 the mixed layer, and anything else the most unstable. The order
// must stay that of kTypes, or the grids would be compared with the wrong parcel.
const wind::EcapeParcelGrids& kind_of(const EcapeGridResult& r, std::size_t k) {
  return k == 0 ? r.surface_based : k == 1 ? r.mixed_layer : r.most_unstable;
}

constexpr EcapeParcelType kTypes[] = {EcapeParcelType::SurfaceBased, EcapeParcelType::MixedLayer,
                                      EcapeParcelType::MostUnstable};

// The grid's dew points come back from mixing ratios, so they differ from the sounding's in the
// last bits; ECAPE follows them smoothly.
void expect_column(const EcapeGridResult& r, std::size_t c, const Sounding& s, StormMotionType motion,
                   const EcapeGridOptions& o, const std::string& what) {
  for (std::size_t k = 0; k < 3; ++k) {
    const wind::EcapeParcelColumn want = expected(s, kTypes[k], motion, o);
    const wind::EcapeParcelGrids& g = kind_of(r, k);
    const std::string where = what + ", parcel " + std::to_string(k);
    // Both arrays list the values in the same order, so the number in a failure message names the
    // value: 0 is ECAPE, 3 is CIN, 5 is the EL.
    const double got[] = {g.ecape[c], g.ncape[c], g.cape[c], g.cin[c], g.lfc[c], g.el[c]};
    const double exp[] = {want.ecape, want.ncape, want.cape, want.cin, want.lfc, want.el};
    for (std::size_t f = 0; f < 6; ++f) {
      // The relative part scales with the value and the absolute part serves expected zeros: an
      // expected 2000 allows a difference of 0.002001, an expected 0 allows 0.000001.
      EXPECT_NEAR(got[f], exp[f], 1e-6 * std::fabs(exp[f]) + 1e-6) << where << ", value " << f;
    }
    EXPECT_EQ(g.failed[c], 0) << where;
  }
}

// A failed column has NaN in all six values and the flag 1, for each of the three parcels.
void expect_failed(const EcapeGridResult& r, std::size_t c, const std::string& what) {
  for (std::size_t k = 0; k < 3; ++k) {
    const wind::EcapeParcelGrids& g = kind_of(r, k);
    for (const std::vector<double>* f : {&g.ecape, &g.ncape, &g.cape, &g.cin, &g.lfc, &g.el}) {
      EXPECT_TRUE(std::isnan((*f)[c])) << what << ", parcel " << k;
    }
    EXPECT_EQ(g.failed[c], 1) << what << ", parcel " << k;
  }
}

// Warming with height and dry: no parcel is ever buoyant. No level lies within 100 hPa of the
// ground, so the mixed layer is the surface air too.
ModelColumn stable_column() {
  // The surface values continue the profiles below to z = 0: 100000 Pa, 285 K, and a wind of 5 and
  // 2 m/s.
  ModelColumn c{"stable", {}, {}, {}, {}, {}, {}, 100000.0, 285.0, 0.001, 5.0, 2.0};
  // Fifty levels, as the peer columns have, since one nz serves the whole volume. They run from
  // 1500 m to 11300 m.
  for (std::size_t k = 0; k < 50; ++k) {
    const double z = 1500.0 + 200.0 * static_cast<double>(k);
    // The lowest level, at 1500 m, comes to about 82900 Pa, some 171 hPa less than at the ground.
    const double p = 100000.0 * std::exp(-z / 8000.0);
    c.p_pa.push_back(p);
    // The levels hold Celsius while the surface holds kelvin. The air warms by 2 K per km: 288 K,
    // or 14.85 C, at 1500 m.
    c.t_c.push_back(285.0 + 0.002 * z - 273.15);
    c.q.push_back(test::mixing_ratio_for(p / 100.0, -30.0));
    c.h.push_back(z);
    c.u.push_back(5.0 + z / 1000.0);
    c.v.push_back(2.0);
  }
  return c;
}

// The order is fixed, as the tests use the positions: 0 supercell, 1 capped, 2 saturated, 3
// stable, 4 below ground, 5 NaN temperature, 6 top-down. New columns belong at the end.
std::vector<ModelColumn> grid_columns() {
  const ModelColumn supercell = model_column(sounding("supercell"), "supercell");
  return {
      supercell,
      model_column(sounding("capped"), "capped"),
      model_column(sounding("saturated"), "saturated"),
      stable_column(),
      changed(supercell, "below ground",
              [](ModelColumn& c) {
                // Height and pressure both place the level under the ground: level 0 gets -10 m
                // and 100 Pa more than the surface, level 1 gets -11 m and 200 Pa more.
                for (std::size_t k = 0; k < c.h.size(); ++k) {
                  c.h[k] = -10.0 - static_cast<double>(k);
                  c.p_pa[k] = c.psfc_pa + 100.0 * static_cast<double>(k + 1);
                }
              }),
      changed(supercell, "NaN temperature", [](ModelColumn& c) { c.t_c[10] = kNaN; }),
      changed(supercell, "top-down", test::reverse_levels),
  };
}

// Columns 3 and 4 have no peer sounding to compare with and are left to the next test.
TEST(EcapeGrid, EveryColumnIsTheSingleColumnEcapeOfItsSounding) {
  const std::vector<ModelColumn> cols = grid_columns();
  const Volume v = volume_of(cols, false);
  for (const EcapeGridOptions& o :
       {EcapeGridOptions{}, EcapeGridOptions{"Bunkers-LM", 2e-4, false, std::nullopt, std::nullopt}}) {
    const auto r = ecape_grid(v.ecape(), o);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The default options name another text than this one, so they are compared with the right
    // mover.
    const StormMotionType motion =
        o.storm_motion_type == "Bunkers-LM" ? StormMotionType::LeftMoving : StormMotionType::RightMoving;
    expect_column(*r, 0, sounding_of(sounding("supercell")), motion, o, "supercell");
    expect_column(*r, 1, sounding_of(sounding("capped")), motion, o, "capped");
    expect_column(*r, 2, sounding_of(sounding("saturated")), motion, o, "saturated");
    // Model level 10 is peer level 11, because the peer list starts with the surface. The grid
    // must drop that level and still succeed.
    expect_column(*r, 5, sounding_of(sounding("supercell"), {11}), motion, o, "NaN temperature level skipped");
    // Read from the top down, the column is the same sounding to the bit.
    for (std::size_t k = 0; k < 3; ++k) {
      const wind::EcapeParcelGrids& g = kind_of(*r, k);
      EXPECT_EQ(g.ecape[6], g.ecape[0]);
      EXPECT_EQ(g.cape[6], g.cape[0]);
      EXPECT_EQ(g.el[6], g.el[0]);
    }
    // Agreement alone would also hold if both sides were zero, so one column must show real ECAPE.
    EXPECT_GT(r->surface_based.ecape[0], 500.0);
  }
}

TEST(EcapeGrid, StableColumnsSucceedWithZerosAndFailedColumnsAreNaN) {
  const std::vector<ModelColumn> cols = grid_columns();
  const Volume v = volume_of(cols, false);
  const auto r = ecape_grid(v.ecape(), {});
  ASSERT_TRUE(r.has_value());
  for (std::size_t k = 0; k < 3; ++k) {
    const wind::EcapeParcelGrids& g = kind_of(*r, k);
    // Zero with a clear flag means a parcel without buoyancy, which is a valid answer; NaN would
    // fail this comparison.
    EXPECT_EQ(g.ecape[3], 0.0) << k;
    EXPECT_EQ(g.cape[3], 0.0) << k;
    EXPECT_EQ(g.lfc[3], 0.0) << k;
    EXPECT_EQ(g.el[3], 0.0) << k;
    EXPECT_EQ(g.failed[3], 0) << k;
  }
  // Every level of column 4 lies below the ground: only the surface is left.
  expect_failed(*r, 4, "below ground");
  // One column times three parcels. The exact count also shows that the column with a NaN
  // temperature is not flagged.
  EXPECT_EQ(count_flagged_points(*r), 3u);
}

TEST(EcapeGrid, NoLevelsFailEveryColumnOnBothRoads) {
  const std::vector<ModelColumn> cols = grid_columns();
  Volume v = volume_of(cols, false);
  // The level count and the fields must shrink together: with nz unchanged, the empty fields would
  // be refused for their length before any column was reached.
  v.nz = 0;
  for (auto* f : {&v.p, &v.t, &v.q, &v.h, &v.u, &v.v}) f->clear();
  for (bool levels : {false, true}) {
    const auto r = levels ? ecape_grid_with_levels(v.ecape(), {}) : ecape_grid(v.ecape(), {});
    ASSERT_TRUE(r.has_value()) << r.error();
    for (std::size_t c = 0; c < cols.size(); ++c) expect_failed(*r, c, "column " + std::to_string(c));
    // Each of the seven columns is counted once per parcel, 21 in all.
    EXPECT_EQ(count_flagged_points(*r), 3 * cols.size());
  }
}

TEST(EcapeGrid, SharedLevelsGiveWhatOnePressurePerPointGives) {
  // The same pressures in every column; temperatures differ. Stored bottom-up and top-down.
  const ModelColumn base = model_column(sounding("supercell"), "supercell");
  for (bool top_down : {false, true}) {
    std::vector<ModelColumn> cols;
    for (int i = 0; i < 3; ++i) {
      cols.push_back(changed(base, "", [&](ModelColumn& c) {
        // The 2 m temperature shifts by -1.0, -0.2 and +0.6 K, and the air aloft by 0, 0.4 and 0.8
        // K. Pressure stays untouched, as one list has to fit all three columns.
        c.t2_k += 0.8 * i - 1.0;
        for (double& t : c.t_c) t += 0.4 * i;
        if (top_down) test::reverse_levels(c);
      }));
    }
    const auto shared = ecape_grid_with_levels(volume_of(cols, true).ecape(), {});
    const auto full = ecape_grid(volume_of(cols, false).ecape(), {});
    ASSERT_TRUE(shared.has_value() && full.has_value());
    for (std::size_t k = 0; k < 3; ++k) {
      // The vectors are compared exactly. As NaN is unequal to itself, a NaN in either grid would
      // fail here too.
      EXPECT_EQ(kind_of(*shared, k).ecape, kind_of(*full, k).ecape) << top_down;
      EXPECT_EQ(kind_of(*shared, k).cin, kind_of(*full, k).cin) << top_down;
      EXPECT_EQ(kind_of(*shared, k).failed, kind_of(*full, k).failed) << top_down;
    }
    // Columns 0 and 2 must differ; otherwise a grid that reused one column's temperatures could
    // pass.
    EXPECT_NE(shared->most_unstable.ecape[2], shared->most_unstable.ecape[0]);
  }
}

TEST(EcapeGrid, OneGivenStormMotionServesEveryColumnAndParcel) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "a"),
                                         model_column(sounding("capped"), "b")};
  EcapeGridOptions o;
  o.storm_u = 4.0;
  o.storm_v = -3.0;
  o.storm_motion_type = "mean_wind";  // ignored: the pair is given
  const auto r = ecape_grid(volume_of(cols, false).ecape(), o);
  ASSERT_TRUE(r.has_value());
  // The motion type passed here has no effect on the expected values, since `expected` takes both
  // components from the options.
  expect_column(*r, 0, sounding_of(sounding("supercell")), StormMotionType::UserDefined, o, "supercell");
  expect_column(*r, 1, sounding_of(sounding("capped")), StormMotionType::UserDefined, o, "capped");
}

TEST(EcapeGrid, StormMotionTexts) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "a")};
  const Volume v = volume_of(cols, false);
  const auto right = ecape_grid(v.ecape(), {});
  const auto custom = ecape_grid(v.ecape(), {.storm_motion_type = "custom"});
  // Blanks around the text are ignored.
  const auto left = ecape_grid(v.ecape(), {.storm_motion_type = "  Bunkers-LM "});
  ASSERT_TRUE(right && custom && left);
  EXPECT_EQ(custom->surface_based.ecape, right->surface_based.ecape);  // no pair: the right mover
  EXPECT_NE(left->surface_based.ecape, right->surface_based.ecape);
  // The message repeats the text as it was given, capital letter included.
  const auto north = ecape_grid(v.ecape(), {.storm_motion_type = "North"});
  ASSERT_FALSE(north.has_value());
  EXPECT_EQ(north.error(),
            "unsupported ECAPE storm_motion_type 'North'; expected 'right_moving', 'bunkers_rm', 'left_moving', "
            "'bunkers_lm', or 'mean_wind'");
}

TEST(EcapeGrid, InputChecksInTheirOrder) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "a"), model_column(sounding("dry"), "b")};
  const Volume full = volume_of(cols, false);
  const Volume shared = volume_of(cols, true);
  struct Case {
    const char* what;
    bool levels;
    // Gets the volume and the options, as a case may spoil either one or both.
    std::function<void(Volume&, EcapeGridOptions&)> change;
    const char* message;
  };
  const char* k3d = "ECAPE 3-D inputs must all have length nx*ny*nz";
  const char* k2d = "ECAPE surface inputs must all have length nx*ny";
  const char* kPair = "storm_u and storm_v must either both be provided or both be omitted";
  // Each case starts from valid input. Where two things are wrong at once, the expected message
  // shows which check comes first: volume fields, then surface fields, then the storm motion pair,
  // then its text.
  const std::vector<Case> cases = {
      {"level list of a full volume", true, [&](Volume& v, EcapeGridOptions&) { v.p = full.p; },
       "ECAPE pressure levels input must have length nz"},
      {"level list where a volume is due", false, [&](Volume& v, EcapeGridOptions&) { v.p = shared.p; }, k3d},
      {"short temperature", false, [](Volume& v, EcapeGridOptions&) { v.t.pop_back(); }, k3d},
      {"short v, levels", true, [](Volume& v, EcapeGridOptions&) { v.v.pop_back(); }, k3d},
      {"long 10 m wind", false, [](Volume& v, EcapeGridOptions&) { v.v10.push_back(1.0); }, k2d},
      {"3-D before surface", false,
       [](Volume& v, EcapeGridOptions&) {
         v.q.pop_back();
         v.psfc.pop_back();
       },
       k3d},
      {"storm_u alone, before the motion text", false,
       [](Volume&, EcapeGridOptions& o) {
         o.storm_u = 3.0;
         o.storm_motion_type = "north";
       },
       kPair},
      {"storm_v alone", true, [](Volume&, EcapeGridOptions& o) { o.storm_v = 3.0; }, kPair},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no change carries over into the next.
    Volume v = c.levels ? shared : full;
    EcapeGridOptions o;
    c.change(v, o);
    const auto r = c.levels ? ecape_grid_with_levels(v.ecape(), o) : ecape_grid(v.ecape(), o);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
  // A grid too large to address is refused, not wrapped round.
  Volume v = full;
  EcapeGridInputs in = v.ecape();
  // With 50 levels, 2^62 rows make at least 12.5 times 2^64 points, more than a 64-bit size can
  // hold.
  in.ny = std::size_t{1} << 62;
  EXPECT_EQ(ecape_grid(in, {}).error(), k3d);
}

}  // namespace
}  // namespace velmor::calc
