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

// The four nx*ny grids of one parcel kind, in column order.
struct CapeCinGrids {
  std::vector<double> cape_jkg, cin_jkg, lcl_height_m, lfc_height_m;
};

// Dew point (degC) of air with mixing ratio w at p: e = p w / (w + 0.622), inverse Magnus
// formula (Bolton 1980 eq. 11). w below `floor_kgkg` or NaN counts as the floor and e below
// 1e-10 hPa as 1e-10, so the result is always finite for a finite p.
double dewpoint_from_mixing_ratio(double p_hpa, double w_kgkg, double floor_kgkg);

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
