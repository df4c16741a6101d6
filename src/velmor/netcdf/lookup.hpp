#pragma once
// Variables, dimensions and group attributes found by name or by "/"-separated group path:
// leading, trailing and doubled slashes are ignored, names compare byte for byte and the
// first match wins. A NetCDF-4 file builds its group tree on the first lookup.
#include <expected>
#include <string_view>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"

namespace velmor::netcdf {

// Not found: the lookup's not-found error holding the path as passed. A NetCDF-4 tree that
// cannot be built: the build's error. A path through a group that a second link reaches: the
// refusal of that link (the rest of the tree is found).
std::expected<const NcVariable*, NcError> nc_find_variable(const NcFile& file, std::string_view path);
std::expected<const NcDimension*, NcError> nc_find_dimension(const NcFile& file, std::string_view path);
// Group attributes only (the root's are the global attributes).
std::expected<const NcAttribute*, NcError> nc_find_attribute(const NcFile& file, std::string_view path);

// The walk below `group`; null when not found.
const NcVariable* group_find_variable(const NcGroup& group, std::string_view path);
const NcDimension* group_find_dimension(const NcGroup& group, std::string_view path);
const NcAttribute* group_find_attribute(const NcGroup& group, std::string_view path);

}  // namespace velmor::netcdf
