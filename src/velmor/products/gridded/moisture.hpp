#pragma once
// The moisture conversions of the surface and pressure families: a specific humidity, dew
// point or relative humidity to a water-vapour mixing ratio (kg/kg), point by point. Vapour
// pressure by the Bolton form es = 6.112 · exp(17.67 · t / (t + 243.5)) hPa (t in °C), capped
// at the air pressure minus 1 hPa; every result at least 1e-10. fmax and fmin return their other
// operand for a NaN, so a missing point of any input gives the floor 1e-10.
#include <cmath>

namespace velmor::products {

inline double saturation_vapour_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// w = 0.622 · e / (p − e) with e limited to 0 … max(p − 1, 0) hPa.
inline double mixing_ratio_of_vapour_pressure(double e_hpa, double p_hpa) {
  double e = std::fmax(e_hpa, 0.0);
  e = std::fmin(e, std::fmax(p_hpa - 1.0, 0.0));
  return std::fmax(0.622 * e / std::fmax(p_hpa - e, 1e-6), 1e-10);
}

// w = q / (1 − q); no upper bound.
inline double mixing_ratio_of_specific_humidity(double q) { return std::fmax(q / std::fmax(1.0 - q, 1e-12), 1e-10); }

inline double mixing_ratio_of_dew_point(double td_k, double p_hpa) {
  return mixing_ratio_of_vapour_pressure(saturation_vapour_pressure_hpa(td_k - 273.15), p_hpa);
}

// Relative humidity in percent, counted within 0 … 150 %.
inline double mixing_ratio_of_relative_humidity(double rh_percent, double t_k, double p_hpa) {
  const double x = std::fmin(std::fmax(rh_percent / 100.0, 0.0), 1.5);
  return mixing_ratio_of_vapour_pressure(x * saturation_vapour_pressure_hpa(t_k - 273.15), p_hpa);
}

}  // namespace velmor::products
