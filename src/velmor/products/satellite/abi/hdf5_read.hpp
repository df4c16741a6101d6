#pragma once
// ABI reads straight through the HDF5 reader, for variables that the netCDF reader does not
// know or cannot cut a window of: the stored datatype picks one of the ten numeric element
// types (signedness from its own flag), the typed reads decode it in either byte order, and
// the result becomes f64.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velmor/core/array.hpp"
#include "velmor/core/slice_spec.hpp"
#include "velmor/products/satellite/abi/packed.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::hdf5 {
struct Dataset;
}

namespace velmor::products {

// Every stored value, still packed, row-major. "unsupported HDF5 numeric dataset type for {}:
// {}" for any datatype but integers of 1, 2, 4, 8 bytes and floats of 4, 8; a failed read is
// the reader's Context error naming the dataset.
std::expected<std::vector<double>, GoesError> read_hdf5_variable_values(const hdf5::Dataset& dataset);

// A window of a 2-D dataset, unpacked with the dataset's own packing attributes. The file is
// opened afresh for the call. `shape` gives the extents actually read: a window that reaches
// past the last row or column is cut there, so the values always fill the shape.
std::expected<ScaledVariable, GoesError> read_hdf5_window_scaled(const std::string& path, const std::string& name,
                                                                 std::uint64_t y_start, std::uint64_t y_count,
                                                                 std::uint64_t x_start, std::uint64_t x_count);

// The elements of an integer array in row-major order as f64 (64-bit ones to the nearest f64).
template <class T>
std::vector<double> array_to_f64_vec(core::NdArray<T>&& array) {
  std::vector<T> values = std::move(array).take_values();
  std::vector<double> out;
  out.reserve(values.size());
  for (T v : values) out.push_back(static_cast<double>(v));
  return out;
}

// Rows y_start .. y_start + y_count and columns x_start .. x_start + x_count as two ranges of
// step 1, each end stopping at the largest u64 instead of wrapping.
std::vector<core::SliceSpec> window_selection(std::uint64_t y_start, std::uint64_t y_count, std::uint64_t x_start,
                                              std::uint64_t x_count);

// "[1, 500, 500]"; "[]" for none.
std::string bracketed_extents(const std::vector<std::uint64_t>& extents);

}  // namespace velmor::products
