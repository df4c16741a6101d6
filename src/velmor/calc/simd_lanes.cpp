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

// Several vectors worked on side by side: each operation is applied to every vector in turn, so
// the long dependency chains of exp, log and the divisions of one vector overlap with those of
// the others.
template <std::size_t K>
struct Pack {
  V v[K];
};

#define VELMOR_PACK_OPERATOR(op)                                       \
  template <std::size_t K>                                             \
  HWY_INLINE Pack<K> operator op(const Pack<K>& a, const Pack<K>& b) { \
    Pack<K> r;                                                         \
    for (std::size_t i = 0; i < K; ++i) r.v[i] = a.v[i] op b.v[i];     \
    return r;                                                          \
  }
VELMOR_PACK_OPERATOR(+)
VELMOR_PACK_OPERATOR(-)
VELMOR_PACK_OPERATOR(*)
VELMOR_PACK_OPERATOR(/)
#undef VELMOR_PACK_OPERATOR

template <std::size_t K>
struct PackOps {
  VecOps o;
  Pack<K> k(double c) const {
    Pack<K> r;
    for (std::size_t i = 0; i < K; ++i) r.v[i] = o.k(c);
    return r;
  }
  Pack<K> exp(const Pack<K>& x) const {
    Pack<K> r;
    for (std::size_t i = 0; i < K; ++i) r.v[i] = o.exp(x.v[i]);
    return r;
  }
  Pack<K> log(const Pack<K>& x) const {
    Pack<K> r;
    for (std::size_t i = 0; i < K; ++i) r.v[i] = o.log(x.v[i]);
    return r;
  }
};

V Wobus(const VecOps& o, V t) {
  const V x = t - o.k(20.0);
  return hn::IfThenElse(hn::Le(x, o.k(0.0)), wobus_cold(o, x), wobus_warm(o, x));
}

// saturated_lift_f on lanes, K vectors at once: every lane runs the passes until it stops, then
// keeps its result while the others go on.
template <std::size_t K>
Pack<K> SaturatedLift(const VecOps& o, const Pack<K>& p, const Pack<K>& f, V thetam) {
  using M = hn::Mask<D>;
  Pack<K> res, t1, e1, rate;
  M done[K];
  bool all_done = true;
  for (std::size_t i = 0; i < K; ++i) {
    res.v[i] = thetam;
    done[i] = hn::Eq(p.v[i], o.k(1000.0));
    t1.v[i] = wobus_adiabat_first_guess(o, thetam, f.v[i]);
    e1.v[i] = Wobus(o, t1.v[i]) - Wobus(o, thetam);
    const M stop = hn::AndNot(done[i], hn::Lt(hn::Abs(e1.v[i]), o.k(0.001)));
    res.v[i] = hn::IfThenElse(stop, t1.v[i] - e1.v[i], res.v[i]);
    done[i] = hn::Or(done[i], stop);
    rate.v[i] = o.k(1.0);
    all_done = all_done && hn::AllTrue(o.d, done[i]);
  }
  for (int pass = 1; pass <= 7 && !all_done; ++pass) {
    all_done = true;
    for (std::size_t i = 0; i < K; ++i) {
      const V t2 = t1.v[i] - e1.v[i] * rate.v[i];
      const V theta = wobus_adiabat_theta(o, t2, f.v[i]);
      const V e2 = theta + Wobus(o, t2) - Wobus(o, theta) - thetam;
      rate.v[i] = (t2 - t1.v[i]) / (e2 - e1.v[i]);
      const M stop = pass == 7 ? hn::Not(done[i]) : hn::AndNot(done[i], hn::Lt(hn::Abs(e2), o.k(0.001)));
      res.v[i] = hn::IfThenElse(stop, t2 - e2 * rate.v[i], res.v[i]);
      done[i] = hn::Or(done[i], stop);
      t1.v[i] = t2;
      e1.v[i] = e2;
      all_done = all_done && hn::AllTrue(o.d, done[i]);
    }
  }
  return res;
}

void WobusBuoyancyLanes(std::size_t n, const double* p, const double* poisson, const double* tv_env, double thetam_c,
                        double* b) {
  // Four vectors at a time, so that their secant passes overlap; the levels are copied into
  // padded lanes (the padding is an ordinary level that converges at once).
  constexpr std::size_t kPack = 4;
  constexpr std::size_t kMax = kPack * hn::MaxLanes(D());
  const VecOps o{D()};
  const std::size_t N = hn::Lanes(o.d);
  const std::size_t group = kPack * N;
  const V th = o.k(thetam_c);
  HWY_ALIGN double pp[kMax], ff[kMax], tv[kMax], out[kMax];
  for (std::size_t i = 0; i < n; i += group) {
    const std::size_t m = std::min(group, n - i);
    for (std::size_t j = 0; j < group; ++j) {
      pp[j] = j < m ? p[i + j] : 1000.0;
      ff[j] = j < m ? poisson[i + j] : 1.0;
      tv[j] = j < m ? tv_env[i + j] : 0.0;
    }
    Pack<kPack> pv, fv;
    for (std::size_t k = 0; k < kPack; ++k) {
      pv.v[k] = hn::Load(o.d, pp + k * N);
      fv.v[k] = hn::Load(o.d, ff + k * N);
    }
    const Pack<kPack> tp = SaturatedLift(o, pv, fv, th);
    for (std::size_t k = 0; k < kPack; ++k) {
      hn::Store(tv_poly_at(o, pv.v[k], tp.v[k], tp.v[k]) - hn::Load(o.d, tv + k * N), o.d, out + k * N);
    }
    for (std::size_t j = 0; j < m; ++j) b[i + j] = out[j];
  }
}

void TvPolyLanes(std::size_t n, const double* p, const double* t, const double* moisture, double* out) {
  const VecOps o{D()};
  const std::size_t N = hn::Lanes(o.d);
  std::size_t i = 0;
  for (; i + N <= n; i += N) {
    const V pv = hn::LoadU(o.d, p + i);
    hn::StoreU(tv_poly_at(o, pv, hn::LoadU(o.d, t + i), hn::LoadU(o.d, moisture + i)), o.d, out + i);
  }
  if (i == n) return;
  HWY_ALIGN double pp[hn::MaxLanes(D())], tt[hn::MaxLanes(D())], mm[hn::MaxLanes(D())], res[hn::MaxLanes(D())];
  for (std::size_t j = 0; j < N; ++j) {
    const bool real = i + j < n;
    pp[j] = real ? p[i + j] : 1000.0;
    tt[j] = real ? t[i + j] : 0.0;
    mm[j] = real ? moisture[i + j] : 0.0;
  }
  hn::Store(tv_poly_at(o, hn::Load(o.d, pp), hn::Load(o.d, tt), hn::Load(o.d, mm)), o.d, res);
  for (std::size_t j = 0; i + j < n; ++j) out[i + j] = res[j];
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
  // Four vectors a pass, so that four dependency chains of the RK4 overlap.
  constexpr std::size_t kPack = 4;
  const PackOps<kPack> o{VecOps{D()}};
  constexpr std::size_t kMax = kPack * hn::MaxLanes(D());
  const std::size_t N = hn::Lanes(D());
  const std::size_t lanes = kPack * N;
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
    Pack<kPack> tv, pv, hv;
    for (std::size_t i = 0; i < kPack; ++i) {
      tv.v[i] = hn::Load(D(), t + i * N);
      pv.v[i] = hn::Load(D(), pp + i * N);
      hv.v[i] = hn::Load(D(), h + i * N);
    }
    const Pack<kPack> tn = moist_adiabat_substep(o, tv, pv, hv);
    const Pack<kPack> pn = pv + hv;
    for (std::size_t i = 0; i < kPack; ++i) {
      hn::Store(tn.v[i], D(), t + i * N);
      hn::Store(pn.v[i], D(), pp + i * N);
    }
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
HWY_EXPORT(TvPolyLanes);
HWY_EXPORT(MoistAdiabatBatch);

void wobus_buoyancy_lanes(std::size_t n, const double* p, const double* poisson, const double* tv_env, double thetam_c,
                          double* b) {
  HWY_DYNAMIC_DISPATCH(WobusBuoyancyLanes)(n, p, poisson, tv_env, thetam_c, b);
}

void tv_poly_lanes(std::size_t n, const double* p, const double* t, const double* moisture, double* out) {
  HWY_DYNAMIC_DISPATCH(TvPolyLanes)(n, p, t, moisture, out);
}

void moist_adiabat_batch(AdiabatJob* jobs, std::size_t njobs) { HWY_DYNAMIC_DISPATCH(MoistAdiabatBatch)(jobs, njobs); }

}  // namespace velmor::calc::detail
#endif
