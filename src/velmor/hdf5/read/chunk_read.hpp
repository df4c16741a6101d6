#pragma once
// The chunked read path: the chunks of a dataset through its chunk index (all of them, or those
// of a box of chunk coordinates), and the decoded bytes of one chunk through the file's chunk
// cache, where concurrent readers of one chunk wait for a single read and decode.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/hdf5/index/chunks.hpp"
#include "velmor/hdf5/messages/layout.hpp"

namespace velmor::hdf5 {

struct Dataset;

struct ChunkQuery {
  std::vector<std::uint64_t> dims;
  std::uint64_t rank = 0;
  std::uint64_t element_size = 0;
  std::optional<ChunkRange> range;  // none: every chunk
};

// The decoded bytes of one chunk: from the file's chunk cache, else read at the location (its
// stored size; for size 0, an unfiltered chunk of the full chunk size) and passed back through
// the dataset's filter pipeline, then cached. Only one thread loads a chunk at a time; the
// others wait for it and take its result, and when it fails they load it themselves, so a
// failure is never cached. A decoded chunk of another length than the chunk size is an error.
std::expected<SharedChunk, Hdf5Error> read_chunk_cached(const Dataset& dataset, const ChunkLocation& location,
                                                        std::uint64_t index_address,
                                                        std::span<const std::uint64_t> chunk_dims,
                                                        std::uint64_t element_size);

// The stored chunks through the layout's chunk index: every chunk without a range (listed once
// for the dataset's life), else those of the box (the 32 most recent boxes are kept). A
// single-chunk index yields its one chunk whatever the range. The caller gets its own copy.
std::expected<std::vector<ChunkLocation>, Hdf5Error> collect_chunk_locations(const Dataset& dataset,
                                                                             std::uint64_t index_address,
                                                                             std::span<const std::uint32_t> chunk_dims,
                                                                             const ChunkIndexing& indexing,
                                                                             const ChunkQuery& query);

}  // namespace velmor::hdf5
