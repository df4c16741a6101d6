#pragma once
// What every gridded calculation shares: the borrowed model volume and surface fields of one
// forecast hour, their length checks (made before anything is allocated or computed, the first
// wrong field reported), the ECAPE run over a whole volume and the count of its failed columns.
//
// Layout: column c of an nx*ny grid is point (c mod nx, c div nx); level k of a 3-D field lies at
// c + k*nx*ny, level 0 the lowest unless a calculation says it detects the order. Units: pressure
// Pa, level temperature degC, 2 m temperature K, mixing ratios kg/kg, heights m above ground,
// winds m/s. The names of the fields are the names length errors report.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "velmor/calc/error.hpp"
#include "velmor/calc/grids/ecape_grid.hpp"

namespace velmor::calc {

using Field = std::span<const double>;

struct VolumeInputs {
  Field pressure_pa;  // nz (one pressure per level) or nx*ny*nz
  Field temperature_c;
  Field qvapor_kgkg;
  Field height_agl_m;
  Field u_ms;
  Field v_ms;
  std::size_t nz = 0;
};

struct SurfaceInputs {
  Field psfc_pa;
  Field t2_k;
  Field q2_kgkg;
  Field u10_ms;
  Field v10_ms;
};

// Whether a calculation takes the pressure as one list of nz levels as well as per grid point.
enum class PressureLevels : bool { VolumeOnly, SharedOrVolume };

// nx*ny, or InvalidConfig when the grid cannot be addressed.
std::expected<std::size_t, CalcError> grid_cells(std::size_t nx, std::size_t ny);
// nx*ny*nz, or InvalidConfig likewise.
std::expected<std::size_t, CalcError> grid_volume(std::size_t nx, std::size_t ny, std::size_t nz);

// LengthMismatch for `name` unless the field has `expected` values.
std::expected<void, CalcError> check_length(const char* name, Field field, std::size_t expected);
// The volume in field order (pressure, temperature, humidity, height, u, v). A pressure of the
// wrong length is reported against nx*ny*nz, also where nz values would do.
std::expected<void, CalcError> check_volume(std::size_t nx, std::size_t ny, const VolumeInputs& v,
                                            PressureLevels pressure);
std::expected<void, CalcError> check_surface(std::size_t nx, std::size_t ny, const SurfaceInputs& s);

struct EcapeVolumeOptions {
  std::optional<double> entrainment_rate;                 // 1/m; absent: each column derives its own
  std::optional<std::pair<double, double>> storm_motion;  // (u, v) m/s for every column
  std::string_view storm_motion_type = "right_moving";    // where storm_motion is absent
  std::optional<bool> pseudoadiabatic;
};

// ECAPE of every column: the level-list road when the pressure has exactly nz values (so also a
// single column), else one pressure per point. A failure of the grid as a whole comes back as
// CalcError Tolvane with the grid's text; failed columns are only marked in the masks.
std::expected<EcapeGridResult, CalcError> check_and_run_ecape_volume(std::size_t nx, std::size_t ny,
                                                                     const VolumeInputs& volume,
                                                                     const SurfaceInputs& surface,
                                                                     const EcapeVolumeOptions& options);

// Marked entries of the three failure masks together: a column that failed every parcel counts
// three times.
std::size_t count_flagged_points(const EcapeGridResult& result);

}  // namespace velmor::calc
