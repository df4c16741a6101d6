#pragma once
// Local heaps (link names of symbol-table groups), global heap collections (variable-length
// data) and symbol table nodes with their entries.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

struct LocalHeap {
  std::uint64_t data_segment_size = 0;
  std::uint64_t free_list_offset = 0;  // recorded, never followed
  std::uint64_t data_segment_address = 0;
  bool operator==(const LocalHeap&) const = default;
};

struct GlobalHeapObject {
  std::uint16_t index = 0;
  std::uint16_t reference_count = 0;
  std::vector<std::uint8_t> data;  // exactly the object's size, without padding
  bool operator==(const GlobalHeapObject&) const = default;
};

struct SymbolTableEntry {
  std::uint64_t link_name_offset = 0;
  std::uint64_t object_header_address = 0;
  std::uint32_t cache_type = 0;
  std::array<std::uint8_t, 16> scratch_pad{};
  // Present exactly when cache_type is 1.
  std::optional<std::uint64_t> btree_address;
  std::optional<std::uint64_t> local_heap_address;
  bool operator==(const SymbolTableEntry&) const = default;
};

// Addresses are file addresses: `storage` starts at the superblock (see storage_from_base).
std::expected<LocalHeap, Hdf5Error> read_local_heap(const Storage& storage, std::uint64_t address,
                                                    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
std::expected<LocalHeap, Hdf5Error> parse_local_heap(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                     std::uint8_t size_of_lengths);
// The zero-terminated UTF-8 text at `offset` of the data segment.
std::expected<std::string, Hdf5Error> local_heap_string(const LocalHeap& heap, std::uint64_t offset,
                                                        const Storage& storage);

// Every object of the collection at `address`, in file order.
std::expected<std::vector<GlobalHeapObject>, Hdf5Error> read_global_heap_object(const Storage& storage,
                                                                                std::uint64_t address,
                                                                                std::uint8_t size_of_lengths);
std::expected<std::vector<GlobalHeapObject>, Hdf5Error> parse_global_heap_collection(ByteCursor& cursor,
                                                                                     std::uint8_t size_of_lengths);

// A global heap collection read once and indexed, so that the many variable-length strings
// or dimension references that point into one collection each cost a lookup, not a parse.
class GlobalHeapCollection {
 public:
  explicit GlobalHeapCollection(std::vector<GlobalHeapObject> objects);
  const std::vector<GlobalHeapObject>& objects() const { return objects_; }
  // The first object in collection order with this index; null when none has it.
  const GlobalHeapObject* find(std::uint16_t index) const;
  // The bytes of object data held.
  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  std::vector<GlobalHeapObject> objects_;
  std::vector<std::pair<std::uint16_t, std::size_t>> by_index_;  // (index, position), sorted
  std::uint64_t data_bytes_ = 0;
};

std::expected<std::vector<SymbolTableEntry>, Hdf5Error> parse_symbol_table_node(ByteCursor& cursor,
                                                                                std::uint8_t size_of_offsets);
std::expected<SymbolTableEntry, Hdf5Error> parse_symbol_table_entry(ByteCursor& cursor, std::uint8_t size_of_offsets);

}  // namespace velmor::hdf5
