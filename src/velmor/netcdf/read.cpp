#include "velmor/netcdf/read.hpp"

#include "velmor/netcdf/classic/slice.hpp"

namespace velmor::netcdf {

std::expected<ArrayF64, NcError> nc_read_slice_f64(const NcFile& file, std::string_view name,
                                                   const std::vector<SliceSpec>& selection) {
  // Only classic content opens so far; NetCDF-4 content will take its own branch here.
  return classic_read_slice_f64(file, name, selection);
}

}  // namespace velmor::netcdf
