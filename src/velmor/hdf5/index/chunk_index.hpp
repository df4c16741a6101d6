#pragma once
// What every chunk index reader shares: the chunk grid of a dataset and how an index numbers
// its chunks, the enumeration of the chunks of a box, and the implicit index, which stores
// every chunk of the grid back to back and needs no structure of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunks.hpp"

namespace velmor::hdf5 {

// The chunk grid of a dataset and the linear numbering of its chunks that the implicit, fixed
// array and extensible array indexes use: row-major over the grid of the maximum dimensions
// (the current ones where a dimension is unlimited or no maximum is stored), in `order`, the
// slowest dimension first. That is the natural order, except for an extensible array whose
// unlimited dimension is not the first: it is numbered as the slowest.
struct ChunkGrid {
  std::vector<std::uint32_t> chunk_dims;
  std::vector<std::uint64_t> counts;        // chunks along each dimension of the current extent
  std::vector<std::uint64_t> index_counts;  // chunks along each dimension in the numbering
  std::vector<std::size_t> order;

  std::size_t rank() const { return chunk_dims.size(); }
  // The linear index of the chunk at `coords` (chunk coordinates, one per dimension), wrapping
  // modulo 2^64 as the format's arithmetic does.
  std::uint64_t linear_index(std::span<const std::uint64_t> coords) const;
  // The element offsets of the chunk with linear index `index`, or none when it lies outside
  // the current grid.
  std::optional<std::vector<std::uint64_t>> offsets_of(std::uint64_t index) const;
  // Chunks in the numbering's grid (the most an index can hold); saturates at UINT64_MAX.
  std::uint64_t index_capacity() const;
};

// `max_dims` as the dataspace stores them (empty when absent; UINT64_MAX unlimited).
// `unlimited_first` numbers the one unlimited dimension slowest (extensible arrays).
// InvalidData when the chunk dimensions are not one non-zero value per dimension.
std::expected<ChunkGrid, Hdf5Error> chunk_grid(std::span<const std::uint64_t> dims,
                                               std::span<const std::uint64_t> max_dims,
                                               std::span<const std::uint32_t> chunk_dims, bool unlimited_first = false);

// ceil(dims[d] / chunk_dims[d]) for every dimension; the chunk dimensions are not 0.
std::vector<std::uint64_t> chunk_counts(std::span<const std::uint64_t> dims, std::span<const std::uint32_t> chunk_dims);

// A box of chunk coordinates, walked in row-major order, the last dimension fastest.
struct ChunkBox {
  std::vector<std::uint64_t> lo;  // inclusive
  std::vector<std::uint64_t> hi;  // inclusive
  bool empty = false;

  // Chunks in the box; saturates at UINT64_MAX.
  std::uint64_t count() const;
  // Moves `coords` to the next chunk of the box; false after the last.
  bool advance(std::vector<std::uint64_t>& coords) const;
};

// Every chunk of the grid without a range (with coordinate 0 in a dimension of extent 0), else
// the range clipped to the grid (empty when it lies wholly outside). A dataset of rank 0 has one
// chunk, with no coordinates. InvalidData for a range with fewer bounds than dimensions.
std::expected<ChunkBox, Hdf5Error> chunk_box(const ChunkGrid& grid, const std::optional<ChunkRange>& range);

// The chunks of the box, each at index address + linear index x chunk byte size (element size
// x the chunk's elements), of that size, with filter mask 0, in box order. Reads nothing, but
// refuses with InvalidData an index whose chunks would not all lie within `storage_length`
// bytes, which also bounds the list.
std::expected<std::vector<ChunkLocation>, Hdf5Error> implicit_chunk_locations(std::uint64_t index_address,
                                                                              const ChunkGrid& grid,
                                                                              std::uint64_t element_size,
                                                                              const std::optional<ChunkRange>& range,
                                                                              std::uint64_t storage_length);

// element size x the product of the chunk dimensions; InvalidData "chunk byte size exceeds
// platform usize capacity" past 64 bits.
std::expected<std::uint64_t, Hdf5Error> chunk_byte_size(std::span<const std::uint32_t> chunk_dims,
                                                        std::uint64_t element_size);

}  // namespace velmor::hdf5
