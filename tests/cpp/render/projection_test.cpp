#include "velmor/render/projection/projection.hpp"

#include "velmor/render/projection/grid_lanes.hpp"
#include "velmor/render/projection/lambert_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace velmor::render {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
using T = ProjectionTemplate;
using P = MapProjection;

MapProjection resolved(const ProjectionTemplate& t, std::optional<double> origin = std::nullopt,
                       std::optional<double> central = std::nullopt, std::vector<float> lats = {},
                       std::vector<float> lons = {}) {
  auto p = resolve_projection(t, origin, central, lats, lons);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  return p ? *p : MapProjection{};
}

TEST(ProjectionRules, WrapAndNormalize) {
  const std::pair<double, double> wraps[] = {{180, 180}, {-180, 180}, {540, 180}, {-190, 170}, {359, -1}, {0, 0}};
  for (auto [in, out] : wraps) EXPECT_EQ(wrap_longitude(in), out) << in;
  const std::pair<double, double> parallels[] = {{0, 10}, {-0.5, -10}, {0.99, 10}, {90, 85}, {-88, -85}, {1, 1}};
  for (auto [in, out] : parallels) EXPECT_EQ(normalize_parallel(in), out) << in;
  EXPECT_TRUE(std::isnan(normalize_parallel(nan)));
}

TEST(ProjectionRules, MeanLongitude) {
  const std::vector<float> across{170.0f, -170.0f, fnan};
  EXPECT_NEAR(std::fabs(*mean_longitude(across)), 180.0, 1e-9);
  EXPECT_FALSE(mean_longitude(std::vector<float>{fnan, INFINITY}));
  // Opposite longitudes cancel: the mean is 0.
  EXPECT_EQ(*mean_longitude(std::vector<float>{90.0f, -90.0f}), 0.0);
  EXPECT_NEAR(*mean_longitude(std::vector<float>{-100.0f, -90.0f}), -95.0, 1e-9);
}

TEST(ResolveProjection, GeographicCentralLongitude) {
  const T geo{T::Geographic{}};
  auto c = [](const MapProjection& p) { return std::get<P::Geographic>(p.kind).central_lon_deg; };
  EXPECT_EQ(c(resolved(geo, {}, {}, {}, {170.0f, -170.0f})), 180.0);
  // The caller's longitude wins and the lists are not read.
  EXPECT_EQ(c(resolved(geo, {}, 200.0, {}, {fnan})), -160.0);
  const std::vector<float> none{fnan, fnan};
  auto err = resolve_projection(geo, {}, {}, none, none);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "projection requires at least one finite longitude");
  auto unsupported = resolve_projection(T{T::Unsupported{}}, {}, {}, {}, {});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "projection template is not supported by velmor-render");
}

TEST(ResolveProjection, ConeConstants) {
  auto lambert = [](const MapProjection& p) { return std::get<P::LambertConformal>(p.kind); };
  EXPECT_DOUBLE_EQ(lambert(resolved(T{T::LambertConformal{30, 30, -100}}, 40.0)).n, 0.5);
  const auto zero = lambert(resolved(T{T::LambertConformal{0, 0, 0}}, 40.0));
  EXPECT_DOUBLE_EQ(zero.n, std::sin(10.0 * std::numbers::pi / 180.0));
  EXPECT_EQ(zero.parallel_1_deg, 0.0);  // the record keeps the arguments as given
  // Parallels that differ but clamp to the same value take the tangent cone.
  const auto clamped = lambert(resolved(T{T::LambertConformal{0.2, 0.7, 0}}, 40.0));
  EXPECT_DOUBLE_EQ(clamped.n, zero.n);
  EXPECT_TRUE(std::isfinite(clamped.f) && std::isfinite(clamped.rho0));

  // Origin: the caller's, else the middle of the finite latitudes, else the
  // middle of the parallels; always through normalize_parallel.
  EXPECT_EQ(lambert(resolved(T{T::LambertConformal{30, 60, 0}}, {}, {}, {20.0f, fnan, 50.0f})).origin_lat_deg, 35.0);
  EXPECT_EQ(lambert(resolved(T{T::LambertConformal{30, 60, 0}}, {}, {}, {fnan})).origin_lat_deg, 45.0);
  EXPECT_EQ(lambert(resolved(T{T::LambertConformal{30, 60, 0}}, 0.3)).origin_lat_deg, 10.0);

  const auto albers = std::get<P::AlbersEqualArea>(resolved(T{T::AlbersEqualArea{40, -40, 0, 0}}).kind);
  EXPECT_DOUBLE_EQ(albers.n, std::sin(40.0 * std::numbers::pi / 180.0));

  const auto merc = std::get<P::Mercator>(resolved(T{T::Mercator{0, 10}}).kind);
  EXPECT_DOUBLE_EQ(merc.k, std::cos(10.0 * std::numbers::pi / 180.0));  // 0 is normalised to 10
  const auto polar = std::get<P::PolarStereographic>(resolved(T{T::PolarStereographic{true, 90, 0}}).kind);
  EXPECT_DOUBLE_EQ(polar.k, (1.0 + std::sin(85.0 * std::numbers::pi / 180.0)) / 2.0);
  EXPECT_TRUE(polar.south_pole);
}

TEST(AutoProjection, ParallelsFromLatitudeRange) {
  struct Case {
    float lo, hi;
    double p1, p2;
  };
  const Case cases[] = {{20, 50, 25, 45}, {30, 33, 31.5, 31.5}, {-40, 10, -30, -30},      {-3, 4, 5, 5},
                        {60, 70, 62, 68}, {40, 52, 42, 50},     {10, 10.2f, 10.1f, 10.1f}};
  for (const Case& c : cases) {
    const std::vector<float> lats{c.lo, fnan, c.hi}, lons{-100.0f, -90.0f};
    const auto t = auto_projection_for_points(lats, lons);
    ASSERT_TRUE(t);
    const auto& l = std::get<T::LambertConformal>(t->kind);
    EXPECT_NEAR(l.parallel_1_deg, c.p1, 1e-5) << c.lo << ".." << c.hi;
    EXPECT_NEAR(l.parallel_2_deg, c.p2, 1e-5) << c.lo << ".." << c.hi;
    EXPECT_NEAR(l.central_lon_deg, -95.0, 1e-9);
  }
  EXPECT_FALSE(auto_projection_for_points(std::vector<float>{fnan}, std::vector<float>{0.0f}));
  EXPECT_FALSE(auto_projection_for_points(std::vector<float>{10.0f}, std::vector<float>{fnan}));
}

TEST(AutoProjection, GlobalCoverage) {
  std::vector<float> lats, lons, same;
  for (int i = 0; i < 360; ++i) {
    lats.push_back(i % 2 ? 80.0f : -80.0f);
    lons.push_back(float(i));
    same.push_back(30.0f);
  }
  EXPECT_EQ(auto_projection_for_points(lats, lons)->number(), 0);
  // One distinct longitude has no coverage to speak of.
  EXPECT_EQ(auto_projection_for_points(lats, same)->number(), 3);
  // A half globe is not covered.
  std::vector<float> half(lons.begin(), lons.begin() + 180);
  std::vector<float> half_lats(lats.begin(), lats.begin() + 180);
  EXPECT_EQ(auto_projection_for_points(half_lats, half)->number(), 3);
}

TEST(GeoBounds, Containment) {
  const GeoBounds across{170, -170, -10, 10};
  EXPECT_TRUE(geo_bounds_contains(across, 0, 175));
  EXPECT_TRUE(geo_bounds_contains(across, 0, -175));
  EXPECT_TRUE(geo_bounds_contains(across, 0, 180));
  EXPECT_FALSE(geo_bounds_contains(across, 0, 0));
  EXPECT_TRUE(geo_bounds_contains(across, 10, 175));  // the edges are inside
  EXPECT_TRUE(geo_bounds_contains(across, -10, 175));
  EXPECT_FALSE(geo_bounds_contains(across, 10.0001, 175));
  const GeoBounds world{-180, 180, -90, 90};
  for (double lon : {-180.0, -33.0, 0.0, 179.0, 540.0}) EXPECT_TRUE(geo_bounds_contains(world, 5, lon));
  EXPECT_TRUE(geo_bounds_contains(GeoBounds{0, 359.5, -90, 90}, 0, 200));  // wrapped span of 359.5
  EXPECT_FALSE(geo_bounds_contains(world, nan, 0));
  EXPECT_FALSE(geo_bounds_contains(world, 0, INFINITY));
  EXPECT_TRUE(geo_bounds_contains(GeoBounds{-100, -80, 20, 50}, 30, 270));  // 270 wraps to -90
}

TEST(GeoBounds, SpanAndCentre) {
  struct Case {
    GeoBounds box;
    double span, centre;
  };
  const Case cases[] = {
      {{-127, -66, 23, 51.5}, 61.0, -96.5},
      {{170, -170, 0, 1}, 20.0, 180.0},  // across the date line
      {{-180, 180, 0, 1}, 360.0, 0.0},   // the whole globe
      {{-180, 179.999, 0, 1}, 359.999, 0.0},
      {{0, 359.5, 0, 1}, 359.5, 0.0},
      {{10, 10, 0, 1}, 0.0, 10.0},
      {{-190, -170, 0, 1}, 20.0, 180.0},  // edges given beyond the range wrap first
      {{170.5, -170.5, 0, 1}, 19.0, 180.0},
      // A raw difference of at least 359 degrees counts as the whole globe,
      // even where the wrapped edges would span less.
      {{179.5, -179.6, 0, 1}, 359.1, 0.0},
      {{100, 90, 0, 1}, 350.0, -85.0},  // west east of east: the long way round
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(longitude_span(c.box), c.span, 1e-9) << c.box.west << " " << c.box.east;
    EXPECT_NEAR(central_longitude(c.box), c.centre, 1e-9) << c.box.west << " " << c.box.east;
  }
}

std::vector<MapProjection> one_of_each_kind() {
  return {resolved(T{T::Geographic{}}, {}, -100.0),
          resolved(T{T::Robinson{20}}),
          resolved(T{T::AlbersEqualArea{29.5, 45.5, -96, 23}}),
          resolved(T{T::LambertConformal{33, 45, -97}}, 40.0),
          resolved(T{T::PolarStereographic{false, 60, -105}}),
          resolved(T{T::PolarStereographic{true, -71, 0}}),
          resolved(T{T::Mercator{20, 10}})};
}

TEST(ProjectPoint, PolesAreClampedAndFinite) {
  for (const MapProjection& p : one_of_each_kind()) {
    for (double pole : {90.0, -90.0}) {
      const ProjectedPoint a = project_point(p, pole, 33.0);
      const ProjectedPoint b = project_point(p, std::copysign(89.999, pole), 33.0);
      EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y)) << int(p.number()) << " " << pole;
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
    }
    for (auto [lat, lon] : {std::pair{nan, 0.0}, std::pair{0.0, nan}, std::pair{-double(INFINITY), 1.0}}) {
      const ProjectedPoint q = project_point(p, lat, lon);
      EXPECT_FALSE(std::isfinite(q.x) && std::isfinite(q.y)) << int(p.number());
    }
  }
}

TEST(ProjectPoint, RobinsonEquatorAndSymmetry) {
  const MapProjection p = resolved(T{T::Robinson{10}});
  const ProjectedPoint eq = project_point(p, 0.0, 40.0);
  EXPECT_EQ(eq.y, 0.0);
  EXPECT_DOUBLE_EQ(eq.x, 30.0 * 5'406'219.0 * std::numbers::pi / 180.0);
  const ProjectedPoint n = project_point(p, 45.0, 40.0), s = project_point(p, -45.0, 40.0);
  EXPECT_LT(s.y, 0.0);
  EXPECT_EQ(s.y, -n.y);
  EXPECT_EQ(s.x, n.x);
  EXPECT_TRUE(std::signbit(project_point(p, -0.0, 40.0).y));
}

TEST(ProjectPoint, AntimeridianOffsetMapsToTheEastEdge) {
  // An offset of exactly -180 degrees from the central longitude wraps to
  // +180, so both sides of the antimeridian land on the east edge.
  for (const MapProjection& p : {resolved(T{T::Geographic{}}, {}, 0.0), resolved(T{T::Mercator{0, 0}})}) {
    EXPECT_GT(project_point(p, 10.0, -180.0).x, 0.0);
    EXPECT_EQ(project_point(p, 10.0, -180.0).x, project_point(p, 10.0, 180.0).x);
  }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_point(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

TEST(ProjectPoint, BatchMatchesSinglePoints) {
  const std::vector<float> lats{10.5f, -33.25f, 89.0f, fnan, 45.0f}, lons{-97.0f, 179.9f, -179.9f, 3.0f, 540.0f};
  std::vector<double> x(lats.size()), y(lats.size());
  for (const MapProjection& p : one_of_each_kind()) {
    project_points(p, lats, lons, x, y);
    for (std::size_t i = 0; i < lats.size(); ++i) {
      const ProjectedPoint q = project_point(p, lats[i], lons[i]);
      EXPECT_TRUE(same_point(q.x, x[i]) && same_point(q.y, y[i]));
    }
  }
}

// The basemap's lines are projected a line at a time from double lists; each
// point keeps the bits it gets alone, whatever its place in a list of any
// length, also at the poles, on and beyond the date line and when not finite.
TEST(ProjectPoint, DoubleListsMatchSinglePoints) {
  const std::vector<double> lat_pool{90.0, -90.0, 89.9995, -0.0, 45.0, nan, 21.138123, INFINITY, -60.25, 0.0, 1e300};
  const std::vector<double> lon_pool{-180.0, 180.0, 179.99999, -97.0, 540.0, -540.0,
                                     nan,    262.5, -INFINITY, 1e7,   -0.0,  359.75};
  for (const MapProjection& p : one_of_each_kind()) {
    for (std::size_t n = 0; n <= 21; ++n) {
      std::vector<double> lats(n), lons(n), x(n), y(n);
      for (std::size_t i = 0; i < n; ++i) {
        lats[i] = lat_pool[(i * 5 + n) % lat_pool.size()];
        lons[i] = lon_pool[(i * 7 + 3 * n) % lon_pool.size()];
      }
      project_points(p, lats, lons, x, y);
      for (std::size_t i = 0; i < n; ++i) {
        const ProjectedPoint q = project_point(p, lats[i], lons[i]);
        EXPECT_TRUE(same_point(q.x, x[i]) && same_point(q.y, y[i]))
            << int(p.number()) << " " << n << " " << lats[i] << " " << lons[i];
      }
    }
  }
}

// The vector path answers most points, the C library the rest (near the
// poles, offsets of 540 degrees or more, non-finite); whichever answers, a
// point gives the same bits alone or anywhere in a list of any length, and
// agrees with the plain formula to rounding.
TEST(ProjectPoint, LambertListsOfEveryLengthAgreeWithTheFormula) {
  const MapProjection p = resolved(T{T::LambertConformal{33, 45, -97}}, 40.0);
  const auto& k = std::get<P::LambertConformal>(p.kind);
  const std::vector<float> lat_pool{10.5f, 89.95f, -89.99f, 45.0f, fnan, 33.3f, 60.0f, -20.0f, INFINITY, 21.1f, 0.0f};
  const std::vector<float> lon_pool{-97.0f, 83.5f, -277.0f, 600.0f, -443.0f, 3.0f, fnan, 179.9f, -180.0f, 262.5f};
  for (std::size_t n = 1; n <= 23; ++n) {
    std::vector<float> lats(n), lons(n);
    for (std::size_t i = 0; i < n; ++i) {
      lats[i] = lat_pool[(i * 7 + n) % lat_pool.size()];
      lons[i] = lon_pool[(i * 3 + 2 * n) % lon_pool.size()];
    }
    std::vector<double> x(n), y(n);
    project_points(p, lats, lons, x, y);
    for (std::size_t i = 0; i < n; ++i) {
      const ProjectedPoint one = project_point(p, lats[i], lons[i]);
      const ProjectedPoint plain = lambert::forward_scalar(k, lats[i], lons[i]);
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(lats[i]) + " " + std::to_string(lons[i]));
      if (!std::isfinite(plain.x)) {
        EXPECT_FALSE(std::isfinite(x[i]) || std::isfinite(one.x));
        continue;
      }
      EXPECT_EQ(x[i], one.x);
      EXPECT_EQ(y[i], one.y);
      const double scale = std::max({6'370'000.0, std::fabs(plain.x), std::fabs(plain.y)});
      EXPECT_NEAR(x[i], plain.x, 1e-14 * scale);
      EXPECT_NEAR(y[i], plain.y, 1e-14 * scale);
    }
  }
}

// The lanes take sine, cosine, log and exp in forms cut down to the
// arguments they see; every point must keep the bits the vector library's
// general functions give it: cones of every opening (n up to sin 85 degrees,
// where offsets near 180 degrees reach |theta| ~ 3.13, and negative n),
// latitudes up to the poles, offsets across the quarter turn of theta where
// the sine's quadrant changes, beyond a turn and a half, and not finite.
TEST(ProjectPoint, LambertLanesKeepTheGeneralFunctionsBits) {
  const std::vector<MapProjection> cones{
      resolved(T{T::LambertConformal{33, 45, -97}}, 40.0), resolved(T{T::LambertConformal{85, 85, 10}}, 80.0),
      resolved(T{T::LambertConformal{-30, -60, 150}}, -45.0), resolved(T{T::LambertConformal{0.2, 0.7, 0}}, 0.0),
      resolved(T{T::LambertConformal{38.5, 38.5, 262.5}}, 38.5)};
  for (const MapProjection& p : cones) {
    const auto& k = std::get<P::LambertConformal>(p.kind);
    std::vector<double> lats, lons;
    const auto add = [&](double lat, double lon) { lats.push_back(lat), lons.push_back(lon); };
    for (double lat = -90.0; lat <= 90.0; lat += 0.73)
      for (double off = -600.0; off <= 600.0; off += 3.1) add(lat, k.central_lon_deg + off);
    // Offsets where |theta| crosses pi/2, 1.5 and 3.14, a few bits either side, and the edges.
    for (double theta : {std::numbers::pi / 2.0, 1.5, 3.14})
      for (double f = 1.0 - 64 * 0x1p-52; f <= 1.0 + 64 * 0x1p-52; f += 0x1p-52)
        for (double sign : {-1.0, 1.0})
          add(21.0, k.central_lon_deg + sign * f * theta / std::fabs(k.n) * 180.0 / std::numbers::pi);
    for (double lat : {-90.0, -89.9, 0.0, -0.0, 89.88, 89.9, 90.0, nan, double(INFINITY)})
      for (double lon : {-540.0, -180.0, -179.9, -0.0, 0.0, 179.9, 180.0, 539.9, 540.0, nan, -double(INFINITY)})
        add(lat, lon);
    const std::size_t n = lats.size();
    std::vector<double> x(n), y(n), gx(n), gy(n), fx(n), fy(n), fgx(n), fgy(n);
    lambert::lambert_lanes(k, lats.data(), lons.data(), n, x.data(), y.data());
    lambert::lambert_lanes_general(k, lats.data(), lons.data(), n, gx.data(), gy.data());
    const std::vector<float> flats(lats.begin(), lats.end()), flons(lons.begin(), lons.end());
    const std::vector<double> wlats(flats.begin(), flats.end()), wlons(flons.begin(), flons.end());
    lambert::lambert_lanes(k, flats.data(), flons.data(), n, fx.data(), fy.data());
    lambert::lambert_lanes_general(k, wlats.data(), wlons.data(), n, fgx.data(), fgy.data());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool same =
          same_point(x[i], gx[i]) && same_point(y[i], gy[i]) && same_point(fx[i], fgx[i]) && same_point(fy[i], fgy[i]);
      if (!same && differ++ < 5) ADD_FAILURE() << k.n << " " << lats[i] << " " << lons[i];
    }
    EXPECT_EQ(differ, 0u) << "of " << n << " points, n = " << k.n;
  }
}

// The grid's Lambert points and their finite box (or the box of those
// inside a crop) in one pass give what project_points and finite_box (or
// box_inside) give apart, bit for bit: lists of every
// length up to a few vectors, with poles and non-finite points (answered one
// by one) anywhere in them, and lists with no finite point.
TEST(GridLanes, LambertBoxInOnePassAgreesWithTwoPasses) {
  const MapProjection p = resolved(T{T::LambertConformal{33, 45, -97}}, 40.0);
  const auto& k = std::get<P::LambertConformal>(p.kind);
  const std::vector<float> lat_pool{21.1f, 89.99f, 45.0f, fnan, -0.0f, 52.5f, 33.3f, -90.0f, INFINITY, 38.0f};
  const std::vector<float> lon_pool{-134.0f, -97.0f, 600.0f, -60.5f, fnan, 83.0f, -100.25f};
  for (std::size_t n = 0; n <= 41; ++n) {
    for (bool none_finite : {false, true}) {
      std::vector<float> lats(n), lons(n);
      for (std::size_t i = 0; i < n; ++i) {
        lats[i] = none_finite ? fnan : lat_pool[(i * 3 + n) % lat_pool.size()];
        lons[i] = lon_pool[(i * 5 + 2 * n) % lon_pool.size()];
      }
      std::vector<double> x(n), y(n), bx(n), by(n);
      project_points(p, lats, lons, x, y);
      const grid_lanes::Box two = grid_lanes::finite_box(x, y);
      const grid_lanes::Box one = grid_lanes::project_lambert_boxed(k, lats, lons, bx, by);
      SCOPED_TRACE(std::to_string(n) + (none_finite ? " none finite" : ""));
      for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same_point(x[i], bx[i]) && same_point(y[i], by[i])) << i;
      ASSERT_EQ(one.any, two.any);
      EXPECT_EQ(one.any, !none_finite && n > 0);
      if (one.any) {
        EXPECT_TRUE(same_bits(one.x_min, two.x_min) && same_bits(one.x_max, two.x_max) &&
                    same_bits(one.y_min, two.y_min) && same_bits(one.y_max, two.y_max));
      }
      // The same with a crop box: one across the date line, a global one, a plain one.
      for (const GeoBounds& crop : {GeoBounds{-134, -60, 21, 53}, GeoBounds{170, -100, 0, 60},
                                    GeoBounds{-180, 180, -90, 90}, GeoBounds{-110, -95, 30, 46}}) {
        const GeoBoundsTest test(crop);
        const grid_lanes::Box cut_two = grid_lanes::box_inside(lats, lons, x, y, test);
        std::vector<double> cx(n), cy(n);
        const grid_lanes::Box cut_one = grid_lanes::project_lambert_box_inside(k, lats, lons, cx, cy, test);
        for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same_point(x[i], cx[i]) && same_point(y[i], cy[i])) << i;
        ASSERT_EQ(cut_one.any, cut_two.any) << crop.west;
        if (cut_one.any) {
          EXPECT_TRUE(same_bits(cut_one.x_min, cut_two.x_min) && same_bits(cut_one.x_max, cut_two.x_max) &&
                      same_bits(cut_one.y_min, cut_two.y_min) && same_bits(cut_one.y_max, cut_two.y_max))
              << crop.west;
        }
      }
    }
  }
}

// Vectors of longitudes within (-179.9, 179.9) take cut-down sine and
// cosine; the sums keep the bits of the general functions, also when vectors
// near and past the date line, far longitudes and non-finite ones mix in.
TEST(GridLanes, LongitudeSumsKeepTheGeneralFunctionsBits) {
  for (const float start : {-200.0f, -179.95f, 100.0f}) {
    std::vector<float> v;
    for (float lon = start; lon <= 200.0f; lon += 0.0137f) v.push_back(lon);
    for (float lon : {179.9f, -179.9f, 179.89999f, 180.0f, -180.0f, 0.0f, -0.0f, 1e5f, fnan, INFINITY})
      v.insert(v.begin() + std::ptrdiff_t(v.size() / 3), lon);
    for (std::size_t n : {v.size(), v.size() - 5, std::size_t(37)}) {
      const std::span<const float> part(v.data(), n);
      const grid_lanes::Direction d = grid_lanes::longitude_direction(part),
                                  g = grid_lanes::longitude_direction_general(part);
      EXPECT_TRUE(same_bits(d.sin_sum, g.sin_sum) && same_bits(d.cos_sum, g.cos_sum)) << start << " " << n;
    }
  }
}

TEST(GridLanes, AgreeWithPlainLoops) {
  for (std::size_t n : {0u, 1u, 3u, 8u, 9u, 17u, 40u}) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(std::sin(double(i) * 1.7) * 200.0);
    for (std::size_t i = 0; i < n; i += 5) v[i] = i % 2 ? INFINITY : fnan;
    if (n > 2) v[n - 1] = -INFINITY;
    double lo = INFINITY, hi = -INFINITY, s = 0.0, c = 0.0;
    for (float f : v) {
      if (!std::isfinite(f)) continue;
      lo = std::min(lo, double(f));
      hi = std::max(hi, double(f));
      s += std::sin(double(f) * std::numbers::pi / 180.0);
      c += std::cos(double(f) * std::numbers::pi / 180.0);
    }
    SCOPED_TRACE(n);
    const grid_lanes::Range r = grid_lanes::finite_range(v);
    EXPECT_EQ(r.any, lo <= hi);
    if (r.any) {
      EXPECT_EQ(std::pair(r.min, r.max), std::pair(lo, hi));
    }
    const grid_lanes::Direction d = grid_lanes::longitude_direction(v);
    EXPECT_EQ(d.any, lo <= hi);
    EXPECT_NEAR(d.sin_sum, s, 1e-12);
    EXPECT_NEAR(d.cos_sum, c, 1e-12);
    const grid_lanes::Direction general = grid_lanes::longitude_direction_general(v);
    EXPECT_EQ(std::tuple(d.sin_sum, d.cos_sum, d.any), std::tuple(general.sin_sum, general.cos_sum, general.any));

    std::vector<double> wide(n), x(n), y(n);
    grid_lanes::widen(v, wide);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(wide[i] == double(v[i]) || (std::isnan(wide[i]) && std::isnan(v[i])));
      x[i] = wide[i];
      y[i] = i % 3 == 0 ? nan : -wide[i];  // a finite x alone does not count
    }
    double xl = INFINITY, xh = -INFINITY, yl = INFINITY, yh = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
      xl = std::min(xl, x[i]), xh = std::max(xh, x[i]), yl = std::min(yl, y[i]), yh = std::max(yh, y[i]);
    }
    const grid_lanes::Box b = grid_lanes::finite_box(x, y);
    EXPECT_EQ(b.any, xl <= xh);
    if (b.any) {
      EXPECT_EQ((std::array{b.x_min, b.x_max, b.y_min, b.y_max}), (std::array{xl, xh, yl, yh}));
    }
    // The same box of float lists, as the coordinate box of a grid.
    const std::vector<float> fx(x.begin(), x.end()), fy(y.begin(), y.end());
    const grid_lanes::Box fb = grid_lanes::finite_box(fx, fy);
    EXPECT_EQ(fb.any, xl <= xh);
    if (fb.any) {
      EXPECT_EQ((std::array{fb.x_min, fb.x_max, fb.y_min, fb.y_max}), (std::array{xl, xh, yl, yh}));
    }
    const auto g = finite_coordinate_box(fy, fx);
    EXPECT_EQ(g.has_value(), xl <= xh);
    if (g) {
      EXPECT_EQ((std::array{g->west, g->east, g->south, g->north}), (std::array{xl, xh, yl, yh}));
    }
  }
}

// Pixel positions of projected points on a frame, in lanes, against the
// formula point by point: points on and just past the frame's edges and
// margins, non-finite points, lists of every length up to a few vectors.
TEST(GridLanes, FramePositionsAgreeWithTheFormula) {
  const grid_lanes::FrameScale f{-2.0e6, 4.0e6, -1.0e6, 2.0e6, 1099.0, 849.0, 1100.0, 850.0};
  const std::vector<double> x_pool{-2.0e6, 2.0e6,    0.0,      -2.4e6, 2.4e6, -2.400001e6,
                                   nan,    1.9999e6, INFINITY, -0.0,   123.5};
  const std::vector<double> y_pool{-1.0e6, 1.0e6, 0.0, -1.2e6, 1.2e6, 1.2000001e6, 7.5e5, -INFINITY, nan, 3.0};
  for (std::size_t n = 0; n <= 41; ++n) {
    std::vector<double> x(n), y(n), px(n), py(n);
    std::vector<std::uint8_t> inside(n, 7);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = x_pool[(i * 3 + n) % x_pool.size()];
      y[i] = y_pool[(i * 7 + 2 * n) % y_pool.size()];
    }
    grid_lanes::frame_positions(x.data(), y.data(), n, f, px.data(), py.data(), inside.data());
    for (std::size_t i = 0; i < n; ++i) {
      const double u = (x[i] - f.x_min) / f.dx, v = 1.0 - (y[i] - f.y_min) / f.dy;
      const double a = u * f.last_x, b = v * f.last_y;
      const bool in = u >= -0.1 && u <= 1.1 && v >= -0.1 && v <= 1.1 && a >= 0.0 && a < f.w && b >= 0.0 && b < f.h;
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(i));
      EXPECT_TRUE(same_point(px[i], a) && same_point(py[i], b));
      EXPECT_EQ(inside[i], in ? 1 : 0);
    }
  }
}

// The box of the projected points inside a crop, in lanes, against the
// point-by-point test: boxes across the date line, global, inverted and with
// NaN edges; latitudes at and past the poles, longitudes on both sides of the
// date line, a turn and a half or more out, and not finite.
TEST(GridLanes, BoxInsideAgreesWithThePointTest) {
  const std::vector<GeoBounds> boxes{
      {-130, -60, 20, 55}, {170, -160, 40, 70}, {-180, 180, -90, 90}, {0, 359.5, -10, 10}, {100, 90, 0, 80},
      {-190, -170, -5, 5}, {10, 20, 50, 40},    {nan, 20, 0, 10},     {-10, 10, nan, 30},  {-10, 10, 0, nan},
      {250, 280, 28, 45},  {179, 181, -1, 1},   {-97, -97, 0, 90},    {180, -97, 0, 90}};  // edges exactly on points
  const std::vector<float> lat_pool{45.0f, 90.0f, -90.0f,   91.0f, fnan, 0.0f,
                                    -0.0f, 30.0f, INFINITY, 60.5f, 5.0f, 28.0f};
  const std::vector<float> lon_pool{-97.0f, 180.0f, -180.0f, 179.9f, -179.9f, 540.0f, -540.0f,   541.0f, -600.0f,
                                    262.5f, fnan,   1e7f,    -0.0f,  359.75f, 15.0f,  -INFINITY, 200.0f, -181.0f};
  for (const GeoBounds& box : boxes) {
    const GeoBoundsTest test(box);
    for (std::size_t n = 0; n <= 41; n += n < 20 ? 1 : 7) {
      std::vector<float> lats(n), lons(n);
      std::vector<double> x(n), y(n);
      for (std::size_t i = 0; i < n; ++i) {
        lats[i] = lat_pool[(i * 5 + n) % lat_pool.size()];
        lons[i] = lon_pool[(i * 7 + 2 * n) % lon_pool.size()];
        x[i] = i % 11 == 4 ? nan : std::sin(double(i)) * 1e6;
        y[i] = i % 13 == 6 ? INFINITY : std::cos(double(i) * 0.3) * 1e6;
      }
      double xl = INFINITY, xh = -INFINITY, yl = INFINITY, yh = -INFINITY;
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(test.contains(lats[i], lons[i]), geo_bounds_contains(box, lats[i], lons[i]));
        if (!geo_bounds_contains(box, lats[i], lons[i]) || !std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        xl = std::min(xl, x[i]), xh = std::max(xh, x[i]), yl = std::min(yl, y[i]), yh = std::max(yh, y[i]);
      }
      SCOPED_TRACE(std::to_string(box.west) + " " + std::to_string(box.east) + " " + std::to_string(n));
      const grid_lanes::Box b = grid_lanes::box_inside(lats, lons, x, y, test);
      EXPECT_EQ(b.any, xl <= xh);
      if (b.any) {
        EXPECT_EQ((std::array{b.x_min, b.x_max, b.y_min, b.y_max}), (std::array{xl, xh, yl, yh}));
      }
    }
  }
}

TEST(InverseProjection, RoundTripsOurForward) {
  for (const MapProjection& p : one_of_each_kind()) {
    if (p.number() == 4) continue;
    const InverseProjection inv(p);
    for (double lat = -85.0; lat <= 85.0; lat += 8.5)
      for (double lon = -179.0; lon <= 180.0; lon += 17.9) {
        const ProjectedPoint q = project_point(p, lat, lon);
        const auto g = inv(q.x, q.y);
        ASSERT_TRUE(g) << int(p.number()) << " " << lat << " " << lon;
        EXPECT_NEAR(g->lat, lat, 1e-9) << int(p.number()) << " " << lat << " " << lon;
        EXPECT_NEAR(wrap_longitude(g->lon - lon), 0.0, 1e-9) << int(p.number());
        EXPECT_GT(g->lon, -180.0);
        EXPECT_LE(g->lon, 180.0);
      }
  }
}

TEST(InverseProjection, PointsWithoutAnInverse) {
  const MapProjection lambert = resolved(T{T::LambertConformal{33, 45, -97}}, 40.0);
  const double rho0 = std::get<P::LambertConformal>(lambert.kind).rho0;
  EXPECT_FALSE(inverse_project_point(lambert, 0.0, rho0));  // the apex of the cone
  EXPECT_TRUE(inverse_project_point(lambert, 1.0, rho0));
  const MapProjection albers = resolved(T{T::AlbersEqualArea{29.5, 45.5, -96, 23}});
  EXPECT_FALSE(inverse_project_point(albers, 0.0, std::get<P::AlbersEqualArea>(albers.kind).rho0));
  EXPECT_FALSE(inverse_project_point(albers, 4e7, 0.0));  // beyond the area of the sphere

  const MapProjection robinson = resolved(T{T::Robinson{0}});
  EXPECT_FALSE(inverse_project_point(robinson, 0.0, 8'614'151.0 * 1.00001));
  EXPECT_TRUE(inverse_project_point(robinson, 0.0, 8'614'151.0));
  const double edge = 0.8487 * 6'370'000.0 * std::numbers::pi;  // the equator's end
  EXPECT_TRUE(inverse_project_point(robinson, edge * 0.999999, 0.0));
  EXPECT_FALSE(inverse_project_point(robinson, edge * 1.00001, 0.0));

  const MapProjection polar = resolved(T{T::PolarStereographic{false, 60, -105}});
  EXPECT_FALSE(inverse_project_point(polar, 1000.0, -2e6));
  for (const MapProjection& p : one_of_each_kind()) {
    EXPECT_FALSE(inverse_project_point(p, nan, 0.0)) << int(p.number());
    EXPECT_FALSE(inverse_project_point(p, 0.0, INFINITY)) << int(p.number());
  }
  // Mercator and Geographic clamp the latitude like the forward transform.
  EXPECT_EQ(inverse_project_point(resolved(T{T::Mercator{0, 0}}), 0.0, 1e9)->lat, 89.999);
  EXPECT_EQ(inverse_project_point(resolved(T{T::Geographic{}}, {}, 0.0), 10.0, -95.0)->lat, -89.999);
}

// ---- pyproj -------------------------------------------------------------------
//
// The generator projects a grid (the neighbourhood of both poles and points
// on both sides of the antimeridian included) with PROJ on the same sphere.
// Where the formulas are the same the two differ only by the rounding of
// differently ordered operations, so the forward agreement asked is
// 1e-14 of the plane's scale (the larger of R and |x|, |y|; 6.4e-8 m near the
// origin, since rounding an R-sized intermediate alone is 1e-9 m), times the
// condition 1 / cos(lat) of the pole-ward formulas; Geographic to 1e-12
// degrees; inverse latitudes and longitudes to 1e-9 degrees, plus
// 1e-13 / cos(lat) degrees for the ill-conditioned asin and atan near a pole.
//
// Where the formulas knowingly differ:
// - Robinson: PROJ interpolates the table with cubic polynomials, the
//   renderer linearly. They meet at the table's rows (every 5 degrees), where
//   they agree to 1e-7 of the value (PROJ evaluates the previous row's cubic
//   at its end; 5e-5 degrees through the inverse), and stay within 0.5 % in
//   between.
// - Polar stereographic: the data raster does not invert it, so only the
//   forward transform is compared. Its scale is (1 + sin true-scale lat) / 2
//   for either pole, so a southern plane is PROJ's scaled by that factor; the
//   generator gives PROJ the same factor.
// - Standard and true-scale parallels within 1 degree of the equator become
//   +-10 degrees (the generator asks PROJ for 10).
// - Latitudes are clamped to +-89.999 (compared on the grid up to there).
// - An offset of exactly 180 degrees from the central longitude: PROJ keeps
//   the input's side, the renderer always takes the east edge (+180).

struct OracleProjection {
  std::string kind;
  std::vector<double> params;
  std::vector<std::array<double, 4>> forward;  // lat lon x y
  std::vector<std::array<double, 4>> inverse;  // x y lat lon
};

double parse_number(const std::string& s) {
  double v = nan;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::vector<OracleProjection> read_oracle(const std::filesystem::path& path) {
  std::vector<OracleProjection> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, w;
    words >> tag;
    if (tag == "proj") {
      out.emplace_back();
      words >> out.back().kind;
      while (words >> w) out.back().params.push_back(parse_number(w));
      continue;
    }
    std::array<double, 4> v{};
    for (double& d : v) {
      words >> w;
      d = parse_number(w);
    }
    (tag == "f" ? out.back().forward : out.back().inverse).push_back(v);
  }
  return out;
}

MapProjection oracle_projection(const OracleProjection& o) {
  const auto& p = o.params;
  if (o.kind == "geographic") return resolved(T{T::Geographic{}}, {}, p[0]);
  if (o.kind == "robinson") return resolved(T{T::Robinson{p[0]}});
  if (o.kind == "albers") return resolved(T{T::AlbersEqualArea{p[0], p[1], p[2], p[3]}});
  if (o.kind == "lambert") return resolved(T{T::LambertConformal{p[0], p[1], p[2]}}, p[3]);
  if (o.kind == "stereographic") return resolved(T{T::PolarStereographic{p[0] != 0.0, p[1], p[2]}});
  return resolved(T{T::Mercator{p[0], p[1]}});
}

double central_lon(const MapProjection& p) {
  return std::visit([](const auto& k) { return k.central_lon_deg; }, p.kind);
}

bool on_robinson_row(double lat) { return std::fabs(lat / 5.0 - std::round(lat / 5.0)) < 1e-12; }

class PyprojOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("python3 -c 'import pyproj' >/dev/null 2>&1") != 0) return;
    const auto dir = std::filesystem::temp_directory_path() / ("velmor_projection_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "oracle.txt";
    const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR +
                            "/tests/fixtures/render/gen_projection_oracle.py' '" + file.string() + "'";
    if (std::system(cmd.c_str()) == 0) oracle_ = new std::vector<OracleProjection>(read_oracle(file));
    std::filesystem::remove_all(dir);
  }
  static void TearDownTestSuite() {
    delete oracle_;
    oracle_ = nullptr;
  }
  void SetUp() override {
    if (!oracle_) GTEST_SKIP() << "python3 with pyproj is not available";
  }
  static inline std::vector<OracleProjection>* oracle_ = nullptr;
};

TEST_F(PyprojOracle, ForwardAgrees) {
  ASSERT_EQ(oracle_->size(), 18u);
  for (const OracleProjection& o : *oracle_) {
    const MapProjection p = oracle_projection(o);
    const bool robinson = o.kind == "robinson";
    std::size_t compared = 0;
    for (const auto& [lat, lon, x, y] : o.forward) {
      const ProjectedPoint q = project_point(p, lat, lon);
      SCOPED_TRACE(o.kind + " " + std::to_string(o.params[0]) + " lat " + std::to_string(lat) + " lon " +
                   std::to_string(lon));
      ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
      // PROJ keeps the west edge for an offset of -180; the renderer
      // takes the east edge.
      const double want_x = std::fabs(wrap_longitude(lon - central_lon(p))) == 180.0 ? std::fabs(x) : x;
      double tol;
      if (robinson) {
        tol = (on_robinson_row(lat) ? 1e-7 : 5e-3) * std::max({1.0, std::fabs(x), std::fabs(y)});
      } else if (o.kind == "geographic") {
        tol = 1e-12;
      } else {
        const double scale = std::max({6'370'000.0, std::fabs(x), std::fabs(y)});
        tol = 1e-14 * scale / std::cos(lat * std::numbers::pi / 180.0);
      }
      EXPECT_NEAR(q.x, want_x, tol);
      EXPECT_NEAR(q.y, y, tol);
      ++compared;
    }
    EXPECT_GT(compared, 300u) << o.kind;
  }
}

TEST_F(PyprojOracle, InverseAgrees) {
  for (const OracleProjection& o : *oracle_) {
    const MapProjection p = oracle_projection(o);
    const InverseProjection inv(p);
    const bool robinson = o.kind == "robinson";
    std::size_t compared = 0;
    for (const auto& [x, y, lat, lon] : o.inverse) {
      SCOPED_TRACE(o.kind + " " + std::to_string(o.params[0]) + " x " + std::to_string(x) + " y " + std::to_string(y));
      const auto g = inv(x, y);
      if (o.kind == "stereographic") {
        EXPECT_FALSE(g);
        continue;
      }
      if (robinson && !on_robinson_row(lat)) continue;
      // Latitudes beyond the clamp of +-89.999 come back clamped. On
      // Robinson's rows PROJ's plane is off the table by up to 1e-7 of
      // the value, which the inverse turns into 1e-5 degrees.
      const double want_lat = std::clamp(lat, -89.999, 89.999);
      // Near the poles asin and atan of the inverse are ill-conditioned
      // by 1 / cos(lat).
      const double tol = robinson ? 5e-5 : 1e-9 + 1e-13 / std::cos(lat * std::numbers::pi / 180.0);
      // ... which can put PROJ's edge just beyond the outline.
      if (robinson && !g && std::fabs(wrap_longitude(lon - central_lon(p))) > 179.99) continue;
      ASSERT_TRUE(g);
      EXPECT_NEAR(g->lat, want_lat, tol);
      // Near a pole every longitude is (almost) the same point; compare
      // the longitude where it is well defined.
      if (std::fabs(lat) < 89.99 || o.kind == "geographic" || o.kind == "mercator") {
        EXPECT_NEAR(wrap_longitude(g->lon - lon), 0.0, tol);
      }
      ++compared;
    }
    if (o.kind != "stereographic") {
      EXPECT_GT(compared, 250u) << o.kind;
    }
  }
}

}  // namespace
}  // namespace velmor::render
