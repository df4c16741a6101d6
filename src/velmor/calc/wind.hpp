#pragma once
// Wind and apparent-temperature kernels of the severe-weather grids: 0-1 km and 0-3 km
// storm-relative helicity with the Bunkers right mover and 0-6 km bulk shear of every column of a
// 3-D grid; the apparent temperature of one point; and the storm-motion and column pieces the
// ECAPE grids build their soundings with.
//
// Layouts and units as in calc/composite.hpp. The module has its own namespace because its
// pressure-weighted Bunkers motion (values linear in height) is a different estimate from the one
// the single-sounding ECAPE code computes under the same name (values linear in ln p).
//
// Violated preconditions (3-D inputs shorter than nx*ny*nz, an empty column where a level is
// needed) throw std::invalid_argument and produce no result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmor/calc/ecape.hpp"
#include "velmor/calc/ground.hpp"

namespace velmor::calc::wind {

using Column = std::span<const double>;

// --- Helicity and shear grids ------------------------------------------------------------------

struct SrhShearColumn {
  double srh_0_1km_m2s2;
  double srh_0_3km_m2s2;
  double shear_0_6km_ms;
};

struct SrhShearGrids {
  std::vector<double> srh_0_1km_m2s2;
  std::vector<double> srh_0_3km_m2s2;
  std::vector<double> shear_0_6km_ms;
};

// Helicity to depth_m for the right mover of srh_storm_motion (calc/composite.hpp), in either
// hemisphere; 0 with fewer than 2 levels or no depth below 6 km.
double srh_bunkers_right(Column z, Column u, Column v, double depth_m);

// Column c of u, v and height (m above ground): 0-1 and 0-3 km helicity of the right mover and
// the 0-6 km shear, the lowest level standing for the ground when it lies above it. With the
// ground given, only the levels above it (calc/ground.hpp).
SrhShearColumn srh_shear_column(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                std::size_t column, const WindGround& ground = {});
SrhShearGrids srh_and_shear_grid(Column u, Column v, Column height, std::size_t nx, std::size_t ny, std::size_t nz,
                                 const WindGround& ground = {});

// --- Apparent temperature ----------------------------------------------------------------------

// Heat index at 80 degF and above (NWS: Steadman's simple form averaged with the temperature,
// the Rothfusz 1990 regression with its dry and humid adjustments from 80 degF), wind chill at
// 50 degF and below with more than 3 mph of wind (NWS/MSC 2001 index), else the temperature.
// Temperature degC, relative humidity %, wind m/s; result degC.
double compute_apparent_temperature(double temperature_c, double relative_humidity_pct, double wind_ms);

// The heat index on its own (degF from degF and %), for every temperature: below 80 degF the
// simple form averaged with the temperature.
double heat_index_f(double temperature_f, double relative_humidity_pct);
// The wind chill index on its own (degC from degC and m/s), for every temperature and wind.
double wind_chill_c(double temperature_c, double wind_ms);

// --- Storm motion of a sounding ----------------------------------------------------------------

struct BunkersMotion {
  double right_u, right_v;
  double left_u, left_v;
  double mean_u, mean_v;
};

// Value at height x, linear between the bracketing levels of ascending heights, held at the end
// values outside them. The column must not be empty.
double interp_at_height(double x, Column z, Column y);

// Trapezoidal mean of `values` over pressure (a mass-weighted mean) between the heights bottom_m
// and top_m, the end points interpolated by height; the bottom value when the layer holds no mass.
double mass_weighted_layer_mean(Column z, Column p, Column values, double bottom_m, double top_m);

// Bunkers et al. (2000): the 0-6 km mass-weighted mean wind and 7.5 m/s to either side of the
// shear between the 0-500 m and 5.5-6 km means, heights counted from the lowest level; the mean
// wind for both movers when that shear vanishes. Pressure hPa, bottom first.
BunkersMotion bunkers_storm_motion(Column pressure_hpa, Column u, Column v, Column z);

// The storm motion of an ECAPE column: the given pair when both components are given, else the
// Bunkers motion the choice names (left mover, mean wind, right mover for the others). Pressure Pa.
std::pair<double, double> resolve_storm_motion(Column pressure_pa, Column z, Column u, Column v, StormMotionType choice,
                                               std::optional<double> storm_u, std::optional<double> storm_v);

// --- Building ECAPE columns --------------------------------------------------------------------

// The six growing columns of one sounding, surface first.
struct SoundingColumns {
  std::vector<double> pressure_pa, height_m, temperature_k, dewpoint_k, u_ms, v_ms;
  void reserve(std::size_t n);
  void clear();
  std::size_t size() const { return pressure_pa.size(); }
};

// Appends one level when all six values are finite and, after the first level, its pressure is
// below and its height above the last level's; the dew point is capped at the temperature.
// Returns whether the level was appended.
bool push_valid_level(SoundingColumns& columns, double pressure_pa, double height_m, double temperature_k,
                      double dewpoint_k, double u_ms, double v_ms);

// One parcel kind's ECAPE result of one column; `failed` is 1 when the column gave no result.
struct EcapeParcelColumn {
  double ecape, ncape, cape, cin, lfc, el;
  std::uint8_t failed;
};

// One parcel kind's results as grids in column order, with the mask of failed columns.
struct EcapeParcelGrids {
  std::vector<double> ecape, ncape, cape, cin, lfc, el;
  std::vector<std::uint8_t> failed;
};

EcapeParcelGrids split_ecape_columns(std::span<const EcapeParcelColumn> columns);

}  // namespace velmor::calc::wind
