// Heavy-compute volumes: the crop window of the points inside a projected frame, the crop of
// both bundles with every volume length checked first, the height above ground, and the fetch
// summary of a bundle.
#include "velmor/products/gridded/heavy_volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmor::products {
namespace {

using Doubles = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Projected coordinates equal to the column and row.
struct Plane {
  // Points are stored row by row, so column c of row r sits at index r * nx + c.
  Doubles x, y;
  Plane(std::uint64_t nx, std::uint64_t ny) {
    for (std::uint64_t r = 0; r < ny; ++r) {
      for (std::uint64_t c = 0; c < nx; ++c) {
        x.push_back(double(c));
        y.push_back(double(r));
      }
    }
  }
};

TEST(HeavyVolume, CropWindowOfTheInsidePoints) {
  const Plane p(100, 100);
  struct Case {
    const char* name;
    ProjectedExtent extent;
    CropOutcome expected;
  };
  // With the margin of 2 passed below, a window's ends are exclusive: the single point at column
  // 10, row 20 gives columns 10 - 2 = 8 up to 10 + 2 + 1 = 13, and rows 18 up to 23. At column 1
  // the start would be -1 and is clipped to 0. A window that covers the whole grid is reported as
  // CropFullGrid, not as 0 to 100 both ways.
  const Case cases[] = {
      {"AllInside", {-1, 200, -1, 200}, CropFullGrid{}},
      {"OnePointWithMargin", {10, 10, 20, 20}, CropWindow{8, 13, 18, 23}},
      {"ClippedAtTheLeftEdge", {1, 1, 20, 20}, CropWindow{0, 4, 18, 23}},
      {"EdgesCountAsInside", {10, 12, 20, 20}, CropWindow{8, 15, 18, 23}},
      {"MissesEveryPoint", {500, 600, 0, 1}, CropEmpty{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = projected_crop_window(100, 100, p.x, p.y, c.extent, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
  }
  // A NaN coordinate is never inside; a wrong length and an empty grid.
  Plane q(4, 4);
  // Index 5 of the 4 x 4 plane is column 1, row 1, the one point the extent {1, 1, 1, 1} can hold.
  // With its x gone, nothing is left inside.
  q.x[5] = kNaN;
  EXPECT_EQ(*projected_crop_window(4, 4, q.x, q.y, {1, 1, 1, 1}, 0), CropOutcome(CropEmpty{}));
  // The coordinates hold 16 values, while a 4 x 5 grid needs 20.
  auto bad = projected_crop_window(4, 5, q.x, q.y, {0, 1, 0, 1}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "projected crop inputs did not match surface grid size");
  EXPECT_EQ(*projected_crop_window(0, 0, {}, {}, {0, 1, 0, 1}, 0), CropOutcome(CropEmpty{}));
  // A huge margin reaches every edge instead of wrapping.
  EXPECT_EQ(*projected_crop_window(100, 100, p.x, p.y, {10, 10, 20, 20}, ~std::uint64_t{0}),
            CropOutcome(CropFullGrid{}));
}

// Latitude grows by one degree a row from 30 and longitude by one degree a column from -100, so a
// cropped value tells which row or column it came from. With nx = 0 the loop never runs, so the
// division by nx is not reached.
SurfaceFields surface(std::uint64_t nx, std::uint64_t ny) {
  SurfaceFields s;
  s.nx = nx;
  s.ny = ny;
  for (std::uint64_t i = 0; i < nx * ny; ++i) {
    s.lat.push_back(30.0 + double(i / nx));
    s.lon.push_back(-100.0 + double(i % nx));
  }
  // The other fields copy the latitudes, except pblh_m, which copies the longitudes: checking lat
  // and pblh_m thus covers the cut in both directions.
  s.psfc_pa = s.orog_m = s.t2_k = s.q2_kgkg = s.u10_ms = s.v10_ms = s.lat;
  s.pblh_m = s.lon;
  return s;
}

// Levels fall by 100 hPa from 1000. Each volume value is its own index, level * points + row * nx
// + column, so a cropped value names its source cell. Of the optional volumes only omega_pa_s_3d
// is filled.
PressureFields pressure(std::uint64_t points, std::uint64_t nz) {
  PressureFields p;
  for (std::uint64_t k = 0; k < nz; ++k) p.pressure_levels_hpa.push_back(1000.0 - 100.0 * double(k));
  Doubles v(points * nz);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = double(i);
  p.temperature_c_3d = p.qvapor_kgkg_3d = p.u_ms_3d = p.v_ms_3d = p.gh_m_3d = v;
  p.omega_pa_s_3d = v;
  return p;
}

TEST(HeavyVolume, CropCutsBothBundlesAndChecksEveryVolumeFirst) {
  const Plane p(6, 5);
  const SurfaceFields s = surface(6, 5);
  const PressureFields pr = pressure(30, 3);
  // The extent takes columns 2 to 3 and rows 1 to 2 with no margin: a 2 x 2 window, so three
  // levels give 12 values a volume and index 4 is the first cell of level 1.
  auto crop = crop_heavy_volume(s, pr, p.x, p.y, {2, 3, 1, 2}, 0);
  ASSERT_TRUE(crop) << crop.error().message();
  // The result has two layers: the outer one holds an error, and the inner one is empty when the
  // whole grid is kept.
  ASSERT_TRUE(crop->has_value());
  const HeavyCrop& h = **crop;
  EXPECT_EQ(h.surface.nx, 2u);
  EXPECT_EQ(h.surface.ny, 2u);
  EXPECT_EQ(h.surface.lat, (Doubles{31, 31, 32, 32}));
  EXPECT_EQ(h.surface.pblh_m, (Doubles{-98, -97, -98, -97}));
  // Optional fields that the source lacks stay unset in the crop.
  EXPECT_FALSE(h.surface.sbcape_jkg);
  EXPECT_EQ(h.pressure.pressure_levels_hpa, pr.pressure_levels_hpa);
  // Level 1, row 1, column 2 of a 6x5 grid: 30 + 6 + 2.
  EXPECT_EQ(h.pressure.u_ms_3d.size(), 12u);
  EXPECT_EQ(h.pressure.u_ms_3d[4], 38.0);
  EXPECT_TRUE(h.pressure.omega_pa_s_3d);
  EXPECT_FALSE(h.pressure.rain_kgkg_3d);
  EXPECT_FALSE(h.pressure.pressure_3d_pa);
  EXPECT_EQ(h.grid.nx(), 2u);
  EXPECT_FLOAT_EQ(h.grid.lat()[0], 31.0f);

  // An extent over the whole grid needs no crop; one that misses every point fails.
  auto whole = crop_heavy_volume(s, pr, p.x, p.y, {-1, 10, -1, 10}, 2);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->has_value());
  auto empty = crop_heavy_volume(s, pr, p.x, p.y, {50, 60, 50, 60}, 2);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "requested projected crop produced an empty heavy-compute domain");

  // The first wrong length in check order is reported: pressure_3d_pa, then the required
  // volumes, then the optional ones.
  PressureFields wrong = pr;
  // Sixty values are two of the three 30-point levels. The snow volume is wrong as well, and the
  // message must still name u_ms_3d.
  wrong.u_ms_3d.resize(60);
  wrong.snow_kgkg_3d = Doubles(3);
  auto u = crop_heavy_volume(s, wrong, p.x, p.y, {2, 3, 1, 2}, 0);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "pressure field u_ms_3d length 60 did not match expected source volume length 90");
  wrong.pressure_3d_pa = Doubles(89);
  auto p3 = crop_heavy_volume(s, wrong, p.x, p.y, {2, 3, 1, 2}, 0);
  ASSERT_FALSE(p3);
  EXPECT_EQ(p3.error().message(),
            "pressure field pressure_3d_pa length 89 did not match expected source volume length 90");
  // Starts again from the good bundle, so that the optional volume is the only wrong one.
  PressureFields optional_wrong = pr;
  optional_wrong.graupel_kgkg_3d = Doubles(1);
  auto g = crop_heavy_volume(s, optional_wrong, p.x, p.y, {2, 3, 1, 2}, 0);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(),
            "pressure field graupel_kgkg_3d length 1 did not match expected source volume length 90");
}

TEST(HeavyVolume, HeightAboveGroundRisesAtLeastOneMetreALevel) {
  struct Case {
    const char* name;
    Doubles gh;
    bool orog_missing;
    Doubles expected;
  };
  // Over orography at 120 m the heights 100, 90 and 300 give -20, -30 and 180: the first is raised
  // to 0, the second to one metre above that, and the third stands. Without orography the expected
  // heights are measured from 90 m, the column's smallest: 10, then 0 raised to 11, then 210. With
  // nothing but NaN the column starts at 0 and climbs one metre a level.
  const Case cases[] = {
      {"Orography", {100, 90, 300}, false, {0, 1, 180}},
      {"LowestLevelAsGround", {100, 90, 300}, true, {10, 11, 210}},
      {"AllNaNWithoutOrography", {kNaN, kNaN, kNaN, kNaN}, true, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceFields s = surface(1, 1);
    s.orog_m = {120};
    s.orog_missing = c.orog_missing;
    PressureFields p;
    p.gh_m_3d = c.gh;
    // There is a single column, so the number of heights is also the number of levels.
    EXPECT_EQ(height_agl_from_geopotential(s, p, 1, 1, 1, 1, c.gh.size()), c.expected);
  }
}

TEST(HeavyVolume, VerticalCoordinateWithAndWithoutTheFullPressure) {
  const SurfaceFields s = surface(2, 1);
  const PressureFields p = pressure(2, 2);
  auto plain = height_agl_volume(s, p, false);
  ASSERT_TRUE(plain);
  // Levels come in hPa and leave in Pa: 1000 becomes 100000.
  EXPECT_EQ(plain->pressure_levels_pa, (Doubles{100000, 90000}));
  EXPECT_EQ(plain->height_agl_m_3d.size(), 4u);
  EXPECT_FALSE(plain->pressure_3d_pa);
  EXPECT_TRUE(plain->broadcast_pressure_ms == 0);
  EXPECT_EQ(plain->pressure_3d_bytes, 0u);
  EXPECT_EQ(plain->vol_nz, 2u);
  auto full = height_agl_volume(s, p, true);
  ASSERT_TRUE(full);
  // Each level's pressure is repeated for both grid points before the next level starts; the four
  // doubles of 8 bytes make the 32 bytes checked below.
  EXPECT_EQ(full->pressure_3d_pa, (Doubles{100000, 100000, 90000, 90000}));
  EXPECT_EQ(full->pressure_3d_bytes, 32u);

  // A bundle with no levels fails as a calculation error that carries its cause, not as an empty
  // volume.
  auto no_levels = height_agl_volume(s, PressureFields{}, false);
  ASSERT_FALSE(no_levels);
  ASSERT_NE(no_levels.error().calc_cause(), nullptr);
  EXPECT_EQ(no_levels.error().message(), "length mismatch for nz: expected 1, got 0");
  // Three rows of zero columns hold no points, and the shape itself is refused.
  auto no_grid = height_agl_volume(surface(0, 3), p, false);
  ASSERT_FALSE(no_grid);
  EXPECT_EQ(no_grid.error().message(), "invalid grid shape: nx=0, ny=3");
}

TEST(HeavyVolume, FetchSummaryNamesTheRequestedAndTheServingSource) {
  io::FetchRequest request{{core::ModelId::Hrrr, {"20240301", 0}, 6, "prs"}, {}, std::nullopt, std::nullopt};
  io::FetchedBytes fetched;
  fetched.resolved_url = "https://example.test/hrrr.t00z.wrfprsf06.grib2";
  fetched.resolved_source = core::SourceId::Google;
  const auto kind = core::AnalysisKind::PressureAnalysis;
  // No source is forced yet, so the requested source falls back to the one that served the bytes.
  BundleFetchSummary any = bundle_key_for_request("prs", kind, kind, request, fetched);
  EXPECT_EQ(any.requested_source, core::SourceId::Google);
  EXPECT_EQ(any.resolved_native_product, "prs");
  EXPECT_EQ(any.fetched_product, "prs");
  EXPECT_EQ(any.resolved_url, fetched.resolved_url);
  // A forced source is reported as requested even though Google served the file.
  request.source_override = core::SourceId::Aws;
  EXPECT_EQ(bundle_key_for_request("prs", kind, kind, request, fetched).requested_source, core::SourceId::Aws);
}

}  // namespace
}  // namespace velmor::products
