// Winds turned into a projected frame. The oracle is the frame itself: a short step along the
// wind on the sphere (north by v, east by u), projected, points where the drawn wind must
// point; a grid's axes are checked the same way against the frame of the same cone.
#include "velmor/render/projection/frame_winds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "velmor/core/grid_winds.hpp"

namespace velmor::render {
namespace {

constexpr double kPi = std::numbers::pi;

MapProjection frame_of(ProjectionTemplate t) {
  const std::vector<float> lats{40.0f}, lons{-97.0f};
  auto p = resolve_projection(t, 40.0, std::nullopt, lats, lons);
  EXPECT_TRUE(p.has_value());
  return *p;
}

// The direction (radians from the frame's x axis) of a step of a thousandth of a degree along
// the east/north wind (u, v).
double step_direction(const MapProjection& frame, double lat, double lon, double u, double v) {
  const double s = 1e-3 / std::hypot(u, v);
  const ProjectedPoint a = project_point(frame, lat - s * v, lon - s * u / std::cos(lat * kPi / 180));
  const ProjectedPoint b = project_point(frame, lat + s * v, lon + s * u / std::cos(lat * kPi / 180));
  return std::atan2(b.y - a.y, b.x - a.x);
}

double angle_between(double a, double b) { return std::remainder(a - b, 2 * kPi); }

struct FrameCase {
  std::string name;
  ProjectionTemplate tmpl;
};

std::vector<FrameCase> frames() {
  using T = ProjectionTemplate;
  return {
      {"lambert", T{T::LambertConformal{38.5, 38.5, -97.5}}},
      {"lambert secant", T{T::LambertConformal{33, 45, -96}}},
      {"lambert south", T{T::LambertConformal{-30, -30, 135}}},
      {"polar north", T{T::PolarStereographic{false, 60, -150}}},
      {"polar south", T{T::PolarStereographic{true, -71, 0}}},
      {"mercator", T{T::Mercator{20, -60}}},
      {"albers", T{T::AlbersEqualArea{29.5, 45.5, -96, 23}}},
      {"robinson", T{T::Robinson{0}}},
  };
}

TEST(FrameWinds, EveryWindIsDrawnAlongItsStepOnTheSphereAtItsOwnSpeed) {
  struct At {
    double lat, lon;
  };
  const std::vector<At> points = {{47.6, -122.3}, {39.7, -105.0}, {42.4, -71.1}, {64.5, -165.4},
                                  {-33.9, 151.2}, {-77.8, 166.7}, {25.0, -80.0}};
  const std::vector<core::WindPair> winds = {{10, 0}, {0, 10}, {-6, 8}, {3, -4}};
  for (const FrameCase& f : frames()) {
    const MapProjection frame = frame_of(f.tmpl);
    for (const At& p : points) {
      for (const core::WindPair& w : winds) {
        SCOPED_TRACE(f.name + " at " + std::to_string(p.lat) + ", " + std::to_string(p.lon));
        const ProjectedPoint drawn = earth_wind_in_frame(frame, p.lat, p.lon, w.u, w.v);
        const double step = step_direction(frame, p.lat, p.lon, w.u, w.v);
        if (!std::isfinite(step)) continue;  // no such point in this frame
        EXPECT_NEAR(angle_between(std::atan2(drawn.y, drawn.x), step), 0, 1e-4);
        EXPECT_NEAR(std::hypot(drawn.x, drawn.y), std::hypot(w.u, w.v), 1e-9);
      }
    }
  }
  // A geographic frame draws east and north as they are.
  const MapProjection geographic = frame_of(ProjectionTemplate{ProjectionTemplate::Geographic{}});
  const ProjectedPoint same = earth_wind_in_frame(geographic, 47.6, -122.3, -6, 8);
  EXPECT_EQ(same.x, -6);
  EXPECT_EQ(same.y, 8);
}

TEST(FrameWinds, OnTheSeamOfAStretchingFrameWindsPointAsJustInsideIt) {
  // Half a turn from the central meridian the frame is cut: a point within a thousandth of a
  // degree of the cut has one neighbour a step east and the other on the far edge of the frame.
  // Its winds are drawn as at a point a hundredth of a degree inside, on its own side.
  using T = ProjectionTemplate;
  struct SeamCase {
    std::string name;
    ProjectionTemplate tmpl;
    double central;
  };
  const std::vector<SeamCase> frames = {{"robinson", T{T::Robinson{0}}, 0.0},
                                        {"robinson about 150 W", T{T::Robinson{-150}}, -150.0},
                                        {"albers", T{T::AlbersEqualArea{29.5, 45.5, -96, 23}}, -96.0}};
  // Longitudes from the central meridian: on the seam, just east of it, just west of it.
  struct Near {
    double at, inside;
  };
  const std::vector<Near> near = {{180.0, 179.99},      {-180.0, 179.99},  {179.9995, 179.99},
                                  {-179.9995, -179.99}, {179.999, 179.99}, {-179.999, -179.99}};
  const std::vector<core::WindPair> winds = {{10, 0}, {0, 10}, {-6, 8}};
  for (const SeamCase& f : frames) {
    const MapProjection frame = frame_of(f.tmpl);
    for (const double lat : {45.0, -30.0, 5.0})
      for (const Near& n : near)
        for (const core::WindPair& w : winds) {
          SCOPED_TRACE(f.name + " at " + std::to_string(lat) + ", " + std::to_string(n.at) + " from the centre");
          const ProjectedPoint seam = earth_wind_in_frame(frame, lat, f.central + n.at, w.u, w.v);
          const ProjectedPoint inside = earth_wind_in_frame(frame, lat, f.central + n.inside, w.u, w.v);
          EXPECT_NEAR(angle_between(std::atan2(seam.y, seam.x), std::atan2(inside.y, inside.x)), 0, 1e-3);
          EXPECT_NEAR(std::hypot(seam.x, seam.y), std::hypot(w.u, w.v), 1e-9);
        }
  }
}

TEST(FrameWinds, GridAxesMatchTheFrameOfTheSameCone) {
  // A grid's x axis, turned by the grid's angle, lies along the frame's x axis when the frame
  // is the grid's own projection; so grid-relative winds in that frame are drawn untouched.
  struct GridCase {
    core::GridProjection grid;
    ProjectionTemplate frame;
  };
  using T = ProjectionTemplate;
  const std::vector<GridCase> cases = {
      {core::LambertConformalProjection{38.5, 38.5, -97.5}, T{T::LambertConformal{38.5, 38.5, -97.5}}},
      {core::LambertConformalProjection{33, 45, -96}, T{T::LambertConformal{33, 45, -96}}},
      {core::PolarStereographicProjection{60, -150, false}, T{T::PolarStereographic{false, 60, -150}}},
      {core::PolarStereographicProjection{-71, 0, true}, T{T::PolarStereographic{true, -71, 0}}},
  };
  for (const GridCase& c : cases) {
    const MapProjection frame = frame_of(c.frame);
    const bool south = std::holds_alternative<core::PolarStereographicProjection>(c.grid) &&
                       std::get<core::PolarStereographicProjection>(c.grid).south_pole;
    const std::vector<float> lat =
        south ? std::vector<float>{-77.8f, -67.6f, -80.0f} : std::vector<float>{47.6f, 42.4f, 64.5f};
    const std::vector<float> lon{-122.3f, -71.1f, 166.7f};
    for (std::size_t k = 0; k < lat.size(); ++k) {
      const double a = core::grid_east_angle(c.grid, lat[k], lon[k]);
      const core::WindPair along_x = core::grid_wind_to_earth(a, 10, 0);
      const ProjectedPoint drawn = earth_wind_in_frame(frame, lat[k], lon[k], along_x.u, along_x.v);
      EXPECT_NEAR(drawn.x, 10, 1e-9) << k;
      EXPECT_NEAR(drawn.y, 0, 1e-9) << k;
    }
    const std::vector<float> u(lat.size(), 10.0f), v(lat.size(), 0.0f);
    EXPECT_FALSE(winds_in_frame(frame, FrameWindSource{lat, lon, u, v, 1.0f, &c.grid}).has_value());
  }
}

TEST(FrameWinds, ListsAreTurnedOnlyWhereTheFrameTurnsThem) {
  using T = ProjectionTemplate;
  const MapProjection lambert = frame_of(T{T::LambertConformal{38.5, 38.5, -97.5}});
  const MapProjection geographic = frame_of(T{T::Geographic{}});
  const std::vector<float> lat{47.6062f, 42.3601f, 42.4f, 40.0f}, lon{-122.3321f, -71.0589f, -71.1f, -97.5f};
  const std::vector<float> u{10, 10, NAN, 10}, v{0, 0, 0, 0};
  // East/north winds in a geographic frame, and at the central meridian alone, stand as they are.
  EXPECT_FALSE(winds_in_frame(geographic, FrameWindSource{lat, lon, u, v, 2.0f}).has_value());
  EXPECT_FALSE(winds_in_frame(lambert, FrameWindSource{{&lat[3], 1}, {&lon[3], 1}, {&u[3], 1}, {&v[3], 1}}));

  // A westerly in a Lambert frame follows the parallels, arcs about the pole above the frame:
  // downward west of the central meridian, upward east of it, times the scale; a missing
  // component stays missing.
  const auto turned = winds_in_frame(lambert, FrameWindSource{lat, lon, u, v, 2.0f});
  ASSERT_TRUE(turned.has_value());
  ASSERT_EQ(turned->u.size(), 4u);
  for (std::size_t k : {0u, 1u, 3u}) {
    EXPECT_NEAR(std::hypot(turned->u[k], turned->v[k]), 20, 1e-4) << k;
    EXPECT_NEAR(angle_between(std::atan2(turned->v[k], turned->u[k]), step_direction(lambert, lat[k], lon[k], 1, 0)), 0,
                1e-4)
        << k;
  }
  EXPECT_LT(turned->v[0], -1.0f);
  EXPECT_GT(turned->v[1], 1.0f);
  EXPECT_TRUE(std::isnan(turned->u[2]));

  // Grid-relative winds in a geographic frame are turned to east and north.
  const core::GridProjection hrrr = core::LambertConformalProjection{38.5, 38.5, -97.5};
  const auto earth = winds_in_frame(geographic, FrameWindSource{lat, lon, u, v, 1.0f, &hrrr});
  ASSERT_TRUE(earth.has_value());
  EXPECT_NEAR(std::atan2(-earth->u[0], -earth->v[0]) * 180 / kPi + 360, 254.5417, 0.01);  // Seattle
  EXPECT_NEAR(std::atan2(-earth->u[1], -earth->v[1]) * 180 / kPi + 360, 286.46, 0.01);    // Boston
}

}  // namespace
}  // namespace velmor::render
