#pragma once
// Severe-weather grids of one forecast hour from the model volume: parcel CAPE/CIN with LCL and
// LFC heights, downdraft CAPE, bulk shear, storm-relative helicity, and the composite indices
// built from finished grids: the supercell composite parameter (SCP), the significant tornado
// parameter in its fixed-layer and effective-layer forms (STP) and the energy-helicity index (EHI).
//
// Inputs, layout, units and length checks as in calc/grids/gridded.hpp; every operation returns all of
// its grids (nx*ny values in column order) or the first length error. The column calculations run
// on the data-parallel pool; the composites are point-by-point formulas.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "velmor/calc/composite.hpp"
#include "velmor/calc/error.hpp"
#include "velmor/calc/grids/gridded.hpp"

namespace velmor::calc {

using Grid = std::vector<double>;

// Parcel CAPE/CIN of every column: `parcel_kind` "ml" the 100 hPa mixed layer, "mu" the most
// unstable level of the lowest 300 hPa, any other text the surface. The pressure may be nz shared
// levels or one per point; columns stored from the top down are turned round.
std::expected<CapeCinGrids, CalcError> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& volume,
                                                        const SurfaceInputs& surface, std::string_view parcel_kind,
                                                        std::optional<double> cap_height_m);

// Downdraft CAPE of the surface-first column (pressure per point, levels from the ground up); NaN
// where the column has fewer than three entries or a non-finite pressure, temperature or dew point.
std::expected<Grid, CalcError> compute_dcape(std::size_t nx, std::size_t ny, const VolumeInputs& volume,
                                             const SurfaceInputs& surface);

struct WindVolumeInputs {
  Field u_3d_ms;          // nx*ny*nz
  Field v_3d_ms;          // nx*ny*nz
  Field height_agl_3d_m;  // nx*ny*nz
  std::size_t nx = 0, ny = 0, nz = 0;
  // Where the ground lies (level pressures, nz or nx*ny*nz, and nx*ny surface pressures, Pa): the
  // columns then start at the lowest level above it. Left empty, every level counts.
  Field pressure_pa;
  Field psfc_pa;
};

// Magnitude of the wind difference between the ground (the lowest level where it is above it) and
// 1 km or 6 km.
std::expected<Grid, CalcError> compute_bulk_shear_0_1km(const WindVolumeInputs& wind);
std::expected<Grid, CalcError> compute_bulk_shear_0_6km(const WindVolumeInputs& wind);
// Helicity of the Bunkers right mover; south of the equator of the left mover, sign changed.
std::expected<Grid, CalcError> compute_srh_0_1km(const WindVolumeInputs& wind, Field lat_deg);
std::expected<Grid, CalcError> compute_srh_0_3km(const WindVolumeInputs& wind, Field lat_deg);

// --- Composites (Thompson et al. 2003, 2004, 2012; Hart and Korotky 1991) ----------------------

struct ScpEhiInputs {
  Field scp_cape_jkg, scp_srh_m2s2, scp_bulk_wind_difference_ms;
  Field ehi_cape_jkg, ehi_srh_m2s2;
  std::size_t nx = 0, ny = 0;
};

struct StpFixedInputs {
  Field sbcape_jkg, lcl_m, srh_1km_m2s2, shear_6km_ms;
  std::size_t nx = 0, ny = 0;
};

struct ScpEffectiveInputs {
  Field mucape_jkg, effective_srh_m2s2, effective_bulk_wind_difference_ms;
  std::size_t nx = 0, ny = 0;
};

struct StpEffectiveInputs {
  Field mlcape_jkg, mlcin_jkg, ml_lcl_m, effective_srh_m2s2, effective_bulk_wind_difference_ms;
  std::size_t nx = 0, ny = 0;
};

struct ScpEhiGrids {
  Grid scp;
  Grid ehi;
};

// EHI = CAPE * SRH / 160000, signs kept.
std::expected<Grid, CalcError> compute_ehi(std::size_t nx, std::size_t ny, Field cape_jkg, Field srh);
// SCP = (SRH/50)(CAPE/1000) s(BWD), the CAPE and helicity terms at least 0 and s(x) 0 below
// 10 m/s, x/20 up to 20 m/s, 1 above; and the EHI of its own pair of grids.
std::expected<ScpEhiGrids, CalcError> compute_scp_and_ehi(const ScpEhiInputs& in);
std::expected<Grid, CalcError> compute_scp_effective(const ScpEffectiveInputs& in);
// STP = (CAPE/1500) l(LCL) (SRH/150) t(shear): l 1 up to 1000 m, (2000 - z)/1000, 0 from 2000 m;
// t 0 below 12.5 m/s, x/20, 1.5 from 30 m/s. The effective form multiplies by the CIN term
// (CIN + 200)/150 limited to 0..1.
std::expected<Grid, CalcError> compute_stp_fixed(const StpFixedInputs& in);
std::expected<Grid, CalcError> compute_stp_effective(const StpEffectiveInputs& in);

}  // namespace velmor::calc
