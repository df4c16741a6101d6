#pragma once
// Whole-variable reads of classic files, straight from the file's bytes: a fixed variable is
// one run of big-endian values at its offset, a record variable one slab per record.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {

// The first root variable whose name has exactly these bytes (no path handling), or null.
const NcVariable* classic_find_variable(const ClassicFile& file, std::string_view name);

// TypeMismatch {expected "numeric type", actual the type's text} for a type that does not
// read as numbers, nothing for a numeric one.
std::optional<NcError> non_numeric_error(const NcType& type);

// The product of the dimension sizes (1 without dimensions); "variable element count exceeds
// u64 capacity" when it overflows.
std::expected<std::uint64_t, NcError> variable_element_count(const NcVariable& variable);

// Why a record variable cannot be read, or nothing: records hold one slab of the other
// dimensions each, so the unlimited dimension must be the first and the only one.
std::optional<NcError> record_dimension_error(const NcVariable& variable);

// Bytes from one record to the next. Records hold the slab of every record variable, each
// padded to 4 bytes, except when the file has exactly one record variable: then its records
// follow each other unpadded.
std::expected<std::uint64_t, NcError> classic_record_stride(const ClassicFile& file);

// `count` big-endian values of T from the start of `bytes` (bytes past them are ignored);
// "need {} bytes for {} elements of i32, got {}" and its siblings when there are too few.
template <class T>
std::expected<std::vector<T>, NcError> decode_be_elements(std::span<const std::uint8_t> bytes, std::uint64_t count);

// The variable (one of `file`'s) as an array of its stored element type T, which must be
// the variable's own. For a record variable the first length is the record count.
template <class T>
std::expected<NdArray<T>, NcError> classic_read_variable_typed(const ClassicFile& file, const NcVariable& variable);

// The whole variable as 64-bit floats; no attribute (fill value, scale, offset) is applied.
std::expected<ArrayF64, NcError> classic_read_variable_f64(const NcFile& file, std::string_view name);
std::expected<ArrayF64, NcError> classic_read_variable_f64(const ClassicFile& file, std::string_view name);

// "failed to create array: {}" for a shape that cannot hold the values read.
template <class T>
std::expected<NdArray<T>, NcError> make_array(std::vector<std::uint64_t> shape, std::vector<T> values) {
  auto array = NdArray<T>::from_shape(std::move(shape), std::move(values));
  if (!array) return std::unexpected(NcError::invalid_data("failed to create array: " + array.error()));
  return std::move(*array);
}

// Every value converted to f64 (integers of 64 bits to the nearest double).
template <class T>
ArrayF64 to_f64(NdArray<T>&& array) {
  if constexpr (std::is_same_v<T, double>) {
    return std::move(array);
  } else {
    return array.template map<double>([](T v) { return static_cast<double>(v); });
  }
}

}  // namespace velmor::netcdf
