/*
 * Turns raw sounding columns into a profile sorted from the surface up, with moisture, temperature
 * and wind columns derived level by level, and reads that profile back at a pressure, height or
 * temperature. Missing data travel as NaN from the first cleaning step to the lookups, which pass
 * over such levels or answer NaN or nothing. Wind given as components is first turned into
 * direction and speed and then takes the same path as other input. Cleaning comes before sorting
 * and sorting before the derived columns, because each step relies on the one before. The lookups
 * interpolate linearly in the logarithm of pressure.
 */
#include "velmor/sounding/profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "velmor/calc/thermo.hpp"
#include "velmor/sounding/formulas.hpp"
#include "velmor/sounding/level_search.hpp"

namespace velmor::sounding {

using calc::phys::kCelsius;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Non-finite input and the -9999 sentinel both mean "missing".
double clean(double x) {
  // The sentinel is matched within 1e-10 only, so a value such as -9998.9 passes here and is left
  // to the range tests.
  if (!std::isfinite(x) || std::fabs(x + 9999.0) <= 1e-10) return kNaN;
  return x;
}

std::vector<double> cleaned(std::span<const double> in) {
  std::vector<double> out(in.size());
  std::transform(in.begin(), in.end(), out.begin(), clean);
  return out;
}

// The column cleaned, and every value that fails `physical` missing too.
template <class Physical>
std::vector<double> cleaned(std::span<const double> in, Physical physical) {
  // Sentinels are NaN by now, so the predicate judges real readings only. A rejected value becomes
  // missing but keeps its place, so the columns stay aligned.
  std::vector<double> out = cleaned(in);
  for (double& x : out) {
    if (!std::isnan(x) && !physical(x)) x = kNaN;
  }
  return out;
}

// Knots in one m/s, about 1.944: a knot is 1852 m per hour.
constexpr double kKnotsPerMs = 3600.0 / 1852.0;

bool present(double x) { return !std::isnan(x); }

// order[i] names the old index of the value that moves to i: order {2, 0, 1} gives col[2], col[0],
// col[1]. It must be as long as the column.
void permute(std::vector<double>& col, const std::vector<std::size_t>& order) {
  std::vector<double> out(col.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[i] = col[order[i]];
  col = std::move(out);
}

}  // namespace

// Both limits are inclusive, and NaN fails the comparisons, so a missing value is never physical.
bool physical_temperature(double celsius) {
  return celsius >= kLowestAirTemperatureC && celsius <= kHighestAirTemperatureC;
}

bool physical_wind_speed(double ms) { return ms >= 0.0 && ms <= kFastestWindMs; }

bool physical_direction(double degrees) { return degrees >= 0.0 && degrees <= 360.0; }

bool physical_pressure(double hpa) { return hpa > 0.0 && std::isfinite(hpa); }

bool physical_height(double m) { return m >= kLowestGroundM && m <= kHighestAirM; }

ProfileError ProfileError::invalid_length(std::string text) {
  // The message is built before text is moved into the last argument; the other order would read a
  // moved-from string.
  std::string message = "invalid array length: " + text;
  return ProfileError(Kind::InvalidLength, std::move(message), std::move(text));
}

ProfileError ProfileError::all_pressures_below_100() {
  return ProfileError(Kind::AllPressuresBelow100, "all pressure values are below 100 hPa", {});
}

ProfileError ProfileError::no_valid_temperature() {
  return ProfileError(Kind::NoValidTemperature, "no valid temperature data found", {});
}

// In hPa for t in degrees C: 6.112 at 0 C, and at 20 C 6.112 * exp(353.4 / 263.5), about 23.4.
double saturation_vapor_pressure(double t) { return 6.112 * std::exp(17.67 * t / (t + 243.5)); }

// In g/kg, hence the factor 1000; callers that need kg/kg divide it out again.
double mixing_ratio(double p, double td) {
  if (!std::isfinite(p) || !(p > 0.0) || !std::isfinite(td)) return kNaN;
  const double e = saturation_vapor_pressure(td);
  return kEpsilon * e / (p - e) * 1000.0;
}

double virtual_temperature(double p, double t, double td) {
  return virtual_temperature_from_mixing_ratio(t, mixing_ratio(p, td) / 1000.0);
}

double potential_temperature(double p, double t) {
  if (!std::isfinite(p) || !(p > 0.0) || !std::isfinite(t)) return kNaN;
  return parcel_potential_temperature(p, t);
}

// In kelvin. tl is the temperature at which the lifted air saturates: with t equal to td the
// logarithm is zero and tl comes out as the dewpoint itself. The constants expect r in g/kg.
double equivalent_potential_temperature(double p, double t, double td) {
  if (!std::isfinite(p) || !std::isfinite(t) || !std::isfinite(td) || !(p > 0.0)) return kNaN;
  const double e = saturation_vapor_pressure(td);
  // An exponential is never negative, so this catches a vapour pressure that underflowed to zero
  // as td nears -243.5 C from above.
  if (e <= 0.0) return kNaN;
  const double r = mixing_ratio(p, td);
  const double tk = t + kCelsius;
  const double tdk = td + kCelsius;
  const double tl = 1.0 / (1.0 / (tdk - 56.0) + std::log(tk / tdk) / 800.0) + 56.0;
  return tk * std::pow(1000.0 / p, 0.2854 * (1.0 - 0.00028 * r)) *
         std::exp((3.376 / tl - 0.00254) * r * (1.0 + 0.00081 * r));
}

// Bisects for the temperature at which saturated air has the same equivalent potential temperature
// as the given air. This works because that quantity rises with temperature at fixed pressure, so
// a too small value moves the lower end up.
double wet_bulb_temperature(double p, double t, double td) {
  if (!std::isfinite(p) || !std::isfinite(t) || !(p > 0.0) || !std::isfinite(td)) return kNaN;
  const double target = equivalent_potential_temperature(p, t, td);
  if (!std::isfinite(target)) return kNaN;
  // The extra degree on each side keeps the bracket open when t equals td. With t = 20 and td = 10
  // it runs from 9 to 21, and twelve halvings bring its width of 12 below 0.005.
  double hi = std::max(t, td) + 1.0;
  double lo = std::min(t, td) - 1.0;
  for (int halving = 0; halving < 50; ++halving) {
    const double mid = (hi + lo) * 0.5;
    const double s = equivalent_potential_temperature(p, mid, mid);
    if (!std::isfinite(s)) return kNaN;
    if (target > s) {
      lo = mid;
    } else {
      hi = mid;
    }
    if (hi - lo < 0.005) break;
  }
  return (lo + hi) * 0.5;
}

double relative_humidity(double t, double td) {
  const double es = saturation_vapor_pressure(t);
  // Guards the division in extreme cold: es falls below 1e-10 hPa at about -142 C.
  if (std::fabs(es) < 1e-10) return kNaN;
  const double rh = saturation_vapor_pressure(td) / es * 100.0;
  // A dewpoint above the temperature reads as saturated, not as more than 100 percent.
  return rh > 100.0 ? 100.0 : rh;
}

std::expected<SoundingProfile, ProfileError> new_profile(
    std::span<const double> pres_in, std::span<const double> hght_in, std::span<const double> tmpc_in,
    std::span<const double> dwpc_in, std::span<const double> wdir_in, std::span<const double> wspd_in,
    std::span<const double> omeg_in, ProfileMetadata metadata) {
  const std::size_t n = pres_in.size();
  if (n < 2) return std::unexpected(ProfileError::invalid_length("pressure array must have at least 2 levels"));
  if (hght_in.size() != n || tmpc_in.size() != n || dwpc_in.size() != n) {
    return std::unexpected(
        ProfileError::invalid_length("pres, hght, tmpc, and dwpc arrays must all have the same length"));
  }
  // An empty wdir alone means there is no wind; wspd is then ignored, whatever its length.
  if (!wdir_in.empty() && (wdir_in.size() != n || wspd_in.size() != n)) {
    return std::unexpected(ProfileError::invalid_length("wdir and wspd arrays must match pres length"));
  }
  if (!omeg_in.empty() && omeg_in.size() != n) {
    return std::unexpected(ProfileError::invalid_length("omeg array must match pres length"));
  }

  SoundingProfile p;
  p.pres = cleaned(pres_in, physical_pressure);
  p.hght = cleaned(hght_in, physical_height);
  p.tmpc = cleaned(tmpc_in, physical_temperature);
  p.dwpc = cleaned(dwpc_in, physical_temperature);
  if (wdir_in.empty()) {
    p.wdir.assign(n, kNaN);
    p.wspd.assign(n, kNaN);
  } else {
    p.wdir = cleaned(wdir_in, physical_direction);
    // The column stays in knots; only the value handed to the range test is converted to m/s.
    p.wspd = cleaned(wspd_in, [](double kt) { return physical_wind_speed(kt / kKnotsPerMs); });
  }
  // Omega has no range test, only the sentinel and finiteness check.
  p.omeg = omeg_in.empty() ? std::vector<double>(n, kNaN) : cleaned(omeg_in);

  for (std::size_t i = 0; i < n; ++i) {
    // Half a wind is no wind: if either part is missing both are dropped, so direction, speed and
    // the components are missing at the same levels.
    if (!present(p.wdir[i]) || !present(p.wspd[i])) p.wdir[i] = p.wspd[i] = kNaN;
  }

  // Surface first; levels without a pressure sink to the end, ties keep input order.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // NaN compares false with everything, which would break the strict ordering the sort requires;
  // minus infinity puts those levels last. Pressures {850, NaN, 1000} give the order {2, 0, 1}.
  auto key = [&](std::size_t i) { return present(p.pres[i]) ? p.pres[i] : -std::numeric_limits<double>::infinity(); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  // Every input column must go through the same order. The derived columns are computed later and
  // so need no sorting.
  for (auto* col : {&p.pres, &p.hght, &p.tmpc, &p.dwpc, &p.wdir, &p.wspd, &p.omeg}) permute(*col, order);

  double pmax = -std::numeric_limits<double>::infinity();
  for (double x : p.pres) {
    if (present(x)) pmax = std::max(pmax, x);
  }
  // With no pressure at all pmax is still minus infinity and gives this same error. A highest
  // pressure of exactly 100 is rejected too.
  if (pmax <= 100.0) return std::unexpected(ProfileError::all_pressures_below_100());

  bool any_temperature = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!present(p.tmpc[i])) continue;
    // Levels now run upward, so sfc is the first level with a temperature and top the last; levels
    // between them may still lack one.
    if (!any_temperature) p.sfc = i;
    p.top = i;
    any_temperature = true;
  }
  if (!any_temperature) return std::unexpected(ProfileError::no_valid_temperature());

  p.u.assign(n, kNaN);
  p.v.assign(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    if (!present(p.wdir[i]) || !present(p.wspd[i])) continue;
    const double r = p.wdir[i] * 0.017453292519943295;
    // Direction is where the wind blows from, hence the minus signs: 10 kt from 270 degrees gives
    // u = 10 and v = 0 up to rounding.
    p.u[i] = -p.wspd[i] * std::sin(r);
    p.v[i] = -p.wspd[i] * std::cos(r);
  }

  for (auto* col : {&p.logp, &p.vtmp, &p.theta, &p.thetae, &p.wvmr, &p.relh, &p.wetbulb}) col->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double pr = p.pres[i];
    const double t = p.tmpc[i];
    const double td = p.dwpc[i];
    p.logp[i] = std::isfinite(pr) && pr > 0.0 ? std::log10(pr) : kNaN;
    // Without a usable dewpoint or pressure the plain temperature stands in, so vtmp has a value
    // wherever tmpc does.
    double vt = t;
    if (present(pr) && present(t) && present(td)) {
      const double x = virtual_temperature(pr, t, td);
      if (!std::isnan(x)) vt = x;
    }
    p.vtmp[i] = vt;
    const double th = potential_temperature(pr, t);
    // The function answers in degrees C; this column holds kelvin, like thetae.
    p.theta[i] = std::isnan(th) ? kNaN : th + kCelsius;
    p.thetae[i] = equivalent_potential_temperature(pr, t, td);
    p.wvmr[i] = mixing_ratio(pr, td);
    // The formula does not use pressure, but a level without one is kept missing here.
    p.relh[i] = present(pr) && present(t) && present(td) ? relative_humidity(t, td) : kNaN;
    p.wetbulb[i] = wet_bulb_temperature(pr, t, td);
  }
  const std::size_t with_pressure = detail::finite_prefix(p.pres);
  p.heights_rise = true;
  for (std::size_t i = 0; i < with_pressure && p.heights_rise; ++i) {
    // Equal neighbouring heights still count as rising, while one missing height clears the flag.
    // pres_at_height chooses its search by this flag, so code that changes hght or pres afterwards
    // must keep it true to them.
    p.heights_rise = std::isfinite(p.hght[i]) && (i == 0 || p.hght[i] >= p.hght[i - 1]);
  }
  p.metadata = std::move(metadata);
  return p;
}

std::expected<SoundingProfile, ProfileError> new_profile_from_uv(
    std::span<const double> pres, std::span<const double> hght, std::span<const double> tmpc,
    std::span<const double> dwpc, std::span<const double> u, std::span<const double> v, std::span<const double> omeg,
    ProfileMetadata metadata) {
  const std::size_t n = pres.size();
  // Unlike new_profile, this entry does not take empty wind columns as absent wind. The other
  // lengths are checked by the call at the end.
  if (u.size() != n || v.size() != n) {
    return std::unexpected(ProfileError::invalid_length("u and v arrays must match pres length"));
  }
  std::vector<double> wdir(n, kNaN);
  std::vector<double> wspd(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    const double uu = clean(u[i]);
    const double vv = clean(v[i]);
    if (!present(uu) || !present(vv)) continue;
    const double speed = std::sqrt(vv * vv + uu * uu);
    // Calm air has no direction; without this case the formula below would report 180 degrees
    // rather than 0.
    if (speed < 1e-10) {
      wdir[i] = 0.0;
      wspd[i] = 0.0;
      continue;
    }
    // atan2(u, v) gives the heading the wind blows toward, and 180 turns it round: u = 10, v = 0
    // gives 90 + 180 = 270. A north wind can come out as 360, which is folded to 0.
    double dir = std::atan2(uu, vv) * 57.29577951308232 + 180.0;
    if (dir >= 360.0) dir -= 360.0;
    if (dir < 0.0) dir += 360.0;
    wdir[i] = dir;
    wspd[i] = speed;
  }
  return new_profile(pres, hght, tmpc, dwpc, wdir, wspd, omeg, std::move(metadata));
}

namespace {

// The value at p between the levels of a masked bracket, linear in ln p.
double interp_in_pair(std::span<const double> levels, std::span<const double> col, double p,
                      const detail::MaskedPair& m) {
  if (!m.found) return kNaN;
  const std::size_t i = m.lo;
  const std::size_t j = m.hi;
  const double lb = std::log(levels[i]);
  const double lt = std::log(levels[j]);
  // A level's own value at its own pressure: (a - b) * 1 + b need not give a back.
  if (i == j || std::fabs(lb - lt) < 1e-10 || p == levels[i]) return col[i];
  if (p == levels[j]) return col[j];
  // With 15 at 850 hPa and 5 at 700 hPa, 775 hPa gives a weight of about 0.524 for the lower level
  // and a value near 10.24; linear in pressure it would be 10.
  return (col[i] - col[j]) * ((std::log(p) - lt) / (lb - lt)) + col[j];
}

}  // namespace

double interp_at_pressure(std::span<const double> pres, std::span<const double> col, double p) {
  if (!std::isfinite(p) || !(p > 0.0)) return kNaN;
  // Cut to the shorter column, so an index from the bracket is valid in both.
  const std::span<const double> levels = pres.first(std::min(pres.size(), col.size()));
  return interp_in_pair(levels, col, p, detail::masked_bracket(levels, col, p));
}

PressureInterpolator::PressureInterpolator(std::span<const double> pres, std::span<const double> col)
    : levels_(pres.first(std::min(pres.size(), col.size()))), col_(col), brackets_(levels_, col_) {}

// Same checks and formula as interp_at_pressure; only the way the bracket is found differs, using
// the one prepared at construction.
double PressureInterpolator::operator()(double p) const {
  if (!std::isfinite(p) || !(p > 0.0)) return kNaN;
  return interp_in_pair(levels_, col_, p, brackets_.at(p));
}

namespace {

// The pressure at height h between levels of heights a, b and pressures pa, pb, linear in ln p.
// The level's own pressure at its own height: exp(ln p) need not give p back, and a surface
// pressure a hair off would leave the surface outside every layer that starts there.
double pressure_between(double a, double b, double pa, double pb, double h) {
  // Two levels at practically one height would divide by zero below; the first level's pressure is
  // the answer then.
  if (std::fabs(b - a) < 1e-10 || h == a) return pa;
  if (h == b) return pb;
  const double p = std::exp((h - a) / (b - a) * (std::log(pb) - std::log(pa)) + std::log(pa));
  // Rounding in exp and log could carry the result just outside the layer; the clamp holds it
  // between the two pressures.
  return std::clamp(p, std::min(pa, pb), std::max(pa, pb));
}

}  // namespace

double pres_at_height(const SoundingProfile& profile, double h) {
  const std::size_t n = std::min(profile.pres.size(), profile.hght.size());
  if (!std::isfinite(h) || n == 1) return kNaN;
  const std::vector<double>& z = profile.hght;
  const std::vector<double>& pr = profile.pres;
  if (profile.heights_rise) {
    const std::size_t count = detail::finite_prefix(std::span<const double>(pr).first(n));
    const std::size_t j = detail::rising_bracket(z, count, h);
    // j is the upper level of the layer and j - 1 the lower, so zero is free to mean that no layer
    // holds h.
    return j == 0 ? kNaN : pressure_between(z[j - 1], z[j], pr[j - 1], pr[j], h);
  }
  // A level without height (or pressure) is passed over: the layer runs between its neighbours.
  std::size_t prev = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(z[i]) || !std::isfinite(pr[i])) continue;
    if (prev < n) {
      const double a = z[prev];
      const double b = z[i];
      // Heights may fall from one level to the next here, so the ends are ordered first. Where
      // several layers hold h, the one nearest the surface wins.
      if (std::min(a, b) <= h && h <= std::max(a, b)) return pressure_between(a, b, pr[prev], pr[i], h);
    }
    prev = i;
  }
  return kNaN;
}

std::pair<double, double> wind_components_at_pressure(const SoundingProfile& profile, double p) {
  // Components are interpolated, not direction: halfway between 350 and 10 degrees a direction
  // would come out as 180.
  return {interp_at_pressure(profile.pres, profile.u, p), interp_at_pressure(profile.pres, profile.v, p)};
}

std::optional<double> pressure_at_temperature(const SoundingProfile& profile, double target, bool use_wetbulb) {
  const std::vector<double>& col = use_wetbulb ? profile.wetbulb : profile.tmpc;
  const std::size_t n = std::min(col.size(), profile.pres.size());
  if (n < 2) return std::nullopt;
  std::vector<double> d(n);
  bool any_above = false;
  bool any_below = false;
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = present(col[i]) ? col[i] - target : kNaN;
    if (std::isfinite(d[i])) {
      // A difference of zero counts on both sides, so a profile that only touches the target at
      // one level is not turned away below.
      any_above = any_above || d[i] >= 0.0;
      any_below = any_below || d[i] <= 0.0;
    }
  }
  if (!any_above || !any_below) return std::nullopt;
  // An exact level anywhere wins over a crossing lower down.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(d[i]) < 1e-10) return profile.pres[i];
  }
  // Levels without the value are passed over: the crossing lies between their neighbours.
  std::size_t below = n;
  for (std::size_t l = 0; l < n; ++l) {
    if (!std::isfinite(d[l]) || !std::isfinite(profile.pres[l])) continue;
    const std::size_t k = below;
    below = l;
    // The product is negative only for a true change of sign. The walk goes upward and returns at
    // once, so of several crossings the one nearest the surface is given.
    if (k == n || !(d[k] * d[l] < 0.0)) continue;
    const double t0 = col[k];
    const double t1 = col[l];
    const double pb = profile.pres[k];
    const double pt = profile.pres[l];
    if (std::fabs(t1 - t0) < 1e-12) return pb;
    // For a target of 0 C between 4 C at 800 hPa and -4 C at 700 hPa the fraction is 0.5, which
    // gives about 748.3 hPa, the geometric mean.
    return std::exp(std::log(pb) + (std::log(pt) - std::log(pb)) * ((target - t0) / (t1 - t0)));
  }
  return std::nullopt;
}

}  // namespace velmor::sounding
