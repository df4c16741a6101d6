// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call.
#include "velmor/render/raster/png_lanes.hpp"

#include <cstdlib>

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/raster/png_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#ifndef VELMOR_PNG_LANES_SCALAR
#define VELMOR_PNG_LANES_SCALAR
namespace velmor::render::png_lanes {
namespace {

constexpr std::size_t bpp = 4;

// Byte x filtered by type (1 to 4), given its left neighbour a, upper b and upper-left c.
inline std::uint8_t filtered(int type, int x, int a, int b, int c) {
  int pred = 0;
  switch (type) {
    case 1:
      pred = a;
      break;
    case 2:
      pred = b;
      break;
    case 3:
      pred = (a + b) >> 1;
      break;
    default: {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
    }
  }
  return std::uint8_t(x - pred);
}

inline unsigned magnitude(std::uint8_t v) { return unsigned(std::abs(int(std::int8_t(v)))); }

// Bytes [from, to) of the row by the scalar definitions, added to the four sums.
inline void scalar_sums(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t to,
                        std::uint64_t* sums) {
  for (std::size_t i = from; i < to; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    for (int t = 1; t <= 4; ++t) sums[t - 1] += magnitude(filtered(t, row[i], a, prev[i], c));
  }
}

inline void scalar_filter(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t to,
                          std::uint8_t* out) {
  for (std::size_t i = from; i < to; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    out[i] = filtered(type, row[i], a, prev[i], c);
  }
}

}  // namespace
}  // namespace velmor::render::png_lanes
#endif

HWY_BEFORE_NAMESPACE();
namespace velmor::render::png_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<std::uint8_t>;
using V = hn::Vec<D>;

HWY_INLINE V abs_diff(V p, V q) { return hn::Sub(hn::Max(p, q), hn::Min(p, q)); }

// Paeth's predictor in bytes: with pa = |b - c| and pb = |a - c|, the third distance
// |a + b - 2c| is pa + pb when b - c and a - c share a sign and |pa - pb| otherwise; a sum
// beyond 255 saturates, which keeps every comparison it enters.
HWY_INLINE V paeth(V a, V b, V c) {
  const D d;
  const V pa = abs_diff(b, c), pb = abs_diff(a, c);
  const V b_up = hn::VecFromMask(d, hn::Eq(hn::Max(b, c), b)), a_up = hn::VecFromMask(d, hn::Eq(hn::Max(a, c), a));
  const auto same = hn::Eq(b_up, a_up);
  const V pc = hn::IfThenElse(same, hn::SaturatedAdd(pa, pb), abs_diff(pa, pb));
  const auto take_a = hn::And(hn::Eq(hn::Min(pa, pb), pa), hn::Eq(hn::Min(pa, pc), pa));
  const auto take_b = hn::Eq(hn::Min(pb, pc), pb);
  return hn::IfThenElse(take_a, a, hn::IfThenElse(take_b, b, c));
}

// floor((a + b) / 2): the rounded-up mean less the carry the rounding added.
HWY_INLINE V floor_mean(V a, V b) {
  const D d;
  return hn::Sub(hn::AverageRound(a, b), hn::And(hn::Xor(a, b), hn::Set(d, 1)));
}

HWY_INLINE V filtered_lanes(int type, V x, V a, V b, V c) {
  switch (type) {
    case 1:
      return hn::Sub(x, a);
    case 2:
      return hn::Sub(x, b);
    case 3:
      return hn::Sub(x, floor_mean(a, b));
    default:
      return hn::Sub(x, paeth(a, b, c));
  }
}

// A byte read as signed, by magnitude: the smaller of v and -v modulo 256.
HWY_INLINE hn::Vec<hn::Repartition<std::uint64_t, D>> magnitude_sums(V v) {
  const D d;
  return hn::SumsOf8(hn::Min(v, hn::Sub(hn::Zero(d), v)));
}

void FilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t stride, std::uint8_t* out) {
  const D d;
  const hn::Repartition<std::uint64_t, D> d64;
  const std::size_t n = hn::Lanes(d);
  const std::size_t head = stride < bpp ? stride : bpp;
  // Bytes [head, end) go through the lanes, the first pixel and the tail through the
  // scalar definitions.
  const std::size_t end = stride <= head ? head : head + (stride - head) / n * n;
  std::uint64_t sums[4] = {};
  scalar_sums(row, prev, 0, head, sums);
  scalar_sums(row, prev, end, stride, sums);
  auto s1 = hn::Zero(d64), s2 = s1, s3 = s1, s4 = s1;
  for (std::size_t i = head; i < end; i += n) {
    const V x = hn::LoadU(d, row + i), a = hn::LoadU(d, row + i - bpp);
    const V b = hn::LoadU(d, prev + i), c = hn::LoadU(d, prev + i - bpp);
    s1 = hn::Add(s1, magnitude_sums(hn::Sub(x, a)));
    s2 = hn::Add(s2, magnitude_sums(hn::Sub(x, b)));
    s3 = hn::Add(s3, magnitude_sums(hn::Sub(x, floor_mean(a, b))));
    s4 = hn::Add(s4, magnitude_sums(hn::Sub(x, paeth(a, b, c))));
  }
  sums[0] += hn::GetLane(hn::SumOfLanes(d64, s1));
  sums[1] += hn::GetLane(hn::SumOfLanes(d64, s2));
  sums[2] += hn::GetLane(hn::SumOfLanes(d64, s3));
  sums[3] += hn::GetLane(hn::SumOfLanes(d64, s4));
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (sums[k] < sums[best]) best = k;
  const int type = best + 1;
  out[0] = std::uint8_t(type);
  std::uint8_t* dst = out + 1;
  scalar_filter(type, row, prev, 0, head, dst);
  scalar_filter(type, row, prev, end, stride, dst);
  for (std::size_t i = head; i < end; i += n) {
    const V x = hn::LoadU(d, row + i), a = hn::LoadU(d, row + i - bpp);
    const V b = hn::LoadU(d, prev + i), c = hn::LoadU(d, prev + i - bpp);
    hn::StoreU(filtered_lanes(type, x, a, b, c), d, dst + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::png_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::png_lanes {

HWY_EXPORT(FilterRow);

void filter_row_least_sum(const std::uint8_t* row, const std::uint8_t* prev, std::size_t stride, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(FilterRow)(row, prev, stride, out);
}

}  // namespace velmor::render::png_lanes
#endif
