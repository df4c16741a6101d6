/*
 * Decodes the body of a data layout message into one of three forms: bytes held in the message,
 * one contiguous block, or chunks reached through an index. decode_data_layout reads the version
 * byte and passes the cursor on, because versions 1 and 2 share one field list across the classes
 * while later versions give each class its own. The chunked form of versions 4 and 5 goes through
 * decode_chunked_layout_v4, which may run twice over the same bytes. The steps share one cursor,
 * so fields have to be read in their stored order.
 */
#include "velmor/hdf5/messages/layout.hpp"

#include <string_view>

#include "velmor/hdf5/messages/body.hpp"
#include "velmor/hdf5/try.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// Copies the bytes into a vector, so the layout owns its data and does not depend on the buffer
// under the cursor.
std::expected<DataLayout::Compact, Hdf5Error> read_compact(ByteCursor& cur, std::uint64_t size) {
  VELMOR_HDF5_TRY(data, cur.read_bytes(size));
  return DataLayout::Compact{{data.begin(), data.end()}};
}

// Versions 1 to 3 end the chunk dimension list with the element size.
DataLayout::Chunked chunked_v1_to_v3(std::vector<std::uint32_t> sizes, std::uint64_t address) {
  DataLayout::Chunked chunked;
  // A list of 16, 32, 8 becomes dims {16, 32} with element_size 8. An empty list leaves
  // element_size at 0, and the check keeps back() off an empty vector.
  if (!sizes.empty()) {
    chunked.element_size = sizes.back();
    sizes.pop_back();
  }
  chunked.dims = std::move(sizes);
  chunked.indexing.value = ChunkIndexing::BTreeV1{};
  chunked.address = address;
  return chunked;
}

std::expected<std::vector<std::uint32_t>, Hdf5Error> read_u32_dims(ByteCursor& cur, unsigned n) {
  std::vector<std::uint32_t> dims;
  dims.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    VELMOR_HDF5_TRY(d, cur.read_u32());
    dims.push_back(d);
  }
  return dims;
}

std::expected<DataLayout, Hdf5Error> decode_v1_v2(ByteCursor& cur, std::uint8_t size_of_offsets) {
  VELMOR_HDF5_TRY(rank, cur.read_u8());
  VELMOR_HDF5_TRY(layout_class, cur.read_u8());
  VELMOR_HDF5_TRY_VOID(cur.skip_bytes(5));
  if (layout_class > 2) return std::unexpected(Hdf5Error::of(Kind::UnsupportedLayoutClass, layout_class));
  std::uint64_t address = 0;
  // Compact layouts store no address here; reading one anyway would take the first dimension bytes
  // for it.
  if (layout_class != 0) VELMOR_HDF5_TRY_ASSIGN(address, cur.read_sized_uint(size_of_offsets));
  VELMOR_HDF5_TRY(sizes, read_u32_dims(cur, rank));
  DataLayout layout;
  if (layout_class == 0) {
    // The compact byte count follows the dimensions and is 4 bytes wide in these versions, against
    // 2 bytes in version 3 and up. The dimensions are read only to reach it.
    VELMOR_HDF5_TRY(size, cur.read_u32());
    VELMOR_HDF5_TRY_ASSIGN(layout.value, read_compact(cur, size));
  } else if (layout_class == 1) {
    // The block holds every element of the listed extent; a product past 64 bits cannot be a
    // real block size.
    std::uint64_t size = sizes.empty() ? 0 : 1;
    for (std::uint32_t d : sizes) {
      // Dividing first detects the overflow before the multiplication can wrap. With four
      // dimensions of 65536, size is 2^48 before the last step and the limit is 2^48 - 1, so the
      // message is refused. A zero dimension skips the division and brings size to 0, where it
      // stays.
      if (d != 0 && size > UINT64_MAX / d) {
        return std::unexpected(Hdf5Error::invalid_data("contiguous layout size exceeds platform usize capacity"));
      }
      size *= d;
    }
    layout.value = DataLayout::Contiguous{address, size};
  } else {
    layout.value = chunked_v1_to_v3(std::move(sizes), address);
  }
  return layout;
}

std::expected<DataLayout, Hdf5Error> decode_v3_up(ByteCursor& cur, std::uint8_t version, std::uint8_t size_of_offsets,
                                                  std::uint8_t size_of_lengths) {
  VELMOR_HDF5_TRY(layout_class, cur.read_u8());
  DataLayout layout;
  switch (layout_class) {
    case 0: {
      VELMOR_HDF5_TRY(size, cur.read_u16());
      VELMOR_HDF5_TRY_ASSIGN(layout.value, read_compact(cur, size));
      return layout;
    }
    case 1: {
      DataLayout::Contiguous contiguous;
      VELMOR_HDF5_TRY_ASSIGN(contiguous.address, cur.read_sized_uint(size_of_offsets));
      VELMOR_HDF5_TRY_ASSIGN(contiguous.size, cur.read_sized_length(size_of_lengths));
      layout.value = contiguous;
      return layout;
    }
    case 2: {
      // Version 3 puts the address between the rank and the dimensions, and its index is always a
      // version 1 B-tree. Later versions name their index type and store the address last.
      if (version == 3) {
        VELMOR_HDF5_TRY(rank, cur.read_u8());
        VELMOR_HDF5_TRY(address, cur.read_sized_uint(size_of_offsets));
        VELMOR_HDF5_TRY(sizes, read_u32_dims(cur, rank));
        layout.value = chunked_v1_to_v3(std::move(sizes), address);
        return layout;
      }
      // Marks the byte after the class, where a second reading has to begin, since a failed first
      // reading has already moved the cursor.
      const std::uint64_t after_class = cur.pos();
      auto chunked = decode_chunked_layout_v4(cur, size_of_offsets, size_of_lengths, 0);
      // Some version 4 writers stored chunk dimensions one byte wider than the width they
      // declared; such messages fail the first reading in one of these ways.
      if (!chunked && version == 4) {
        const Hdf5Error& e = chunked.error();
        // Take rank 2, declared width 1 and stored bytes 16, 0, 32, 0, 5. The first reading gets
        // dimensions 16 and 0, then takes 32 as the index type and fails; with one extra byte it
        // gets 16, 32 and index type 5. The InvalidData case is recognised by its text, so this
        // prefix must match the wording of the reader that raises it.
        const bool retry = e.kind() == Kind::UnsupportedChunkIndexType || e.kind() == Kind::UnexpectedEof ||
                           (e.kind() == Kind::InvalidData &&
                            std::string_view(e.text()).starts_with("unsupported variable integer size:"));
        if (retry) {
          cur.set_pos(after_class);
          // The second result replaces the first, so if both readings fail the caller sees the
          // second error.
          chunked = decode_chunked_layout_v4(cur, size_of_offsets, size_of_lengths, 1);
        }
      }
      if (!chunked) return std::unexpected(std::move(chunked.error()));
      layout.value = std::move(*chunked);
      return layout;
    }
    default:
      return std::unexpected(Hdf5Error::of(Kind::UnsupportedLayoutClass, layout_class));
  }
}

}  // namespace

std::expected<DataLayout::Chunked, Hdf5Error> decode_chunked_layout_v4(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                                       std::uint8_t size_of_lengths,
                                                                       std::uint8_t extra_width) {
  VELMOR_HDF5_TRY(flags, cursor.read_u8());
  VELMOR_HDF5_TRY(rank, cursor.read_u8());
  VELMOR_HDF5_TRY(width, cursor.read_u8());
  DataLayout::Chunked chunked;
  chunked.dims.reserve(rank);
  for (unsigned i = 0; i < rank; ++i) {
    // The width byte applies to every dimension, and extra_width is added in 64 bits, so a width
    // of 255 does not wrap to 0.
    VELMOR_HDF5_TRY(d, cursor.read_var_uint(std::uint64_t{width} + extra_width));
    chunked.dims.push_back(static_cast<std::uint32_t>(d));
  }
  VELMOR_HDF5_TRY(index_type, cursor.read_u8());
  switch (index_type) {
    case 1: {
      ChunkIndexing::SingleChunk single;
      // The size and mask are stored only when this flag is set. Otherwise both keep their zero
      // defaults and the address follows directly.
      if (flags & 0x02) {
        VELMOR_HDF5_TRY_ASSIGN(single.filtered_size, cursor.read_sized_length(size_of_lengths));
        VELMOR_HDF5_TRY_ASSIGN(single.filter_mask, cursor.read_u32());
      }
      chunked.indexing.value = single;
      break;
    }
    case 2:
      chunked.indexing.value = ChunkIndexing::Implicit{};
      break;
    case 3:
      // The index parameters are not kept, but they have to be stepped over by their exact length,
      // here and in the next two cases, or the address after the switch would be read from the
      // wrong bytes.
      VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1));  // page bits
      chunked.indexing.value = ChunkIndexing::FixedArray{};
      break;
    case 4:
      VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(5));  // max bits, index elements, min pointers, min elements, page bits
      chunked.indexing.value = ChunkIndexing::ExtensibleArray{};
      break;
    case 5:
      VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(6));  // node size, split and merge percent
      chunked.indexing.value = ChunkIndexing::BTreeV2{};
      break;
    default:
      return std::unexpected(Hdf5Error::of(Kind::UnsupportedChunkIndexType, index_type));
  }
  VELMOR_HDF5_TRY_ASSIGN(chunked.address, cursor.read_sized_uint(size_of_offsets));
  return chunked;
}

std::expected<DataLayout, Hdf5Error> decode_data_layout(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                        std::uint8_t size_of_lengths, std::uint64_t body_length) {
  // Taken before the version byte, because body_length counts from there.
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  std::expected<DataLayout, Hdf5Error> layout;
  if (version == 1 || version == 2) {
    layout = decode_v1_v2(cursor, size_of_offsets);
  } else if (version >= 3 && version <= 5) {
    layout = decode_v3_up(cursor, version, size_of_offsets, size_of_lengths);
  } else {
    return std::unexpected(Hdf5Error::of(Kind::UnsupportedLayoutVersion, version));
  }
  // A decoding error is returned before the body end is checked, so the caller gets the original
  // cause.
  if (!layout) return layout;
  VELMOR_HDF5_TRY_VOID(detail::finish_body(cursor, start, body_length));
  return layout;
}

}  // namespace velmor::hdf5
