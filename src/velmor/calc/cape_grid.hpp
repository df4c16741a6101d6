#pragma once
// Parcel CAPE/CIN over a whole model volume: every column is assembled surface-first from the
// gridded fields, and its parcels are lifted in batches, the moist ascents of many parcels side
// by side in the lanes of the vector unit, the columns spread over the data-parallel pool.
//
// Layout: the column index of point (i, j) is c = j*nx + i; level k of column c lies at
// c + k*nx*ny, level 0 the lowest (a column stored from the top down, recognised by its last
// pressure exceeding its first, is reversed). Results equal cape_cin_column of each column to
// about 1e-13 relative: the batched ascent differs from the scalar one only in the last bits of
// its exp and log.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/thermo.hpp"

namespace velmor::calc {

struct CapeGridInputs {
  std::size_t nx = 0, ny = 0, nz = 0;
  std::span<const double> pressure_pa;    // nz (levels shared by every column) or nx*ny*nz
  std::span<const double> temperature_c;  // nx*ny*nz
  std::span<const double> qvapor_kgkg;    // water-vapour mixing ratio, nx*ny*nz
  std::span<const double> height_agl_m;   // nx*ny*nz
  std::span<const double> psfc_pa;        // nx*ny
  std::span<const double> t2_k;           // nx*ny
  std::span<const double> q2_kgkg;        // nx*ny
};

// One column the scalar way: assembled surface-first (hPa, degC, dew points from the mixing
// ratios with a floor of 1e-10 kg/kg, reversed when stored top-down) and lifted by
// cape_cin_profile with a 100 hPa mixed layer and a 300 hPa most-unstable search.
CapeCinResult cape_cin_column(const CapeGridInputs& in, std::size_t column, CapeParcelKind kind,
                              std::optional<double> cap_height_m);

// Every column for every kind asked for: result k holds the grids of kinds[k]. Throws
// std::invalid_argument when an array has the wrong length.
std::vector<CapeCinGrids> cape_cin_grids(const CapeGridInputs& in, std::span<const CapeParcelKind> kinds,
                                         std::optional<double> cap_height_m);

}  // namespace velmor::calc
