/*
 * Checks wind shear, mean wind, critical angle, storm motion and helicity on small synthetic
 * soundings. Most winds are given as a function of height, so the expected result has a closed
 * form or can be rebuilt from the simpler wind functions; short hand-written tables cover
 * soundings that end too low. Failures are compared by kind and detail, which also fixes which of
 * several problems is reported first. Each test builds its own profiles, so their order does not
 * matter.
 */
#include "velmor/sounding/winds.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::Columns;
using testing::kNaN;
using testing::layered;
using testing::make_uv;

// Levels every 10 hPa from 1000 to 100 hPa; heights 8 km * ln(1000 / p).
template <class Wind>
SoundingProfile profile_with(Wind wind, double p0 = 1000.0) {
  // Heights are measured from p0, so a column starting at 800 hPa also has its surface at 0 m and
  // its surface wind is still wind(0). Every level is 5 degrees from saturation.
  return make_uv(layered(p0, 100, 10, 25, 5, wind));
}

template <class T>
void expect_error(const std::expected<T, WindsError>& got, WindsError::Kind kind, const std::string& detail) {
  // The assertion returns from this helper only, before error() is called on a result that holds a
  // value; the calling test goes on.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), kind);
  EXPECT_EQ(got.error().detail(), detail);
}

TEST(Winds, NoWindFailsEveryOperationBeforeTheArguments) {
  Columns c = layered(1000, 100, 10, 25, 5, [](double) { return std::pair{kNaN, kNaN}; });
  const auto p = make_uv(c);
  // The arguments are invalid as well, so getting MissingData shows that the profile's wind is
  // looked at before them.
  const double bad = -9999;
  expect_error(layer_wind_shear(p, bad, bad), WindsError::Kind::MissingData, "wind");
  expect_error(layer_mean_wind_unweighted(p, bad, bad, -1, 0, 0), WindsError::Kind::MissingData, "wind");
  expect_error(layer_mean_wind(p, bad, bad, -1, 0, 0), WindsError::Kind::MissingData, "wind");
  expect_error(critical_angle(p, bad, bad), WindsError::Kind::MissingData, "wind");
  expect_error(corfidi_motion(p), WindsError::Kind::MissingData, "wind");
  expect_error(bunkers_motion(p), WindsError::Kind::MissingData, "wind");
  expect_error(storm_relative_helicity(p, bad, bad, bad, bad, -1), WindsError::Kind::MissingData, "wind");
  EXPECT_EQ(layer_wind_shear(p, 900, 500).error().message(), "missing data: wind");
}

TEST(Winds, ArgumentsAreCheckedInOrder) {
  const auto p = profile_with([](double z) { return std::pair{z / 1000, 5.0}; });
  struct Case {
    std::expected<WindVector, WindsError> got;
    const char* text;
  };
  // The first case has both pressures bad and must name pbot. The third is off -9999 by 1e-11, so
  // the missing marker has to be matched with a tolerance, not by equality.
  const Case cases[] = {
      {layer_wind_shear(p, -9999, kNaN), "pbot is missing or invalid"},
      {layer_wind_shear(p, kNaN, 500), "pbot is missing or invalid"},
      {layer_wind_shear(p, 900, -9999 + 1e-11), "ptop is missing or invalid"},
      {layer_mean_wind_unweighted(p, 900, std::numeric_limits<double>::infinity(), -1, 0, 0),
       "ptop is missing or invalid"},
      {layer_mean_wind(p, -9999, 500, -1, 0, 0), "pbot is missing or invalid"},
  };
  for (const Case& c : cases) {
    expect_error(c.got, WindsError::Kind::InvalidInput, c.text);
    // An InvalidInput message is the bare detail, while MissingData puts "missing data: " in front
    // of it.
    EXPECT_EQ(c.got.error().message(), c.text);
  }
  expect_error(critical_angle(p, 0, -9999), WindsError::Kind::InvalidInput, "stv is missing or invalid");
  // Both the upper height and the storm's u are NaN here; the height is reported first.
  expect_error(storm_relative_helicity(p, 0, kNaN, kNaN, 0, -1), WindsError::Kind::InvalidInput,
               "upper is missing or invalid");
  expect_error(storm_relative_helicity(p, 0, 3000, 0, kNaN, -1), WindsError::Kind::InvalidInput,
               "stv is missing or invalid");
  // The mean winds subtract whatever storm motion they are given.
  EXPECT_TRUE(std::isnan(layer_mean_wind(p, 900, 500, -1, kNaN, 0)->u));
}

TEST(Winds, MeanWindSamplesOneStepBeyondTheTop) {
  // u = 10 ln p is reproduced exactly by the ln-p interpolation, so the mean reveals the samples.
  const auto p = make_uv({{1000, 800, 600, 400, 300, 200},
                          {0, 2000, 4000, 7000, 9000, 12000},
                          {20, 8, -5, -20, -35, -50},
                          {10, 0, -15, -30, -45, -60},
                          {10 * std::log(1000.0), 10 * std::log(800.0), 10 * std::log(600.0), 10 * std::log(400.0),
                           10 * std::log(300.0), 10 * std::log(200.0)},
                          {1, 1, 1, 1, 1, 1}});
  // Rebuilds the plain and the pressure-weighted mean from samples every 1 hPa, with plast itself
  // included.
  auto expected = [](double pbot, double plast) {
    double sum = 0, sum_p = 0, sum_up = 0;
    int count = 0;
    for (double q = pbot; q >= plast; q -= 1) {
      sum += 10 * std::log(q);
      sum_up += 10 * std::log(q) * q;
      sum_p += q;
      ++count;
    }
    return std::tuple{sum / count, sum_up / sum_p, count};
  };
  // Samples at 850, 849, ... 300 number 551; the one at 299, a step past the requested top, makes
  // 552.
  const auto [mean, weighted, count] = expected(850, 299);
  EXPECT_EQ(count, 552);
  EXPECT_NEAR(layer_mean_wind_unweighted(p, 850, 300, -1, 0, 0)->u, mean, 1e-9);
  EXPECT_NEAR(layer_mean_wind_unweighted(p, 850, 300, 1, 2, 0.5)->v, 0.5, 1e-12);  // sign of step ignored
  EXPECT_NEAR(layer_mean_wind(p, 850, 300, -1, 0, 0)->u, weighted, 1e-9);
  // A layer without depth still averages two samples, 500 and 499 hPa.
  EXPECT_NEAR(layer_mean_wind_unweighted(p, 500, 500, -1, 0, 0)->u, std::get<0>(expected(500, 499)), 1e-9);
  // With the bottom above the top the answer is missing wind, not invalid input.
  expect_error(layer_mean_wind_unweighted(p, 300, 850, -1, 0, 0), WindsError::Kind::MissingData, "wind");
  expect_error(layer_mean_wind(p, 300, 850, -1, 0, 0), WindsError::Kind::MissingData, "wind");
  // A zero step would never leave pbot.
  expect_error(layer_mean_wind(p, 850, 300, 0, 0, 0), WindsError::Kind::InvalidInput, "step is missing or invalid");
}

TEST(Winds, BulkShear) {
  const auto p = profile_with([](double z) { return std::pair{z / 1000, 5.0}; });
  auto s = layer_wind_shear(p, 1000, 500);
  ASSERT_TRUE(s);
  // u is z / 1000 = 8 ln(1000 / p), which is 0 at 1000 hPa and about 5.545 at 500 hPa. The
  // constant v cancels.
  EXPECT_NEAR(s->u, 8.0 * std::log(2.0), 1e-9);
  EXPECT_NEAR(s->v, 0.0, 1e-12);
  // The profile ends at 100 hPa, and winds are not extrapolated to 50.
  expect_error(layer_wind_shear(p, 1000, 50), WindsError::Kind::MissingData, "wind");
}

TEST(Winds, CriticalAngle) {
  // Shear pointing east in the lowest kilometres.
  const auto p = profile_with([](double z) { return std::pair{z / 100, 0.0}; });
  // The surface wind is zero, so a storm at rest has no motion relative to it. For the same reason
  // the angles below are simply those between the storm motion and the eastward shear.
  expect_error(critical_angle(p, 0, 0), WindsError::Kind::InvalidInput,
               "zero-length vector in critical angle calculation");
  EXPECT_NEAR(*critical_angle(p, 0, 10), 90.0, 1e-9);
  EXPECT_NEAR(*critical_angle(p, 10, 0), 0.0, 1e-6);
  EXPECT_NEAR(*critical_angle(p, -10, 0), 180.0, 1e-6);
  // Here the storm moves relative to the surface wind, but a constant wind has no shear, so the
  // other vector has zero length.
  const auto calm = profile_with([](double) { return std::pair{3.0, 4.0}; });
  expect_error(critical_angle(calm, 0, 0), WindsError::Kind::InvalidInput,
               "zero-length vector in critical angle calculation");
}

TEST(Winds, CorfidiCloudLayerStartsAt850OrTheSurface) {
  auto wind = [](double z) { return std::pair{z / 400, 10 - z / 1000}; };
  // From 1000 hPa the cloud layer starts at 850; from 800 hPa it starts at the surface, as 850
  // would lie below ground.
  for (double ps : {1000.0, 800.0}) {
    const auto p = profile_with(wind, ps);
    auto m = corfidi_motion(p);
    ASSERT_TRUE(m) << m.error().message();
    const auto c = *layer_mean_wind_unweighted(p, std::min(ps, 850.0), 300, -1, 0, 0);
    const auto l = *layer_mean_wind_unweighted(p, ps, pres_at_height(p, p.hght[p.sfc] + 1500), -1, 0, 0);
    EXPECT_NEAR(m->first.u, c.u - l.u, 1e-12) << ps;
    EXPECT_NEAR(m->first.v, c.v - l.v, 1e-12) << ps;
    // The second vector adds the first to the cloud-layer mean, giving 2c - l.
    EXPECT_NEAR(m->second.u, c.u + (c.u - l.u), 1e-12) << ps;
    EXPECT_NEAR(m->second.v, c.v + (c.v - l.v), 1e-12) << ps;
  }
  // A sounding lower than 1.5 km has no low-level mean.
  const auto shallow = make_uv({{1000, 950}, {0, 400}, {20, 17}, {10, 8}, {1, 2}, {3, 4}});
  expect_error(corfidi_motion(shallow), WindsError::Kind::MissingData, "wind");
  // Winds reach 200 hPa, so the cloud layer has its mean, but the last known height is 1000 m and
  // the pressure at 1.5 km cannot be found. The shallow sounding lacks both, and there the wind is
  // reported.
  const auto mid = make_uv({{1000, 500, 200}, {0, 1000, -9999}, {20, 0, -50}, {10, -10, -60}, {1, 2, 3}, {3, 4, 5}});
  expect_error(corfidi_motion(mid), WindsError::Kind::MissingData, "pressure at 1.5 km");
}

TEST(Winds, BunkersDeviatesSevenAndAHalfMetresPerSecondRightOfTheShear) {
  const auto p = profile_with([](double z) { return std::pair{z / 300, 10 + z / 2000}; });
  auto b = bunkers_motion(p);
  ASSERT_TRUE(b) << b.error().message();
  const double p6 = pres_at_height(p, p.hght[p.sfc] + 6000);
  const auto mean = *layer_mean_wind_unweighted(p, p.pres[p.sfc], p6, -1, 0, 0);
  const auto shear = *layer_wind_shear(p, p.pres[p.sfc], p6);
  const double ru = b->first.u - mean.u, rv = b->first.v - mean.v;
  // 7.5 m/s in knots: 7.5 * 1.94384449 = 14.578833675.
  EXPECT_NEAR(std::hypot(ru, rv), 14.578833675, 1e-9);
  EXPECT_NEAR(ru * shear.u + rv * shear.v, 0.0, 1e-9);  // perpendicular to the shear
  EXPECT_LT(shear.u * rv - shear.v * ru, 0.0);          // to its right
  // The second motion mirrors the first across the mean wind.
  EXPECT_NEAR(b->second.u - mean.u, -ru, 1e-12);
  EXPECT_NEAR(b->second.v - mean.v, -rv, 1e-12);

  // Without shear there is no direction to deviate from.
  const auto steady = profile_with([](double) { return std::pair{10.0, 10.0}; });
  expect_error(bunkers_motion(steady), WindsError::Kind::InvalidInput,
               "near-zero 0-6 km shear; Bunkers motion undefined");
  const auto low = make_uv({{1000, 700}, {0, 3000}, {20, 0}, {10, -10}, {1, 2}, {3, 4}});
  expect_error(bunkers_motion(low), WindsError::Kind::MissingData, "pressure at 6 km");
}

TEST(Winds, HelicityFollowsTheHodographsTurning) {
  // A quarter circle of radius 20 kt around the origin over the lowest 3 km.
  constexpr double kR = 20.0;
  auto veering = [](double z) {
    // The angle falls from 90 degrees at the ground to 0 at 3 km, so the wind turns clockwise from
    // (0, 20) to (20, 0) and stays there above.
    const double phi = std::numbers::pi / 2 * (1 - std::min(z, 3000.0) / 3000);
    return std::pair{kR * std::cos(phi), kR * std::sin(phi)};
  };
  auto backing = [&](double z) {
    const auto [u, v] = veering(z);
    // Swapping u and v mirrors the hodograph about u = v, which reverses its turning and keeps its
    // size.
    return std::pair{v, u};
  };
  const auto cw = profile_with(veering);
  auto h = storm_relative_helicity(cw, 0, 3000, 0, 0, -1);
  ASSERT_TRUE(h) << h.error().message();
  // Area swept: R^2 * angle, R in m/s.
  const double expected = std::pow(kR * 0.514444, 2) * std::numbers::pi / 2;
  // About 166.3 m2/s2. The 1 % leaves room for straight segments between sampled winds, which cut
  // inside the arc.
  EXPECT_NEAR(h->total, expected, 0.01 * expected);
  EXPECT_DOUBLE_EQ(h->total, h->positive + h->negative);
  EXPECT_GT(h->positive, 0.0);

  const auto ccw = profile_with(backing);
  auto r = storm_relative_helicity(ccw, 0, 3000, 0, 0, -1);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->total, -h->total, 1e-6 * expected);
  EXPECT_LE(r->positive, 1e-12);

  // A layer without depth succeeds with exact zeros, whereas an inverted one is an error.
  auto zero = storm_relative_helicity(cw, 1000, 1000, 0, 0, -1);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->total, 0.0);
  EXPECT_EQ(zero->positive, 0.0);
  EXPECT_EQ(zero->negative, 0.0);
  auto upside_down = storm_relative_helicity(cw, 3000, 0, 0, 0, -1);
  ASSERT_FALSE(upside_down);
  EXPECT_EQ(upside_down.error().kind(), WindsError::Kind::InsufficientLevels);
  EXPECT_EQ(upside_down.error().needed(), 2u);
  EXPECT_EQ(upside_down.error().found(), 0u);
  // The top level, 100 hPa, lies at 8000 ln 10, about 18.4 km.
  expect_error(storm_relative_helicity(cw, 0, 30000, 0, 0, -1), WindsError::Kind::MissingData, "pressure");
}

}  // namespace
}  // namespace velmor::sounding
