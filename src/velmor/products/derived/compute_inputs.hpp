#pragma once
// What the derived computation prepares from the decoded bundles before it calls a kernel: the
// column volume (shape, pressure at every point, height above ground), the kernels' input
// records with the checks that their parts exist, one pressure level of a bundle field, and the
// grid spacing of the surface grid. Pure functions; nothing is kept.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/calc/error.hpp"
#include "velmor/calc/grids/gridded.hpp"
#include "velmor/calc/grids/severe.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"

namespace velmor::products {

struct VolumeShape {
  std::size_t nx = 0, ny = 0, nz = 0;
};

// "derived compute missing required dependency: {name}".
BundleError missing_dependency_error(std::string_view name);

// The value, or the missing-dependency error of `name`.
template <class T>
std::expected<const T*, BundleError> require_dependency(const std::optional<T>& value, std::string_view name) {
  if (!value) return std::unexpected(missing_dependency_error(name));
  return &*value;
}

// Borrowed views of the pressure volume, the bundle and the height; tested in the order
// pressure volume, height, shape.
std::expected<calc::VolumeInputs, BundleError> thermo_volume_inputs(
    const std::optional<std::vector<double>>& pressure_pa, const PressureFields& pressure,
    const std::optional<std::vector<double>>& height_agl, const std::optional<VolumeShape>& shape);
// Tested in the order shape, height. The columns start above the ground given by the level
// pressures (nz or nx*ny*nz, Pa) and the surface pressures.
std::expected<calc::WindVolumeInputs, BundleError> wind_volume_inputs(
    const std::optional<VolumeShape>& shape, const PressureFields& pressure,
    const std::optional<std::vector<double>>& height_agl, calc::Field level_pressure_pa, calc::Field psfc_pa);

// The bundle's own 3-D pressure, else its levels broadcast over `cells` points (Pa).
std::vector<double> derived_pressure_volume(const PressureFields& pressure, std::size_t cells);

// Whether the surface orography and the geopotential volume hold whole grids, so that the height
// step reads nothing past their ends.
bool height_inputs_fit(const SurfaceFields& surface, const PressureFields& pressure, std::size_t cells);

// The level of `field` (nz × cells values) at `target_hpa`: the block of the first level within
// 0.25 hPa, else, with the bundle's 3-D pressure, the value interpolated in ln p per point on the
// data-parallel pool; none when neither can be had.
std::optional<std::vector<double>> pressure_level_slice(const PressureFields& pressure, std::span<const double> field,
                                                        double target_hpa, std::size_t cells);

// Point `cell` of `field` at ln(target) between the first pair of consecutive levels whose finite
// positive pressures bracket the target (bounds included); NaN when none does.
double interpolate_in_ln_p(std::span<const double> pressure_3d_pa, std::span<const double> field, std::size_t levels,
                           std::size_t cells, std::size_t cell, double target_hpa, double ln_target);

// Great-circle distance on a 6371 km sphere (metres).
double haversine_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg);

// Mean distance between row neighbours (dx) and column neighbours (dy) over the whole grid,
// counting only finite positive distances; LengthMismatch for "grid_spacing" (expected 4, got
// nx·ny) on a grid less than 2 × 2, (expected 2, got 0) when no usable distance exists.
std::expected<std::pair<double, double>, calc::CalcError> mean_grid_spacing(const SurfaceFields& surface);

// The mean neighbour distance along each row (ny values; NaN for a row without a usable one),
// for grids whose rows are parallels of latitude.
std::vector<double> row_grid_spacing(const SurfaceFields& surface);

// Whether the grid's rows are parallels (latitude/longitude templates).
bool rows_are_parallels(const SurfaceFields& surface);

}  // namespace velmor::products
