/*
 * Finds the stored chunks of a fixed array by decoding its header, deriving the page layout from
 * it, and then walking the data block. Header fields drive everything after: the page bits and
 * entry count fix the layout, and the client id picks the entry format. Without a range the block
 * is decoded from one buffer in linear index order; with a range, each chunk's file position is
 * computed and its entry read on its own. The entry decoders take their error texts from the
 * caller, so they are not tied to this array's messages.
 */
#include "velmor/hdf5/index/fixed_array.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/index/array_blocks.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

using namespace array_detail;

// Binds the signature error kind, so the header and the data block report a bad signature alike.
std::expected<void, Hdf5Error> check_fixed_block(std::span<const std::uint8_t> bytes, const char* signature,
                                                 const char* context, const char* version_text) {
  return check_block(bytes, signature, Kind::InvalidFixedArraySignature, context, version_text);
}

// Stays all zero for an unpaged block, so its bitmap adds nothing to the sizes and offsets
// computed from it.
struct Paging {
  bool paged = false;
  std::uint64_t page_size = 0;  // entries
  std::uint64_t pages = 0;
  std::uint64_t bitmap_bytes = 0;
};

// With 2500 entries and 10 page bits, a page holds 1024 entries, giving 3 pages and a 1-byte
// bitmap. An array that fits in one page, even exactly, is not paged.
Paging paging(const FixedArrayHeader& h) {
  Paging p;
  // The modulo keeps the shift below 64, since the page bits come from the file and can be up to
  // 255.
  const std::uint64_t page_size = std::uint64_t{1} << (h.page_bits % 64);
  if (h.page_bits == 0 || page_size >= h.max_entries) return p;
  p.paged = true;
  p.page_size = page_size;
  p.pages = ceil_div(h.max_entries, page_size);
  p.bitmap_bytes = ceil_div(p.pages, 8);
  return p;
}

Hdf5Error too_large() { return Hdf5Error::invalid_data("fixed array data block size exceeds platform usize capacity"); }

}  // namespace

std::expected<std::vector<ArrayEntry>, Hdf5Error> decode_array_entries(ByteCursor& cur, std::uint64_t count,
                                                                       bool filtered, std::uint8_t so,
                                                                       std::uint8_t entry_size,
                                                                       const char* bad_size_text) {
  // Also keeps the chunk size width below from wrapping: with 8-byte offsets, a filtered entry of
  // 15 bytes leaves 15 - 8 - 4 = 3 bytes for it.
  if (filtered && entry_size < std::uint64_t{so} + 4) return std::unexpected(Hdf5Error::invalid_data(bad_size_text));
  std::vector<ArrayEntry> out;
  // No more entries than the bytes left can hold.
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, cur.remaining() / std::max<std::uint8_t>(so, 1))));
  for (std::uint64_t i = 0; i < count; ++i) {
    ArrayEntry e;
    VELMOR_TRY_ASSIGN(e.address, cur.read_sized_uint(so));
    if (filtered) {
      VELMOR_TRY_ASSIGN(e.chunk_size, cur.read_var_uint(entry_size - so - 4u));
      VELMOR_TRY_ASSIGN(e.filter_mask, cur.read_u32());
    }
    out.push_back(e);
  }
  return out;
}

std::expected<ArrayEntry, Hdf5Error> read_array_entry(const Storage& storage, std::uint64_t address, bool filtered,
                                                      std::uint8_t so, std::uint8_t entry_size,
                                                      const char* bad_size_text, const char* missing_text) {
  VELMOR_TRY(bytes, read_range(storage, address, entry_size));
  ByteCursor cur(bytes.bytes());
  VELMOR_TRY(entries, decode_array_entries(cur, 1, filtered, so, entry_size, bad_size_text));
  if (entries.empty()) return std::unexpected(Hdf5Error::invalid_data(missing_text));
  return entries.front();
}

std::expected<FixedArrayHeader, Hdf5Error> read_fixed_array_header(const Storage& storage, std::uint64_t address,
                                                                   std::uint8_t so, std::uint8_t sl) {
  // The 12 bytes are the signature (4), version, client id, entry size and page bits (1 each) and
  // the checksum (4).
  VELMOR_TRY(buf, read_at_most(storage, address, 12 + std::uint64_t{so} + sl));
  const auto bytes = buf.bytes();
  VELMOR_TRY_VOID(
      check_fixed_block(bytes, "FAHD", "header signature mismatch", "unsupported fixed array header version {}"));
  // Position 5 is just past the signature and version, which are checked above.
  ByteCursor cur(bytes, 5);
  FixedArrayHeader h;
  VELMOR_TRY_ASSIGN(h.client_id, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.entry_size, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.page_bits, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.max_entries, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.data_block_address, cur.read_sized_uint(so));
  VELMOR_TRY_VOID(verify_header_checksum(cur));
  return h;
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> fixed_array_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t so, std::uint8_t sl, const ChunkGrid& grid,
    const std::optional<ChunkRange>& range) {
  VELMOR_TRY(h, read_fixed_array_header(storage, address, so, sl));
  std::vector<ChunkLocation> out;
  // No data block address means no chunk is stored, which is an empty result and not an error.
  if (undefined(h.data_block_address, so)) return out;
  if (grid.index_capacity() > h.max_entries) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format(
        "fixed array of {} entries is too small for a grid of {} chunks", h.max_entries, grid.index_capacity())));
  }
  const bool filtered = h.client_id == 1;
  const Paging p = paging(h);
  // Signature (4), version (1), client id (1) and the header address.
  const std::uint64_t prefix = 6 + std::uint64_t{so};
  std::uint64_t entry_bytes;
  // The entry count comes from the file, so the size is computed with overflow checks before it is
  // used as a read length.
  if (__builtin_mul_overflow(h.max_entries, std::uint64_t{h.entry_size}, &entry_bytes))
    return std::unexpected(too_large());
  // The whole block: prefix, bitmap and checksum (paged), entries, a checksum per page or one.
  std::uint64_t block = prefix + 4 + p.bitmap_bytes;
  if (__builtin_add_overflow(block, entry_bytes, &block) ||
      __builtin_add_overflow(block, 4 * (p.paged ? p.pages : 0), &block)) {
    return std::unexpected(too_large());
  }
  // Every page but the last is full, so a page's start is its number times this stride. Used only
  // when paged.
  const std::uint64_t page_stride = p.page_size * h.entry_size + 4;

  if (!range) {
    VELMOR_TRY(buf, read_range(storage, h.data_block_address, block));
    const auto bytes = buf.bytes();
    VELMOR_TRY_VOID(check_fixed_block(bytes, "FADB", "data block signature mismatch",
                                      "unsupported fixed array data block version {}"));
    ByteCursor cur(bytes, 6);
    VELMOR_TRY_VOID(cur.skip_bytes(so));  // the header address, not compared
    auto emit = [&](std::uint64_t index, const ArrayEntry& entry) { append_indexed(out, grid, index, entry, so); };
    if (!p.paged) {
      VELMOR_TRY(entries, decode_fixed_array_entries(cur, h.max_entries, filtered, so, h.entry_size));
      VELMOR_TRY_VOID(cur.skip_bytes(4));
      for (std::uint64_t i = 0; i < entries.size(); ++i) emit(i, entries[i]);
      return out;
    }
    VELMOR_TRY(bitmap, cur.read_bytes(p.bitmap_bytes));
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    for (std::uint64_t k = 0; k < p.pages; ++k) {
      const std::uint64_t first = k * p.page_size;
      // The last page may be short: of 2500 entries in pages of 1024, page 2 starts at 2048 and
      // holds 452.
      const std::uint64_t n = std::min(p.page_size, h.max_entries - first);
      if (!bit_set(bitmap, k)) {
        // An uninitialised page still takes up its space, so its entries and checksum must be
        // stepped over to reach the next page.
        VELMOR_TRY_VOID(cur.skip_bytes(n * h.entry_size + 4));
        continue;
      }
      VELMOR_TRY(entries, decode_fixed_array_entries(cur, n, filtered, so, h.entry_size));
      VELMOR_TRY_VOID(cur.skip_bytes(4));
      for (std::uint64_t i = 0; i < entries.size(); ++i) emit(first + i, entries[i]);
    }
    return out;
  }

  // For an unpaged block this reads the prefix alone, and the bitmap span below is empty.
  VELMOR_TRY(head, read_range(storage, h.data_block_address, prefix + p.bitmap_bytes));
  VELMOR_TRY_VOID(check_fixed_block(head.bytes(), "FADB", "data block signature mismatch",
                                    "unsupported fixed array data block version {}"));
  const auto bitmap = head.bytes().subspan(static_cast<std::size_t>(prefix));
  VELMOR_TRY(box, chunk_box(grid, range));
  // The loop below handles its first coordinates before it tests for more, so an empty box has to
  // leave here.
  if (box.empty) return out;
  std::vector<std::uint64_t> coords = box.lo;
  do {
    const std::uint64_t i = grid.linear_index(coords);
    if (i >= h.max_entries) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("chunk {} lies beyond the {} entries of the fixed array", i, h.max_entries)));
    }
    std::uint64_t at = h.data_block_address + prefix + i * h.entry_size;
    if (p.paged) {
      const std::uint64_t k = i >> (h.page_bits % 64);
      // In this do-while, continue still runs box.advance, so the walk moves on to the next chunk.
      if (!bit_set(bitmap, k)) continue;
      // With 8-byte offsets and entries, 2500 entries and 10 page bits, entry 2050 is in page 2:
      // 14 prefix + 4 checksum + 1 bitmap + 2 * 8196 + 2 * 8 = 16427 bytes into the block.
      at = h.data_block_address + prefix + 4 + p.bitmap_bytes + k * page_stride + (i - k * p.page_size) * h.entry_size;
    }
    VELMOR_TRY(entry, read_array_entry(storage, at, filtered, so, h.entry_size, "invalid fixed array entry size",
                                       "missing fixed array entry"));
    append_at(out, grid, coords, entry, so);
  } while (box.advance(coords));
  return out;
}

}  // namespace velmor::hdf5
