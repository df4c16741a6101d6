/*
 * Computes wind and comfort diagnostics: storm-relative helicity and 0-6 km shear, apparent
 * temperature, storm motion, and the level-by-level assembly of sounding profiles. The
 * single-column and gridded shear entries share one input check and one kernel, so a cell follows
 * the same arithmetic through either. Storm motion is built in layers: interpolation at a height
 * feeds a pressure-weighted layer mean, four such layers per wind component set the Bunkers
 * vectors, and a selector returns one of them unless the caller supplies a motion. Nothing is kept
 * between calls; working columns belong to the call or to one parallel range.
 */
#include "velmor/calc/wind.hpp"

#include <cmath>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/grid_columns.hpp"

namespace velmor::calc::wind {
namespace {

constexpr std::size_t kWindGrain = 256;
constexpr double kShearTopM = 6000.0;

// Without a storm motion both helicities stay at 0, while the shear, which needs none, is still
// computed.
SrhShearColumn srh_shear_of(const detail::WindColumn& w) {
  SrhShearColumn out{0.0, 0.0, 0.0};
  // One storm motion serves both depths.
  if (const std::optional<WindVector> motion = srh_storm_motion(w.z, w.u, w.v, false)) {
    out.srh_0_1km_m2s2 = helicity_to_depth(w.z, w.u, w.v, 1000.0, *motion);
    out.srh_0_3km_m2s2 = helicity_to_depth(w.z, w.u, w.v, 3000.0, *motion);
  }
  // Bulk shear is the difference between the winds at the two end heights, so turning in between
  // does not count: du = 12 and dv = 16 give 20 m/s.
  const double du = interp_by_height(kShearTopM, w.z, w.u) - interp_by_height(0.0, w.z, w.u);
  const double dv = interp_by_height(kShearTopM, w.z, w.v) - interp_by_height(0.0, w.z, w.v);
  out.shear_0_6km_ms = std::sqrt(du * du + dv * dv);
  return out;
}

detail::VolumeShape check_wind(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                               const WindGround& ground) {
  const detail::VolumeShape s = detail::volume_shape(nx, ny, nz);
  for (Column f : {u, v, height}) detail::require_volume(f, s, "srh_and_shear: 3-D input shorter than nx*ny*nz");
  detail::require_ground(ground, s);
  return s;
}

}  // namespace

double srh_bunkers_right(Column z, Column u, Column v, double depth_m) { return srh_bunkers(z, u, v, depth_m, false); }

SrhShearColumn srh_shear_column(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                std::size_t column, const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  detail::require_column(column, s);
  detail::WindColumn w(nz);
  w.load(u, v, height, s.cells, column, ground);
  return srh_shear_of(w);
}

SrhShearGrids srh_and_shear_grid(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                 const WindGround& ground) {
  const detail::VolumeShape s = check_wind(u, v, height, nx, ny, nz, ground);
  SrhShearGrids out{std::vector<double>(s.cells), std::vector<double>(s.cells), std::vector<double>(s.cells)};
  // Each range has its own working column, refilled by load for each cell, and writes only the
  // output entries of its own cells, so ranges need no lock between them.
  detail::parallel_ranges(s.cells, kWindGrain, [&](std::size_t c0, std::size_t c1) {
    detail::WindColumn w(nz);
    for (std::size_t c = c0; c < c1; ++c) {
      w.load(u, v, height, s.cells, c, ground);
      const SrhShearColumn r = srh_shear_of(w);
      out.srh_0_1km_m2s2[c] = r.srh_0_1km_m2s2;
      out.srh_0_3km_m2s2[c] = r.srh_0_3km_m2s2;
      out.shear_0_6km_ms[c] = r.shear_0_6km_ms;
    }
  });
  return out;
}

// NWS heat index (Rothfusz 1990, NWS SR 90-23): Steadman's simple form averaged with the
// temperature, below 80 degF that average itself, else the regression with the NWS low- and
// high-humidity adjustments.
double heat_index_f(double temperature_f, double relative_humidity_pct) {
  const double tf = temperature_f;
  const double rh = relative_humidity_pct;
  // At 70 degF and 50 % this gives 69.05, and the average 69.525 is returned. At 90 degF and 50 %
  // the average is 90.525, so the regression takes over.
  const double simple = 0.5 * (tf + 61.0 + 1.2 * (tf - 68.0) + 0.094 * rh);
  const double average = (simple + tf) / 2.0;
  if (average < 80.0) return average;
  double hi = -42.379 + 2.04901523 * tf + 10.14333127 * rh - 0.22475541 * tf * rh - 0.00683783 * tf * tf -
              0.05481717 * rh * rh + 0.00122874 * tf * tf * rh + 0.00085282 * tf * rh * rh -
              0.00000199 * tf * tf * rh * rh;
  // The temperature bounds also keep the square root real, since |tf - 95| stays within 17 there.
  // At 95 degF and 9 % the correction is -0.25 * 4 * 1 = -1 degF.
  if (tf >= 80.0 && tf <= 112.0 && rh < 13.0)
    hi += -0.25 * (13.0 - rh) * std::sqrt((17.0 - std::fabs(tf - 95.0)) / 17.0);
  // Both factors fall to zero at their limits (85 % and 87 degF), so the correction fades out
  // without a step there. At 82 degF and 95 % it adds 1 degF.
  if (tf >= 80.0 && tf <= 87.0 && rh > 85.0) hi += ((rh - 85.0) / 10.0) * ((87.0 - tf) / 5.0);
  return hi;
}

// The 2001 wind chill temperature index (OFCM FCM-R19-2003), wind at 10 m in km/h.
double wind_chill_c(double temperature_c, double wind_ms) {
  const double w = std::pow(3.6 * wind_ms, 0.16);
  return 13.12 + 0.6215 * temperature_c + 0.3965 * temperature_c * w - 11.37 * w;
}

// The thresholds are in degF and mph: heat index from 80 degF (about 26.7 degC), wind chill up to
// and including 50 degF (10 degC) when the wind exceeds 3 mph (about 1.34 m/s). Between them, or
// in weaker wind, the air temperature comes back unchanged. A NaN temperature fails both
// comparisons and is returned as NaN.
double compute_apparent_temperature(double temperature_c, double relative_humidity_pct, double wind_ms) {
  const double t = temperature_c;
  const double tf = 9.0 * t / 5.0 + 32.0;
  if (tf >= 80.0) return (heat_index_f(tf, relative_humidity_pct) - 32.0) * 5.0 / 9.0;
  if (tf <= 50.0) return 2.23694 * wind_ms <= 3.0 ? t : wind_chill_c(t, wind_ms);
  return t;
}

double interp_at_height(double x, Column z, Column y) {
  detail::require(!z.empty(), "interp_at_height: empty column");
  return interp_by_height(x, z, y);
}

// Trapezoidal rule over pressure, sum(0.5 (v_k + v_k+1)(p_k+1 - p_k)) / sum(p_k+1 - p_k).
double mass_weighted_layer_mean(Column z, Column p, Column values, double bottom_m, double top_m) {
  detail::require(!z.empty() && p.size() >= z.size() && values.size() >= z.size(),
                  "mass_weighted_layer_mean: short column");
  // Kept apart from prev_v, which add overwrites, because it is the answer for a layer without
  // pressure depth.
  const double first_v = interp_at_height(bottom_m, z, values);
  double prev_p = interp_at_height(bottom_m, z, p);
  double prev_v = first_v;
  double num = 0.0, den = 0.0;
  // Closes the trapezoid from the previous point, then makes this point the previous one, so
  // points must arrive in height order. Pressure falling upward makes both sums negative and the
  // signs cancel: values 10, 20, 30 at 1000, 900, 700 hPa give -6500 / -300 = 21.67.
  const auto add = [&](double pk, double vk) {
    num += 0.5 * (prev_v + vk) * (pk - prev_p);
    den += pk - prev_p;
    prev_p = pk;
    prev_v = vk;
  };
  // Levels exactly at either bound are left out, since the interpolated end points already stand
  // for them.
  for (std::size_t k = 0; k < z.size() && !(z[k] >= top_m); ++k) {
    if (z[k] > bottom_m) add(p[k], values[k]);
  }
  add(interp_at_height(top_m, z, p), interp_at_height(top_m, z, values));
  // Equal bottom and top heights end here, avoiding 0 / 0.
  if (std::fabs(den) <= 1e-10) return first_v;
  return num / den;
}

// Bunkers et al. (2000), internal dynamics method: mean wind of 0-6 km, shear of the 5.5-6 km
// mean against the 0-0.5 km mean, deviation 7.5 m/s.
BunkersMotion bunkers_storm_motion(Column pressure_hpa, Column u, Column v, Column z) {
  detail::require(!z.empty(), "bunkers_storm_motion: empty column");
  // Layers are measured from the first level, so heights need not start at zero.
  const double z0 = z[0];
  const double mu = mass_weighted_layer_mean(z, pressure_hpa, u, z0, z0 + 6000.0);
  const double mv = mass_weighted_layer_mean(z, pressure_hpa, v, z0, z0 + 6000.0);
  const double du = mass_weighted_layer_mean(z, pressure_hpa, u, z0 + 5500.0, z0 + 6000.0) -
                    mass_weighted_layer_mean(z, pressure_hpa, u, z0, z0 + 500.0);
  const double dv = mass_weighted_layer_mean(z, pressure_hpa, v, z0 + 5500.0, z0 + 6000.0) -
                    mass_weighted_layer_mean(z, pressure_hpa, v, z0, z0 + 500.0);
  const double s = std::sqrt(du * du + dv * dv);
  // With no shear there is no direction to deviate in, so all three motions equal the mean wind.
  if (s < 1e-10) return {mu, mv, mu, mv, mu, mv};
  const double d = 7.5 / s;
  // The shear vector is turned a quarter circle and scaled to 7.5 m/s. Mean (10, 5) with shear
  // (30, 0) gives d = 0.25, hence (10, -2.5) to the right and (10, 12.5) to the left.
  return {mu + d * dv, mv - d * du, mu - d * dv, mv + d * du, mu, mv};
}

std::pair<double, double> resolve_storm_motion(Column pressure_pa, Column z, Column u, Column v, StormMotionType choice,
                                               std::optional<double> storm_u, std::optional<double> storm_v) {
  // A supplied motion counts only when both components are present, and then the profile is not
  // examined at all.
  if (storm_u && storm_v) return {*storm_u, *storm_v};
  detail::require(z.size() >= 2 && pressure_pa.size() >= z.size() && u.size() >= z.size() && v.size() >= z.size(),
                  "resolve_storm_motion: a column of at least 2 levels is needed");
  std::vector<double> p_hpa(z.size());
  for (std::size_t k = 0; k < z.size(); ++k) p_hpa[k] = pressure_pa[k] / 100.0;
  const BunkersMotion m = bunkers_storm_motion(p_hpa, u, v, z);
  switch (choice) {
    case StormMotionType::LeftMoving:
      return {m.left_u, m.left_v};
    case StormMotionType::MeanWind:
      return {m.mean_u, m.mean_v};
    default:
      return {m.right_u, m.right_v};
  }
}

void SoundingColumns::reserve(std::size_t n) {
  for (auto* c : {&pressure_pa, &height_m, &temperature_k, &dewpoint_k, &u_ms, &v_ms}) c->reserve(n);
}

void SoundingColumns::clear() {
  for (auto* c : {&pressure_pa, &height_m, &temperature_k, &dewpoint_k, &u_ms, &v_ms}) c->clear();
}

// A level enters all six columns or none, which keeps them equal in length. It is compared with
// the last level kept, not the last one offered, so a rejected level does not affect the next; the
// first finite level is accepted without that comparison.
bool push_valid_level(SoundingColumns& columns, double pressure_pa, double height_m, double temperature_k,
                      double dewpoint_k, double u_ms, double v_ms) {
  for (double x : {pressure_pa, height_m, temperature_k, dewpoint_k, u_ms, v_ms}) {
    if (!std::isfinite(x)) return false;
  }
  if (columns.size() > 0 && below_ground(pressure_pa, height_m, columns.pressure_pa.back(), columns.height_m.back())) {
    return false;
  }
  columns.pressure_pa.push_back(pressure_pa);
  columns.height_m.push_back(height_m);
  columns.temperature_k.push_back(temperature_k);
  // Caps the dew point at the temperature: 281 K offered with 280 K is stored as 280 K.
  columns.dewpoint_k.push_back(dewpoint_k < temperature_k ? dewpoint_k : temperature_k);
  columns.u_ms.push_back(u_ms);
  columns.v_ms.push_back(v_ms);
  return true;
}

EcapeParcelGrids split_ecape_columns(std::span<const EcapeParcelColumn> columns) {
  EcapeParcelGrids out;
  for (auto* g : {&out.ecape, &out.ncape, &out.cape, &out.cin, &out.lfc, &out.el}) g->reserve(columns.size());
  out.failed.reserve(columns.size());
  // Failed columns are copied too, so entry i of each output still belongs to input column i.
  for (const EcapeParcelColumn& c : columns) {
    out.ecape.push_back(c.ecape);
    out.ncape.push_back(c.ncape);
    out.cape.push_back(c.cape);
    out.cin.push_back(c.cin);
    out.lfc.push_back(c.lfc);
    out.el.push_back(c.el);
    out.failed.push_back(c.failed);
  }
  return out;
}

}  // namespace velmor::calc::wind
