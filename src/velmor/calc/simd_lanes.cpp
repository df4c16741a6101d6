// SIMD kernels of the CAPE stages. Highway compiles this file once per x86 target (SSE4, AVX2,
// AVX-512 and a portable baseline) and picks the best one the CPU supports at the first call.
#include "velmor/calc/simd_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/calc/simd_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "velmor/calc/thermo.hpp"

HWY_BEFORE_NAMESPACE();
namespace velmor::calc::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#include "velmor/calc/thermo_formulas_inl.hpp"

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

// The formulas of thermo_formulas.hpp on vectors. Outside the domain where Highway's exp and log
// are defined the C library gives NaN (log of a non-positive or NaN argument, exp of NaN), and so
// do these.
struct VecOps {
  D d;
  V k(double c) const { return hn::Set(d, c); }
  V exp(V x) const { return hn::IfThenElse(hn::IsNaN(x), x, hn::Exp(d, x)); }
  V log(V x) const {
    const V nan = hn::Set(d, std::numeric_limits<double>::quiet_NaN());
    const V inf = hn::Set(d, std::numeric_limits<double>::infinity());
    const V lg = hn::IfThenElse(hn::Gt(x, hn::Zero(d)), hn::Log(d, x), nan);
    return hn::IfThenElse(hn::Eq(x, inf), inf, lg);
  }
};

V Wobus(const VecOps& o, V t) {
  const V x = t - o.k(20.0);
  return hn::IfThenElse(hn::Le(x, o.k(0.0)), wobus_cold(o, x), wobus_warm(o, x));
}

// saturated_lift_f on lanes: every lane runs the passes until it stops, then keeps its result
// while the others go on.
V SaturatedLift(const VecOps& o, V p, V f, V thetam) {
  const D d = o.d;
  V res = thetam;
  auto done = hn::Eq(p, o.k(1000.0));
  V t1 = wobus_adiabat_first_guess(o, thetam, f);
  V e1 = Wobus(o, t1) - Wobus(o, thetam);
  auto stop = hn::AndNot(done, hn::Lt(hn::Abs(e1), o.k(0.001)));
  res = hn::IfThenElse(stop, t1 - e1, res);
  done = hn::Or(done, stop);
  V rate = o.k(1.0);
  for (int pass = 1; pass <= 7 && !hn::AllTrue(d, done); ++pass) {
    const V t2 = t1 - e1 * rate;
    const V theta = wobus_adiabat_theta(o, t2, f);
    const V e2 = theta + Wobus(o, t2) - Wobus(o, theta) - thetam;
    rate = (t2 - t1) / (e2 - e1);
    stop = pass == 7 ? hn::Not(done) : hn::AndNot(done, hn::Lt(hn::Abs(e2), o.k(0.001)));
    res = hn::IfThenElse(stop, t2 - e2 * rate, res);
    done = hn::Or(done, stop);
    t1 = t2;
    e1 = e2;
  }
  return res;
}

V WobusBuoyancy(const VecOps& o, V p, V f, V tv_env, V thetam) {
  const V tp = SaturatedLift(o, p, f, thetam);
  return tv_poly_at(o, p, tp, tp) - tv_env;
}

void WobusBuoyancyLanes(std::size_t n, const double* p, const double* poisson, const double* tv_env, double thetam_c,
                        double* b) {
  const VecOps o{D()};
  const std::size_t N = hn::Lanes(o.d);
  const V th = o.k(thetam_c);
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    hn::StoreU(WobusBuoyancy(o, hn::LoadU(o.d, p + i), hn::LoadU(o.d, poisson + i), hn::LoadU(o.d, tv_env + i), th),
               o.d, b + i);
  }
  if (i == n) return;
  // The last few levels in padded lanes (an ordinary level that converges at once).
  HWY_ALIGN double pp[hn::MaxLanes(D())], ff[hn::MaxLanes(D())], tv[hn::MaxLanes(D())], out[hn::MaxLanes(D())];
  for (std::size_t j = 0; j < N; ++j) {
    const bool real = i + j < n;
    pp[j] = real ? p[i + j] : 1000.0;
    ff[j] = real ? poisson[i + j] : 1.0;
    tv[j] = real ? tv_env[i + j] : 0.0;
  }
  hn::Store(WobusBuoyancy(o, hn::Load(o.d, pp), hn::Load(o.d, ff), hn::Load(o.d, tv), th), o.d, out);
  for (std::size_t j = 0; i + j < n; ++j) b[i + j] = out[j];
}

// One lane of the batched ascent: the job it works on, the level it integrates towards and the
// sub-steps left on the way.
struct Lane {
  AdiabatJob* job = nullptr;
  std::size_t level = 0;
  long left = 0;
};

constexpr double kMaxAdiabatStepHpa = 1e6;

// Moves a lane past its finished level to the next one that needs sub-steps, writing the levels
// that need none (equal pressures carry the temperature, an impossible step gives NaN) the way
// moist_adiabat_into does. False when the job has no level left.
bool NextLevel(Lane& lane, double& t, double& pp, double& h) {
  const AdiabatJob& job = *lane.job;
  while (++lane.level < job.n) {
    const std::size_t i = lane.level;
    const double delta = job.p[i] - job.p[i - 1];
    if (std::fabs(delta) < 1e-10) {
      job.out[i] = t;
      continue;
    }
    if (!(std::fabs(delta) <= kMaxAdiabatStepHpa)) {
      t = std::numeric_limits<double>::quiet_NaN();
      job.out[i] = t;
      continue;
    }
    const double steps = std::max(4.0, std::floor(std::fabs(delta) / 5.0));
    lane.left = static_cast<long>(steps);
    h = delta / steps;
    pp = job.p[i - 1];
    return true;
  }
  return false;
}

void MoistAdiabatBatch(AdiabatJob* jobs, std::size_t njobs) {
  const VecOps o{D()};
  // Two vectors a pass, so that the two dependency chains of the RK4 overlap.
  constexpr std::size_t kMax = 2 * hn::MaxLanes(D());
  const std::size_t N = hn::Lanes(o.d);
  const std::size_t lanes = 2 * N;
  HWY_ALIGN double t[kMax], pp[kMax], h[kMax];
  Lane lane[kMax];
  std::size_t next = 0;
  std::size_t active = 0;
  // Gives lane j the next job that needs sub-steps; an idle lane stays at 0 degC, 1000 hPa with
  // no step, which leaves it unchanged.
  const auto refill = [&](std::size_t j) {
    while (next < njobs) {
      AdiabatJob& job = jobs[next++];
      if (job.n == 0) continue;
      job.out[0] = job.t0_c;
      lane[j] = Lane{&job, 0, 0};
      t[j] = job.t0_c;
      if (NextLevel(lane[j], t[j], pp[j], h[j])) return true;
    }
    lane[j] = Lane{};
    t[j] = 0.0;
    pp[j] = 1000.0;
    h[j] = 0.0;
    return false;
  };
  for (std::size_t j = 0; j < lanes; ++j) active += refill(j) ? 1 : 0;
  while (active > 0) {
    const V t0 = hn::Load(o.d, t), t1 = hn::Load(o.d, t + N);
    const V p0 = hn::Load(o.d, pp), p1 = hn::Load(o.d, pp + N);
    const V h0 = hn::Load(o.d, h), h1 = hn::Load(o.d, h + N);
    hn::Store(moist_adiabat_substep(o, t0, p0, h0), o.d, t);
    hn::Store(moist_adiabat_substep(o, t1, p1, h1), o.d, t + N);
    hn::Store(p0 + h0, o.d, pp);
    hn::Store(p1 + h1, o.d, pp + N);
    for (std::size_t j = 0; j < lanes; ++j) {
      Lane& l = lane[j];
      if (l.job == nullptr || --l.left > 0) continue;
      l.job->out[l.level] = t[j];
      if (!NextLevel(l, t[j], pp[j], h[j]) && !refill(j)) --active;
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::calc::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::calc::detail {

HWY_EXPORT(WobusBuoyancyLanes);
HWY_EXPORT(MoistAdiabatBatch);

void wobus_buoyancy_lanes(std::size_t n, const double* p, const double* poisson, const double* tv_env, double thetam_c,
                          double* b) {
  HWY_DYNAMIC_DISPATCH(WobusBuoyancyLanes)(n, p, poisson, tv_env, thetam_c, b);
}

void moist_adiabat_batch(AdiabatJob* jobs, std::size_t njobs) { HWY_DYNAMIC_DISPATCH(MoistAdiabatBatch)(jobs, njobs); }

}  // namespace velmor::calc::detail
#endif
