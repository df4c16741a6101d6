/*
 * Turns the bytes of local heaps, global heap collections and symbol table nodes into plain
 * structs, testing signature and version before the other fields. The read functions fetch a byte
 * range from storage and pass a cursor over it to the matching parse function, which can also be
 * called directly with the cursor at the signature. A local heap header is needed first, because
 * string lookups take the place and size of the data segment from it. Global heap objects come out
 * as one vector, which GlobalHeapCollection takes over and indexes. Failures return as an
 * Hdf5Error through the try macros, without a partial result.
 */
#include "velmor/hdf5/heaps.hpp"
#include "velmor/core/utf8.hpp"

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// Reads a 4-byte signature and a version byte; the error for each mismatch is the caller's.
std::expected<bool, Hdf5Error> signature_matches(ByteCursor& cur, const char* sig) {
  // The four bytes are consumed whether or not they match. A mismatch is the value false and a
  // failed read is the error, so callers handle the two separately.
  VELMOR_TRY(bytes, cur.read_bytes(4));
  return std::memcmp(bytes.data(), sig, 4) == 0;
}

// The size covers the whole collection counted from its signature, this header included.
struct CollectionHeader {
  std::uint64_t size;
};

std::expected<CollectionHeader, Hdf5Error> parse_collection_header(ByteCursor& cur, std::uint8_t size_of_lengths) {
  VELMOR_TRY(sig_ok, signature_matches(cur, "GCOL"));
  if (!sig_ok) return std::unexpected(Hdf5Error::of(Kind::InvalidGlobalHeapSignature));
  VELMOR_TRY(version, cur.read_u8());
  if (version != 1) return std::unexpected(Hdf5Error::of(Kind::UnsupportedGlobalHeapVersion, version));
  VELMOR_TRY_VOID(cur.skip_bytes(3));
  VELMOR_TRY(size, cur.read_sized_length(size_of_lengths));
  return CollectionHeader{size};
}

}  // namespace

std::expected<LocalHeap, Hdf5Error> read_local_heap(const Storage& storage, std::uint64_t address,
                                                    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  // Signature, version and three skipped bytes make 8, then come two lengths and one offset: with
  // 8-byte sizes 8 + 16 + 8 = 32.
  std::uint64_t length = 8 + 2 * std::uint64_t{size_of_lengths} + size_of_offsets;
  VELMOR_TRY(buf, read_range(storage, address, length));
  ByteCursor cur(buf.bytes());
  return parse_local_heap(cur, size_of_offsets, size_of_lengths);
}

std::expected<LocalHeap, Hdf5Error> parse_local_heap(ByteCursor& cur, std::uint8_t size_of_offsets,
                                                     std::uint8_t size_of_lengths) {
  VELMOR_TRY(sig_ok, signature_matches(cur, "HEAP"));
  if (!sig_ok) return std::unexpected(Hdf5Error::of(Kind::InvalidLocalHeapSignature));
  VELMOR_TRY(version, cur.read_u8());
  if (version != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedLocalHeapVersion, version));
  VELMOR_TRY_VOID(cur.skip_bytes(3));
  LocalHeap heap;
  VELMOR_TRY_ASSIGN(heap.data_segment_size, cur.read_sized_length(size_of_lengths));
  VELMOR_TRY_ASSIGN(heap.free_list_offset, cur.read_sized_length(size_of_lengths));
  // The address has the width of offsets, the two fields before it the width of lengths; the
  // widths can differ in one file.
  VELMOR_TRY_ASSIGN(heap.data_segment_address, cur.read_sized_uint(size_of_offsets));
  return heap;
}

std::expected<std::string, Hdf5Error> local_heap_string(const LocalHeap& heap, std::uint64_t offset,
                                                        const Storage& storage) {
  // An offset equal to the size is refused too, so the read below covers at least one byte.
  if (offset >= heap.data_segment_size) return std::unexpected(Hdf5Error::offset_out_of_bounds(offset));
  // Keeps the sum below from wrapping: with a segment address of UINT64_MAX - 15, offset 15 still
  // fits and offset 16 would land on address 0.
  if (offset > UINT64_MAX - heap.data_segment_address) {
    return std::unexpected(Hdf5Error::offset_out_of_bounds(offset));
  }
  // No string length is stored, so the rest of the segment is read and searched for the zero byte.
  VELMOR_TRY(buf, read_range(storage, heap.data_segment_address + offset, heap.data_segment_size - offset));
  auto bytes = buf.bytes();
  auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (zero == bytes.end()) return std::unexpected(Hdf5Error::invalid_data("local heap string missing null terminator"));
  auto text = bytes.first(static_cast<std::size_t>(zero - bytes.begin()));
  if (auto bad = core::utf8_error_text(text)) {
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 in local heap string: " + *bad));
  }
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::expected<std::vector<GlobalHeapObject>, Hdf5Error> read_global_heap_object(const Storage& storage,
                                                                                std::uint64_t address,
                                                                                std::uint8_t size_of_lengths) {
  // The size must be known before the collection can be read, so the header is fetched alone
  // first. It is parsed again with the whole, since the collection parser starts at the signature.
  VELMOR_TRY(head, read_range(storage, address, 8 + std::uint64_t{size_of_lengths}));
  ByteCursor head_cur(head.bytes());
  VELMOR_TRY(header, parse_collection_header(head_cur, size_of_lengths));
  // The range check against the storage bounds the collection before anything is allocated.
  VELMOR_TRY(whole, read_range(storage, address, header.size));
  ByteCursor cur(whole.bytes());
  return parse_global_heap_collection(cur, size_of_lengths);
}

std::expected<std::vector<GlobalHeapObject>, Hdf5Error> parse_global_heap_collection(ByteCursor& cur,
                                                                                     std::uint8_t size_of_lengths) {
  std::uint64_t start = cur.pos();
  VELMOR_TRY(header, parse_collection_header(cur, size_of_lengths));
  // The end is relative to where the cursor stood, which need not be 0, and a sum that would
  // overflow is capped instead of wrapping.
  std::uint64_t end = header.size > UINT64_MAX - start ? UINT64_MAX : start + header.size;
  // Gives 0 once the cursor is at or past the end, where the unsigned difference would wrap. A
  // recorded size smaller than the header therefore yields no objects.
  auto left = [&] { return cur.pos() < end ? end - cur.pos() : 0; };
  std::vector<GlobalHeapObject> objects;
  // Every object takes at least its 8 + size-of-lengths header, so the loop ends.
  while (left() >= 8 + std::uint64_t{size_of_lengths}) {
    GlobalHeapObject obj;
    VELMOR_TRY_ASSIGN(obj.index, cur.read_u16());
    if (obj.index == 0) break;  // the free space at the end of the collection
    VELMOR_TRY_ASSIGN(obj.reference_count, cur.read_u16());
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    VELMOR_TRY(size, cur.read_sized_length(size_of_lengths));
    // Tested against the collection's end, as the cursor may hold further bytes that belong to
    // something else.
    if (size > left()) return std::unexpected(Hdf5Error::unexpected_eof(cur.pos(), size, left()));
    VELMOR_TRY(data, cur.read_bytes(size));
    obj.data.assign(data.begin(), data.end());
    // Objects are padded to a multiple of 8: size 13 gives 8 - 5 = 3, and for size 16 the outer
    // remainder turns 8 into 0.
    std::uint64_t pad = (8 - size % 8) % 8;
    // Padding cut off by the end of the collection is no error; fewer than 8 bytes are then left,
    // so the loop stops.
    if (pad != 0 && pad <= left()) VELMOR_TRY_VOID(cur.skip_bytes(pad));
    objects.push_back(std::move(obj));
  }
  return objects;
}

// The index stores positions rather than pointers, so it stays valid when the collection is copied
// or moved.
GlobalHeapCollection::GlobalHeapCollection(std::vector<GlobalHeapObject> objects) : objects_(std::move(objects)) {
  by_index_.reserve(objects_.size());
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    by_index_.emplace_back(objects_[i].index, i);
    data_bytes_ += objects_[i].data.size();
  }
  // Positions break ties, so the first of several objects with one index is found first.
  std::sort(by_index_.begin(), by_index_.end());
}

const GlobalHeapObject* GlobalHeapCollection::find(std::uint16_t index) const {
  // Position 0 sorts before any other entry of the same index. Objects with indexes 5, 3, 5 sort
  // as (3,1), (5,0), (5,2): looking up 5 gives position 0, while 4 also lands on (5,0) and fails
  // the comparison below.
  auto it = std::lower_bound(by_index_.begin(), by_index_.end(), std::pair<std::uint16_t, std::size_t>{index, 0});
  return it != by_index_.end() && it->first == index ? &objects_[it->second] : nullptr;
}

std::expected<std::vector<SymbolTableEntry>, Hdf5Error> parse_symbol_table_node(ByteCursor& cur,
                                                                                std::uint8_t size_of_offsets) {
  VELMOR_TRY(sig_ok, signature_matches(cur, "SNOD"));
  if (!sig_ok) return std::unexpected(Hdf5Error::of(Kind::InvalidSymbolTableNodeSignature));
  VELMOR_TRY(version, cur.read_u8());
  if (version != 1) return std::unexpected(Hdf5Error::of(Kind::UnsupportedSymbolTableNodeVersion, version));
  VELMOR_TRY_VOID(cur.skip_bytes(1));
  VELMOR_TRY(count, cur.read_u16());
  std::vector<SymbolTableEntry> entries;
  // Each entry takes at least 24 bytes of the node: reserve no more than the bytes can hold.
  entries.reserve(std::min<std::uint64_t>(count, cur.remaining() / 24));
  for (std::uint16_t i = 0; i < count; ++i) {
    VELMOR_TRY(entry, parse_symbol_table_entry(cur, size_of_offsets));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<SymbolTableEntry, Hdf5Error> parse_symbol_table_entry(ByteCursor& cur, std::uint8_t size_of_offsets) {
  SymbolTableEntry e;
  VELMOR_TRY_ASSIGN(e.link_name_offset, cur.read_sized_uint(size_of_offsets));
  VELMOR_TRY_ASSIGN(e.object_header_address, cur.read_sized_uint(size_of_offsets));
  VELMOR_TRY_ASSIGN(e.cache_type, cur.read_u32());
  VELMOR_TRY_VOID(cur.skip_bytes(4));
  // All 16 bytes are consumed whatever the cache type, so the next entry starts at the right
  // place; with 8-byte offsets an entry takes 16 + 8 + 16 = 40 bytes.
  VELMOR_TRY(pad, cur.read_bytes(16));
  std::copy(pad.begin(), pad.end(), e.scratch_pad.begin());
  if (e.cache_type == 1) {
    // A second cursor decodes the copied pad, leaving the main one at the end of the entry. Two
    // 8-byte addresses fill the pad exactly.
    ByteCursor scratch(e.scratch_pad);
    VELMOR_TRY_ASSIGN(e.btree_address, scratch.read_sized_uint(size_of_offsets));
    VELMOR_TRY_ASSIGN(e.local_heap_address, scratch.read_sized_uint(size_of_offsets));
  }
  return e;
}

}  // namespace velmor::hdf5
