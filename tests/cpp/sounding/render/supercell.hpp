/*
 * Builds a 37-level column from 1000 to 100 hPa in closed form, so each call with the same flag
 * feeds the tests identical input.
 */
#pragma once
// A warm-season supercell sounding (Weisman-Klemp-like thermodynamics, a veering,
// strengthening wind profile) for the diagram tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include "velmor/sounding/profile.hpp"

namespace velmor::sounding::testing {

inline SoundingProfile supercell_profile(bool with_wind = true) {
  std::vector<double> p, z, t, td, u, v, w;
  for (double pr = 1000.0; pr >= 100.0; pr -= 25.0) {
    const double zz = 7800.0 * std::log(1000.0 / pr) + 300.0;
    const double agl = zz - 300.0;
    // The pieces meet without a jump: 20.8 at 1 km, and -49.6 from 12 km up.
    const double tz = agl < 12000.0 ? 28.0 - 7.2 * agl / 1000.0 + (agl < 1000.0 ? 0.0 : 0.8 * agl / 1000.0 - 0.8)
                                    : 28.0 - 7.2 * 12.0 + 0.8 * 11.0;
    // Both branches give 9 at 1500 m; the cap of 35 takes over near 5.8 km.
    const double spread = agl < 1500.0 ? 6.0 + 2.0 * agl / 1000.0 : 9.0 + 6.0 * (agl - 1500.0) / 1000.0;
    p.push_back(pr);
    z.push_back(zz);
    t.push_back(tz);
    td.push_back(tz - std::min(spread, 35.0));
    // Half-circle hodograph over the lowest 3 km, then straight westerly shear.
    const double h = std::min(agl, 3000.0) / 3000.0;
    // At 3 km the arc ends at (24, 0), where the straight segment starts.
    const double uu = agl <= 3000.0 ? 12.0 - 12.0 * std::cos(M_PI * h) : 24.0 + 6.0 * (agl - 3000.0) / 1000.0;
    const double vv = agl <= 3000.0 ? 14.0 * std::sin(M_PI * h) : 0.0 + 0.5 * (agl - 3000.0) / 1000.0;
    // NAN, not zero, marks absent wind; the constant offsets shift the hodograph without altering
    // shear.
    u.push_back(with_wind ? std::min(uu, 70.0) - 2.0 : NAN);
    v.push_back(with_wind ? vv + 4.0 : NAN);
    // Clamping at 12 km stops the sine from changing sign higher up.
    w.push_back(-0.6 * std::sin(M_PI * std::min(agl, 12000.0) / 12000.0));
  }
  return new_profile_from_uv(p, z, t, td, u, v, w, {}).value();
}

}  // namespace velmor::sounding::testing
