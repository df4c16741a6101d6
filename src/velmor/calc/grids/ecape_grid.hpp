#pragma once
// Entraining CAPE of every column of a model grid, for the surface-based, mixed-layer and
// most-unstable parcels. Each column becomes a sounding (the ground from the surface fields, then
// every model level above it that continues the column upward), gets one storm motion, and is
// handed to ecape_column once per parcel kind; the columns run on the data-parallel pool.
//
// Layout: column c of an nx*ny grid is point (c mod nx, c div nx); level k of a 3-D field lies at
// k*nx*ny + c. Levels may be stored from the ground up or from the top down, decided per column.
// Units: pressure Pa, level temperature degC, 2 m temperature K, mixing ratios kg/kg, heights m
// above ground, winds m/s.
//
// A column that gives no ECAPE for a parcel kind (fewer than two usable levels, or an
// ecape_column failure) is NaN in all six of that kind's value grids and 1 in its mask, so no
// failed column can pass for a calm or stable one.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/calc/wind.hpp"

namespace velmor::calc {

struct EcapeGridInputs {
  std::span<const double> pressure_pa;    // nx*ny*nz, or nz for ecape_grid_with_levels
  std::span<const double> temperature_c;  // nx*ny*nz
  std::span<const double> qvapor_kgkg;    // water-vapour mixing ratio, nx*ny*nz
  std::span<const double> height_agl_m;   // nx*ny*nz
  std::span<const double> u_ms;           // nx*ny*nz
  std::span<const double> v_ms;           // nx*ny*nz
  std::span<const double> psfc_pa;        // nx*ny
  std::span<const double> t2_k;           // nx*ny
  std::span<const double> q2_kgkg;        // 2 m mixing ratio, nx*ny
  std::span<const double> u10_ms;         // nx*ny
  std::span<const double> v10_ms;         // nx*ny
  std::size_t nx = 0, ny = 0, nz = 0;
};

struct EcapeGridOptions {
  // Parsed by parse_storm_motion_type; used where no storm_u/storm_v pair is given.
  std::string_view storm_motion_type = "right_moving";
  std::optional<double> entrainment_rate;  // 1/m, for every column
  std::optional<bool> pseudoadiabatic;
  std::optional<double> storm_u;  // one storm motion for every column, with storm_v
  std::optional<double> storm_v;
};

struct EcapeGridResult {
  wind::EcapeParcelGrids surface_based;
  wind::EcapeParcelGrids mixed_layer;
  wind::EcapeParcelGrids most_unstable;
};

// One pressure per grid point. The error is the text of the first failed input check; no column
// is computed before every check has passed.
std::expected<EcapeGridResult, std::string> ecape_grid(const EcapeGridInputs& in, const EcapeGridOptions& options);
// One list of nz level pressures shared by every column.
std::expected<EcapeGridResult, std::string> ecape_grid_with_levels(const EcapeGridInputs& in,
                                                                   const EcapeGridOptions& options);

}  // namespace velmor::calc
