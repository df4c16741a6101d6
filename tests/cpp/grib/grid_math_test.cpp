// The vector logarithm, exponential and arc tangent of grid coordinates against <cmath>.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <limits>
#include <random>

#include "velmor/grib/grib2/grid_math.hpp"

namespace velmor::grib::grid_math {
namespace {

// Largest error over the samples in units of the last place of the library's result.
template <typename Ours, typename Ref, typename Draw>
double worst_ulps(Ours ours, Ref ref, Draw draw) {
  // Seeded the same on every run, so a failing bound can be reproduced.
  std::mt19937_64 rng(7);
  double worst = 0;
  for (int n = 0; n < 250000; ++n) {
    // Braces evaluate the four draws left to right, which keeps the samples in a fixed order.
    const V4 x{draw(rng), draw(rng), draw(rng), draw(rng)};
    const V4 got = ours(x);
    for (int k = 0; k < 4; ++k) {
      const double want = ref(x[k]);
      // The gap to the next double above: 2^-52 for a result of 1. At a result of 0 it is the
      // smallest subnormal, so almost any error there breaks the bound.
      const double ulp = std::nextafter(std::abs(want), INFINITY) - std::abs(want);
      worst = std::max(worst, std::abs(got[k] - want) / ulp);
    }
  }
  return worst;
}

TEST(GridMath, WithinAFewUlpsOfTheLibrary) {
  // A fraction in [0.5, 1) times 2^-1021 to 2^1024 covers the positive normal doubles, from
  // 2^-1022 up. Drawing the exponent uniformly gives tiny and huge inputs equal weight.
  auto log_range = [](auto& rng) {
    return std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(rng),
                      std::uniform_int_distribution<int>(-1021, 1024)(rng));
  };
  // The logarithm crosses zero at 1, so an absolute error that is harmless elsewhere counts as
  // many ulps here.
  auto near_one = [](auto& rng) { return std::uniform_real_distribution<double>(0.7, 1.5)(rng); };
  EXPECT_LE(worst_ulps([](V4 x) { return grid_math::log(x); }, [](double x) { return std::log(x); }, log_range), 2.0);
  EXPECT_LE(worst_ulps([](V4 x) { return grid_math::log(x); }, [](double x) { return std::log(x); }, near_one), 2.0);
  // Results stay normal: exp overflows near 709.8 and turns subnormal below about −708.4.
  auto exp_range = [](auto& rng) { return std::uniform_real_distribution<double>(-700, 700)(rng); };
  auto exp_small = [](auto& rng) { return std::uniform_real_distribution<double>(-3, 3)(rng); };
  EXPECT_LE(worst_ulps([](V4 x) { return grid_math::exp(x); }, [](double x) { return std::exp(x); }, exp_range), 2.0);
  EXPECT_LE(worst_ulps([](V4 x) { return grid_math::exp(x); }, [](double x) { return std::exp(x); }, exp_small), 2.0);
  auto atan_range = [](auto& rng) {
    const double m = std::ldexp(1.0, std::uniform_int_distribution<int>(-30, 30)(rng));
    return std::uniform_real_distribution<double>(-m, m)(rng);
  };
  EXPECT_LE(worst_ulps([](V4 x) { return grid_math::atan(x); }, [](double x) { return std::atan(x); }, atan_range),
            2.0);
}

TEST(GridMath, ExactPoints) {
  const double inf = std::numeric_limits<double>::infinity();
  const V4 l = grid_math::log(V4{1.0, 0.5, 2.0, 0.25});
  EXPECT_EQ(l[0], 0.0);
  EXPECT_DOUBLE_EQ(l[1], -std::log(2.0));
  const V4 e = grid_math::exp(V4{0.0, 1.0, -1.0, 2.0});
  EXPECT_EQ(e[0], 1.0);
  EXPECT_DOUBLE_EQ(e[1], std::exp(1.0));
  const V4 a = grid_math::atan(V4{-0.0, -inf, 1.0, inf});
  // −0.0 == 0.0 holds, so the sign needs its own test.
  EXPECT_TRUE(std::signbit(a[0]) && a[0] == 0.0);
  EXPECT_EQ(a[1], std::atan(-inf));
}

}  // namespace
}  // namespace velmor::grib::grid_math
