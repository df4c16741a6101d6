#include "velmor/calc/vapour_table.hpp"

#include "velmor/calc/ecape_parcel.hpp"
#include "velmor/calc/thermo.hpp"

namespace velmor::calc::detail {
namespace {
#include "velmor/calc/thermo_formulas_inl.hpp"
}  // namespace

// With E(T) = C + A ln T - B / T and T = T0 + d, E(T) - E(T0) = sum e_n d^n where
// e_n = (-1)^(n+1) (A / n + B / T0) / T0^n, and exp of that sum has the coefficients
// q_0 = 1, n q_n = sum_{k=1..n} k e_k q_{n-k}.
ExpPowTable::ExpPowTable(long double c, long double a, long double b)
    : c_(static_cast<double>(c)), a_(static_cast<double>(a)), b_(static_cast<double>(b)), entries_(kCount) {
  for (std::uint32_t j = 0; j < kCount; ++j) {
    const long double t0 = static_cast<long double>(kFirst + j) / kPerKelvin;
    const long double f0 = std::exp(c + a * std::log(t0) - b / t0);
    long double e[9] = {};
    long double power = 1.0L;
    for (int n = 1; n <= 8; ++n) {
      power *= t0;
      const long double sign = n % 2 == 1 ? 1.0L : -1.0L;
      e[n] = sign * (a / n + b / t0) / power;
    }
    long double q[9] = {1.0L};
    for (int n = 1; n <= 8; ++n) {
      long double s = 0.0L;
      for (int k = 1; k <= n; ++k) s += k * e[k] * q[n - k];
      q[n] = s / n;
    }
    for (int n = 0; n <= 8; ++n) entries_[j].c[n] = static_cast<double>(f0 * q[n]);
  }
}

ExpPowTable make_ambaum_vapour_ratio_table() { return ExpPowTable(kEsC, -phys::kDeltaCOverRv, kEsK); }

ExpPowTable make_parcel_liquid_vapour_table() {
  using L = long double;
  return ExpPowTable(L(ecape_b::kLiquidOffset) + L(ecape_b::kLiquidFactor) / L(ecape_b::kTref),
                     ecape_b::kLiquidExponent, ecape_b::kLiquidFactor);
}

ExpPowTable make_parcel_ice_vapour_table() {
  using L = long double;
  return ExpPowTable(L(ecape_b::kIceOffset) + L(ecape_b::kIceFactor) / L(ecape_b::kTref), ecape_b::kIceExponent,
                     ecape_b::kIceFactor);
}

}  // namespace velmor::calc::detail
