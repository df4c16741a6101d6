#pragma once
// Reads of NetCDF-4 variables as 64-bit floats, straight from the HDF5 dataset at the path:
// the group view is not consulted, so dimension scales read like any variable.
#include <expected>
#include <string_view>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::hdf5 {
class Hdf5File;
}

namespace velmor::netcdf {

// Stored values, no scale, offset or fill applied. VariableNotFound for a path of slashes
// only; Hdf5 for a dataset that cannot be found or read; TypeMismatch for a type that is not
// numeric.
std::expected<ArrayF64, NcError> nc4_read_variable_f64(const hdf5::Hdf5File& file, std::string_view path);
// One SliceSpec per dimension; the selection is checked by the HDF5 reader.
std::expected<ArrayF64, NcError> nc4_read_slice_f64(const hdf5::Hdf5File& file, std::string_view path,
                                                    const std::vector<SliceSpec>& selection);

}  // namespace velmor::netcdf
