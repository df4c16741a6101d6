/*
 * Turns a chunk index into chunk locations and a chunk location into decoded bytes. A reader first
 * calls collect_chunk_locations, which answers from one of two per-dataset caches or lets
 * walk_index dispatch on the index kind. It then passes each location to read_chunk_cached with
 * the same index address, which reads, unfilters and caches that chunk. Errors pass straight up to
 * the caller, and a failed walk leaves both location caches as they were.
 */
#include "velmor/hdf5/read/chunk_read.hpp"

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/index/btree_v1.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/index/chunk_index.hpp"
#include "velmor/hdf5/index/extensible_array.hpp"
#include "velmor/hdf5/index/fixed_array.hpp"
#include "velmor/hdf5/objects/dataset.hpp"
#include "velmor/hdf5/read/selection.hpp"

namespace velmor::hdf5 {
namespace {

// The span views the dataset's own storage, so it must not outlive the dataset. Empty means no
// maximum dimensions are recorded.
std::span<const std::uint64_t> max_dims_of(const Dataset& dataset) {
  if (dataset.dataspace.max_dims) return *dataset.dataspace.max_dims;
  return {};
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> walk_index(const Dataset& dataset, std::uint64_t index_address,
                                                                std::span<const std::uint32_t> chunk_dims,
                                                                const ChunkIndexing& indexing,
                                                                const ChunkQuery& query) {
  // An index never allocated holds no chunk.
  if (is_undefined_address(dataset.file, index_address)) return std::vector<ChunkLocation>{};
  const Storage& storage = dataset.file.storage();
  const std::uint8_t so = dataset.file.size_of_offsets();
  const std::uint8_t sl = dataset.file.size_of_lengths();
  if (indexing.get_if<ChunkIndexing::BTreeV1>()) {
    return btree_v1_chunk_index_locations(storage, index_address, so, sl, static_cast<std::uint32_t>(query.rank),
                                          chunk_dims, query.range);
  }
  if (const auto* single = indexing.get_if<ChunkIndexing::SingleChunk>()) {
    // There is no index structure to read here: index_address is the address of the chunk itself.
    // Its offsets are zero in each dimension, so rank 3 gives {0, 0, 0}.
    return std::vector<ChunkLocation>{ChunkLocation{std::vector<std::uint64_t>(query.rank, 0), index_address,
                                                    single->filtered_size, single->filter_mask}};
  }
  if (indexing.get_if<ChunkIndexing::BTreeV2>()) {
    return btree_v2_chunk_locations(storage, index_address, so, sl, chunk_dims, query.range);
  }
  // The kinds handled above never need the chunk grid, so a grid that cannot be built fails only
  // the three kinds below.
  const bool extensible = indexing.get_if<ChunkIndexing::ExtensibleArray>() != nullptr;
  VELMOR_TRY(grid, chunk_grid(query.dims, max_dims_of(dataset), chunk_dims, extensible));
  if (indexing.get_if<ChunkIndexing::Implicit>()) {
    // Takes only the storage's length, so the locations are computed from the grid and not read
    // from the file.
    return implicit_chunk_locations(index_address, grid, query.element_size, query.range, storage.len());
  }
  if (indexing.get_if<ChunkIndexing::FixedArray>()) {
    return fixed_array_chunk_locations(storage, index_address, so, sl, grid, query.range);
  }
  // Reached by elimination: a new indexing kind needs its own branch above, or it would be walked
  // as an extensible array.
  return extensible_array_chunk_locations(storage, index_address, so, sl, grid, query.range);
}

}  // namespace

std::expected<SharedChunk, Hdf5Error> read_chunk_cached(const Dataset& dataset, const ChunkLocation& location,
                                                        std::uint64_t index_address,
                                                        std::span<const std::uint64_t> chunk_dims,
                                                        std::uint64_t element_size) {
  // The index address keeps chunks at equal offsets in different datasets of the file apart.
  const ChunkKey key(location.offsets, index_address);
  return dataset.chunk_cache->get_or_load(key, [&]() -> std::expected<std::vector<std::uint8_t>, Hdf5Error> {
    VELMOR_TRY(elements, checked_shape_product(chunk_dims, "chunk element count"));
    VELMOR_TRY(chunk_bytes, checked_mul_usize(elements, element_size, "chunk byte size"));
    // For chunk dimensions 10 x 20 and 4-byte elements, chunk_bytes is 800, so size 0 reads 800
    // bytes while a filtered chunk of size 312 reads 312.
    const std::uint64_t stored = location.size != 0 ? location.size : chunk_bytes;
    VELMOR_TRY(raw, read_range(dataset.file.storage(), location.address, stored));
    if (dataset.filters) {
      return apply_filter_pipeline(raw.bytes(), *dataset.filters, location.filter_mask, element_size, chunk_bytes,
                                   dataset.filter_registry.get());
    }
    // Only unfiltered chunks get here; a filtered chunk's stored length may rightly differ from
    // chunk_bytes.
    if (raw.length() != chunk_bytes) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("chunk at {:#x} holds {} bytes, expected {}", location.address, raw.length(), chunk_bytes)));
    }
    const auto bytes = raw.bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  });
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> collect_chunk_locations(const Dataset& dataset,
                                                                             std::uint64_t index_address,
                                                                             std::span<const std::uint32_t> chunk_dims,
                                                                             const ChunkIndexing& indexing,
                                                                             const ChunkQuery& query) {
  // The whole listing is held without a key, and boxes are keyed by range and index address alone.
  // The query's dims, rank and element size must therefore always be the dataset's own, since a
  // hit ignores them.
  if (query.range) {
    if (auto held = dataset.location_cache->get(*query.range, index_address)) return *held;
  } else if (auto held = dataset.all_locations->get()) {
    return *held;
  }
  VELMOR_TRY(locations, walk_index(dataset, index_address, chunk_dims, indexing, query));
  if (!query.range) {
    dataset.all_locations->set_if_empty(std::make_shared<const std::vector<ChunkLocation>>(locations));
  } else {
    dataset.location_cache->put(*query.range, index_address,
                                std::make_shared<const std::vector<ChunkLocation>>(locations));
  }
  return locations;
}

}  // namespace velmor::hdf5
