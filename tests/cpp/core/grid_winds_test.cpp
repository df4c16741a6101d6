// Grid-relative winds turned to east and north. The expected directions of a wind blowing
// along the grid's x axis come from pyproj: the angle of a short eastward step projected onto
// each grid (its meridian convergence), on the sphere of radius 6371229 m these grids use.
#include "velmor/core/grid_winds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace velmor::core {
namespace {

double direction_from(const WindPair& w) {
  double d = std::atan2(-w.u, -w.v) * 180.0 / std::numbers::pi;
  return d < 0 ? d + 360.0 : d;
}

struct Place {
  const char* name;
  double lat, lon;
};
constexpr Place kSeattle{"Seattle", 47.6062, -122.3321};
constexpr Place kDenver{"Denver", 39.7392, -104.9903};
constexpr Place kBoston{"Boston", 42.3601, -71.0589};

struct Case {
  GridProjection grid;
  Place place;
  double direction;  // of a 10 m/s wind along the grid's x axis, degrees
};

TEST(GridWinds, AWindAlongTheGridAxisBlowsFromThePyprojDirection) {
  const LambertConformalProjection hrrr{38.5, 38.5, -97.5}, nam{25, 25, -95}, secant{33, 45, -96};
  const PolarStereographicProjection alaska{60, -150, false}, antarctic{-71, 0, true};
  const std::vector<Case> cases = {
      {hrrr, kSeattle, 254.5417},
      {hrrr, kDenver, 265.3372},
      {hrrr, kBoston, 286.46},
      {nam, kSeattle, 258.449},
      {nam, kDenver, 265.7779},
      {nam, kBoston, 280.118},
      {secant, kSeattle, 253.3982},
      {secant, kDenver, 264.3318},
      {secant, kBoston, 285.7248},
      {alaska, {"Juneau", 58.3019, -134.4197}, 285.5803},
      {alaska, {"Nome", 64.5011, -165.4064}, 254.5936},
      {antarctic, {"McMurdo", -77.8419, 166.6863}, 103.3136},
      {antarctic, {"Mawson", -67.6027, 62.8738}, 207.1262},
      // Axes that are east and north everywhere: nothing turns.
      {LatitudeLongitudeProjection{}, kBoston, 270},
      {MercatorProjection{20, -60}, kBoston, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.name);
    const double a = grid_east_angle(c.grid, c.place.lat, c.place.lon);
    const WindPair earth = grid_wind_to_earth(a, 10, 0);
    EXPECT_NEAR(direction_from(earth), c.direction, 0.01);
    EXPECT_NEAR(std::hypot(earth.u, earth.v), 10, 1e-12);
    // And back onto the grid's axes.
    const WindPair grid = earth_wind_to_grid(a, earth.u, earth.v);
    EXPECT_NEAR(grid.u, 10, 1e-12);
    EXPECT_NEAR(grid.v, 0, 1e-12);
    // The lists turn point for point like the single pair, in either precision; a missing
    // component stays missing.
    std::vector<float> u{10, NAN}, v{0, 3};
    const std::vector<float> lat(2, float(c.place.lat)), lon(2, float(c.place.lon));
    rotate_grid_winds_to_earth(c.grid, lat, lon, u, v);
    EXPECT_NEAR(direction_from({u[0], v[0]}), c.direction, 0.01);
    EXPECT_TRUE(std::isnan(u[1]));
    EXPECT_EQ(v[1], 3);
  }
}

TEST(GridWinds, TheGridRelativeBitOfTheFlags) {
  EXPECT_TRUE(winds_are_grid_relative(8));
  EXPECT_TRUE(winds_are_grid_relative(56));
  EXPECT_FALSE(winds_are_grid_relative(48));
  EXPECT_FALSE(winds_are_grid_relative(0));
}

}  // namespace
}  // namespace velmor::core
