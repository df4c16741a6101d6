#include "velmor/calc/vapour_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace velmor::calc::detail {
namespace {

// Distance in units in the last place between two finite positive doubles.
std::uint64_t ulps(double a, double b) {
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  return static_cast<std::uint64_t>(ia > ib ? ia - ib : ib - ia);
}

// The table against exp(C + A ln T - B / T) evaluated in long double, over the whole table range
// (entry temperatures, midpoints between entries, random points) and outside it.
TEST(VapourTable, MatchesTheFormulaWithinTwoUlp) {
  struct Constants {
    long double c, a, b;
  };
  // Shapes like the kernels' vapour pressures: a ratio near 1 at 273 K, and pressures in Pa over
  // liquid and ice (large exponents at low temperatures, where exp of a rounded exponent drifts).
  const Constants sets[] = {{52.0L, -5.09L, 6790.0L}, {60.4L, -5.5L, 6763.6L}, {28.9L, 0.0L, 6140.4L}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> anywhere(140.0, 360.0);
  for (const Constants& k : sets) {
    const ExpPowTable table(k.c, k.a, k.b);
    auto exact = [&](double t) {
      const long double lt = t;
      return static_cast<double>(std::exp(k.c + k.a * std::log(lt) - k.b / lt));
    };
    std::uint64_t worst = 0;
    auto check = [&](double t) {
      const double got = table(t);
      ASSERT_TRUE(std::isfinite(got)) << t;
      worst = std::max(worst, ulps(got, exact(t)));
    };
    for (int j = 0; j <= 880; ++j) {
      check(140.0 + j * 0.25);
      if (j < 880) check(140.0 + j * 0.25 + 0.125);
    }
    for (int i = 0; i < 20000; ++i) check(anywhere(rng));
    EXPECT_LE(worst, 2u) << "c=" << static_cast<double>(k.c);

    // Outside the range and for NaN the formula as written answers.
    for (double t : {100.0, 139.99, 360.01, 400.0}) {
      const double as_written =
          std::exp(static_cast<double>(k.c) + static_cast<double>(k.a) * std::log(t) - static_cast<double>(k.b) / t);
      EXPECT_EQ(table(t), as_written) << t;
    }
    EXPECT_TRUE(std::isnan(table(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(table(-std::numeric_limits<double>::quiet_NaN())));
  }
}

}  // namespace
}  // namespace velmor::calc::detail
