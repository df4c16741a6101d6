/*
 * Reads the near-surface state and the pressure-level volume of an archive into flat double
 * arrays. Each public reader opens its source, by path as HDF5 or from bytes as netCDF, then reads
 * the grid and hands it to the field reads. Pressure levels are stacked one after another, and a
 * level enters the volume when its five required variables are all present. Surface humidity is
 * derived from pressure and dew point.
 */
#include "velmor/io/earth2_archive/surface_pressure.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/io/earth2_archive/variables.hpp"

namespace velmor::io {
namespace {

constexpr double kGeopotentialToHeight = 0.10197162129779283;  // 1 / 9.80665 m/s^2

// Opens HDF5 alone, with no turn to the netCDF layer, so a classic netCDF file given by path is an
// error here.
std::expected<Earth2ArchiveHandle, IoError> open_path(const std::filesystem::path& path) {
  auto file = open_earth2_hdf5(path);
  if (!file) return std::unexpected(file.error());
  return Earth2ArchiveHandle{std::move(*file)};
}

std::expected<Earth2ArchiveHandle, IoError> open_bytes(std::span<const std::uint8_t> bytes) {
  auto handle = open_earth2_netcdf(bytes, std::nullopt);
  if (!handle) return std::unexpected(handle.error());
  return Earth2ArchiveHandle{std::move(*handle)};
}

std::expected<Earth2SurfaceState, IoError> read_surface(const Earth2ArchiveHandle& handle) {
  Earth2Grid grid;
  VELMOR_TRY_ASSIGN(grid, read_earth2_grid(handle));
  Earth2SurfaceState s;
  std::vector<double> d2m;
  VELMOR_TRY_ASSIGN(s.psfc_pa, read_earth2_field_2d(handle, grid, "sp"));
  VELMOR_TRY_ASSIGN(d2m, read_earth2_field_2d(handle, grid, "d2m"));
  // Needs the surface pressure already read above, and pairs it with the dew point by index.
  s.q2_kgkg = specific_humidity_from_sp_d2m(s.psfc_pa, d2m);
  VELMOR_TRY_ASSIGN(s.t2_k, read_earth2_field_2d(handle, grid, "t2m"));
  VELMOR_TRY_ASSIGN(s.u10_ms, read_earth2_field_2d(handle, grid, "u10m"));
  VELMOR_TRY_ASSIGN(s.v10_ms, read_earth2_field_2d(handle, grid, "v10m"));
  // The orography is not read from the archive; it is filled with zeros at full grid size.
  s.orography_m.assign(grid.nx * grid.ny, 0.0);
  s.nx = grid.nx;
  s.ny = grid.ny;
  // The coordinates are moved out of the grid, so this has to follow the last field read that uses
  // it.
  s.lat = std::move(grid.lat);
  s.lon = std::move(grid.lon);
  return s;
}

std::expected<Earth2PressureVolume, IoError> read_volume(const Earth2ArchiveHandle& handle) {
  Earth2Grid grid;
  VELMOR_TRY_ASSIGN(grid, read_earth2_grid(handle));
  return read_earth2_pressure_levels(handle, grid);
}

// Appends the field, each value through `convert`.
template <class Convert>
std::expected<void, IoError> append_field(const Earth2ArchiveHandle& handle, const Earth2Grid& grid,
                                          const std::string& name, std::vector<double>& out, Convert convert) {
  std::vector<double> values;
  VELMOR_TRY_ASSIGN(values, read_earth2_field_2d(handle, grid, name));
  out.reserve(out.size() + values.size());
  for (double v : values) out.push_back(convert(v));
  return {};
}

}  // namespace

// Uses the shorter of the two lengths. For sp = 100000 Pa and d2m = 283.15 K, e is about 1227 Pa
// and q about 0.00767.
std::vector<double> specific_humidity_from_sp_d2m(std::span<const double> sp, std::span<const double> d2m) {
  const std::size_t n = std::min(sp.size(), d2m.size());
  std::vector<double> q(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double p = sp[i];
    const double td = d2m[i] - 273.15;
    double e = 611.2 * std::exp(17.67 * td / (td + 243.5));
    // Holding vapour pressure to 99 percent of a positive pressure keeps the denominator below
    // positive, at no less than about 0.626 p.
    const double cap = 0.99 * p;
    if (std::isnan(e) || e > cap) e = cap;
    double v = 0.622 * e / (p - 0.378 * e);
    if (!std::isnan(v)) v = std::clamp(v, 0.0, 0.1);
    q[i] = v;
  }
  return q;
}

// Every accepted level adds one plane to each required array, so level k of levels_hpa starts at
// index k * nx * ny. Levels keep the order of EARTH2_PRESSURE_LEVELS_HPA.
std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_levels(const Earth2ArchiveHandle& handle,
                                                                         const Earth2Grid& grid) {
  Earth2PressureVolume v;
  std::vector<double> omega;
  bool omega_complete = true;
  const auto same = [](double x) { return x; };
  for (std::uint16_t level : EARTH2_PRESSURE_LEVELS_HPA) {
    const std::string t = fmt::format("t{}", level), q = fmt::format("q{}", level), u = fmt::format("u{}", level),
                      vv = fmt::format("v{}", level), z = fmt::format("z{}", level), w = fmt::format("w{}", level);
    bool complete = true;
    for (const std::string* name : {&t, &q, &u, &vv, &z}) {
      if (!earth2_variable_exists(handle, *name)) {
        complete = false;
        break;
      }
    }
    // Decided before anything is appended: a level skipped halfway would leave the arrays with
    // different numbers of planes.
    if (!complete) continue;
    v.levels_hpa.push_back(level);
    VELMOR_TRY_VOID(append_field(handle, grid, t, v.temperature_c, [](double x) { return x - 273.15; }));
    VELMOR_TRY_VOID(append_field(handle, grid, q, v.qvapor_kgkg, same));
    VELMOR_TRY_VOID(append_field(handle, grid, u, v.u_ms, same));
    VELMOR_TRY_VOID(append_field(handle, grid, vv, v.v_ms, same));
    VELMOR_TRY_VOID(append_field(handle, grid, z, v.gh_m, [](double x) { return x * kGeopotentialToHeight; }));
    if (earth2_variable_exists(handle, w)) {
      VELMOR_TRY_VOID(append_field(handle, grid, w, omega, same));
    } else {
      // One accepted level without vertical motion rules out omega for the whole volume, since its
      // planes could no longer be matched to levels by position. The level itself stays.
      omega_complete = false;
    }
  }
  if (v.levels_hpa.empty()) {
    return std::unexpected(IoError::earth2_archive("no complete pressure levels found in Earth2 archive file"));
  }
  // Compares each required array with levels times points, so a field of unexpected size is
  // reported rather than shifting the planes after it.
  const std::size_t expected = v.levels_hpa.size() * grid.nx * grid.ny;
  const std::size_t n = v.gh_m.size();
  if (v.temperature_c.size() != expected || v.qvapor_kgkg.size() != n || v.u_ms.size() != n || v.v_ms.size() != n ||
      n != expected) {
    return std::unexpected(IoError::earth2_archive("decoded pressure volume had inconsistent sizes"));
  }
  // Otherwise omega_pa_s is left unassigned and the call still succeeds.
  if (omega_complete && omega.size() == n) v.omega_pa_s = std::move(omega);
  v.nx = grid.nx;
  v.ny = grid.ny;
  return v;
}

std::expected<Earth2SurfaceState, IoError> read_earth2_surface_hdf5(const std::filesystem::path& path) {
  VELMOR_TRY(handle, open_path(path));
  return read_surface(handle);
}

std::expected<Earth2SurfaceState, IoError> read_earth2_surface_netcdf(std::span<const std::uint8_t> bytes) {
  VELMOR_TRY(handle, open_bytes(bytes));
  return read_surface(handle);
}

// Opens the file for itself, so reading both surface and volume from one path opens it twice. The
// handle ends with the call.
std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_volume_hdf5(const std::filesystem::path& path) {
  VELMOR_TRY(handle, open_path(path));
  return read_volume(handle);
}

std::expected<Earth2PressureVolume, IoError> read_earth2_pressure_volume_netcdf(std::span<const std::uint8_t> bytes) {
  VELMOR_TRY(handle, open_bytes(bytes));
  return read_volume(handle);
}

}  // namespace velmor::io
