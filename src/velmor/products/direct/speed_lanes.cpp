// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call. Each lane takes the steps of the scalar
// expression in its order, without fusing the multiplications and the
// addition, so the results do not depend on the vector width.
#include "velmor/products/direct/speed_lanes.hpp"

#include <cmath>

// SSSE3 adds nothing here over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/products/direct/speed_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#ifndef VELMOR_SPEED_LANES_SCALAR
#define VELMOR_SPEED_LANES_SCALAR
namespace velmor::products::speed_lanes {
namespace {

inline float scaled_speed(float u, float v, double scale) {
  const double a = u, b = v;
  return float(std::sqrt(a * a + b * b) * scale);
}

}  // namespace
}  // namespace velmor::products::speed_lanes
#endif

HWY_BEFORE_NAMESPACE();
namespace velmor::products::speed_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void ScaledSpeeds(const float* u, const float* v, std::size_t n, double scale, float* out) {
  std::size_t i = 0;
  // The emulated targets' narrowing clamps to the largest float where the
  // scalar conversion (and the x86 vector one) overflows to infinity: they
  // take the scalar loop throughout.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
  const hn::ScalableTag<double> d;
  const hn::Rebind<float, decltype(d)> df;
  const std::size_t lanes = hn::Lanes(d);
  const auto k = hn::Set(d, scale);
  for (; i + lanes <= n; i += lanes) {
    const auto a = hn::PromoteTo(d, hn::LoadU(df, u + i));
    const auto b = hn::PromoteTo(d, hn::LoadU(df, v + i));
    const auto sum = hn::Add(hn::Mul(a, a), hn::Mul(b, b));
    hn::StoreU(hn::DemoteTo(df, hn::Mul(hn::Sqrt(sum), k)), df, out + i);
  }
#endif
  for (; i < n; ++i) out[i] = scaled_speed(u[i], v[i], scale);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::products::speed_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::products::speed_lanes {

HWY_EXPORT(ScaledSpeeds);

void scaled_speeds(const float* u, const float* v, std::size_t n, double scale, float* out) {
  HWY_DYNAMIC_DISPATCH(ScaledSpeeds)(u, v, n, scale, out);
}

}  // namespace velmor::products::speed_lanes
#endif
