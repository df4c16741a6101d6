#pragma once
// Logarithm, exponential and arc tangent on four or eight doubles at once, for the per-point
// work of projected grids. Plain IEEE arithmetic on vector types, each lane on its own, so the
// results are the same on every machine, instruction set and vector width, within a few units
// in the last place of the library functions. Inputs outside the ranges named below are the
// caller's to route to <cmath>.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmor::grib::grid_math {

// Four lanes: one register where the processor has 256-bit vectors, two otherwise; eight: one
// AVX-512 register. Everything here is inlined, also into the copies of a caller built for
// another instruction set (where an out-of-line copy would be a call to baseline code), so the
// calling convention of such values never comes into play.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using V4 = double __attribute__((vector_size(32)));
using V4i = std::int64_t __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));
using V8i = std::int64_t __attribute__((vector_size(64)));

// The lanes of a vector of doubles, and the vector of 64-bit integers of the same width (what
// its comparisons give: −1 where true, 0 where false).
template <class V>
inline constexpr std::size_t width_of = sizeof(V) / sizeof(double);
template <class V>
using IntOf = decltype(V{} < V{});

template <class V>
[[gnu::always_inline]] inline V splat(double v) {
  V out{};
  for (std::size_t q = 0; q < width_of<V>; ++q) out[q] = v;
  return out;
}
// 1.5 × 2^52: adding it rounds a double to an integer, held in its low bits.
inline constexpr double kShift = 6755399441055744.0;
template <class V>
[[gnu::always_inline]] inline V as_double(IntOf<V> v) {
  return std::bit_cast<V>(v);
}
template <class V>
[[gnu::always_inline]] inline IntOf<V> as_int(V v) {
  return std::bit_cast<IntOf<V>>(v);
}
// `yes` where the mask is set (−1), else `no`, lane by lane. Written as a choice, not as bit
// operations, so that g++ picks lanes with a blend or a mask register: at eight lanes it
// otherwise takes the lanes apart one at a time.
template <class V>
[[gnu::always_inline]] inline V select(IntOf<V> mask, V yes, V no) {
  return mask != 0 ? yes : no;
}

// Natural logarithm of positive normal finite numbers: x = m × 2^e with m in [√½, √2), and
// ln m = 2 atanh(s) with s = (m − 1) / (m + 1), |s| ≤ 0.1716, summed to 1e-17.
template <class V>
[[gnu::always_inline]] inline V log(V x) {
  const IntOf<V> bits = as_int(x);
  IntOf<V> e = ((bits >> 52) & 0x7ff) - 1023;
  V m = as_double<V>((bits & 0x000fffffffffffff) | 0x3ff0000000000000);
  const IntOf<V> big = m > 1.4142135623730951;
  m = select(big, m * 0.5, m);
  e = e - big;  // a true mask is −1
  // The exponent as a double, exactly: added to the bits of 1.5 × 2^52, whose unit in the
  // last place is 1.
  const V ed = as_double<V>(e + std::bit_cast<std::int64_t>(kShift)) - kShift;
  const V s = (m - 1.0) / (m + 1.0);
  const V z = s * s;
  V r = splat<V>(1.0 / 23);
  r = r * z + 1.0 / 21;
  r = r * z + 1.0 / 19;
  r = r * z + 1.0 / 17;
  r = r * z + 1.0 / 15;
  r = r * z + 1.0 / 13;
  r = r * z + 1.0 / 11;
  r = r * z + 1.0 / 9;
  r = r * z + 1.0 / 7;
  r = r * z + 1.0 / 5;
  r = r * z + 1.0 / 3;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const V two_s = s + s;
  return ed * kLn2Hi + (two_s + (two_s * z * r + ed * kLn2Lo));
}

// e^x for |x| ≤ 700: x = k ln 2 + r with |r| ≤ ln 2 / 2, e^r by its series to 1e-17.
template <class V>
[[gnu::always_inline]] inline V exp(V x) {
  constexpr double kLog2e = 1.4426950408889634;
  const V shifted = x * kLog2e + kShift;
  const V k = shifted - kShift;
  const IntOf<V> ki = as_int(shifted) - std::bit_cast<std::int64_t>(kShift);
  constexpr double kC1 = 6.93145751953125e-1;  // ln 2 in two parts, the first exact in k × C1
  constexpr double kC2 = 1.42860682030941723212e-6;
  const V r = (x - k * kC1) - k * kC2;
  V p = splat<V>(1.0 / 6227020800.0);  // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r * r + r + 1.0;
  return p * as_double<V>((ki + 1023) << 52);
}

// Arc tangent of finite numbers: reduced to |r| ≤ 0.66 around 0, π/4 or π/2, then a rational
// approximation of atan(r) − r.
template <class V>
[[gnu::always_inline]] inline V atan(V x) {
  const IntOf<V> sign = as_int(x) & std::int64_t(0x8000000000000000);
  const V a = as_double<V>(as_int(x) & 0x7fffffffffffffff);
  const IntOf<V> big = a > 2.41421356237309504880;  // tan 3π/8
  const IntOf<V> mid = a > 0.66;                    // and not big: every choice below takes big first
  const V num = select(big, splat<V>(-1.0), select(mid, a - 1.0, a));
  const V den = select(big, a, select(mid, a + 1.0, splat<V>(1.0)));
  const V r = num / den;
  constexpr double kPio2 = 1.57079632679489661923;
  constexpr double kPio4 = 7.85398163397448309616e-1;
  constexpr double kMoreBits = 6.123233995736765886130e-17;  // π/2 − kPio2
  const V base = select(big, splat<V>(kPio2), select(mid, splat<V>(kPio4), splat<V>(0.0)));
  const V extra = select(big, splat<V>(kMoreBits), select(mid, splat<V>(0.5 * kMoreBits), splat<V>(0.0)));
  const V z = r * r;
  V p = splat<V>(-8.750608600031904122785e-1);
  p = p * z - 1.615753718733365076637e1;
  p = p * z - 7.500855792314704667340e1;
  p = p * z - 1.228866684490136173410e2;
  p = p * z - 6.485021904942025371773e1;
  V q = z + 2.485846490142306297962e1;
  q = q * z + 1.650270098316988542046e2;
  q = q * z + 4.328810604912902668951e2;
  q = q * z + 4.853903996359136964868e2;
  q = q * z + 1.945506571482613964425e2;
  const V t = r * (z * p / q) + r;
  return as_double<V>(as_int(base + (t + extra)) ^ sign);
}

#pragma GCC diagnostic pop

}  // namespace velmor::grib::grid_math
