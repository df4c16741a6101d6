/*
 * Scores hail and tornado potential as products of bounded or ramped ingredients, with one shared
 * input check ahead of the arithmetic.
 */
#include "velmor/sounding/params/composites.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace velmor::sounding {

namespace {

bool usable(std::initializer_list<double> xs) {
  // This has to run before any clamping, which would turn a -9999 shear into an ordinary 7.
  return std::all_of(xs.begin(), xs.end(), [](double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1.0; });
}

}  // namespace

std::optional<double> significant_hail_parameter(double mucape, double mixing_ratio, double lapse_rate, double t500,
                                                 double shear, double freezing_level) {
  if (!usable({mucape, mixing_ratio, lapse_rate, t500, shear, freezing_level})) return std::nullopt;
  const double m = std::clamp(mixing_ratio, 11.0, 13.6);
  const double s = std::clamp(shear, 7.0, 27.0);
  // The cap keeps this factor negative, so the leading minus below yields a positive result for
  // positive CAPE and lapse rate.
  const double t = std::min(t500, -5.5);
  double ship = -(m * mucape * lapse_rate * t * s) / 42000000.0;
  // CAPE is already a factor, so weak values count twice: 650 halves the product again. The three
  // reductions compound.
  if (mucape < 1300.0) ship *= mucape / 1300.0;
  if (lapse_rate < 5.8) ship *= lapse_rate / 5.8;
  if (freezing_level < 2400.0) ship *= freezing_level / 2400.0;
  return ship;
}

std::optional<double> violent_tornado_parameter(double cape, double srh, double shear, double lcl_height, double cin,
                                                double cape_3km, double lapse_rate) {
  if (!usable({cape, srh, shear, lcl_height, cin, cape_3km, lapse_rate})) return std::nullopt;
  const double s = shear <= 20.0 ? 0.0 : shear >= 45.0 ? 1.5 : shear / 30.0;
  const double h = lcl_height >= 1750.0 ? 0.0 : lcl_height <= 750.0 ? 1.0 : (1750.0 - lcl_height) / 750.0;
  // Linear between the limits: -125 gives 0.5.
  const double c = cin <= -200.0 ? 0.0 : cin >= -50.0 ? 1.0 : (cin + 200.0) / 150.0;
  const double k = cape_3km >= 100.0 ? 2.0 : cape_3km / 50.0;
  const double r = lapse_rate <= 4.5 ? 0.0 : lapse_rate >= 8.5 ? 2.0 : (lapse_rate - 4.5) * 0.5;
  // One zero factor zeroes everything; helicity and CAPE are uncapped, and negative helicity can
  // turn the result negative.
  return k * c * r * ((srh / 250.0) * (cape / 1700.0) * s * h);
}

}  // namespace velmor::sounding
