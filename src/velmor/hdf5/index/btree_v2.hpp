#pragma once
// Version 2 B-trees: the name and creation-order indexes of dense links and dense attributes,
// the chunk index of some chunked datasets, and the huge-object index of a fractal heap. A tree
// is read whole in key order, or searched by key for one record.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunks.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

// The header ("BTHD", version 0), fields in stored order.
struct BTreeV2Header {
  std::uint8_t record_type = 0;
  std::uint32_t node_size = 0;
  std::uint16_t record_size = 0;
  std::uint16_t depth = 0;
  std::uint8_t split_percent = 0;  // read, not used
  std::uint8_t merge_percent = 0;  // read, not used
  std::uint64_t root_address = 0;
  std::uint16_t root_record_count = 0;
  std::uint64_t total_records = 0;
  bool operator==(const BTreeV2Header&) const = default;
};

namespace btree_v2_detail {
// Type 5: a link of a dense group, by the hash of its name.
struct LinkName {
  std::uint32_t name_hash = 0;
  std::vector<std::uint8_t> heap_id;
  bool operator==(const LinkName&) const = default;
};
// Type 6: a link by creation order.
struct LinkCreationOrder {
  std::uint64_t creation_order = 0;
  std::vector<std::uint8_t> heap_id;
  bool operator==(const LinkCreationOrder&) const = default;
};
// Type 8: a dense attribute by the hash of its name.
struct AttributeName {
  std::vector<std::uint8_t> heap_id;
  std::uint8_t message_flags = 0;
  std::uint32_t creation_order = 0;
  std::uint32_t name_hash = 0;
  bool operator==(const AttributeName&) const = default;
};
// Type 9: a dense attribute by creation order.
struct AttributeCreationOrder {
  std::vector<std::uint8_t> heap_id;
  std::uint8_t message_flags = 0;
  std::uint32_t creation_order = 0;
  bool operator==(const AttributeCreationOrder&) const = default;
};
// Type 10: an unfiltered chunk; the scaled offsets are its coordinates in the chunk grid.
struct Chunk {
  std::uint64_t address = 0;
  std::vector<std::uint64_t> scaled_offsets;
  bool operator==(const Chunk&) const = default;
};
// Type 11: a filtered chunk with its stored size and filter mask.
struct FilteredChunk {
  std::uint64_t address = 0;
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> scaled_offsets;
  bool operator==(const FilteredChunk&) const = default;
};
// Any other type, kept as its raw bytes.
struct OtherRecord {
  std::uint8_t record_type = 0;
  std::vector<std::uint8_t> raw;
  bool operator==(const OtherRecord&) const = default;
};
}  // namespace btree_v2_detail

struct BTreeV2Record {
  using LinkName = btree_v2_detail::LinkName;
  using LinkCreationOrder = btree_v2_detail::LinkCreationOrder;
  using AttributeName = btree_v2_detail::AttributeName;
  using AttributeCreationOrder = btree_v2_detail::AttributeCreationOrder;
  using Chunk = btree_v2_detail::Chunk;
  using FilteredChunk = btree_v2_detail::FilteredChunk;
  using OtherRecord = btree_v2_detail::OtherRecord;
  std::variant<LinkName, LinkCreationOrder, AttributeName, AttributeCreationOrder, Chunk, FilteredChunk, OtherRecord>
      value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const BTreeV2Record&) const = default;
};

// Reads the header at `address` (a file address).
std::expected<BTreeV2Header, Hdf5Error> open_btree_v2(const Storage& storage, std::uint64_t address,
                                                      std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
std::expected<BTreeV2Header, Hdf5Error> parse_btree_v2_header(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);

// Every record of the tree in key order (for an internal node: subtree 0, record 0, subtree 1,
// ..., the last subtree). `chunk_dims` are the dataset's chunk dimensions without the
// element-size dimension (they give the offset count of filtered chunk records); with a range,
// chunk records outside it are left out. An undefined root, or a tree with no records, is
// empty. Each node is read as `node_size` bytes.
//
// Refused as InvalidData: a depth of kMaxTreeDepth or more, nodes that overlap (a child
// pointer that leads back to a node already read, an ancestor at the simplest), a record size
// of 0, chunk records too small for their fixed fields, and a range with fewer bounds than the
// records have offsets.
std::expected<std::vector<BTreeV2Record>, Hdf5Error> btree_v2_records(
    const Storage& storage, const BTreeV2Header& header, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range);

// Where a record's key lies against the key searched for: greater when the wanted key comes
// after the record's, equivalent when the record is the one wanted.
using BTreeV2Compare = std::function<std::weak_ordering(const BTreeV2Record&)>;
// The same over a record's stored bytes (the header's record size of them), compared in place.
using BTreeV2RawCompare = std::function<std::weak_ordering(std::span<const std::uint8_t>)>;

// The nodes of one tree that searches have read and checked, by address: a later search that
// passes one takes its content from here, neither reading it nor verifying the checksum again.
// A node that failed its checks is kept as failed, so every later search through it fails at
// once. A node is kept for the record count and depth it was first reached with: a tree that
// reaches one address with another count or depth is corrupt, and the search is refused. Only
// a node's content (its records, pointers and checksum, not its declared node size) is held,
// and at most `budget` bytes in all: the file's size, where the nodes of a tree a writer made
// lie side by side. Past it, nodes are read for each search again. One cache serves one tree;
// searches from several threads may share it.
class BTreeV2NodeCache {
 public:
  struct Node {
    StorageBuffer bytes;               // the content checked
    std::uint64_t count = 0;           // the record count it was checked for
    std::uint32_t depth = 0;           // and the depth
    std::optional<Hdf5Error> failure;  // why it failed its checks, when it did
  };
  std::optional<Node> find(std::uint64_t address) const;
  // Keeps the node unless its content would take the held bytes past `budget`; a node already
  // kept for the address stays as it is.
  void put(std::uint64_t address, Node node, std::uint64_t budget);
  // How many nodes were read and checked through this cache, and the bytes it holds.
  std::uint64_t nodes_checked() const;
  std::uint64_t bytes_held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Node>> nodes_;  // sorted by address
  std::uint64_t checked_ = 0;
  std::uint64_t held_ = 0;
};

// The record whose key `compare` matches, searched by key from the root: one node per level is
// read (and its checksum verified), and within a node the records are searched by halving, so a
// lookup costs the tree's depth times the logarithm of a node's records, not its size. None
// when no record matches. The header checks of btree_v2_records apply; a node on the path that
// is damaged or overlaps one above it is an error.
std::expected<std::optional<BTreeV2Record>, Hdf5Error> btree_v2_find(const Storage& storage,
                                                                     const BTreeV2Header& header,
                                                                     std::uint8_t size_of_offsets,
                                                                     std::uint8_t size_of_lengths,
                                                                     const BTreeV2Compare& compare);
// The same over stored records: the bytes of the record found. With a cache, each node is read
// and checked once however many searches pass it. Each node's content is read, not its declared
// node size; with `bytes_read`, the bytes this search read from the file are added to it,
// whether the search succeeds or not.
std::expected<std::optional<std::vector<std::uint8_t>>, Hdf5Error> btree_v2_find_raw(
    const Storage& storage, const BTreeV2Header& header, std::uint8_t size_of_offsets, const BTreeV2RawCompare& compare,
    BTreeV2NodeCache* cache = nullptr, std::uint64_t* bytes_read = nullptr);

// One record, the cursor at its start; the cursor ends at start + record size, or where the
// fields ended when they took more.
std::expected<BTreeV2Record, Hdf5Error> decode_btree_v2_record(ByteCursor& cursor, std::uint8_t record_type,
                                                               std::uint16_t record_size, std::uint8_t size_of_offsets,
                                                               std::uint8_t size_of_lengths,
                                                               std::uint64_t heap_id_length,
                                                               std::uint64_t chunk_dim_count);

// True unless a chunk record has a scaled offset outside the range (or a missing bound).
bool chunk_record_in_range(const BTreeV2Record& record, std::span<const std::uint32_t> chunk_dims,
                           const std::optional<ChunkRange>& range);

// The widths of the fields of an internal node's child pointers at `depth` (1 or more): the
// child's record count, and the child's total record count (0 below depth 2). They follow from
// the node size, record size and size of offsets as the format derives them.
struct BTreeV2PointerWidths {
  std::uint64_t record_count = 0;
  std::uint64_t total_records = 0;
  bool operator==(const BTreeV2PointerWidths&) const = default;
};
BTreeV2PointerWidths btree_v2_pointer_widths(std::uint32_t node_size, std::uint16_t record_size,
                                             std::uint8_t size_of_offsets, std::uint32_t depth);

// The chunks of a version 2 B-tree chunk index at `address` as chunk locations: offsets are the
// scaled offsets times the chunk dimensions; unfiltered chunks have size 0 and mask 0. Records
// of other types are dropped; a chunk record whose offset count differs from the chunk
// dimensions is InvalidData.
std::expected<std::vector<ChunkLocation>, Hdf5Error> btree_v2_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range);

}  // namespace velmor::hdf5
