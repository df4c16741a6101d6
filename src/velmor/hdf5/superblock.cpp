/*
 * Finds the HDF5 signature, reads a window of at most 256 bytes from there and decodes the
 * superblock in stored order. The version selects the layout, and the offset width has to be read
 * before the addresses that use it. Versions 0 and 1 end with a root symbol table entry; versions
 * 2 and 3 give the root address directly and are accepted only once their checksum verifies.
 */
#include "velmor/hdf5/superblock.hpp"

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5 {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

std::expected<bool, Hdf5Error> signature_at(const Storage& storage, std::uint64_t offset) {
  VELMOR_TRY(buf, read_range(storage, offset, 8));
  return std::memcmp(buf.bytes().data(), kSignature, 8) == 0;
}

// The signature sits at 0, or after a user block at 512, 1024, 2048, ...
std::expected<std::uint64_t, Hdf5Error> find_signature(const Storage& storage) {
  const std::uint64_t len = storage.len();
  if (len >= 8) {
    VELMOR_TRY(found, signature_at(storage, 0));
    if (found) return 0;
  }
  // 520 is 512 + 8, the shortest storage that can hold a signature after a user block. Returning
  // here also keeps len - 8 in the loop from wrapping.
  if (len < 520) return std::unexpected(Hdf5Error::invalid_magic());
  for (std::uint64_t offset = 512; offset <= len - 8; offset *= 2) {
    VELMOR_TRY(found, signature_at(storage, offset));
    if (found) return offset;
    // Doubling past this point would wrap the offset to 0, and the loop would never end.
    if (offset > UINT64_MAX / 2) break;
  }
  return std::unexpected(Hdf5Error::invalid_magic());
}

}  // namespace

std::uint64_t undefined_address(std::uint8_t size_of_offsets) {
  // Width 4 gives 0xFFFFFFFF. Width 8 needs its own case because shifting a 64-bit value by 64 is
  // undefined.
  return size_of_offsets >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * size_of_offsets)) - 1;
}

std::uint64_t Superblock::root_address() const {
  // The directly stored address takes precedence; with neither form present, as in a default
  // Superblock, the result is 0.
  if (root_object_header_address) return *root_object_header_address;
  return root_symbol_table_entry ? root_symbol_table_entry->object_header_address : 0;
}

std::expected<Superblock, Hdf5Error> parse_superblock(const std::shared_ptr<const Storage>& storage) {
  return parse_superblock(*storage);
}

std::expected<Superblock, Hdf5Error> parse_superblock(const Storage& storage) {
  VELMOR_TRY(start, find_signature(storage));
  VELMOR_TRY(buf, read_range(storage, start, std::min<std::uint64_t>(storage.len() - start, 256)));
  ByteCursor cur(buf.bytes());
  Superblock sb;
  sb.superblock_offset = start;
  VELMOR_TRY_VOID(cur.skip_bytes(8));
  VELMOR_TRY_ASSIGN(sb.version, cur.read_u8());
  // Rejected before reading further, since the layout of what follows depends on the version.
  if (sb.version > 3) {
    return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::UnsupportedSuperblockVersion, sb.version));
  }
  if (sb.version <= 1) {
    // Free-space, root entry and shared-header format versions, and a reserved byte.
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    VELMOR_TRY_ASSIGN(sb.size_of_offsets, cur.read_u8());
    VELMOR_TRY_ASSIGN(sb.size_of_lengths, cur.read_u8());
    VELMOR_TRY_VOID(cur.skip_bytes(1));
    VELMOR_TRY_ASSIGN(sb.group_leaf_node_k, cur.read_u16());
    VELMOR_TRY_ASSIGN(sb.group_internal_node_k, cur.read_u16());
    VELMOR_TRY_ASSIGN(sb.consistency_flags, cur.read_u32());
    // Version 1 inserts four bytes here; leaving them unread would shift every address after them.
    if (sb.version == 1) {
      VELMOR_TRY_ASSIGN(sb.indexed_storage_k, cur.read_u16());
      VELMOR_TRY_VOID(cur.skip_bytes(2));
    }
    VELMOR_TRY_ASSIGN(sb.base_address, cur.read_sized_uint(sb.size_of_offsets));
    VELMOR_TRY_ASSIGN(sb.free_space_address, cur.read_sized_uint(sb.size_of_offsets));
    VELMOR_TRY_ASSIGN(sb.end_of_file_address, cur.read_sized_uint(sb.size_of_offsets));
    VELMOR_TRY_ASSIGN(sb.driver_info_address, cur.read_sized_uint(sb.size_of_offsets));
    VELMOR_TRY_ASSIGN(sb.root_symbol_table_entry, parse_symbol_table_entry(cur, sb.size_of_offsets));
    return sb;
  }
  VELMOR_TRY_ASSIGN(sb.size_of_offsets, cur.read_u8());
  VELMOR_TRY_ASSIGN(sb.size_of_lengths, cur.read_u8());
  VELMOR_TRY_ASSIGN(sb.consistency_flags, cur.read_u8());
  VELMOR_TRY_ASSIGN(sb.base_address, cur.read_sized_uint(sb.size_of_offsets));
  VELMOR_TRY(extension, cur.read_sized_uint(sb.size_of_offsets));
  VELMOR_TRY_ASSIGN(sb.end_of_file_address, cur.read_sized_uint(sb.size_of_offsets));
  VELMOR_TRY_ASSIGN(sb.root_object_header_address, cur.read_sized_uint(sb.size_of_offsets));
  // Taken before the stored checksum is read, so the checksum does not cover itself. With 8-byte
  // offsets this is 12 + 4 * 8 = 44 bytes, counted from the signature.
  std::uint64_t covered = cur.pos();
  VELMOR_TRY(stored, cur.read_u32());
  VELMOR_TRY_VOID(verify_lookup3(buf.bytes().first(static_cast<std::size_t>(covered)), stored));
  // The all-ones address means no extension, so the optional stays empty and callers need not
  // compare against the marker.
  if (extension != undefined_address(sb.size_of_offsets)) sb.superblock_extension_address = extension;
  return sb;
}

}  // namespace velmor::hdf5
