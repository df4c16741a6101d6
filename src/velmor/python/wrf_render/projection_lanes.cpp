// The Lambert conformal forward transform in the lanes of the vector unit. Highway compiles
// this file once per x86 target and picks the best one the CPU supports at the first call.
// The arithmetic is that of the scalar formula in the same order; only the vector sine,
// cosine, exp and log differ from the C library's in the last bits.
#include <cstddef>
#include <limits>

#include "velmor/python/wrf_render/projection_formulas.hpp"

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/python/wrf_render/projection_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::python::wrf_formulas {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void LambertLanes(const WrfProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                  double* x, double* y) {
  using D = hn::ScalableTag<double>;
  const D d;
  const std::size_t lanes = hn::Lanes(d);
  const auto vdeg = hn::Set(d, deg), half = hn::Set(d, 0.5), quarter = hn::Set(d, pi / 4.0);
  const auto rf = hn::Set(d, R * p.f), n = hn::Set(d, p.n), lambda0 = hn::Set(d, p.lambda0);
  const auto rho0 = hn::Set(d, p.rho0), vpi = hn::Set(d, pi), twopi = hn::Set(d, 2.0 * pi);
  const auto inf = hn::Set(d, std::numeric_limits<double>::infinity());
  // tan(pi/4 + phi/2) is taken as sin / cos of that angle. Within about 0.1 degree of a pole,
  // and past the poles, the scalar path answers: there the quotient of two tiny or signed
  // values would amplify the vector functions' last-bit differences, and its infinities and
  // NaNs are the C library's.
  const auto a_lo = hn::Set(d, 1e-3), a_hi = hn::Set(d, pi / 2.0 - 1e-3);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    // Halving by a product: the same bits as the division, without its cost.
    const auto a = hn::Add(quarter, hn::Mul(hn::Mul(hn::LoadU(d, lat + i), vdeg), half));
    auto dl = hn::Sub(hn::Mul(hn::LoadU(d, lon + i), vdeg), lambda0);
    const auto ok = hn::And(hn::And(hn::Gt(a, a_lo), hn::Lt(a, a_hi)), hn::Lt(hn::Abs(dl), inf));
    if (!hn::AllTrue(d, ok)) {
      lambert_scalar(p, lat, lon, i, i + lanes, x, y);
      continue;
    }
    const auto t = hn::Div(hn::Sin(d, a), hn::Cos(d, a));
    const auto rho = hn::Div(rf, hn::Exp(d, hn::Mul(n, hn::Log(d, t))));
    const auto out = hn::Or(hn::Lt(dl, hn::Neg(vpi)), hn::Ge(dl, vpi));
    if (!hn::AllFalse(d, out)) {
      auto w = hn::Sub(dl, hn::Mul(twopi, hn::Floor(hn::Div(hn::Add(dl, vpi), twopi))));
      w = hn::IfThenElse(hn::Ge(w, vpi), hn::Sub(w, twopi), w);
      dl = hn::IfThenElse(out, w, dl);
    }
    const auto theta = hn::Mul(n, dl);
    hn::StoreU(hn::Mul(rho, hn::Sin(d, theta)), d, x + i);
    hn::StoreU(hn::Sub(rho0, hn::Mul(rho, hn::Cos(d, theta))), d, y + i);
  }
  lambert_scalar(p, lat, lon, i, count, x, y);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::python::wrf_formulas
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::python::wrf_formulas {

HWY_EXPORT(LambertLanes);

void lambert_lanes(const WrfProjection::LambertConformal& p, const double* lat, const double* lon, std::size_t count,
                   double* x, double* y) {
  HWY_DYNAMIC_DISPATCH(LambertLanes)(p, lat, lon, count, x, y);
}

}  // namespace velmor::python::wrf_formulas
#endif
