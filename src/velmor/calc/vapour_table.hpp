#pragma once
// exp(C + A ln T - B / T), the shape of every saturation vapour pressure the column kernels use
// (Ambaum's for the CAPE ascent, the liquid and ice ones of the entraining parcel), from a table
// instead of a logarithm and an exponential in a row. Internal to velmor_calc.
//
// The table holds, every 1/4 K from 140 K to 360 K, the Taylor coefficients of the function about
// that temperature up to the eighth power, worked out in long double. A temperature goes to its
// nearest entry (|d| <= 1/8 K, where the ninth-order remainder is below 1e-17 relative) and the
// polynomial is evaluated in Estrin's order: about half the latency of log then exp, and within
// 1.5 ulp of the exact value (exp of the rounded exponent is off by tens of ulp at low
// temperatures, where the exponent is large). Outside the table's range, and for NaN, the value is
// exp(C + A ln T - B / T) as written.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmor::calc::detail {

class ExpPowTable {
 public:
  // C, A and B in long double: a constant folded from several (C of the parcel's vapour
  // pressures) keeps its last bits.
  ExpPowTable(long double c, long double a, long double b);

  double operator()(double t) const {
    if (!(t >= kLow && t <= kHigh)) return std::exp(c_ + a_ * std::log(t) - b_ / t);
    // Round t * 4 to the nearest integer with the 1.5 * 2^52 shift: its low bits are the integer,
    // and t minus the entry's temperature is exact (both within 1/8 K of each other).
    const double shifted = t * kPerKelvin + kShift;
    std::uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    const double d = t - (shifted - kShift) * (1.0 / kPerKelvin);
    const Entry& e = entries_[static_cast<std::uint32_t>(bits) - kFirst];
    const double d2 = d * d;
    const double d4 = d2 * d2;
    const double p01 = e.c[1] + e.c[2] * d;
    const double p23 = e.c[3] + e.c[4] * d;
    const double p45 = e.c[5] + e.c[6] * d;
    const double p67 = e.c[7] + e.c[8] * d;
    const double q0 = p01 + d2 * p23;
    const double q1 = p45 + d2 * p67;
    return e.c[0] + d * (q0 + d4 * q1);
  }

 private:
  static constexpr double kPerKelvin = 4.0;
  static constexpr double kLow = 140.0;
  static constexpr double kHigh = 360.0;
  static constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  static constexpr std::uint32_t kFirst = 560;          // kLow * kPerKelvin
  static constexpr std::uint32_t kCount = 881;          // (kHigh - kLow) * kPerKelvin + 1
  struct Entry {
    std::array<double, 9> c;
  };
  double c_, a_, b_;
  std::vector<Entry> entries_;
};

// The tables, built on first use. The accessors are inline so that the kernels' calls cost no
// more than the initialisation guard.
ExpPowTable make_ambaum_vapour_ratio_table();
ExpPowTable make_parcel_liquid_vapour_table();
ExpPowTable make_parcel_ice_vapour_table();

// es / es0 of Ambaum's saturation vapour pressure (thermo's exact one), T in K.
inline const ExpPowTable& ambaum_vapour_ratio_table() {
  static const ExpPowTable table = make_ambaum_vapour_ratio_table();
  return table;
}

// The entraining parcel's vapour pressures over liquid and over ice, Pa, T in K.
inline const ExpPowTable& parcel_liquid_vapour_table() {
  static const ExpPowTable table = make_parcel_liquid_vapour_table();
  return table;
}

inline const ExpPowTable& parcel_ice_vapour_table() {
  static const ExpPowTable table = make_parcel_ice_vapour_table();
  return table;
}

}  // namespace velmor::calc::detail
