/*
 * Decodes the messages that describe links, and those that say where dense links and attributes
 * are indexed. Each public decoder notes the start of the body, checks the version, then lets flag
 * bits decide which optional fields are present, and finishes through detail::finish_body. Link
 * info and attribute info run through one template, while a link message hands its last part to
 * decode_link_target. An optional field whose flag is clear takes no bytes, so a wrongly tested
 * flag would shift every later field.
 */
#include "velmor/hdf5/messages/link.hpp"

#include <fmt/format.h>

#include "velmor/hdf5/messages/body.hpp"
#include "velmor/hdf5/try.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// The cursor limited to the next n bytes, positions counted as the caller counts them.
std::expected<ByteCursor, Hdf5Error> sub_cursor(const ByteCursor& cursor, std::uint64_t n) {
  // Checked first, so that the slice below stays inside the data.
  if (cursor.remaining() < n) return std::unexpected(Hdf5Error::unexpected_eof(cursor.pos(), n, cursor.remaining()));
  // The slice begins at byte 0 of the caller's data, not at the current position, so offsets in
  // later errors match the caller's. At position 40 with n = 9 it covers bytes 0 to 48 and starts
  // at 40.
  return ByteCursor(cursor.data().first(static_cast<std::size_t>(cursor.pos() + n)), cursor.pos());
}

std::expected<LinkTarget, Hdf5Error> decode_link_target(ByteCursor& cur, std::uint8_t link_type,
                                                        std::uint8_t size_of_offsets) {
  switch (link_type) {
    case 0: {
      VELMOR_HDF5_TRY(address, cur.read_sized_uint(size_of_offsets));
      return HardLinkTarget{address};
    }
    case 1: {
      VELMOR_HDF5_TRY(length, cur.read_u16());
      VELMOR_HDF5_TRY(path, cur.read_fixed_string(length));
      return SoftLinkTarget{std::move(path)};
    }
    case 64: {
      VELMOR_HDF5_TRY(length, cur.read_u16());
      // The two names are read through a bounded cursor, so a missing terminator cannot carry the
      // search past the declared length. For "a.h5" and "/d" the length is 1 + 5 + 3 = 9,
      // terminators included.
      VELMOR_HDF5_TRY(info, sub_cursor(cur, length));
      VELMOR_HDF5_TRY_VOID(info.skip_bytes(1));  // version and flags of the external link
      ExternalLinkTarget target;
      VELMOR_HDF5_TRY_ASSIGN(target.file_name, info.read_nul_terminated_string());
      VELMOR_HDF5_TRY_ASSIGN(target.object_path, info.read_nul_terminated_string());
      // Reading through info did not move cur, so the whole value is skipped here, along with any
      // bytes left after the second name.
      VELMOR_HDF5_TRY_VOID(cur.skip_bytes(length));
      return target;
    }
    default:
      return std::unexpected(Hdf5Error::of(Kind::UnsupportedLinkType, link_type));
  }
}

// Link info and attribute info share their layout; only the width of the maximum creation
// index and the name in the version error differ.
template <class Info, class MaxIndex>
std::expected<Info, Hdf5Error> decode_index_info(ByteCursor& cur, std::uint8_t size_of_offsets,
                                                 std::uint64_t body_length, const char* what) {
  const std::uint64_t start = cur.pos();
  VELMOR_HDF5_TRY(version, cur.read_u8());
  if (version != 0)
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported {} version: {}", what, version)));
  VELMOR_HDF5_TRY(flags, cur.read_u8());
  Info info;
  // Each flag is kept in a bool and also decides whether a field is stored: bit 0 the maximum
  // index, bit 1 the third address. With 8-byte offsets, link info takes 2 + 16 = 18 bytes with no
  // flags and 2 + 8 + 24 = 34 with both; attribute info takes 28 with both.
  info.creation_order_tracked = (flags & 0x01) != 0;
  info.creation_order_indexed = (flags & 0x02) != 0;
  if (flags & 0x01) {
    // Decided at compile time, so the 8-byte value is never assigned to the 16-bit field of
    // attribute info.
    if constexpr (sizeof(MaxIndex) == 8) {
      VELMOR_HDF5_TRY_ASSIGN(info.max_creation_index, cur.read_var_uint(8));
    } else {
      VELMOR_HDF5_TRY_ASSIGN(info.max_creation_index, cur.read_u16());
    }
  }
  VELMOR_HDF5_TRY_ASSIGN(info.fractal_heap_address, cur.read_sized_uint(size_of_offsets));
  VELMOR_HDF5_TRY_ASSIGN(info.name_index_address, cur.read_sized_uint(size_of_offsets));
  if (flags & 0x02) VELMOR_HDF5_TRY_ASSIGN(info.creation_order_index_address, cur.read_sized_uint(size_of_offsets));
  VELMOR_HDF5_TRY_VOID(detail::finish_body(cur, start, body_length));
  return info;
}

}  // namespace

std::expected<LinkMessage, Hdf5Error> decode_link_message(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                          std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version != 1) return std::unexpected(Hdf5Error::of(Kind::UnsupportedLinkVersion, version));
  VELMOR_HDF5_TRY(flags, cursor.read_u8());
  // A message without a stored type is a hard link, which is type 0.
  std::uint8_t link_type = 0;
  if (flags & 0x08) VELMOR_HDF5_TRY_ASSIGN(link_type, cursor.read_u8());
  LinkMessage link;
  // The optional fields come in the order type, creation order, character set, which is not the
  // order of their flag bits.
  if (flags & 0x04) VELMOR_HDF5_TRY_ASSIGN(link.creation_order, cursor.read_var_uint(8));
  if (flags & 0x10) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1));  // character set: names are read as UTF-8
  // The two low bits give the width of the name length as a power of two: 0 to 3 mean 1, 2, 4 or 8
  // bytes. Flags 0x06 therefore give an 8-byte creation order and a 4-byte name length.
  VELMOR_HDF5_TRY(name_length, cursor.read_var_uint(std::uint64_t{1} << (flags & 0x03)));
  VELMOR_HDF5_TRY_ASSIGN(link.name, cursor.read_fixed_string(name_length));
  // The target has no length of its own at this level; its form follows from link_type alone, so
  // it can only be read once the name has been passed.
  VELMOR_HDF5_TRY_ASSIGN(link.target, decode_link_target(cursor, link_type, size_of_offsets));
  VELMOR_HDF5_TRY_VOID(detail::finish_body(cursor, start, body_length));
  return link;
}

std::expected<LinkInfo, Hdf5Error> decode_link_info(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                    std::uint64_t body_length) {
  return decode_index_info<LinkInfo, std::uint64_t>(cursor, size_of_offsets, body_length, "link info");
}

std::expected<AttributeInfo, Hdf5Error> decode_attribute_info(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint64_t body_length) {
  return decode_index_info<AttributeInfo, std::uint16_t>(cursor, size_of_offsets, body_length, "attribute info");
}

std::expected<GroupInfo, Hdf5Error> decode_group_info(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version != 0) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported group info version: {}", version)));
  }
  VELMOR_HDF5_TRY(flags, cursor.read_u8());
  GroupInfo info;
  // Each flag covers a pair of values, so both members of a pair are set or both stay empty. Flags
  // 0x02 leave max_compact and min_dense empty, and the estimates follow the flags byte directly.
  if (flags & 0x01) {
    VELMOR_HDF5_TRY_ASSIGN(info.max_compact, cursor.read_u16());
    VELMOR_HDF5_TRY_ASSIGN(info.min_dense, cursor.read_u16());
  }
  if (flags & 0x02) {
    VELMOR_HDF5_TRY_ASSIGN(info.estimated_entries, cursor.read_u16());
    VELMOR_HDF5_TRY_ASSIGN(info.estimated_name_length, cursor.read_u16());
  }
  VELMOR_HDF5_TRY_VOID(detail::finish_body(cursor, start, body_length));
  return info;
}

}  // namespace velmor::hdf5
