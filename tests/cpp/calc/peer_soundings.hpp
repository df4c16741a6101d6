#pragma once
// The soundings of tests/fixtures/calc/peer_soundings.inc with what MetPy and ecape-parcel make
// of them, plus the conversions the tests need.
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace velmor::calc::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

#include "../../fixtures/calc/peer_soundings.inc"

inline std::vector<double> shifted(const std::vector<double>& v, double add, double scale = 1.0) {
  std::vector<double> out;
  out.reserve(v.size());
  for (double x : v) out.push_back((x + add) * scale);
  return out;
}

}  // namespace velmor::calc::test
