#pragma once
// The extensible array chunk index of datasets with an unlimited dimension: a header ("EAHD"),
// an index block ("EAIB") with the first entries and the addresses of the first data blocks
// and of the secondary blocks, secondary blocks ("EASB") with data block addresses, and data
// blocks ("EADB") with entries, possibly in pages. Version 0 only.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunk_index.hpp"
#include "velmor/hdf5/index/fixed_array.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

struct ExtensibleArrayHeader {
  std::uint8_t client_id = 0;  // 1: filtered entries
  std::uint8_t element_size = 0;
  std::uint8_t max_elements_bits = 0;
  std::uint8_t index_block_elements = 0;
  std::uint8_t data_block_min_elements = 0;
  std::uint8_t secondary_block_min_pointers = 0;
  std::uint8_t page_bits = 0;  // of data block pages; 0 never pages
  // How far the stored entries reach: one past the highest index set, and the elements of the
  // data blocks made so far. Either can be the larger: the whole walk goes to the larger.
  std::uint64_t max_index_set = 0;
  std::uint64_t element_count = 0;
  std::uint64_t index_block_address = 0;
  bool operator==(const ExtensibleArrayHeader&) const = default;
};

// One super block: N data blocks of E entries each, its first entry at linear index S.
struct SuperBlockRow {
  std::uint64_t data_blocks = 0;
  std::uint64_t block_elements = 0;
  std::uint64_t first_index = 0;
  bool operator==(const SuperBlockRow&) const = default;
};

// The super blocks of the array as the format lays them out, and which of them the index block
// serves directly.
struct SuperBlockTable {
  std::vector<SuperBlockRow> rows;        // those whose first index fits in 64 bits
  std::uint64_t super_blocks = 0;         // 1 + max elements bits - log2(data block min elements)
  std::uint64_t direct_super_blocks = 0;  // k = 2 log2(min pointers)
  std::uint64_t direct_data_blocks = 0;   // D = 2 (min pointers - 1)
  std::uint64_t secondary_addresses = 0;  // super blocks from k on
  std::uint64_t block_offset_width = 0;   // bytes of a block's offset field
};

std::expected<ExtensibleArrayHeader, Hdf5Error> read_extensible_array_header(const Storage& storage,
                                                                             std::uint64_t address,
                                                                             std::uint8_t size_of_offsets,
                                                                             std::uint8_t size_of_lengths);
// InvalidData when the minimum elements or pointers are not powers of two or the element bits
// are fewer than the minimum elements take.
std::expected<SuperBlockTable, Hdf5Error> super_block_table(const ExtensibleArrayHeader& header);
// The super block, data block and element of linear index i (past the index block's entries);
// none when it lies beyond the super blocks.
struct ArrayPosition {
  std::uint64_t super_block = 0;
  std::uint64_t data_block = 0;
  std::uint64_t element = 0;
};
std::optional<ArrayPosition> extensible_array_position(const ExtensibleArrayHeader& header,
                                                       const SuperBlockTable& table, std::uint64_t index);

// The stored chunks: all of them without a range (every block read once, in array order), else
// those of the range (a data block prefix and one entry per chunk), in row-major chunk order.
// Only the header's checksum is verified.
std::expected<std::vector<ChunkLocation>, Hdf5Error> extensible_array_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    const ChunkGrid& grid, const std::optional<ChunkRange>& range);

}  // namespace velmor::hdf5
