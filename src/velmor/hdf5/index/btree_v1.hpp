#pragma once
// Version 1 B-trees: the symbol table nodes of a group (node type 0) and the chunks of a
// chunked dataset with a version 1 to 3 data layout (node type 1), walked in key order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunks.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

// A group node's key: the local heap offset of a link name.
struct BTreeV1GroupKey {
  std::uint64_t local_heap_offset = 0;
  bool operator==(const BTreeV1GroupKey&) const = default;
};

// A raw-data chunk node's key: the chunk's stored size, its filter mask and the element
// offsets of its first element, one per dimension and one more for the element-size dimension.
struct BTreeV1ChunkKey {
  std::vector<std::uint64_t> offsets;
  std::uint32_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const BTreeV1ChunkKey&) const = default;
};

using BTreeV1Key = std::variant<BTreeV1GroupKey, BTreeV1ChunkKey>;

// One leaf entry: child i with key i, the key on its left. The child is a symbol table node
// (group trees) or the chunk's bytes (chunk trees).
struct BTreeV1Entry {
  BTreeV1Key key;
  std::uint64_t child_address = 0;
  bool operator==(const BTreeV1Entry&) const = default;
};

struct BTreeV1Node {
  std::uint8_t node_type = 0;  // 0 group, 1 raw-data chunk
  std::uint8_t level = 0;      // 0 for a leaf
  std::uint16_t entries_used = 0;
  std::uint64_t left_sibling = 0;       // read, never followed
  std::uint64_t right_sibling = 0;      // read, never followed
  std::vector<BTreeV1Key> keys;         // entries_used + 1
  std::vector<std::uint64_t> children;  // entries_used
  bool operator==(const BTreeV1Node&) const = default;
};

// Every leaf entry below the root at `root_address` (a file address), depth first and left to
// right, so in key order; an undefined root is an empty tree. `ndims` is the number of chunk
// dimensions without the element-size dimension, needed by chunk trees only. With a range,
// chunk entries outside it are left out (every node is still read).
//
// A tree deeper than kMaxTreeDepth levels, or whose nodes overlap (a child pointer that leads
// back to a node already read, an ancestor at the simplest), is InvalidData; so are a zero
// chunk dimension and a range with fewer bounds than chunk dimensions.
std::expected<std::vector<BTreeV1Entry>, Hdf5Error> btree_v1_chunk_locations(
    const Storage& storage, std::uint64_t root_address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::optional<std::uint32_t> ndims, std::span<const std::uint32_t> chunk_dims,
    const std::optional<ChunkRange>& range);

// One whole node, the cursor at its signature.
std::expected<BTreeV1Node, Hdf5Error> parse_btree_v1_node(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                          std::uint8_t size_of_lengths,
                                                          std::optional<std::uint32_t> ndims);

// True when the chunk whose key holds `offsets` lies in the range (always without one), tested
// on the leading dimensions that both the key and the chunk dimensions have. A zero chunk
// dimension or a missing bound fails the test.
bool chunk_in_range(const std::optional<ChunkRange>& range, std::span<const std::uint64_t> offsets,
                    std::span<const std::uint32_t> chunk_dims);

// The chunks of a version 1 chunk tree as chunk locations: `rank` offsets per chunk (the key's
// element-size offset dropped), the key's size and filter mask. A group key in the tree is
// InvalidData "expected raw data key in chunk B-tree".
std::expected<std::vector<ChunkLocation>, Hdf5Error> btree_v1_chunk_index_locations(
    const Storage& storage, std::uint64_t root_address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::uint32_t rank, std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range);

}  // namespace velmor::hdf5
