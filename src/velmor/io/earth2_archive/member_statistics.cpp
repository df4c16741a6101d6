#include "velmor/io/earth2_archive/member_statistics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// The kernels are written once on the compiler's vector types and compiled for the baseline
// x86-64 instruction set, for AVX2 and for AVX-512; the widest the CPU has is taken. Vector
// values never cross a call that is not inlined, so the ABI note about them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define VELMOR_LANES_INLINE [[gnu::always_inline]] inline

namespace velmor::io {
namespace {

using Stat = core::EnsembleStatistic;

// Points taken per vector step.
constexpr std::size_t kLanes = 8;
using F32x8 = float __attribute__((vector_size(32)));
using F64x8 = double __attribute__((vector_size(64)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using I64x8 = std::int64_t __attribute__((vector_size(64)));
using U64x8 = std::uint64_t __attribute__((vector_size(64)));

template <class T>
struct Lanes;
template <>
struct Lanes<float> {
  using Key = std::int32_t;
  using KeyVec = I32x8;
  using UnsignedKeyVec = U32x8;
};
template <>
struct Lanes<double> {
  using Key = std::int64_t;
  using KeyVec = I64x8;
  using UnsignedKeyVec = U64x8;
};
template <class T>
using KeyOf = typename Lanes<T>::Key;

template <class V, class T>
VELMOR_LANES_INLINE V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T, class V>
VELMOR_LANES_INLINE void store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Eight values of a plane, widened to 64 bits.
template <class T>
VELMOR_LANES_INLINE F64x8 load_wide(const T* p) {
  if constexpr (std::is_same_v<T, float>) {
    return __builtin_convertvector(load<F32x8>(p), F64x8);
  } else {
    return load<F64x8>(p);
  }
}

// The IEEE total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
// Widening a float keeps its place in the order, so keys of either width select the same member.
template <class T>
VELMOR_LANES_INLINE KeyOf<T> total_order_key(T x) {
  using K = KeyOf<T>;
  using U = std::make_unsigned_t<K>;
  const K bits = std::bit_cast<K>(x);
  return bits ^ static_cast<K>(static_cast<U>(bits >> (sizeof(K) * 8 - 1)) >> 1);
}

// The key's own inverse: the same flip of the magnitude bits of negative values.
template <class T>
VELMOR_LANES_INLINE T from_total_order_key(KeyOf<T> key) {
  using K = KeyOf<T>;
  using U = std::make_unsigned_t<K>;
  return std::bit_cast<T>(static_cast<K>(key ^ static_cast<K>(static_cast<U>(key >> (sizeof(K) * 8 - 1)) >> 1)));
}

template <class T>
VELMOR_LANES_INLINE typename Lanes<T>::KeyVec key_lanes(const T* p) {
  using KV = typename Lanes<T>::KeyVec;
  using UV = typename Lanes<T>::UnsignedKeyVec;
  const KV bits = load<KV>(p);
  return bits ^ (KV)((UV)(bits >> static_cast<int>(sizeof(KeyOf<T>) * 8 - 1)) >> 1);
}

// Calls step<G>(first) for the member planes in order, G = 4 planes at a time (the last ones one
// by one); the planes of a step are first, first + s, ...
template <class T, class Step>
VELMOR_LANES_INLINE void for_member_groups(const T* v, std::size_t s, std::size_t m, Step&& step) {
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) step.template operator()<4>(v + i * s);
  for (; i < m; ++i) step.template operator()<1>(v + i * s);
}

// acc[q] = the sum over members, in member order, of the value (or of its squared distance
// from center[q]) at the q-th point after `v` of each plane. Four planes go per pass over the
// sums; each point still takes its members one addition at a time, in order.
template <bool kSquares, class T>
VELMOR_LANES_INLINE void member_sums(const T* v, std::size_t s, std::size_t m, std::size_t n, const double* center,
                                     double* acc) {
  auto lanes = [&](const T* plane, std::size_t q) __attribute__((always_inline)) {
    F64x8 x = load_wide(plane + q);
    if constexpr (kSquares) {
      x -= load<F64x8>(center + q);
      x *= x;
    }
    return x;
  };
  auto one = [&](const T* plane, std::size_t q) __attribute__((always_inline)) {
    double x = static_cast<double>(plane[q]);
    if constexpr (kSquares) {
      x -= center[q];
      x *= x;
    }
    return x;
  };
  std::fill_n(acc, n, 0.0);
  for_member_groups(
      v, s, m, [&]<std::size_t G>(const T* first) __attribute__((always_inline)) {
        std::size_t q = 0;
        for (; q + kLanes <= n; q += kLanes) {
          F64x8 t = load<F64x8>(acc + q);
#pragma GCC unroll 4
          for (std::size_t j = 0; j < G; ++j) t += lanes(first + j * s, q);
          store(acc + q, t);
        }
        for (; q < n; ++q) {
          double t = acc[q];
#pragma GCC unroll 4
          for (std::size_t j = 0; j < G; ++j) t += one(first + j * s, q);
          acc[q] = t;
        }
      });
}

template <class T>
VELMOR_LANES_INLINE void mean_or_std(const T* v, std::size_t m, std::size_t s, bool want_std, double* out) {
  // A block of points keeps its member values in the second-level cache between the pass of
  // the mean and that of the squares, and its sums in the first.
  constexpr std::size_t kBlock = 2048;
  double squares[kBlock];
  const double count = static_cast<double>(m);
  for (std::size_t p0 = 0; p0 < s; p0 += kBlock) {
    const std::size_t n = std::min(kBlock, s - p0);
    double* mean = out + p0;
    member_sums<false>(v + p0, s, m, n, nullptr, mean);
    for (std::size_t q = 0; q < n; ++q) mean[q] /= count;
    if (!want_std) continue;
    member_sums<true>(v + p0, s, m, n, mean, squares);
    for (std::size_t q = 0; q < n; ++q) mean[q] = std::sqrt(squares[q] / count);
  }
}

// One compare-exchange of a kept list: the larger (kUpper) or smaller of the two stays, the
// other moves on down the list. Works alike on keys and on vectors of keys.
template <bool kUpper, class V>
VELMOR_LANES_INLINE void exchange(V& kept, V& x) {
  const V hi = kept > x ? kept : x;
  const V lo = kept > x ? x : kept;
  kept = kUpper ? hi : lo;
  x = kUpper ? lo : hi;
}

// The percentile at ascending index `index` as the last of the r = M - index largest keys
// (kUpper) or the r = index + 1 smallest, kept sorted per point while every member plane
// streams past. `kept` holds r rows of kKeptBlock keys.
constexpr std::size_t kKeptBlock = 512;

template <bool kUpper, class T>
VELMOR_LANES_INLINE void kept_extremes(const T* v, std::size_t s, std::size_t m, std::size_t n, std::size_t r,
                                       KeyOf<T>* kept, double* out) {
  using K = KeyOf<T>;
  using KV = typename Lanes<T>::KeyVec;
  const K start = kUpper ? std::numeric_limits<K>::min() : std::numeric_limits<K>::max();
  for (std::size_t k = 0; k < r; ++k) std::fill_n(kept + k * kKeptBlock, n, start);
  for_member_groups(
      v, s, m, [&]<std::size_t G>(const T* first) __attribute__((always_inline)) {
        std::size_t q = 0;
        for (; q + kLanes <= n; q += kLanes) {
          KV x[G];
#pragma GCC unroll 4
          for (std::size_t j = 0; j < G; ++j) x[j] = key_lanes(first + j * s + q);
          for (std::size_t k = 0; k < r; ++k) {
            K* row = kept + k * kKeptBlock + q;
            KV t = load<KV>(row);
#pragma GCC unroll 4
            for (std::size_t j = 0; j < G; ++j) exchange<kUpper>(t, x[j]);
            store(row, t);
          }
        }
        for (; q < n; ++q) {
          K x[G];
#pragma GCC unroll 4
          for (std::size_t j = 0; j < G; ++j) x[j] = total_order_key(first[j * s + q]);
          for (std::size_t k = 0; k < r; ++k) {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < G; ++j) exchange<kUpper>(kept[k * kKeptBlock + q], x[j]);
          }
        }
      });
  const K* last = kept + (r - 1) * kKeptBlock;
  for (std::size_t q = 0; q < n; ++q) out[q] = static_cast<double>(from_total_order_key<T>(last[q]));
}

// The most keys kept per point; past it (only with many members near the median) each point's
// members are gathered and partly sorted instead.
constexpr std::size_t kMaxKept = 32;

template <class T>
VELMOR_LANES_INLINE void percentile(const T* v, std::size_t m, std::size_t s, std::size_t index, double* out) {
  using K = KeyOf<T>;
  const std::size_t upper = m - index, lower = index + 1;
  const std::size_t r = std::min(upper, lower);
  if (r <= kMaxKept) {
    std::vector<K> kept(r * kKeptBlock);
    for (std::size_t p0 = 0; p0 < s; p0 += kKeptBlock) {
      const std::size_t n = std::min(kKeptBlock, s - p0);
      if (upper <= lower) {
        kept_extremes<true>(v + p0, s, m, n, r, kept.data(), out + p0);
      } else {
        kept_extremes<false>(v + p0, s, m, n, r, kept.data(), out + p0);
      }
    }
    return;
  }
  // Points are taken in blocks so that the member planes are read a row of points at a time.
  constexpr std::size_t kBlock = 256;
  std::vector<K> block(kBlock * m);
  for (std::size_t p0 = 0; p0 < s; p0 += kBlock) {
    const std::size_t n = std::min(kBlock, s - p0);
    for (std::size_t i = 0; i < m; ++i) {
      const T* plane = v + i * s + p0;
      for (std::size_t k = 0; k < n; ++k) block[k * m + i] = total_order_key(plane[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      K* x = block.data() + k * m;
      std::nth_element(x, x + index, x + m);
      out[p0 + k] = static_cast<double>(from_total_order_key<T>(x[index]));
    }
  }
}

std::size_t percentile_index(Stat statistic, std::size_t m) {
  const double q = statistic == Stat::P10 ? 0.1 : statistic == Stat::P50 ? 0.5 : 0.9;
  return std::min(static_cast<std::size_t>(std::round(static_cast<double>(m - 1) * q)), m - 1);
}

template <class T>
VELMOR_LANES_INLINE void reduce_lanes(const T* v, std::size_t m, std::size_t s, Stat statistic, double* out) {
  if (statistic == Stat::Mean || statistic == Stat::Std) {
    mean_or_std(v, m, s, statistic == Stat::Std, out);
  } else {
    percentile(v, m, s, percentile_index(statistic, m), out);
  }
}

void reduce_baseline(const float* v, std::size_t m, std::size_t s, Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}
void reduce_baseline(const double* v, std::size_t m, std::size_t s, Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}
[[gnu::target("avx2")]] void reduce_avx2(const float* v, std::size_t m, std::size_t s, Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}
[[gnu::target("avx2")]] void reduce_avx2(const double* v, std::size_t m, std::size_t s, Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void reduce_avx512(const float* v, std::size_t m, std::size_t s,
                                                                         Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void reduce_avx512(const double* v, std::size_t m, std::size_t s,
                                                                         Stat statistic, double* out) {
  reduce_lanes(v, m, s, statistic, out);
}

enum class Isa { Baseline, Avx2, Avx512 };

Isa best_isa() {
  static const Isa isa = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
      return Isa::Avx512;
    }
    return __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Baseline;
  }();
  return isa;
}

// Min and max pass NaN members over; a point whose members are all NaN stays NaN.
template <class T>
void min_or_max(const T* v, std::size_t m, std::size_t s, bool want_min, double* out) {
  std::fill_n(out, s, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < m; ++i) {
    const T* plane = v + i * s;
    for (std::size_t p = 0; p < s; ++p) {
      const double x = static_cast<double>(plane[p]);
      if (std::isnan(x)) continue;
      double& acc = out[p];
      if (std::isnan(acc) || (want_min ? x < acc : x > acc)) acc = x;
    }
  }
}

template <class T>
std::vector<double> reduce(std::span<const T> values, std::size_t m, std::size_t s, Stat statistic) {
  std::vector<double> out(s);
  if (m == 0 || s == 0) return out;
  if (statistic == Stat::Min || statistic == Stat::Max) {
    min_or_max(values.data(), m, s, statistic == Stat::Min, out.data());
    return out;
  }
  switch (best_isa()) {
    case Isa::Avx512:
      reduce_avx512(values.data(), m, s, statistic, out.data());
      break;
    case Isa::Avx2:
      reduce_avx2(values.data(), m, s, statistic, out.data());
      break;
    case Isa::Baseline:
      reduce_baseline(values.data(), m, s, statistic, out.data());
      break;
  }
  return out;
}

}  // namespace

bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

std::vector<double> reduce_member_statistic(std::span<const float> values, std::size_t members, std::size_t points,
                                            core::EnsembleStatistic statistic) {
  return reduce(values, members, points, statistic);
}

std::vector<double> reduce_member_statistic(std::span<const double> values, std::size_t members, std::size_t points,
                                            core::EnsembleStatistic statistic) {
  return reduce(values, members, points, statistic);
}

}  // namespace velmor::io
