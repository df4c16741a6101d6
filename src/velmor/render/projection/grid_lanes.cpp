// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call.
#include "velmor/render/projection/grid_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it has to name this very
// file.
#define HWY_TARGET_INCLUDE "velmor/render/projection/grid_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::render::grid_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
constexpr double inf = std::numeric_limits<double>::infinity();

// Reads only as many floats as D has double lanes (four floats for four doubles), so a block that
// ends at n never reads past the list.
HWY_INLINE V load_widened(D d, const float* p) { return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), p)); }

// One comparison rejects both kinds: an infinity is not below inf, and a NaN fails every ordered
// comparison.
HWY_INLINE auto finite(D d, V v) { return hn::Lt(hn::Abs(v), hn::Set(d, inf)); }

void FiniteRange(const float* v, std::size_t n, Range* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  // The bounds start crossed, so the first finite value replaces both.
  V lo = hn::Set(d, inf), hi = hn::Set(d, -inf);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V x = load_widened(d, v + i);
    const auto ok = finite(d, x);
    // The mask picks the old bound again wherever x is not finite, so whatever Min gives for a NaN
    // is thrown away.
    lo = hn::IfThenElse(ok, hn::Min(lo, x), lo);
    hi = hn::IfThenElse(ok, hn::Max(hi, x), hi);
  }
  double mn = hn::GetLane(hn::MinOfLanes(d, lo)), mx = hn::GetLane(hn::MaxOfLanes(d, hi));
  // The values short of a full vector: with n = 10 and four lanes, the blocks cover 0 to 7 and
  // this loop takes 8 and 9.
  for (; i < n; ++i) {
    const double x = v[i];
    if (!std::isfinite(x)) continue;
    mn = std::min(mn, x);
    mx = std::max(mx, x);
  }
  *out = Range{mn, mx, mn <= mx};
}

void FiniteBox(const double* x, const double* y, std::size_t n, Box* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  V xl = hn::Set(d, inf), xh = hn::Set(d, -inf), yl = xl, yh = xh;
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V a = hn::LoadU(d, x + i), b = hn::LoadU(d, y + i);
    // A point counts whole or not at all: (5, NaN) must not move the x bounds either.
    const auto ok = hn::And(finite(d, a), finite(d, b));
    xl = hn::IfThenElse(ok, hn::Min(xl, a), xl);
    xh = hn::IfThenElse(ok, hn::Max(xh, a), xh);
    yl = hn::IfThenElse(ok, hn::Min(yl, b), yl);
    yh = hn::IfThenElse(ok, hn::Max(yh, b), yh);
  }
  Box box{hn::GetLane(hn::MinOfLanes(d, xl)), hn::GetLane(hn::MaxOfLanes(d, xh)), hn::GetLane(hn::MinOfLanes(d, yl)),
          hn::GetLane(hn::MaxOfLanes(d, yh)), false};
  for (; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    box.x_min = std::min(box.x_min, x[i]);
    box.x_max = std::max(box.x_max, x[i]);
    box.y_min = std::min(box.y_min, y[i]);
    box.y_max = std::max(box.y_max, y[i]);
  }
  // Testing x is enough, since all four bounds are only ever updated together.
  box.any = box.x_min <= box.x_max;
  *out = box;
}

void LongitudeDirection(const float* v, std::size_t n, Direction* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const V k = hn::Set(d, std::numbers::pi / 180.0);
  V s = hn::Zero(d), c = hn::Zero(d);
  std::size_t i = 0, count = 0;
  // Sine and cosine hold their accuracy only within a few thousand radians.
  const V limit = hn::Set(d, 30000.0);
  for (; i + lanes <= n; i += lanes) {
    const V x = load_widened(d, v + i);
    const auto ok = hn::Lt(hn::Abs(x), limit);
    // One NaN, infinite or very large lane sends its whole block through the scalar loop, which
    // drops just the non-finite values.
    if (!hn::AllTrue(d, ok)) {
      for (std::size_t j = i; j < i + lanes; ++j) {
        const double x1 = v[j];
        if (!std::isfinite(x1)) continue;
        out->sin_sum += std::sin(x1 * (std::numbers::pi / 180.0));
        out->cos_sum += std::cos(x1 * (std::numbers::pi / 180.0));
        ++count;
      }
      continue;
    }
    const V r = hn::Mul(x, k);
    s = hn::Add(s, hn::Sin(d, r));
    c = hn::Add(c, hn::Cos(d, r));
    // Every lane passed the limit here, so all of them are finite.
    count += lanes;
  }
  // Added, not assigned: the scalar blocks above have already put their sums into out, which must
  // therefore arrive zeroed.
  out->sin_sum += hn::GetLane(hn::SumOfLanes(d, s));
  out->cos_sum += hn::GetLane(hn::SumOfLanes(d, c));
  for (; i < n; ++i) {
    const double x = v[i];
    if (!std::isfinite(x)) continue;
    out->sin_sum += std::sin(x * (std::numbers::pi / 180.0));
    out->cos_sum += std::cos(x * (std::numbers::pi / 180.0));
    ++count;
  }
  // The count decides, not the sums, because real longitudes can cancel: 0 and 180 give cosines 1
  // and -1.
  out->any = count != 0;
}

void Widen(const float* in, std::size_t n, double* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) hn::StoreU(load_widened(d, in + i), d, out + i);
  for (; i < n; ++i) out[i] = double(in[i]);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::grid_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::grid_lanes {

// The exports build the tables of per-target versions that HWY_DYNAMIC_DISPATCH selects from, so
// they come once, after every target is compiled.
HWY_EXPORT(FiniteRange);
HWY_EXPORT(FiniteBox);
HWY_EXPORT(LongitudeDirection);
HWY_EXPORT(Widen);

Range finite_range(std::span<const float> values) {
  Range r;
  HWY_DYNAMIC_DISPATCH(FiniteRange)(values.data(), values.size(), &r);
  return r;
}

Box finite_box(std::span<const double> x, std::span<const double> y) {
  Box b;
  HWY_DYNAMIC_DISPATCH(FiniteBox)(x.data(), y.data(), std::min(x.size(), y.size()), &b);
  return b;
}

Direction longitude_direction(std::span<const float> lons) {
  Direction r;
  HWY_DYNAMIC_DISPATCH(LongitudeDirection)(lons.data(), lons.size(), &r);
  return r;
}

// Entries of out beyond the shorter length keep their old values.
void widen(std::span<const float> in, std::span<double> out) {
  HWY_DYNAMIC_DISPATCH(Widen)(in.data(), std::min(in.size(), out.size()), out.data());
}

}  // namespace velmor::render::grid_lanes
#endif
