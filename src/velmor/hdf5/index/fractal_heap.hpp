#pragma once
// Fractal heaps: where groups with dense link storage and objects with dense attribute
// storage keep their link and attribute messages, named by heap IDs that a version 2 B-tree
// index holds. Managed objects of unfiltered heaps are read, and huge objects (those larger
// than the heap's largest managed object, stored on their own and found through the heap's
// huge-object B-tree or straight from their ID), filtered or not. Tiny objects, and managed
// objects of heaps whose blocks pass through I/O filters, are refused.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

// The heap header ("FRHP", version 0), fields in stored order. Decoded once per listing and
// passed to every object read.
struct FractalHeapHeader {
  std::uint16_t heap_id_length = 0;
  std::uint16_t io_filters_length = 0;  // encoded length of the I/O filter information; 0 when unfiltered
  std::uint8_t flags = 0;
  std::uint32_t max_managed_object_size = 0;
  std::uint64_t next_huge_object_id = 0;
  std::uint64_t huge_objects_btree_address = 0;
  std::uint64_t managed_free_space = 0;
  std::uint64_t free_space_manager_address = 0;
  std::uint64_t managed_space = 0;
  std::uint64_t allocated_managed_space = 0;
  std::uint64_t direct_block_iterator_offset = 0;
  std::uint64_t managed_object_count = 0;
  std::uint64_t huge_object_size = 0;
  std::uint64_t huge_object_count = 0;
  std::uint64_t tiny_object_size = 0;
  std::uint64_t tiny_object_count = 0;
  std::uint16_t table_width = 0;
  std::uint64_t starting_block_size = 0;
  std::uint64_t max_direct_block_size = 0;
  std::uint16_t max_heap_size_bits = 0;  // width of the offset field of a heap ID, in bits
  std::uint16_t starting_root_rows = 0;
  std::uint64_t root_block_address = 0;
  std::uint16_t current_root_rows = 0;                // 0: the root block is a direct block
  std::uint64_t filtered_root_direct_block_size = 0;  // only with I/O filters
  std::uint32_t io_filter_mask = 0;                   // only with I/O filters
  std::vector<std::uint8_t> io_filter_info;           // the encoded filter pipeline, only with I/O filters
  bool operator==(const FractalHeapHeader&) const = default;
};

// Where a heap offset lives: the direct block holding it and that block's place in the heap's
// offset space.
struct FractalHeapDirectBlock {
  std::uint64_t address = 0;
  std::uint64_t start_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const FractalHeapDirectBlock&) const = default;
};

// What the huge-object reads of one heap share: the huge-object B-tree's header, read once, and
// the nodes its searches have read and checked (those that failed as failed), so that each
// node is read and its checksum verified once however many huge objects are searched for.
// Serves one heap; reads from several threads may share it.
class HugeObjectIndex {
 public:
  std::optional<BTreeV2Header> tree() const;
  void set_tree(const BTreeV2Header& tree);
  BTreeV2NodeCache& nodes() { return nodes_; }
  const BTreeV2NodeCache& nodes() const { return nodes_; }

 private:
  mutable std::mutex mutex_;
  std::optional<BTreeV2Header> tree_;
  BTreeV2NodeCache nodes_;
};

// The huge-object indexes of one open file, one per heap (by the address of its header), so
// that listings of the same dense links or attributes do not read and check the nodes again.
class HugeObjectIndexes {
 public:
  std::shared_ptr<HugeObjectIndex> for_heap(std::uint64_t heap_address);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<HugeObjectIndex>> indexes_;
};

// Reads the header from a window of at most 256 bytes at `address` (a file address).
std::expected<FractalHeapHeader, Hdf5Error> open_fractal_heap(const Storage& storage, std::uint64_t address,
                                                              std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);
// The cursor at the signature; the checksum covers every header byte from there.
std::expected<FractalHeapHeader, Hdf5Error> parse_fractal_heap_header(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                                      std::uint8_t size_of_lengths);

// The bytes of the managed or huge object that `heap_id` names. An ID whose offset or length
// field is wider than 8 bytes is refused. The direct block itself is not parsed: the heap
// offset already counts the block's header, so the object starts at block address + (offset -
// block start).
// The most bytes one object read may read from the file and may produce (for a filtered huge
// object: what it claims once unfiltered); `exceeded` is set when an object is refused for
// either, `stored` says how many bytes of the file the read read for the object, and
// `searched` how many it read of the huge-object B-tree's nodes to find it, found or not.
struct HeapReadBound {
  std::uint64_t max_stored = UINT64_MAX;
  std::uint64_t max_bytes = UINT64_MAX;
  bool exceeded = false;
  std::uint64_t stored = 0;
  std::uint64_t searched = 0;
};

// With `index`, huge objects are searched through it. With `bound`, an object over it is
// refused (InvalidData) before it is read.
std::expected<std::vector<std::uint8_t>, Hdf5Error> read_fractal_heap_object(
    const FractalHeapHeader& header, std::span<const std::uint8_t> heap_id, const Storage& storage,
    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths = 8, HugeObjectIndex* index = nullptr,
    HeapReadBound* bound = nullptr);

// A huge object: its address and stored length come from the ID itself when the ID is long
// enough to hold them (and, for a filtered heap, the filter mask and the size once
// unfiltered), else from the record of the huge-object B-tree whose key the ID holds, searched
// by that key from the tree's root. The stored bytes must lie inside the file; those of a
// filtered heap pass back through its filters, may not claim more than DEFLATE can expand them
// to, and inflate into a buffer that grows with the bytes produced, up to that claim.
std::expected<std::vector<std::uint8_t>, Hdf5Error> read_huge_heap_object(
    const FractalHeapHeader& header, std::span<const std::uint8_t> heap_id, const Storage& storage,
    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths, HugeObjectIndex* index = nullptr,
    HeapReadBound* bound = nullptr);

// The direct block that holds `offset` (relative to the indirect block at `block_address`,
// which has `rows` rows), found through the doubling tables of the nested indirect blocks; the
// answer's start offset is relative to the same block. Each nested block has fewer rows than
// the one above it, so the descent ends.
std::expected<FractalHeapDirectBlock, Hdf5Error> find_direct_block(const FractalHeapHeader& header,
                                                                   std::uint64_t block_address, std::uint64_t offset,
                                                                   const Storage& storage, std::uint8_t size_of_offsets,
                                                                   std::uint64_t rows);

}  // namespace velmor::hdf5
