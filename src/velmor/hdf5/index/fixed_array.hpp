#pragma once
// The fixed array chunk index ("FAHD" header, "FADB" data block, version 0 each): one entry per
// chunk of the grid, in the data block itself or, for large arrays, in pages of it.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunk_index.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

// One entry of a fixed or extensible array: a chunk's address and, for filtered chunks, its
// stored size and filter mask (0 otherwise).
struct ArrayEntry {
  std::uint64_t address = 0;
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const ArrayEntry&) const = default;
};

struct FixedArrayHeader {
  std::uint8_t client_id = 0;  // 1: filtered entries; anything else unfiltered
  std::uint8_t entry_size = 0;
  std::uint8_t page_bits = 0;
  std::uint64_t max_entries = 0;
  std::uint64_t data_block_address = 0;
  bool operator==(const FixedArrayHeader&) const = default;
};

// Reads and checks the header (signature, version, checksum).
std::expected<FixedArrayHeader, Hdf5Error> read_fixed_array_header(const Storage& storage, std::uint64_t address,
                                                                   std::uint8_t size_of_offsets,
                                                                   std::uint8_t size_of_lengths);

// The stored chunks: all of them without a range (one read of the data block), else those of
// the range (one entry read per chunk), in row-major chunk order. Entries whose address is
// undefined, and those of pages not yet initialised, are not chunks. Only the header's
// checksum is verified. A chunk grid larger than the array is InvalidData.
std::expected<std::vector<ChunkLocation>, Hdf5Error> fixed_array_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    const ChunkGrid& grid, const std::optional<ChunkRange>& range);

// `count` entries from the cursor. An unfiltered entry is its address alone (the stride is the
// size of offsets); a filtered one adds the chunk size in entry size - size of offsets - 4
// bytes (1 to 8) and the filter mask. InvalidData `bad_size_text` for a filtered entry size
// below size of offsets + 4.
std::expected<std::vector<ArrayEntry>, Hdf5Error> decode_array_entries(ByteCursor& cursor, std::uint64_t count,
                                                                       bool filtered, std::uint8_t size_of_offsets,
                                                                       std::uint8_t entry_size,
                                                                       const char* bad_size_text);
// One entry of `entry_size` bytes at `address`.
std::expected<ArrayEntry, Hdf5Error> read_array_entry(const Storage& storage, std::uint64_t address, bool filtered,
                                                      std::uint8_t size_of_offsets, std::uint8_t entry_size,
                                                      const char* bad_size_text, const char* missing_text);

inline std::expected<std::vector<ArrayEntry>, Hdf5Error> decode_fixed_array_entries(ByteCursor& cursor,
                                                                                    std::uint64_t count, bool filtered,
                                                                                    std::uint8_t size_of_offsets,
                                                                                    std::uint8_t entry_size) {
  return decode_array_entries(cursor, count, filtered, size_of_offsets, entry_size, "invalid fixed array entry size");
}

}  // namespace velmor::hdf5
