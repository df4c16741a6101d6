/*
 * Checks where points land on the map of a grid. A native projection decides the map when there is
 * one; otherwise the grid's coordinates choose it, and the points themselves step in when the grid
 * has no finite coordinates. The expected positions come from the render functions, given a
 * template and an origin latitude written out by hand, so a wrong parallel, meridian or origin
 * shows up as a shifted x or y.
 */
#include "velmor/products/domains/custom_poi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmor/render/projection/projection.hpp"

namespace velmor::products {
namespace {

using render::MapProjection;
using render::ProjectionTemplate;

constexpr float fnan = std::numeric_limits<float>::quiet_NaN();

struct Grid {
  std::vector<float> lats, lons;
};

// A grid of rows from south to north and columns from west to east.
Grid lat_lon_grid(float south, float north, float west, float east, float step) {
  Grid g;
  // Both ends are included, which relies on steps that floats add exactly: 30 to 40 by 1 gives 11
  // rows. A step such as 0.1 would gather rounding error and could drop the last row or column.
  for (float lat = south; lat <= north; lat += step)
    for (float lon = west; lon <= east; lon += step) {
      g.lats.push_back(lat);
      g.lons.push_back(lon);
    }
  return g;
}

// Callers pass empty coordinate lists, so the origin they name is the only latitude the projection
// can take.
MapProjection resolved(const ProjectionTemplate& t, std::optional<double> origin, const std::vector<float>& lats,
                       const std::vector<float>& lons) {
  auto p = render::resolve_projection(t, origin, std::nullopt, lats, lons);
  EXPECT_TRUE(p);
  return *p;
}

TEST(ProjectPointsForGrid, NoPointsProjectNothing) {
  const Grid g = lat_lon_grid(30, 40, -100, -90, 1);
  // This projection is refused once there is a point to place (see ErrorsPassThrough), so success
  // here shows that an empty list is answered without needing a usable projection.
  const auto out = project_points_for_grid({}, g.lats, g.lons, core::OtherProjection{90});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST(ProjectPointsForGrid, NativeLambertWhateverTheGridSpans) {
  // The grid spans 10 to 20 N, yet the points follow the native parallels;
  // only the origin comes from the grid (the middle of its latitudes).
  const Grid g = lat_lon_grid(10, 20, -100, -90, 1);
  const core::LambertConformalProjection native{25.0, 25.0, -95.0};
  const std::vector<core::GeoPoint> points{{40.0, -100.0}, {35.5, -80.25}, {15.0, -95.0}};
  const auto out = project_points_for_grid(points, g.lats, g.lons, native);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), points.size());
  // The origin 15 is the middle of 10 and 20; the points' own middle, 27.5, would shift every y.
  const MapProjection lcc =
      resolved(ProjectionTemplate{ProjectionTemplate::LambertConformal{25.0, 25.0, -95.0}}, 15.0, {}, {});
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto want = render::project_point(lcc, points[i].lat_deg, points[i].lon_deg);
    EXPECT_DOUBLE_EQ((*out)[i].first, want.x);
    EXPECT_DOUBLE_EQ((*out)[i].second, want.y);
  }
  EXPECT_NEAR((*out)[2].first, 0.0, 1e-6);  // on the central meridian
}

TEST(ProjectPointsForGrid, WholeGlobeGridIsGeographic) {
  // Columns stop at 175 because 180 would repeat the meridian of -180.
  const Grid g = lat_lon_grid(-80, 80, -180, 175, 5);
  // Single precision: the latitude comes back as the nearest float.
  const std::vector<core::GeoPoint> points{{40.123456789, 10.0}, {-20.0, 30.0}};
  const auto out = project_points_for_grid(points, g.lats, g.lons, std::nullopt);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  // Geographic: y is the latitude, x the longitude less the points' mean longitude.
  EXPECT_EQ((*out)[0].second, double(40.123456789f));
  EXPECT_NE((*out)[0].second, 40.123456789);
  EXPECT_EQ((*out)[1].second, -20.0);
  // Taking the difference cancels the mean longitude: 30 - 10 = 20.
  EXPECT_NEAR((*out)[1].first - (*out)[0].first, 20.0, 1e-9);
}

TEST(ProjectPointsForGrid, RegionalGridTakesTheAutomaticLambert) {
  const Grid g = lat_lon_grid(25, 50, -125, -70, 1);
  const std::vector<core::GeoPoint> points{{39.74, -104.99}, {40.71, -74.0}};
  const auto out = project_points_for_grid(points, g.lats, g.lons, std::nullopt);
  ASSERT_TRUE(out);
  const auto tmpl = render::auto_projection_for_points(g.lats, g.lons);
  ASSERT_TRUE(tmpl);
  // 37.5 is the middle of the grid's 25 and 50.
  const MapProjection p = resolved(*tmpl, 37.5, {}, {});
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Rounding to float first matches the single precision of this path and allows exact equality;
    // the native Lambert test passes its doubles unrounded.
    const auto want = render::project_point(p, double(float(points[i].lat_deg)), double(float(points[i].lon_deg)));
    EXPECT_EQ((*out)[i].first, want.x);
    EXPECT_EQ((*out)[i].second, want.y);
  }
}

TEST(ProjectPointsForGrid, GridWithoutFiniteLatitudes) {
  // No origin from the grid: the Lambert origin comes from the points themselves.
  const Grid g{{fnan, fnan}, {-100.0f, -90.0f}};
  const core::LambertConformalProjection native{30.0, 60.0, -100.0};
  const std::vector<core::GeoPoint> points{{40.0, -100.0}, {50.0, -90.0}};
  const auto out = project_points_for_grid(points, g.lats, g.lons, native);
  ASSERT_TRUE(out);
  // 45 is the middle of the points' 40 and 50.
  const MapProjection p =
      resolved(ProjectionTemplate{ProjectionTemplate::LambertConformal{30.0, 60.0, -100.0}}, 45.0, {}, {});
  // The second point is compared because the first lies on the central meridian, where x is about
  // zero whatever the origin.
  EXPECT_DOUBLE_EQ((*out)[1].first, render::project_point(p, 50.0, -90.0).x);
  EXPECT_DOUBLE_EQ((*out)[1].second, render::project_point(p, 50.0, -90.0).y);
  // Without a native projection or any finite grid coordinate, the points choose.
  const Grid empty{{fnan}, {fnan}};
  const auto chosen = project_points_for_grid(points, empty.lats, empty.lons, std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->size(), 2u);
}

TEST(ProjectPointsForGrid, ErrorsPassThrough) {
  const Grid g = lat_lon_grid(30, 40, -100, -90, 1);
  const std::vector<core::GeoPoint> points{{35.0, -95.0}};
  const auto other = project_points_for_grid(points, g.lats, g.lons, core::OtherProjection{90});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "projection template is not supported by velmor-render");
  // The grid is finite here, so the failure comes from the point alone.
  const std::vector<core::GeoPoint> nowhere{{std::nan(""), std::nan("")}};
  const auto lost = project_points_for_grid(nowhere, g.lats, g.lons, std::nullopt);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "projected extent produced no finite coordinates");
}

}  // namespace
}  // namespace velmor::products
