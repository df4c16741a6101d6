#include "velmor/products/projected_frame/domain_coverage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::products {
namespace {

struct Grid {
  std::vector<float> lats, lons;
  std::size_t nx = 0;
};

// Rows from south to north, columns from west to east, every `step` degrees.
Grid grid(double south, double north, double west, double east, double step) {
  Grid g;
  for (double lat = south; lat <= north + 1e-9; lat += step) {
    g.nx = 0;
    for (double lon = west; lon <= east + 1e-9; lon += step, ++g.nx) {
      g.lats.push_back(float(lat));
      g.lons.push_back(float(lon));
    }
  }
  return g;
}

TEST(DomainCoverage, WhetherAGridReachesADomain) {
  const Grid piece = grid(30.0, 40.0, 260.0, 270.0, 0.25);  // 100 W to 90 W, longitudes east of 0
  const Grid coarse = grid(20.0, 50.0, -130.0, -60.0, 2.0);
  const Grid globe = grid(-90.0, 90.0, 0.0, 359.0, 1.0);
  struct Case {
    const Grid* g;
    render::GeoBounds box;
    bool reached;
  } cases[] = {
      {&piece, {-98.0, -97.0, 35.0, 36.0}, true},     // inside, given in the other longitude form
      {&piece, {-117.5, -116.5, 32.2, 33.2}, false},  // a metro far to the west
      {&piece, {5.5, 15.5, 47.0, 55.0}, false},       // Germany
      {&piece, {-100.3, -100.1, 35.0, 35.1}, true},   // a sliver just off the edge, within a cell
      {&piece, {-101.0, -100.5, 35.0, 35.1}, false},  // further off than a cell and a half
      {&coarse, {-97.6, -97.1, 37.3, 37.9}, true},    // a box between the points of a coarse grid
      {&globe, {170.0, -170.0, -10.0, 10.0}, true},   // across the date line
      {&globe, {-180.0, 180.0, -90.0, 90.0}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid_reaches_domain(c.g->lats, c.g->lons, c.g->nx, c.box), c.reached)
        << c.box.west << " " << c.box.east << " " << c.box.south << " " << c.box.north;

  // The same answer from double coordinates; nothing to reach without points.
  const std::vector<double> lats(piece.lats.begin(), piece.lats.end()), lons(piece.lons.begin(), piece.lons.end());
  EXPECT_TRUE(grid_reaches_domain(lats, lons, piece.nx, {-98.0, -97.0, 35.0, 36.0}));
  EXPECT_FALSE(grid_reaches_domain(lats, lons, piece.nx, {5.5, 15.5, 47.0, 55.0}));
  EXPECT_FALSE(grid_reaches_domain(std::vector<float>{}, std::vector<float>{}, 0, {-180, 180, -90, 90}));
  const std::vector<float> nan(4, NAN);
  EXPECT_FALSE(grid_reaches_domain(nan, nan, 2, {-180, 180, -90, 90}));
  EXPECT_EQ(domain_outside_grid_text("deu", core::ModelId::Hrrr), "domain 'deu' is outside the hrrr grid");
  EXPECT_EQ(domain_outside_grid_text("ca_san_diego", core::ModelId::Gfs),
            "domain 'ca_san_diego' is outside the gfs grid");
}

}  // namespace
}  // namespace velmor::products
