#include "velmor/sounding/params/lift.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>

#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/formulas.hpp"
#include "velmor/sounding/pressure_walk.hpp"

namespace velmor::sounding {

using calc::phys::kCelsius;
using calc::phys::kG;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Starting value of the tracked lifted index and cap strength.
constexpr double kUntracked = -9999.0;

bool present(double x) { return !std::isnan(x); }

// Virtual temperature of a saturated parcel at (p, tp).
double saturated_vtmp(double p, double tp) { return parcel_virtual_temperature(p, tp, tp); }

// Buoyant energy between two points of the path (trapezoid rule on the buoyancy), J/kg.
double layer_energy(double tv1, double te1, double z1, double tv2, double te2, double z2) {
  return kG * 0.5 * ((tv2 - te2) / (te2 + kCelsius) + (tv1 - te1) / (te1 + kCelsius)) * (z2 - z1);
}

// One point of the parcel's path: pressure, parcel temperature, environment Tv and height.
struct PathPoint {
  double p;
  double tp;
  double te;
  double h;
};

double energy_between(const PathPoint& a, const PathPoint& b) {
  return layer_energy(saturated_vtmp(a.p, a.tp), a.te, a.h, saturated_vtmp(b.p, b.tp), b.te, b.h);
}

struct SearchHit {
  double p;
  bool found;
};

// Tries p = start, start - step, ... and returns the first p at which reached(p) holds. When
// none does the walk ends at the first p that is no longer positive (NaN included), or where the
// step no longer changes p, and reports that p as not found.
template <class Reached>
SearchHit search_down(double start, double step, Reached&& reached) {
  double p = start;
  for (;;) {
    if (reached(p)) return {p, true};
    const double next = p - step;
    if (!(next > 0.0) || !(next < p)) return {next, false};
    p = next;
  }
}

// Inhibition below the LCL: 1 hPa steps of virtual potential temperature from pbot up to one
// hPa above the LCL; only negative layers count. w0 (g/kg) is the parcel's own mixing ratio.
double subcloud_inhibition(const ParcelEnvironment& env, double pbot, LclPoint lcl, double w0) {
  double nsum = 0.0;
  if (!(pbot >= lcl.pres - 1.0)) return nsum;
  const double thp = parcel_potential_temperature(lcl.pres, lcl.tmpc);
  const std::size_t n = env.size();
  double h_prev = kNaN;
  double b_prev = kNaN;
  detail::walk_down(pbot, 1.0, lcl.pres - 1.0, [&](double p) {
    const double h = env_interp(env, env.hght, p);
    double th = kNaN;
    if (!(p > env.pres[0]) && !(p < env.pres[n - 1])) {
      th = parcel_potential_temperature(p, env_interp(env, env.tmpc, p));
      const double d = env_interp(env, env.dwpc, p);
      if (present(d)) {
        const double w = 0.001 * parcel_mixing_ratio(p, d);
        if (std::isfinite(w) && w >= 0.0) th = virtual_temperature_from_mixing_ratio(th, w);
      }
    }
    const double wp = 0.001 * parcel_mixing_ratio(p, temperature_at_mixing_ratio(w0, p));
    const double thv = std::isfinite(wp) && wp >= 0.0 ? virtual_temperature_from_mixing_ratio(thp, wp) : thp;
    const double b = (thv - th) / (th + kCelsius);
    if (present(b_prev) && present(h_prev) && present(h)) {
      const double e = (h - h_prev) * (b_prev + b) * kG * 0.5;
      if (e < 0.0) nsum += e;
    }
    h_prev = h;
    b_prev = b;
    return true;
  });
  return nsum;
}

// Where the moist part of the lifting starts and which levels it walks.
struct MoistLayer {
  double pbot;
  std::size_t lptr;  // first level above pbot
  std::size_t uptr;  // last level below ptop: the top of the summed layer
};

// How many levels from the bottom have a pressure, for an environment whose missing pressures
// come last.
std::size_t valid_pressures(const ParcelEnvironment& env) {
  return static_cast<std::size_t>(
      std::partition_point(env.pres.begin(), env.pres.end(), [](double p) { return !std::isnan(p); }) -
      env.pres.begin());
}

// pbot moves up to the LCL when that lies above it. None when the moist start lies above the
// top of the lifting or no level lies above it.
std::optional<MoistLayer> moist_layer(const ParcelEnvironment& env, double pbot, double ptop, double pl) {
  const std::size_t n = env.size();
  const std::size_t top = lifting_top(env);
  if (pl < pbot) pbot = pl;
  if (env.pres[top] > pbot) return std::nullopt;
  std::size_t lptr = 0;
  std::size_t uptr = top;
  if (env.pressures_fall) {
    // The same levels found by halving: the pressures never rise and the missing ones come last.
    const std::size_t valid = valid_pressures(env);
    const auto first = env.pres.begin();
    lptr = static_cast<std::size_t>(std::partition_point(first, first + valid, [&](double p) { return !(p < pbot); }) -
                                    first);
    if (lptr == valid) lptr = n;
    const auto above = static_cast<std::size_t>(
        std::partition_point(first, first + valid, [&](double p) { return p > ptop; }) - first);
    if (above > 0) uptr = above - 1;
  } else {
    while (lptr < n && !(env.pres[lptr] < pbot)) ++lptr;
    for (std::size_t j = n; j-- > 0;) {
      if (env.pres[j] > ptop) {
        uptr = j;
        break;
      }
    }
  }
  if (lptr == n) return std::nullopt;
  return MoistLayer{pbot, lptr, uptr};
}

// A level the moist walk steps onto: one with a temperature and a height (a level lacking
// either is passed over, its layer joined to the next).
bool walkable(const ParcelEnvironment& env, std::size_t i) {
  return !std::isnan(env.tmpc[i]) && !std::isnan(env.hght[i]) && !std::isnan(env.pres[i]);
}

// The running state of the level-by-level moist walk. Every parcel temperature of the walk is
// read off the one saturated adiabat the parcel took at its LCL (thetam), never lifted from the
// level below: so a level's temperature is the same however many levels lie under it.
struct MoistWalk {
  double thetam = 0.0;
  PathPoint prev;  // pe1, tp1, te1, h1
  double psum = 0.0;
  double nsum = 0.0;
};

// One walked level: the layer from the previous point to level i.
struct WalkedLayer {
  PathPoint cur;  // pe2, tp2, te2, h2
  double tv2;
  double energy;  // L
};

// Moves the parcel to level i and adds the layer's energy to the sum it belongs to. A negative
// layer whose upper end lies at or above 500 hPa is never inhibition; a NaN energy adds nowhere.
WalkedLayer walk_level(const ParcelEnvironment& env, std::size_t i, MoistWalk& w) {
  const double pe2 = env.pres[i];
  const PathPoint cur{pe2, moist_adiabat_temperature(w.thetam, pe2), env.vtmp[i], env.hght[i]};
  const double tv2 = saturated_vtmp(cur.p, cur.tp);
  const double l = layer_energy(saturated_vtmp(w.prev.p, w.prev.tp), w.prev.te, w.prev.h, tv2, cur.te, cur.h);
  if (l > 0.0) {
    w.psum += l;
  } else if (l <= 0.0 && pe2 > 500.0) {
    w.nsum += l;
  }
  return {cur, tv2, l};
}

// At the top of the summed layer (the last level below ptop) the partial layer up to ptop
// completes the sums. Normally the level just walked lies below ptop: its layer stays in the sums
// and the partial layer runs from it to ptop (taking it out would drop a whole layer from CAPE
// and CIN). When skipped levels put the walked level above ptop, its layer overshoots:
// it is taken out and the partial layer runs from the previous point instead.
void close_sums(const ParcelEnvironment& env, const MoistWalk& w, const WalkedLayer& lay, double ptop,
                ParcelResult& r) {
  r.cape = w.psum;
  r.cin = w.nsum;
  const bool overshoot = lay.cur.p < ptop;
  if (overshoot) {
    if (lay.energy > 0.0) {
      r.cape -= lay.energy;
    } else if (lay.energy <= 0.0 && lay.cur.p > 500.0) {
      r.cin -= lay.energy;
    }
  }
  const PathPoint& from = overshoot ? w.prev : lay.cur;
  if (from.p > ptop) {
    const PathPoint top{ptop, moist_adiabat_temperature(w.thetam, ptop), env_interp(env, env.vtmp, ptop),
                        env_interp(env, env.hght, ptop)};
    const double f = energy_between(from, top);
    if (f > 0.0) {
      r.cape += f;
    } else if (f <= 0.0 && ptop > 500.0) {
      r.cin += f;
    }
  }
}

void close_layer(const ParcelEnvironment& env, const MoistWalk& w, const WalkedLayer& lay, double ptop,
                 ParcelResult& r) {
  close_sums(env, w, lay, ptop, r);
  if (r.cape == 0.0) r.cin = 0.0;
}

// The tracked values of one trace (start at -9999).
struct Tracked {
  double li = kUntracked;
  double li_pres = kUntracked;
  double cap = kUntracked;
  double cap_pres = kUntracked;
};

// The steps that run at every walked level of parcel_trace after its sums.
class TraceLevels {
 public:
  TraceLevels(const ParcelEnvironment& env, ParcelResult& r, double thetam)
      : env_(env), r_(r), hs_(env.hght[env.sfc]), thetam_(thetam) {}

  void visit(const MoistWalk& w, const WalkedLayer& lay, double lprev) {
    const PathPoint& cur = lay.cur;
    const double l = lay.energy;
    prev_ = w.prev;
    cur_ = cur;
    have_back_ = false;
    // Positive energy up to each isotherm: to 0 C the isotherm must lie above the previous
    // point, to the colder ones above the LCL.
    isotherm_energy(w, lay, 0.0, r_.cape_0c, r_.pres_0c, r_.hght_0c, prev_.p);
    isotherm_energy(w, lay, -10.0, r_.cape_m10c, r_.pres_m10c, r_.hght_m10c, r_.lcl_pres);
    isotherm_energy(w, lay, -20.0, r_.cape_m20c, r_.pres_m20c, r_.hght_m20c, r_.lcl_pres);
    isotherm_energy(w, lay, -30.0, r_.cape_m30c, r_.pres_m30c, r_.hght_m30c, r_.lcl_pres);
    height_energy(w, lay, 3000.0, r_.cape_3km);
    height_energy(w, lay, 6000.0, r_.cape_6km);

    const double mli = lay.tv2 - cur.te;
    if (mli > tracked_.li) {
      tracked_.li = mli;
      tracked_.li_pres = cur.p;
    }
    const double mcap = cur.te - mli;
    if (mcap > tracked_.cap) {
      tracked_.cap = mcap;
      tracked_.cap_pres = cur.p;
    }
    esum_ += l;

    if (lprev <= 0.0 && l >= 0.0) free_convection();
    // An equilibrium level ends a buoyant ascent: a parcel that never found its LFC has none,
    // even where its first layer is already negative.
    if (lprev >= 0.0 && l <= 0.0 && present(r_.lfc_pres)) equilibrium();
    if (esum_ < 0.0 && std::isnan(r_.mpl_pres) && present(r_.el_pres)) max_parcel_level(l);
    lifted_index(cur, 500.0, r_.li_500);
    lifted_index(cur, 300.0, r_.li_300);
  }

 private:
  // The parcel's temperature at p on its saturated adiabat.
  double tp_at(double p) const { return moist_adiabat_temperature(thetam_, p); }

  // The previous point seen from the current level: the parcel on its adiabat there.
  const PathPoint& back() {
    if (!have_back_) {
      back_ = {prev_.p, tp_at(prev_.p), env_interp(env_, env_.vtmp, prev_.p), env_interp(env_, env_.hght, prev_.p)};
      have_back_ = true;
    }
    return back_;
  }

  void isotherm_energy(const MoistWalk& w, const WalkedLayer& lay, double iso, double& field, double iso_pres,
                       double iso_hght, double must_lie_above) {
    if (!(lay.cur.te < iso) || present(field)) return;
    const PathPoint& b = back();
    field = lay.energy > 0.0 ? w.psum - lay.energy : w.psum;
    if (std::isnan(iso_pres) || iso_pres > must_lie_above) {
      field = 0.0;
      return;
    }
    if (std::isnan(lay.cur.p)) return;
    const PathPoint x{lay.cur.p, tp_at(lay.cur.p), env_interp(env_, env_.vtmp, lay.cur.p), iso_hght};
    const double f = energy_between(b, x);
    if (f > 0.0) field += f;
  }

  void height_energy(const MoistWalk& w, const WalkedLayer& lay, double depth, double& field) {
    if (!(r_.lcl_hght < depth)) {
      if (std::isnan(field)) field = 0.0;
      return;
    }
    if (!(w.prev.h - hs_ <= depth && lay.cur.h - hs_ >= depth && std::isnan(field))) return;
    const PathPoint& b = back();
    field = lay.energy > 0.0 ? w.psum - lay.energy : w.psum;
    const double h4 = hs_ + depth;
    const double pe4 = pressure_at_height(h4);
    if (std::isnan(pe4)) return;
    const PathPoint x{pe4, tp_at(pe4), env_interp(env_, env_.vtmp, pe4), h4};
    const double f = energy_between(b, x);
    if (f > 0.0) field += f;
  }

  // The first pair of levels from the bottom whose heights bracket h (rising), linear in ln p.
  double pressure_at_height(double h) const {
    const auto& z = env_.hght;
    std::size_t below = env_.size();
    for (std::size_t j = 0; j < env_.size(); ++j) {
      if (std::isnan(z[j]) || std::isnan(env_.pres[j])) continue;  // a level without height is passed over
      const std::size_t k = below;
      below = j;
      if (k == env_.size() || !(z[k] <= h && h <= z[j])) continue;
      const double lp0 = std::log(env_.pres[k]);
      return std::exp(lp0 + (h - z[k]) / (z[j] - z[k]) * (std::log(env_.pres[j]) - lp0));
    }
    return kNaN;
  }

  bool parcel_warmer(double p) const { return saturated_vtmp(p, tp_at(p)) > env_interp(env_, env_.vtmp, p); }

  void free_convection() {
    const double pe3 = prev_.p;
    if (parcel_warmer(pe3)) {
      r_.lfc_pres = pe3;
      r_.lfc_hght = env_interp(env_, env_.hght, pe3) - hs_;
      r_.el_pres = r_.el_hght = r_.mpl_pres = kNaN;
    } else if (pe3 > 0.0) {
      const SearchHit hit = search_down(pe3, 5.0, [&](double p) { return parcel_warmer(p); });
      if (hit.found) {
        r_.lfc_pres = hit.p;
        r_.lfc_hght = env_interp(env_, env_.hght, hit.p) - hs_;
        esum_ = 0.0;
        tracked_.cap = std::max(tracked_.cap, 0.0);
        r_.cap_strength = tracked_.cap;
        r_.cap_pres = tracked_.cap_pres;
        tracked_.li = kUntracked;
        r_.el_pres = r_.el_hght = r_.mpl_pres = kNaN;
      }
    }
    // An LFC at or below the LCL is put at the LCL.
    if (present(r_.lfc_pres) && r_.lfc_pres >= r_.lcl_pres) {
      r_.lfc_pres = r_.lcl_pres;
      r_.lfc_hght = r_.lcl_hght;
    }
  }

  void equilibrium() {
    const SearchHit hit = search_down(
        prev_.p, 5.0, [&](double p) { return env_interp(env_, env_.vtmp, p) >= saturated_vtmp(p, tp_at(p)); });
    r_.el_pres = hit.p;
    r_.el_hght = env_interp(env_, env_.hght, hit.p) - hs_;
    r_.mpl_pres = kNaN;
    // -9999 when no buoyancy was tracked since the last LFC: li_max is then 9999.
    r_.li_max = -tracked_.li;
    r_.li_max_pres = tracked_.li_pres;
  }

  // Rises 1 hPa at a time above the previous point until the energy left over from the
  // equilibrium level is spent.
  void max_parcel_level(double l) {
    PathPoint p3 = back();
    double totx = esum_ - l;
    if (totx > 0.0 && p3.p > 0.0) {
      for (;;) {
        const double p = p3.p - 1.0;
        const PathPoint next{p, tp_at(p), env_interp(env_, env_.vtmp, p), env_interp(env_, env_.hght, p)};
        if (!(p > 0.0) || !(p < p3.p)) break;
        totx += energy_between(p3, next);
        p3 = next;
        if (!(totx > 0.0)) break;
      }
    }
    r_.mpl_pres = p3.p;
    r_.mpl_hght = env_interp(env_, env_.hght, p3.p) - hs_;
  }

  void lifted_index(const PathPoint& cur, double level, double& field) const {
    if (!(cur.p <= level) || present(field)) return;
    field = env_interp(env_, env_.vtmp, level) - saturated_vtmp(level, tp_at(level));
  }

  const ParcelEnvironment& env_;
  ParcelResult& r_;
  const double hs_;
  const double thetam_;
  PathPoint prev_{};
  PathPoint cur_{};
  PathPoint back_{};
  bool have_back_ = false;
  double esum_ = 0.0;
  Tracked tracked_;
};

// Smallest parcel-minus-environment Tv of the trace at or below 500 hPa; ties keep the earlier entry.
void min_buoyancy(const ParcelEnvironment& env, ParcelResult& r) {
  const std::size_t n = env.size();
  for (std::size_t j = 0; j < r.trace_pres.size(); ++j) {
    const double p = r.trace_pres[j];
    if (!(p >= 500.0) || p > env.pres[0] || p < env.pres[n - 1]) continue;
    const double b = r.trace_vtmp[j] - env_interp(env, env.vtmp, p);
    if (std::isnan(b)) continue;
    if (std::isnan(r.min_buoyancy) || b < r.min_buoyancy) {
      r.min_buoyancy = b;
      r.min_buoyancy_pres = p;
    }
  }
}

struct Bounds {
  double pbot;
  double ptop;
};

// Copies the start and resolves the bounds; the sum never starts below the parcel.
Bounds begin(const ParcelEnvironment& env, const ParcelStart& start, std::optional<double> pbot,
             std::optional<double> ptop, ParcelResult& r) {
  r.pres = start.pres;
  r.tmpc = start.tmpc;
  r.dwpc = start.dwpc;
  Bounds b{pbot.value_or(env.pres[env.sfc]), ptop.value_or(env.pres[lifting_top(env)])};
  if (!(b.pbot <= start.pres)) b.pbot = start.pres;
  return b;
}

// The parcel's LCL, never below its start: a saturated parcel, or one whose LCL comes out at or
// within rounding of its start pressure, is saturated where it starts. Left to the last bit of
// the formulas, an LCL a hair below the ground would lie outside the sounding and lose its height
// and every level found above it.
LclPoint parcel_lcl(const ParcelStart& start) {
  const LclPoint lcl = dry_lift(start.pres, start.tmpc, start.dwpc);
  if (!std::isfinite(lcl.pres)) return lcl;
  if (!(start.tmpc > start.dwpc) || !(lcl.pres < start.pres * (1.0 - 1e-9))) return {start.pres, start.tmpc};
  return lcl;
}

PathPoint moist_start(const ParcelEnvironment& env, double pbot, double tp) {
  return {pbot, tp, env_interp(env, env.vtmp, pbot), env_interp(env, env.hght, pbot)};
}

}  // namespace

ParcelResult parcel_trace(const ParcelEnvironment& env, const ParcelStart& start, std::optional<double> pbot_in,
                          std::optional<double> ptop_in) {
  ParcelResult r;
  if (env.size() <= 1 || env.sfc >= env.size()) return r;
  const auto [pbot, ptop] = begin(env, start, pbot_in, ptop_in, r);
  const double w0 = parcel_mixing_ratio(start.pres, start.dwpc);
  r.trace_pres.push_back(pbot);
  r.trace_vtmp.push_back(parcel_virtual_temperature(start.pres, start.tmpc, start.dwpc));
  const LclPoint lcl = parcel_lcl(start);
  if (!std::isfinite(lcl.pres)) return r;
  const double ps = env.pres[env.sfc];
  r.lcl_pres = lcl.pres <= ps ? lcl.pres : ps;
  r.lcl_hght = env_interp(env, env.hght, lcl.pres) - env.hght[env.sfc];
  r.trace_pres.push_back(lcl.pres);
  r.trace_vtmp.push_back(saturated_vtmp(lcl.pres, lcl.tmpc));
  MoistWalk w;
  w.nsum = subcloud_inhibition(env, pbot, lcl, w0);

  double* const iso_pres[] = {&r.pres_0c, &r.pres_m10c, &r.pres_m20c, &r.pres_m30c};
  double* const iso_hght[] = {&r.hght_0c, &r.hght_m10c, &r.hght_m20c, &r.hght_m30c};
  for (int k = 0; k < 4; ++k) {
    *iso_pres[k] = isotherm_pressure(env, -10.0 * k);
    *iso_hght[k] = env_interp(env, env.hght, *iso_pres[k]);
  }

  const std::optional<MoistLayer> layer = moist_layer(env, pbot, ptop, lcl.pres);
  if (!layer) return r;
  w.thetam = moist_adiabat(lcl.pres, lcl.tmpc);
  w.prev = moist_start(env, layer->pbot, moist_adiabat_temperature(w.thetam, layer->pbot));
  TraceLevels levels(env, r, w.thetam);
  double lprev = 0.0;
  for (std::size_t i = layer->lptr; i < env.size(); ++i) {
    if (!walkable(env, i)) continue;
    const WalkedLayer lay = walk_level(env, i, w);
    r.trace_pres.push_back(lay.cur.p);
    r.trace_vtmp.push_back(lay.tv2);
    if (i >= layer->uptr && std::isnan(r.cape)) close_layer(env, w, lay, ptop, r);
    levels.visit(w, lay, lprev);
    w.prev = lay.cur;
    lprev = lay.energy;
  }
  if (std::isnan(r.cape)) r.cape = w.psum;
  // Less than 1 J/kg of CAPE carries no inhibition.
  if (std::floor(r.cape) == 0.0) {
    r.cin = 0.0;
  } else if (std::isnan(r.cin)) {
    r.cin = w.nsum;
  }
  min_buoyancy(env, r);
  return r;
}

namespace {

// What lift_cape hands a bracketing caller after its first moist level and every kRecheck
// levels after it: the walk so far, the level just walked and the layer's bounds. The caller
// gives the comparison's answer when the rest of the walk cannot change it, or says whether to
// ask again further up.
struct WalkPoint {
  const MoistWalk& walk;
  std::size_t level;
  const MoistLayer& layer;
  double ptop;
};

struct Verdict {
  std::optional<bool> answer;
  bool again = false;
};

using Bracket = std::function<Verdict(const WalkPoint&)>;

constexpr std::size_t kRecheck = 32;

// parcel_cape's lifting. With `bounds`, it may stop as soon as the sums can no longer move
// across them: the inhibition only grows more negative as the parcel rises, so once it is at
// or below the CIN bound the parcel fails whatever follows (a parcel left without CAPE fails
// the CAPE bound too); and above 500 hPa no layer is inhibition any more, so once the CAPE has
// reached its bound past the last level below 500 hPa the comparison is final. Both stops lie
// below the top of the summed layer, whose closing never lifts a sum back across a bound: the
// layer it may take out or add is the last one, above the stop. With `bracket`, the caller is
// asked along the walk whether the answer is already settled; when it says so, `decided` holds
// it and the result's sums are left unset.
ParcelResult lift_cape(const ParcelEnvironment& env, const ParcelStart& start, std::optional<double> pbot_in,
                       std::optional<double> ptop_in, const std::pair<double, double>* bounds,
                       const Bracket* bracket = nullptr, std::optional<bool>* decided = nullptr) {
  ParcelResult r;
  const std::size_t n = env.size();
  if (n <= 1 || env.sfc >= n) return r;
  const auto [pbot, ptop] = begin(env, start, pbot_in, ptop_in, r);
  for (double p : {pbot, ptop}) {
    if (p > env.pres[0] || p < env.pres[n - 1] || std::isnan(env_interp(env, env.vtmp, p))) return r;
  }
  const LclPoint lcl = parcel_lcl(start);
  if (!std::isfinite(lcl.pres)) return r;
  MoistWalk w;
  w.nsum = subcloud_inhibition(env, pbot, lcl, parcel_mixing_ratio(start.pres, start.dwpc));
  const std::optional<MoistLayer> layer = moist_layer(env, pbot, ptop, lcl.pres);
  if (!layer) return r;
  // The stops hold for a positive CAPE bound only: the sums compared are those so far.
  const bool settle = bounds != nullptr && bounds->first > 0.0;
  // The last level whose layer could still be inhibition (0 when none is): past it the CIN is
  // final, whatever order the levels' pressures come in.
  std::size_t last_inhibiting = 0;
  if (settle && env.pressures_fall) {
    const auto first = env.pres.begin();
    const auto below = static_cast<std::size_t>(
        std::partition_point(first, first + valid_pressures(env), [](double p) { return p > 500.0; }) - first);
    if (below > 0) last_inhibiting = below - 1;
  } else {
    for (std::size_t k = n; settle && k-- > 0;) {
      if (env.pres[k] > 500.0) {
        last_inhibiting = k;
        break;
      }
    }
  }
  // Whether the sums, with level i walked, are settled against the bounds.
  const auto settled = [&](std::size_t i) {
    return settle && (w.nsum <= bounds->second || (i >= last_inhibiting && w.psum >= bounds->first));
  };
  const auto partial = [&] {
    r.cape = w.psum;
    r.cin = w.nsum;
    return r;
  };
  if (settle && w.nsum <= bounds->second) return partial();
  w.thetam = moist_adiabat(lcl.pres, lcl.tmpc);
  const double tp1 =
      std::fabs(layer->pbot - lcl.pres) > 0.01 ? moist_adiabat_temperature(w.thetam, layer->pbot) : lcl.tmpc;
  w.prev = moist_start(env, layer->pbot, tp1);
  std::size_t walked_since = 0;
  for (std::size_t i = layer->lptr; i < n; ++i) {
    if (!walkable(env, i)) continue;
    ++detail::lifted_levels;
    const WalkedLayer lay = walk_level(env, i, w);
    if (i >= layer->uptr) {
      close_layer(env, w, lay, ptop, r);
      if (std::isnan(r.cape)) {
        r.cape = w.psum;
        r.cin = w.nsum;
      }
      return r;
    }
    w.prev = lay.cur;
    if (settled(i)) return partial();
    if (bracket != nullptr && walked_since++ % kRecheck == 0) {
      const Verdict v = (*bracket)(WalkPoint{w, i, *layer, ptop});
      if (v.answer) {
        *decided = v.answer;
        return r;
      }
      if (!v.again) bracket = nullptr;
    }
  }
  r.cape = w.psum;
  r.cin = w.nsum;
  return r;
}

}  // namespace

ParcelResult parcel_cape(const ParcelEnvironment& env, const ParcelStart& start, std::optional<double> pbot_in,
                         std::optional<double> ptop_in) {
  return lift_cape(env, start, pbot_in, ptop_in, nullptr);
}

ParcelResult parcel_cape_against(const ParcelEnvironment& env, const ParcelStart& start, double cape_bound,
                                 double cin_bound) {
  const std::pair<double, double> bounds{cape_bound, cin_bound};
  return lift_cape(env, start, std::nullopt, std::nullopt, &bounds);
}

namespace {

// The bracketing adiabats of BoundsTest. Labels first lie kBracketStep apart and are halved
// around a parcel whose answer they leave open, down to kBracketFinest (finer ones settle few
// more parcels than they cost: the slack below is about as wide).
constexpr double kBracketStep = 4.0;
constexpr double kBracketFinest = 1.0 / 32.0;
// The labels whose secant-search temperatures were measured against the converged adiabat.
constexpr double kLabelLowest = -30.0;
constexpr double kLabelHighest = 45.0;

// How far moist_adiabat_temperature may lie from the adiabat at p, with room to spare: its
// search stops at a 0.1 C correction, which leaves it at most 0.029 C off from 50 to 1100 hPa,
// 0.055 C from 10 hPa and 0.14 C from 1 hPa (measured over the labels above). NaN where not known.
double secant_slack(double p) {
  if (p >= 50.0 && p <= 1100.0) return 0.04;
  if (p >= 10.0 && p < 50.0) return 0.08;
  if (p >= 1.0 && p < 10.0) return 0.2;
  return kNaN;
}

// The temperature on the saturated adiabat labelled thetam where the Poisson factor is f, the
// secant search carried on from `guess` until the miss vanishes: the adiabat itself, about
// which the parcel's temperatures scatter. NaN when the search does not close in.
double adiabat_root(double thetam, double f, double guess) {
  double t0 = guess;
  double t1 = guess + 0.01;
  double e0 = calc::wobus_adiabat_miss(t0, f, thetam);
  double e1 = calc::wobus_adiabat_miss(t1, f, thetam);
  for (int pass = 0; pass < 50 && e1 != e0 && std::fabs(e1) > 1e-11; ++pass) {
    const double t2 = t1 - e1 * (t1 - t0) / (e1 - e0);
    t0 = t1;
    e0 = e1;
    t1 = t2;
    e1 = calc::wobus_adiabat_miss(t1, f, thetam);
  }
  return std::isfinite(e1) && std::fabs(e1) < 1e-6 ? t1 : kNaN;
}

}  // namespace

struct BoundsTest::Impl {
  // Prefix sums over the walked levels (by their rank among them) of the energies of the layers
  // ending there, positive parts and inhibiting parts apart, along a path a little colder and
  // one a little warmer than the adiabat.
  struct Adiabat {
    bool usable = false;
    std::vector<double> cold_pos, cold_neg, warm_pos, warm_neg;
  };

  const ParcelEnvironment& env;
  double cape_bound;
  double cin_bound;
  std::vector<std::size_t> walked;  // the walkable levels, lowest first
  std::vector<std::size_t> rank;    // a walkable level's place in `walked`
  std::vector<double> poisson;      // (p / 1000)^kappa at each walked level
  // Every layer's energy grows with the parcel's temperature at both its ends: the heights never
  // fall between walked levels and the pressures fall.
  bool monotone = false;
  std::map<double, Adiabat> adiabats;

  Impl(const ParcelEnvironment& e, double cape, double cin) : env(e), cape_bound(cape), cin_bound(cin) {
    const std::size_t n = env.size();
    rank.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!walkable(env, i)) continue;
      rank[i] = walked.size();
      walked.push_back(i);
      poisson.push_back(std::pow(env.pres[i] / 1000.0, kKappa));
    }
    monotone = env.pressures_fall && cape_bound > 0.0;
    for (std::size_t k = 1; monotone && k < walked.size(); ++k) {
      const std::size_t a = walked[k - 1], b = walked[k];
      if (!(env.hght[b] >= env.hght[a]) || !(env.pres[b] < env.pres[a])) monotone = false;
      for (std::size_t i : {a, b})
        if (!std::isnan(env.vtmp[i]) && !(env.vtmp[i] > -kCelsius)) monotone = false;
    }
  }

  const Adiabat& adiabat(double label) {
    auto [it, fresh] = adiabats.try_emplace(label);
    Adiabat& a = it->second;
    if (!fresh) return a;
    const std::size_t m = walked.size();
    std::vector<double> cold(m), warm(m);
    // Each level's search starts from the adiabat's course over the two levels below.
    double t_prev = kNaN, t_prev2 = kNaN;
    for (std::size_t k = 0; k < m; ++k) {
      const double p = env.pres[walked[k]];
      double guess = k == 0 ? moist_adiabat_temperature(label, p) : t_prev;
      if (k >= 2)
        guess +=
            (t_prev - t_prev2) * (p - env.pres[walked[k - 1]]) / (env.pres[walked[k - 1]] - env.pres[walked[k - 2]]);
      double t = adiabat_root(label, poisson[k], guess);
      if (std::isnan(t)) t = adiabat_root(label, poisson[k], moist_adiabat_temperature(label, p));
      t_prev2 = t_prev;
      t_prev = t;
      const double slack = secant_slack(p);
      ++detail::bracket_levels;
      if (std::isnan(t) || std::isnan(slack)) return a;  // left unusable
      cold[k] = saturated_vtmp(p, t - slack);
      warm[k] = saturated_vtmp(p, t + slack);
      if (!std::isfinite(cold[k]) || !std::isfinite(warm[k]) || !(warm[k] >= cold[k])) return a;
    }
    for (auto* v : {&a.cold_pos, &a.cold_neg, &a.warm_pos, &a.warm_neg}) v->assign(m, 0.0);
    for (std::size_t k = 1; k < m; ++k) {
      const std::size_t i0 = walked[k - 1], i1 = walked[k];
      const auto add = [&](const std::vector<double>& tv, std::vector<double>& pos, std::vector<double>& neg) {
        const double l = layer_energy(tv[k - 1], env.vtmp[i0], env.hght[i0], tv[k], env.vtmp[i1], env.hght[i1]);
        // As the walk adds them: a NaN layer adds nowhere, inhibition only below 500 hPa.
        pos[k] = pos[k - 1] + (l > 0.0 ? l : 0.0);
        neg[k] = neg[k - 1] + (l <= 0.0 && env.pres[i1] > 500.0 ? l : 0.0);
      };
      add(cold, a.cold_pos, a.cold_neg);
      add(warm, a.warm_pos, a.warm_neg);
    }
    a.usable = true;
    return a;
  }

  // The parcel being tested: the bracket its walk was narrowed to and its own tail.
  struct Open {
    bool bracketed = false;
    double lo = 0.0, hi = 0.0;  // the labels of the bracketing adiabats
    std::size_t kj = 0;         // rank of the last bracketed level
    double tail_cape = 0.0, tail_cin = 0.0;
  };
  Open open;

  // The answer for the parcel whose walk reached `at`, when the bracketing adiabats settle it.
  // At the first level they are narrowed around the parcel's label; further up, the parcel's
  // own sums so far and the bracket's over the rest of the walk settle most parcels the first
  // bracket left open (the bracket's width shrinks with the walk left).
  Verdict bracket(const WalkPoint& at) {
    if (open.bracketed) return settle(at.walk, rank[at.level]);
    if (!monotone) return {};
    const double label = at.walk.thetam;
    if (!(label >= kLabelLowest && label <= kLabelHighest - kBracketStep)) return {};
    // The middle of the walk, bracketed: the layers ending at the walked levels after this one
    // up to the last one below the top of the summed layer. The rest is walked.
    const std::size_t k0 = rank[at.level];
    const auto below_top = std::lower_bound(walked.begin(), walked.end(), at.layer.uptr);
    if (below_top == walked.begin()) return {};
    open.kj = static_cast<std::size_t>(below_top - walked.begin()) - 1;
    if (open.kj <= k0 + 1) return {};
    // The tail from the last bracketed level, the parcel's own.
    MoistWalk tail;
    tail.thetam = label;
    const std::size_t j = walked[open.kj];
    tail.prev = {env.pres[j], moist_adiabat_temperature(label, env.pres[j]), env.vtmp[j], env.hght[j]};
    ParcelResult end;
    for (std::size_t i = j + 1; i < env.size() && std::isnan(end.cape); ++i) {
      if (!walkable(env, i)) continue;
      const WalkedLayer lay = walk_level(env, i, tail);
      if (i >= at.layer.uptr) close_sums(env, tail, lay, at.ptop, end);
      tail.prev = lay.cur;
    }
    open.tail_cape = std::isnan(end.cape) ? tail.psum : end.cape;
    open.tail_cin = std::isnan(end.cape) ? tail.nsum : end.cin;
    open.lo = std::floor(label / kBracketStep) * kBracketStep;
    open.hi = open.lo + kBracketStep;
    for (;;) {
      if (!adiabat(open.lo).usable || !adiabat(open.hi).usable) return {};
      open.bracketed = true;
      const Verdict v = settle(at.walk, k0);
      if (v.answer || open.hi - open.lo <= kBracketFinest) return v;
      const double mid = 0.5 * (open.lo + open.hi);
      (label >= mid ? open.lo : open.hi) = mid;
    }
  }

  // The sums so far, the bracket's from rank k to the last bracketed level and the tail.
  Verdict settle(const MoistWalk& w, std::size_t k) {
    if (k >= open.kj) return {};
    const Adiabat& a = adiabats.at(open.lo);
    const Adiabat& b = adiabats.at(open.hi);
    const double psum = w.psum + open.tail_cape;
    const double nsum = w.nsum + open.tail_cin;
    const double cape_lo = psum + a.cold_pos[open.kj] - a.cold_pos[k];
    const double cin_lo = nsum + a.cold_neg[open.kj] - a.cold_neg[k];
    const double cape_hi = psum + b.warm_pos[open.kj] - b.warm_pos[k];
    const double cin_hi = nsum + b.warm_neg[open.kj] - b.warm_neg[k];
    // Room for the sums' rounding, which adds the same layers in another order.
    const auto room = [](double x) { return 1e-9 * (1.0 + std::fabs(x)); };
    if (cape_lo >= cape_bound + room(cape_lo) && cin_lo > cin_bound + room(cin_lo)) return {true, false};
    if (cape_hi < cape_bound - room(cape_hi) || cin_hi <= cin_bound - room(cin_hi)) return {false, false};
    return {std::nullopt, true};
  }
};

BoundsTest::BoundsTest(const ParcelEnvironment& env, double cape_bound, double cin_bound)
    : impl_(std::make_unique<Impl>(env, cape_bound, cin_bound)) {}

BoundsTest::~BoundsTest() = default;

std::optional<bool> BoundsTest::meets(const ParcelStart& start) {
  const std::pair<double, double> bounds{impl_->cape_bound, impl_->cin_bound};
  impl_->open = {};
  const Bracket hook = [&](const WalkPoint& at) { return impl_->bracket(at); };
  std::optional<bool> decided;
  const ParcelResult r = lift_cape(impl_->env, start, std::nullopt, std::nullopt, &bounds, &hook, &decided);
  if (decided) return decided;
  if (std::isnan(r.cape) || std::isnan(r.cin)) return std::nullopt;
  return r.cape >= bounds.first && r.cin > bounds.second;
}

}  // namespace velmor::sounding
