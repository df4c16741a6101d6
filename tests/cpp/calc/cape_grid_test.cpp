/*
 * Checks the batched CAPE/CIN grid calculation against the scalar column calculation, first as
 * whole grids and then kernel by kernel. The grid tests edit soundings into model columns, pack
 * them into one Volume and pass the same inputs to both paths. The lane tests run the buoyancy,
 * virtual temperature and moist ascent kernels directly on raw arrays, once for each SIMD target.
 * Buoyancy and virtual temperature must match to the bit, while ascents and whole grids are
 * compared through the tolerance in agree.
 */
#include "velmor/calc/cape_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "../simd_targets.hpp"
#include "model_columns.hpp"
#include "peer_soundings.hpp"
#include "velmor/calc/cape_stages.hpp"
#include "velmor/calc/simd_lanes.hpp"

namespace velmor::calc {
namespace {

using test::changed;
using test::kNaN;
using test::mixing_ratio_for;
using test::model_column;
using test::ModelColumn;
using test::PeerSounding;
using test::reverse_levels;
using test::sounding;
using test::Volume;
using test::volume_of;
using velmor::test::for_each_simd_target;

// Equal within 1e-9 relative; both NaN counts as equal, and values that are zero on one side
// (a CIN of no negative layer) must be below 1e-12 on the other.
::testing::AssertionResult agree(double grid, double scalar) {
  // NaN needs its own branch because it fails every comparison. With NaN on one side only, the
  // difference below is NaN too, so the test falls through to the failure.
  if (std::isnan(grid) && std::isnan(scalar)) return ::testing::AssertionSuccess();
  // The relative part scales with the larger magnitude: for a CAPE of 2000 J/kg it allows 2e-6.
  // The added 1e-12 takes over near zero, where a relative bound would demand exact equality.
  if (std::fabs(grid - scalar) <= 1e-9 * std::max(std::fabs(grid), std::fabs(scalar)) + 1e-12) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "grid " << grid << " scalar " << scalar;
}

// The level count comes from the first column, so cols must not be empty and its columns must all
// have that many levels.
void expect_grid_equals_scalar(const std::vector<ModelColumn>& cols, bool shared_pressure) {
  const Volume v = volume_of(cols, shared_pressure);
  const CapeGridInputs in = v.inputs(cols.size(), cols[0].p_pa.size());
  const CapeParcelKind kinds[] = {CapeParcelKind::Surface, CapeParcelKind::MixedLayer, CapeParcelKind::MostUnstable};
  // Each kind runs without a cap and then with one of 7000 m, so the optional limit is compared on
  // both paths.
  for (std::optional<double> cap : {std::optional<double>(), std::optional<double>(7000.0)}) {
    const std::vector<CapeCinGrids> g = cape_cin_grids(in, kinds, cap);
    // The loops below index g by kind, so a wrong size has to stop here. ASSERT leaves only this
    // helper; the calling test carries on.
    ASSERT_EQ(g.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < cols.size(); ++c) {
        const CapeCinResult want = cape_cin_column(in, c, kinds[k], cap);
        const std::string where = cols[c].what + ", kind " + std::to_string(k) + (cap ? ", capped" : "");
        EXPECT_TRUE(agree(g[k].cape_jkg[c], want.cape_jkg)) << where << " CAPE";
        EXPECT_TRUE(agree(g[k].cin_jkg[c], want.cin_jkg)) << where << " CIN";
        EXPECT_TRUE(agree(g[k].lcl_height_m[c], want.lcl_height_m)) << where << " LCL";
        EXPECT_TRUE(agree(g[k].lfc_height_m[c], want.lfc_height_m)) << where << " LFC";
      }
    }
  }
}

// Positions matter: BatchedColumnsEqualTheScalarPath reads column 0 (the plain supercell) and
// column 8 (the same one top-down) by index, so new cases belong at the end.
std::vector<ModelColumn> table_columns() {
  const ModelColumn supercell = model_column(sounding("supercell"), "supercell");
  return {
      supercell,
      model_column(sounding("dry"), "dry, never buoyant"),
      model_column(sounding("capped"), "capped"),
      model_column(sounding("saturated"), "saturated"),
      changed(supercell, "surface inversion",
              [](ModelColumn& c) {
                // The cooling fades with height, 8 K at 2 m and then 6, 4 and 2 K at the first
                // three levels, which leaves the coldest air at the ground.
                c.t2_k -= 8.0;
                for (std::size_t k = 0; k < 3; ++k) c.t_c[k] -= 6.0 - 2.0 * static_cast<double>(k);
              }),
      changed(supercell, "NaN humidity", [](ModelColumn& c) { c.q[3] = c.q[20] = kNaN; }),
      changed(supercell, "NaN temperature", [](ModelColumn& c) { c.t_c[10] = kNaN; }),
      changed(supercell, "NaN 2 m humidity", [](ModelColumn& c) { c.q2 = kNaN; }),
      changed(supercell, "top-down", reverse_levels),
      changed(model_column(sounding("capped"), ""), "capped, top-down", reverse_levels),
  };
}

TEST(CapeCinGrids, BatchedColumnsEqualTheScalarPath) {
  const std::vector<ModelColumn> cols = table_columns();
  for_each_simd_target([&] { expect_grid_equals_scalar(cols, false); });
  // The ordinary columns do have buoyant parcels, so the batched ascent was exercised.
  const Volume v = volume_of(cols, false);
  const CapeGridInputs in = v.inputs(cols.size(), cols[0].p_pa.size());
  // Equality alone would also hold if both paths returned zero or NaN everywhere; these bounds
  // rule that out for both storage orders.
  EXPECT_GT(cape_cin_column(in, 0, CapeParcelKind::Surface, std::nullopt).cape_jkg, 1000.0);
  EXPECT_GT(cape_cin_column(in, 8, CapeParcelKind::MostUnstable, std::nullopt).cape_jkg, 1000.0);
}

TEST(CapeCinGrids, SharedPressureLevelsStoredTopDownEqualTheScalarPath) {
  // One pressure list for every column, stored from the top down.
  std::vector<ModelColumn> cols;
  ModelColumn base = model_column(sounding("supercell"), "supercell");
  for (int i = 0; i < 5; ++i) {
    cols.push_back(changed(base, "shared " + std::to_string(i), [i](ModelColumn& c) {
      // Only temperatures change, since the columns share one pressure list. The 2 m offsets run
      // from -1.5 K (i = 0) to +1.3 K (i = 4), those of the levels from 0 to 1.2 K.
      c.t2_k += 0.7 * i - 1.5;
      for (double& t : c.t_c) t += 0.3 * i;
      reverse_levels(c);
    }));
  }
  expect_grid_equals_scalar(cols, true);
}

TEST(CapeCinGrids, TopDownColumnGivesTheSameResultAsBottomUp) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "up"),
                                         changed(model_column(sounding("supercell"), ""), "down", reverse_levels)};
  const Volume v = volume_of(cols, false);
  const CapeParcelKind kinds[] = {CapeParcelKind::MostUnstable};
  const auto g = cape_cin_grids(v.inputs(2, cols[0].p_pa.size()), kinds, std::nullopt);
  EXPECT_EQ(g[0].cape_jkg[0], g[0].cape_jkg[1]);
  // EXPECT_EQ fails on two NaNs, so this also requires that the parcel has an LFC.
  EXPECT_EQ(g[0].lfc_height_m[0], g[0].lfc_height_m[1]);
}

TEST(CapeCinGrids, WrongLengthsAreRejected) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "a")};
  Volume v = volume_of(cols, false);
  const CapeParcelKind kinds[] = {CapeParcelKind::Surface};
  v.t.pop_back();
  EXPECT_THROW(cape_cin_grids(v.inputs(1, 50), kinds, std::nullopt), std::invalid_argument);
  // Rebuilt so that the short pressure array is the only defect in the second case.
  v = volume_of(cols, false);
  v.p.resize(49);
  EXPECT_THROW(cape_cin_grids(v.inputs(1, 50), kinds, std::nullopt), std::invalid_argument);
  // An empty grid is not an error: there is still one result for the requested kind, holding empty
  // arrays.
  EXPECT_TRUE(cape_cin_grids(CapeGridInputs{}, kinds, std::nullopt)[0].cape_jkg.empty());
}

TEST(VectorLanes, WobusBuoyancyEqualsTheScalarFormulaToTheBit) {
  // Level counts 1, 6, ... 51, so that the last vector is cut at several lengths.
  for_each_simd_target([] {
    for (const auto& s : test::peer_soundings()) {
      detail::CapeEnvironment env;
      // Entry 0 of a sounding is its surface, passed separately after the levels above it.
      env.assign(Column(s.p_hpa).subspan(1), Column(s.t_c).subspan(1), Column(s.td_c).subspan(1),
                 Column(s.z_m).subspan(1), s.p_hpa[0], s.t_c[0], s.td_c[0]);
      for (double thetam : {-20.0, 5.0, 24.0, kNaN}) {
        for (std::size_t n = 1; n <= env.size(); n += 5) {
          std::vector<double> b(n);
          detail::wobus_buoyancy_lanes(n, env.p.data(), env.poisson.data(), env.tv_scan.data(), thetam, b.data());
          for (std::size_t l = 0; l < n; ++l) {
            const double want = detail::wobus_buoyancy_at(env, l, thetam);
            if (std::isnan(want)) {
              EXPECT_TRUE(std::isnan(b[l])) << s.name << " " << thetam << " level " << l;
            } else {
              EXPECT_EQ(b[l], want) << s.name << " " << thetam << " level " << l;
            }
          }
        }
      }
    }
  });
}

TEST(VectorLanes, VirtualTemperatureEqualsTheScalarFormulaToTheBit) {
  for_each_simd_target([] {
    for (const auto& s : test::peer_soundings()) {
      for (std::size_t n : {std::size_t{1}, std::size_t{7}, s.p_hpa.size()}) {
        std::vector<double> tv(n);
        detail::tv_poly_lanes(n, s.p_hpa.data(), s.t_c.data(), s.td_c.data(), tv.data());
        for (std::size_t i = 0; i < n; ++i) {
          // The mixing ratio comes in g/kg and the formula takes kg/kg. There is no NaN branch
          // here, so the soundings must yield finite values.
          const double want = virtual_temperature_poly(s.t_c[i], mixing_ratio_gkg(s.p_hpa[i], s.td_c[i]) / 1000.0);
          EXPECT_EQ(tv[i], want) << s.name << " level " << i;
        }
      }
    }
  });
}

TEST(VectorLanes, BatchedAscentsEqualTheScalarIntegrator) {
  // More jobs than lanes, of different lengths, with an empty one, equal pressures, a downward
  // step and an impossible step among them, so that lanes finish and refill at different times.
  const PeerSounding& s = sounding("supercell");
  std::vector<std::vector<double>> paths;
  // Fourteen suffixes of the sounding, starting at levels 0, 3, ... 39, each three levels shorter
  // than the one before.
  for (std::size_t from = 0; from < 40; from += 3) paths.emplace_back(s.p_hpa.begin() + from, s.p_hpa.end());
  paths.push_back({});
  paths.push_back({850.0, 850.0, 700.0, 700.0, 720.0, 500.0});
  paths.push_back({1000.0, -1e300, 500.0});
  paths.push_back({900.0, 897.0});
  std::vector<std::vector<double>> out(paths.size());
  std::vector<detail::AdiabatJob> jobs;
  for (std::size_t j = 0; j < paths.size(); ++j) {
    out[j].assign(paths[j].size(), -1.0);
    // Jobs hold raw pointers into paths and out, so neither may be resized from here until the
    // last target has run. Start temperatures fall by one degree per job, from 25 to 8 over the 18
    // jobs, so results written to the wrong job show up.
    jobs.push_back({paths[j].data(), paths[j].size(), 25.0 - static_cast<double>(j), out[j].data()});
  }
  for_each_simd_target([&] {
    detail::moist_adiabat_batch(jobs.data(), jobs.size());
    for (std::size_t j = 0; j < paths.size(); ++j) {
      // Must repeat the start temperature given to the job. The empty path yields no levels to
      // compare; it only checks that the batch copes with it.
      const std::vector<double> want = moist_adiabat_temperatures(paths[j], 25.0 - static_cast<double>(j));
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(agree(out[j][i], want[i])) << "job " << j << " level " << i;
      }
    }
  });
}

TEST(DewpointFromMixingRatio, FloorsKeepItFinite) {
  EXPECT_NEAR(dewpoint_from_mixing_ratio(1000.0, mixing_ratio_for(1000.0, 15.0), 0.0), 15.0, 1e-9);
  // A humidity equal to the floor gives the reference that NaN and negative humidities must
  // reproduce exactly.
  const double floor_td = dewpoint_from_mixing_ratio(1000.0, 1e-10, 1e-10);
  EXPECT_EQ(dewpoint_from_mixing_ratio(1000.0, kNaN, 1e-10), floor_td);
  EXPECT_EQ(dewpoint_from_mixing_ratio(1000.0, -1.0, 1e-10), floor_td);
  EXPECT_TRUE(std::isfinite(dewpoint_from_mixing_ratio(1000.0, 0.0, 0.0)));
  // With the humidity floor at zero, the vapour pressure floor of 1e-10 hPa decides: ln(1e-10 /
  // 6.112) is about -24.84, and 243.5 * -24.84 / (17.67 + 24.84) gives about -142 degC.
  EXPECT_LT(dewpoint_from_mixing_ratio(1000.0, 0.0, 0.0), -100.0);
}

}  // namespace
}  // namespace velmor::calc
