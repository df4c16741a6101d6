/*
 * Checks the way from a projection spec to plane coordinates. A spec, built by hand or read from
 * JSON text, is first resolved into a projection with its constants, and this is where unsupported
 * codes and missing parameters are refused. The resolved projection then maps latitude and
 * longitude to x and y in metres, or to plain degrees for code 6, one point at a time or in a
 * batch. The single-point formula is the reference for the batch. The JSON description starts from
 * the spec, not from a resolved projection.
 */
#include "velmor/python/wrf_render/projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace velmor::python {
namespace {

// Fields run map_proj, truelat1, truelat2, stand_lon, cen_lat, cen_lon. The one longitude serves
// as both stand_lon and cen_lon, and it comes before the latitude in the arguments.
ProjectionSpec lambert(double t1, double t2, double lon0, double lat0) { return {1, t1, t2, lon0, lat0, lon0}; }

// For specs expected to resolve; ResolutionFailures calls the resolver itself to look at the
// error.
WrfProjection resolved(const ProjectionSpec& s) {
  auto p = resolve_wrf_projection(s);
  EXPECT_TRUE(p.has_value()) << p.error();
  return *p;
}

TEST(WrfProjection, DescriptionOfTheConusLambertIsTheFixedText) {
  // The response text of this spec, byte for byte; the Python tests read the same file.
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/wrf_render/conus_lambert_projection.json",
                   std::ios::binary);
  ASSERT_TRUE(in);
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Checks the fixture before it is used, so a cut or reformatted file is told apart from a wrong
  // description.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 36);
  auto spec = parse_projection_spec_text(
      R"({"map_proj":1,"truelat1":30,"truelat2":60,"stand_lon":-98,"cen_lat":39,"cen_lon":-98})");
  ASSERT_TRUE(spec.has_value()) << spec.error();
  auto text = describe_projection_json(*spec);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, expected);
}

TEST(WrfProjection, LambertConstantsAndOrigin) {
  const auto p = resolved(lambert(30, 60, -98, 39));
  const auto& l = std::get<WrfProjection::LambertConformal>(p.kind);
  // n = ln(cos 30 / cos 60) / ln(tan 75 / tan 60) = 0.5493 / 0.7677, about 0.71557. F is kept
  // without the earth radius; rho0 includes it, 6370000 m, and is the distance from the cone's
  // apex to latitude 39.
  EXPECT_NEAR(l.n, 0.71557, 5e-6);
  EXPECT_NEAR(l.f, 1.79303, 5e-6);
  EXPECT_NEAR(l.rho0, 6724630.0, 0.5);
  // The reference latitude and stand_lon meet at the plane's origin, where rho equals rho0.
  const PlanePoint o = project_wrf_point(p, 39, -98);
  EXPECT_NEAR(o.x, 0.0, 1e-6);
  EXPECT_NEAR(o.y, 0.0, 1e-6);
  // Tangent cone, also for parallels closer than 1e-10 degrees.
  EXPECT_DOUBLE_EQ(std::get<0>(resolved(lambert(30, 30, -98, 30)).kind).n, 0.5 + 0.0 * std::sin(0.0));
  // The parallels are 5e-11 degrees apart. The formula for two parallels nears 0/0 there, so exact
  // equality shows that the tangent form, n = sin(30), was chosen.
  EXPECT_EQ(std::get<0>(resolved(lambert(30, 30.00000000005, -98, 30)).kind).n,
            std::get<0>(resolved(lambert(30, 30, -98, 30)).kind).n);
}

// An Alaska grid must not fold at the 180th meridian: lon - stand_lon is taken into
// [-180, 180), so 175 and -185 are the same meridian.
TEST(WrfProjection, LongitudeOffsetWrapsForLambertAndMercator) {
  // With stand_lon -150, longitude 175 is 325 degrees away and wraps to -35, the same offset as
  // -185.
  const auto ak = resolved(lambert(30, 60, -150, 60));
  const PlanePoint a = project_wrf_point(ak, 60, 175);
  const PlanePoint b = project_wrf_point(ak, 60, -185);
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  // In steps of 3000 m the point lies about 628 to the west. An unwrapped offset of 325 would put
  // it near -1178.
  EXPECT_NEAR(a.x / 3000.0, -628.1, 0.05);
  const PlanePoint s0 = project_wrf_point(ak, 50, -150);
  // 210 is a full turn from stand_lon, so the offset has to come out as 0.
  const PlanePoint s1 = project_wrf_point(ak, 50, 210);
  EXPECT_NEAR(s0.x, s1.x, 1e-6);
  EXPECT_NEAR(s0.y, s1.y, 1e-6);
  // Mercator measures from cen_lon: -170 - 170 = -340 wraps to 20, as does 190 - 170, so x is
  // positive, east of the centre.
  const auto merc = resolved({3, 10, std::nullopt, std::nullopt, std::nullopt, 170});
  EXPECT_NEAR(project_wrf_point(merc, 0, -170).x, project_wrf_point(merc, 0, 190).x, 1e-6);
  EXPECT_GT(project_wrf_point(merc, 0, -170).x, 0.0);
}

TEST(WrfProjection, PolesAndSingularities) {
  const auto merc = resolved({3, 0, std::nullopt, std::nullopt, std::nullopt, 0});
  EXPECT_EQ(project_wrf_point(merc, -90, 0).y, -std::numeric_limits<double>::infinity());
  // The poles are not symmetric in doubles. At -90 the tangent is exactly 0 and its logarithm
  // -inf, but pi/2 is rounded, so at 90 the tangent is about 1.6e16 and its logarithm 37.33.
  const double top = project_wrf_point(merc, 90, 0).y;
  EXPECT_TRUE(std::isfinite(top));
  EXPECT_NEAR(top / 6370000.0, 37.33, 0.01);
  const auto north = resolved({2, 60, std::nullopt, -150, 0, std::nullopt});
  // The sign of cen_lat picks the hemisphere, with 0 counting as north. The sign of truelat1 has
  // no say, so both specs must give identical points.
  const auto north_neg = resolved({2, -60, std::nullopt, -150, 0, std::nullopt});
  EXPECT_EQ(north.kind_text(), "polar_stereographic_north");
  const PlanePoint p = project_wrf_point(north, 70, -120);
  const PlanePoint q = project_wrf_point(north_neg, 70, -120);
  EXPECT_EQ(p.x, q.x);
  EXPECT_EQ(p.y, q.y);
  // Every meridian meets at the pole, so its longitude must not matter.
  EXPECT_EQ(project_wrf_point(north, 90, 33).x, 0.0);
  const auto south = resolved({2, -60, std::nullopt, 0, -1, std::nullopt});
  EXPECT_EQ(south.kind_text(), "polar_stereographic_south");
  // Code 6 needs no other parameter and returns its input unchanged, longitude as x.
  const PlanePoint n = project_wrf_point(resolved({6, {}, {}, {}, {}, {}}), 12.5, -30.25);
  EXPECT_EQ(n.x, -30.25);
  EXPECT_EQ(n.y, 12.5);
}

TEST(WrfProjection, ResolutionFailures) {
  struct Case {
    ProjectionSpec spec;
    const char* message;
  };
  // Each projection asks only for its own parameters: Mercator misses cen_lon even though
  // stand_lon is given. An unsupported code is reported before any missing parameter, as the specs
  // holding nothing but a code show.
  const Case cases[] = {
      {{3, 10, {}, 120, {}, {}}, "Missing projection parameter CEN_LON"},
      {{1, 30, 60, -98, {}, {}}, "Missing projection parameter CEN_LAT"},
      {{1, {}, 60, -98, {}, {}}, "Missing projection parameter TRUELAT1"},
      {{2, 60, {}, {}, 10, {}}, "Missing projection parameter STAND_LON"},
      {{4, 30, 60, -98, 39, -98}, "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6"},
      {{0}, "Unsupported MAP_PROJ value 0; expected one of 1, 2, 3, 6"},
      {{-7}, "Unsupported MAP_PROJ value -7; expected one of 1, 2, 3, 6"},
  };
  for (const Case& c : cases) {
    auto p = resolve_wrf_projection(c.spec);
    ASSERT_FALSE(p.has_value()) << c.message;
    EXPECT_EQ(p.error(), c.message);
  }
}

TEST(WrfProjection, SpecTextReading) {
  struct Case {
    const char* text;
    const char* error;  // null: reads
  };
  // A text is tried as a bare spec, then as a holder with a "projection" member. In the holder
  // reading of [1, 30] the first element stands for the projection, so the complaint is about the
  // integer 1. A map_proj of 1.0 is no integer and fails the first reading.
  const Case cases[] = {
      {R"({"map_proj": 6})", nullptr},
      {R"([1, 30, 60, -98, 39, null])", nullptr},
      {R"({"width": 800, "projection": {"map_proj": 6}})", nullptr},
      {R"({"map_proj": 1.0})", "Invalid projection spec: missing field `projection` at line 1 column 17"},
      {R"({"projection": 5})",
       "Invalid projection spec: invalid type: integer `5`, expected struct ProjectionSpec at line 1 column 16"},
      {R"([1, 30])",
       "Invalid projection spec: invalid type: integer `1`, expected struct ProjectionSpec at line 1 "
       "column 2"},
      // The holder reading's message is the one reported.
      {R"({"map_proj": 6} x)", "Invalid projection spec: missing field `projection` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto s = parse_projection_spec_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.has_value()) << c.text << ": " << s.error();
    } else {
      ASSERT_FALSE(s.has_value()) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
  auto ll = describe_projection_json(*parse_projection_spec_text(R"({"map_proj": 6})"));
  ASSERT_TRUE(ll.has_value());
  EXPECT_NE(
      ll->find("\"projection_info\": {\n    \"a\": 6370000.0,\n    \"b\": 6370000.0,\n    \"proj\": \"longlat\"\n  }"),
      std::string::npos)
      << *ll;
  // Parameters that were not given appear as null and are not dropped.
  EXPECT_NE(ll->find("\"cen_lon\": null"), std::string::npos);
}

// The batch path runs Lambert in vector lanes: it must agree with the point formula to a few
// units in the last place everywhere, and exactly where the point formula is singular or not
// finite (those points go through it).
TEST(WrfProjection, BatchLambertAgreesWithThePointFormula) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A northern cone, a southern one with negative n, and a tangent one, since sign and formula
  // differ between them.
  for (const ProjectionSpec& spec : {lambert(30, 60, -98, 39), lambert(-30, -60, 135, -35), lambert(45, 45, 10, 45)}) {
    const auto p = resolved(spec);
    std::vector<double> lat, lon;
    for (int i = 0; i < 2000; ++i) {
      // 7919 shares no factor with 2000, so i * 7919 % 2000 takes each value once: latitudes cover
      // -89 to 89 evenly but in scattered order, and neighbouring points differ widely. Longitudes
      // do the same over three full turns, to exercise the wrapping.
      lat.push_back(-89.0 + 178.0 * ((i * 7919) % 2000) / 1999.0);
      lon.push_back(-540.0 + 1080.0 * ((i * 104729) % 2000) / 1999.0);
    }
    // Poles, latitudes just short of and beyond them, and NaN sit among ordinary points, so one
    // batch mixes both ways of computing.
    for (double edge : {90.0, -90.0, 89.95, -89.95, 91.0, -91.0, nan}) {
      lat.push_back(edge);
      lon.push_back(-100.0);
    }
    lat.push_back(40.0);
    lon.push_back(nan);
    lat.push_back(40.0);
    lon.push_back(std::numeric_limits<double>::infinity());
    std::vector<double> x(lat.size()), y(lat.size());
    project_wrf_points(p, lat.data(), lon.data(), lat.size(), x.data(), y.data());
    for (std::size_t i = 0; i < lat.size(); ++i) {
      const PlanePoint q = project_wrf_point(p, lat[i], lon[i]);
      // Near the poles and for non-finite results the batch must match exactly. NaN differs from
      // itself, so two NaNs are accepted explicitly.
      if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::fabs(lat[i]) > 89.9) {
        EXPECT_TRUE((x[i] == q.x || (std::isnan(x[i]) && std::isnan(q.x))) &&
                    (y[i] == q.y || (std::isnan(y[i]) && std::isnan(q.y))))
            << lat[i] << ", " << lon[i];
        continue;
      }
      // The tolerance grows with the distance from the origin, about 1e-8 m at 1000 km, because x
      // or y alone may be close to 0 after cancellation. The floor of 1 m keeps it from vanishing
      // at the origin.
      const double scale = std::max(std::hypot(q.x, q.y), 1.0);
      EXPECT_NEAR(x[i], q.x, 1e-14 * scale) << lat[i] << ", " << lon[i];
      EXPECT_NEAR(y[i], q.y, 1e-14 * scale) << lat[i] << ", " << lon[i];
    }
  }
}

}  // namespace
}  // namespace velmor::python
