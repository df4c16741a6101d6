#pragma once
// The records that the chunk indexes, their walks and the chunk caches share: a box of chunk
// coordinates and one stored chunk.
#include <cstdint>
#include <vector>

namespace velmor::hdf5 {

// Inclusive per-dimension bounds in chunk-index units (element offset divided by the chunk
// dimension); `lo` and `hi` have one value per chunk dimension.
struct ChunkRange {
  std::vector<std::uint64_t> lo;
  std::vector<std::uint64_t> hi;
  bool operator==(const ChunkRange&) const = default;
};

// One stored chunk.
struct ChunkLocation {
  std::vector<std::uint64_t> offsets;  // element coordinates of its first element, one per dimension
  std::uint64_t address = 0;           // file address of the stored bytes
  std::uint64_t size = 0;              // stored size; 0 when the index records none
  std::uint32_t filter_mask = 0;       // bit i set: filter i of the pipeline was not applied
  bool operator==(const ChunkLocation&) const = default;
};

}  // namespace velmor::hdf5
