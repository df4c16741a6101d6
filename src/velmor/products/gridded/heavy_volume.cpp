/*
 * Cuts a surface and pressure bundle pair to a map frame and derives the height and pressure
 * coordinates of a pair. The window is found from projected coordinates, then applied to the
 * surface fields, then to the pressure volumes, and the 32-bit grid is built last from the cropped
 * coordinates. Two tables of member pointers drive both the length checks and the copying of most
 * volumes. height_agl_volume is a separate step that takes a cropped or an uncropped pair, and no
 * state is kept between calls.
 */
#include "velmor/products/gridded/heavy_volume.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "velmor/calc/error.hpp"
#include "velmor/core/try.hpp"

namespace velmor::products {
namespace {

using Values = std::vector<double>;

// A present optional volume and its key, in the order their lengths are checked.
struct OptionalVolume {
  const char* key;
  std::optional<Values> PressureFields::*member;
};
// A volume added to PressureFields needs a row in one of these tables; without it the cropped
// bundle would lack the field and no error would say so. Row order decides which of several wrong
// lengths is reported.
constexpr OptionalVolume kOptionalVolumes[] = {
    {"omega_pa_s_3d", &PressureFields::omega_pa_s_3d},
    {"absolute_vorticity_s_3d", &PressureFields::absolute_vorticity_s_3d},
    {"cloud_liquid_kgkg_3d", &PressureFields::cloud_liquid_kgkg_3d},
    {"cloud_ice_kgkg_3d", &PressureFields::cloud_ice_kgkg_3d},
    {"rain_kgkg_3d", &PressureFields::rain_kgkg_3d},
    {"snow_kgkg_3d", &PressureFields::snow_kgkg_3d},
    {"graupel_kgkg_3d", &PressureFields::graupel_kgkg_3d},
};

struct RequiredVolume {
  const char* key;
  Values PressureFields::*member;
};
constexpr RequiredVolume kRequiredVolumes[] = {
    {"temperature_c_3d", &PressureFields::temperature_c_3d},
    {"qvapor_kgkg_3d", &PressureFields::qvapor_kgkg_3d},
    {"u_ms_3d", &PressureFields::u_ms_3d},
    {"v_ms_3d", &PressureFields::v_ms_3d},
    {"gh_m_3d", &PressureFields::gh_m_3d},
};

BundleError length_error(std::string_view key, std::size_t actual, std::uint64_t expected) {
  return BundleError::message(
      fmt::format("pressure field {} length {} did not match expected source volume length {}", key, actual, expected));
}

// Fields are named one by one, so a new member of SurfaceFields has to be added here to survive a
// crop. The first crop that fails ends the function with its error.
std::expected<SurfaceFields, BundleError> crop_surface(const SurfaceFields& s, const CropWindow& w) {
  const std::size_t nx = s.nx;
  const auto crop = [&](const Values& field) { return crop_field_2d(field, nx, w); };
  const auto crop_optional =
      [&](const std::optional<Values>& field) -> std::expected<std::optional<Values>, BundleError> {
    // An absent field stays absent in the crop and is no error.
    if (!field) return std::optional<Values>();
    VELMOR_TRY(cut, crop(*field));
    return std::optional<Values>(std::move(cut));
  };
  SurfaceFields out;
  VELMOR_TRY_ASSIGN(out.lat, crop(s.lat));
  VELMOR_TRY_ASSIGN(out.lon, crop(s.lon));
  VELMOR_TRY_ASSIGN(out.psfc_pa, crop(s.psfc_pa));
  VELMOR_TRY_ASSIGN(out.orog_m, crop(s.orog_m));
  VELMOR_TRY_ASSIGN(out.t2_k, crop(s.t2_k));
  VELMOR_TRY_ASSIGN(out.q2_kgkg, crop(s.q2_kgkg));
  VELMOR_TRY_ASSIGN(out.u10_ms, crop(s.u10_ms));
  VELMOR_TRY_ASSIGN(out.v10_ms, crop(s.v10_ms));
  VELMOR_TRY_ASSIGN(out.sbcape_jkg, crop_optional(s.sbcape_jkg));
  VELMOR_TRY_ASSIGN(out.mlcape_jkg, crop_optional(s.mlcape_jkg));
  VELMOR_TRY_ASSIGN(out.mucape_jkg, crop_optional(s.mucape_jkg));
  VELMOR_TRY_ASSIGN(out.pblh_m, crop_optional(s.pblh_m));
  out.projection = s.projection;
  out.grid_relative_winds = s.grid_relative_winds;
  // Has to travel with orog_m: height_agl_from_geopotential picks its ground reference by this
  // flag.
  out.orog_missing = s.orog_missing;
  out.nx = w.width();
  out.ny = w.height();
  return out;
}

}  // namespace

// The window is the bounding box of the inside points, so it can also hold points outside the
// extent. On a 10 × 8 grid with inside points in columns 4 to 6 and rows 2 to 3, a margin of 1
// gives columns 3 .. 7 (x_end 8) and rows 1 .. 4 (y_end 5).
std::expected<CropOutcome, BundleError> projected_crop_window(std::uint64_t nx, std::uint64_t ny,
                                                              std::span<const double> x, std::span<const double> y,
                                                              const ProjectedExtent& e, std::uint64_t margin) {
  // In 128 bits the product cannot wrap round to a small array size. Once it equals x.size(), the
  // index row * nx + col below fits in 64 bits too.
  const unsigned __int128 points = static_cast<unsigned __int128>(nx) * ny;
  if (x.size() != points || y.size() != points) {
    return std::unexpected(BundleError::message("projected crop inputs did not match surface grid size"));
  }
  if (nx == 0 || ny == 0) return CropEmpty{};
  // The minima start past the last index and the maxima at 0, so they mean something only once a
  // point has set `any`.
  std::uint64_t min_col = nx, max_col = 0, min_row = ny, max_row = 0;
  bool any = false;
  for (std::uint64_t row = 0; row < ny; ++row) {
    for (std::uint64_t col = 0; col < nx; ++col) {
      const double px = x[row * nx + col];
      const double py = y[row * nx + col];
      // Comparisons with NaN are false, so a NaN coordinate is never inside.
      if (!(e.x_min <= px && px <= e.x_max && e.y_min <= py && py <= e.y_max)) continue;
      any = true;
      min_col = std::min(min_col, col);
      max_col = std::max(max_col, col);
      min_row = std::min(min_row, row);
      max_row = std::max(max_row, row);
    }
  }
  if (!any) return CropEmpty{};
  // Sums in 128 bits: a margin near the top of 64 bits must not wrap.
  using Wide = unsigned __int128;
  // All four edges must be reached. With columns 1 to 8 of 10 and a margin of 1, 1 ≤ 1 and 8 + 1 +
  // 1 ≥ 10 hold, so the columns are full; the rows must pass as well.
  if (min_row <= margin && min_col <= margin && Wide(max_row) + margin + 1 >= ny && Wide(max_col) + margin + 1 >= nx) {
    return CropFullGrid{};
  }
  // The starts are compared before subtracting because unsigned values would wrap below 0. The
  // ends are exclusive, hence the + 1, and the window always holds at least one point.
  return CropWindow{
      .x_start = min_col > margin ? min_col - margin : 0,
      .x_end = static_cast<std::uint64_t>(std::min<Wide>(Wide(max_col) + margin + 1, nx)),
      .y_start = min_row > margin ? min_row - margin : 0,
      .y_end = static_cast<std::uint64_t>(std::min<Wide>(Wide(max_row) + margin + 1, ny)),
  };
}

std::expected<std::optional<HeavyCrop>, BundleError> crop_heavy_volume(
    const SurfaceFields& surface, const PressureFields& pressure, std::span<const double> x, std::span<const double> y,
    const ProjectedExtent& extent, std::uint64_t margin) {
  VELMOR_TRY(outcome, projected_crop_window(surface.nx, surface.ny, x, y, extent, margin));
  return crop_heavy_volume(surface, pressure, outcome);
}

std::expected<std::optional<HeavyCrop>, BundleError> crop_heavy_volume(const SurfaceFields& surface,
                                                                       const PressureFields& pressure,
                                                                       const CropOutcome& outcome) {
  if (std::holds_alternative<CropEmpty>(outcome)) {
    return std::unexpected(BundleError::message("requested projected crop produced an empty heavy-compute domain"));
  }
  // Success without a value: nothing is copied, and the caller goes on with its own bundles.
  if (std::holds_alternative<CropFullGrid>(outcome)) return std::optional<HeavyCrop>();
  const CropWindow& window = std::get<CropWindow>(outcome);

  VELMOR_TRY(cropped_surface, crop_surface(surface, window));

  const std::uint64_t nz = pressure.pressure_levels_hpa.size();
  std::uint64_t points = 0;
  std::uint64_t expected = 0;
  // The builtin returns true on overflow. The level count comes from pressure_levels_hpa, so a
  // volume that disagrees with the level list fails the checks below.
  if (__builtin_mul_overflow(surface.nx, surface.ny, &points) || __builtin_mul_overflow(points, nz, &expected)) {
    return std::unexpected(BundleError::message("pressure crop expected length overflowed"));
  }
  if (pressure.pressure_3d_pa && pressure.pressure_3d_pa->size() != expected) {
    return std::unexpected(length_error("pressure_3d_pa", pressure.pressure_3d_pa->size(), expected));
  }
  for (const RequiredVolume& v : kRequiredVolumes) {
    const Values& field = pressure.*v.member;
    if (field.size() != expected) return std::unexpected(length_error(v.key, field.size(), expected));
  }
  for (const OptionalVolume& v : kOptionalVolumes) {
    const std::optional<Values>& field = pressure.*v.member;
    if (field && field->size() != expected) return std::unexpected(length_error(v.key, field->size(), expected));
  }

  const auto crop = [&](const Values& volume) { return crop_volume_3d(volume, surface.nx, surface.ny, nz, window); };
  PressureFields out;
  // Copied whole, since the crop cuts columns and rows but no levels.
  out.pressure_levels_hpa = pressure.pressure_levels_hpa;
  if (pressure.pressure_3d_pa) {
    VELMOR_TRY(cut, crop(*pressure.pressure_3d_pa));
    out.pressure_3d_pa = std::move(cut);
  }
  for (const RequiredVolume& v : kRequiredVolumes) {
    VELMOR_TRY_ASSIGN(out.*v.member, crop(pressure.*v.member));
  }
  for (const OptionalVolume& v : kOptionalVolumes) {
    if (const std::optional<Values>& field = pressure.*v.member) {
      VELMOR_TRY(cut, crop(*field));
      out.*v.member = std::move(cut);
    }
  }
  // Must come before the return below, which moves cropped_surface away. A window without width or
  // height, if handed in directly, is refused here as InvalidGridShape.
  VELMOR_TRY(grid,
             to_f32_grid_arrays(cropped_surface.lat, cropped_surface.lon, cropped_surface.nx, cropped_surface.ny));
  return std::optional<HeavyCrop>(HeavyCrop{std::move(cropped_surface), std::move(out), std::move(grid)});
}

// Three passes: a ground reference per column, the clamped difference, then the minimum rise. With
// orography missing, a column of 120, 120.4 and 800 m has reference 120, differences 0, 0.4 and
// 680, and final heights 0, 1 and 680.
std::vector<double> height_agl_from_geopotential(const SurfaceFields& surface, const PressureFields& pressure,
                                                 std::uint64_t nx, std::uint64_t ny, std::uint64_t /*vol_nx*/,
                                                 std::uint64_t /*vol_ny*/, std::uint64_t vol_nz) {
  const std::size_t n = nx * ny;
  const Values& gh = pressure.gh_m_3d;
  Values reference(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (!surface.orog_missing) {
      reference[j] = surface.orog_m[j];
      continue;
    }
    // A column of nothing but NaN leaves this at infinity, which the isfinite test below turns
    // into a reference of 0.
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < vol_nz; ++k) {
      const double h = gh[k * n + j];
      if (h < lowest) lowest = h;  // NaN never replaces the running minimum
    }
    reference[j] = std::isfinite(lowest) ? lowest : 0.0;
  }
  Values height(gh.size());
  for (std::size_t i = 0; i < gh.size(); ++i) {
    // i % n recovers the column from the level-major index: with n = 12, i = 29 is level 2, point
    // 5. This is why n must not be 0.
    const double d = gh[i] - reference[i % n];
    height[i] = d > 0 ? d : 0.0;  // a NaN difference gives 0 too
  }
  // Levels go upward because each floor reads the already raised level beneath it: 0, 0, 0 becomes
  // 0, 1, 2. A NaN level, set to 0 above, lands 1 m over its lower neighbour. Bundles ordered from
  // the top down would have their lower levels pushed above the higher ones.
  for (std::size_t k = 1; k < vol_nz; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      const double below = height[(k - 1) * n + j] + 1.0;
      double& h = height[k * n + j];
      if (h < below) h = below;
    }
  }
  return height;
}

std::expected<HeightAglVolume, BundleError> height_agl_volume(const SurfaceFields& surface,
                                                              const PressureFields& pressure, bool want_pressure_3d) {
  // These two checks establish the nonzero point count that height_agl_from_geopotential relies
  // on.
  if (surface.nx == 0 || surface.ny == 0) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(surface.nx, surface.ny)));
  }
  if (pressure.pressure_levels_hpa.empty()) {
    return std::unexpected(BundleError::calc(calc::CalcError::length_mismatch("nz", 1, 0)));
  }
  HeightAglVolume v;
  v.nx = v.vol_nx = surface.nx;
  v.ny = v.vol_ny = surface.ny;
  v.vol_nz = pressure.pressure_levels_hpa.size();
  v.pressure_levels_pa.reserve(v.vol_nz);
  for (double hpa : pressure.pressure_levels_hpa) v.pressure_levels_pa.push_back(hpa * 100.0);
  const auto t0 = std::chrono::steady_clock::now();
  v.height_agl_m_3d = height_agl_from_geopotential(surface, pressure, v.nx, v.ny, v.vol_nx, v.vol_ny, v.vol_nz);
  v.prepare_height_agl_ms = core::elapsed_ms(t0);
  if (want_pressure_3d) {
    const auto t1 = std::chrono::steady_clock::now();
    // The broadcast multiplies by 100 itself, so it takes the hPa levels; passing
    // pressure_levels_pa would scale twice.
    v.pressure_3d_pa = pressure.pressure_3d_pa ? *pressure.pressure_3d_pa
                                               : broadcast_pressure_3d(pressure.pressure_levels_hpa, v.nx * v.ny);
    v.broadcast_pressure_ms = core::elapsed_ms(t1);
    v.pressure_3d_bytes = 8 * v.pressure_3d_pa->size();
  }
  return v;
}

BundleFetchSummary bundle_key_for_request(std::string_view planned_product, core::AnalysisKind kind,
                                          core::AnalysisKind planned_kind, const io::FetchRequest& request,
                                          const io::FetchedBytes& fetched) {
  // Without an override both sources are equal, so a difference between them means that the
  // override was not the source that served the bytes.
  return {
      .planned_product = std::string(planned_product),
      .resolved_native_product = std::string(planned_product),
      .fetched_product = request.request.product,
      .resolved_url = fetched.resolved_url,
      .kind = kind,
      .planned_kind = planned_kind,
      .requested_source = request.source_override.value_or(fetched.resolved_source),
      .resolved_source = fetched.resolved_source,
  };
}

}  // namespace velmor::products
