/*
 * Checks the steps that turn surface and pressure bundles into inputs for derived computations:
 * level slices, heights above ground, grid spacing and the input records. Volumes are flat arrays
 * stored level by level, so cell c of level k sits at k * cells + c, and a length mismatch has to
 * be caught before indexing. Slices come from a matching level if there is one and otherwise from
 * interpolation in a 3-D pressure field. Small hand-made columns give results that can be worked
 * out by hand, while the shared bundles serve the grid and record tests.
 */
#include "velmor/products/derived/compute_inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bundles.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"

namespace velmor::products {
namespace {

using V = std::vector<double>;
// NaN never compares equal, even to itself, so expected NaNs are checked with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Repeats one value across a level's cells. The number of values may differ from the number of
// pressures, which lets a test build a field that is too short.
PressureFields levels(V hpa, V field_per_level, std::size_t cells) {
  PressureFields p;
  p.pressure_levels_hpa = hpa;
  for (double v : field_per_level) p.temperature_c_3d.insert(p.temperature_c_3d.end(), cells, v);
  return p;
}

TEST(DerivedComputeInputs, ExactLevelsMatchWithinAQuarterHectopascalFirstInListOrder) {
  struct Case {
    const char* what;
    V hpa;
    std::optional<double> expected;  // the level's value, or no slice
  };
  // The values equal the level indices, so 3.0 means index 3 was picked. 700.25 is exactly
  // representable, so the limit itself is excluded. In the last case 699.9 and 700.1 both match,
  // and the earlier one wins.
  const std::vector<Case> cases = {
      {"700.2 matches", {1000, 925, 850, 700.2, 500}, 3.0},
      {"700.25 does not", {1000, 925, 850, 700.25, 500}, std::nullopt},
      {"first of two", {1000, 699.9, 700.1, 500, 400}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PressureFields p = levels(c.hpa, {0, 1, 2, 3, 4}, 2);
    const auto s = pressure_level_slice(p, p.temperature_c_3d, 700.0, 2);
    ASSERT_EQ(s.has_value(), c.expected.has_value());
    if (s) {
      EXPECT_EQ(*s, V(2, *c.expected));
    }
  }
  // The matching level's block runs past the field and there is no 3-D pressure: no slice,
  // never a read past the end.
  const PressureFields p = levels({1000, 850, 700}, {0, 1}, 2);
  // Level index 2 with two cells would need elements 4 and 5, but the field holds only elements 0
  // to 3.
  EXPECT_FALSE(pressure_level_slice(p, p.temperature_c_3d, 700.0, 2).has_value());
}

TEST(DerivedComputeInputs, InterpolationInLnPressure) {
  PressureFields p = levels({800, 600}, {10, 20}, 1);
  // Neither 800 nor 600 matches 700, so the slice has to be interpolated, and that needs this
  // field, in Pa while the level list is in hPa.
  p.pressure_3d_pa = V{80000, 60000};
  const auto s = pressure_level_slice(p, p.temperature_c_3d, 700.0, 1);
  ASSERT_TRUE(s.has_value());
  // ln(700/800) / ln(600/800) is about 0.4642, giving 14.64, where interpolation linear in
  // pressure would give 15.
  EXPECT_NEAR((*s)[0], 14.641630654510255, 1e-12);  // numpy: 10 + 10 * log(700/800) / log(600/800)

  // Per cell: equal pressures give the mean, unusable or non-bracketing pairs NaN, the first
  // bracketing pair wins.
  struct Cell {
    const char* what;
    V pressure_hpa;
    V values;
    double expected;
  };
  // For the upward column the fraction is ln(700/600) / ln(800/600), about 0.5358, and 20 - 10 *
  // 0.5358 gives the same 14.64. A NaN value inside the bracketing pair carries into the result,
  // unlike a NaN pressure, which only disqualifies its pair.
  const std::vector<Cell> cells = {
      {"equal pressures", {700, 700, 500}, {1, 3, 9}, 2.0},
      {"NaN pressures", {kNaN, kNaN, kNaN}, {1, 2, 3}, kNaN},
      {"zero and negative", {0, -700, 0}, {1, 2, 3}, kNaN},
      {"outside all pairs", {600, 500, 400}, {1, 2, 3}, kNaN},
      {"skips a bad pair", {kNaN, 800, 600}, {0, 10, 20}, 14.641630654510255},
      {"upward order too", {600, 800, 900}, {20, 10, 0}, 14.641630654510255},
      {"NaN value passes", {800, 600, 500}, {kNaN, 20, 30}, kNaN},
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.what);
    V p3;
    for (double h : c.pressure_hpa) p3.push_back(h * 100.0);
    // The column is in Pa but the target stays in hPa, with its natural logarithm passed beside
    // it; the two must agree.
    const double got = interpolate_in_ln_p(p3, c.values, 3, 1, 0, 700.0, std::log(700.0));
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_NEAR(got, c.expected, 1e-12);
    }
  }
  // One level makes no pair, so the result is NaN even though its pressure equals the target.
  EXPECT_TRUE(std::isnan(interpolate_in_ln_p(V{70000}, V{1}, 1, 1, 0, 700.0, std::log(700.0))));
  // A field or 3-D pressure of another length: no slice.
  PressureFields bad = p;
  bad.pressure_3d_pa = V{80000};
  EXPECT_FALSE(pressure_level_slice(bad, bad.temperature_c_3d, 700.0, 1).has_value());
}

TEST(DerivedComputeInputs, HeightAboveGroundRisesAtLeastOneMetreALevel) {
  struct Case {
    V gh;
    double orog;
    V expected;
  };
  // In the first column 90 - 50 = 40 lies below the previous 50, so it is raised to 50 + 1 = 51.
  // In the second, 20 - 30 is negative and becomes 0, the NaN height takes 0 + 1, and 10 - 30
  // becomes 2.
  for (const Case& c : {Case{{100, 90, 500}, 50, {50, 51, 450}}, Case{{20, kNaN, 10}, 30, {0, 1, 2}}}) {
    SurfaceFields s;
    s.nx = s.ny = 1;
    s.orog_m = {c.orog};
    PressureFields p;
    p.pressure_levels_hpa = {1000, 900, 800};
    p.gh_m_3d = c.gh;
    EXPECT_EQ(height_agl_from_geopotential(s, p, 1, 1, 1, 1, 3), c.expected);
    EXPECT_TRUE(height_inputs_fit(s, p, 1));
    // Two heights for three levels no longer fit.
    p.gh_m_3d.pop_back();
    EXPECT_FALSE(height_inputs_fit(s, p, 1));
  }
}

TEST(DerivedComputeInputs, MeanGridSpacing) {
  const SurfaceFields grid = test::surface_bundle(4, 3);
  const auto spacing = mean_grid_spacing(grid);
  ASSERT_TRUE(spacing.has_value());
  EXPECT_NEAR(spacing->second, 27798.73, 0.005);  // numpy: 6371000 * deg2rad(0.25)
  // Along the rows the mean of the three rows' spacings, each R cos(lat) dlon to first order.
  const V rows = row_grid_spacing(grid);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(spacing->first, (rows[0] + rows[1] + rows[2]) / 3.0, 1e-9);
  EXPECT_NEAR(rows[0], 27798.73 * std::cos(40.0 * M_PI / 180.0), 0.5);
  // Row 0 is the northernmost, at 40 degrees, and meridians converge towards the pole, so its
  // spacing is smaller than that of row 2 at 39.5 degrees.
  EXPECT_LT(rows[0], rows[2]);
  EXPECT_TRUE(rows_are_parallels(grid));

  struct Bad {
    std::size_t nx, ny;
    bool identical;
    std::size_t expected, actual;
  };
  // The one-cell-wide grids are refused although their 5 cells exceed the reported 4, so the cell
  // count alone is not enough. The last grid has a valid shape, but its points coincide and leave
  // no usable distance.
  for (const Bad& b : {Bad{1, 5, false, 4, 5}, Bad{5, 1, false, 4, 5}, Bad{2, 2, true, 2, 0}}) {
    SurfaceFields s = test::surface_bundle(b.nx, b.ny);
    if (b.identical) std::fill(s.lat.begin(), s.lat.end(), 40.0), std::fill(s.lon.begin(), s.lon.end(), -100.0);
    const auto r = mean_grid_spacing(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), calc::CalcError::length_mismatch("grid_spacing", b.expected, b.actual));
  }
}

TEST(DerivedComputeInputs, InputRecordsNameTheirFirstMissingPart) {
  const PressureFields p = test::pressure_bundle(2, 1);
  // Eighteen values match the 2 x 1 x 9 shape below, nine being the number of levels in the
  // bundle.
  const std::optional<V> some = V(18, 0.0);
  const std::optional<V> none;
  const std::optional<VolumeShape> shape = VolumeShape{2, 1, 9};
  const auto text = [](const auto& r) { return r.error().message(); };
  // Several parts are absent here, and the message names the pressure volume, so the order of the
  // checks is part of the contract. The wind record below asks for the shape before the height,
  // the reverse of the thermodynamic one.
  EXPECT_EQ(text(thermo_volume_inputs(none, p, none, std::nullopt)),
            "derived compute missing required dependency: pressure volume for derived thermodynamics");
  EXPECT_EQ(text(thermo_volume_inputs(some, p, none, std::nullopt)),
            "derived compute missing required dependency: height_agl for derived thermodynamics");
  EXPECT_EQ(text(thermo_volume_inputs(some, p, some, std::nullopt)),
            "derived compute missing required dependency: volume shape for derived thermodynamics");
  const auto vol = thermo_volume_inputs(some, p, some, shape);
  ASSERT_TRUE(vol.has_value());
  EXPECT_EQ(vol->nz, 9u);
  // The bundle must therefore outlive the record.
  EXPECT_EQ(vol->temperature_c.data(), p.temperature_c_3d.data());  // borrowed, not copied
  EXPECT_EQ(text(wind_volume_inputs(std::nullopt, p, none, {}, {})),
            "derived compute missing required dependency: volume shape for wind diagnostics");
  EXPECT_EQ(text(wind_volume_inputs(shape, p, none, {}, {})),
            "derived compute missing required dependency: height_agl for wind diagnostics");
  EXPECT_EQ(wind_volume_inputs(shape, p, some, {}, {})->u_3d_ms.data(), p.u_ms_3d.data());
  const std::optional<int> missing;
  EXPECT_EQ(require_dependency(missing, "x").error().message(), "derived compute missing required dependency: x");
  // With two cells per level, indices 0 and 1 belong to 1000 hPa, so index 2 is the first cell at
  // 925 hPa, converted to Pa.
  EXPECT_EQ(derived_pressure_volume(p, 2)[2], 92500.0);
}

}  // namespace
}  // namespace velmor::products
