/*
 * Computes potential and virtual temperature by shifting to kelvin, scaling, and shifting back, so
 * callers pass and receive degrees C throughout.
 */
#include "velmor/sounding/formulas.hpp"

#include <cmath>

#include "velmor/calc/thermo.hpp"

namespace velmor::sounding {

using calc::phys::kCelsius;

double parcel_potential_temperature(double p, double t) {
  return std::pow(1000.0 / p, kKappa) * (t + kCelsius) - kCelsius;
}

double virtual_temperature_from_mixing_ratio(double t, double w_kgkg) {
  return (t + kCelsius) * (w_kgkg / kEpsilon + 1.0) / (w_kgkg + 1.0) - kCelsius;
}

}  // namespace velmor::sounding
