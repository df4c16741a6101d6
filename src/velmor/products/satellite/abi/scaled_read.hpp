#pragma once
// Scaled reads of ABI variables, whole or as a 2-D window: the netCDF reader first, the HDF5
// dataset of the same name when the netCDF reader does not know the variable (or, for a
// window, fails on it). Both sides unpack with the same rule into a ScaledVariable.
#include <cstdint>
#include <expected>
#include <string_view>

#include "velmor/netcdf/access.hpp"
#include "velmor/products/satellite/abi/packed.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

std::expected<ScaledVariable, GoesError> read_scaled_variable(const netcdf::NetcdfHandle& handle,
                                                              std::string_view name);

// Rows y_start .. y_start + y_count, columns x_start .. x_start + x_count (ends cut at the
// variable's extents; `shape` gives what was read).
std::expected<ScaledVariable, GoesError> read_window_scaled(const netcdf::NetcdfHandle& handle, std::string_view name,
                                                            std::uint64_t y_start, std::uint64_t y_count,
                                                            std::uint64_t x_start, std::uint64_t x_count);

// "failed to read {} slice through lindqua ({}); HDF5 fallback failed: {}".
GoesError slice_fallback_error(std::string_view name, const netcdf::NetcdfAccessError& netcdf_error,
                               GoesError&& fallback_error);

}  // namespace velmor::products
