#pragma once
// Small profiles shared by the sounding tests.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/sounding/profile.hpp"

namespace velmor::sounding::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Columns {
  std::vector<double> pres, hght, tmpc, dwpc, u, v;
};

inline SoundingProfile make_uv(const Columns& c) {
  auto p = new_profile_from_uv(c.pres, c.hght, c.tmpc, c.dwpc, c.u, c.v, {}, {});
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return std::move(p).value();
}

// Profile without winds from pressure, height, temperature and dew point.
inline SoundingProfile make_still(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                                  std::vector<double> dwpc) {
  auto p = new_profile(pres, hght, tmpc, dwpc, {}, {}, {}, {});
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return std::move(p).value();
}

// Levels every dp hPa from p0 down to p1 with hydrostatic-looking heights (constant 8 km scale
// height), a fixed lapse in ln p and the given wind function of height (knots).
template <class Wind>
Columns layered(double p0, double p1, double dp, double t0, double dd, Wind wind) {
  Columns c;
  for (double p = p0; p >= p1 - 1e-9; p -= dp) {
    const double z = 8000.0 * std::log(p0 / p);
    c.pres.push_back(p);
    c.hght.push_back(z);
    c.tmpc.push_back(t0 - 6.5 * z / 1000.0);
    c.dwpc.push_back(t0 - 6.5 * z / 1000.0 - dd);
    const auto [u, v] = wind(z);
    c.u.push_back(u);
    c.v.push_back(v);
  }
  return c;
}

}  // namespace velmor::sounding::testing
