/*
 * Turns the numeric triple that identifies a GRIB2 parameter into a readable name by pure lookup
 * in compile-time data. Control goes from the public function, which picks by discipline, to a
 * helper for meteorological products, which picks by category and then reads a table or a switch.
 * Tables serve three of those categories and switches the others. A triple with no entry ends at
 * one shared fallback text, so there is no error path and no state. Two triples can share a name:
 * temperature numbers 16 and 192 both give the snow phase change flux, so a name cannot serve as a
 * key.
 */
#include "velmor/grib/grib2/params.hpp"

#include <array>
#include <cstddef>

namespace velmor::grib {

namespace {

// Used both as the answer for numbers outside a table and as the filler for gaps inside one, so a
// caller sees no difference between the two. Like the other names it views a string literal, which
// lives as long as the program, so the returned view never dangles.
constexpr std::string_view kUnknown = "Unknown";

// Discipline 0, category 0, indexed by (number + 64) mod 256: the local numbers 192 to 255
// first, then 0 to 32.
constexpr std::array<std::string_view, 97> kTemperature = {
    "Snow Phase Change Heat Flux",                                  // 192
    "Temperature Tendency by All Radiation",                        // 193
    "Relative Error Variance",                                      // 194
    "Large Scale Condensate Heating Rate",                          // 195
    "Deep Convective Heating Rate",                                 // 196
    "Total Downward Heat Flux at Surface",                          // 197
    "Temperature Tendency by All Physics",                          // 198
    "Temperature Tendency by Non-radiation Physics",                // 199
    "Standard Dev. of IR Temp. over 1x1 deg. area",                 // 200
    "Shallow Convective Heating Rate",                              // 201
    "Vertical Diffusion Heating rate",                              // 202
    "Potential Temperature at Top of Viscous Sublayer",             // 203
    "Tropical Cyclone Heat Potential",                              // 204
    kUnknown,                                                       // 205
    kUnknown,                                                       // 206
    kUnknown,                                                       // 207
    kUnknown,                                                       // 208
    kUnknown,                                                       // 209
    kUnknown,                                                       // 210
    kUnknown,                                                       // 211
    kUnknown,                                                       // 212
    kUnknown,                                                       // 213
    kUnknown,                                                       // 214
    kUnknown,                                                       // 215
    kUnknown,                                                       // 216
    kUnknown,                                                       // 217
    kUnknown,                                                       // 218
    kUnknown,                                                       // 219
    kUnknown,                                                       // 220
    kUnknown,                                                       // 221
    kUnknown,                                                       // 222
    kUnknown,                                                       // 223
    kUnknown,                                                       // 224
    kUnknown,                                                       // 225
    kUnknown,                                                       // 226
    kUnknown,                                                       // 227
    kUnknown,                                                       // 228
    kUnknown,                                                       // 229
    kUnknown,                                                       // 230
    kUnknown,                                                       // 231
    kUnknown,                                                       // 232
    kUnknown,                                                       // 233
    kUnknown,                                                       // 234
    kUnknown,                                                       // 235
    kUnknown,                                                       // 236
    kUnknown,                                                       // 237
    kUnknown,                                                       // 238
    kUnknown,                                                       // 239
    kUnknown,                                                       // 240
    kUnknown,                                                       // 241
    kUnknown,                                                       // 242
    kUnknown,                                                       // 243
    kUnknown,                                                       // 244
    kUnknown,                                                       // 245
    kUnknown,                                                       // 246
    kUnknown,                                                       // 247
    kUnknown,                                                       // 248
    kUnknown,                                                       // 249
    kUnknown,                                                       // 250
    kUnknown,                                                       // 251
    kUnknown,                                                       // 252
    kUnknown,                                                       // 253
    kUnknown,                                                       // 254
    kUnknown,                                                       // 255
    "Temperature",                                                  // 0
    "Virtual Temperature",                                          // 1
    "Potential Temperature",                                        // 2
    "Pseudo-Adiabatic Potential Temperature",                       // 3
    "Maximum Temperature",                                          // 4
    "Minimum Temperature",                                          // 5
    "Dewpoint Temperature",                                         // 6
    "Dewpoint Depression",                                          // 7
    "Lapse Rate",                                                   // 8
    "Temperature Anomaly",                                          // 9
    "Latent Heat Net Flux",                                         // 10
    "Sensible Heat Net Flux",                                       // 11
    "Heat Index",                                                   // 12
    "Wind Chill Factor",                                            // 13
    "Minimum Dewpoint Depression",                                  // 14
    "Virtual Potential Temperature",                                // 15
    "Snow Phase Change Heat Flux",                                  // 16
    "Skin Temperature",                                             // 17
    "Snow Temperature (top of snow)",                               // 18
    "Turbulent Transfer Coefficient for Heat",                      // 19
    "Turbulent Diffusion Coefficient for Heat",                     // 20
    "Apparent Temperature",                                         // 21
    "Temperature Tendency due to Short-Wave Radiation",             // 22
    "Temperature Tendency due to Long-Wave Radiation",              // 23
    "Temperature Tendency due to Short-Wave Radiation, Clear Sky",  // 24
    "Temperature Tendency due to Long-Wave Radiation, Clear Sky",   // 25
    "Temperature Tendency due to Parameterizations",                // 26
    "Wet Bulb Temperature",                                         // 27
    "Unbalanced Component of Temperature",                          // 28
    "Temperature Advection",                                        // 29
    "Latent Heat Net Flux Due to Evaporation",                      // 30
    "Latent Heat Net Flux Due to Sublimation",                      // 31
    "Wet-Bulb Potential Temperature",                               // 32
};

// Discipline 0, category 6, numbers 1 to 5.
constexpr std::array<std::string_view, 5> kCloud = {
    "Total Cloud Cover", kUnknown, "Low Cloud Cover", "Medium Cloud Cover", "High Cloud Cover",
};

// Discipline 0, category 7, numbers 6 to 8.
constexpr std::array<std::string_view, 3> kStability = {
    "Convective Available Potential Energy",
    "Convective Inhibition",
    "Storm Relative Helicity",
};

// Resolves category and number within discipline 0. Each case must hold its own range check or
// default, because the numbers come straight from a message and may take any value from 0 to 255.
// For example, category 2 with number 2 gives the U wind component, while category 2 with number 4
// has no case and gives the fallback.
std::string_view meteorological(std::uint8_t category, std::uint8_t number) {
  switch (category) {
    case 0: {
      // The sum is computed as int and then cut to eight bits, which is what folds the two
      // separate number ranges into one run. Number 192 gives 256, which becomes index 0; 255
      // gives 319, which becomes 63; 0 gives 64 and 32 gives 96. Without the cast, 192 would index
      // 256 and miss the table. The table order and the 64 belong together: a change to one needs
      // the other.
      const std::size_t index = static_cast<std::uint8_t>(number + 64);
      // Numbers 33 to 191 land on 97 to 255, past the 97 entries, so this one comparison rejects
      // the whole stretch between the standard and the local numbers. A name added for number 33
      // must go at the end of the table, with the array size raised to 98.
      return index < kTemperature.size() ? kTemperature[index] : kUnknown;
    }
    // A switch fits here because the numbers run from 0 to 13 and then jump to 192; a table
    // indexed directly by number would need fillers for 14 to 191.
    case 1: {  // moisture
      switch (number) {
        case 0:
          return "Specific Humidity";
        case 1:
          return "Relative Humidity";
        case 2:
          return "Humidity Mixing Ratio";
        case 3:
          return "Precipitable Water";
        case 4:
          return "Vapor Pressure";
        case 5:
          return "Saturation Deficit";
        case 6:
          return "Evaporation";
        case 7:
          return "Precipitation Rate";
        case 8:
          return "Total Precipitation";
        case 9:
          return "Large-Scale Precipitation (non-convective)";
        case 10:
          return "Convective Precipitation";
        case 11:
          return "Snow Depth";
        case 12:
          return "Snowfall Rate Water Equivalent";
        case 13:
          return "Water Equivalent of Accumulated Snow Depth";
        // WMO tables leave numbers from 192 up to the originating centre. The names given for them
        // here follow the NCEP list, and the function is not told which centre made the message,
        // so the same number from another centre gets the NCEP name too.
        case 192:
          return "Categorical Rain (yes=1; no=0)";
        default:
          return kUnknown;
      }
    }
    // Numbers between the listed ones, such as 4 to 7 or 9, fall to the default. The U and V names
    // do not say whether the components point east and north or along the grid axes; that is told
    // by the grid's resolution flags.
    case 2: {  // momentum
      switch (number) {
        case 0:
          return "Wind Direction (from which blowing)";
        case 1:
          return "Wind Speed";
        case 2:
          return "U-Component of Wind";
        case 3:
          return "V-Component of Wind";
        case 8:
          return "Vertical Velocity (Pressure)";
        case 10:
          return "Absolute Vorticity";
        case 12:
          return "Relative Vorticity";
        case 22:
          return "Wind Speed (Gust)";
        default:
          return kUnknown;
      }
    }
    // Pressure at a level and pressure reduced to mean sea level are separate numbers, 0 and 1, so
    // a caller choosing fields by name must match the whole text and not the leading word.
    case 3: {  // mass
      switch (number) {
        case 0:
          return "Pressure";
        case 1:
          return "Pressure Reduced to MSL";
        case 5:
          return "Geopotential Height";
        case 18:
          return "Planetary Boundary Layer Height";
        default:
          return kUnknown;
      }
    }
    case 6:
      // The lower bound keeps number 0 from giving index -1, which would turn into a huge unsigned
      // index. Number 1 reads entry 0, the total cover, and 5 reads entry 4, the high cover; 2
      // passes the range test but meets the filler in entry 1.
      return number >= 1 && number <= 5 ? kCloud[number - 1] : kUnknown;
    case 7:
      // The offset is the first number of the table: 6 reads entry 0 and 8 reads entry 2. Both
      // bounds and the offset must move together if the table grows.
      return number >= 6 && number <= 8 ? kStability[number - 6] : kUnknown;
    case 17: {  // electrodynamics
      switch (number) {
        case 0:
          return "Lightning Strike Density";
        case 192:
          return "Lightning";
        default:
          return kUnknown;
      }
    }
    case 19: {  // physical atmospheric properties
      switch (number) {
        case 0:
          return "Visibility";
        default:
          return kUnknown;
      }
    }
    default:
      return kUnknown;
  }
}

}  // namespace

// Splits on discipline first because category and number have no meaning without it: category 0
// with number 0 is temperature in discipline 0 but land cover in discipline 2. The discipline
// comes from the message's indicator section, and the other two values come from its product
// definition.
std::string_view grib2_parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) {
  switch (discipline) {
    case 0:
      return meteorological(category, number);
    case 2:  // land surface
      // The category is tested before the number is looked at, since the cases below are valid for
      // category 0 alone. Without the test, number 2 of any other land category would be named
      // soil temperature.
      if (category != 0) return kUnknown;
      switch (number) {
        case 0:
          return "Land Cover (0=sea, 1=land)";
        case 2:
          return "Soil Temperature";
        default:
          return kUnknown;
      }
    case 3:  // space products
      // Category 192 is itself in the local range, so the standard categories of this discipline
      // all give the fallback.
      if (category != 192) return kUnknown;
      switch (number) {
        case 7:
          return "Simulated Brightness Temperature for GOES 11, Channel 3";
        default:
          return kUnknown;
      }
    case 10:  // oceanographic products
      // One triple is known here, 10, 0, 3; other wave parameters, such as number 4 of the same
      // category, give the fallback.
      if (category != 0) return kUnknown;
      switch (number) {
        case 3:
          return "Significant Height of Combined Wind Waves and Swell";
        default:
          return kUnknown;
      }
    default:
      return kUnknown;
  }
}

}  // namespace velmor::grib
