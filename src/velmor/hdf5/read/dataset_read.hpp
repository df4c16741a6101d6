#pragma once
// Reads of whole datasets and of hyperslab selections, of every layout (compact, contiguous,
// chunked through any chunk index), as stored bytes or as arrays of one numeric element type.
// Chunks go through the file's chunk cache; storage that was never written reads as the fill
// value. Stored data shorter than what is read of it (compact data or a contiguous size short
// of the dataspace, a chunk that decodes short) is an error, never padded: no value is made
// up. The reads start no thread and take no lock of their own.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/array.hpp"
#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/read/selection.hpp"

namespace velmor::hdf5 {

struct Dataset;

using core::NdArray;

// The bytes of a selection, row-major, in the dataset's datatype, and the result's shape.
struct SelectionBytes {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint8_t> bytes;
};

// The whole stored data into `out`, which holds exactly the dataset's element count times its
// element size. Chunked datasets of at most kAssembledBytesLimit bytes whose chunks are all
// stored keep their assembled bytes, which later whole reads copy instead.
std::expected<void, Hdf5Error> read_dataset_into(const Dataset& dataset, std::span<std::uint8_t> out);
// The same into `out` of exactly the selection's element count times the element size.
std::expected<void, Hdf5Error> read_selection_into(const Dataset& dataset, const NormalizedSelection& selection,
                                                   std::span<std::uint8_t> out);

std::expected<std::vector<std::uint8_t>, Hdf5Error> read_dataset_bytes(const Dataset& dataset);
std::expected<SelectionBytes, Hdf5Error> read_selection_bytes(const Dataset& dataset,
                                                              std::span<const SliceSpec> selection);

// `error` wrapped in Context {path: `context`}, shown as "{context}: {error}".
Hdf5Error error_with_context(Hdf5Error error, std::string_view context);

// The typed results below exist for the ten numeric element types (int8 ... uint64, float,
// double) and decode through decode_element_bytes: the stored datatype must be of T's class
// and size, in either byte order; the signed flag is not compared.

// `count` elements of `shape`, each the dataset's fill value (zero bytes without one).
// InvalidData under "fill result size in bytes" when count x element size overflows.
template <class T>
std::expected<NdArray<T>, Hdf5Error> fill_value_result(const Dataset& dataset, std::uint64_t count,
                                                       std::vector<std::uint64_t> shape);
// The whole stored data, shaped like the dataspace (a scalar: no dimensions, one element; a
// null dataspace cannot be shaped and is InvalidData "array shape error: {}").
template <class T>
std::expected<NdArray<T>, Hdf5Error> decode_dataset_bytes(const Dataset& dataset, std::span<const std::uint8_t> bytes);
// The dataspace's shape filled with the fill value, for storage that was never written.
template <class T>
std::expected<NdArray<T>, Hdf5Error> empty_dataset_result(const Dataset& dataset);
// The selected elements of an array of the whole dataset (normalised against its shape).
template <class T>
std::expected<NdArray<T>, Hdf5Error> slice_decoded_array(const NdArray<T>& full, const NormalizedSelection& selection);

// As arrays of T (one of the ten numeric element types): stored data of T's native layout is
// copied straight into the values, anything else goes through the element decoders. The whole
// read's shape is the dataset's dimensions (none for a scalar) and its errors name the dataset
// ("{name}: {error}"); the selection's shape is its result shape.
template <class T>
std::expected<NdArray<T>, Hdf5Error> read_dataset_typed(const Dataset& dataset);
template <class T>
std::expected<NdArray<T>, Hdf5Error> read_selection_typed(const Dataset& dataset, std::span<const SliceSpec> selection);

}  // namespace velmor::hdf5
