#pragma once
// From a caller's sounding column to everything the sounding image needs: the column is
// validated (with messages naming field, index and values), turned into a profile, analysed,
// and given entraining and undiluted CAPE of three parcels by the ECAPE kernel. Units follow
// the column: hPa, m above mean sea level, degrees C, m/s, Pa/s; the profile holds knots.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "velmor/calc/ecape.hpp"
#include "velmor/sounding/bridge/parameters.hpp"
#include "velmor/sounding/profile.hpp"

namespace velmor::sounding {

inline constexpr double kMsToKnots = 3600.0 / 1852.0;
inline constexpr double kKnotsToMs = 1852.0 / 3600.0;

// The top of the atmosphere the analysis models (hPa): a level above it is left out. Higher up the
// kernels' formulas no longer describe air (the vapour pressure of a -70 C dew point, 0.003 hPa,
// is no longer a small part of the whole), and the ECAPE ascent, which climbs in 20 m steps until
// it passes the column's top pressure, would run to its step limit before it got there.
inline constexpr double kModelTopPressureHpa = 0.1;

// The highest pressure a column may carry. The layer routines walk pressure in 1 hPa steps,
// so an absurd surface pressure would make them run without bound.
inline constexpr double kMaxColumnPressureHpa = 2000.0;

// Where and when the column lies, as the caller described it; carried to the pages unchanged.
struct ColumnMetadata {
  std::string station_id;
  std::string valid_time;
  std::optional<double> latitude_deg;
  std::optional<double> longitude_deg;
  std::optional<double> elevation_m;
  std::optional<double> box_radius_lat_deg;
  std::optional<double> box_radius_lon_deg;
  std::optional<std::string> sample_method;
  bool operator==(const ColumnMetadata&) const = default;
};

// The caller's level columns, lowest level first; omega may be empty.
struct ColumnInput {
  std::span<const double> pressure_hpa;
  std::span<const double> height_m_msl;
  std::span<const double> temperature_c;
  std::span<const double> dewpoint_c;
  std::span<const double> u_ms;
  std::span<const double> v_ms;
  std::span<const double> omega_pa_s;
  ColumnMetadata metadata;
};

class SoundingBridgeError {
 public:
  enum class Kind : std::uint8_t { TooShort, LengthMismatch, InvalidData, Profile, Image, Io };

  static SoundingBridgeError too_short(std::string field, std::size_t minimum, std::size_t actual);
  static SoundingBridgeError length_mismatch(std::string field, std::size_t expected, std::size_t actual);
  static SoundingBridgeError invalid_data(std::string field, std::string detail);
  static SoundingBridgeError profile(ProfileError error);
  static SoundingBridgeError image(std::string text);
  static SoundingBridgeError io(std::error_code error);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The field a validation error names; empty for the other kinds.
  const std::string& field() const { return field_; }
  // The wrapped profile error (Profile) or OS error (Io).
  const std::optional<ProfileError>& profile_cause() const { return profile_; }
  std::error_code io_cause() const { return io_; }

 private:
  SoundingBridgeError(Kind kind, std::string message, std::string field = {})
      : kind_(kind), message_(std::move(message)), field_(std::move(field)) {}
  Kind kind_;
  std::string message_;
  std::string field_;
  std::optional<ProfileError> profile_;
  std::error_code io_;
};

// The error's text: the whole message a Python caller sees.
inline const std::string& fmt_sounding_bridge_error(const SoundingBridgeError& e) { return e.message(); }

// A number as the validation messages print it: shortest round-trip decimal without an
// exponent, "NaN", "inf", "-inf".
std::string bridge_number_text(double v);
// A number as the analysis's warnings print it: as the page prints values, two decimals at
// most and no trailing zeros ("513.93", "-999"), "NaN", "inf", "-inf".
std::string warning_number_text(double v);

// Surface-based, mixed-layer, most-unstable.
using EcapeTriple = std::array<EcapeParcelValues, 3>;

struct SoundingAnalysis {
  SoundingParameters parameters;
  ColumnMetadata metadata;
  SoundingProfile profile;
  EcapeTriple ecape;
  // What the analysis changed in the column to use it (levels dropped, dew points capped).
  std::vector<std::string> warnings;
};

// The validation checks in their order; the first failure is returned.
std::expected<void, SoundingBridgeError> validate_sounding_column(const ColumnInput& column);

// The levels of a column the profile is built from, lowest first, -9999 where a value is
// missing, with a text for every change made to the caller's levels.
struct PreparedColumn {
  std::vector<double> pressure_hpa, height_m_msl, temperature_c, dewpoint_c, u_ms, v_ms, omega_pa_s;
  std::vector<std::string> warnings;
};

// A radiosonde column as archives write it, made usable: values no air has are missing (a
// pressure of 0 or below, a height above 100 km or below -500 m among them), levels above
// kModelTopPressureHpa and below the surface (the lowest level with pressure, height,
// temperature and dew point) are left out, and so is a row without temperature, dew point and
// wind whose pressure is out of order; of two levels with pressures whose heights are out of
// order, the one the hypsometric thickness of the layers around them disowns (the lower one
// unless the higher one is far off the thickness its neighbours give); a dew point above the
// temperature is taken as the temperature. A level without a pressure keeps its wind, given the
// pressure of its height between the levels with both that bracket it, wherever it stands in the
// input, and loses its temperature and dew point. Only a level with data whose pressure rises
// against the levels with data below it refuses the column, naming it, or fewer than two levels
// left once the falling heights are out.
// The lengths and values must have passed the checks of validate_sounding_column before it.
std::expected<PreparedColumn, SoundingBridgeError> prepare_sounding_levels(const ColumnInput& column);

// Validation, then the profile (winds in knots).
std::expected<SoundingProfile, SoundingBridgeError> build_column_profile(const ColumnInput& column);

// Only TooShort, LengthMismatch, InvalidData or Profile fail it; ECAPE failures leave NaNs.
std::expected<SoundingAnalysis, SoundingBridgeError> analyze_sounding_column(const ColumnInput& column);

// The ECAPE kernel's columns: pressure Pa, height m MSL, temperature and dew point K, u, v m/s.
struct EcapeColumnInput {
  std::vector<double> pressure_pa, height_m, temperature_k, dewpoint_k, u_ms, v_ms;
  // Profile levels with their values that bound no layer (a repeated pressure or height).
  std::vector<std::size_t> left_out;
};

// The profile's levels that the ECAPE kernel can take, in profile order: every level with
// pressure, height, temperature and dew point whose pressure falls and height rises from the
// level taken below it. Winds missing at a level are interpolated from the levels with winds;
// a column without any wind gives no levels.
EcapeColumnInput ecape_column_input(const SoundingProfile& profile);

// The options of both runs of a parcel kind (0 surface-based, 1 most-unstable, 2 mixed-layer):
// the entrainment rate left to the kernel, which the undiluted run sets to 0.
calc::EcapeOptions ecape_parcel_options(std::uint8_t parcel_type);
// parcel_type 0 surface-based, 1 most-unstable, 2 mixed-layer: one entraining and one
// undiluted run; either failing leaves all six values NaN.
EcapeParcelValues compute_ecape_parcel(const EcapeColumnInput& input, std::uint8_t parcel_type);

// Positive-buoyancy area (J/kg) of a trace over `depth` m above its first height. Fewer than
// two heights, or buoyancy of another length: 0 when cape is exactly 0, else NaN.
double positive_buoyancy_integral(std::span<const double> heights, std::span<const double> buoyancy, double cape,
                                  double depth);

}  // namespace velmor::sounding
