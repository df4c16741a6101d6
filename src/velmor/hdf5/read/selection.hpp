#pragma once
// Hyperslab selections and the shape arithmetic of the typed reads: the selection normalised
// against a dataset's dimensions, size arithmetic that refuses overflow and names the quantity
// ("{} exceeds platform usize capacity"), row-major strides, chunk counts, the overlap of a
// chunk with a selection, the copy of a decoded chunk into a whole-dataset buffer, the one
// contiguous run of a selection, and the fill buffer. Pure functions: no I/O, no locks.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/slice_spec.hpp"
#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

struct Dataset;

using core::SliceIndex;
using core::SliceRange;
using core::SliceSpec;

// One dimension after normalisation: positions start, start + step, ... below end (already
// clipped to the dimension), `count` of them.
struct DimSelection {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  bool operator==(const DimSelection&) const = default;
};

struct NormalizedSelection {
  std::vector<DimSelection> dims;           // one per dataset dimension
  std::vector<std::uint64_t> result_shape;  // the count of every Range dimension; Index dimensions drop out
  std::uint64_t element_count = 1;          // 1 for a dataset of rank 0
  bool operator==(const NormalizedSelection&) const = default;
};

// Extent of a chunk's overlap with a selection, where it starts in the chunk and relative to
// the selection's start; all empty when they do not overlap.
struct ChunkOverlap {
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> block_starts;
  std::vector<std::uint64_t> result_starts;
  bool operator==(const ChunkOverlap&) const = default;
};

// Where one decoded chunk goes in a whole-dataset buffer. Views: the lists belong to the caller.
struct ChunkCopyGeometry {
  std::span<const std::uint64_t> chunk_offsets;  // the chunk's first position per dimension
  std::span<const std::uint64_t> chunk_dims;
  std::span<const std::uint64_t> dataset_dims;
  std::span<const std::uint64_t> dataset_strides;  // row-major element strides
  std::span<const std::uint64_t> chunk_strides;    // of the full chunk shape
  std::uint64_t element_size = 0;
};

struct ContiguousRange {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  bool operator==(const ContiguousRange&) const = default;
};

// InvalidData "{label} exceeds platform usize capacity".
Hdf5Error size_overflow(std::string_view label);

// One spec per dimension. InvalidData "slice has {} dimensions but dataset has {}" and "slice
// step cannot be 0", SliceOutOfBounds for an index at or past its dimension or a range start
// past it (a start equal to the size selects nothing).
std::expected<NormalizedSelection, Hdf5Error> normalize_selection(std::span<const SliceSpec> specs,
                                                                  std::span<const std::uint64_t> dims);
// The count of every dimension, Index dimensions included (with count 1).
std::vector<std::uint64_t> selection_shape(std::span<const DimSelection> dims);

std::expected<std::uint64_t, Hdf5Error> checked_add_usize(std::uint64_t a, std::uint64_t b, std::string_view label);
std::expected<std::uint64_t, Hdf5Error> checked_mul_usize(std::uint64_t a, std::uint64_t b, std::string_view label);
// 1 for an empty list.
std::expected<std::uint64_t, Hdf5Error> checked_shape_product(std::span<const std::uint64_t> dims,
                                                              std::string_view label);
// Entry k is the product of shape[k + 1 ..]: the last 1, the first dimension never enters.
std::expected<std::vector<std::uint64_t>, Hdf5Error> row_major_strides(std::span<const std::uint64_t> shape,
                                                                       std::string_view label);
// Product over the shorter list of ceil(dim / chunk dim); 1 for empty lists. A chunk
// dimension of 0 is InvalidData.
std::expected<std::uint64_t, Hdf5Error> dataset_chunk_count(std::span<const std::uint64_t> dims,
                                                            std::span<const std::uint64_t> chunk_dims);
// Product over the shorter list of (last - first + 1); `last` is at least `first`.
std::expected<std::uint64_t, Hdf5Error> selected_chunk_count(std::span<const std::uint64_t> first,
                                                             std::span<const std::uint64_t> last);

// The step is not consulted: meant for unit-step selections. Rank 0 gives empty lists.
ChunkOverlap chunk_selection_overlap(std::span<const std::uint64_t> chunk_offsets,
                                     std::span<const std::uint64_t> chunk_dims, std::span<const std::uint64_t> dims,
                                     std::span<const DimSelection> selection);

// Copies the part of a decoded chunk (stored full-sized, rows at the full chunk's pitch) that
// lies inside the dataset to its place in `output`; rows that would fall outside either
// buffer are left out.
void copy_chunk_to_output(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> output,
                          const ChunkCopyGeometry& plan);

// The selection as one run of bytes of contiguous storage, or none when it is not one (a step
// other than 1, or a partial dimension followed by one that is not whole). InvalidData when
// the run ends past `stored_length`.
std::expected<std::optional<ContiguousRange>, Hdf5Error> contiguous_selection_range(
    std::span<const std::uint64_t> dims, std::span<const std::uint64_t> strides, const NormalizedSelection& selection,
    std::uint64_t element_size, std::uint64_t stored_length);

// Sum of index[i] x stride[i] (wrapping; the caller guarantees it fits).
std::uint64_t linear_offset(std::span<const std::uint64_t> index, std::span<const std::uint64_t> strides);

// `length` bytes: back-to-back copies of the dataset's fill bytes, the tail shorter than one
// copy zero; all zero without fill bytes.
std::vector<std::uint8_t> fill_value_buffer(const Dataset& dataset, std::uint64_t length);
// The same into a buffer the caller owns.
void fill_with_fill_value(const Dataset& dataset, std::span<std::uint8_t> out);

}  // namespace velmor::hdf5
