/*
 * Checks the sizes of borrowed fields and, once they agree, hands a whole volume to the ECAPE grid
 * code. Grid products are formed with overflow detection, and the length checks compare fields
 * against those products, stopping at the first mismatch. The ECAPE entry point checks the volume,
 * then the surface, and only then packs spans and options for the call, so a wrong length is
 * reported before any column is computed. No state is kept between calls.
 */
#include "velmor/calc/grids/gridded.hpp"

#include <algorithm>

#include "velmor/core/try.hpp"

namespace velmor::calc {

std::expected<std::size_t, CalcError> grid_cells(std::size_t nx, std::size_t ny) {
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nx, ny, &cells))
    return std::unexpected(CalcError::invalid_config("grid", "nx*ny overflows"));
  return cells;
}

std::expected<std::size_t, CalcError> grid_volume(std::size_t nx, std::size_t ny, std::size_t nz) {
  std::size_t volume = 0;
  // The first product needs its own test: with a 64-bit size_t, nx = ny = 2^32 wraps to 0, and
  // 0*nz would then pass as a valid volume.
  if (__builtin_mul_overflow(nx, ny, &volume) || __builtin_mul_overflow(volume, nz, &volume)) {
    return std::unexpected(CalcError::invalid_config("grid", "nx*ny*nz overflows"));
  }
  return volume;
}

std::expected<void, CalcError> check_length(const char* name, Field field, std::size_t expected) {
  if (field.size() != expected) return std::unexpected(CalcError::length_mismatch(name, expected, field.size()));
  return {};
}

std::expected<void, CalcError> check_volume(std::size_t nx, std::size_t ny, const VolumeInputs& v,
                                            PressureLevels pressure) {
  const auto n3 = grid_volume(nx, ny, v.nz);
  if (!n3) return std::unexpected(n3.error());
  // On a 200 x 100 x 40 grid a shared list has 40 values and a full field 800000. SharedOrVolume
  // accepts either, VolumeOnly just the second.
  const bool shared = pressure == PressureLevels::SharedOrVolume && v.pressure_pa.size() == v.nz;
  if (!shared) VELMOR_TRY_VOID(check_length("pressure_pa", v.pressure_pa, *n3));
  const std::pair<const char*, Field> fields[] = {{"temperature_c", v.temperature_c},
                                                  {"qvapor_kgkg", v.qvapor_kgkg},
                                                  {"height_agl_m", v.height_agl_m},
                                                  {"u_ms", v.u_ms},
                                                  {"v_ms", v.v_ms}};
  for (const auto& [name, f] : fields) VELMOR_TRY_VOID(check_length(name, f, *n3));
  return {};
}

std::expected<void, CalcError> check_surface(std::size_t nx, std::size_t ny, const SurfaceInputs& s) {
  VELMOR_TRY(n2, grid_cells(nx, ny));
  const std::pair<const char*, Field> fields[] = {
      {"psfc_pa", s.psfc_pa}, {"t2_k", s.t2_k}, {"q2_kgkg", s.q2_kgkg}, {"u10_ms", s.u10_ms}, {"v10_ms", s.v10_ms}};
  for (const auto& [name, f] : fields) VELMOR_TRY_VOID(check_length(name, f, n2));
  return {};
}

std::expected<EcapeGridResult, CalcError> check_and_run_ecape_volume(std::size_t nx, std::size_t ny,
                                                                     const VolumeInputs& volume,
                                                                     const SurfaceInputs& surface,
                                                                     const EcapeVolumeOptions& options) {
  VELMOR_TRY_VOID(check_volume(nx, ny, volume, PressureLevels::SharedOrVolume));
  VELMOR_TRY_VOID(check_surface(nx, ny, surface));
  // The initialiser is positional and its fields all come from the type Field, so two swapped
  // entries would still compile. Keep the order in step with EcapeGridInputs.
  const EcapeGridInputs in{volume.pressure_pa,
                           volume.temperature_c,
                           volume.qvapor_kgkg,
                           volume.height_agl_m,
                           volume.u_ms,
                           volume.v_ms,
                           surface.psfc_pa,
                           surface.t2_k,
                           surface.q2_kgkg,
                           surface.u10_ms,
                           surface.v10_ms,
                           nx,
                           ny,
                           volume.nz};
  EcapeGridOptions o;
  o.storm_motion_type = options.storm_motion_type;
  o.entrainment_rate = options.entrainment_rate;
  o.pseudoadiabatic = options.pseudoadiabatic;
  // Without a given motion, storm_u and storm_v keep the defaults of EcapeGridOptions.
  if (options.storm_motion) {
    o.storm_u = options.storm_motion->first;
    o.storm_v = options.storm_motion->second;
  }
  // check_volume has already limited the pressure to nz or nx*ny*nz values, so this one comparison
  // is enough to choose the call.
  auto result = volume.pressure_pa.size() == volume.nz ? ecape_grid_with_levels(in, o) : ecape_grid(in, o);
  if (!result) return std::unexpected(CalcError::tolvane(std::move(result.error())));
  return std::move(*result);
}

std::size_t count_flagged_points(const EcapeGridResult& result) {
  std::size_t n = 0;
  // Pointers keep the list from copying the three grid bundles. A column flagged in two masks adds
  // 2.
  for (const wind::EcapeParcelGrids* g : {&result.surface_based, &result.mixed_layer, &result.most_unstable}) {
    n += static_cast<std::size_t>(
        std::count_if(g->failed.begin(), g->failed.end(), [](std::uint8_t f) { return f != 0; }));
  }
  return n;
}

}  // namespace velmor::calc
