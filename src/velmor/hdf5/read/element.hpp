#pragma once
// The element decoders: the one place where stored numeric bytes become numbers, for the ten
// element types of the typed reads (signed and unsigned integers of 1, 2, 4 and 8 bytes, floats
// of 4 and 8). A decoder takes the stored bits as its own type of the same class and size: a
// signed decoder reads an unsigned stored value in two's complement and the other way round,
// and nothing is ever widened, narrowed or converted between integer and float here.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/core/array.hpp"
#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/messages/datatype.hpp"

// Calls X once for each of the ten element types of the typed reads, for their explicit
// instantiations: one list, so that every typed operation exists for the same types.
#define VELMOR_HDF5_FOR_EACH_ELEMENT_TYPE(X) \
  X(std::int8_t)                             \
  X(std::uint8_t)                            \
  X(std::int16_t)                            \
  X(std::uint16_t)                           \
  X(std::int32_t)                            \
  X(std::uint32_t)                           \
  X(std::int64_t)                            \
  X(std::uint64_t)                           \
  X(float)                                   \
  X(double)

namespace velmor::hdf5 {

// The element type's text in type errors: "i8", "u8", ... "f32", "f64".
template <class T>
const char* element_type_name();

// The native layout of T: the stored bytes of such a datatype are T's values as they stand
// (FixedPoint for the integers, FloatingPoint for the floats, T's size, little-endian; the
// signed flag is not compared).
template <class T>
bool is_native_layout(const Datatype& datatype);

// Whether decode_elements reads this datatype as T: the TypeMismatch it would give, checked
// without any bytes, so that a read refuses the type before it takes a buffer for the elements.
template <class T>
std::expected<void, Hdf5Error> check_decodes_as(const Datatype& datatype);

// One value from the first sizeof(T) bytes; bytes after them are ignored. TypeMismatch for
// another class (actual: the datatype's debug text) or size (actual "FixedPoint(size={})" or
// "FloatingPoint(size={})"), InvalidData "expected {} bytes, got {}" for too few bytes.
template <class T>
std::expected<T, Hdf5Error> decode_scalar(std::span<const std::uint8_t> bytes, const Datatype& datatype);

// `count` values in one pass when the datatype is of T's class and size and the bytes hold
// them all (byte-reversed per element for big-endian data); none otherwise, and always none
// for the one-byte types, which have no bulk decoder.
template <class T>
std::optional<std::vector<T>> decode_slice(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                           std::uint64_t count);

// `count` stored elements as T: the bulk decoder (for one-byte integers a plain copy) when it
// applies, else the scalar decoder on each element's `datatype_size` bytes, so that every
// refusal carries the scalar decoder's error. A span shorter than the elements is the scalar
// decoder's error for the first element that does not fit.
template <class T>
std::expected<std::vector<T>, Hdf5Error> decode_elements(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                                         std::uint64_t count);

// `count` stored elements as an array of `shape`, the one place where stored element bytes
// become a typed result. No element is decoded, and so no type is checked, for a count of 0.
// Bytes past the elements are ignored; bytes that end before them are refused, with the same
// error as stored data shorter than its dataspace: a missing tail is never made up. InvalidData
// "array shape error: {}" when the shape does not hold `count` values.
template <class T>
std::expected<core::NdArray<T>, Hdf5Error> decode_element_bytes(const Datatype& datatype,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::uint64_t count, std::vector<std::uint64_t> shape);

// InvalidData for stored data of `have` bytes where `count` elements need `need` bytes.
Hdf5Error short_data_error(std::uint64_t have, std::uint64_t need, std::uint64_t count);

// InvalidData "array shape error: {}" when `shape` cannot hold the values, else the array.
template <class T>
std::expected<core::NdArray<T>, Hdf5Error> array_of_shape(std::vector<std::uint64_t> shape, std::vector<T> values);

}  // namespace velmor::hdf5
