/*
 * Resolves a slash-separated path to an HDF5 dataset, maps its datatype to a netCDF type and reads
 * it through the matching element type, converting the result to f64. Both public reads share one
 * template and differ only in the callable they pass, one for the whole dataset and one for a
 * selection. The path, the type mapping and the numeric check must all succeed, in that order,
 * before the callable runs.
 */
#include "velmor/netcdf/nc4/read.hpp"

#include <fmt/format.h>

#include <optional>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"
#include "velmor/netcdf/classic/element.hpp"
#include "velmor/netcdf/classic/variable.hpp"
#include "velmor/netcdf/nc4/variables.hpp"
#include "velmor/netcdf/paths.hpp"

namespace velmor::netcdf {
namespace {

// The dataset of a variable path. A variable stored under the non-coordinate prefix goes first:
// its plain name then belongs to a dimension's scale, which holds no data of the variable.
std::expected<hdf5::Dataset, hdf5::Hdf5Error> resolve_variable(const hdf5::Hdf5File& file, std::string_view path) {
  const auto slash = path.rfind('/');
  const std::size_t at = slash == std::string_view::npos ? 0 : slash + 1;
  if (!path.substr(at).starts_with(kNonCoordinatePrefix)) {
    // For `grp/lat` the split is at 4, so `grp/_nc4_non_coord_lat` is tried first; a path without
    // a slash splits at 0.
    std::string prefixed(path.substr(0, at));
    prefixed += kNonCoordinatePrefix;
    prefixed += path.substr(at);
    // Any failure of this lookup falls through to the plain path, whose error is then the one
    // reported.
    if (auto dataset = hdf5::resolve_object_path(file, prefixed)) return dataset;
  }
  return hdf5::resolve_object_path(file, path);
}

// `read` is called with a value of the stored element type and gives that type's array.
template <class Read>
std::expected<ArrayF64, NcError> read_f64(const hdf5::Hdf5File& file, std::string_view path, Read read) {
  const std::string_view trimmed = trim_slashes(path);
  if (trimmed.empty()) return std::unexpected(NcError::variable_not_found(std::string(path)));
  auto dataset = resolve_variable(file, trimmed);
  if (!dataset) return std::unexpected(NcError::hdf5(std::move(dataset.error())));
  auto type = nc4_type_from_datatype(dataset->datatype);
  if (!type) {
    return std::unexpected(NcError::invalid_data(
        fmt::format("dataset '{}' cannot be mapped to a NetCDF-4 type: {}", dataset->name, type.error().message())));
  }
  if (auto e = non_numeric_error(*type)) return std::unexpected(std::move(*e));
  // The `T{}` value carries only its type, which picks the instantiation of `read`. Integers
  // beyond 2^53 may be rounded by the conversion to f64.
  return visit_numeric(type->kind(), [&]<class T>(T) -> std::expected<ArrayF64, NcError> {
    auto typed = read(*dataset, T{});
    if (!typed) return std::unexpected(NcError::hdf5(std::move(typed.error())));
    return to_f64(std::move(*typed));
  });
}

}  // namespace

std::expected<ArrayF64, NcError> nc4_read_variable_f64(const hdf5::Hdf5File& file, std::string_view path) {
  return read_f64(file, path, []<class T>(const hdf5::Dataset& d, T) { return hdf5::read_dataset_typed<T>(d); });
}

std::expected<ArrayF64, NcError> nc4_read_slice_f64(const hdf5::Hdf5File& file, std::string_view path,
                                                    const std::vector<SliceSpec>& selection) {
  const std::vector<SliceSpec> copy = selection;
  return read_f64(file, path,
                  [&]<class T>(const hdf5::Dataset& d, T) { return hdf5::read_selection_typed<T>(d, copy); });
}

}  // namespace velmor::netcdf
