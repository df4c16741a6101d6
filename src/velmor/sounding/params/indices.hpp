#pragma once
// Classic stability and moisture indices of a sounding. Each gives a value or no value;
// none fails. Pressures hPa, heights m, temperatures degrees C, precipitable water inches.
#include <optional>

#include "velmor/sounding/profile.hpp"

namespace velmor::sounding {

// lower/upper are heights above ground (m), or pressures (hPa) when by_pressure is set.
// Degrees C per km of virtual temperature, positive when it falls with height.
std::optional<double> layer_lapse_rate(const SoundingProfile& profile, double lower, double upper, bool by_pressure);
std::optional<double> thetae_difference_3km(const SoundingProfile& profile);
// The theta-e index: the largest minus the smallest equivalent potential temperature (K) of the
// levels within 400 hPa of the surface, wherever in the layer they lie.
std::optional<double> theta_e_index(const SoundingProfile& profile);
// Defaults: pbot = surface pressure, ptop = 400 hPa.
std::optional<double> column_precipitable_water(const SoundingProfile& profile,
                                                std::optional<double> pbot = std::nullopt,
                                                std::optional<double> ptop = std::nullopt);
// Defaults: pbot = surface pressure, ptop = surface pressure - 100 (even when pbot is given).
std::optional<double> mean_mixing_ratio(const SoundingProfile& profile, std::optional<double> pbot = std::nullopt,
                                        std::optional<double> ptop = std::nullopt);
std::optional<double> convective_temperature(const SoundingProfile& profile);
std::optional<double> k_index(const SoundingProfile& profile);
std::optional<double> total_totals(const SoundingProfile& profile);
// Pressure-weighted; defaults as for mean_mixing_ratio.
std::optional<double> mean_relative_humidity(const SoundingProfile& profile, std::optional<double> pbot = std::nullopt,
                                             std::optional<double> ptop = std::nullopt);

}  // namespace velmor::sounding
