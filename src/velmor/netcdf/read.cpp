/*
 * Sends each read to the NetCDF-4 reader when the file holds such content and to the classic
 * reader otherwise. The name and selection pass through unchanged, so checking them is left to the
 * reader that gets the call.
 */
#include "velmor/netcdf/read.hpp"

#include "velmor/netcdf/classic/slice.hpp"
#include "velmor/netcdf/classic/variable.hpp"
#include "velmor/netcdf/nc4/read.hpp"

namespace velmor::netcdf {

std::expected<ArrayF64, NcError> nc_read_variable_f64(const NcFile& file, std::string_view name) {
  if (const Nc4File* nc4 = file.nc4()) return nc4_read_variable_f64(nc4->hdf5, name);
  return classic_read_variable_f64(file, name);
}

std::expected<ArrayF64, NcError> nc_read_slice_f64(const NcFile& file, std::string_view name,
                                                   const std::vector<SliceSpec>& selection) {
  if (const Nc4File* nc4 = file.nc4()) return nc4_read_slice_f64(nc4->hdf5, name, selection);
  return classic_read_slice_f64(file, name, selection);
}

}  // namespace velmor::netcdf
