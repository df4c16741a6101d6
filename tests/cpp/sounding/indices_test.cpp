#include "velmor/sounding/params/indices.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;
using testing::make_still;

// T850 = 20, T700 = 8, T500 = -10, Td850 = 15, Td700 = 2 on the sounding's own levels.
SoundingProfile classic(double top = 300) {
  std::vector<double> p{1000, 850, 700, 500, 400, 300}, z{100, 1500, 3100, 5800, 7400, 9400},
      t{28, 20, 8, -10, -20, -33}, td{20, 15, 2, -25, -35, -45};
  while (p.back() < top) {
    p.pop_back(), z.pop_back(), t.pop_back(), td.pop_back();
  }
  return make_still(p, z, t, td);
}

TEST(Indices, KIndexAndTotalTotals) {
  const auto p = classic();
  EXPECT_DOUBLE_EQ(*k_index(p), 39.0);
  EXPECT_DOUBLE_EQ(*total_totals(p), 55.0);
  // Ending at 600 hPa, 500 hPa is missing.
  const auto low = make_still({1000, 850, 700, 600}, {100, 1500, 3100, 4300}, {28, 20, 8, 0}, {20, 15, 2, -5});
  EXPECT_FALSE(k_index(low));
  EXPECT_FALSE(total_totals(low));
}

TEST(Indices, PrecipitableWaterIsCutAtTheSoundingTop) {
  const auto low = make_still({1000, 850, 700, 600}, {100, 1500, 3100, 4300}, {28, 20, 8, 0}, {20, 15, 2, -5});
  const auto pw = column_precipitable_water(low);
  ASSERT_TRUE(pw);
  EXPECT_DOUBLE_EQ(*pw, *column_precipitable_water(low, 1000.0, 600.0));
  EXPECT_GT(*pw, 0.5);
  EXPECT_LT(*pw, 2.0);
  // One 1 hPa slab by hand: trapezoid of the mixing ratios times 0.00040173.
  const double w0 = mixing_ratio(1000, 20),
               w1 = mixing_ratio(999, 20 + (15 - 20) * std::log(1000.0 / 999) / std::log(1000.0 / 850));
  EXPECT_NEAR(*column_precipitable_water(low, 1000.0, 999.0), (w0 + w1) * 0.5 * 1.0 * 0.00040173, 1e-15);
  EXPECT_FALSE(column_precipitable_water(low, 600.0, 700.0));
}

TEST(Indices, PrecipitableWaterEndsAtTheLastDewPoint) {
  // The humidity sensor gives out above 600 hPa while the temperature goes on: the water of the
  // column is that up to 600 hPa (the air above counts as dry), not missing.
  const auto p = make_still({1000, 850, 700, 600, 500, 400, 300}, {0, 1500, 3100, 4400, 5800, 7500, 9600},
                            {25, 15, 5, -3, -12, -25, -40}, {20, 10, 0, -10, kNaN, kNaN, kNaN});
  ASSERT_TRUE(column_precipitable_water(p));
  EXPECT_DOUBLE_EQ(*column_precipitable_water(p), *column_precipitable_water(p, 1000.0, 600.0));
}

TEST(Indices, OneMissingDewPointIsBridgedByItsNeighbours) {
  const auto p = make_still({1000, 975, 950, 900, 700, 400}, {0, 220, 450, 900, 3000, 7000}, {25, 23, 21, 18, 5, -20},
                            {20, 19, kNaN, 16, 0, -30});
  // The gap is the column without that level: the dew point between 975 and 900 hPa.
  const auto without =
      make_still({1000, 975, 900, 700, 400}, {0, 220, 900, 3000, 7000}, {25, 23, 18, 5, -20}, {20, 19, 16, 0, -30});
  ASSERT_TRUE(column_precipitable_water(p));
  EXPECT_DOUBLE_EQ(*column_precipitable_water(p), *column_precipitable_water(without));
  const auto w = mean_mixing_ratio(p);
  ASSERT_TRUE(w);
  EXPECT_GT(*w, mixing_ratio(900, 16));
  EXPECT_LT(*w, mixing_ratio(1000, 20));
  EXPECT_TRUE(mean_relative_humidity(p));
}

TEST(Indices, MeanMixingRatioSamplesEndAtTheTop) {
  const auto p = classic();
  const double td850 = interp_at_pressure(p.pres, p.dwpc, 850), td8495 = interp_at_pressure(p.pres, p.dwpc, 849.5);
  EXPECT_DOUBLE_EQ(*mean_mixing_ratio(p, 850.0, 849.5), (mixing_ratio(850, td850) + mixing_ratio(849.5, td8495)) / 2);
  EXPECT_FALSE(mean_mixing_ratio(p, 849.5, 850.0));
  // The default top follows the surface pressure even with a given bottom: 850 > 900 fails.
  EXPECT_FALSE(mean_mixing_ratio(p, 850.0));
}

TEST(Indices, MeanRelativeHumidity) {
  const auto saturated = make_still({1000, 900, 800}, {0, 900, 1900}, {20, 14, 8}, {20, 14, 8});
  EXPECT_DOUBLE_EQ(*mean_relative_humidity(saturated), 100.0);
  // Pressure weighted: compare with a hand sum over the 101 samples.
  const auto p = classic();
  double num = 0, den = 0;
  for (int i = 0; i <= 100; ++i) {
    const double q = 1000 - i;
    const double rh = relative_humidity(interp_at_pressure(p.pres, p.tmpc, q), interp_at_pressure(p.pres, p.dwpc, q));
    num += rh * q;
    den += q;
  }
  EXPECT_NEAR(*mean_relative_humidity(p), num / den, 1e-12);
}

TEST(Indices, LapseRates) {
  const auto p = classic();
  // 700-500 hPa by pressure from the virtual temperature.
  const double dz = 5800 - 3100;
  EXPECT_NEAR(*layer_lapse_rate(p, 700, 500, true), (p.vtmp[3] - p.vtmp[2]) / dz * -1000, 1e-12);
  EXPECT_FALSE(layer_lapse_rate(classic(550), 700, 500, true));  // top at 700 hPa lies below 500
  EXPECT_FALSE(layer_lapse_rate(p, 1000, 999.99, true));         // less than 1 m apart
  EXPECT_FALSE(layer_lapse_rate(p, 0, 0.5, false));
  const auto low_high = layer_lapse_rate(p, 0, 3000, false);
  ASSERT_TRUE(low_high);
  EXPECT_GT(*low_high, 4.0);
  EXPECT_LT(*low_high, 8.0);
  EXPECT_FALSE(layer_lapse_rate(p, 0, 20000, false));  // above the sounding
}

TEST(Indices, ThetaEDifference) {
  // Moist surface under a dry layer: theta-e falls with height.
  const auto unstable = make_still({1000, 900, 800, 700}, {0, 950, 1950, 3050}, {30, 22, 14, 8}, {24, 10, -5, -15});
  const auto d = thetae_difference_3km(unstable);
  ASSERT_TRUE(d);
  EXPECT_NEAR(*d, unstable.thetae[0] - unstable.thetae[2], 1e-12);  // 700 hPa lies above 3 km
  // Theta-e increasing with height gives 0.
  const auto stable = make_still({1000, 900, 800}, {0, 950, 1950}, {0, 4, 8}, {-10, -6, -2});
  EXPECT_EQ(*thetae_difference_3km(stable), 0.0);
  // The walk starts at the bottom level and stops at its missing height.
  const auto no_height = make_still({1000, 900, 800}, {kNaN, 950, 1950}, {30, 22, 14}, {24, 10, -5});
  EXPECT_FALSE(thetae_difference_3km(no_height));
}

TEST(Indices, ThetaEIndexIsTheRangeOfTheLowest400Hpa) {
  // The 3 km difference of the stable column is 0 (its largest theta-e lies above its smallest);
  // the index is the range whatever the order, and a level beyond 400 hPa above the surface
  // (550 hPa, the warmest) does not count.
  const auto stable =
      make_still({1000, 900, 800, 600, 550}, {0, 950, 1950, 4200, 4900}, {0, 4, 8, 10, 30}, {-10, -6, -2, 0, 20});
  ASSERT_EQ(*thetae_difference_3km(stable), 0.0);
  EXPECT_NEAR(*theta_e_index(stable), stable.thetae[3] - stable.thetae[0], 1e-12);
  EXPECT_GT(*theta_e_index(stable), 10.0);
  const auto unstable = make_still({1000, 900, 800, 700}, {0, 950, 1950, 3050}, {30, 22, 14, 8}, {24, 10, -5, -15});
  const double lowest = std::min({unstable.thetae[1], unstable.thetae[2], unstable.thetae[3]});
  EXPECT_NEAR(*theta_e_index(unstable), unstable.thetae[0] - lowest, 1e-12);
  // Without any dew point there is no theta-e and no index.
  EXPECT_FALSE(theta_e_index(make_still({1000, 800}, {0, 1950}, {30, 14}, {kNaN, kNaN})));
}

TEST(Indices, ConvectiveTemperatureIsNeverTheSurfaceUnderAnInversion) {
  // A nearly saturated surface layer under a warm inversion (as on a winter morning): the layer's
  // moisture saturates the ground level itself, but the heated air must rise above the
  // inversion to condense. The convective temperature lies above the surface temperature.
  const auto capped = make_still({1000, 980, 950, 930, 900, 850, 700, 500}, {0, 170, 430, 610, 880, 1350, 3000, 5700},
                                 {12, 11.5, 11, 20, 19, 16, 4, -14}, {11.9, 11.4, 10.9, 13, 13, 9, -6, -25});
  const double w = *mean_mixing_ratio(capped);
  ASSERT_GE(w, mixing_ratio(1000, 12));  // the surface level alone would pass the saturation test
  const auto tc = convective_temperature(capped);
  ASSERT_TRUE(tc);
  EXPECT_GT(*tc, 20.0);
  // By hand: the first level above the inversion where the saturation line falls to w.
  double expected = kNaN;
  bool dry_below = false;
  for (double q = 1000; q > 100; q -= 1) {
    const double t = interp_at_pressure(capped.pres, capped.tmpc, q);
    if (w < mixing_ratio(q, t)) {
      dry_below = true;
    } else if (dry_below) {
      expected = std::pow(1000 / q, 0.28571426) * (t + 273.15) - 273.15;
      break;
    }
  }
  EXPECT_NEAR(*tc, expected, 1e-9);
}

TEST(Indices, ConvectiveTemperature) {
  const auto p = classic();
  const auto tc = convective_temperature(p);
  ASSERT_TRUE(tc);
  // Find the convective condensation level by hand and bring it down the dry adiabat.
  const double w = *mean_mixing_ratio(p);
  double expected = kNaN;
  for (double q = 1000; q > 100; q -= 1) {
    const double t = interp_at_pressure(p.pres, p.tmpc, q);
    if (w >= mixing_ratio(q, t)) {
      expected = std::pow(1.0, 0.28571426) * (std::pow(1000 / q, 0.28571426) * (t + 273.15)) - 273.15;
      break;
    }
  }
  EXPECT_DOUBLE_EQ(*tc, expected);
  EXPECT_GT(*tc, 28.0);  // warmer than the surface temperature for this capped sounding
  // Completely dry air never condenses.
  const auto dry = make_still({1000, 500}, {0, 5500}, {30, -5}, {-60, -80});
  EXPECT_FALSE(convective_temperature(dry));
}

}  // namespace
}  // namespace velmor::sounding
