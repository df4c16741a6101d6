#include "velmor/sounding/params/cape.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

TEST(ParcelFormulas, WorkedValues) {
  struct Case {
    const char* what;
    double got, want, tol;
  };
  const double w = parcel_mixing_ratio(1000, 20);
  const LclPoint lcl = dry_lift(1000, 30, 20);
  const Case cases[] = {
      // The polynomial's constant term 0.99999683 makes this 6.10795, not 6.1078.
      {"vapour pressure at 0 C", parcel_vapor_pressure(0), 6.10795, 5e-6},
      {"mixing ratio 1000 hPa 20 C", w, 14.9553, 5e-5},
      {"virtual temperature", parcel_virtual_temperature(1000, 30, 20), 32.7150, 5e-5},
      {"LCL pressure", lcl.pres, 864.574, 5e-4},
      {"LCL temperature", lcl.tmpc, 17.6545, 5e-5},
      {"wet bulb", parcel_wet_bulb(1000, 30, 20), 23.037, 5e-4},
      {"theta-e (C)", parcel_thetae(1000, 30, 20), 76.777, 5e-4},
      {"moist lift 1000 -> 500", moist_lift(1000, 20, 500), -8.4718, 5e-5},
      // The iteration does not hand back its input exactly.
      {"moist lift 850 -> 850", moist_lift(850, 10, 850), 9.9998, 5e-5},
      // Not the exact inverse of the mixing ratio.
      {"temperature at mixing ratio", temperature_at_mixing_ratio(w, 1000), 20.1175, 5e-5},
      // Continuous across 20 C.
      {"wobus below 20", wobus(20), 15.13, 1e-12},
      {"wobus above 20", wobus(20 + 1e-9), 15.13, 1e-9},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
  EXPECT_NE(moist_lift(850, 10, 850), 10.0);
}

TEST(ParcelFormulas, MoistLiftAt1000ReturnsTheSaturatedThetaWithoutIterating) {
  const double theta = parcel_potential_temperature(700, 0);
  const double thetam = theta - wobus(theta) + wobus(0);
  EXPECT_EQ(moist_lift(700, 0, 1000.0005), thetam);
  EXPECT_EQ(moist_lift(700, 0, 999.9995), thetam);
  EXPECT_NE(moist_lift(700, 0, 1000.002), thetam);
  EXPECT_EQ(parcel_theta_w(700, 0, 0), moist_lift(dry_lift(700, 0, 0).pres, dry_lift(700, 0, 0).tmpc, 1000));
}

TEST(ParcelFormulas, InvalidInputPropagates) {
  EXPECT_EQ(parcel_virtual_temperature(1000, 25, kNaN), 25.0);
  EXPECT_TRUE(std::isnan(parcel_virtual_temperature(1000, kNaN, 10)));
  // At 5 hPa the vapour pressure of 40 C exceeds the pressure: negative mixing ratio, plain t.
  EXPECT_LT(parcel_mixing_ratio(5, 40), 0.0);
  EXPECT_EQ(parcel_virtual_temperature(5, 40, 40), 40.0);
  EXPECT_TRUE(std::isnan(wobus(kNaN)));
  EXPECT_TRUE(std::isnan(moist_lift(kNaN, 10, 500)));
  EXPECT_TRUE(std::isnan(dry_lift(1000, kNaN, 10).pres));
  // Kelvin form of the parcel theta-e.
  EXPECT_NEAR(parcel_thetae(1000, 30, 20) + 273.15, 349.927, 5e-4);
}

TEST(ParcelFormulas, WetBulbAgreesWithTheProfileFormula) {
  // Two independent formula families; they should agree to a few tenths of a degree.
  for (double p : {1000.0, 850.0, 600.0}) {
    for (double t : {-10.0, 5.0, 25.0}) {
      EXPECT_NEAR(parcel_wet_bulb(p, t, t - 8), wet_bulb_temperature(p, t, t - 8), 0.3) << p << " " << t;
    }
  }
}

// Levels every 25 hPa from 1000 to 500 hPa.
ParcelEnvironment env_every_25(std::vector<double> tmpc = {}, std::vector<double> dwpc = {}) {
  std::vector<double> pres, hght;
  for (double p = 1000; p >= 500; p -= 25) {
    pres.push_back(p);
    hght.push_back(8000 * std::log(1000 / p));
  }
  if (tmpc.empty()) {
    for (double z : hght) tmpc.push_back(25 - 6.5 * z / 1000);
  }
  if (dwpc.empty()) {
    for (double t : tmpc) dwpc.push_back(t - 6);
  }
  return new_parcel_environment(pres, hght, tmpc, dwpc, 0);
}

// The same levels, dew point depression `dry` except `moist` at pressure moist_p.
ParcelEnvironment env_moist_at(double moist_p, double moist, double dry) {
  std::vector<double> t, td;
  for (double p = 1000; p >= 500; p -= 25) {
    t.push_back(25 - 6.5 * 8 * std::log(1000 / p));
    td.push_back(t.back() - (p == moist_p ? moist : dry));
  }
  return env_every_25(t, td);
}

TEST(ParcelEnvironment, DerivedColumnsAndTop) {
  const ParcelEnvironment env =
      new_parcel_environment({1000, 900, 800}, {0, 950, 1950}, {20, 14, kNaN}, {15, kNaN, kNaN}, 0);
  EXPECT_EQ(env.top, 2u);  // the last level, even without a temperature
  EXPECT_DOUBLE_EQ(env.vtmp[0], parcel_virtual_temperature(1000, 20, 15));
  EXPECT_DOUBLE_EQ(env.thetae[0], parcel_thetae(1000, 20, 15));
  EXPECT_DOUBLE_EQ(env.wetbulb[0], parcel_wet_bulb(1000, 20, 15));
  // A temperature without a dew point is dry air: its virtual temperature is the temperature,
  // its theta-e and wet bulb are missing; without a temperature all three are.
  EXPECT_EQ(env.vtmp[1], 14.0);
  EXPECT_TRUE(std::isnan(env.thetae[1]) && std::isnan(env.wetbulb[1]));
  EXPECT_TRUE(std::isnan(env.vtmp[2]));
  EXPECT_EQ(new_parcel_environment({}, {}, {}, {}, 0).top, 0u);
  EXPECT_THROW(new_parcel_environment({1000, 900}, {0}, {1, 2}, {1, 2}, 0), std::invalid_argument);
  EXPECT_THROW(new_parcel_environment({1000, 900}, {0, 1}, {1, 2}, {1}, 0), std::invalid_argument);
}

TEST(ParcelEnvironment, Lookups) {
  const ParcelEnvironment env =
      new_parcel_environment({1000, 850, 700}, {0, 1500, 3100}, {10, 10, -10}, {5, 5, -15}, 0);
  EXPECT_NEAR(env_interp(env, env.hght, 1000), 0.0, 1e-12);
  EXPECT_TRUE(std::isnan(env_interp(env, env.hght, 1000.5)));
  EXPECT_TRUE(std::isnan(env_interp(env, env.hght, 699)));
  EXPECT_TRUE(std::isnan(env_interp(env, env.hght, kNaN)));
  EXPECT_NEAR(env_interp(env, env.tmpc, 771.3624310270757), 0.0, 1e-12);
  EXPECT_NEAR(isotherm_pressure(env, 0), 771.36, 5e-3);
  // An isothermal pair meets the target at its lower level.
  EXPECT_EQ(isotherm_pressure(env, 10), 1000.0);
  EXPECT_TRUE(std::isnan(isotherm_pressure(env, 15)));

  // A level at exactly 0 C gives its own pressure.
  const ParcelEnvironment zero = new_parcel_environment({1000, 850, 700}, {0, 1500, 3100}, {5, 0, -5}, {0, -5, -10}, 0);
  EXPECT_NEAR(isotherm_pressure(zero, 0), 850.0, 1e-9);
  // At a level's own pressure the level answers, the lower of two equal ones first; at the
  // upper level of a pair its own value comes back to the bit.
  const ParcelEnvironment twin = new_parcel_environment({900, 900, 800}, {900, 900, 1900}, {5, 0, 1}, {0, -5, -4}, 0);
  EXPECT_EQ(env_interp(twin, twin.tmpc, 900), 5.0);
  EXPECT_EQ(env_interp(env, env.hght, env.pres[1]), env.hght[1]);
}

TEST(ParcelEnvironment, MostUnstableLevel) {
  const ParcelEnvironment env = env_moist_at(950, 0.5, 10);
  EXPECT_EQ(most_unstable_level(env, 1000, 700), 950.0);
  // Nothing valid in the layer, or an inverted layer: pbot itself.
  const ParcelEnvironment empty = env_every_25(std::vector<double>(21, kNaN), std::vector<double>(21, kNaN));
  EXPECT_EQ(most_unstable_level(empty, 1000, 700), 1000.0);
  EXPECT_EQ(most_unstable_level(env, 700, 1000), 700.0);
  // An empty level is bridged by its neighbours: the warmer, moister 998 hPa level counts.
  const ParcelEnvironment gaps =
      new_parcel_environment({1000, 999, 998}, {0, 9, 18}, {20, kNaN, 30}, {15, kNaN, 29}, 0);
  EXPECT_EQ(most_unstable_level(gaps, 1000, 998), 998.0);
  EXPECT_NEAR(env_interp(gaps, gaps.tmpc, 999), 25.0, 0.01);
}

TEST(ParcelDefinition, SurfaceUserAndForecast) {
  const ParcelEnvironment env = env_every_25();
  const ParcelStart s = define_parcel(env, ParcelKind::surface());
  EXPECT_EQ(s.kind.tag, ParcelKind::Tag::Surface);
  EXPECT_EQ(s.pres, 1000.0);
  EXPECT_EQ(s.tmpc, 25.0);
  EXPECT_EQ(s.dwpc, 19.0);

  const ParcelStart u = define_parcel(env, ParcelKind::user(900, kNaN, -3));
  EXPECT_EQ(u.pres, 900.0);
  EXPECT_TRUE(std::isnan(u.tmpc));
  EXPECT_EQ(u.dwpc, -3.0);

  // Forecast keeps the observed surface temperature; its dew point is the 1 hPa mean mixing ratio.
  const ParcelStart f = define_parcel(env, ParcelKind::forecast(100));
  double sum = 0;
  for (int i = 0; i <= 100; ++i) sum += parcel_mixing_ratio(1000 - i, env_interp(env, env.dwpc, 1000 - i));
  EXPECT_EQ(f.tmpc, 25.0);
  EXPECT_EQ(f.pres, 1000.0);
  EXPECT_DOUBLE_EQ(f.dwpc, temperature_at_mixing_ratio(sum / 101, 1000));
  EXPECT_TRUE(std::isnan(define_parcel(env, ParcelKind::forecast(-5)).dwpc));
}

TEST(ParcelDefinition, MixedLayerWeights) {
  const ParcelEnvironment env = env_every_25();
  const ParcelStart m = define_parcel(env, ParcelKind::mixed_layer(100));
  // End points 1000 and 900 hPa once, 975, 950 and 925 hPa twice: weight 8.
  auto th = [&](std::size_t i) { return parcel_potential_temperature(env.pres[i], env.tmpc[i]); };
  const double mean = (th(0) + th(4) + 2 * th(1) + 2 * th(2) + 2 * th(3)) / 8 + 273.15;
  EXPECT_DOUBLE_EQ(m.tmpc, mean * std::pow(1.0, kKappa) - 273.15);
  const double mean_td = (env.dwpc[0] + env.dwpc[4] + 2 * (env.dwpc[1] + env.dwpc[2] + env.dwpc[3])) / 8;
  const double mean_p = (1000 + 900 + 2 * (975 + 950 + 925)) / 8.0;
  EXPECT_NEAR(m.dwpc, temperature_at_mixing_ratio(parcel_mixing_ratio(mean_p, mean_td), 1000), 1e-12);
  EXPECT_EQ(m.pres, 1000.0);

  // A layer reaching above the sounding has no mean.
  const ParcelStart deep = define_parcel(env, ParcelKind::mixed_layer(600));
  EXPECT_EQ(deep.pres, 1000.0);
  EXPECT_TRUE(std::isnan(deep.tmpc));
  EXPECT_TRUE(std::isnan(deep.dwpc));
}

TEST(ParcelDefinition, MostUnstable) {
  const ParcelEnvironment env = env_moist_at(925, 0.2, 12);
  const ParcelStart mu = define_parcel(env, ParcelKind::most_unstable(300));
  EXPECT_EQ(mu.pres, 925.0);
  EXPECT_NEAR(mu.tmpc, env.tmpc[3], 1e-12);
  EXPECT_NEAR(mu.dwpc, env.dwpc[3], 1e-12);
  // A single level cannot be interpolated.
  const ParcelEnvironment one = new_parcel_environment({1000}, {0}, {20}, {10}, 0);
  const ParcelStart lone = define_parcel(one, ParcelKind::most_unstable(300));
  EXPECT_EQ(lone.pres, 1000.0);
  EXPECT_TRUE(std::isnan(lone.tmpc));
}

}  // namespace
}  // namespace velmor::sounding
