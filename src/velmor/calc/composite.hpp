#pragma once
// Column composites of 3-D model grids: storm-relative helicity with a Bunkers storm motion and a
// hemisphere rule, bulk wind shear between two heights, and parcel CAPE/CIN of a model column.
// Each is a function of the grid column index; its grid driver runs every column on the
// data-parallel pool and returns the results in column order.
//
// Layout: a 2-D field holds nx*ny values, point (i, j) at i + nx*j; a 3-D field is level-major,
// level k of that point at i + nx*(j + ny*k). The column index is c = i + nx*j; grid results hold
// nx*ny values in column order. Units as the models give them: winds m/s, heights m above ground,
// pressure Pa, level temperature degC, 2 m temperature K, mixing ratios kg/kg, latitude degrees.
// Levels may be stored from the ground up or from the top down: the column functions turn a
// top-down column round before they use it.
//
// Arrays too short for the grid, or a column index past the grid, throw std::invalid_argument
// before any column runs; the gridded callers check every length first.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmor/calc/ground.hpp"
#include "velmor/calc/thermo.hpp"

namespace velmor::calc {

struct WindVector {
  double u;
  double v;
};

// The nz values of point (i, j) of a level-major 3-D field, in level order.
std::vector<double> extract_column(Column field, std::size_t nx, std::size_t ny, std::size_t nz, std::size_t i,
                                   std::size_t j);

// Value at height x, linear between the bracketing levels of ascending heights z and held at the
// end values outside them; NaN for an empty column, the top value when no pair brackets x.
double interp_by_height(double x, Column z, Column y);

// --- Helicity and shear of one column (heights ascending, m above ground) ----------------------

// Bunkers (2000) storm motion from the 0-6 km height-weighted mean wind and the shear from the
// lowest level to 6 km: 7.5 m/s to the right (or left) of the shear, the mean wind itself when the
// shear is 0.1 m/s or less. Absent with fewer than 2 levels or no depth below 6 km.
std::optional<WindVector> srh_storm_motion(Column z, Column u, Column v, bool left_mover);

// Storm-relative helicity from the lowest level to depth_m for the storm motion c, summed over
// layers as (v[k] - cv)(u[k+1] - cu) - (u[k] - cu)(v[k+1] - cv) (Davies-Jones et al. 1990, the
// layer form of eq. 1), the top layer's upper wind interpolated at the depth.
double helicity_to_depth(Column z, Column u, Column v, double depth_m, WindVector c);

// Helicity to depth_m relative to srh_storm_motion; 0 when that motion is absent.
double srh_bunkers(Column z, Column u, Column v, double depth_m, bool left_mover);

// Helicity of column c of the grid: the right mover, or for a column whose latitude is finite
// and negative the left mover with the sign changed, so cyclonic rotation is positive in both
// hemispheres. With the ground given, only the levels above it (calc/ground.hpp).
double srh_column(Column u, Column v, Column height, Column lat_deg, std::size_t nx, std::size_t ny, std::size_t nz,
                  double depth_m, std::size_t column, const WindGround& ground = {});
std::vector<double> srh_grid(Column u, Column v, Column height, Column lat_deg, std::size_t nx, std::size_t ny,
                             std::size_t nz, double depth_m, const WindGround& ground = {});

// Magnitude of the vector wind difference between the heights top_m and bottom_m (m above
// ground), winds interpolated by height and held at the column ends; with the ground given, of
// the levels above it.
double bulk_shear_column(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                         double bottom_m, double top_m, std::size_t column, const WindGround& ground = {});
std::vector<double> bulk_shear_grid(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                    double bottom_m, double top_m, const WindGround& ground = {});

// --- Parcel CAPE/CIN of a model column ---------------------------------------------------------

// Dew point (degC) of mixing ratio w (kg/kg) at p (hPa): the vapour pressure e = p w / (w + 0.622)
// and the inverse Magnus formula (Bolton 1980, eq. 11). w below `floor`, or NaN, counts as the
// floor; e below 1e-10 hPa, or NaN, as 1e-10, so the result is always finite.
double dewpoint_from_mixing_ratio(double p_hpa, double w_kgkg, double floor);

// cape_cin_profile of column c: the levels (pressure Pa, temperature degC, mixing ratio, height)
// above the surface entry (surface pressure Pa, 2 m temperature K, 2 m mixing ratio), mixed-layer
// depth 100 hPa and most-unstable search depth 300 hPa.
CapeCinResult cape_cin_column(Column pressure_pa, Column temperature_c, Column qvapor_kgkg, Column height_m,
                              Column psfc_pa, Column t2_k, Column q2_kgkg, std::size_t nx, std::size_t ny,
                              std::size_t nz, CapeParcelKind parcel_kind, std::optional<double> cap_height_m,
                              std::size_t column);

// The four fields of CapeCinResult as nx*ny grids.
struct CapeCinGrids {
  std::vector<double> cape_jkg;
  std::vector<double> cin_jkg;
  std::vector<double> lcl_height_m;
  std::vector<double> lfc_height_m;
};

CapeCinGrids cape_cin_grid(Column pressure_pa, Column temperature_c, Column qvapor_kgkg, Column height_m,
                           Column psfc_pa, Column t2_k, Column q2_kgkg, std::size_t nx, std::size_t ny, std::size_t nz,
                           CapeParcelKind parcel_kind, std::optional<double> cap_height_m);

}  // namespace velmor::calc
