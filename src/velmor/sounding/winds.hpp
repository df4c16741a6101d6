#pragma once
// Kinematic parameters of a sounding: bulk shear, layer mean winds, critical angle, Corfidi
// vectors, Bunkers storm motions and storm-relative helicity. Winds in knots, pressures hPa,
// heights above the surface level, helicity m2/s2.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/sounding/profile.hpp"

namespace velmor::sounding {

class WindsError {
 public:
  enum class Kind : std::uint8_t { MissingData, InsufficientLevels, InvalidInput };

  // name: "wind", "pressure", "pressure at 500 m", "pressure at 1.5 km", "pressure at 6 km".
  static WindsError missing_data(std::string name);
  static WindsError insufficient_levels(std::size_t needed, std::size_t found);
  static WindsError invalid_input(std::string text);
  // "{name} is missing or invalid".
  static WindsError invalid_argument(std::string_view name);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The carried name (MissingData) or text (InvalidInput); empty for InsufficientLevels.
  const std::string& detail() const { return detail_; }
  std::size_t needed() const { return needed_; }
  std::size_t found() const { return found_; }
  bool operator==(const WindsError& o) const {
    return kind_ == o.kind_ && detail_ == o.detail_ && needed_ == o.needed_ && found_ == o.found_;
  }

 private:
  WindsError(Kind kind, std::string message, std::string detail, std::size_t needed, std::size_t found)
      : kind_(kind), message_(std::move(message)), detail_(std::move(detail)), needed_(needed), found_(found) {}
  Kind kind_;
  std::string message_;
  std::string detail_;
  std::size_t needed_ = 0;
  std::size_t found_ = 0;
};

struct WindVector {
  double u;
  double v;
  bool operator==(const WindVector&) const = default;
};

struct StormMotions {
  WindVector first;   // right mover (Bunkers) or upshear vector (Corfidi)
  WindVector second;  // left mover (Bunkers) or downshear vector (Corfidi)
};

struct Helicity {
  double total;
  double positive;
  double negative;
};

// The step is a pressure interval whose sign is ignored (callers pass -1 for 1 hPa).
std::expected<WindVector, WindsError> layer_wind_shear(const SoundingProfile& profile, double pbot, double ptop);
std::expected<WindVector, WindsError> layer_mean_wind_unweighted(const SoundingProfile& profile, double pbot,
                                                                 double ptop, double step, double stu, double stv);
std::expected<WindVector, WindsError> layer_mean_wind(const SoundingProfile& profile, double pbot, double ptop,
                                                      double step, double stu, double stv);
std::expected<double, WindsError> critical_angle(const SoundingProfile& profile, double stu, double stv);
// (upshear, downshear)
std::expected<StormMotions, WindsError> corfidi_motion(const SoundingProfile& profile);
// (right mover, left mover)
std::expected<StormMotions, WindsError> bunkers_motion(const SoundingProfile& profile);
// lower and upper in m above ground.
std::expected<Helicity, WindsError> storm_relative_helicity(const SoundingProfile& profile, double lower, double upper,
                                                            double stu, double stv, double step);

}  // namespace velmor::sounding
