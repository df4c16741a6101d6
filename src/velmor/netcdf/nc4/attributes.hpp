#pragma once
// The attributes of NetCDF-4 groups and variables: the HDF5 attributes of the group or dataset
// that stores them, without the bookkeeping attributes of the NetCDF-4 conventions, each mapped
// onto one netCDF attribute value.
#include <expected>
#include <string_view>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::hdf5 {
struct Attribute;
struct Dataset;
struct Group;
class Hdf5File;
}  // namespace velmor::hdf5

namespace velmor::netcdf {

// The eight names the NetCDF-4 conventions keep for themselves (dimension scales, dimension
// ids, format properties); never shown as attributes.
bool nc4_is_reserved_attribute(std::string_view name);

// The kept attributes in input order. An attribute whose datatype has no netCDF counterpart or
// whose value cannot be decoded is left out when `lenient`, else the whole conversion fails
// with InvalidData naming it.
// `file` resolves the global heap references of string lists.
std::expected<std::vector<NcAttribute>, NcError> nc4_convert_attributes(const std::vector<hdf5::Attribute>& attributes,
                                                                        const hdf5::Hdf5File& file, bool lenient);
// Hdf5 when the group's attributes cannot be listed, whatever `lenient` says.
std::expected<std::vector<NcAttribute>, NcError> nc4_group_attributes(const hdf5::Group& group, bool lenient);
std::expected<std::vector<NcAttribute>, NcError> nc4_variable_attributes(const hdf5::Dataset& dataset, bool lenient);

}  // namespace velmor::netcdf
