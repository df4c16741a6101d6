// The projection module's passes in the lanes of the vector unit: the
// Lambert forward transform and the whole-grid passes. Highway compiles this
// file once per x86 target and picks the best one the CPU supports at the
// first call.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

#include "velmor/render/projection/grid_lanes.hpp"
#include "velmor/render/projection/lambert_lanes.hpp"

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/projection/lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::render::lambert {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// One vector of points. The arithmetic is the scalar formula's in the same
// order; the lanes it cannot take are then answered by forward_scalar.
HWY_INLINE void block(const MapProjection::LambertConformal& p, V lat, V lon, const double* lat_in,
                      const double* lon_in, double* x, double* y) {
  const D d;
  const V k = hn::Set(d, to_rad), quarter = hn::Set(d, pi / 4.0), half = hn::Set(d, 0.5);
  const V n = hn::Set(d, p.n), rf = hn::Set(d, p.f * EARTH_RADIUS_M), rho0 = hn::Set(d, p.rho0);
  const V half_turn = hn::Set(d, 180.0), turn = hn::Set(d, 360.0), far = hn::Set(d, 540.0);

  const V clamped = hn::Min(hn::Max(lat, hn::Set(d, -max_lat)), hn::Set(d, max_lat));
  // Halving by a product: the same bits as the division, without its cost.
  const V a = hn::Add(quarter, hn::Mul(hn::Mul(clamped, k), half));
  // Offsets in (-540, 540) wrap into (-180, 180] by one turn, exactly.
  const V off = hn::Sub(lon, hn::Set(d, p.central_lon_deg));
  const auto east = hn::Gt(off, half_turn), west = hn::Le(off, hn::Neg(half_turn));
  const V dlon = hn::IfThenElse(east, hn::Sub(off, turn), hn::IfThenElse(west, hn::Add(off, turn), off));
  // tan(a) is taken as sin / cos; near the poles that quotient of small
  // numbers would magnify the last-bit differences, and NaN lanes fail
  // every comparison.
  const auto ok =
      hn::And(hn::And(hn::Gt(a, hn::Set(d, 1e-3)), hn::Lt(a, hn::Set(d, pi / 2.0 - 1e-3))), hn::Lt(hn::Abs(off), far));

  const V t = hn::Div(hn::Sin(d, a), hn::Cos(d, a));
  const V rho = hn::Div(rf, hn::Exp(d, hn::Mul(n, hn::Log(d, t))));
  const V theta = hn::Mul(n, hn::Mul(dlon, k));
  hn::StoreU(hn::Mul(rho, hn::Sin(d, theta)), d, x);
  hn::StoreU(hn::Sub(rho0, hn::Mul(rho, hn::Cos(d, theta))), d, y);
  if (hn::AllTrue(d, ok)) return;
  const std::size_t lanes = hn::Lanes(d);
  HWY_ALIGN double good[HWY_MAX_BYTES / sizeof(double)];
  hn::Store(hn::VecFromMask(d, ok), d, good);
  for (std::size_t i = 0; i < lanes; ++i) {
    if (good[i] != 0.0) continue;
    const ProjectedPoint q = forward_scalar(p, lat_in[i], lon_in[i]);
    x[i] = q.x;
    y[i] = q.y;
  }
}

template <class T>
void run(const MapProjection::LambertConformal& p, const T* lat, const T* lon, std::size_t count, double* x,
         double* y) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  HWY_ALIGN double la[HWY_MAX_BYTES / sizeof(double)], lo[HWY_MAX_BYTES / sizeof(double)];
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    V vlat, vlon;
    if constexpr (sizeof(T) == sizeof(double)) {
      vlat = hn::LoadU(d, lat + i);
      vlon = hn::LoadU(d, lon + i);
    } else {
      const hn::Rebind<float, D> df;
      vlat = hn::PromoteTo(d, hn::LoadU(df, lat + i));
      vlon = hn::PromoteTo(d, hn::LoadU(df, lon + i));
    }
    if constexpr (sizeof(T) == sizeof(double)) {
      block(p, vlat, vlon, lat + i, lon + i, x + i, y + i);
    } else {
      hn::Store(vlat, d, la);
      hn::Store(vlon, d, lo);
      block(p, vlat, vlon, la, lo, x + i, y + i);
    }
  }
  if (i == count) return;
  // The last points go through a full vector padded with the equator on the
  // central meridian, which every lane takes.
  HWY_ALIGN double ox[HWY_MAX_BYTES / sizeof(double)], oy[HWY_MAX_BYTES / sizeof(double)];
  const std::size_t rest = count - i;
  for (std::size_t k = 0; k < lanes; ++k) {
    la[k] = k < rest ? double(lat[i + k]) : 0.0;
    lo[k] = k < rest ? double(lon[i + k]) : p.central_lon_deg;
  }
  block(p, hn::Load(d, la), hn::Load(d, lo), la, lo, ox, oy);
  std::copy_n(ox, rest, x + i);
  std::copy_n(oy, rest, y + i);
}

void LanesF64(const MapProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
              double* x, double* y) {
  run(p, lat, lon, count, x, y);
}

void LanesF32(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t count,
              double* x, double* y) {
  run(p, lat, lon, count, x, y);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::lambert

namespace velmor::render::grid_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
constexpr double inf = std::numeric_limits<double>::infinity();

HWY_INLINE V load_widened(D d, const float* p) { return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), p)); }

HWY_INLINE auto finite(D d, V v) { return hn::Lt(hn::Abs(v), hn::Set(d, inf)); }

void FiniteRange(const float* v, std::size_t n, Range* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  V lo = hn::Set(d, inf), hi = hn::Set(d, -inf);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V x = load_widened(d, v + i);
    const auto ok = finite(d, x);
    lo = hn::IfThenElse(ok, hn::Min(lo, x), lo);
    hi = hn::IfThenElse(ok, hn::Max(hi, x), hi);
  }
  double mn = hn::GetLane(hn::MinOfLanes(d, lo)), mx = hn::GetLane(hn::MaxOfLanes(d, hi));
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
    count += lanes;
  }
  out->sin_sum += hn::GetLane(hn::SumOfLanes(d, s));
  out->cos_sum += hn::GetLane(hn::SumOfLanes(d, c));
  for (; i < n; ++i) {
    const double x = v[i];
    if (!std::isfinite(x)) continue;
    out->sin_sum += std::sin(x * (std::numbers::pi / 180.0));
    out->cos_sum += std::cos(x * (std::numbers::pi / 180.0));
    ++count;
  }
  out->any = count != 0;
}

void Widen(const float* in, std::size_t n, double* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) hn::StoreU(load_widened(d, in + i), d, out + i);
  for (; i < n; ++i) out[i] = double(in[i]);
}

void FramePositions(const double* x, const double* y, std::size_t n, const FrameScale& f, double* px, double* py,
                    std::uint8_t* inside) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const V x0 = hn::Set(d, f.x_min), dx = hn::Set(d, f.dx), y0 = hn::Set(d, f.y_min), dy = hn::Set(d, f.dy);
  const V sx = hn::Set(d, f.last_x), sy = hn::Set(d, f.last_y), w = hn::Set(d, f.w), h = hn::Set(d, f.h);
  const V one = hn::Set(d, 1.0), low = hn::Set(d, -0.1), high = hn::Set(d, 1.1), zero = hn::Zero(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V u = hn::Div(hn::Sub(hn::LoadU(d, x + i), x0), dx);
    const V v = hn::Sub(one, hn::Div(hn::Sub(hn::LoadU(d, y + i), y0), dy));
    const V a = hn::Mul(u, sx), b = hn::Mul(v, sy);
    const auto ok = hn::And(hn::And(hn::And(hn::Ge(u, low), hn::Le(u, high)), hn::And(hn::Ge(v, low), hn::Le(v, high))),
                            hn::And(hn::And(hn::Ge(a, zero), hn::Lt(a, w)), hn::And(hn::Ge(b, zero), hn::Lt(b, h))));
    hn::StoreU(a, d, px + i);
    hn::StoreU(b, d, py + i);
    HWY_ALIGN double flags[HWY_MAX_BYTES / sizeof(double)];
    hn::Store(hn::IfThenElseZero(ok, one), d, flags);
    for (std::size_t k = 0; k < lanes; ++k) inside[i + k] = flags[k] != 0.0 ? 1 : 0;
  }
  for (; i < n; ++i) {
    const double u = (x[i] - f.x_min) / f.dx;
    const double v = 1.0 - (y[i] - f.y_min) / f.dy;
    px[i] = u * f.last_x;
    py[i] = v * f.last_y;
    inside[i] =
        u >= -0.1 && u <= 1.1 && v >= -0.1 && v <= 1.1 && px[i] >= 0.0 && px[i] < f.w && py[i] >= 0.0 && py[i] < f.h;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::grid_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::lambert {

HWY_EXPORT(LanesF64);
HWY_EXPORT(LanesF32);

void lambert_lanes(const MapProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                   double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LanesF64)(p, lat, lon, count, x, y);
}

void lambert_lanes(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t count,
                   double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LanesF32)(p, lat, lon, count, x, y);
}

}  // namespace velmor::render::lambert

namespace velmor::render::grid_lanes {

HWY_EXPORT(FiniteRange);
HWY_EXPORT(FiniteBox);
HWY_EXPORT(LongitudeDirection);
HWY_EXPORT(Widen);
HWY_EXPORT(FramePositions);

void frame_positions(const double* x, const double* y, std::size_t n, const FrameScale& f, double* px, double* py,
                     std::uint8_t* inside) {
  HWY_DYNAMIC_DISPATCH(FramePositions)(x, y, n, f, px, py, inside);
}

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

void widen(std::span<const float> in, std::span<double> out) {
  HWY_DYNAMIC_DISPATCH(Widen)(in.data(), std::min(in.size(), out.size()), out.data());
}

}  // namespace velmor::render::grid_lanes
#endif
