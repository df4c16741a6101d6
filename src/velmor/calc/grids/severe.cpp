/*
 * Turns model volumes and finished grids into severe-weather grids. The public functions check
 * their field lengths first and return the first error, so the later code can index the spans
 * without testing bounds. CAPE/CIN, shear and helicity are passed on to column kernels, while
 * downdraft CAPE runs a lambda over columns that start at the surface. The composites go through
 * pointwise, which applies small scalar formulas to each grid point; the fixed and effective forms
 * share those formulas and differ in the grids fed to them and in the CIN factor.
 */
#include "velmor/calc/grids/severe.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "velmor/calc/cape_grid.hpp"
#include "velmor/calc/grid_columns.hpp"
#include "velmor/calc/grids/surface_column.hpp"
#include "velmor/calc/thermo.hpp"
#include "velmor/core/try.hpp"

namespace velmor::calc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Passed through surface_first_grid to parallel_ranges as its grain, counted in columns.
constexpr std::size_t kDcapeGrain = 16;

using Named = std::pair<const char*, Field>;

// nx*ny after checking each field against it, in the order given.
std::expected<std::size_t, CalcError> check_fields(std::size_t nx, std::size_t ny,
                                                   std::initializer_list<Named> fields) {
  VELMOR_TRY(n, grid_cells(nx, ny));
  for (const auto& [name, f] : fields) VELMOR_TRY_VOID(check_length(name, f, n));
  return n;
}

// Checks the wind volume and, if either ground field is given, both of them. shear and helicity
// call it before their kernels and need just the error, not the returned count.
std::expected<std::size_t, CalcError> check_wind(const WindVolumeInputs& w) {
  VELMOR_TRY(n3, grid_volume(w.nx, w.ny, w.nz));
  for (const auto& [name, f] :
       {Named{"u_3d_ms", w.u_3d_ms}, Named{"v_3d_ms", w.v_3d_ms}, Named{"height_agl_3d_m", w.height_agl_3d_m}}) {
    VELMOR_TRY_VOID(check_length(name, f, n3));
  }
  // On a non-empty volume one ground field cannot come without the other: psfc_pa alone fails the
  // pressure check with length 0, and pressure_pa alone fails the psfc_pa check.
  if (!w.psfc_pa.empty() || !w.pressure_pa.empty()) {
    if (w.pressure_pa.size() != w.nz) VELMOR_TRY_VOID(check_length("pressure_pa", w.pressure_pa, n3));
    VELMOR_TRY_VOID(check_fields(w.nx, w.ny, {{"psfc_pa", w.psfc_pa}}));
  }
  return n3;
}

// Empty spans pass through as they are and make WindGround::known() false. The spans are borrowed,
// so the caller's arrays must outlive the kernel call.
WindGround ground_of(const WindVolumeInputs& w) { return {w.pressure_pa, w.psfc_pa}; }

std::expected<Grid, CalcError> shear(const WindVolumeInputs& w, double top_m) {
  VELMOR_TRY_VOID(check_wind(w));
  return bulk_shear_grid(w.u_3d_ms, w.v_3d_ms, w.height_agl_3d_m, w.nx, w.ny, w.nz, 0.0, top_m, ground_of(w));
}

std::expected<Grid, CalcError> helicity(const WindVolumeInputs& w, Field lat_deg, double depth_m) {
  VELMOR_TRY_VOID(check_wind(w));
  // Latitude is one value per column, so it is held against nx*ny, not the volume.
  VELMOR_TRY_VOID(check_fields(w.nx, w.ny, {{"lat_deg", lat_deg}}));
  return srh_grid(w.u_3d_ms, w.v_3d_ms, w.height_agl_3d_m, lat_deg, w.nx, w.ny, w.nz, depth_m, ground_of(w));
}

// The terms of the composites. max(x, 0) counts NaN as 0; the bounded terms pass NaN on.
double at_least_zero(double x) { return x > 0.0 ? x : 0.0; }

// The term jumps at the lower limit: 9.9 m/s gives 0, but exactly 10 m/s gives 0.5. At 20 m/s it
// reaches 1 without a step. NaN fails both tests and comes out of the division as NaN.
double scp_shear_term(double bwd_ms) {
  if (bwd_ms > 20.0) return 1.0;
  if (bwd_ms < 10.0) return 0.0;
  return bwd_ms / 20.0;
}

// An LCL of 1250 m gives (2000 - 1250)/1000 = 0.75. The line meets both limits without a step.
double stp_lcl_term(double lcl_m) {
  if (lcl_m >= 2000.0) return 0.0;
  if (lcl_m <= 1000.0) return 1.0;
  return (2000.0 - lcl_m) / 1000.0;
}

// Shear of exactly 12.5 m/s gives 0.625, anything less gives 0. The cap of 1.5 equals 30/20, so
// the upper end is continuous.
double stp_shear_term(double shear_ms) {
  if (shear_ms < 12.5) return 0.0;
  if (shear_ms >= 30.0) return 1.5;
  return shear_ms / 20.0;
}

double stp_cin_term(double cin_jkg) {
  // CIN is negative here: -50 J/kg or weaker gives 1, -125 gives 0.5, and -200 or stronger gives
  // 0. NaN returns before std::clamp, which expects values that can be ordered.
  const double k = (cin_jkg + 200.0) / 150.0;
  return std::isnan(k) ? k : std::clamp(k, 0.0, 1.0);
}

// CAPE 2000, helicity 150 and 15 m/s give 3 * 2 * 0.75 = 4.5. Flooring each factor separately
// keeps two negative inputs from multiplying to a positive index. A NaN CAPE or helicity yields 0,
// unless the wind difference is NaN too, since 0 * NaN is NaN.
double scp(double cape, double srh, double bwd) {
  return (at_least_zero(srh / 50.0) * at_least_zero(cape / 1000.0)) * scp_shear_term(bwd);
}

// CAPE 3000, LCL 1500 m, helicity 300 and shear 20 m/s give 2 * 0.5 * 2 * 1 = 2. A NaN LCL or
// shear makes the result NaN even where CAPE is 0.
double stp_fixed(double cape, double lcl, double srh, double shear_ms) {
  return ((at_least_zero(cape / 1500.0) * stp_lcl_term(lcl)) * at_least_zero(srh / 150.0)) * stp_shear_term(shear_ms);
}

// No floor and no cap, so NaN in either input carries through. CAPE 1600 with helicity 200 gives
// 2.
double ehi(double cape, double srh) { return cape * srh / 160000.0; }

// f reads its spans by index without a bounds test, so n must be the count returned by
// check_fields.
template <class PerPoint>
Grid pointwise(std::size_t n, PerPoint&& f) {
  Grid out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = f(i);
  return out;
}

}  // namespace

std::expected<CapeCinGrids, CalcError> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& volume,
                                                        const SurfaceInputs& surface, std::string_view parcel_kind,
                                                        std::optional<double> cap_height_m) {
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::SharedOrVolume));
  VELMOR_TRY_VOID(check_surface(nx, ny, surface));
  const CapeGridInputs in{nx,
                          ny,
                          volume.nz,
                          volume.pressure_pa,
                          volume.temperature_c,
                          volume.qvapor_kgkg,
                          volume.height_agl_m,
                          surface.psfc_pa,
                          surface.t2_k,
                          surface.q2_kgkg};
  // The grid routine takes a list of parcel kinds; one kind goes in, and the front entry of the
  // result is moved out.
  const CapeParcelKind kinds[] = {cape_parcel_kind(parcel_kind)};
  return std::move(cape_cin_grids(in, kinds, cap_height_m).front());
}

std::expected<Grid, CalcError> compute_dcape(std::size_t nx, std::size_t ny, const VolumeInputs& volume,
                                             const SurfaceInputs& surface) {
  // A shared level list is refused here because SurfaceFirstColumn::load reads the pressure at c +
  // k*cells, one value per point.
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::VolumeOnly));
  VELMOR_TRY_VOID(check_surface(nx, ny, surface));
  return detail::surface_first_grid(
      volume, surface, nx * ny, 0.0, kDcapeGrain, [](const detail::SurfaceFirstColumn& col, std::size_t) {
        // The surface is entry 0, so at least two levels above ground are needed.
        if (col.p.size() < 3) return kNaN;
        // Levels below ground were dropped while loading and cannot spoil the column, but a level
        // with NaN pressure can be kept, and this loop catches it.
        for (std::size_t i = 0; i < col.p.size(); ++i) {
          if (!std::isfinite(col.p[i]) || !std::isfinite(col.t[i]) || !std::isfinite(col.td[i])) {
            return kNaN;
          }
        }
        return dcape_profile(col.p, col.t, col.td);
      });
}

std::expected<Grid, CalcError> compute_bulk_shear_0_1km(const WindVolumeInputs& wind) { return shear(wind, 1000.0); }
std::expected<Grid, CalcError> compute_bulk_shear_0_6km(const WindVolumeInputs& wind) { return shear(wind, 6000.0); }

std::expected<Grid, CalcError> compute_srh_0_1km(const WindVolumeInputs& wind, Field lat_deg) {
  return helicity(wind, lat_deg, 1000.0);
}

std::expected<Grid, CalcError> compute_srh_0_3km(const WindVolumeInputs& wind, Field lat_deg) {
  return helicity(wind, lat_deg, 3000.0);
}

std::expected<Grid, CalcError> compute_ehi(std::size_t nx, std::size_t ny, Field cape_jkg, Field srh) {
  VELMOR_TRY(n, check_fields(nx, ny, {{"cape_jkg", cape_jkg}, {"srh", srh}}));
  return pointwise(n, [&](std::size_t i) { return ehi(cape_jkg[i], srh[i]); });
}

std::expected<ScpEhiGrids, CalcError> compute_scp_and_ehi(const ScpEhiInputs& in) {
  VELMOR_TRY(n, check_fields(in.nx, in.ny,
                             {{"scp_cape_jkg", in.scp_cape_jkg},
                              {"scp_srh_m2s2", in.scp_srh_m2s2},
                              {"scp_bulk_wind_difference_ms", in.scp_bulk_wind_difference_ms},
                              {"ehi_cape_jkg", in.ehi_cape_jkg},
                              {"ehi_srh_m2s2", in.ehi_srh_m2s2}}));
  // All five fields were checked above, so an error in the EHI pair also withholds the SCP grid.
  return ScpEhiGrids{pointwise(n,
                               [&](std::size_t i) {
                                 return scp(in.scp_cape_jkg[i], in.scp_srh_m2s2[i], in.scp_bulk_wind_difference_ms[i]);
                               }),
                     pointwise(n, [&](std::size_t i) { return ehi(in.ehi_cape_jkg[i], in.ehi_srh_m2s2[i]); })};
}

std::expected<Grid, CalcError> compute_scp_effective(const ScpEffectiveInputs& in) {
  VELMOR_TRY(n, check_fields(in.nx, in.ny,
                             {{"mucape_jkg", in.mucape_jkg},
                              {"effective_srh_m2s2", in.effective_srh_m2s2},
                              {"effective_bulk_wind_difference_ms", in.effective_bulk_wind_difference_ms}}));
  return pointwise(n, [&](std::size_t i) {
    return scp(in.mucape_jkg[i], in.effective_srh_m2s2[i], in.effective_bulk_wind_difference_ms[i]);
  });
}

std::expected<Grid, CalcError> compute_stp_fixed(const StpFixedInputs& in) {
  VELMOR_TRY(n, check_fields(in.nx, in.ny,
                             {{"sbcape_jkg", in.sbcape_jkg},
                              {"lcl_m", in.lcl_m},
                              {"srh_1km_m2s2", in.srh_1km_m2s2},
                              {"shear_6km_ms", in.shear_6km_ms}}));
  return pointwise(n, [&](std::size_t i) {
    return stp_fixed(in.sbcape_jkg[i], in.lcl_m[i], in.srh_1km_m2s2[i], in.shear_6km_ms[i]);
  });
}

std::expected<Grid, CalcError> compute_stp_effective(const StpEffectiveInputs& in) {
  VELMOR_TRY(n, check_fields(in.nx, in.ny,
                             {{"mlcape_jkg", in.mlcape_jkg},
                              {"mlcin_jkg", in.mlcin_jkg},
                              {"ml_lcl_m", in.ml_lcl_m},
                              {"effective_srh_m2s2", in.effective_srh_m2s2},
                              {"effective_bulk_wind_difference_ms", in.effective_bulk_wind_difference_ms}}));
  return pointwise(n, [&](std::size_t i) {
    // The CIN factor multiplies from outside, so NaN in mlcin_jkg gives NaN even where the rest is
    // 0.
    return stp_cin_term(in.mlcin_jkg[i]) * stp_fixed(in.mlcape_jkg[i], in.ml_lcl_m[i], in.effective_srh_m2s2[i],
                                                     in.effective_bulk_wind_difference_ms[i]);
  });
}

}  // namespace velmor::calc
