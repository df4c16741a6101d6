// Highway compiles this file once per x86 target and picks the best one the CPU supports at the
// first call. Each lane does sample_channel_pixel's operations in its order (no fused
// multiply-add), so the samples are blend_corners's.
#include "velmor/products/satellite/native_sequence/sample_lanes.hpp"

// SSSE3 adds nothing for these lanes over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/products/satellite/native_sequence/sample_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::products::sample_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void BlendRow(const float* r0, const float* r1, const std::int32_t* lower, const std::int32_t* upper,
              const float* fraction, const float* rest, float fy, float ry, std::size_t n, float* out) {
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const std::size_t lanes = hn::Lanes(d);
  const auto vfy = hn::Set(d, fy), vry = hn::Set(d, ry), none = hn::Set(d, NAN);
  std::size_t c = 0;
  for (; c + lanes <= n; c += lanes) {
    const auto lo = hn::LoadU(di, lower + c), up = hn::LoadU(di, upper + c);
    const auto s00 = hn::GatherIndex(d, r0, lo), s10 = hn::GatherIndex(d, r0, up);
    const auto s01 = hn::GatherIndex(d, r1, lo), s11 = hn::GatherIndex(d, r1, up);
    const auto fx = hn::LoadU(d, fraction + c), rx = hn::LoadU(d, rest + c);
    const auto top = hn::Add(hn::Mul(s00, rx), hn::Mul(s10, fx));
    const auto bottom = hn::Add(hn::Mul(s01, rx), hn::Mul(s11, fx));
    const auto both = hn::Add(hn::Mul(bottom, vfy), hn::Mul(top, vry));
    const auto f00 = hn::IsFinite(s00), f10 = hn::IsFinite(s10), f01 = hn::IsFinite(s01), f11 = hn::IsFinite(s11);
    const auto first =
        hn::IfThenElse(f00, s00, hn::IfThenElse(f10, s10, hn::IfThenElse(f01, s01, hn::IfThenElse(f11, s11, none))));
    hn::StoreU(hn::IfThenElse(hn::And(hn::And(f00, f10), hn::And(f01, f11)), both, first), d, out + c);
  }
  for (; c < n; ++c) {
    out[c] = blend_corners(r0[lower[c]], r0[upper[c]], r1[lower[c]], r1[upper[c]], fraction[c], rest[c], fy, ry);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::products::sample_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::products::sample_lanes {

HWY_EXPORT(BlendRow);

void blend_row(const float* r0, const float* r1, const std::int32_t* lower, const std::int32_t* upper,
               const float* fraction, const float* rest, float fy, float ry, std::size_t n, float* out) {
  HWY_DYNAMIC_DISPATCH(BlendRow)(r0, r1, lower, upper, fraction, rest, fy, ry, n, out);
}

}  // namespace velmor::products::sample_lanes
#endif
