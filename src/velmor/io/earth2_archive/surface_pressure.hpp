#pragma once
// The surface state and the pressure-level volume of one archive file, in the units the
// fetch-decode runtime works in: the records its surface and isobaric bundles are filled from.
// Every variable is read as one field (member 0 of a per-member variable).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "velmor/io/error.hpp"

namespace velmor::io {

struct Earth2ArchiveHandle;
struct Earth2Grid;

// Candidate levels, near the ground first; no other level is looked for.
inline constexpr std::array<std::uint16_t, 13> EARTH2_PRESSURE_LEVELS_HPA = {1000, 925, 850, 700, 600, 500, 400,
                                                                             300,  250, 200, 150, 100, 50};

// Arrays of ny rows of nx values in grid column order.
struct Earth2SurfaceState {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> psfc_pa;
  std::vector<double> orography_m;  // zeros: the archive holds no surface height
  std::vector<double> t2_k;
  std::vector<double> q2_kgkg;  // from sp and d2m
  std::vector<double> u10_ms;
  std::vector<double> v10_ms;
  std::size_t nx = 0;
  std::size_t ny = 0;
};

// The complete levels one after another, each a row-major ny x nx field.
struct Earth2PressureVolume {
  std::vector<double> levels_hpa;
  std::vector<double> temperature_c;
  std::vector<double> qvapor_kgkg;
  std::vector<double> u_ms;
  std::vector<double> v_ms;
  std::vector<double> gh_m;
  std::optional<std::vector<double>> omega_pa_s;  // only when every complete level has w{L}
  std::size_t nx = 0;
  std::size_t ny = 0;
};

// 2 m specific humidity from surface pressure (Pa) and dew point (K): vapour pressure by the
// Magnus form, capped at 0.99 p, then 0.622 e / (p - 0.378 e) clamped to [0, 0.1].
std::vector<double> specific_humidity_from_sp_d2m(std::span<const double> sp, std::span<const double> d2m);

std::expected<Earth2SurfaceState, IoError> read_earth2_surface_hdf5(const std::filesystem::path& path);
std::expected<Earth2SurfaceState, IoError> read_earth2_surface_netcdf(std::span<const std::uint8_t> bytes);
std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_volume_hdf5(const std::filesystem::path& path);
std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_volume_netcdf(std::span<const std::uint8_t> bytes);
std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_levels(const Earth2ArchiveHandle& handle,
                                                                         const Earth2Grid& grid);

}  // namespace velmor::io
