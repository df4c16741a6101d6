/*
 * Looks up parameter names by discipline, category and number and compares them with a fixed table
 * of cases. A triple that has no name must give "Unknown", so named entries stand beside
 * neighbours that have none.
 */
#include "velmor/grib/grib2/params.hpp"

#include <gtest/gtest.h>

namespace velmor::grib {
namespace {

TEST(Grib2ParameterName, TableAndUnknowns) {
  struct Case {
    int discipline, category, number;
    const char* name;
  };
  // The rows probe the edges of runs: in 0/0, numbers 32, 192 and 204 are named while 33, 191 and
  // 205 are not, so a bound off by one changes a result. Discipline counts too: 0/0/0 is
  // temperature, 2/0/0 land cover.
  const Case cases[] = {
      {0, 0, 0, "Temperature"},
      {0, 0, 32, "Wet-Bulb Potential Temperature"},
      {0, 0, 33, "Unknown"},
      {0, 0, 191, "Unknown"},
      {0, 0, 192, "Snow Phase Change Heat Flux"},
      {0, 0, 204, "Tropical Cyclone Heat Potential"},
      {0, 0, 205, "Unknown"},
      {0, 0, 255, "Unknown"},
      {0, 1, 192, "Categorical Rain (yes=1; no=0)"},
      {0, 1, 14, "Unknown"},
      {0, 2, 22, "Wind Speed (Gust)"},
      {0, 3, 18, "Planetary Boundary Layer Height"},
      {0, 6, 1, "Total Cloud Cover"},
      {0, 6, 2, "Unknown"},
      {0, 6, 5, "High Cloud Cover"},
      {0, 6, 0, "Unknown"},
      {0, 7, 6, "Convective Available Potential Energy"},
      {0, 7, 8, "Storm Relative Helicity"},
      {0, 7, 9, "Unknown"},
      {0, 17, 192, "Lightning"},
      {0, 19, 0, "Visibility"},
      {0, 19, 1, "Unknown"},
      {2, 0, 0, "Land Cover (0=sea, 1=land)"},
      {2, 0, 2, "Soil Temperature"},
      {2, 1, 2, "Unknown"},
      {3, 192, 7, "Simulated Brightness Temperature for GOES 11, Channel 3"},
      {10, 0, 3, "Significant Height of Combined Wind Waves and Swell"},
      {1, 0, 0, "Unknown"},
      {4, 0, 0, "Unknown"},
      {255, 255, 255, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grib2_parameter_name(c.discipline, c.category, c.number), c.name)
        << c.discipline << "/" << c.category << "/" << c.number;
  }
}

}  // namespace
}  // namespace velmor::grib
