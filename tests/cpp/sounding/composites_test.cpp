#include "velmor/sounding/params/composites.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace velmor::sounding {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SignificantHailParameter, WorkedValuesAndClamps) {
  struct Case {
    double mucape, w, lapse, t500, shear, fzl, want;
  };
  const double base = 0.8;  // (2000, 12, 7, -10, 20, 3000)
  const Case cases[] = {
      {2000, 12, 7, -10, 20, 3000, 0.8},
      {1000, 12, 7, -10, 20, 3000, 0.4 * 1000 / 1300},  // 0.3077: small CAPE scales down
      {2000, 15, 7, -10, 20, 3000, base * 13.6 / 12},   // mixing ratio counts as 13.6
      {2000, 9, 7, -10, 20, 3000, base * 11 / 12},      // and as 11
      {2000, 12, 7, -10, 30, 3000, base * 27 / 20},     // shear counts as 27
      {2000, 12, 7, -10, 5, 3000, base * 7 / 20},       // and as 7
      {2000, 12, 7, -3, 20, 3000, base * 5.5 / 10},     // a 500 hPa temperature of -3 as -5.5
      {2000, 12, 7, -30, 20, 3000, base * 3},           // no lower limit on the temperature
      {2000, 12, 5, -10, 20, 3000, base * 5 / 7 * 5 / 5.8},
      {2000, 12, 7, -10, 20, 1200, base * 0.5},
  };
  for (const Case& c : cases) {
    const auto got = significant_hail_parameter(c.mucape, c.w, c.lapse, c.t500, c.shear, c.fzl);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, 1e-12) << c.mucape << " " << c.w << " " << c.shear << " " << c.t500;
  }
  EXPECT_NEAR(*significant_hail_parameter(1000, 12, 7, -10, 20, 3000), 0.3077, 5e-5);
}

TEST(ViolentTornadoParameter, WorkedValuesAndTerms) {
  struct Case {
    double cape, srh, shear, lcl, cin, cape3, lapse, want;
  };
  const Case cases[] = {
      {1700, 250, 30, 750, -50, 50, 6.5, 1.0},  // every term 1
      {1700, 250, 20, 750, -50, 50, 6.5, 0.0},  // shear of exactly 20: S = 0, a value
      {1700, 250, 45, 750, -50, 50, 6.5, 1.5},
      {1700, 250, 30, 1750, -50, 50, 6.5, 0.0},  // LCL at 1750 m
      {1700, 250, 30, 1250, -50, 50, 6.5, 500.0 / 750},
      {1700, 250, 30, 750, -200, 50, 6.5, 0.0},
      {1700, 250, 30, 750, -125, 50, 6.5, 0.5},
      {1700, 250, 30, 750, -50, 150, 6.5, 2.0},   // cape_3km of 150 counts as 2
      {1700, 250, 30, 750, -50, -25, 6.5, -0.5},  // no lower limit
      {1700, 250, 30, 750, -50, 50, 4.5, 0.0},    // lapse rate of exactly 4.5
      {1700, 250, 30, 750, -50, 50, 9.0, 2.0},    // 9 counts as 2
      {1700, -250, 30, 750, -50, 50, 6.5, -1.0},  // negative helicity, negative value
      {3400, 250, 30, 750, -50, 50, 6.5, 2.0},    // CAPE is not clamped
  };
  for (const Case& c : cases) {
    const auto got = violent_tornado_parameter(c.cape, c.srh, c.shear, c.lcl, c.cin, c.cape3, c.lapse);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, 1e-12) << c.cape << " " << c.shear << " " << c.lcl << " " << c.cin << " " << c.lapse;
  }
}

TEST(Composites, AnyMissingInputGivesNoValue) {
  // Not finite, or within 1 of the -9999 marker; -9997.9 is a value.
  for (double bad : {kNaN, kInf, -kInf, -9999.0, -9998.5, -9999.9, -10000.0}) {
    for (int k = 0; k < 7; ++k) {
      double v[7] = {1700, 250, 30, 750, -50, 50, 6.5};
      v[k] = bad;
      EXPECT_FALSE(violent_tornado_parameter(v[0], v[1], v[2], v[3], v[4], v[5], v[6])) << bad << " " << k;
      if (k < 6) {
        double h[6] = {2000, 12, 7, -10, 20, 3000};
        h[k] = bad;
        EXPECT_FALSE(significant_hail_parameter(h[0], h[1], h[2], h[3], h[4], h[5])) << bad << " " << k;
      }
    }
  }
  EXPECT_TRUE(significant_hail_parameter(2000, 12, 7, -10, 20, -9997.9));
}

}  // namespace
}  // namespace velmor::sounding
