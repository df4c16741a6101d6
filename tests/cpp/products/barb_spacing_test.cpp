/*
 * Checks how far apart wind barbs and streamlines are drawn. The grid points inside the map bounds
 * are counted along each axis and divided by a target number that depends on the box, and a
 * density setting from the environment scales the result. Strides are remembered in a memo, so the
 * tests fix the environment variables before the first call on a fresh one. The last two tests
 * exercise OnceMemo by itself, with threads, a throwing computation and keeping switched off.
 */
#include "velmor/products/direct/barb_spacing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../render/scoped_env.hpp"

using namespace velmor;
using products::Strides;
using render::EnvVar;
using render::GeoBounds;

namespace {

// A plain lat/lon grid: nx columns from west to east, ny rows from south to north.
core::LatLonGrid grid_over(std::size_t nx, std::size_t ny, double west, double east, double south, double north) {
  // Row-major, longitude varying fastest. The first and last points fall exactly on the given
  // edges, because the divisors are nx - 1 and ny - 1; both counts must therefore be at least 2.
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = float(south + (north - south) * double(j) / double(ny - 1));
      lon[j * nx + i] = float(west + (east - west) * double(i) / double(nx - 1));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

const core::FieldSelector kU{core::CanonicalField::UWind, core::VerticalLevel::height_above_ground(10), {}};
const core::FieldSelector kV{core::CanonicalField::VWind, core::VerticalLevel::height_above_ground(10), {}};
const GeoBounds kConus{-127, -66, 23, 51.5};

}  // namespace

TEST(BarbSpacing, ConusLikeBounds) {
  struct Case {
    GeoBounds b;
    bool conus;
  };
  // The box -132, -60, 20, 56 is the widest accepted, edges included; one degree further west or
  // half a degree further north fails. A box across the date line, with west greater than east,
  // fails too.
  const Case cases[] = {
      {kConus, true},
      {{-132, -60, 20, 56}, true},
      {{-133, -60, 20, 56}, false},
      {{-132, -60, 20, 56.5}, false},
      {{170, -170, 30, 50}, false},
      {{-100, -95, 30, 40}, false},  // 5 degrees wide
      {{-180, 180, -90, 90}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(products::conus_like_bounds(c.b), c.conus) << c.b.west << " " << c.b.north;
}

TEST(BarbSpacing, ConusGridStrides) {
  // Both settings are unset explicitly, so values from the shell that runs the tests cannot change
  // the strides.
  const EnvVar density("VELMOR_BARB_DENSITY", std::nullopt);
  const EnvVar stream("VELMOR_STREAMLINE_DENSITY", std::nullopt);
  // The inside extent is the whole grid: 1799 x 1059 points.
  const auto grid = grid_over(1799, 1059, -126.9, -66.1, 23.1, 51.4);
  products::BarbStrideMemo memo;
  // 1799 / 78 leaves about 23 barbs across and 1059 / 76 about 14 down. Streamlines share the
  // column stride but have closer rows.
  EXPECT_EQ(products::barb_strides(kU, kV, grid, kConus, memo), (Strides{78, 76}));
  EXPECT_EQ(products::streamline_strides(kU, kV, grid, kConus, memo), (Strides{78, 64}));
  // Both calls used the same fields, grid and bounds, and together they leave one entry.
  EXPECT_EQ(memo.size(), 1u);
}

TEST(BarbSpacing, TargetsAndExtent) {
  const EnvVar density("VELMOR_BARB_DENSITY", std::nullopt);
  products::BarbStrideMemo memo;
  // Global box: targets 34 x 16, no longitude filter on a 0..360 grid.
  const auto global = grid_over(340, 160, 0, 359, -90, 90);
  EXPECT_EQ(products::barb_strides(kU, kV, global, {-180, 180, -90, 90}, memo), (Strides{10, 10}));
  // A 15 x 10 box: targets 28 x 18; 20 columns inside give 0.71, raised to 2.
  const auto coarse = grid_over(40, 40, -110, -80, 30, 50);
  // The rows meet the same lower limit: 20 lie between 35 and 45 degrees, and 20 / 18 = 1.11
  // becomes 2.
  EXPECT_EQ(products::barb_strides(kU, kV, coarse, {-100, -85, 35, 45}, memo), (Strides{2, 2}));
  // Across the date line only longitudes >= 170 or <= -170 count: 21 of 41 columns.
  const auto pacific = grid_over(41, 30, 160, 200, 20, 60);
  // Grid longitudes above 180 are compared in their wrapped form: 181 to 190 count as -179 to -170
  // and are inside, 191 and beyond are not.
  EXPECT_EQ(products::barb_strides(kU, kV, pacific, {170, -170, 20, 60}, memo), (Strides{2, 2}));
  // Nothing inside: the whole grid counts, 260 / 26 = 10 and 130 / 13 = 10.
  const auto far = grid_over(260, 130, 0, 10, 0, 10);
  EXPECT_EQ(products::barb_strides(kU, kV, far, {-100, -5, -80, -5}, memo), (Strides{10, 10}));
}

TEST(BarbSpacing, DensitySetting) {
  struct Case {
    std::optional<std::string> value;
    double density;
  };
  // Positive finite numbers are clamped to 0.25 .. 4, with surrounding blanks and a plus sign
  // accepted. Everything else falls back to 1, including zero, negatives, inf and nan.
  const Case cases[] = {{std::nullopt, 1}, {"2", 2},       {"10", 4},     {"0", 1},   {"-1", 1},  {"abc", 1},
                        {"", 1},           {" 0.5 ", 0.5}, {"0.1", 0.25}, {"inf", 1}, {"nan", 1}, {"+3", 3}};
  for (const Case& c : cases) {
    const EnvVar env("VELMOR_TEST_DENSITY", c.value);
    EXPECT_EQ(products::density_from_env("VELMOR_TEST_DENSITY"), c.density) << c.value.value_or("(unset)");
  }
  const auto grid = grid_over(1799, 1059, -126.9, -66.1, 23.1, 51.4);
  const EnvVar doubled("VELMOR_BARB_DENSITY", "2");
  products::BarbStrideMemo memo;
  // Twice the density halves the strides of the plain case: 78 / 2 = 39 and 76 / 2 = 38.
  EXPECT_EQ(products::barb_strides(kU, kV, grid, kConus, memo), (Strides{39, 38}));
  // The memo keeps the first strides of its key for the rest of the run.
  const EnvVar changed("VELMOR_BARB_DENSITY", "1");
  // The density is not part of the key, so the new setting goes unseen here. A test that needs
  // another density needs another memo.
  EXPECT_EQ(products::barb_strides(kU, kV, grid, kConus, memo), (Strides{39, 38}));
}

TEST(OnceMemo, EightThreadsOnOneKeyComputeOnce) {
  products::OnceMemo<int, std::vector<int>> memo;
  std::atomic<int> computed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element of a vector sized beforehand, and the results are
      // read after the joins, so they need no lock.
      results[t] = memo.get(7, [&] {
        computed.fetch_add(1);
        // The pause keeps the first computation running while the other threads arrive, so they
        // meet a key in progress and not a finished one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::vector<int>{1, 2, 3};
      });
    });
  go.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(computed.load(), 1);
  for (const auto& r : results) EXPECT_EQ(r, (std::vector<int>{1, 2, 3}));
  // Copies: changing one leaves the memo as it was.
  results[0].push_back(4);
  // The empty vector from this function would appear in the result if the key were computed again.
  EXPECT_EQ(memo.get(7, [] { return std::vector<int>{}; }), (std::vector<int>{1, 2, 3}));
  // A failed computation leaves the key free for the next caller.
  EXPECT_THROW(memo.get(8, []() -> std::vector<int> { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(memo.get(8, [] { return std::vector<int>{5}; }), std::vector<int>{5});
}

TEST(OnceMemo, OneUserMemoKeepsNothing) {
  products::OnceMemo<int, std::vector<int>> memo;
  memo.set_keeps(false);
  int computed = 0;
  // The length of the vector equals the number of computations so far, so the value itself tells
  // whether it is fresh.
  const auto make = [&] { return std::vector<int>(++computed, 9); };
  EXPECT_EQ(memo.get(1, make), std::vector<int>{9});
  EXPECT_EQ(memo.get(1, make), (std::vector<int>{9, 9})) << "computed again, not kept";
  EXPECT_EQ(memo.size(), 0u);
}
