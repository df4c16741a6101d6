// The projection module's passes in the lanes of the vector unit: the
// Lambert forward transform and the whole-grid passes. Highway compiles this
// file once per x86 target and picks the best one the CPU supports at the
// first call.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

using M = hn::Mask<D>;

struct Lanes {
  V x, y;
  M ok;  // lanes the vector formula may answer
};

// The contrib library's sine, cosine, log and exp, cut down to the arguments
// the lanes that `forward` lets through can take: each gives exactly the bits
// of the general function there (checked against the general functions in
// the tests), but skips the quadrant arithmetic and range checks that are
// constant for such arguments.
namespace known_range {

// Sine of |x| < pi/2 - 1e-3 (|x| / pi + 1/2 stays below 1 after rounding):
// the quadrant is 0, the reduction leaves |x| as it is and the sign goes back
// on.
HWY_INLINE V sin_below_half_pi(D d, V x) { return hn::impl::CosSinImpl<double>{}.Poly(d, x); }

// Cosine of x in [0, 3.14): the quadrant is 1, whose reduction is x - pi/2
// in four parts (an FMA by 1 rounds as the addition does), negated.
HWY_INLINE V cos_nonnegative_below_pi(D d, V x) {
  V r = hn::Add(x, hn::Set(d, -0.5 * 3.1415926218032836914));
  r = hn::Add(r, hn::Set(d, -0.5 * 3.1786509424591713469e-8));
  r = hn::Add(r, hn::Set(d, -0.5 * 1.2246467864107188502e-16));
  r = hn::Add(r, hn::Set(d, -0.5 * 1.2736634327021899816e-24));
  return hn::impl::CosSinImpl<double>{}.Poly(d, hn::Neg(r));
}

// Cosine of |x| < 3.14.
HWY_INLINE V cos_below_pi(D d, V x) { return cos_nonnegative_below_pi(d, hn::Abs(x)); }

// Sine of |x| < 3.14: the quadrant, trunc(|x| / pi + 1/2), is 0 or 1, so it
// is kept as a double rather than converted to an integer and back.
HWY_INLINE V sin_below_pi(D d, V x) {
  const V a = hn::Abs(x);
  const V sign = hn::Xor(a, x);
  const auto odd = hn::Ge(hn::MulAdd(a, hn::Set(d, 0.31830988618379067153), hn::Set(d, 0.5)), hn::Set(d, 1.0));
  const V q = hn::IfThenElseZero(odd, hn::Set(d, 1.0));
  V r = hn::MulAdd(q, hn::Set(d, -3.1415926218032836914), a);
  r = hn::MulAdd(q, hn::Set(d, -3.1786509424591713469e-8), r);
  r = hn::MulAdd(q, hn::Set(d, -1.2246467864107188502e-16), r);
  r = hn::MulAdd(q, hn::Set(d, -1.2736634327021899816e-24), r);
  const V flip = hn::Xor(sign, hn::IfThenElseZero(odd, hn::Set(d, -0.0)));
  return hn::impl::CosSinImpl<double>{}.Poly(d, hn::Xor(r, flip));
}

// Logarithm of normal numbers: the subnormal rescaling changes nothing there.
HWY_INLINE V log_normal(D d, V x) { return hn::impl::Log<D, V, false>(d, x); }

// exp of |x| < 700: no lower cut, and the result scaled by 2^q in one product
// (the general function's two halves of the scaling are exact, and so is one
// scaling while the result stays normal).
HWY_INLINE V exp_moderate(D d, V x) {
  hn::impl::ExpImpl<double> impl;
  const auto q = impl.ToInt32(d, hn::MulAdd(x, hn::Set(d, 1.442695040888963407359924681),
                                            hn::Or(hn::Set(d, 0.5), hn::And(x, hn::Set(d, -0.0)))));
  const V y = hn::Add(impl.ExpPoly(d, impl.ExpReduce(d, x, q)), hn::Set(d, 1.0));
  return hn::Mul(y, impl.Pow2I(d, q));
}

}  // namespace known_range

// The lanes `forward` lets through and the arguments its functions see there.
struct Setup {
  V a, theta;
  M ok;
};

// a = pi/4 + phi/2, theta = n * dlon, and which lanes the vector formula may
// answer: tan(a) is taken as sin / cos; near the poles that quotient of small
// numbers would magnify the last-bit differences, and NaN lanes fail every
// comparison. |theta| < 3.14 holds for every finite offset (|n| < 0.9962);
// the functions of `known_range` rely on it.
HWY_INLINE Setup setup(const MapProjection::LambertConformal& p, V lat, V lon) {
  const D d;
  const V k = hn::Set(d, to_rad), quarter = hn::Set(d, pi / 4.0), half = hn::Set(d, 0.5);
  const V n = hn::Set(d, p.n);
  const V half_turn = hn::Set(d, 180.0), turn = hn::Set(d, 360.0), far = hn::Set(d, 540.0);

  const V clamped = hn::Min(hn::Max(lat, hn::Set(d, -max_lat)), hn::Set(d, max_lat));
  // Halving by a product: the same bits as the division, without its cost.
  const V a = hn::Add(quarter, hn::Mul(hn::Mul(clamped, k), half));
  // Offsets in (-540, 540) wrap into (-180, 180] by one turn, exactly.
  const V off = hn::Sub(lon, hn::Set(d, p.central_lon_deg));
  const auto east = hn::Gt(off, half_turn), west = hn::Le(off, hn::Neg(half_turn));
  const V dlon = hn::IfThenElse(east, hn::Sub(off, turn), hn::IfThenElse(west, hn::Add(off, turn), off));
  const V theta = hn::Mul(n, hn::Mul(dlon, k));
  const M ok = hn::And(hn::And(hn::Gt(a, hn::Set(d, 1e-3)), hn::Lt(a, hn::Set(d, pi / 2.0 - 1e-3))),
                       hn::And(hn::Lt(hn::Abs(off), far), hn::Lt(hn::Abs(theta), hn::Set(d, 3.14))));
  return {a, theta, ok};
}

// One vector of points. The arithmetic is the scalar formula's in the same
// order; the lanes it cannot take are answered by forward_scalar in `store`.
HWY_INLINE Lanes forward(const MapProjection::LambertConformal& p, V lat, V lon) {
  const D d;
  const Setup s = setup(p, lat, lon);
  const V n = hn::Set(d, p.n), rf = hn::Set(d, p.f * EARTH_RADIUS_M), rho0 = hn::Set(d, p.rho0);
  namespace k = known_range;
  const V t = hn::Div(k::sin_below_half_pi(d, s.a), k::cos_nonnegative_below_pi(d, s.a));
  const V rho = hn::Div(rf, k::exp_moderate(d, hn::Mul(n, k::log_normal(d, t))));
  // Most maps keep every offset within 1.5 / n radians of the central meridian.
  const V sin_theta = hn::AllTrue(d, hn::Lt(hn::Abs(s.theta), hn::Set(d, 1.5))) ? k::sin_below_half_pi(d, s.theta)
                                                                                : k::sin_below_pi(d, s.theta);
  return {hn::Mul(rho, sin_theta), hn::Sub(rho0, hn::Mul(rho, k::cos_below_pi(d, s.theta))), s.ok};
}

// `forward` with the contrib library's general functions, for the tests.
HWY_INLINE Lanes forward_general(const MapProjection::LambertConformal& p, V lat, V lon) {
  const D d;
  const Setup s = setup(p, lat, lon);
  const V n = hn::Set(d, p.n), rf = hn::Set(d, p.f * EARTH_RADIUS_M), rho0 = hn::Set(d, p.rho0);
  const V t = hn::Div(hn::Sin(d, s.a), hn::Cos(d, s.a));
  const V rho = hn::Div(rf, hn::Exp(d, hn::Mul(n, hn::Log(d, t))));
  return {hn::Mul(rho, hn::Sin(d, s.theta)), hn::Sub(rho0, hn::Mul(rho, hn::Cos(d, s.theta))), s.ok};
}

template <bool general>
HWY_INLINE Lanes project(const MapProjection::LambertConformal& p, V lat, V lon) {
  if constexpr (general) {
    return forward_general(p, lat, lon);
  } else {
    return forward(p, lat, lon);
  }
}

template <class T>
HWY_INLINE void store(const MapProjection::LambertConformal& p, const Lanes& r, const T* lat_in, const T* lon_in,
                      double* x, double* y) {
  const D d;
  hn::StoreU(r.x, d, x);
  hn::StoreU(r.y, d, y);
  if (hn::AllTrue(d, r.ok)) return;
  const std::size_t lanes = hn::Lanes(d);
  HWY_ALIGN double good[HWY_MAX_BYTES / sizeof(double)];
  hn::Store(hn::VecFromMask(d, r.ok), d, good);
  for (std::size_t i = 0; i < lanes; ++i) {
    if (good[i] != 0.0) continue;
    const ProjectedPoint q = forward_scalar(p, double(lat_in[i]), double(lon_in[i]));
    x[i] = q.x;
    y[i] = q.y;
  }
}

template <class T>
HWY_INLINE V load(D d, const T* v) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return hn::LoadU(d, v);
  } else {
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), v));
  }
}

template <bool general = false, class T>
void run(const MapProjection::LambertConformal& p, const T* lat, const T* lon, std::size_t count, double* x,
         double* y) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes)
    store(p, project<general>(p, load(d, lat + i), load(d, lon + i)), lat + i, lon + i, x + i, y + i);
  if (i == count) return;
  // The last points go through a full vector padded with the equator on the
  // central meridian, which every lane takes.
  HWY_ALIGN double ox[HWY_MAX_BYTES / sizeof(double)], oy[HWY_MAX_BYTES / sizeof(double)];
  const std::size_t rest = count - i;
#if HWY_TARGET <= HWY_AVX2
  // Masked loads and stores touch only the points there are (a single point
  // asked for alone takes this path).
  const auto m = hn::FirstN(d, rest);
  V la, lo;
  if constexpr (sizeof(T) == sizeof(double)) {
    la = hn::MaskedLoad(m, d, lat + i);
    lo = hn::MaskedLoad(m, d, lon + i);
  } else {
    const hn::Rebind<float, D> df;
    const auto mf = hn::FirstN(df, rest);
    la = hn::PromoteTo(d, hn::MaskedLoad(mf, df, lat + i));
    lo = hn::PromoteTo(d, hn::MaskedLoad(mf, df, lon + i));
  }
  lo = hn::IfThenElse(m, lo, hn::Set(d, p.central_lon_deg));
  const Lanes r = project<general>(p, la, lo);
  if (hn::AllTrue(d, r.ok)) {
    hn::BlendedStore(r.x, m, d, x + i);
    hn::BlendedStore(r.y, m, d, y + i);
    return;
  }
  // Only lanes holding a point can fail, so the fallback reads no padding.
  store(p, r, lat + i, lon + i, ox, oy);
#else
  HWY_ALIGN double la[HWY_MAX_BYTES / sizeof(double)], lo[HWY_MAX_BYTES / sizeof(double)];
  for (std::size_t k = 0; k < lanes; ++k) {
    la[k] = k < rest ? double(lat[i + k]) : 0.0;
    lo[k] = k < rest ? double(lon[i + k]) : p.central_lon_deg;
  }
  store(p, project<general>(p, hn::Load(d, la), hn::Load(d, lo)), la, lo, ox, oy);
#endif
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

void LanesGeneral(const MapProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                  double* x, double* y) {
  run<true>(p, lat, lon, count, x, y);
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

// In float lanes, twice as many a vector: widening is exact and keeps the order.
void FiniteRange(const float* v, std::size_t n, Range* out) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto finf = hn::Set(d, std::numeric_limits<float>::infinity());
  auto lo = finf, hi = hn::Neg(finf);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto x = hn::LoadU(d, v + i);
    const auto ok = hn::Lt(hn::Abs(x), finf);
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

HWY_INLINE V load_any(D d, const double* p) { return hn::LoadU(d, p); }
HWY_INLINE V load_any(D d, const float* p) { return load_widened(d, p); }

// Running minima and maxima of x and y over the lanes a mask lets through.
struct BoxLanes {
  V xl, xh, yl, yh;
  explicit BoxLanes(D d) : xl(hn::Set(d, inf)), xh(hn::Set(d, -inf)), yl(xl), yh(xh) {}
  void add(hn::Mask<D> ok, V a, V b) {
    xl = hn::IfThenElse(ok, hn::Min(xl, a), xl);
    xh = hn::IfThenElse(ok, hn::Max(xh, a), xh);
    yl = hn::IfThenElse(ok, hn::Min(yl, b), yl);
    yh = hn::IfThenElse(ok, hn::Max(yh, b), yh);
  }
  Box box(D d) const {
    return Box{hn::GetLane(hn::MinOfLanes(d, xl)), hn::GetLane(hn::MaxOfLanes(d, xh)),
               hn::GetLane(hn::MinOfLanes(d, yl)), hn::GetLane(hn::MaxOfLanes(d, yh)), false};
  }
};

void add_point(Box& box, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  box.x_min = std::min(box.x_min, x);
  box.x_max = std::max(box.x_max, x);
  box.y_min = std::min(box.y_min, y);
  box.y_max = std::max(box.y_max, y);
}

template <class T>
void FiniteBoxT(const T* x, const T* y, std::size_t n, Box* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  BoxLanes acc(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V a = load_any(d, x + i), b = load_any(d, y + i);
    acc.add(hn::And(finite(d, a), finite(d, b)), a, b);
  }
  Box box = acc.box(d);
  for (; i < n; ++i) add_point(box, x[i], y[i]);
  box.any = box.x_min <= box.x_max;
  *out = box;
}

// project_points and FiniteBoxT in one pass: the box taken from the registers
// the points were projected into, in the same lanes and order.
void LambertBox(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t n, double* x,
                double* y, Box* out) {
  namespace l = lambert::HWY_NAMESPACE;
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  BoxLanes acc(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const l::Lanes r = l::project<false>(p, l::load(d, lat + i), l::load(d, lon + i));
    l::store(p, r, lat + i, lon + i, x + i, y + i);
    V a = r.x, b = r.y;
    if (!hn::AllTrue(d, r.ok)) {  // some lanes were answered one by one
      a = hn::LoadU(d, x + i);
      b = hn::LoadU(d, y + i);
    }
    acc.add(hn::And(finite(d, a), finite(d, b)), a, b);
  }
  l::run(p, lat + i, lon + i, n - i, x + i, y + i);
  Box box = acc.box(d);
  for (; i < n; ++i) add_point(box, x[i], y[i]);
  box.any = box.x_min <= box.x_max;
  *out = box;
}

void FiniteBox(const double* x, const double* y, std::size_t n, Box* out) { FiniteBoxT(x, y, n, out); }
void FiniteBoxF32(const float* x, const float* y, std::size_t n, Box* out) { FiniteBoxT(x, y, n, out); }

// The box of the projected points whose geographic point a GeoBoundsTest
// contains, a vector of points at a time: the lanes' box in `acc`, the few
// points the scalar test answers in `box`.
struct InsideBox {
  const GeoBoundsTest& t;
  V south, north, west, east, east_back;
  bool wraps;
  BoxLanes acc;
  Box box{inf, -inf, inf, -inf, false};

  InsideBox(D d, const GeoBoundsTest& test)
      : t(test),
        south(hn::Set(d, t.south)),
        north(hn::Set(d, t.north)),
        west(hn::Set(d, t.west)),
        east(hn::Set(d, t.east)),
        east_back(hn::Set(d, t.east - 360.0)),
        wraps(t.east > 180.0),
        acc(d) {}

  // Points [0, lanes) of the lists, widened latitudes and longitudes la, lo
  // and projected points a, b.
  void add(D d, V la, V lo, V a, V b, const float* lat, const float* lon, const double* x, const double* y) {
    const V half_turn = hn::Set(d, 180.0), turn = hn::Set(d, 360.0), far = hn::Set(d, 540.0);
    // Written as the scalar test's rejections, so that a NaN edge lets through what it lets through there.
    auto in = hn::AndNot(hn::Or(hn::Lt(la, south), hn::Gt(la, north)), hn::And(finite(d, la), finite(d, lo)));
    if (!t.global) {
      // Longitudes in (-540, 540) wrap into (-180, 180] by one turn, exactly as the remainder does.
      const V l = hn::IfThenElse(hn::Gt(lo, half_turn), hn::Sub(lo, turn),
                                 hn::IfThenElse(hn::Le(lo, hn::Neg(half_turn)), hn::Add(lo, turn), lo));
      const auto side =
          wraps ? hn::Or(hn::Ge(l, west), hn::Le(l, east_back)) : hn::And(hn::Le(west, l), hn::Le(l, east));
      const auto far_lane = hn::And(in, hn::Ge(hn::Abs(lo), far));
      in = hn::And(in, side);
      if (!hn::AllFalse(d, far_lane)) {
        // The few longitudes a turn and a half or more out take the scalar test.
        in = hn::AndNot(far_lane, in);
        for (std::size_t k = 0; k < hn::Lanes(d); ++k)
          if (std::fabs(double(lon[k])) >= 540.0 && t.contains(lat[k], lon[k])) add_point(box, x[k], y[k]);
      }
    }
    acc.add(hn::And(in, hn::And(finite(d, a), finite(d, b))), a, b);
  }

  // The lanes' box and the scalar test's for points [i, n) put together.
  Box finish(D d, const float* lat, const float* lon, const double* x, const double* y, std::size_t i, std::size_t n) {
    const Box lanes_box = acc.box(d);
    box.x_min = std::min(box.x_min, lanes_box.x_min);
    box.x_max = std::max(box.x_max, lanes_box.x_max);
    box.y_min = std::min(box.y_min, lanes_box.y_min);
    box.y_max = std::max(box.y_max, lanes_box.y_max);
    for (; i < n; ++i)
      if (t.contains(lat[i], lon[i])) add_point(box, x[i], y[i]);
    box.any = box.x_min <= box.x_max;
    return box;
  }
};

void BoxInside(const float* lat, const float* lon, const double* x, const double* y, std::size_t n,
               const GeoBoundsTest* test, Box* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  InsideBox inside(d, *test);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    inside.add(d, load_widened(d, lat + i), load_widened(d, lon + i), hn::LoadU(d, x + i), hn::LoadU(d, y + i), lat + i,
               lon + i, x + i, y + i);
  *out = inside.finish(d, lat, lon, x, y, i, n);
}

// Lambert points and BoxInside of them in one pass.
void LambertBoxInside(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t n,
                      double* x, double* y, const GeoBoundsTest* test, Box* out) {
  namespace l = lambert::HWY_NAMESPACE;
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  InsideBox inside(d, *test);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V la = l::load(d, lat + i), lo = l::load(d, lon + i);
    const l::Lanes r = l::project<false>(p, la, lo);
    l::store(p, r, lat + i, lon + i, x + i, y + i);
    const bool all = hn::AllTrue(d, r.ok);  // else some lanes were answered one by one
    inside.add(d, la, lo, all ? r.x : hn::LoadU(d, x + i), all ? r.y : hn::LoadU(d, y + i), lat + i, lon + i, x + i,
               y + i);
  }
  l::run(p, lat + i, lon + i, n - i, x + i, y + i);
  *out = inside.finish(d, lat, lon, x, y, i, n);
}

template <bool general>
void longitude_sums(const float* v, std::size_t n, Direction* out) {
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
    if (!general && hn::AllTrue(d, hn::Lt(hn::Abs(r), hn::Set(d, 3.14)))) {
      // Longitudes within (-179.9, 179.9): the same bits through the cut-down functions.
      s = hn::Add(s, lambert::HWY_NAMESPACE::known_range::sin_below_pi(d, r));
      c = hn::Add(c, lambert::HWY_NAMESPACE::known_range::cos_below_pi(d, r));
    } else {
      s = hn::Add(s, hn::Sin(d, r));
      c = hn::Add(c, hn::Cos(d, r));
    }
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

void LongitudeDirection(const float* v, std::size_t n, Direction* out) { longitude_sums<false>(v, n, out); }
void LongitudeDirectionGeneral(const float* v, std::size_t n, Direction* out) { longitude_sums<true>(v, n, out); }

void Widen(const float* in, std::size_t n, double* out) {
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) hn::StoreU(load_widened(d, in + i), d, out + i);
  for (; i < n; ++i) out[i] = double(in[i]);
}

// Eight flags (bytes of 0 or 1, first flag lowest) for each byte of mask bits.
constexpr auto spread_bits = [] {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t k = 0; k < 8; ++k) t[b] |= std::uint64_t((b >> k) & 1) << (8 * k);
  return t;
}();

// inside[k] = 1 where lane k of the mask is set, else 0, for the vector's lanes.
HWY_INLINE void store_flags(D d, hn::Mask<D> ok, std::uint8_t* inside) {
  const std::size_t lanes = hn::Lanes(d);
  std::uint8_t bits[HWY_MAX_BYTES / sizeof(double) / 8 + 8] = {};
  hn::StoreMaskBits(d, ok, bits);
  for (std::size_t k = 0; k < lanes; k += 8) {
    std::uint64_t word = spread_bits[bits[k / 8]];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(inside + k, &word, std::min<std::size_t>(8, lanes - k));  // flag k + j is byte j
    } else {
      for (std::size_t j = 0; j < 8 && k + j < lanes; ++j, word >>= 8) inside[k + j] = std::uint8_t(word & 1);
    }
  }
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
    store_flags(d, ok, inside + i);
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
HWY_EXPORT(LanesGeneral);

void lambert_lanes(const MapProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                   double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LanesF64)(p, lat, lon, count, x, y);
}

void lambert_lanes(const MapProjection::LambertConformal& p, const float* lat, const float* lon, std::size_t count,
                   double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LanesF32)(p, lat, lon, count, x, y);
}

void lambert_lanes_general(const MapProjection::LambertConformal& p, const double* lat, const double* lon,
                           std::size_t count, double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LanesGeneral)(p, lat, lon, count, x, y);
}

}  // namespace velmor::render::lambert

namespace velmor::render::grid_lanes {

HWY_EXPORT(FiniteRange);
HWY_EXPORT(FiniteBox);
HWY_EXPORT(FiniteBoxF32);
HWY_EXPORT(LambertBox);
HWY_EXPORT(BoxInside);
HWY_EXPORT(LambertBoxInside);
HWY_EXPORT(LongitudeDirection);
HWY_EXPORT(LongitudeDirectionGeneral);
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

Box project_lambert_boxed(const MapProjection::LambertConformal& p, std::span<const float> lats,
                          std::span<const float> lons, std::span<double> x, std::span<double> y) {
  Box b;
  HWY_DYNAMIC_DISPATCH(LambertBox)
  (p, lats.data(), lons.data(), std::min({lats.size(), lons.size(), x.size(), y.size()}), x.data(), y.data(), &b);
  return b;
}

Box finite_box(std::span<const float> x, std::span<const float> y) {
  Box b;
  HWY_DYNAMIC_DISPATCH(FiniteBoxF32)(x.data(), y.data(), std::min(x.size(), y.size()), &b);
  return b;
}

Box project_lambert_box_inside(const MapProjection::LambertConformal& p, std::span<const float> lats,
                               std::span<const float> lons, std::span<double> x, std::span<double> y,
                               const GeoBoundsTest& test) {
  Box b;
  HWY_DYNAMIC_DISPATCH(LambertBoxInside)
  (p, lats.data(), lons.data(), std::min({lats.size(), lons.size(), x.size(), y.size()}), x.data(), y.data(), &test,
   &b);
  return b;
}

Box box_inside(std::span<const float> lats, std::span<const float> lons, std::span<const double> x,
               std::span<const double> y, const GeoBoundsTest& test) {
  Box b;
  HWY_DYNAMIC_DISPATCH(BoxInside)
  (lats.data(), lons.data(), x.data(), y.data(), std::min({lats.size(), lons.size(), x.size(), y.size()}), &test, &b);
  return b;
}

Direction longitude_direction(std::span<const float> lons) {
  Direction r;
  HWY_DYNAMIC_DISPATCH(LongitudeDirection)(lons.data(), lons.size(), &r);
  return r;
}

Direction longitude_direction_general(std::span<const float> lons) {
  Direction r;
  HWY_DYNAMIC_DISPATCH(LongitudeDirectionGeneral)(lons.data(), lons.size(), &r);
  return r;
}

void widen(std::span<const float> in, std::span<double> out) {
  HWY_DYNAMIC_DISPATCH(Widen)(in.data(), std::min(in.size(), out.size()), out.data());
}

}  // namespace velmor::render::grid_lanes
#endif
