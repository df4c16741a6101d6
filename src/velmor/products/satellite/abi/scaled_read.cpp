/*
 * Reads a whole variable or a 2-D window as physical floats, trying the netCDF reader first and
 * the HDF5 reader second. Both routes end in the same unpacking step, and each takes the packing
 * attributes through its own reader. The second route needs the handle's file path, since it opens
 * the file again by name. A whole-variable read falls back when the variable is not found, whereas
 * a window read also falls back when the slice itself fails.
 */
#include "velmor/products/satellite/abi/scaled_read.hpp"

#include <fmt/format.h>

#include "velmor/core/slice_spec.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/read.hpp"
#include "velmor/products/satellite/abi/hdf5_read.hpp"

namespace velmor::products {
namespace {

// An absent attribute and one without a numeric reading give the same empty result, so callers
// handle a single case.
std::optional<double> numeric_attribute(const netcdf::VariableHandle& variable, std::string_view name) {
  const netcdf::NcAttribute* a = netcdf::find_attribute(variable, name);
  return a ? netcdf::attribute_as_f64(*a) : std::nullopt;
}

// Uses the same names and defaults as the HDF5 version, so a variable unpacks alike by either
// route.
PackingParams netcdf_packing_params(const netcdf::VariableHandle& variable) {
  PackingParams p;
  p.scale = numeric_attribute(variable, "scale_factor").value_or(1.0);
  p.offset = numeric_attribute(variable, "add_offset").value_or(0.0);
  p.fill = numeric_attribute(variable, "_FillValue");
  if (const netcdf::NcAttribute* range = netcdf::find_attribute(variable, "valid_range")) {
    // Goes through the shared two-value rule, so a range with a single number counts as no range.
    p.valid_range = valid_range_of(netcdf::values_to_f64(*range));
  }
  return p;
}

std::optional<std::string> netcdf_units(const netcdf::VariableHandle& variable) {
  const netcdf::NcAttribute* a = netcdf::find_attribute(variable, "units");
  if (!a) return std::nullopt;
  auto text = netcdf::attribute_text(*a);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Depends on nothing from the netCDF handle but the path: attributes, extents and values are taken
// from the dataset that the name resolves to.
std::expected<ScaledVariable, GoesError> read_hdf5_whole_scaled(const std::string& path, std::string_view name) {
  auto file = hdf5::open_hdf5_path(path, hdf5::OpenOptions{nullptr, std::uint64_t{64} << 20, 521});
  if (!file) return std::unexpected(GoesError(std::move(file.error())));
  auto dataset = hdf5::resolve_object_path(*file, name);
  if (!dataset) return std::unexpected(GoesError(std::move(dataset.error())));
  const PackingParams packing = hdf5_packing_params(*dataset);
  ScaledVariable out;
  out.units = hdf5_units(*dataset);
  out.shape = dataset->dataspace.dims;
  auto values = read_hdf5_variable_values(*dataset);
  if (!values) return std::unexpected(std::move(values.error()));
  // The packed list is handed over and released during unpacking, so the f64 copy does not outlive
  // this step.
  out.values = unpack_scaled_f32(std::move(*values), packing);
  out.name = std::string(name);
  return out;
}

}  // namespace

std::expected<ScaledVariable, GoesError> read_scaled_variable(const netcdf::NetcdfHandle& handle,
                                                              std::string_view name) {
  auto variable = netcdf::find_variable(handle, name);
  if (!variable) {
    // Without a path there is nothing to reopen, so the missing variable becomes the final error.
    if (!handle.path) return std::unexpected(invalid_data_error(fmt::format("variable not found: {}", name)));
    return read_hdf5_whole_scaled(*handle.path, name);
  }
  const PackingParams packing = netcdf_packing_params(*variable);
  ScaledVariable out;
  out.units = netcdf_units(*variable);
  auto read = netcdf::nc_read_variable_f64(*variable->file, variable->path);
  // A variable that was found but fails to read is an error here, with no second attempt through
  // HDF5.
  if (!read) return std::unexpected(GoesError(netcdf::NetcdfAccessError::netcdf(std::move(read.error()))));
  core::ArrayF64 array = netcdf::to_array_f64(std::move(*read));
  // The shape is copied before the next line moves the values out of the array.
  out.shape = std::vector<std::uint64_t>(array.shape().begin(), array.shape().end());
  out.values = unpack_scaled_f32(std::move(array).take_values(), packing);
  out.name = std::string(name);
  return out;
}

std::expected<ScaledVariable, GoesError> read_window_scaled(const netcdf::NetcdfHandle& handle, std::string_view name,
                                                            std::uint64_t y_start, std::uint64_t y_count,
                                                            std::uint64_t x_start, std::uint64_t x_count) {
  // An empty window is refused before any lookup, so the outcome does not depend on which reader
  // would have served it.
  if (y_count == 0 || x_count == 0) {
    return std::unexpected(invalid_data_error(
        fmt::format("empty NetCDF window requested for {}: y_count={} x_count={}", name, y_count, x_count)));
  }
  auto variable = netcdf::find_variable(handle, name);
  if (!variable) {
    if (!handle.path) return std::unexpected(invalid_data_error(fmt::format("variable not found: {}", name)));
    // This branch leaves before the dimension check below, which needs the netCDF variable; the
    // HDF5 reader is left to judge the dataset's rank.
    return read_hdf5_window_scaled(*handle.path, std::string(name), y_start, y_count, x_start, x_count);
  }
  // The selection built below has exactly two ranges, one for rows and one for columns, so another
  // rank could not be matched to it. The error lists the real extents, for example [1, 500, 500].
  if (variable->dimensions.size() != 2) {
    std::vector<std::uint64_t> lengths;
    for (const netcdf::ResolvedDimension& d : variable->dimensions) lengths.push_back(d.length);
    return std::unexpected(invalid_data_error(
        fmt::format("window reads require a 2D variable; {} has shape {}", name, bracketed_extents(lengths))));
  }
  const PackingParams packing = netcdf_packing_params(*variable);
  std::optional<std::string> units = netcdf_units(*variable);
  // Rows come before columns, matching the row-major order of the values. Starts and counts become
  // ranges, so start 10 and count 5 cover indices 10 to 14.
  const std::vector<core::SliceSpec> selection = window_selection(y_start, y_count, x_start, x_count);
  auto read = netcdf::nc_read_slice_f64(*variable->file, variable->path, selection);
  if (!read) {
    // Kept until the second attempt is over, because the combined message quotes both causes.
    const netcdf::NetcdfAccessError netcdf_error = netcdf::NetcdfAccessError::netcdf(std::move(read.error()));
    if (!handle.path) {
      return std::unexpected(
          invalid_data_error(fmt::format("failed to read {} slice and file path is unavailable", name)));
    }
    // The window is the same, but packing and units are read again from the HDF5 dataset; the ones
    // gathered above are dropped on this path.
    auto fallback = read_hdf5_window_scaled(*handle.path, std::string(name), y_start, y_count, x_start, x_count);
    if (fallback) return std::move(*fallback);
    return std::unexpected(slice_fallback_error(name, netcdf_error, std::move(fallback.error())));
  }
  core::ArrayF64 array = netcdf::to_array_f64(std::move(*read));
  // The shape comes from the array that was read, not from the requested counts, so a caller that
  // needs the full window has to compare the two.
  ScaledVariable out;
  out.shape = std::vector<std::uint64_t>(array.shape().begin(), array.shape().end());
  out.values = unpack_scaled_f32(std::move(array).take_values(), packing);
  out.name = std::string(name);
  out.units = std::move(units);
  return out;
}

// Merges both failures into one invalid-data error, first reader first.
GoesError slice_fallback_error(std::string_view name, const netcdf::NetcdfAccessError& netcdf_error,
                               GoesError&& fallback_error) {
  GoesError e = invalid_data_error(fmt::format("failed to read {} slice through lindqua ({}); HDF5 fallback failed: {}",
                                               name, netcdf_error.message(), fallback_error.message()));
  // Takes over the second error so that it is released on return. This must follow the formatting
  // above, which still reads its message.
  GoesError released = std::move(fallback_error);
  return e;
}

}  // namespace velmor::products
