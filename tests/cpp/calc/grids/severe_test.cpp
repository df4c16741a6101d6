/*
 * Checks the severe-weather grids: CAPE and CIN, downdraft CAPE, bulk shear, storm-relative
 * helicity, and the composites SCP, STP and EHI. Grids are compared with the column or wind-grid
 * functions on the same data, and selected results with peer values, so that both the handling of
 * the fields and the numbers are covered. The composites run on one-point grids through small
 * helpers, which lets a test vary one term while the others stay at 1. Further cases fix how NaN
 * is treated and which wrong length is reported first.
 */
#include "velmor/calc/grids/severe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model_columns.hpp"
#include "../peer_kinematics.hpp"
#include "../peer_surface.hpp"

namespace velmor::calc {
namespace {

// The model columns and peer values of the calculation tests.
using namespace test;

// The first four columns are plain peer soundings, which the downdraft test relies on; the fifth
// lacks humidity at levels 4 and 30.
std::vector<ModelColumn> cape_columns() {
  const ModelColumn supercell = model_column(sounding("supercell"), "supercell");
  return {supercell, model_column(sounding("capped"), "capped"), model_column(sounding("saturated"), "saturated"),
          model_column(sounding("dry"), "dry"),
          changed(supercell, "NaN humidity", [](ModelColumn& c) { c.q[4] = c.q[30] = kNaN; })};
}

::testing::AssertionResult agree(double grid, double scalar) {
  // Two NaNs count as agreement, for heights that do not exist. A NaN on one side alone fails,
  // because the comparison below is then false.
  if (std::isnan(grid) && std::isnan(scalar)) return ::testing::AssertionSuccess();
  if (std::fabs(grid - scalar) <= 1e-9 * std::fabs(scalar) + 1e-12) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "grid " << grid << " column " << scalar;
}

TEST(ComputeCapeCin, EveryColumnOnBothPressureRoads) {
  const std::vector<ModelColumn> cols = cape_columns();
  for (bool shared : {false, true}) {
    const Volume v = volume_of(cols, shared);
    for (const char* kind : {"sb", "ml", "mu"}) {
      const auto g = compute_cape_cin(cols.size(), 1, v.volume(), v.surface(), kind, std::nullopt);
      ASSERT_TRUE(g.has_value());
      for (std::size_t c = 0; c < cols.size(); ++c) {
        // The expected value is read from the same volume, so with a shared pressure list both
        // sides use that list, even for columns whose own pressures differ.
        const CapeCinResult want = cape_cin_column(v.inputs(cols.size(), 50), c, cape_parcel_kind(kind), std::nullopt);
        const std::string where = cols[c].what + " " + kind + (shared ? " shared" : "");
        EXPECT_TRUE(agree(g->cape_jkg[c], want.cape_jkg)) << where;
        EXPECT_TRUE(agree(g->cin_jkg[c], want.cin_jkg)) << where;
        EXPECT_TRUE(agree(g->lcl_height_m[c], want.lcl_height_m)) << where;
        EXPECT_TRUE(agree(g->lfc_height_m[c], want.lfc_height_m)) << where;
        // As `agree` accepts a pair of NaNs, this line makes sure that CAPE is a real number, also
        // in the column with missing humidity.
        EXPECT_TRUE(std::isfinite(g->cape_jkg[c])) << where;
      }
    }
  }
  // The surface parcel of the peer soundings is MetPy's surface_based_cape_cin (as in the
  // column tests), here through the gridded fields.
  const Volume v = volume_of(cols, false);
  const auto sb = compute_cape_cin(cols.size(), 1, v.volume(), v.surface(), "sb", std::nullopt);
  // Three percent of the peer value is allowed here, unlike the near-exact match between grid and
  // column above.
  EXPECT_NEAR(sb->cape_jkg[0], sounding("supercell").sb_cape, 0.03 * sounding("supercell").sb_cape);
}

TEST(ComputeCapeCin, ParcelTextsAndTopDownLevelLists) {
  const std::vector<ModelColumn> cols = {model_column(sounding("supercell"), "a")};
  const Volume up = volume_of(cols, true);
  const auto sb = compute_cape_cin(1, 1, up.volume(), up.surface(), "sb", std::nullopt);
  // The parcel text is case sensitive, and any of these falls back to the surface parcel: "MU"
  // gives the same CAPE as "sb", not as "mu".
  for (const char* text : {"SB", "mL", "", "MU"}) {
    EXPECT_EQ(compute_cape_cin(1, 1, up.volume(), up.surface(), text, std::nullopt)->cape_jkg, sb->cape_jkg) << text;
  }
  const auto mu = compute_cape_cin(1, 1, up.volume(), up.surface(), "mu", std::nullopt);
  const auto ml = compute_cape_cin(1, 1, up.volume(), up.surface(), "ml", std::nullopt);
  // The three parcels must differ in this sounding, or the equalities above would prove nothing.
  EXPECT_NE(mu->cape_jkg, sb->cape_jkg);
  EXPECT_NE(ml->cape_jkg, sb->cape_jkg);

  const Volume down = volume_of({changed(cols[0], "down", test::reverse_levels)}, true);
  // Confirms that the list really runs top-down, with the highest pressure at the end.
  EXPECT_GT(down.p.back(), down.p.front());
  const auto mu_down = compute_cape_cin(1, 1, down.volume(), down.surface(), "mu", std::nullopt);
  EXPECT_EQ(mu_down->cape_jkg, mu->cape_jkg);
  EXPECT_EQ(mu_down->lfc_height_m, mu->lfc_height_m);
}

TEST(ComputeDcape, SurfaceFirstColumnsAndTheirNaNRules) {
  std::vector<ModelColumn> cols = cape_columns();
  // The column with missing humidity makes way for one with a missing temperature, which takes
  // position 4.
  cols.pop_back();
  cols.push_back(changed(cols[0], "NaN temperature", [](ModelColumn& c) { c.t_c[7] = kNaN; }));
  const Volume v = volume_of(cols, false);
  const auto g = compute_dcape(cols.size(), 1, v.volume(), v.surface());
  ASSERT_TRUE(g.has_value());
  // The surface-first column is the peer sounding itself: the recipe run on MetPy's pieces.
  const char* names[] = {"supercell", "capped", "saturated", "dry"};
  for (std::size_t c = 0; c < 4; ++c) {
    const auto& s = sounding(names[c]);
    // The fixed 2 J/kg serves small values, where 2 percent would be too strict: a peer value of
    // 1000 allows 22, one of 50 allows 3.
    EXPECT_NEAR((*g)[c], s.dcape, 0.02 * s.dcape + 2.0) << names[c];
  }
  // One missing temperature makes the whole result NaN, whereas the CAPE test above gets finite
  // values despite missing humidity.
  EXPECT_TRUE(std::isnan((*g)[4]));

  // One level: two entries with the surface, too few for a descent.
  Volume one = volume_of({cols[0]}, false);
  // The level count and the field lengths are cut together, so that the length check passes and
  // the column itself is what gives NaN.
  one.nz = 1;
  for (auto* f : {&one.p, &one.t, &one.q, &one.h, &one.u, &one.v}) f->resize(1);
  EXPECT_TRUE(std::isnan(compute_dcape(1, 1, one.volume(), one.surface())->front()));

  // A level list is no volume here.
  Volume shared = volume_of(cols, true);
  // Five columns of 50 levels need 250 pressures, and the list has 50.
  EXPECT_EQ(compute_dcape(cols.size(), 1, shared.volume(), shared.surface()).error(),
            CalcError::length_mismatch("pressure_pa", cols.size() * 50, 50));
}

TEST(ShearAndHelicityGrids, AreTheWindGridsAfterTheirChecks) {
  const auto columns = test::real_wind_columns();
  // The first four peer columns, laid out as a 2 by 2 grid with a height for each point.
  const test::WindVolume w = test::wind_volume({columns.begin(), columns.begin() + 4}, 2, false);
  const WindVolumeInputs in{w.u, w.v, w.z, w.nx, w.ny, w.nz};
  EXPECT_EQ(*compute_bulk_shear_0_1km(in), bulk_shear_grid(w.u, w.v, w.z, 2, 2, w.nz, 0.0, 1000.0));
  EXPECT_EQ(*compute_bulk_shear_0_6km(in), bulk_shear_grid(w.u, w.v, w.z, 2, 2, w.nz, 0.0, 6000.0));
  EXPECT_EQ(*compute_srh_0_1km(in, w.lat), srh_grid(w.u, w.v, w.z, w.lat, 2, 2, w.nz, 1000.0));
  EXPECT_EQ(*compute_srh_0_3km(in, w.lat), srh_grid(w.u, w.v, w.z, w.lat, 2, 2, w.nz, 3000.0));
  // The comparison with peer shear shows that the numbers are right, beyond the two grid functions
  // agreeing with each other.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR((*compute_bulk_shear_0_6km(in))[c], columns[c]->shear_6km, 0.02);

  const std::size_t n3 = 4 * w.nz;
  WindVolumeInputs bad = in;
  // first() shortens the view and leaves the data alone, so `in` remains usable for the cases that
  // follow.
  bad.v_3d_ms = bad.v_3d_ms.first(n3 - 1);
  bad.height_agl_3d_m = bad.height_agl_3d_m.first(n3 - 2);
  // The heights are short too, but v is reported because it is checked before them.
  EXPECT_EQ(compute_bulk_shear_0_1km(bad).error(), CalcError::length_mismatch("v_3d_ms", n3, n3 - 1));
  EXPECT_EQ(compute_srh_0_1km(in, std::span(w.lat).first(3)).error(), CalcError::length_mismatch("lat_deg", 4, 3));
  bad = in;
  bad.u_3d_ms = {};
  // The latitudes are empty as well; the wind field is reported first.
  EXPECT_EQ(compute_srh_0_3km(bad, {}).error(), CalcError::length_mismatch("u_3d_ms", n3, 0));
}

// One-point composites.
double scp_of(double cape, double srh, double bwd) {
  const std::vector<double> a = {cape}, b = {srh}, c = {bwd};
  return compute_scp_effective({a, b, c, 1, 1})->front();
}

// The LCL comes second here, as in the inputs of compute_stp_fixed, which is not the order of the
// peer table.
double stp_of(double cape, double lcl, double srh, double shear) {
  const std::vector<double> a = {cape}, b = {lcl}, c = {srh}, d = {shear};
  return compute_stp_fixed({a, b, c, d, 1, 1})->front();
}

double stp_effective_of(double cape, double cin, double lcl, double srh, double shear) {
  const std::vector<double> a = {cape}, b = {cin}, c = {lcl}, d = {srh}, e = {shear};
  return compute_stp_effective({a, b, c, d, e, 1, 1})->front();
}

TEST(Composites, MatchMetpyOnPositiveInputs) {
  // Thompson et al. (2004) SCP and the fixed-layer STP of Thompson et al. (2003), as MetPy has them.
  for (const auto& [cape, srh, shear, lcl, scp, stp] : test::kPeerComposites) {
    // The tolerance is purely relative, so an expected value of 0 would demand an exact match.
    EXPECT_NEAR(scp_of(cape, srh, shear), scp, 1e-12 * scp) << cape << " " << srh << " " << shear;
    EXPECT_NEAR(stp_of(cape, lcl, srh, shear), stp, 1e-12 * stp) << cape << " " << lcl << " " << srh << " " << shear;
  }
}

TEST(Composites, TermsAtTheirEnds) {
  // CAPE 1000 and SRH 50 make the other terms of SCP 1; CAPE 1500, LCL 1000, SRH 150 those of STP.
  for (const auto& [bwd, term] : {std::pair{9.99, 0.0}, {10.0, 0.5}, {15.0, 0.75}, {20.0, 1.0}, {25.0, 1.0}}) {
    // The shear term is 0 below 10 m/s, then the shear over 20, and stays at 1 from 20 m/s on: 15
    // / 20 = 0.75. The step at 10 jumps from 0 straight to 0.5.
    EXPECT_DOUBLE_EQ(scp_of(1000.0, 50.0, bwd), term) << bwd;
  }
  for (const auto& [shear, term] : {std::pair{12.49, 0.0}, {12.5, 0.625}, {29.99, 1.4995}, {30.0, 1.5}, {45.0, 1.5}}) {
    // Here the term is 0 below 12.5 m/s and then the shear over 20, up to 1.5 at 30 m/s: 12.5 / 20
    // = 0.625 and 29.99 / 20 = 1.4995.
    EXPECT_DOUBLE_EQ(stp_of(1500.0, 1000.0, 150.0, shear), term) << shear;
  }
  for (const auto& [lcl, term] : {std::pair{900.0, 1.0}, {1000.0, 1.0}, {1500.0, 0.5}, {2000.0, 0.0}, {2500.0, 0.0}}) {
    // The LCL term is (2000 - LCL) / 1000 within 0..1, so 1500 m gives 0.5. A shear of 20 m/s
    // keeps the shear term at 1.
    EXPECT_DOUBLE_EQ(stp_of(1500.0, lcl, 150.0, 20.0), term) << lcl;
  }
  // Effective STP (Thompson et al. 2012): the CIN term (CIN + 200)/150 within 0..1.
  for (const auto& [cin, term] : {std::pair{-250.0, 0.0}, {-200.0, 0.0}, {-125.0, 0.5}, {-50.0, 1.0}, {0.0, 1.0}}) {
    // For a CIN of -125 the term is 75 / 150 = 0.5; at -250 it would be negative and is held at 0.
    EXPECT_DOUBLE_EQ(stp_effective_of(1500.0, cin, 1000.0, 150.0, 20.0), term) << cin;
  }
}

TEST(Composites, SignsAndNaN) {
  const std::vector<double> cape = {1000.0, -500.0, kNaN, 2000.0}, srh = {-160.0, 200.0, 100.0, kNaN};
  const auto ehi = compute_ehi(4, 1, cape, srh);
  ASSERT_TRUE(ehi.has_value());
  // 1000 * -160 / 160000 = -1, a quotient that is exact in floating point.
  EXPECT_EQ((*ehi)[0], -1.0);  // EHI keeps the sign
  EXPECT_EQ((*ehi)[1], -500.0 * 200.0 / 160000.0);
  // Unlike SCP and STP below, EHI passes a NaN CAPE on.
  EXPECT_TRUE(std::isnan((*ehi)[2]));
  // Negative or NaN CAPE or helicity gives zero SCP and STP; a NaN shear, LCL or CIN gives NaN.
  EXPECT_EQ(scp_of(1000.0, -160.0, 25.0), 0.0);
  EXPECT_EQ(scp_of(-500.0, 200.0, 25.0), 0.0);
  EXPECT_EQ(scp_of(kNaN, 200.0, 25.0), 0.0);
  EXPECT_EQ(stp_of(kNaN, 800.0, 200.0, 25.0), 0.0);
  EXPECT_TRUE(std::isnan(scp_of(1000.0, 200.0, kNaN)));
  EXPECT_TRUE(std::isnan(stp_of(1000.0, kNaN, 200.0, 25.0)));
  EXPECT_TRUE(std::isnan(stp_effective_of(1000.0, kNaN, 800.0, 200.0, 25.0)));

  // SCP and EHI together, each from its own pair of grids.
  const std::vector<double> mucape = {2500.0}, esrh = {250.0}, ebwd = {25.0}, mlcape = {1000.0}, srh3 = {320.0};
  const auto both = compute_scp_and_ehi({mucape, esrh, ebwd, mlcape, srh3, 1, 1});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->scp.front(), scp_of(2500.0, 250.0, 25.0));
  // 1000 * 320 / 160000 = 2. Had EHI taken the pair meant for SCP, the result would be 2500 * 250
  // / 160000, about 3.9.
  EXPECT_EQ(both->ehi.front(), 2.0);
}

TEST(Composites, LengthsInTheirOrder) {
  const std::vector<double> two(2, 1.0), one(1, 1.0);
  EXPECT_EQ(compute_ehi(2, 1, two, one).error(), CalcError::length_mismatch("srh", 2, 1));
  // Both EHI inputs are short, and the CAPE is reported because it is checked first.
  EXPECT_EQ(compute_scp_and_ehi({two, two, two, one, one, 2, 1}).error(),
            CalcError::length_mismatch("ehi_cape_jkg", 2, 1));
  // The LCL and the helicity are both short; the LCL comes first.
  EXPECT_EQ(compute_stp_fixed({two, one, one, two, 2, 1}).error(), CalcError::length_mismatch("lcl_m", 2, 1));
  EXPECT_EQ(compute_scp_effective({two, two, one, 2, 1}).error(),
            CalcError::length_mismatch("effective_bulk_wind_difference_ms", 2, 1));
  EXPECT_EQ(compute_stp_effective({two, two, two, two, one, 2, 1}).error(),
            CalcError::length_mismatch("effective_bulk_wind_difference_ms", 2, 1));
  // With nx = 0 the expected length is 0, so empty inputs are valid and give an empty grid, not an
  // error.
  EXPECT_TRUE(compute_stp_effective({{}, {}, {}, {}, {}, 0, 5})->empty());
}

}  // namespace
}  // namespace velmor::calc
