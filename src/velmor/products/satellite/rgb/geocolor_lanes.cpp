// GeoColor over a run of pixels in the lanes of the vector unit. Highway compiles this file once
// per x86 target and picks the best one the CPU supports at the first call. Each lane does the
// scalar recipe's operations in its order (the products and sums of geocolor_pixel, no fused
// multiply-add) and the gamma table's lookup, so the colours are those of geocolor_pixel.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor/products/satellite/rgb/geocolor_gamma.hpp"
#include "velmor/products/satellite/rgb/recipes.hpp"

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/products/satellite/rgb/geocolor_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::products::geocolor_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pixels [0, returned count) of the run, a whole number of vectors.
std::size_t Pixels(const float* c1, const float* c2, const float* c3, std::size_t n, std::uint32_t* out) {
  using geocolor_detail::PercentGamma;
  const PercentGamma& gamma = geocolor_detail::percent_gamma();
  if (!gamma.one_step()) return 0;
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const hn::RebindToSigned<decltype(dd)> di;
  const hn::RebindToUnsigned<decltype(dd)> du;
  const hn::Rebind<std::uint32_t, decltype(dd)> d32;
  const std::size_t lanes = hn::Lanes(dd);
  const auto hundred = hn::Set(dd, 100.0), a = hn::Set(dd, 0.45), b = hn::Set(dd, 0.10);
  const auto floor = hn::Set(dd, PercentGamma::kFloor);
  const auto floor_bits = hn::Set(du, PercentGamma::kFloorBits);
  const auto last = hn::Set(di, std::int64_t(PercentGamma::kBuckets - 1));
  const auto one = hn::Set(di, 1);
  const auto alpha = hn::Set(di, std::int64_t(0xFF000000));
  const std::int64_t* buckets = gamma.buckets();
  const double* firsts = gamma.firsts();
  // PercentGamma's lookup: the bucket's byte, then the one step it may hold.
  const auto byte = [&](auto p) {
    const auto j =
        hn::Add(hn::BitCast(di, hn::ShiftRight<PercentGamma::kShift>(hn::Sub(hn::BitCast(du, p), floor_bits))), one);
    const auto bucket = hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(p, floor)), hn::Min(j, last));
    const auto k = hn::GatherIndex(di, buckets, bucket);
    const auto next = hn::Add(k, one);
    return hn::IfThenElse(hn::RebindMask(di, hn::Ge(p, hn::GatherIndex(dd, firsts, next))), next, k);
  };
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto p1 = hn::Mul(hundred, hn::PromoteTo(dd, hn::LoadU(df, c1 + i)));
    const auto p2 = hn::Mul(hundred, hn::PromoteTo(dd, hn::LoadU(df, c2 + i)));
    const auto p3 = hn::Mul(hundred, hn::PromoteTo(dd, hn::LoadU(df, c3 + i)));
    const auto g = hn::Add(hn::Add(hn::Mul(a, p2), hn::Mul(b, p3)), hn::Mul(a, p1));
    const auto valid = hn::And(hn::And(hn::IsFinite(p2), hn::IsFinite(g)), hn::IsFinite(p1));
    const auto colour = hn::Or(hn::Or(byte(p2), hn::ShiftLeft<8>(byte(g))), hn::Or(hn::ShiftLeft<16>(byte(p1)), alpha));
    const auto packed = hn::IfThenElseZero(hn::RebindMask(di, valid), colour);
    hn::StoreU(hn::TruncateTo(d32, hn::BitCast(du, packed)), d32, out + i);
  }
  return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::products::geocolor_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::products {

namespace geocolor_lanes {
HWY_EXPORT(Pixels);
}  // namespace geocolor_lanes

void geocolor_pixels(std::span<const float> c1, std::span<const float> c2, std::span<const float> c3,
                     std::span<std::uint32_t> out) {
  const std::size_t n = std::min({c1.size(), c2.size(), c3.size(), out.size()});
  std::size_t i = HWY_DYNAMIC_DISPATCH(geocolor_lanes::Pixels)(c1.data(), c2.data(), c3.data(), n, out.data());
  const geocolor_detail::PercentGamma& gamma = geocolor_detail::percent_gamma();
  for (; i < n; ++i) out[i] = geocolor_detail::geocolor_pixel(gamma, c1[i], c2[i], c3[i]);
}

}  // namespace velmor::products
#endif
