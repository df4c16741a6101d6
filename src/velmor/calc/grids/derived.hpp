#pragma once
// Thermodynamic grids of one forecast hour that are not severe-weather parameters: the surface
// lifted index, the surface-to-3 km and 700-500 hPa lapse rates, ten fields of the 2 m and 10 m
// values, and the temperature advection on one level.
//
// Inputs, layout, units and length checks as in calc/grids/gridded.hpp; every operation returns all of
// its grids (nx*ny values in column order) or the first length error. A column that does not
// reach the layer a value needs gives NaN there, never an error.
#include <cstddef>
#include <expected>
#include <vector>

#include "velmor/calc/error.hpp"
#include "velmor/calc/grids/gridded.hpp"

namespace velmor::calc {

// 500 hPa temperature of the environment minus that of the parcel lifted from the 2 m values
// (K); NaN where the column does not span 500 hPa. Levels from the ground up.
std::expected<std::vector<double>, CalcError> compute_lifted_index(std::size_t nx, std::size_t ny,
                                                                   const VolumeInputs& volume,
                                                                   const SurfaceInputs& surface);
// (T(2 m) - T(3 km)) / 3 km in degC/km, T(3 km) linear in height; NaN below a 3 km top.
std::expected<std::vector<double>, CalcError> compute_lapse_rate_0_3km(std::size_t nx, std::size_t ny,
                                                                       const VolumeInputs& volume,
                                                                       const SurfaceInputs& surface);
// Virtual temperature difference over the 700-500 hPa layer depth, degC/km, both ends linear in
// pressure between the levels that bracket them (either storage order); NaN where a level is not
// bracketed or the layer has no depth.
std::expected<std::vector<double>, CalcError> compute_lapse_rate_700_500(std::size_t nx, std::size_t ny,
                                                                         const VolumeInputs& volume);

// The surface fields but the apparent temperature: what a point time series samples.
struct SurfaceThermoPointFields {
  std::vector<double> dewpoint_2m_c;
  std::vector<double> relative_humidity_2m_pct;  // not limited to 100
  std::vector<double> theta_e_2m_k;
  std::vector<double> wetbulb_2m_c;
  std::vector<double> dewpoint_depression_2m_c;  // >= 0
  std::vector<double> vpd_2m_hpa;                // >= 0
  std::vector<double> fire_weather_composite;    // 0..100
  std::vector<double> heat_index_2m_c;
  std::vector<double> wind_chill_2m_c;
};

// All ten surface fields, the apparent temperature last.
struct SurfaceThermoFields : SurfaceThermoPointFields {
  std::vector<double> apparent_temperature_2m_c;
};

// Dew point from the 2 m mixing ratio, relative humidity and vapour-pressure deficit from the
// exact saturation vapour pressure, Bolton's theta-e, the wet-bulb temperature, the dew-point
// depression, a fire-weather composite (the mean of a Fosberg index and a hot-dry-windy term,
// each limited to 0..100), the NWS heat index and wind chill computed everywhere, and the
// apparent temperature that picks between them.
std::expected<SurfaceThermoFields, CalcError> fill_surface_thermo_fields(std::size_t nx, std::size_t ny,
                                                                         const SurfaceInputs& surface);
std::expected<SurfaceThermoPointFields, CalcError> surface_thermo_at_points(std::size_t nx, std::size_t ny,
                                                                            const SurfaceInputs& surface);
// The apparent temperature alone.
std::expected<std::vector<double>, CalcError> surface_thermo_single_field(std::size_t nx, std::size_t ny,
                                                                          const SurfaceInputs& surface);

struct AdvectionInputs {
  Field temperature_2d;  // one level, degC or K
  Field u_2d_ms;
  Field v_2d_ms;
  std::size_t nx = 0, ny = 0;
  // The y derivative is taken toward increasing row index: a grid stored north row first passes
  // a negative dy so that y points north.
  double dx_m = 0.0, dy_m = 0.0;
  // When given, the x spacing of each row (ny values) in place of dx_m: on grids whose rows are
  // parallels the east-west distance between points shrinks with the latitude.
  Field dx_row_m;
};

// -(u dT/dx + v dT/dy) with second-order differences, in the temperature's unit per second.
std::expected<std::vector<double>, CalcError> compute_temperature_advection(const AdvectionInputs& in);

}  // namespace velmor::calc
