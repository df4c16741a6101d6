#pragma once
// Reads of whole datasets and of hyperslab selections, of every layout (compact, contiguous,
// chunked through any chunk index), as stored bytes or as arrays of one numeric element type.
// Chunks go through the file's chunk cache; storage that was never written reads as the fill
// value. The reads start no thread and take no lock of their own.
#include <cstdint>
#include <expected>
#include <span>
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

// As arrays of T (one of the ten numeric element types): stored data of T's native layout is
// copied straight into the values, anything else goes through the element decoders. The whole
// read's shape is the dataset's dimensions (none for a scalar) and its errors name the dataset
// ("{name}: {error}"); the selection's shape is its result shape.
template <class T>
std::expected<NdArray<T>, Hdf5Error> read_dataset_typed(const Dataset& dataset);
template <class T>
std::expected<NdArray<T>, Hdf5Error> read_selection_typed(const Dataset& dataset, std::span<const SliceSpec> selection);

}  // namespace velmor::hdf5
