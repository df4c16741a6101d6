/*
 * Turns the raw body of one object header message into its typed record. decode_header_message
 * hands the stored type number to decode_body, which picks a decoder, and pairs the resulting
 * variant with that number. The decoders share one ByteCursor and read fields strictly in stored
 * order, so an added, dropped or swapped read shifts everything after it. The usual pattern is to
 * note the start position before the first read and close with finish_body, which needs that
 * position to find the body end. A failed read ends the decoder at once, and nothing here moves
 * the cursor back to the start.
 */
#include "velmor/hdf5/messages/header_messages.hpp"

#include <fmt/format.h>

#include "velmor/hdf5/messages/body.hpp"
#include "velmor/hdf5/try.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using detail::finish_body;
using detail::pad_to_8;

// Reads n consecutive values, each size_of_lengths bytes wide, and gives up at the first failed
// read. With n = 0 the result is an empty list and the cursor does not move, which is how a scalar
// dataspace gets its empty dims.
std::expected<std::vector<std::uint64_t>, Hdf5Error> read_lengths(ByteCursor& cur, unsigned n,
                                                                  std::uint8_t size_of_lengths) {
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    VELMOR_HDF5_TRY(v, cur.read_sized_length(size_of_lengths));
    out.push_back(v);
  }
  return out;
}

// The vector is built after read_bytes has succeeded, so a failed read returns its error before
// anything of size n is allocated here.
std::expected<std::vector<std::uint8_t>, Hdf5Error> copy_bytes(ByteCursor& cur, std::uint64_t n) {
  VELMOR_HDF5_TRY(bytes, cur.read_bytes(n));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A size field and, when it is not 0, that many bytes of fill value.
std::expected<void, Hdf5Error> read_fill_bytes(ByteCursor& cur, FillValue& fill) {
  VELMOR_HDF5_TRY(size, cur.read_u32());
  // A stored size of 0 leaves the optional empty rather than holding an empty vector, so callers
  // can tell "no bytes" apart through has_value().
  if (size != 0) VELMOR_HDF5_TRY_ASSIGN(fill.value, copy_bytes(cur, size));
  return {};
}

// The old form has no version byte and no defined flag, so `defined` is derived from whether bytes
// were stored: size 0 gives false. decode_fill_value differs, since there the flag decides and a
// defined value may come without bytes. fill_time keeps its default 0.
std::expected<FillValue, Hdf5Error> decode_old_fill_value(ByteCursor& cur, std::uint64_t body_length) {
  const std::uint64_t start = cur.pos();
  FillValue fill;
  // An empty body has no size field either, so reading one would take bytes beyond this message.
  if (body_length == 0) return fill;
  VELMOR_HDF5_TRY_VOID(read_fill_bytes(cur, fill));
  fill.defined = fill.value.has_value();
  VELMOR_HDF5_TRY_VOID(finish_body(cur, start, body_length));
  return fill;
}

// Maps a stored message type to its decoder. Branches that return a decoder's result directly rely
// on the conversion from its record type to the variant, and errors pass through unchanged. No
// case makes NilMessage, SharedMessage or ContinuationMessage; a body stored with the shared flag
// has to go to decode_shared_message instead, as there is no flag parameter here to tell the two
// apart.
std::expected<HeaderMessage::Variant, Hdf5Error> decode_body(std::uint16_t type, std::uint64_t body_length,
                                                             ByteCursor& cur, std::uint8_t so, std::uint8_t sl) {
  // Used by the cases that read their fields inline; the called decoders take their own start from
  // the same cursor position.
  const std::uint64_t start = cur.pos();
  switch (type) {
    case 1:
      return decode_dataspace(cur, sl, body_length);
    case 2:
      return decode_link_info(cur, so, body_length);
    case 3: {
      VELMOR_HDF5_TRY(decoded, decode_datatype_message(cur, body_length));
      return DatatypeMessage{std::move(decoded.datatype), decoded.declared_size};
    }
    case 4:
      return decode_old_fill_value(cur, body_length);
    case 5:
      return decode_fill_value(cur, body_length);
    case 6:
      return decode_link_message(cur, so, body_length);
    case 7:
      return decode_external_file_list(cur, so, sl, body_length);
    case 8:
      return decode_data_layout(cur, so, sl, body_length);
    case 10:
      return decode_group_info(cur, body_length);
    case 11: {
      VELMOR_HDF5_TRY(filters, decode_filter_pipeline(cur, body_length));
      // The bare filter list is not an alternative of the variant, so it needs this wrapper.
      return FilterPipeline{std::move(filters)};
    }
    case 12:
      return decode_attribute_message(cur, sl, body_length);
    case 13: {
      VELMOR_HDF5_TRY(text, cur.read_fixed_string(body_length));
      return Comment{std::move(text)};
    }
    case 14:
      // The old time form is passed over undecoded and reported as 0 seconds. It yields the same
      // record type as case 18, so only HeaderMessage::type tells them apart.
      VELMOR_HDF5_TRY_VOID(cur.skip_bytes(body_length));
      return ModificationTime{0};
    case 17: {
      SymbolTableMessage table;
      VELMOR_HDF5_TRY_ASSIGN(table.btree_address, cur.read_sized_uint(so));
      VELMOR_HDF5_TRY_ASSIGN(table.local_heap_address, cur.read_sized_uint(so));
      VELMOR_HDF5_TRY_VOID(finish_body(cur, start, body_length));
      return table;
    }
    case 18: {
      VELMOR_HDF5_TRY(seconds, decode_modification_time(cur, body_length));
      return ModificationTime{seconds};
    }
    case 19: {
      VELMOR_HDF5_TRY(k, decode_btree_k_values(cur, body_length));
      return BTreeKValues{k};
    }
    case 21:
      return decode_attribute_info(cur, so, body_length);
    case 22: {
      VELMOR_HDF5_TRY_VOID(cur.skip_bytes(1));  // version
      VELMOR_HDF5_TRY(count, cur.read_u32());
      VELMOR_HDF5_TRY_VOID(finish_body(cur, start, body_length));
      return ReferenceCount{count};
    }
    default: {
      // An unhandled type is not an error: its bytes are kept with the type number, and the cursor
      // still moves past the body so the following messages can be read.
      VELMOR_HDF5_TRY(data, copy_bytes(cur, body_length));
      return UnknownMessage{type, std::move(data)};
    }
  }
}

}  // namespace

std::expected<HeaderMessage, Hdf5Error> decode_header_message(std::uint16_t message_type, std::uint64_t body_length,
                                                              ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths) {
  VELMOR_HDF5_TRY(value, decode_body(message_type, body_length, cursor, size_of_offsets, size_of_lengths));
  return HeaderMessage{message_type, std::move(value)};
}

// Decodes where a shared message lives, not the message itself. Version 1 leads to an object
// header address whatever its type byte says. In versions 2 and 3 the type selects the form: 0 and
// 2 carry an address of size_of_offsets bytes, 1 and 3 an 8-byte heap id.
std::expected<SharedMessage, Hdf5Error> decode_shared_message(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  SharedMessage shared;
  if (version == 1) {
    VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1 + 6));  // type, reserved
    VELMOR_HDF5_TRY(address, cursor.read_sized_uint(size_of_offsets));
    shared.value = SharedMessage::ObjectHeaderAddress{address};
  } else if (version == 2 || version == 3) {
    VELMOR_HDF5_TRY(type, cursor.read_u8());
    if (type > 3) return std::unexpected(Hdf5Error::invalid_data(fmt::format("unknown shared message type: {}", type)));
    if (type == 0 || type == 2) {
      VELMOR_HDF5_TRY(address, cursor.read_sized_uint(size_of_offsets));
      shared.value = SharedMessage::ObjectHeaderAddress{address};
    } else {
      VELMOR_HDF5_TRY(id, cursor.read_bytes(8));
      SharedMessage::HeapId heap;
      // HeapId::id holds exactly 8 bytes, so the count read above and the array size must change
      // together.
      std::copy(id.begin(), id.end(), heap.id.begin());
      shared.value = heap;
    }
  } else {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported shared message version: {}", version)));
  }
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return shared;
}

// Reads version, rank and flags, then the dimension lists, each with `rank` entries. In version 2
// with 8-byte lengths, rank 2 and flags 0x01, that is 4 header bytes, 16 bytes of dims and 16 of
// max_dims.
std::expected<Dataspace, Hdf5Error> decode_dataspace(ByteCursor& cursor, std::uint8_t size_of_lengths,
                                                     std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version != 1 && version != 2) return std::unexpected(Hdf5Error::of(Kind::UnsupportedDataspaceVersion, version));
  Dataspace space;
  VELMOR_HDF5_TRY_ASSIGN(space.rank, cursor.read_u8());
  VELMOR_HDF5_TRY(flags, cursor.read_u8());
  if (version == 1) {
    VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(5));
    // Version 1 stores no kind, so the rank decides: rank 0 is a scalar with one element. In
    // version 2 a rank 0 space may also be simple or null, and dataspace_element_count gives 0 for
    // those.
    space.kind = space.rank > 0 ? DataspaceKind::Simple : DataspaceKind::Scalar;
  } else {
    VELMOR_HDF5_TRY(type, cursor.read_u8());
    if (type > 2) return std::unexpected(Hdf5Error::invalid_data(fmt::format("unknown dataspace type: {}", type)));
    // The stored numbers differ from the enumerators (stored 0 is Scalar, DataspaceKind 0 is
    // Null), so a plain cast would give the wrong kind.
    space.kind = type == 0 ? DataspaceKind::Scalar : type == 1 ? DataspaceKind::Simple : DataspaceKind::Null;
  }
  VELMOR_HDF5_TRY_ASSIGN(space.dims, read_lengths(cursor, space.rank, size_of_lengths));
  if (flags & 0x01) VELMOR_HDF5_TRY_ASSIGN(space.max_dims, read_lengths(cursor, space.rank, size_of_lengths));
  // Version 1 may store a permutation of the dimensions, which is read and dropped.
  if (version == 1 && (flags & 0x02)) VELMOR_HDF5_TRY_VOID(read_lengths(cursor, space.rank, size_of_lengths));
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return space;
}

// Versions 1 and 2 keep write time and defined state in separate bytes, while version 3 packs them
// into one flags byte. Any write time other than 1 or 2 becomes 0 in each version.
std::expected<FillValue, Hdf5Error> decode_fill_value(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  FillValue fill;
  if (version == 1 || version == 2) {
    VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1));  // space allocation time
    VELMOR_HDF5_TRY(write_time, cursor.read_u8());
    fill.fill_time = (write_time == 1 || write_time == 2) ? write_time : 0;
    VELMOR_HDF5_TRY(defined, cursor.read_u8());
    fill.defined = defined != 0;
    if (fill.defined) VELMOR_HDF5_TRY_VOID(read_fill_bytes(cursor, fill));
  } else if (version == 3) {
    VELMOR_HDF5_TRY(flags, cursor.read_u8());
    const std::uint8_t write_time = (flags >> 2) & 0x03;
    fill.fill_time = write_time == 3 ? 0 : write_time;
    // Bit 0x20 announces a stored value and bit 0x10 overrules it. For flags 0x28, (0x28 >> 2) & 3
    // = 2 gives fill_time 2, and with 0x20 set and 0x10 clear the size and bytes are read. With
    // 0x38 nothing more is read and `defined` stays false.
    if (!(flags & 0x10) && (flags & 0x20)) {
      fill.defined = true;
      VELMOR_HDF5_TRY_VOID(read_fill_bytes(cursor, fill));
    }
  } else {
    return std::unexpected(Hdf5Error::of(Kind::UnsupportedFillValueVersion, version));
  }
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return fill;
}

// Decodes the filters in stored order. Version 1 has 6 extra header bytes and pads names and
// client data, while version 2 packs its entries without padding.
std::expected<std::vector<Filter>, Hdf5Error> decode_filter_pipeline(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version != 1 && version != 2) {
    return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilterPipelineVersion, version));
  }
  VELMOR_HDF5_TRY(count, cursor.read_u8());
  if (version == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(6));
  std::vector<Filter> filters;
  filters.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    Filter filter;
    VELMOR_HDF5_TRY_ASSIGN(filter.id, cursor.read_u16());
    std::uint16_t name_length = 0;
    // Version 2 omits the name length for ids below 256, so id 5 goes straight on to the flags
    // while id 300 has a length first. Reading it unconditionally would take the flags for a
    // length.
    if (version == 1 || filter.id >= 256) VELMOR_HDF5_TRY_ASSIGN(name_length, cursor.read_u16());
    VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(2));  // flags
    VELMOR_HDF5_TRY(values, cursor.read_u16());
    if (name_length > 0) {
      VELMOR_HDF5_TRY_ASSIGN(filter.name, cursor.read_fixed_string(name_length));
      if (version == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(pad_to_8(name_length)));
    }
    filter.client_data.reserve(values);
    for (unsigned k = 0; k < values; ++k) {
      VELMOR_HDF5_TRY(word, cursor.read_u32());
      filter.client_data.push_back(word);
    }
    // Version 1 pads an odd number of 4-byte values to a multiple of 8: 3 values take 12 bytes,
    // and 4 more are skipped before the next filter.
    if (version == 1 && values % 2 == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(4));
    filters.push_back(std::move(filter));
  }
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return filters;
}

std::expected<std::uint64_t, Hdf5Error> dataspace_element_count(const Dataspace& dataspace) {
  if (dataspace.dims.empty()) return dataspace.kind == DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t count = 1;
  for (std::uint64_t d : dataspace.dims) {
    // Dividing first detects the overflow without causing it: with count and d both 2^32,
    // UINT64_MAX / d is 2^32 - 1, which is less than count. The zero check prevents a division by
    // zero; a zero dimension then makes the count 0.
    if (d != 0 && count > UINT64_MAX / d) {
      return std::unexpected(Hdf5Error::invalid_data("dataspace element count exceeds platform usize capacity"));
    }
    count *= d;
  }
  return count;
}

// Reads a fixed prefix with the three part sizes, then name, datatype, dataspace and data. The
// nested decoders get their own part size as body length, so each ends at its part's end and the
// next part starts in the right place. The data has no stored size; it is computed from the
// element count and the datatype's declared size.
std::expected<AttributeMessage, Hdf5Error> decode_attribute_message(ByteCursor& cursor, std::uint8_t size_of_lengths,
                                                                    std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version < 1 || version > 3) return std::unexpected(Hdf5Error::of(Kind::UnsupportedAttributeVersion, version));
  VELMOR_HDF5_TRY(flags, cursor.read_u8());
  VELMOR_HDF5_TRY(name_size, cursor.read_u16());
  // This local hides the function datatype_size from datatype.hpp for the rest of the body; it is
  // the length of the encoded description, not of an element.
  VELMOR_HDF5_TRY(datatype_size, cursor.read_u16());
  VELMOR_HDF5_TRY(dataspace_size, cursor.read_u16());
  if (version == 3) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1));  // character set of the name
  // A shared datatype field holds a reference to a committed datatype, not the type itself;
  // reading it as an inline description would give a wrong type silently.
  if (version >= 2 && (flags & 0x03) != 0) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("shared datatype/dataspace in attribute v{} is not supported", version)));
  }
  AttributeMessage attr;
  VELMOR_HDF5_TRY_ASSIGN(attr.name, cursor.read_fixed_string(name_size));
  // Version 1 pads each of the three parts to a multiple of 8, and the stored sizes exclude that
  // padding: a 5-byte name is followed by 3 skipped bytes. Later versions store the parts back to
  // back.
  if (version == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(pad_to_8(name_size)));
  VELMOR_HDF5_TRY(decoded, decode_datatype_message(cursor, datatype_size));
  // Only the datatype is moved out; decoded.declared_size stays valid and is needed below.
  attr.datatype = std::move(decoded.datatype);
  if (version == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(pad_to_8(datatype_size)));
  VELMOR_HDF5_TRY_ASSIGN(attr.dataspace, decode_dataspace(cursor, size_of_lengths, dataspace_size));
  if (version == 1) VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(pad_to_8(dataspace_size)));
  VELMOR_HDF5_TRY(count, dataspace_element_count(attr.dataspace));
  // A declared size of 0 skips the division and gives empty data. Otherwise the product below must
  // fit 64 bits: dims {2, 3} with size 4 give 6 * 4 = 24 bytes.
  if (decoded.declared_size != 0 && count > UINT64_MAX / decoded.declared_size) {
    return std::unexpected(Hdf5Error::invalid_data("attribute data size exceeds platform usize capacity"));
  }
  VELMOR_HDF5_TRY_ASSIGN(attr.data, copy_bytes(cursor, count * decoded.declared_size));
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return attr;
}

// Reads just the used slots; the allocated count is skipped. With 8-byte offsets and lengths, the
// part before the slots takes 16 bytes and each slot 24, so two used slots end at byte 64.
std::expected<ExternalFileList, Hdf5Error> decode_external_file_list(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                                     std::uint8_t size_of_lengths,
                                                                     std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1 + 3 + 2));  // version, reserved, allocated slots
  VELMOR_HDF5_TRY(used, cursor.read_u16());
  ExternalFileList list;
  VELMOR_HDF5_TRY_ASSIGN(list.heap_address, cursor.read_sized_uint(size_of_offsets));
  list.slots.reserve(used);
  for (unsigned i = 0; i < used; ++i) {
    ExternalFileSlot slot;
    VELMOR_HDF5_TRY_ASSIGN(slot.name_offset, cursor.read_sized_length(size_of_lengths));
    VELMOR_HDF5_TRY_ASSIGN(slot.file_offset, cursor.read_sized_length(size_of_lengths));
    VELMOR_HDF5_TRY_ASSIGN(slot.size, cursor.read_sized_length(size_of_lengths));
    list.slots.push_back(slot);
  }
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return list;
}

// Handles the versioned form of message type 18: a version byte, 3 skipped bytes and a 32-bit
// count of seconds, 8 bytes in total. The older type 14 is dealt with in decode_body and does not
// come here.
std::expected<std::uint32_t, Hdf5Error> decode_modification_time(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY(version, cursor.read_u8());
  if (version != 1) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported modification time version: {}", version)));
  }
  VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(3));
  VELMOR_HDF5_TRY(seconds, cursor.read_u32());
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return seconds;
}

// Keeps the 16-bit value right after the version byte; whatever follows it in the body is left to
// finish_body. The version is not checked.
std::expected<std::uint16_t, Hdf5Error> decode_btree_k_values(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  VELMOR_HDF5_TRY_VOID(cursor.skip_bytes(1));  // version
  VELMOR_HDF5_TRY(k, cursor.read_u16());
  VELMOR_HDF5_TRY_VOID(finish_body(cursor, start, body_length));
  return k;
}

}  // namespace velmor::hdf5
