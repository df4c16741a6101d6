#pragma once
// The sounding profile: parallel level columns ordered surface first, missing values NaN,
// with the derived thermodynamic columns computed once at construction. Also the lookups
// that interpolate inside a profile (linear in ln p, never extrapolating).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/sounding/level_search.hpp"

namespace velmor::sounding {

// Descriptive data the caller hands in; construction never reads it.
struct ProfileMetadata {
  std::string station_id;
  std::string valid_time;
  double latitude_deg = std::numeric_limits<double>::quiet_NaN();
  double longitude_deg = std::numeric_limits<double>::quiet_NaN();
  double elevation_m = std::numeric_limits<double>::quiet_NaN();
};

// Pressure hPa, height m MSL, temperatures degrees C (theta/thetae in K), winds knots.
// Built only by new_profile / new_profile_from_uv and never altered afterwards.
struct SoundingProfile {
  std::vector<double> pres;
  std::vector<double> hght;
  std::vector<double> tmpc;
  std::vector<double> dwpc;
  std::vector<double> wdir;
  std::vector<double> wspd;
  std::vector<double> omeg;
  std::vector<double> u;
  std::vector<double> v;
  std::vector<double> logp;
  std::vector<double> vtmp;
  std::vector<double> theta;
  std::vector<double> thetae;
  std::vector<double> wvmr;
  std::vector<double> relh;
  std::vector<double> wetbulb;
  ProfileMetadata metadata;
  std::size_t sfc = 0;  // first level with a temperature
  std::size_t top = 0;  // last level with a temperature
  // Every level with a pressure has a height, never lower than the level below: height lookups
  // may then search instead of walk.
  bool heights_rise = false;

  std::size_t size() const { return pres.size(); }
};

// The values air can have. A temperature or dew point outside -150..70 C, a wind speed below 0
// or above 150 m/s, a direction outside 0..360, a pressure of 0 or below, a height above 100 km
// (where the atmosphere ends) or below -500 m (lower than the deepest dry ground, the shore of
// the Dead Sea), or a value that is not finite, is no observation: such a value is missing for
// its level, as the -9999 marker and NaN are.
inline constexpr double kLowestAirTemperatureC = -150.0;
inline constexpr double kHighestAirTemperatureC = 70.0;
inline constexpr double kFastestWindMs = 150.0;
inline constexpr double kLowestGroundM = -500.0;
inline constexpr double kHighestAirM = 100000.0;

bool physical_temperature(double celsius);
bool physical_wind_speed(double ms);
bool physical_direction(double degrees);
bool physical_pressure(double hpa);
bool physical_height(double m);

class ProfileError {
 public:
  enum class Kind : std::uint8_t { InvalidLength, AllPressuresBelow100, NoValidTemperature };

  static ProfileError invalid_length(std::string text);
  static ProfileError all_pressures_below_100();
  static ProfileError no_valid_temperature();

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The text an InvalidLength carries; empty for the other kinds.
  const std::string& detail() const { return detail_; }
  bool operator==(const ProfileError& o) const { return kind_ == o.kind_ && detail_ == o.detail_; }

 private:
  ProfileError(Kind kind, std::string message, std::string detail)
      : kind_(kind), message_(std::move(message)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string message_;
  std::string detail_;
};

// wdir and omeg may be empty (not given); wspd is read only when wdir is given.
std::expected<SoundingProfile, ProfileError> new_profile(std::span<const double> pres, std::span<const double> hght,
                                                         std::span<const double> tmpc, std::span<const double> dwpc,
                                                         std::span<const double> wdir, std::span<const double> wspd,
                                                         std::span<const double> omeg, ProfileMetadata metadata);

// Winds as components in knots (required); omeg may be empty.
std::expected<SoundingProfile, ProfileError> new_profile_from_uv(
    std::span<const double> pres, std::span<const double> hght, std::span<const double> tmpc,
    std::span<const double> dwpc, std::span<const double> u, std::span<const double> v, std::span<const double> omeg,
    ProfileMetadata metadata);

// Thermodynamic formulas of the profile columns (p hPa, t and td degrees C). They never fail.
double saturation_vapor_pressure(double t);                              // hPa, Bolton (1980) eq. 10
double mixing_ratio(double p, double td);                                // g/kg
double virtual_temperature(double p, double t, double td);               // degrees C
double potential_temperature(double p, double t);                        // degrees C
double equivalent_potential_temperature(double p, double t, double td);  // K, Bolton (1980) eq. 43
double wet_bulb_temperature(double p, double t, double td);              // degrees C, bisection on thetae
double relative_humidity(double t, double td);                           // %, at most 100

// Lookups inside one profile. Both columns of interp_at_pressure belong to one profile: its
// pressures fall from the first level, missing pressures last (as new_profile orders them), and
// the nearest levels below and above p at which the value column has a value decide (a masked
// interpolation: one gap in a column blanks nothing around it). pres_at_height gives a level's own pressure
// at that level's height, and never a pressure outside the bracketing pair.
double interp_at_pressure(std::span<const double> pres, std::span<const double> col, double p);
double pres_at_height(const SoundingProfile& profile, double h);
std::pair<double, double> wind_components_at_pressure(const SoundingProfile& profile, double p);

// interp_at_pressure for many pressures of one column, its answers the same: the levels with a
// value nearest each level are tabled once, so that the lookups a long gap in the column sees
// take no search down and up again (a wind filled at each level of a one-second radiosonde's
// lost stretch). The columns must outlive it.
class PressureInterpolator {
 public:
  PressureInterpolator(std::span<const double> pres, std::span<const double> col);
  double operator()(double p) const;

 private:
  std::span<const double> levels_;
  std::span<const double> col_;
  detail::MaskedBrackets brackets_;
};
std::optional<double> pressure_at_temperature(const SoundingProfile& profile, double target, bool use_wetbulb);

}  // namespace velmor::sounding
