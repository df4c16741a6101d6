// Below-ground levels never enter a column: a model column over high ground (its isobaric
// levels below the surface filled as pressure-level files fill them) gives, through every column
// builder, what the same column gives without those levels, and that agrees with MetPy on the
// levels above the ground. A sea-level column keeps every level.
#include "velmor/calc/ground.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/grids/derived.hpp"
#include "velmor/calc/grids/severe.hpp"
#include "velmor/calc/wind.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

#include "../../fixtures/calc/ground_columns.inc"

double rel(double ours, double theirs) { return std::fabs(ours - theirs) / std::fabs(theirs); }

// A one-point grid of the column's levels; `above_only` keeps only those above the ground.
struct OnePoint {
  std::vector<double> p, t, q, h, u, v, psfc, t2, q2, u10, v10;
  std::size_t nz = 0;

  OnePoint(const GroundColumn& c, bool above_only)
      : psfc{c.psfc_pa}, t2{c.t2_k}, q2{c.q2_kgkg}, u10{c.u10_ms}, v10{c.v10_ms} {
    for (std::size_t k = 0; k < c.p_pa.size(); ++k) {
      if (above_only && !(c.p_pa[k] < c.psfc_pa)) continue;
      p.push_back(c.p_pa[k]);
      t.push_back(c.t_c[k]);
      q.push_back(c.q_kgkg[k]);
      h.push_back(c.h_agl_m[k]);
      u.push_back(c.u_ms[k]);
      v.push_back(c.v_ms[k]);
    }
    nz = p.size();
  }
  VolumeInputs volume() const { return {p, t, q, h, u, v, nz}; }
  SurfaceInputs surface() const { return {psfc, t2, q2, u10, v10}; }
  WindVolumeInputs wind(bool with_ground) const {
    WindVolumeInputs w{u, v, h, 1, 1, nz};
    if (with_ground) w.pressure_pa = p, w.psfc_pa = psfc;
    return w;
  }
};

void expect_same(double a, double b, const char* what) {
  EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << what << ": " << a << " vs " << b;
}

TEST(BelowGround, ColumnBuildersStartAtTheGround) {
  for (const GroundColumn& c : ground_columns()) {
    SCOPED_TRACE(c.name);
    const OnePoint all(c, false), above(c, true);
    const bool high = std::string(c.name) != "sea_level";
    EXPECT_EQ(all.nz > above.nz, high);

    // CAPE/CIN/LCL/LFC of every parcel, gridded and by the column kernel (hPa and degC).
    for (const char* kind : {"sb", "ml", "mu"}) {
      SCOPED_TRACE(kind);
      const auto g = compute_cape_cin(1, 1, all.volume(), all.surface(), kind, std::nullopt);
      const auto want = compute_cape_cin(1, 1, above.volume(), above.surface(), kind, std::nullopt);
      ASSERT_TRUE(g && want);
      expect_same(g->cape_jkg[0], want->cape_jkg[0], "cape");
      expect_same(g->cin_jkg[0], want->cin_jkg[0], "cin");
      expect_same(g->lcl_height_m[0], want->lcl_height_m[0], "lcl");
      expect_same(g->lfc_height_m[0], want->lfc_height_m[0], "lfc");
      if (std::string(kind) == "ml") {
        EXPECT_LT(rel(g->lcl_height_m[0], c.ml_lcl_m), 0.10);
      }
      std::vector<double> p_hpa, td;
      for (std::size_t k = 0; k < all.nz; ++k) {
        p_hpa.push_back(all.p[k] / 100.0);
        td.push_back(dewpoint_from_mixing_ratio(p_hpa.back(), all.q[k], 1e-10));
      }
      std::vector<double> p_above(p_hpa.end() - above.nz, p_hpa.end()), td_above(td.end() - above.nz, td.end());
      const double tdsfc = dewpoint_from_mixing_ratio(c.psfc_pa / 100.0, c.q2_kgkg, 1e-10);
      const CapeCinResult col = cape_cin_profile(p_hpa, all.t, td, all.h, c.psfc_pa / 100.0, c.t2_k - 273.15, tdsfc,
                                                 cape_parcel_kind(kind), 100.0, 300.0, std::nullopt);
      const CapeCinResult col_want =
          cape_cin_profile(p_above, above.t, td_above, above.h, c.psfc_pa / 100.0, c.t2_k - 273.15, tdsfc,
                           cape_parcel_kind(kind), 100.0, 300.0, std::nullopt);
      expect_same(col.cape_jkg, col_want.cape_jkg, "column cape");
      expect_same(col.cin_jkg, col_want.cin_jkg, "column cin");
      expect_same(col.lcl_height_m, col_want.lcl_height_m, "column lcl");
    }

    // Downdraft CAPE: the method differs from MetPy's (approximate theta-e, the parcel from the
    // level of its minimum), within 30 % on the same levels; the levels under the ground made it
    // several times this over high ground.
    const auto dcape = compute_dcape(1, 1, all.volume(), all.surface());
    const auto dcape_want = compute_dcape(1, 1, above.volume(), above.surface());
    ASSERT_TRUE(dcape && dcape_want);
    expect_same(dcape->front(), dcape_want->front(), "dcape");
    EXPECT_LT(rel(dcape->front(), c.dcape_jkg), 0.30);

    const auto lapse = compute_lapse_rate_0_3km(1, 1, all.volume(), all.surface());
    const auto lapse_want = compute_lapse_rate_0_3km(1, 1, above.volume(), above.surface());
    ASSERT_TRUE(lapse && lapse_want);
    expect_same(lapse->front(), lapse_want->front(), "lapse rate");

    // Helicity and shear start at the lowest level above the ground.
    const std::vector<double> lat{40.0};
    for (const bool srh : {true, false}) {
      const auto with_ground = srh ? compute_srh_0_1km(all.wind(true), lat) : compute_bulk_shear_0_1km(all.wind(true));
      const auto want = srh ? compute_srh_0_1km(above.wind(false), lat) : compute_bulk_shear_0_1km(above.wind(false));
      const auto unaware = srh ? compute_srh_0_1km(all.wind(false), lat) : compute_bulk_shear_0_1km(all.wind(false));
      ASSERT_TRUE(with_ground && want && unaware);
      expect_same(with_ground->front(), want->front(), srh ? "srh" : "shear");
      EXPECT_EQ(unaware->front() != want->front(), high) << "the fixture's below-ground winds do matter";
    }
    const auto shear = compute_bulk_shear_0_1km(all.wind(true));
    EXPECT_LT(rel(shear->front(), c.shear_1km_ms), 0.02);
    EXPECT_NEAR(helicity_to_depth(above.h, above.u, above.v, 1000.0, {c.storm[0], c.storm[1]}), c.srh_1km_m2s2,
                0.02 * std::fabs(c.srh_1km_m2s2) + 1.0);
    const WindGround ground{all.p, all.psfc};
    const auto both = wind::srh_and_shear_grid(all.u, all.v, all.h, 1, 1, all.nz, ground);
    const auto both_want = wind::srh_and_shear_grid(above.u, above.v, above.h, 1, 1, above.nz);
    expect_same(both.srh_0_1km_m2s2[0], both_want.srh_0_1km_m2s2[0], "srh 0-1 km");
    expect_same(both.srh_0_3km_m2s2[0], both_want.srh_0_3km_m2s2[0], "srh 0-3 km");
    expect_same(both.shear_0_6km_ms[0], both_want.shear_0_6km_ms[0], "shear 0-6 km");
  }
}

TEST(BelowGround, RuleOfOneLevel) {
  const struct {
    double p, h;
    bool below;
  } cases[] = {
      {80000, 150, false},   // above the ground
      {90000, 0, true},      // under the surface pressure and at 0 m
      {82000, 1, true},      // at the surface pressure itself
      {81000, 0, true},      // above by pressure, not by height
      {kNaN, 100, false},    // NaN decides nothing: the level is kept and its NaN passed on
      {80000, kNaN, false},  //
  };
  for (const auto& c : cases) EXPECT_EQ(below_ground(c.p, c.h, 82000, 0), c.below) << c.p << " " << c.h;
}

}  // namespace
}  // namespace velmor::calc
