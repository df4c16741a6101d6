/*
 * Turns dataset and chunk dimensions into a grid of chunks, converts between chunk coordinates and
 * linear indexes, and lists the chunks of an implicit index by arithmetic alone. A grid from
 * chunk_grid has no zero chunk dimension, and its index counts and order are what linear_index and
 * offsets_of must share to be inverses. chunk_box clips a request to the current extent, and
 * ChunkBox::advance then steps through the result. implicit_chunk_locations joins these steps,
 * bounding the size of the whole index before it builds the list.
 */
#include "velmor/hdf5/index/chunk_index.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmor::hdf5 {
namespace {

// Adding the remainder test to the quotient avoids the wrap that a + b - 1 could give near 2^64.
// 10 elements in chunks of 4 give 2 + 1 = 3; `b` must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

}  // namespace

std::vector<std::uint64_t> chunk_counts(std::span<const std::uint64_t> dims,
                                        std::span<const std::uint32_t> chunk_dims) {
  std::vector<std::uint64_t> counts(dims.size());
  for (std::size_t d = 0; d < dims.size(); ++d) counts[d] = ceil_div(dims[d], chunk_dims[d]);
  return counts;
}

std::expected<ChunkGrid, Hdf5Error> chunk_grid(std::span<const std::uint64_t> dims,
                                               std::span<const std::uint64_t> max_dims,
                                               std::span<const std::uint32_t> chunk_dims, bool unlimited_first) {
  if (chunk_dims.size() != dims.size()) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("{} chunk dimensions for a dataset of {} dimensions", chunk_dims.size(), dims.size())));
  }
  for (std::size_t d = 0; d < chunk_dims.size(); ++d) {
    if (chunk_dims[d] == 0) return std::unexpected(Hdf5Error::invalid_data(fmt::format("chunk dimension {} is 0", d)));
  }
  ChunkGrid grid;
  grid.chunk_dims.assign(chunk_dims.begin(), chunk_dims.end());
  grid.counts = chunk_counts(dims, chunk_dims);
  grid.index_counts = grid.counts;
  // A `max_dims` of another length counts as absent. A maximum below the current extent is passed
  // over too, so index_counts[d] is never less than counts[d].
  const bool has_max = max_dims.size() == dims.size();
  std::optional<std::size_t> unlimited;
  for (std::size_t d = 0; d < dims.size() && has_max; ++d) {
    if (max_dims[d] == UINT64_MAX) {
      if (!unlimited) unlimited = d;
    } else if (max_dims[d] > dims[d]) {
      grid.index_counts[d] = ceil_div(max_dims[d], chunk_dims[d]);
    }
  }
  for (std::size_t d = 0; d < dims.size(); ++d) grid.order.push_back(d);
  if (unlimited_first && unlimited && *unlimited > 0) {
    // With rank 3 and dimension 2 unlimited, the order 0, 1, 2 becomes 2, 0, 1; the others keep
    // their relative order.
    grid.order.erase(grid.order.begin() + static_cast<std::ptrdiff_t>(*unlimited));
    grid.order.insert(grid.order.begin(), *unlimited);
  }
  return grid;
}

std::uint64_t ChunkGrid::linear_index(std::span<const std::uint64_t> coords) const {
  std::uint64_t index = 0;
  // The slowest dimension's count is only ever multiplied by 0, so that dimension can grow without
  // renumbering chunks. With index counts {5, 3} in natural order, coordinates {2, 1} give 2, then
  // 1 + 3 * 2 = 7.
  for (std::size_t d : order) index = coords[d] + index_counts[d] * index;
  return index;
}

std::optional<std::vector<std::uint64_t>> ChunkGrid::offsets_of(std::uint64_t index) const {
  std::vector<std::uint64_t> offsets(order.size());
  // Undoes linear_index from the fastest dimension: with index counts {5, 3}, 7 gives 7 % 3 = 1
  // and leaves 2 for dimension 0. The slowest dimension takes all that is left, and the test
  // against `counts` rejects chunks that only the maximum extent would hold.
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::size_t d = order[k];
    std::uint64_t c = index;
    if (k > 0) {
      if (index_counts[d] == 0) return std::nullopt;
      c = index % index_counts[d];
      index /= index_counts[d];
    } else {
      index = 0;
    }
    if (c >= counts[d]) return std::nullopt;
    offsets[d] = c * chunk_dims[d];
  }
  if (index != 0) return std::nullopt;  // rank 0 holds chunk 0 only
  return offsets;
}

std::uint64_t ChunkGrid::index_capacity() const {
  std::uint64_t n = 1;
  for (std::uint64_t c : index_counts) n = saturating_mul(n, c);
  return n;
}

std::uint64_t ChunkBox::count() const {
  if (empty) return 0;
  std::uint64_t n = 1;
  for (std::size_t d = 0; d < lo.size(); ++d) n = saturating_mul(n, hi[d] - lo[d] + 1);
  return n;
}

bool ChunkBox::advance(std::vector<std::uint64_t>& coords) const {
  // Works like an odometer: a dimension at its upper bound returns to `lo` and carries into the
  // next slower one. With rank 0 it returns false at once, so a do-while caller visits one chunk.
  for (std::size_t d = coords.size(); d-- > 0;) {
    if (coords[d] < hi[d]) {
      ++coords[d];
      return true;
    }
    coords[d] = lo[d];
  }
  return false;
}

std::expected<ChunkBox, Hdf5Error> chunk_box(const ChunkGrid& grid, const std::optional<ChunkRange>& range) {
  const std::size_t rank = grid.rank();
  if (range && (range->lo.size() < rank || range->hi.size() < rank)) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format(
        "chunk range has {} and {} bounds for {} chunk dimensions", range->lo.size(), range->hi.size(), rank)));
  }
  ChunkBox box;
  box.lo.assign(rank, 0);
  box.hi.resize(rank);
  for (std::size_t d = 0; d < rank; ++d) {
    const std::uint64_t last = grid.counts[d] == 0 ? 0 : grid.counts[d] - 1;
    box.hi[d] = last;
    if (range) {
      box.lo[d] = range->lo[d];
      box.hi[d] = std::min(range->hi[d], last);
      // `lo` is not clipped, so a range past the grid shows up here: with 3 chunks, 1..9 becomes
      // 1..2, while 5..9 becomes 5..2 and empties the box.
      if (box.lo[d] > box.hi[d]) box.empty = true;
    }
  }
  return box;
}

std::expected<std::uint64_t, Hdf5Error> chunk_byte_size(std::span<const std::uint32_t> chunk_dims,
                                                        std::uint64_t element_size) {
  std::uint64_t n = element_size;
  for (std::uint32_t d : chunk_dims) {
    if (__builtin_mul_overflow(n, std::uint64_t{d}, &n)) {
      return std::unexpected(Hdf5Error::invalid_data("chunk byte size exceeds platform usize capacity"));
    }
  }
  return n;
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> implicit_chunk_locations(std::uint64_t index_address,
                                                                              const ChunkGrid& grid,
                                                                              std::uint64_t element_size,
                                                                              const std::optional<ChunkRange>& range,
                                                                              std::uint64_t storage_length) {
  auto bytes = chunk_byte_size(grid.chunk_dims, element_size);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::uint64_t chunks = grid.index_capacity();
  std::uint64_t extent = 0;
  // A chunk size of 0 is refused because its extent of 0 would fit whatever the number of chunks.
  // The address is compared before the subtraction, which would otherwise wrap. The extent covers
  // the numbering's whole grid, even when a range asks for few chunks.
  if (*bytes == 0 || __builtin_mul_overflow(chunks, *bytes, &extent) || index_address > storage_length ||
      extent > storage_length - index_address) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("implicit chunk index of {} chunks of {} bytes at {:#x} does not fit in the file", chunks, *bytes,
                    index_address)));
  }
  auto box = chunk_box(grid, range);
  if (!box) return std::unexpected(std::move(box.error()));
  std::vector<ChunkLocation> out;
  if (box->empty) return out;
  out.reserve(static_cast<std::size_t>(std::min(box->count(), chunks)));
  std::vector<std::uint64_t> coords = box->lo;
  do {
    ChunkLocation location{std::vector<std::uint64_t>(coords.size()),
                           index_address + grid.linear_index(coords) * *bytes, *bytes, 0};
    for (std::size_t d = 0; d < coords.size(); ++d) location.offsets[d] = coords[d] * grid.chunk_dims[d];
    out.push_back(std::move(location));
  } while (box->advance(coords));
  return out;
}

}  // namespace velmor::hdf5
