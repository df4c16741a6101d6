#include "velmor/sounding/profile.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;
using testing::make_still;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string error_of(const std::expected<SoundingProfile, ProfileError>& p) {
  return p ? std::string("ok") : p.error().message();
}

TEST(Profile, SortsSurfaceFirstAndRearrangesEveryColumn) {
  ProfileMetadata meta{"OUN", "2024-05-01T00Z", 35.2, -97.4, 357.0};
  const std::vector<double> pres{500, 1000}, hght{5500, 100}, tmpc{-10, 20}, dwpc{-20, 15}, wdir{270, 180},
      wspd{40, 10}, omeg{-1, 2};
  auto p = new_profile(pres, hght, tmpc, dwpc, wdir, wspd, omeg, meta);
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_EQ(p->pres, (std::vector<double>{1000, 500}));
  EXPECT_EQ(p->hght, (std::vector<double>{100, 5500}));
  EXPECT_EQ(p->tmpc, (std::vector<double>{20, -10}));
  EXPECT_EQ(p->dwpc, (std::vector<double>{15, -20}));
  EXPECT_EQ(p->wdir, (std::vector<double>{180, 270}));
  EXPECT_EQ(p->wspd, (std::vector<double>{10, 40}));
  EXPECT_EQ(p->omeg, (std::vector<double>{2, -1}));
  EXPECT_NEAR(p->v[0], 10.0, 1e-12);  // from the south
  EXPECT_NEAR(p->u[1], 40.0, 1e-12);  // from the west
  EXPECT_EQ(p->metadata.station_id, "OUN");
  EXPECT_EQ(p->sfc, 0u);
  EXPECT_EQ(p->top, 1u);
}

TEST(Profile, MissingPressuresSinkToTheEndInInputOrder) {
  // Temperatures tag the input levels so their final order is visible.
  const std::vector<double> pres{-9999, 850, kInf, 1000}, tmpc{1, 2, 3, 4}, none{kNaN, kNaN, kNaN, kNaN};
  auto p = new_profile(pres, none, tmpc, none, {}, {}, {}, {});
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_EQ(p->tmpc, (std::vector<double>{4, 2, 1, 3}));
  EXPECT_TRUE(std::isnan(p->pres[2]) && std::isnan(p->pres[3]));
}

TEST(Profile, MissingValueRule) {
  // The marker within 1e-10 is missing; a hair further off is still no air's temperature.
  const std::vector<double> pres{1000, 900, 800}, hght{0, 1000, 2000}, dwpc{0, 0, 0};
  const std::vector<double> tmpc{-9999.0 + 5e-11, -9999.0 + 0.1, 5.0};
  auto p = new_profile(pres, hght, tmpc, dwpc, {}, {}, {}, {});
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_TRUE(std::isnan(p->tmpc[0]));
  EXPECT_TRUE(std::isnan(p->tmpc[1]));
  EXPECT_EQ(p->sfc, 2u);
  EXPECT_EQ(p->top, 2u);
}

TEST(Profile, ValuesNoAirHasAreMissing) {
  // Temperatures and dew points outside -150..70 C, speeds outside 0..150 m/s (291.6 kt),
  // directions outside 0..360 and values that are not finite: missing for their level.
  const std::vector<double> pres{1000, 900, 800, 700, 600}, hght{0, 1000, 2000, 3000, 4200};
  const std::vector<double> tmpc{-999, 71, 20, kInf, -150}, dwpc{10, -151, 10, 0, -160};
  const std::vector<double> wdir{-999, 361, 90, 360, 0}, wspd{10, 10, -1, 292, 291};
  auto p = new_profile(pres, hght, tmpc, dwpc, wdir, wspd, {}, {});
  ASSERT_TRUE(p) << error_of(p);
  const auto missing = [](const std::vector<double>& col) {
    std::vector<bool> out;
    for (double x : col) out.push_back(std::isnan(x));
    return out;
  };
  EXPECT_EQ(missing(p->tmpc), (std::vector<bool>{true, true, false, true, false}));
  EXPECT_EQ(missing(p->dwpc), (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(missing(p->wspd), (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(p->sfc, 2u);
  EXPECT_EQ(p->top, 4u);
}

TEST(Profile, ConstructionErrors) {
  const std::vector<double> two{1000, 900}, three{1, 2, 3}, one{1000}, low{100, 50};
  struct Case {
    std::expected<SoundingProfile, ProfileError> got;
    ProfileError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {new_profile(one, one, one, one, {}, {}, {}, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: pressure array must have at least 2 levels"},
      {new_profile(two, two, three, two, {}, {}, {}, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: pres, hght, tmpc, and dwpc arrays must all have the same length"},
      {new_profile(two, two, two, two, two, three, {}, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: wdir and wspd arrays must match pres length"},
      {new_profile(two, two, two, two, {}, {}, three, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: omeg array must match pres length"},
      {new_profile(low, two, two, two, {}, {}, {}, {}), ProfileError::Kind::AllPressuresBelow100,
       "all pressure values are below 100 hPa"},
      {new_profile(two, two, std::vector<double>{kNaN, -9999}, two, {}, {}, {}, {}),
       ProfileError::Kind::NoValidTemperature, "no valid temperature data found"},
      {new_profile_from_uv(one, one, one, one, one, one, {}, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: pressure array must have at least 2 levels"},
      // The u/v check comes before every other, even the level count.
      {new_profile_from_uv(two, one, one, one, three, three, {}, {}), ProfileError::Kind::InvalidLength,
       "invalid array length: u and v arrays must match pres length"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_FALSE(cases[i].got) << "case " << i;
    EXPECT_EQ(cases[i].got.error().kind(), cases[i].kind) << "case " << i;
    EXPECT_EQ(cases[i].got.error().message(), cases[i].message) << "case " << i;
  }
  // One pressure just above 100 hPa is enough; wspd of any length is ignored without wdir.
  const std::vector<double> almost{100, 50, 100.5};
  EXPECT_TRUE(new_profile(almost, three, three, three, {}, {}, {}, {}));
  EXPECT_TRUE(new_profile(two, two, std::span<const double>(three).first(2), std::span<const double>(three).first(2),
                          {}, three, {}, {}));
}

TEST(Profile, SurfaceAndTopFollowTemperatures) {
  std::vector<double> pres, tmpc(10, kNaN);
  for (int i = 0; i < 10; ++i) pres.push_back(1000 - 50 * i);
  for (int i = 3; i <= 7; ++i) tmpc[i] = 10 - i;
  auto p = make_still(pres, pres, tmpc, tmpc);
  EXPECT_EQ(p.sfc, 3u);
  EXPECT_EQ(p.top, 7u);
}

TEST(Profile, WindPairsAndComponents) {
  const std::vector<double> pres{1000, 900, 800}, z{0, 1000, 2000}, t{10, 5, 0};
  // A direction with no speed leaves the level without wind.
  auto p = new_profile(pres, z, t, t, std::vector<double>{90, 45, kNaN}, std::vector<double>{kNaN, 10, 10}, {}, {});
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_TRUE(std::isnan(p->wdir[0]) && std::isnan(p->wspd[0]) && std::isnan(p->u[0]) && std::isnan(p->v[0]));
  EXPECT_TRUE(std::isnan(p->wspd[2]) && std::isnan(p->u[2]));
  EXPECT_NEAR(p->u[1], -7.0710678118654755, 1e-12);

  // Directions from components: (0, -10) blows from the north, (10, 0) from the west, calm is 0/0.
  auto q = new_profile_from_uv(pres, z, t, t, std::vector<double>{0, 10, 0}, std::vector<double>{-10, 0, 0}, {}, {});
  ASSERT_TRUE(q) << error_of(q);
  EXPECT_NEAR(q->wdir[0], 0.0, 1e-12);
  EXPECT_NEAR(q->wspd[0], 10.0, 1e-12);
  EXPECT_NEAR(q->wdir[1], 270.0, 1e-12);
  EXPECT_EQ(q->wdir[2], 0.0);
  EXPECT_EQ(q->wspd[2], 0.0);
  EXPECT_EQ(q->u[2], 0.0);
  EXPECT_NEAR(q->u[1], 10.0, 1e-12);
  EXPECT_NEAR(q->v[0], -10.0, 1e-12);

  // Without wdir every wind is missing.
  auto r = make_still(pres, z, t, t);
  for (double x : r.u) EXPECT_TRUE(std::isnan(x));
}

TEST(Profile, DerivedColumns) {
  const std::vector<double> pres{1000, 850, 700, 0}, z{0, 1500, 3000, 30000};
  const std::vector<double> tmpc{30, 10, 0, -60}, dwpc{20, kNaN, 5, -70};
  auto p = make_still(pres, z, tmpc, dwpc);
  EXPECT_NEAR(p.logp[0], 3.0, 1e-15);
  EXPECT_NEAR(p.theta[1], std::pow(1000.0 / 850.0, 0.28571426) * 283.15, 1e-9);
  EXPECT_NEAR(p.wvmr[0], 0.62197 * saturation_vapor_pressure(20) / (1000 - saturation_vapor_pressure(20)) * 1000,
              1e-12);
  EXPECT_GT(p.vtmp[0], 30.0);
  // No dew point: vtmp is the temperature and the moist columns are missing.
  EXPECT_EQ(p.vtmp[1], 10.0);
  EXPECT_TRUE(std::isnan(p.thetae[1]) && std::isnan(p.wvmr[1]) && std::isnan(p.relh[1]) && std::isnan(p.wetbulb[1]));
  // Dew point above temperature saturates the humidity at exactly 100.
  EXPECT_EQ(p.relh[2], 100.0);
  // Pressure 0: no logarithm, no theta, vtmp falls back to the temperature.
  EXPECT_TRUE(std::isnan(p.logp[3]));
  EXPECT_TRUE(std::isnan(p.theta[3]));
  EXPECT_EQ(p.vtmp[3], -60.0);
}

TEST(ProfileFormulas, WetBulbLiesBetweenDewPointAndTemperature) {
  for (double td : {-20.0, 0.0, 15.0, 24.9}) {
    const double tw = wet_bulb_temperature(1000, 25, td);
    EXPECT_GT(tw, td);
    EXPECT_LT(tw, 25.0);
  }
  EXPECT_NEAR(wet_bulb_temperature(850, 12, 12), 12.0, 0.005);
  EXPECT_TRUE(std::isnan(wet_bulb_temperature(0, 12, 12)));
  EXPECT_TRUE(std::isnan(wet_bulb_temperature(850, 12, kNaN)));
}

TEST(ProfileFormulas, PotentialTemperatureUsesTheTruncatedExponent) {
  // 0.28571426 rather than 2/7 moves theta at 500 hPa by about 4e-6 K.
  const double ours = potential_temperature(500, 0);
  EXPECT_DOUBLE_EQ(ours, std::pow(2.0, 0.28571426) * 273.15 - 273.15);
  EXPECT_NE(ours, std::pow(2.0, 2.0 / 7.0) * 273.15 - 273.15);
  EXPECT_TRUE(std::isnan(mixing_ratio(-1, 0)));
  EXPECT_TRUE(std::isnan(relative_humidity(kNaN, 0)));
}

// --- interpolation ---

TEST(Interpolation, LinearInLogPressure) {
  const std::vector<double> pres{1000, 850}, t{10, 0};
  EXPECT_DOUBLE_EQ(interp_at_pressure(pres, t, 925), 5.202925486241305);
  EXPECT_NEAR(interp_at_pressure(pres, t, 1000), 10.0, 1e-12);
  EXPECT_NEAR(interp_at_pressure(pres, t, 850), 0.0, 1e-12);
  for (double p : {1000.5, 849.0, 0.0, -5.0, kNaN, std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(std::isnan(interp_at_pressure(pres, t, p))) << p;
  }
}

TEST(Interpolation, NearestLevelsWithAValueDecide) {
  // Equal neighbouring pressures give the lower level's value.
  const std::vector<double> pres{1000, 900, 900, 800}, t{10, 5, 7, 0};
  EXPECT_EQ(interp_at_pressure(pres, t, 900), 5.0);
  // A missing value is passed over: the nearest levels with a value below and above decide.
  const std::vector<double> gap{10, kNaN, 7, 0};
  EXPECT_EQ(interp_at_pressure(pres, gap, 900), 7.0);
  const std::vector<double> p5{1000, 900, 800, 700, 600}, gaps{10, kNaN, kNaN, 4, kNaN};
  EXPECT_NEAR(interp_at_pressure(p5, gaps, 850), 10.0 + (4.0 - 10.0) * std::log(1000.0 / 850) / std::log(1000.0 / 700),
              1e-12);
  EXPECT_EQ(interp_at_pressure(p5, gaps, 700), 4.0);
  // Nothing is extrapolated beyond the last value, nor below the first.
  EXPECT_TRUE(std::isnan(interp_at_pressure(p5, gaps, 650)));
  const std::vector<double> low_gap{kNaN, 8, 6, 4, 2};
  EXPECT_TRUE(std::isnan(interp_at_pressure(p5, low_gap, 950)));
  EXPECT_EQ(interp_at_pressure(p5, low_gap, 900), 8.0);
  // Only neighbouring levels form pairs: a missing pressure between two levels leaves a hole.
  const std::vector<double> holes{1000, kNaN, 800}, t3{10, 5, 0};
  EXPECT_TRUE(std::isnan(interp_at_pressure(holes, t3, 900)));
}

TEST(Interpolation, PressureAtHeight) {
  auto p = make_still({1000, 900}, {0, 1000}, {10, 5}, {5, 0});
  EXPECT_DOUBLE_EQ(pres_at_height(p, 500), 948.6832980505142);
  EXPECT_TRUE(std::isnan(pres_at_height(p, 1001)));
  EXPECT_TRUE(std::isnan(pres_at_height(p, kNaN)));

  // A level without height is passed over: its neighbours form the layer; heights need not
  // increase.
  auto q =
      make_still({1000, 900, 800, 700, 600}, {0, 1000, kNaN, 3000, 4000}, {10, 5, 0, -5, -10}, {5, 0, -5, -10, -15});
  EXPECT_NEAR(pres_at_height(q, 3500), std::exp(0.5 * (std::log(600.0) - std::log(700.0)) + std::log(700.0)), 1e-9);
  EXPECT_NEAR(pres_at_height(q, 2000), std::exp(0.5 * (std::log(700.0) - std::log(900.0)) + std::log(900.0)), 1e-9);
  auto r = make_still({1000, 900, 800}, {0, 1000, 500}, {10, 5, 0}, {5, 0, -5});
  EXPECT_NEAR(pres_at_height(r, 750), std::exp(0.75 * (std::log(900.0) - std::log(1000.0)) + std::log(1000.0)), 1e-9);
}

TEST(Interpolation, WindComponents) {
  auto p = testing::make_uv({{1000, 850}, {0, 1500}, {10, 0}, {5, -5}, {0, 20}, {10, 10}});
  const auto [u, v] = wind_components_at_pressure(p, 925);
  EXPECT_NEAR(u, 20 - 20 * 5.202925486241305 / 10, 1e-9);
  EXPECT_NEAR(v, 10.0, 1e-9);
}

TEST(Interpolation, PressureAtTemperature) {
  auto p = make_still({850, 700}, {1500, 3000}, {10, -10}, {5, -15});
  ASSERT_TRUE(pressure_at_temperature(p, 0, false));
  EXPECT_DOUBLE_EQ(*pressure_at_temperature(p, 0, false), 771.3624310270757);
  EXPECT_FALSE(pressure_at_temperature(p, 20, false));
  EXPECT_FALSE(pressure_at_temperature(p, -20, false));
  // Wet-bulb zero comes from the wet-bulb column and lies below the freezing level here.
  auto wbz = pressure_at_temperature(p, 0, true);
  ASSERT_TRUE(wbz);
  EXPECT_GT(*wbz, 771.3624310270757);

  // An exact 0 higher up wins over a crossing between the two lowest levels.
  auto q = make_still({1000, 900, 800, 700}, {0, 1000, 2000, 3000}, {2, -2, -1, 0}, {0, -4, -3, -2});
  EXPECT_EQ(*pressure_at_temperature(q, 0, false), 700.0);
}

}  // namespace
}  // namespace velmor::sounding
