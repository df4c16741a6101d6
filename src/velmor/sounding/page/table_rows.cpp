/*
 * Turns one analysed profile into the rows and single numbers that the parameter tables print.
 * Failures of the wind, helicity and humidity calculations arrive as empty results and leave as
 * NaN, so a caller can store what it gets without checking. Heights are given as metres above the
 * surface and are related to the profile's own heights through its surface level, while winds stay
 * in knots except in the two functions that return m/s. Nothing here keeps state, so the calls may
 * come in any order, but profile.sfc must index an existing level.
 */
#include "velmor/sounding/page/table_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "velmor/sounding/params/indices.hpp"

namespace velmor::sounding {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double length_or_nan(const std::expected<WindVector, WindsError>& w) {
  return w ? std::sqrt(w->u * w->u + w->v * w->v) : kNaN;
}

// Temperature at a height (m MSL) between the first bracketing pair of present levels.
double temperature_at_height(const SoundingProfile& profile, double z) {
  const auto& h = profile.hght;
  const auto& t = profile.tmpc;
  if (!std::isfinite(z) || profile.size() < 2 || t.size() != h.size()) return kNaN;
  for (std::size_t i = 0; i + 1 < h.size(); ++i) {
    const double h0 = h[i], h1 = h[i + 1], t0 = t[i], t1 = t[i + 1];
    // A pair with a missing value is skipped, not bridged: with heights 0, NaN, 1000 a request for
    // 500 finds no bracket and gives NaN.
    if (!std::isfinite(h0) || !std::isfinite(h1) || !std::isfinite(t0) || !std::isfinite(t1)) continue;
    // Both orders are accepted, so a pair whose height falls with the index still brackets z.
    if (!((h0 <= z && z <= h1) || (h1 <= z && z <= h0))) continue;
    // Two levels at practically the same height would make the division below blow up, so the
    // lower index's temperature stands for both.
    if (std::fabs(h1 - h0) < 1e-6) return t0;
    return t0 + (t1 - t0) * (z - h0) / (h1 - h0);
  }
  return kNaN;
}

}  // namespace

MotionRow motion_row(std::string label, WindVector motion) {
  const auto [dir, speed] = direction_and_speed(motion.u, motion.v);
  return {std::move(label), dir, speed};
}

ShearRow layer_shear_row(const SoundingProfile& profile, const SoundingParameters& parameters, std::string label,
                         double p_bottom, double p_top, double h_bottom, double h_top) {
  ShearRow row;
  row.name = std::move(label);
  const WindVector st = parameters.bunkers_right;
  const auto helicity = storm_relative_helicity(profile, h_bottom, h_top, st.u, st.v, -1.0);
  // Helicity is taken over the heights and the winds below over the pressures. Nothing checks that
  // the two pairs of bounds describe the same layer, so the caller has to see to it.
  row.srh = helicity ? helicity->total : kNaN;
  const double cape = parameters.surface_based.cape;
  // A CAPE of 2000 with an SRH of 200 gives 400000 / 160000 = 2.5. If either is unusable only this
  // value is lost; the SRH keeps its own.
  row.ehi = usable(cape) && usable(row.srh) ? cape * row.srh / 160000.0 : kNaN;
  const auto relative = layer_mean_wind(profile, p_bottom, p_top, -1.0, st.u, st.v);
  std::tie(row.sr_wind_dir, row.sr_wind_speed) =
      relative ? direction_and_speed(relative->u, relative->v) : std::pair{kNaN, kNaN};
  row.bulk_shear = length_or_nan(layer_wind_shear(profile, p_bottom, p_top));
  row.mean_wind = length_or_nan(layer_mean_wind(profile, p_bottom, p_top, -1.0, 0.0, 0.0));
  return row;
}

ShearRow build_shear_row(const SoundingProfile& profile, const SoundingParameters& parameters, std::string label,
                         double p_bottom, double p_top, double h_bottom, double h_top) {
  // One bad bound blanks the whole row, even the values that depend only on the finite ones. The
  // label is kept, so the row still appears under its name.
  if (!std::isfinite(p_bottom) || !std::isfinite(p_top) || !std::isfinite(h_bottom) || !std::isfinite(h_top)) {
    return {std::move(label), kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  }
  return layer_shear_row(profile, parameters, std::move(label), p_bottom, p_top, h_bottom, h_top);
}

double lapse_rate_between_heights(const SoundingProfile& profile, double h_bottom, double h_top) {
  const double zsfc = profile.hght[profile.sfc];
  const double zb = h_bottom + zsfc, zt = h_top + zsfc;
  const double tb = temperature_at_height(profile, zb);
  const double tt = temperature_at_height(profile, zt);
  if (std::isnan(tb) || std::isnan(tt) || !(std::fabs(zt - zb) > 1.0)) return kNaN;
  // From 20 C at the surface to -1 C at 3000 m this is -21 / 3000 * -1000 = 7 C/km. Swapping the
  // two heights flips both differences and leaves the rate unchanged.
  return (tt - tb) / (zt - zb) * -1000.0;
}

std::vector<std::size_t> wind_levels_in_band(const SoundingProfile& profile, double low, double high) {
  std::vector<std::size_t> out;
  if (profile.size() == 0) return out;
  const double zsfc = profile.hght[profile.sfc];
  for (std::size_t i = 0; i < profile.size(); ++i) {
    // A NaN height fails both comparisons below, so such a level drops out without a test of its
    // own.
    const double agl = profile.hght[i] - zsfc;
    if (low <= agl && agl <= high && std::isfinite(profile.u[i]) && std::isfinite(profile.v[i])) out.push_back(i);
  }
  return out;
}

double finite_or_nan(double x) { return std::isfinite(x) ? x : kNaN; }
double first_finite(double a, double b) { return finite_or_nan(std::isfinite(a) ? a : b); }

double mean_wind_speed_ms(const SoundingProfile& profile, double pbot, double ptop) {
  const auto w = layer_mean_wind(profile, pbot, ptop, -1.0, 0.0, 0.0);
  return w ? std::sqrt(w->u * w->u + w->v * w->v) * kKnotsToMsComposite : kNaN;
}

ParcelRow parcel_row(const char* name, const ParcelResult& p, const EcapeParcelValues& e) {
  ParcelRow r;
  r.name = name;
  r.ecape = finite_or_nan(e.ecape);
  r.ncape = finite_or_nan(e.ncape);
  r.cape = first_finite(p.cape, e.cape);
  r.cape_3km = first_finite(p.cape_3km, e.cape_0_3km);
  r.cape_6km = first_finite(p.cape_6km, e.cape_0_6km);
  r.cinh = first_finite(p.cin, e.cin);
  r.lcl = finite_or_nan(p.lcl_hght);
  r.lfc = finite_or_nan(p.lfc_hght);
  r.el = finite_or_nan(p.el_hght);
  return r;
}

double sfc_lcl_lapse_rate(const SoundingProfile& profile, const ParcelResult& sb) {
  const double h = sb.lcl_hght;
  if (!std::isfinite(h) || h <= 1.0) return kNaN;
  const double r = lapse_rate_between_heights(profile, 0.0, h);
  if (std::isfinite(r)) return r;
  // The height lookup fails when no adjacent pair of complete levels brackets the LCL. The
  // temperature is then interpolated at the LCL's pressure instead: 25 C at the surface and 15 C
  // at an LCL 1000 m up give 10 C/km.
  const double t = interp_at_pressure(profile.pres, profile.tmpc, sb.lcl_pres);
  return (profile.tmpc[profile.sfc] - t) / h * 1000.0;
}

double dgz_humidity(const SoundingProfile& profile, double psfc) {
  const double pa = pressure_at_temperature(profile, -12.0, false).value_or(psfc);
  const double pb = pressure_at_temperature(profile, -17.0, false).value_or(psfc);
  return finite_or_nan(mean_relative_humidity(profile, pa, pb).value_or(kNaN));
}

double lcl_temperature_estimate(double t, double d) {
  // The dew point depression scales the whole correction, so saturated air (s = 0) returns t
  // itself. For t = 20 and d = 10 the bracket is about 1.222 and the result about 7.8 C.
  const double s = t - d;
  return finite_or_nan(t - s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t)));
}

namespace {

// The levels of `levels` whose winds are the corners of their convex hull (in u, v), in the
// order a walk round it meets them: the wind farthest from any wind of another layer is one of
// them. Points on an edge are kept, so that no corner is lost to the rounding of the test.
std::vector<std::size_t> wind_hull(const SoundingProfile& profile, std::vector<std::size_t> levels) {
  const auto& u = profile.u;
  const auto& v = profile.v;
  // Ordering by u, then v, lets the two passes below sweep from one extreme wind to the other. The
  // comparison is a valid ordering only for winds without NaN, which wind_levels_in_band has
  // already ensured.
  std::sort(levels.begin(), levels.end(),
            [&](std::size_t a, std::size_t b) { return u[a] < u[b] || (u[a] == u[b] && v[a] < v[b]); });
  if (levels.size() < 3) return levels;
  // The sign of the cross product of o-a and o-b: negative is a clockwise turn, meaning a lies
  // inside the hull. Zero, three winds in line, does not count as a turn.
  const auto turns_right = [&](std::size_t o, std::size_t a, std::size_t b) {
    return (u[a] - u[o]) * (v[b] - v[o]) - (v[a] - v[o]) * (u[b] - u[o]) < 0.0;
  };
  // The first pass stores at most n entries and the second at most n - 1, so 2n slots cannot
  // overrun.
  std::vector<std::size_t> hull(2 * levels.size());
  std::size_t k = 0;
  // Left to right for the lower chain, dropping stored winds that the new one leaves inside.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    while (k >= 2 && turns_right(hull[k - 2], hull[k - 1], levels[i])) --k;
    hull[k++] = levels[i];
  }
  // Right to left for the upper chain, starting at the last wind but one because the last already
  // ends the lower chain. The bound `lower` stops the popping before it can eat into that finished
  // chain.
  for (std::size_t i = levels.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && turns_right(hull[k - 2], hull[k - 1], levels[i])) --k;
    hull[k++] = levels[i];
  }
  // The walk ends on the wind it began with, so the repeat is cut off. Winds a, b, c all in line
  // come out as a, b, c, b; the duplicate costs one more comparison and changes no maximum.
  hull.resize(k - 1);
  return hull;
}

}  // namespace

// The largest shear between a wind of the lowest km and one of 6-10 km. For each low wind the
// farthest high wind is a corner of the high winds' hull, so only the corners are tried.
double deep_shear_max_ms(const SoundingProfile& profile) {
  // NaN marks that no pair has been seen yet, and it is what returns when either band has no
  // winds.
  double best = kNaN;
  const std::vector<std::size_t> high = wind_hull(profile, wind_levels_in_band(profile, 6000.0, 10000.0));
  for (std::size_t i : wind_levels_in_band(profile, 0.0, 1000.0)) {
    for (std::size_t j : high) {
      const double du = profile.u[j] - profile.u[i], dv = profile.v[j] - profile.v[i];
      // Finite winds can still overflow when subtracted, and an infinite difference must not
      // become the maximum.
      if (!std::isfinite(du) || !std::isfinite(dv)) continue;
      const double s = std::sqrt(du * du + dv * dv) * kKnotsToMsComposite;
      if (std::isnan(best) || s > best) best = s;
    }
  }
  return best;
}

}  // namespace velmor::sounding
