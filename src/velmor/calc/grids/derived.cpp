/*
 * Turns the volume and surface arrays of one forecast hour into derived grids with one value per
 * column or point. The public functions check the input lengths first and return that error before
 * a value is computed. The two lapse rates loop over columns here, while the lifted index and the
 * advection hand their loops to shared kernels. The three surface functions go through
 * surface_grids, which picks values by index out of surface_point, so the order of that array, the
 * index lists and the result structs have to stay in step. Pool tasks share the inputs read-only
 * and write only to their own indices.
 */
#include "velmor/calc/grids/derived.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/dynamics.hpp"
#include "velmor/calc/grid_columns.hpp"
#include "velmor/calc/grids/surface_column.hpp"
#include "velmor/calc/ground.hpp"
#include "velmor/calc/thermo.hpp"
#include "velmor/calc/wind.hpp"
#include "velmor/core/try.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// Column loops of cheap kernels: a few hundred columns per pool task.
constexpr std::size_t kColumnGrain = 256;
constexpr std::size_t kSurfaceGrain = 1024;

// x limited to lo..hi; NaN stays NaN.
double limited(double x, double lo, double hi) { return std::isnan(x) ? x : std::clamp(x, lo, hi); }
// max(x, 0), NaN giving 0.
double at_least_zero(double x) { return x > 0.0 ? x : 0.0; }

// Linear in pressure at x between the first pair of levels that brackets it, in either order.
double at_pressure(double x, const std::vector<double>& p, const std::vector<double>& y) {
  // Starting at 1 makes an empty or one-level column fall through to NaN. A level equal to x
  // matches as the end of a pair: for x = 700 in 850, 700, 500 the first pair is taken with
  // fraction 1, which gives y[1] exactly.
  for (std::size_t i = 1; i < p.size(); ++i) {
    if ((p[i - 1] >= x && x >= p[i]) || (p[i - 1] <= x && x <= p[i])) {
      return y[i - 1] + (y[i] - y[i - 1]) * (x - p[i - 1]) / (p[i] - p[i - 1]);
    }
  }
  return kNaN;
}

// The levels of one column for the 700-500 hPa lapse rate: pressure (hPa), virtual temperature
// (degC) and height.
struct LayerColumn {
  // The three vectors run in parallel, one entry per level in storage order. at_pressure accepts
  // either order, so nothing is reversed here.
  std::vector<double> p, tv, z;

  void load(const VolumeInputs& v, std::size_t cells, std::size_t c) {
    p.resize(v.nz);
    tv.resize(v.nz);
    z.resize(v.nz);
    for (std::size_t k = 0; k < v.nz; ++k) {
      const std::size_t at = c + k * cells;
      const double pk = v.pressure_pa[at] / 100.0;
      // The moisture goes to a dew point and back to a mixing ratio, so the virtual temperature
      // rests on the same vapour formulas as the dew point. Division by 1000 turns g/kg into
      // kg/kg.
      const double td = dewpoint_from_mixing_ratio(pk, v.qvapor_kgkg[at], 0.0);
      p[k] = pk;
      tv[k] = virtual_temperature_poly(v.temperature_c[at], mixing_ratio_gkg(pk, td) / 1000.0);
      z[k] = v.height_agl_m[at];
    }
  }

  double lapse_rate() const {
    const double depth_km = (at_pressure(500.0, p, z) - at_pressure(700.0, p, z)) / 1000.0;
    // Written as a negated test so that a NaN depth, from a level that is not bracketed, is caught
    // together with zero and negative depths. With 700 hPa at 3000 m and 5 degC and 500 hPa at
    // 5600 m and -12 degC, the depth is 2.6 km and the result 17 / 2.6, about 6.5 degC/km.
    if (!(depth_km > 0.0)) return kNaN;
    return (at_pressure(700.0, p, tv) - at_pressure(500.0, p, tv)) / depth_km;
  }
};

// Surface to 3 km: the ground at 0 m with the 2 m temperature, then the levels above it as
// stored.
double lapse_rate_0_3km(const VolumeInputs& v, const SurfaceInputs& s, std::size_t cells, std::size_t c) {
  const std::size_t nz = v.nz;
  // The last stored level is taken as the column top, so levels must run from the ground up. The
  // test for nz == 0 has to come first, because nz - 1 would wrap around.
  if (nz == 0 || v.height_agl_m[c + (nz - 1) * cells] < 3000.0) return kNaN;
  const double t_sfc = s.t2_k[c] - phys::kCelsius;
  double h0 = 0.0, t0 = t_sfc;
  for (std::size_t k = 0; k < nz; ++k) {
    const std::size_t at = c + k * cells;
    const double h1 = v.height_agl_m[at];
    // Skipping before h0 and t0 are updated keeps a level under the ground from becoming the lower
    // end of the 3 km bracket; the 2 m temperature at 0 m stays in that place until a real level
    // replaces it.
    if (below_ground(v.pressure_pa[at], h1, s.psfc_pa[c], 0.0)) continue;
    const double t1 = v.temperature_c[at];
    if (h0 <= 3000.0 && h1 >= 3000.0) {
      // Two levels at practically the same height take the lower one's temperature instead of
      // dividing by zero. Example: 20 degC at the surface, 2 degC at 2800 m and -1 degC at 3200 m
      // give fraction 0.5, 0.5 degC at 3 km and (20 - 0.5) / 3 = 6.5 degC/km.
      const double fraction = std::fabs(h1 - h0) < kMachineEpsilon ? 0.0 : (3000.0 - h0) / (h1 - h0);
      return (t_sfc - (t0 + (t1 - t0) * fraction)) / 3.0;
    }
    h0 = h1;
    t0 = t1;
  }
  return kNaN;
}

// Equilibrium moisture content (%) of dead fuel (Simard 1968) from relative humidity (%) and
// temperature (degF).
double equilibrium_moisture(double rh, double tf) {
  // The three fits do not join exactly: at 10 % and 70 degF this one gives about 2.44 and the next
  // about 2.79, so small steps at the limits are expected in the output.
  if (rh <= 10.0) return 0.03229 + 0.281073 * rh - 0.000578 * rh * tf;
  if (rh <= 50.0) return 2.22749 + 0.160107 * rh - 0.01478 * tf;
  return 21.0606 + 0.005565 * rh * rh - 0.00035 * rh * tf - 0.483199 * rh;
}

// The mean of the Fosberg fire-weather index (Fosberg 1978: wind in mph and the moisture damping
// of the equilibrium moisture content) and a hot-dry-windy term (vapour-pressure deficit times
// wind speed), each limited to 0..100.
double fire_weather(double t_c, double rh, double vpd_hpa, double wind_ms) {
  const double tf = t_c * 9.0 / 5.0 + 32.0;
  const double m = at_least_zero(equilibrium_moisture(limited(rh, 0.0, 100.0), tf) / 30.0);
  // Moisture damping as a cubic in m, falling from 1 at m = 0 to 0 at m = 1. A moisture content of
  // 6 % gives m = 0.2 and eta = 0.656.
  const double eta = 1.0 - 2.0 * m + 1.5 * m * m - 0.5 * m * m * m;
  const double mph = wind_ms * 2.2369362920544;
  const double fosberg = std::sqrt(mph * mph + 1.0) * eta * 10.0 / 3.0;
  const double hdw = vpd_hpa * wind_ms;
  // Each term is limited before averaging, so neither can add more than 50. At 8.94 m/s (20 mph),
  // eta = 0.656 and a deficit of 15 hPa, the Fosberg term is about 43.8 and the other 134 cut to
  // 100, which gives about 71.9.
  return limited(0.5 * limited(hdw, 0.0, 100.0) + 0.5 * limited(fosberg, 0.0, 100.0), 0.0, 100.0);
}

// The apparent temperature must stay the last of these: surface_thermo_at_points drops index
// kSurfaceFields - 1 and surface_thermo_single_field asks for that index alone.
constexpr std::size_t kSurfaceFields = 10;
using SurfacePoint = std::array<double, kSurfaceFields>;

// The ten surface values of one point, in the order of SurfaceThermoFields.
SurfacePoint surface_point(double psfc_pa, double t2_k, double q2_kgkg, double u10, double v10) {
  const double t = t2_k - phys::kCelsius;
  const double tk = t + phys::kCelsius;
  const double p = psfc_pa / 100.0;
  const double wind = std::sqrt(u10 * u10 + v10 * v10);
  const double td = dewpoint_from_mixing_ratio(p, q2_kgkg, 0.0);
  const double tdk = td + phys::kCelsius;
  const double es = saturation_vapor_pressure_exact(tk);
  const double e = saturation_vapor_pressure_exact(tdk);
  // Not limited to 100: a dew point above the temperature gives more than 100 %, while the deficit
  // and the dew-point depression stop at 0.
  const double rh = e / es * 100.0;
  const double vpd = at_least_zero(es - e);
  // The position in this list is the index that surface_grids looks up. The heat index is computed
  // in degF and converted back to degC.
  return {td,
          rh,
          theta_e_bolton_k(p, tk, tdk),
          wet_bulb_temperature(p, t, td),
          at_least_zero(t - td),
          vpd,
          fire_weather(t, rh, vpd, wind),
          (wind::heat_index_f(t * 9.0 / 5.0 + 32.0, rh) - 32.0) * 5.0 / 9.0,
          wind::wind_chill_c(t, wind),
          wind::compute_apparent_temperature(t, rh, wind)};
}

// The surface grids whose indices are listed, point by point on the pool.
template <std::size_t N>
std::expected<std::array<std::vector<double>, N>, CalcError> surface_grids(std::size_t nx, std::size_t ny,
                                                                           const SurfaceInputs& s,
                                                                           const std::array<std::size_t, N>& which) {
  VELMOR_TRY_VOID(check_surface(nx, ny, s));
  const std::size_t n = nx * ny;
  std::array<std::vector<double>, N> out;
  // Every grid gets its full size before the loop, so tasks store into fixed slots and need no
  // lock.
  for (auto& g : out) g.resize(n);
  detail::parallel_ranges(n, kSurfaceGrain, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) {
      // All ten values are computed whatever N is; asking for fewer fields saves memory, not the
      // arithmetic.
      const SurfacePoint v = surface_point(s.psfc_pa[c], s.t2_k[c], s.q2_kgkg[c], s.u10_ms[c], s.v10_ms[c]);
      for (std::size_t f = 0; f < N; ++f) out[f][c] = v[which[f]];
    }
  });
  return out;
}

// The indices 0 to N - 1, which select the leading N values of a SurfacePoint.
template <std::size_t N>
constexpr std::array<std::size_t, N> first_fields() {
  std::array<std::size_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = i;
  return out;
}

}  // namespace

std::expected<std::vector<double>, CalcError> compute_lifted_index(std::size_t nx, std::size_t ny,
                                                                   const VolumeInputs& volume,
                                                                   const SurfaceInputs& surface) {
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::VolumeOnly));
  VELMOR_TRY_VOID(check_surface(nx, ny, surface));
  return detail::surface_first_grid(volume, surface, nx * ny, 0.0, kColumnGrain,
                                    [](const detail::SurfaceFirstColumn& col, std::size_t) {
                                      // Relies on the column starting at the ground with its
                                      // highest pressure in front. The negated form also rejects
                                      // NaN at either end.
                                      if (!(col.p.front() >= 500.0 && col.p.back() <= 500.0)) return kNaN;
                                      return lifted_index_500(col.p, col.t, col.td);
                                    });
}

std::expected<std::vector<double>, CalcError> compute_lapse_rate_0_3km(std::size_t nx, std::size_t ny,
                                                                       const VolumeInputs& volume,
                                                                       const SurfaceInputs& surface) {
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::VolumeOnly));
  VELMOR_TRY_VOID(check_surface(nx, ny, surface));
  const std::size_t cells = nx * ny;
  std::vector<double> out(cells);
  detail::parallel_ranges(cells, kColumnGrain, [&](std::size_t c0, std::size_t c1) {
    for (std::size_t c = c0; c < c1; ++c) out[c] = lapse_rate_0_3km(volume, surface, cells, c);
  });
  return out;
}

std::expected<std::vector<double>, CalcError> compute_lapse_rate_700_500(std::size_t nx, std::size_t ny,
                                                                         const VolumeInputs& volume) {
  // LayerColumn reads pressure at c + k * cells, so a bare list of nz shared levels would not do
  // here.
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::VolumeOnly));
  const std::size_t cells = nx * ny;
  std::vector<double> out(cells);
  detail::parallel_ranges(cells, kColumnGrain, [&](std::size_t c0, std::size_t c1) {
    // One buffer per task: its vectors are reused from column to column and never shared between
    // threads.
    LayerColumn col;
    for (std::size_t c = c0; c < c1; ++c) {
      col.load(volume, cells, c);
      out[c] = col.lapse_rate();
    }
  });
  return out;
}

std::expected<SurfaceThermoFields, CalcError> fill_surface_thermo_fields(std::size_t nx, std::size_t ny,
                                                                         const SurfaceInputs& surface) {
  VELMOR_TRY(g, surface_grids(nx, ny, surface, first_fields<kSurfaceFields>()));
  // The inner braces fill the base struct with the first nine grids and g[9] the derived struct's
  // own member; moving avoids copying whole grids.
  return SurfaceThermoFields{{std::move(g[0]), std::move(g[1]), std::move(g[2]), std::move(g[3]), std::move(g[4]),
                              std::move(g[5]), std::move(g[6]), std::move(g[7]), std::move(g[8])},
                             std::move(g[9])};
}

std::expected<SurfaceThermoPointFields, CalcError> surface_thermo_at_points(std::size_t nx, std::size_t ny,
                                                                            const SurfaceInputs& surface) {
  VELMOR_TRY(g, surface_grids(nx, ny, surface, first_fields<kSurfaceFields - 1>()));
  return SurfaceThermoPointFields{std::move(g[0]), std::move(g[1]), std::move(g[2]), std::move(g[3]), std::move(g[4]),
                                  std::move(g[5]), std::move(g[6]), std::move(g[7]), std::move(g[8])};
}

std::expected<std::vector<double>, CalcError> surface_thermo_single_field(std::size_t nx, std::size_t ny,
                                                                          const SurfaceInputs& surface) {
  VELMOR_TRY(g, surface_grids(nx, ny, surface, std::array<std::size_t, 1>{kSurfaceFields - 1}));
  // g[0] is an element and not a local variable, so without the explicit move the grid would be
  // copied.
  return std::move(g[0]);
}

std::expected<std::vector<double>, CalcError> compute_temperature_advection(const AdvectionInputs& in) {
  VELMOR_TRY(n, grid_cells(in.nx, in.ny));
  VELMOR_TRY_VOID(check_length("temperature_2d", in.temperature_2d, n));
  VELMOR_TRY_VOID(check_length("u_2d_ms", in.u_2d_ms, n));
  VELMOR_TRY_VOID(check_length("v_2d_ms", in.v_2d_ms, n));
  // An empty dx_row_m means one x spacing for the whole grid. When it is given it needs exactly
  // one value per row, and dx_m is not read.
  if (!in.dx_row_m.empty()) {
    VELMOR_TRY_VOID(check_length("dx_row_m", in.dx_row_m, in.ny));
    return advection_rows(in.temperature_2d, in.u_2d_ms, in.v_2d_ms, in.nx, in.ny, in.dx_row_m, in.dy_m);
  }
  return advection(in.temperature_2d, in.u_2d_ms, in.v_2d_ms, in.nx, in.ny, in.dx_m, in.dy_m);
}

}  // namespace velmor::calc
