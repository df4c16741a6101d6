/*
 * Derives shear, mean winds, critical angle, storm motions and helicity from the winds of one
 * sounding. Heights above ground are first turned into pressures, because winds are looked up and
 * layers are sampled by pressure. The means and the helicity gather their sums through one shared
 * layer sampler, and both storm motions are built from the unweighted mean. Failures travel as
 * WindsError values, and an error from an inner step is passed up unchanged.
 */
#include "velmor/sounding/winds.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "velmor/sounding/pressure_walk.hpp"

namespace velmor::sounding {

namespace {

constexpr double kKnotToMs = 0.514444;
// 7.5 m/s in knots: the Bunkers deviation from the mean wind.
constexpr double kBunkersDeviationKt = 14.578833675;

// Refuses NaN, the infinities and -9999, which counts as a missing value; the tolerance absorbs
// rounding in it.
bool valid_argument(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1e-10; }

// Every operation first needs one level with both components.
std::expected<void, WindsError> check_winds(const SoundingProfile& p) {
  // The shorter array bounds the scan, so a level lacking either entry is not read.
  const std::size_t n = std::min(p.u.size(), p.v.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(p.u[i]) && !std::isnan(p.v[i])) return {};
  }
  return std::unexpected(WindsError::missing_data("wind"));
}

struct NamedArg {
  const char* name;
  double value;
};

std::expected<void, WindsError> check_args(std::initializer_list<NamedArg> args) {
  for (const NamedArg& a : args) {
    if (!valid_argument(a.value)) return std::unexpected(WindsError::invalid_argument(a.name));
  }
  return {};
}

// Samples the layer pbot..ptop every |step| hPa, ending up to one step beyond ptop, and calls
// use(p, u, v) for each sample where both interpolated components are present. The winds are
// tabled once for the layer, so that samples inside a long gap in the winds (a radiosonde's lost
// stretch) take no walk across the gap each.
template <class Use>
std::expected<void, WindsError> sample_layer(const SoundingProfile& profile, double pbot, double ptop, double step,
                                             Use&& use) {
  // Only the size of the step counts: -1 and 1 both walk towards lower pressure.
  const double s = std::fabs(step);
  // A zero step would sample pbot forever.
  if (s == 0.0) return std::unexpected(WindsError::invalid_argument("step"));
  // The small extra margin keeps rounding from dropping the last sample. For 1000 to 998 hPa with
  // step -1 the limit is 996.9999, so 997 still lies inside it.
  const double limit = ptop - s - 0.0001;
  // An upside-down layer is not an error here: use is never called, and callers must notice that
  // from their own sums or counts.
  if (pbot < limit) return {};
  const PressureInterpolator u_at(profile.pres, profile.u);
  const PressureInterpolator v_at(profile.pres, profile.v);
  detail::walk_down(pbot, s, limit, [&](double p) {
    const double u = u_at(p);
    const double v = v_at(p);
    if (!std::isnan(u) && !std::isnan(v)) use(p, u, v);
    return true;
  });
  return {};
}

// This and surface_pressure index with sfc unchecked, so sfc must be a valid level of both arrays.
double surface_height(const SoundingProfile& p) { return p.hght[p.sfc]; }
double surface_pressure(const SoundingProfile& p) { return p.pres[p.sfc]; }

}  // namespace

WindsError WindsError::missing_data(std::string name) {
  // The text is built before name is moved from. Inside the call below, the order in which
  // arguments are evaluated would not guarantee that.
  std::string message = fmt::format("missing data: {}", name);
  return WindsError(Kind::MissingData, std::move(message), std::move(name), 0, 0);
}

WindsError WindsError::insufficient_levels(std::size_t needed, std::size_t found) {
  return WindsError(Kind::InsufficientLevels, fmt::format("insufficient levels: needed {}, found {}", needed, found),
                    {}, needed, found);
}

WindsError WindsError::invalid_input(std::string text) {
  std::string message = text;
  return WindsError(Kind::InvalidInput, std::move(message), std::move(text), 0, 0);
}

WindsError WindsError::invalid_argument(std::string_view name) {
  return invalid_input(fmt::format("{} is missing or invalid", name));
}

// Only the winds at the two ends matter, not those between. The result is top minus bottom: (5, 0)
// below and (30, 10) above give (25, 10).
std::expected<WindVector, WindsError> layer_wind_shear(const SoundingProfile& profile, double pbot, double ptop) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  if (auto ok = check_args({{"pbot", pbot}, {"ptop", ptop}}); !ok) return std::unexpected(ok.error());
  const auto [ub, vb] = wind_components_at_pressure(profile, pbot);
  const auto [ut, vt] = wind_components_at_pressure(profile, ptop);
  if (std::isnan(ub) || std::isnan(vb) || std::isnan(ut) || std::isnan(vt)) {
    return std::unexpected(WindsError::missing_data("wind"));
  }
  return WindVector{ut - ub, vt - vb};
}

// Every sample weighs the same. The storm motion (stu, stv) is subtracted from the mean, so
// passing zeros gives the ground-relative wind.
std::expected<WindVector, WindsError> layer_mean_wind_unweighted(const SoundingProfile& profile, double pbot,
                                                                 double ptop, double step, double stu, double stv) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  if (auto ok = check_args({{"pbot", pbot}, {"ptop", ptop}}); !ok) return std::unexpected(ok.error());
  std::size_t count = 0;
  double su = 0.0;
  double sv = 0.0;
  auto sampled = sample_layer(profile, pbot, ptop, step, [&](double, double u, double v) {
    ++count;
    su += u;
    sv += v;
  });
  if (!sampled) return std::unexpected(sampled.error());
  // Catches layers with no usable sample, which would otherwise divide zero by zero.
  if (count == 0) return std::unexpected(WindsError::missing_data("wind"));
  const double c = static_cast<double>(count);
  return WindVector{su / c - stu, sv / c - stv};
}

// Weights each sample by its pressure, so lower levels count for more. Samples of 10 kt at 1000
// hPa and 40 kt at 500 hPa average to 30000 / 1500 = 20 kt, where the unweighted mean gives 25.
std::expected<WindVector, WindsError> layer_mean_wind(const SoundingProfile& profile, double pbot, double ptop,
                                                      double step, double stu, double stv) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  if (auto ok = check_args({{"pbot", pbot}, {"ptop", ptop}}); !ok) return std::unexpected(ok.error());
  double sup = 0.0;
  double svp = 0.0;
  double sp = 0.0;
  auto sampled = sample_layer(profile, pbot, ptop, step, [&](double p, double u, double v) {
    sup += u * p;
    svp += v * p;
    sp += p;
  });
  if (!sampled) return std::unexpected(sampled.error());
  if (sp < 1e-10) return std::unexpected(WindsError::missing_data("wind"));
  return WindVector{sup / sp - stu, svp / sp - stv};
}

// Angle in degrees, 0 to 180, between the shear from the surface to 500 m and the vector from the
// surface wind to the storm motion. With a calm surface, a 500 m wind of (10, 0) and a storm
// motion of (0, 10), it is 90.
std::expected<double, WindsError> critical_angle(const SoundingProfile& profile, double stu, double stv) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  if (auto ok = check_args({{"stu", stu}, {"stv", stv}}); !ok) return std::unexpected(ok.error());
  const double p500 = pres_at_height(profile, surface_height(profile) + 500.0);
  if (std::isnan(p500)) return std::unexpected(WindsError::missing_data("pressure at 500 m"));
  const auto [uh, vh] = wind_components_at_pressure(profile, p500);
  const auto [us, vs] = wind_components_at_pressure(profile, surface_pressure(profile));
  if (std::isnan(uh) || std::isnan(vh) || std::isnan(us) || std::isnan(vs)) {
    return std::unexpected(WindsError::missing_data("wind"));
  }
  const double sx = uh - us;
  const double sy = vh - vs;
  const double ix = stu - us;
  const double iy = stv - vs;
  const double s_len = std::sqrt(sx * sx + sy * sy);
  const double i_len = std::sqrt(ix * ix + iy * iy);
  // A vector without length has no direction, and dividing by its length would fail. This happens
  // when the surface wind equals the 500 m wind or the storm motion.
  if (s_len < 1e-10 || i_len < 1e-10) {
    return std::unexpected(WindsError::invalid_input("zero-length vector in critical angle calculation"));
  }
  // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN; the
  // clamp prevents that.
  const double c = std::clamp((ix * sx + iy * sy) / (i_len * s_len), -1.0, 1.0);
  return std::acos(c) * 57.29577951308232;
}

std::expected<StormMotions, WindsError> corfidi_motion(const SoundingProfile& profile) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  const double ps = surface_pressure(profile);
  // Over high ground the layer starts at the surface: 800 hPa there replaces 850. NaN needs its
  // own test because std::min would return it; a missing surface pressure is then reported by the
  // low-level mean below.
  const double cloud_bottom = std::isnan(ps) ? 850.0 : std::min(ps, 850.0);
  auto cloud = layer_mean_wind_unweighted(profile, cloud_bottom, 300.0, -1.0, 0.0, 0.0);
  if (!cloud) return std::unexpected(cloud.error());
  const double p15 = pres_at_height(profile, surface_height(profile) + 1500.0);
  if (std::isnan(p15)) return std::unexpected(WindsError::missing_data("pressure at 1.5 km"));
  auto low = layer_mean_wind_unweighted(profile, ps, p15, -1.0, 0.0, 0.0);
  if (!low) return std::unexpected(low.error());
  const WindVector up{cloud->u - low->u, cloud->v - low->v};
  // The cloud-layer mean is added to the first vector. A cloud mean of (30, 10) and a low-level
  // mean of (10, 5) give up = (20, 5) and down = (50, 15).
  const WindVector down{cloud->u + (cloud->u - low->u), cloud->v + (cloud->v - low->v)};
  return StormMotions{up, down};
}

// Starts from the unweighted mean wind of the lowest 6 km and steps a fixed distance to either
// side of the shear across that layer. The right-hand motion comes first in the result.
std::expected<StormMotions, WindsError> bunkers_motion(const SoundingProfile& profile) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  const double p6 = pres_at_height(profile, surface_height(profile) + 6000.0);
  if (std::isnan(p6)) return std::unexpected(WindsError::missing_data("pressure at 6 km"));
  const double ps = surface_pressure(profile);
  auto mean = layer_mean_wind_unweighted(profile, ps, p6, -1.0, 0.0, 0.0);
  if (!mean) return std::unexpected(mean.error());
  auto shear = layer_wind_shear(profile, ps, p6);
  if (!shear) return std::unexpected(shear.error());
  const double du = shear->u;
  const double dv = shear->v;
  // Without shear there is no direction to deviate from, and the division below would blow up.
  if (std::sqrt(du * du + dv * dv) < 1e-10) {
    return std::unexpected(WindsError::invalid_input("near-zero 0-6 km shear; Bunkers motion undefined"));
  }
  // Scales the shear, turned by a right angle, to the fixed deviation. For a mean of (20, 0) and
  // shear of (40, 0), f is about 0.364, giving (20, -14.58) on the right and (20, 14.58) on the
  // left.
  const double f = kBunkersDeviationKt / std::sqrt(du * du + dv * dv);
  return StormMotions{{mean->u + dv * f, mean->v - du * f}, {mean->u - dv * f, mean->v + du * f}};
}

// The bounds lower and upper are metres above ground, and stu and stv are knots. Winds are made
// storm-relative and converted to m/s before multiplying, so the sums are in m2/s2.
std::expected<Helicity, WindsError> storm_relative_helicity(const SoundingProfile& profile, double lower, double upper,
                                                            double stu, double stv, double step) {
  if (auto ok = check_winds(profile); !ok) return std::unexpected(ok.error());
  if (auto ok = check_args({{"lower", lower}, {"upper", upper}, {"stu", stu}, {"stv", stv}}); !ok) {
    return std::unexpected(ok.error());
  }
  // An empty layer has zero helicity by definition, so it returns before the pressure lookups can
  // fail.
  if (std::fabs(lower - upper) < 1e-10) return Helicity{0.0, 0.0, 0.0};
  const double zs = surface_height(profile);
  const double pl = pres_at_height(profile, lower + zs);
  const double pu = pres_at_height(profile, upper + zs);
  if (std::isnan(pl) || std::isnan(pu)) return std::unexpected(WindsError::missing_data("pressure"));
  std::vector<double> su;
  std::vector<double> sv;
  auto sampled = sample_layer(profile, pl, pu, step, [&](double, double u, double v) {
    su.push_back((u - stu) * kKnotToMs);
    sv.push_back((v - stv) * kKnotToMs);
  });
  if (!sampled) return std::unexpected(sampled.error());
  // Each term below pairs two neighbouring samples, so one alone yields nothing.
  if (su.size() < 2) return std::unexpected(WindsError::insufficient_levels(2, su.size()));
  double positive = 0.0;
  double negative = 0.0;
  for (std::size_t k = 1; k < su.size(); ++k) {
    // Twice the signed area swept between two successive wind vectors, positive when they turn
    // clockwise with height. From (0, 10) to (10, 0) it is 10 * 10 - 0 * 0 = 100. Both signs are
    // kept apart, and the negative sum stays at or below zero, so the total is their plain sum.
    const double c = su[k] * sv[k - 1] - su[k - 1] * sv[k];
    if (c > 0.0) {
      positive += c;
    } else {
      negative += c;
    }
  }
  return Helicity{positive + negative, positive, negative};
}

}  // namespace velmor::sounding
