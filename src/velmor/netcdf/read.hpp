#pragma once
// The reads that serve every kind of file, dispatched by the kind of content.
#include <expected>
#include <string_view>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"

namespace velmor::netcdf {

// The whole variable as f64: the NetCDF-4 reader by path, or the classic reader by name.
std::expected<ArrayF64, NcError> nc_read_variable_f64(const NcFile& file, std::string_view name);

// A hyperslab of a numeric variable as f64, one SliceSpec per dimension.
std::expected<ArrayF64, NcError> nc_read_slice_f64(const NcFile& file, std::string_view name,
                                                   const std::vector<SliceSpec>& selection);

}  // namespace velmor::netcdf
