#pragma once
// The variables of a NetCDF-4 group: the datasets that are not dimension scales, with their
// element types mapped from the HDF5 datatypes, their dimensions from DIMENSION_LIST (or, when
// lenient, matched by extent) and their sizes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::hdf5 {
struct AttributeMessage;
struct Dataset;
struct Datatype;
struct Group;
}  // namespace velmor::hdf5

namespace velmor::netcdf {

// Object address of a dimension-scale dataset to its dimension: the scales of one group and
// of its ancestors.
using DimensionScaleMap = std::unordered_map<std::uint64_t, NcDimension>;

// netCDF-C stores a variable that shares its name with a dimension it is not the coordinate of
// under this prefix, the plain name being taken by the dimension's scale.
inline constexpr std::string_view kNonCoordinatePrefix = "_nc4_non_coord_";
// The netCDF name of a variable stored under `stored`: without the prefix above.
std::string nc4_variable_name(std::string stored);

// The scale address of every dimension, from the DIMENSION_LIST entries (sequence length,
// global heap collection address, object index) and the first reference each object holds.
std::expected<std::vector<std::uint64_t>, NcError> nc4_dimension_list_addresses(const hdf5::Dataset& dataset,
                                                                                const hdf5::Group& group);

// The first of the dataset's attribute messages with exactly this name, or null.
const hdf5::AttributeMessage* find_attribute_message(const hdf5::Dataset& dataset, std::string_view name);

// InvalidData for reference and bit-field types and for integer or float sizes netCDF lacks,
// also where they are nested; enumerations map to their base.
std::expected<NcType, NcError> nc4_type_from_datatype(const hdf5::Datatype& datatype);

// None for a dimension scale, and for a dataset whose type cannot be mapped when `lenient`.
std::expected<std::optional<NcVariable>, NcError> nc4_variable_from_dataset(const hdf5::Dataset& dataset,
                                                                            const hdf5::Group& group,
                                                                            const std::vector<NcDimension>& visible,
                                                                            const DimensionScaleMap& scales,
                                                                            bool lenient);
// In dataset order; the first error fails the group.
std::expected<std::vector<NcVariable>, NcError> nc4_group_variables(const std::vector<hdf5::Dataset>& datasets,
                                                                    const hdf5::Group& group,
                                                                    const std::vector<NcDimension>& visible,
                                                                    const DimensionScaleMap& scales, bool lenient);

}  // namespace velmor::netcdf
