#pragma once
// The superblock (versions 0 to 3): where the HDF5 data starts, the widths of addresses and
// lengths, and the root group.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

struct Superblock {
  std::uint8_t version = 0;
  std::uint8_t size_of_offsets = 0;
  std::uint8_t size_of_lengths = 0;
  std::uint32_t consistency_flags = 0;  // recorded, never tested
  std::uint16_t group_leaf_node_k = 0;
  std::uint16_t group_internal_node_k = 0;
  std::uint16_t indexed_storage_k = 0;
  std::uint64_t base_address = 0;  // as stored; the superblock offset is the base in use
  std::uint64_t free_space_address = UINT64_MAX;
  std::uint64_t end_of_file_address = 0;
  std::uint64_t driver_info_address = UINT64_MAX;
  std::optional<SymbolTableEntry> root_symbol_table_entry;    // versions 0 and 1
  std::optional<std::uint64_t> root_object_header_address;    // versions 2 and 3
  std::optional<std::uint64_t> superblock_extension_address;  // versions 2 and 3, when defined
  // Storage offset of the signature: file addresses count from here.
  std::uint64_t superblock_offset = 0;

  // The root group's object header address, whichever version stored it.
  std::uint64_t root_address() const;
  bool operator==(const Superblock&) const = default;
};

// The all-ones value of a size of offsets (2, 4 or 8 bytes).
std::uint64_t undefined_address(std::uint8_t size_of_offsets);

std::expected<Superblock, Hdf5Error> parse_superblock(const std::shared_ptr<const Storage>& storage);
std::expected<Superblock, Hdf5Error> parse_superblock(const Storage& storage);

}  // namespace velmor::hdf5
