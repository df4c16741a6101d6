/*
 * Turns decoded bundles into what the kernels take: input records, single pressure levels and grid
 * spacings. Volumes are flat arrays with the level outermost, so point c of level k sits at k *
 * cells + c. A level is copied straight out when the bundle has it and otherwise interpolated
 * point by point between its neighbours. Both spacing functions average the same great-circle
 * distances through one filter that drops unusable ones. No state is kept between calls, but the
 * input records borrow their grids, so the caller must keep those alive.
 */
#include "velmor/products/derived/compute_inputs.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include "velmor/core/try.hpp"

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {
namespace {

constexpr double kEarthRadiusM = 6371000.0;
constexpr double kDegToRad = 0.017453292519943295;
// A level this close to the target (hPa, strictly) is the target level.
constexpr double kLevelTolerance = 0.25;

}  // namespace

BundleError missing_dependency_error(std::string_view name) {
  return BundleError::message(fmt::format("derived compute missing required dependency: {}", name));
}

std::expected<calc::VolumeInputs, BundleError> thermo_volume_inputs(
    const std::optional<std::vector<double>>& pressure_pa, const PressureFields& pressure,
    const std::optional<std::vector<double>>& height_agl, const std::optional<VolumeShape>& shape) {
  VELMOR_TRY(p, require_dependency(pressure_pa, "pressure volume for derived thermodynamics"));
  VELMOR_TRY(h, require_dependency(height_agl, "height_agl for derived thermodynamics"));
  VELMOR_TRY(s, require_dependency(shape, "volume shape for derived thermodynamics"));
  return calc::VolumeInputs{
      *p, pressure.temperature_c_3d, pressure.qvapor_kgkg_3d, *h, pressure.u_ms_3d, pressure.v_ms_3d, s->nz};
}

std::expected<calc::WindVolumeInputs, BundleError> wind_volume_inputs(
    const std::optional<VolumeShape>& shape, const PressureFields& pressure,
    const std::optional<std::vector<double>>& height_agl, calc::Field level_pressure_pa, calc::Field psfc_pa) {
  VELMOR_TRY(s, require_dependency(shape, "volume shape for wind diagnostics"));
  VELMOR_TRY(h, require_dependency(height_agl, "height_agl for wind diagnostics"));
  return calc::WindVolumeInputs{pressure.u_ms_3d,  pressure.v_ms_3d, *h, s->nx, s->ny, s->nz,
                                level_pressure_pa, psfc_pa};
}

// Returned by value: even the bundle's own volume is copied, and the caller owns the result.
std::vector<double> derived_pressure_volume(const PressureFields& pressure, std::size_t cells) {
  if (pressure.pressure_3d_pa) return *pressure.pressure_3d_pa;
  return broadcast_pressure_3d(pressure.pressure_levels_hpa, cells);
}

bool height_inputs_fit(const SurfaceFields& surface, const PressureFields& pressure, std::size_t cells) {
  const std::size_t nz = pressure.pressure_levels_hpa.size();
  // The test for zero cells comes before the division. Dividing, instead of multiplying nz by
  // cells, cannot overflow and counts whole levels: with 6 cells, 17 heights make 2 levels and
  // fail for nz = 3, while 18 pass.
  return surface.orog_m.size() >= cells && cells != 0 && pressure.gh_m_3d.size() / cells >= nz;
}

double interpolate_in_ln_p(std::span<const double> p3, std::span<const double> field, std::size_t levels,
                           std::size_t cells, std::size_t cell, double target_hpa, double ln_target) {
  for (std::size_t k = 0; k + 1 < levels; ++k) {
    const double pa = p3[k * cells + cell] / 100.0;
    const double pb = p3[(k + 1) * cells + cell] / 100.0;
    // Pressures are in hPa by now. A pair with a missing or non-positive pressure is skipped, not
    // bridged, so a target lying next to a bad level can end as NaN.
    if (!(std::isfinite(pa) && std::isfinite(pb) && pa > 0.0 && pb > 0.0)) continue;
    // Both directions are accepted, so levels may be stored from the ground up or from the top
    // down.
    if (!((pa >= target_hpa && target_hpa >= pb) || (pa <= target_hpa && target_hpa <= pb))) continue;
    const double va = field[k * cells + cell];
    const double vb = field[(k + 1) * cells + cell];
    const double la = std::log(pa);
    const double lb = std::log(pb);
    // Two levels at practically the same pressure would make the division below blow up, so their
    // mean is used.
    if (std::abs(lb - la) < 1e-12) return (va + vb) / 2.0;
    // With 10 at 800 hPa, 0 at 600 hPa and a target of 700, the weight is ln(700/800) /
    // ln(600/800), about 0.464, and the result about 5.36. Linear interpolation in pressure would
    // give 5.
    return va + (vb - va) * (ln_target - la) / (lb - la);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::vector<double>> pressure_level_slice(const PressureFields& pressure, std::span<const double> field,
                                                        double target_hpa, std::size_t cells) {
  const std::vector<double>& levels = pressure.pressure_levels_hpa;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // For a target of 700, a level of 700.2 matches and one of 700.25 does not. The negated form
    // also skips a NaN level.
    if (!(std::abs(levels[k] - target_hpa) < kLevelTolerance)) continue;
    // The division counts the whole blocks in the field, so block k is copied only if it is
    // complete.
    if (cells != 0 && field.size() / cells > k) {
      return std::vector<double>(field.begin() + k * cells, field.begin() + (k + 1) * cells);
    }
    break;  // a field without that block: later levels are not tried
  }
  const std::size_t nz = levels.size();
  if (!pressure.pressure_3d_pa || nz == 0) return std::nullopt;
  const std::vector<double>& p3 = *pressure.pressure_3d_pa;
  // Interpolation needs both volumes complete. A field found too short for its matching level
  // above fails here as well, so that case ends in nullopt.
  if (field.size() != cells * nz || p3.size() != field.size()) return std::nullopt;
  const double ln_target = std::log(target_hpa);
  std::vector<double> out(cells);
  // Each task writes its own range of cells and reads shared const data, so no locking is needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c < r.end(); ++c) {
      out[c] = interpolate_in_ln_p(p3, field, nz, cells, c, target_hpa, ln_target);
    }
  });
  return out;
}

// Longitudes need no normalising, because the sine of half the difference is squared: 179.9 to
// -179.9 gives the same distance as a step of 0.2 degrees. One degree of latitude comes to about
// 111195 m.
double haversine_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double p1 = lat1_deg * kDegToRad;
  const double p2 = lat2_deg * kDegToRad;
  const double dp = (lat2_deg - lat1_deg) * kDegToRad;
  const double dl = (lon2_deg - lon1_deg) * kDegToRad;
  const double sp = std::sin(dp / 2.0);
  const double sl = std::sin(dl / 2.0);
  const double a = sp * sp + std::cos(p1) * std::cos(p2) * sl * sl;
  return 2.0 * kEarthRadiusM * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

namespace {

// Repeated points (distance 0) and missing coordinates (NaN) are left out: 3000, NaN, 0 and 3010
// average to 3005 over a count of 2. Callers must test count before dividing.
struct Mean {
  double sum = 0.0;
  std::size_t count = 0;
  void add(double d) {
    if (std::isfinite(d) && d > 0.0) {
      sum += d;
      ++count;
    }
  }
};

bool coordinates_fit(const SurfaceFields& s) {
  const std::size_t n = s.nx * s.ny;
  return s.lat.size() >= n && s.lon.size() >= n;
}

}  // namespace

std::expected<std::pair<double, double>, calc::CalcError> mean_grid_spacing(const SurfaceFields& s) {
  const std::size_t nx = s.nx;
  const std::size_t ny = s.ny;
  if (nx < 2 || ny < 2) return std::unexpected(calc::CalcError::length_mismatch("grid_spacing", 4, nx * ny));
  // Coordinates shorter than the grid are refused by the caller; never read past them here.
  if (!coordinates_fit(s)) return std::unexpected(calc::CalcError::length_mismatch("grid_spacing", nx * ny, 0));
  Mean x, y;
  // Starting at i = 1 keeps pairs within one row, so the end of a row is never paired with the
  // start of the next. A grid of 3 x 2 gives 4 row pairs here and 3 column pairs below.
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 1; i < nx; ++i) {
      const std::size_t a = j * nx + i - 1;
      x.add(haversine_m(s.lat[a], s.lon[a], s.lat[a + 1], s.lon[a + 1]));
    }
  }
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t a = j * nx + i;
      y.add(haversine_m(s.lat[a], s.lon[a], s.lat[a + nx], s.lon[a + nx]));
    }
  }
  // Both directions need at least one usable distance; otherwise a mean would be 0 / 0.
  if (x.count == 0 || y.count == 0) return std::unexpected(calc::CalcError::length_mismatch("grid_spacing", 2, 0));
  return std::pair{x.sum / static_cast<double>(x.count), y.sum / static_cast<double>(y.count)};
}

std::vector<double> row_grid_spacing(const SurfaceFields& s) {
  // Prefilled with NaN, so the result has ny entries even when the coordinates are too short or a
  // row has no usable pair.
  std::vector<double> out(s.ny, std::numeric_limits<double>::quiet_NaN());
  if (!coordinates_fit(s)) return out;
  for (std::size_t j = 0; j < s.ny; ++j) {
    Mean x;
    for (std::size_t i = 1; i < s.nx; ++i) {
      const std::size_t a = j * s.nx + i - 1;
      x.add(haversine_m(s.lat[a], s.lon[a], s.lat[a + 1], s.lon[a + 1]));
    }
    if (x.count != 0) out[j] = x.sum / static_cast<double>(x.count);
  }
  return out;
}

// On such grids the east-west distance shrinks with the cosine of latitude: a step of 0.25 degrees
// is about 27.8 km at the equator and 13.9 km at 60 degrees, so one mean dx would not suit all
// rows. A grid without a projection counts as false.
bool rows_are_parallels(const SurfaceFields& s) {
  return s.projection && std::holds_alternative<core::LatitudeLongitudeProjection>(*s.projection);
}

}  // namespace velmor::products
