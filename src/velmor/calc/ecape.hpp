#pragma once
// Entraining CAPE (ECAPE) of one sounding: an undiluted parcel gives CAPE, LFC and EL; with the
// storm-relative inflow and NCAPE the analytic ECAPE of Peters et al. (2023) follows, which is
// turned into a fractional entrainment rate for a second, entraining parcel that is reported.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/calc/ecape_parcel.hpp"

namespace velmor::calc {

enum class EcapeParcelType : std::uint8_t { SurfaceBased = 0, MostUnstable = 1, MixedLayer = 2, UserDefined = 3 };

enum class StormMotionType : std::uint8_t { RightMoving = 0, LeftMoving = 1, MeanWind = 2, UserDefined = 3 };

struct EcapeOptions {
  std::optional<double> origin_pressure_pa;    // start level by pressure; overrides parcel_type
  std::optional<double> origin_height_m;       // start level by height, when no pressure is given
  std::optional<double> mixed_layer_depth_pa;  // 100 hPa when absent
  std::optional<double> inflow_bottom_m;       // above the lowest height; 0 when absent
  std::optional<double> inflow_top_m;          // above the lowest height; 1000 when absent
  std::optional<double> storm_u;               // used only together with storm_v
  std::optional<double> storm_v;
  std::optional<double> entrainment_rate;  // 1/m; derived from the first parcel when absent
  std::optional<bool> pseudoadiabatic;     // true when absent
  EcapeParcelType parcel_type = EcapeParcelType::SurfaceBased;
  StormMotionType storm_motion_type = StormMotionType::RightMoving;
};

struct EcapeColumnResult {
  std::optional<double> lfc;  // m; absent only in the zero result
  std::optional<double> el;   // m; absent when the parcel is nowhere positively buoyant
  ParcelProfile profile;
  double ecape = 0.0;
  double ncape = 0.0;
  double cape = 0.0;
  double cin = 0.0;
  double storm_u = 0.0;
  double storm_v = 0.0;
};

// The failure of ecape_column; it carries no text, callers treat every kind as a missing result.
// A column of a single level cannot be lifted and reports EmptyInput.
class EcapeError {
 public:
  enum class Kind : std::uint8_t {
    InputLengthMismatch = 0,
    EmptyInput = 1,
    PressureNotDecreasing = 2,
    HeightNotIncreasing = 3,
    NonFiniteInput = 4,
    MissingParcelOrigin = 5,
  };
  explicit EcapeError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  bool operator==(const EcapeError&) const = default;

 private:
  Kind kind_;
};

struct InvalidEcapeOption {
  std::string option;  // "storm_motion_type"
  std::string value;   // the rejected text, unchanged
  bool operator==(const InvalidEcapeOption&) const = default;
};

// Heights in any datum (m), pressure Pa, temperature and dew point K, winds m/s, lowest level first.
std::expected<EcapeColumnResult, EcapeError> ecape_column(std::span<const double> height_m,
                                                          std::span<const double> pressure_pa,
                                                          std::span<const double> temperature_k,
                                                          std::span<const double> dewpoint_k,
                                                          std::span<const double> u_ms, std::span<const double> v_ms,
                                                          const EcapeOptions& options);

std::expected<StormMotionType, InvalidEcapeOption> parse_storm_motion_type(std::string_view text);

// --- Pieces of the calculation, for the grid drivers and tests ---------------------------------

// Specific humidity (kg/kg) of air with dew point td_c (degC) at p_pa.
double specific_humidity_from_dewpoint(double td_c, double p_pa);

struct StormMotions {
  double right_u, right_v;
  double left_u, left_v;
  double mean_u, mean_v;
};

namespace detail {
// Levels the layer means' bracket searches have looked at on this thread: for tests that hold a
// mean's cost to the column's length.
inline thread_local std::size_t layer_mean_steps = 0;
}  // namespace detail

// Pressure-weighted mean of one wind component over [bottom, bottom + depth] m above the lowest
// level (trapezoid in pressure, values linear in ln p).
double layer_continuous_average(std::span<const double> height_m, std::span<const double> pressure_pa,
                                std::span<const double> component, double bottom_m, double depth_m);
StormMotions bunkers_storm_motion(std::span<const double> height_m, std::span<const double> pressure_pa,
                                  std::span<const double> u_ms, std::span<const double> v_ms);
// NCAPE between an LFC and an EL (0 unless both are given and EL > LFC).
double ncape(const EcapeColumn& column, std::optional<double> lfc_m, std::optional<double> el_m);
// Analytic ECAPE from CAPE, NCAPE, the EL height and the storm-relative inflow speed.
double analytic_ecape(double cape, double ncape, std::optional<double> el_m, double vsr);

}  // namespace velmor::calc
