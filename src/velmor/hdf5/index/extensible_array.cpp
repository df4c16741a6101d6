/*
 * Reads the extensible array index of a chunked dataset and turns its entries into chunk
 * locations. The header gives the parameters, super_block_table derives the block geometry from
 * them, and the index block supplies the first entries and the addresses of further blocks.
 * Without a range, the blocks are walked in file numbering and whole data blocks are decoded. With
 * a range, each chunk coordinate of the box becomes a linear index, extensible_array_position
 * finds its place, and just that entry is read. Both paths must agree on the layout of pages,
 * bitmaps and checksums.
 */
#include "velmor/hdf5/index/extensible_array.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/index/array_blocks.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using namespace array_detail;

constexpr const char* kBadEntrySize = "invalid extensible array entry size";
constexpr const char* kMissingEntry = "missing extensible array entry";

std::expected<void, Hdf5Error> check_extensible_block(std::span<const std::uint8_t> bytes, const char* signature,
                                                      const char* context, const char* version_text) {
  return check_block(bytes, signature, Kind::InvalidExtensibleArraySignature, context, version_text);
}

std::expected<void, Hdf5Error> check_data_block(std::span<const std::uint8_t> bytes) {
  return check_extensible_block(bytes, "EADB", "data block signature mismatch",
                                "unsupported extensible array data block version {}");
}

// Clearing the lowest set bit leaves 0 only for a power of two; 0 itself would pass that test, so
// it is excluded first.
bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What one call reads of the array, and the arithmetic of its blocks.
struct Array {
  // The references are borrowed from the calling function, so an Array must not outlive its
  // header, table or storage.
  const Storage& storage;
  std::uint8_t so;
  const ExtensibleArrayHeader& h;
  const SuperBlockTable& table;
  bool filtered;
  std::uint64_t prefix;  // of secondary and data blocks: signature to block offset

  // The remainder keeps the shift below 64, since the header byte can hold up to 255.
  std::uint64_t page_size() const { return std::uint64_t{1} << (h.page_bits % 64); }
  bool paged(const SuperBlockRow& row) const { return h.page_bits != 0 && page_size() < row.block_elements; }
  // Block and page sizes are both powers of two, so the division is exact and a paged block has at
  // least two pages. With 1024 elements a page, a block of 4096 has 4 pages.
  std::uint64_t pages(const SuperBlockRow& row) const { return paged(row) ? row.block_elements / page_size() : 0; }
  std::uint64_t bitmap_bytes(const SuperBlockRow& row) const {
    // The byte count is rounded up per data block, but the bits are addressed without padding:
    // block b starts at bit b * pages(row). With 4 pages a block, 3 blocks take 3 bytes and block
    // 2 starts at bit 8.
    return paged(row) ? row.data_blocks * ceil_div(pages(row), 8) : 0;
  }

  struct Secondary {
    std::vector<std::uint64_t> addresses;
    std::vector<std::uint8_t> bitmap;
  };

  std::expected<Secondary, Hdf5Error> secondary_block(std::uint64_t address, const SuperBlockRow& row) const {
    // The block is laid out as prefix, page bitmap, data block addresses and a 4-byte checksum.
    // The bitmap is empty for a row without pages, so the addresses then follow the prefix
    // directly.
    std::uint64_t length = prefix + bitmap_bytes(row);
    std::uint64_t pointers;
    if (__builtin_mul_overflow(row.data_blocks, std::uint64_t{so}, &pointers) ||
        __builtin_add_overflow(length, pointers + 4, &length)) {
      return std::unexpected(
          Hdf5Error::invalid_data("extensible array secondary block size exceeds platform usize capacity"));
    }
    VELMOR_TRY(buf, read_at_most(storage, address, length));
    VELMOR_TRY_VOID(check_extensible_block(buf.bytes(), "EASB", "secondary block signature mismatch",
                                           "unsupported extensible array secondary block version {}"));
    ByteCursor cur(buf.bytes(), prefix);
    Secondary out;
    VELMOR_TRY(bitmap, cur.read_bytes(bitmap_bytes(row)));
    out.bitmap.assign(bitmap.begin(), bitmap.end());
    VELMOR_TRY(raw, cur.read_bytes(pointers));
    VELMOR_TRY_ASSIGN(out.addresses, read_sized_uint_vec(raw, so));
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    return out;
  }

  // The E entries of a data block; those of pages that are not initialised are none.
  std::expected<std::vector<std::optional<ArrayEntry>>, Hdf5Error> data_block(std::uint64_t address,
                                                                              const SuperBlockRow& row,
                                                                              std::span<const std::uint8_t> bitmap,
                                                                              std::uint64_t first_bit,
                                                                              bool may_page) const {
    // Blocks addressed straight from the index block have no bitmap to consult, so their callers
    // pass `may_page` as false and the entries are read as one run, however large the row's blocks
    // are.
    const bool by_pages = may_page && paged(row);
    std::uint64_t entries_bytes;
    // The limit sets aside the prefix and checksum bytes that `length` adds below.
    if (__builtin_mul_overflow(row.block_elements, std::uint64_t{h.element_size}, &entries_bytes) ||
        entries_bytes > UINT64_MAX - prefix - 8 - 4 * pages(row)) {
      return std::unexpected(
          Hdf5Error::invalid_data("extensible array data block size exceeds platform usize capacity"));
    }
    // The 4 bytes common to both layouts are the checksum after the entries of an unpaged block,
    // or the one that closes the prefix of a paged block. Each page then adds a checksum of its
    // own.
    const std::uint64_t length = prefix + entries_bytes + 4 + (by_pages ? 4 * pages(row) : 0);
    VELMOR_TRY(buf, read_at_most(storage, address, length));
    VELMOR_TRY_VOID(check_data_block(buf.bytes()));
    ByteCursor cur(buf.bytes(), prefix);
    std::vector<std::optional<ArrayEntry>> out;
    auto append = [&](std::uint64_t n) -> std::expected<void, Hdf5Error> {
      VELMOR_TRY(entries, decode_array_entries(cur, n, filtered, so, h.element_size, kBadEntrySize));
      out.insert(out.end(), entries.begin(), entries.end());
      return cur.skip_bytes(4);
    };
    if (!by_pages) {
      VELMOR_TRY_VOID(append(row.block_elements));
      return out;
    }
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    const std::uint64_t p = page_size();
    for (std::uint64_t page = 0; page < pages(row); ++page) {
      if (bit_set(bitmap, first_bit + page)) {
        VELMOR_TRY_VOID(append(p));
      } else {
        // A page that was not initialised still takes up its space in the block, so the cursor
        // must pass it. The empty entries keep positions equal to element numbers: with pages of
        // 1024, page 2 starts at out[2048] even if page 1 is unset.
        VELMOR_TRY_VOID(cur.skip_bytes(p * h.element_size + 4));
        out.resize(out.size() + p);
      }
    }
    return out;
  }
};

}  // namespace

std::expected<ExtensibleArrayHeader, Hdf5Error> read_extensible_array_header(const Storage& storage,
                                                                             std::uint64_t address, std::uint8_t so,
                                                                             std::uint8_t sl) {
  // The 16 fixed bytes are the signature and version (5), seven one-byte fields and a 4-byte
  // checksum. One address and six lengths make up the rest, so 8-byte addresses and lengths give
  // 16 + 8 + 48 = 72 bytes.
  VELMOR_TRY(buf, read_at_most(storage, address, 16 + std::uint64_t{so} + 6 * std::uint64_t{sl}));
  const auto bytes = buf.bytes();
  VELMOR_TRY_VOID(check_extensible_block(bytes, "EAHD", "header signature mismatch",
                                         "unsupported extensible array header version {}"));
  ByteCursor cur(bytes, 5);
  ExtensibleArrayHeader h;
  VELMOR_TRY_ASSIGN(h.client_id, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.element_size, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.max_elements_bits, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.index_block_elements, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.data_block_min_elements, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.secondary_block_min_pointers, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.page_bits, cur.read_u8());
  for (int i = 0; i < 4; ++i) VELMOR_TRY_VOID(cur.read_sized_length(sl));  // block counts and sizes
  VELMOR_TRY_ASSIGN(h.max_index_set, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.element_count, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.index_block_address, cur.read_sized_uint(so));
  // Must follow the last field, because the cursor's position is all that tells the check where
  // the header's fields end.
  VELMOR_TRY_VOID(verify_header_checksum(cur));
  return h;
}

std::expected<SuperBlockTable, Hdf5Error> super_block_table(const ExtensibleArrayHeader& h) {
  const std::uint64_t m = h.data_block_min_elements;
  const std::uint64_t pointers = h.secondary_block_min_pointers;
  if (!power_of_two(m) || !power_of_two(pointers) || h.max_elements_bits > 64 ||
      h.max_elements_bits < std::countr_zero(m)) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("extensible array with {} element bits, {} minimum data block elements and {} minimum pointers",
                    h.max_elements_bits, m, pointers)));
  }
  // With 16 minimum elements, 4 minimum pointers and 32 element bits there are 1 + 32 - 4 = 29
  // super blocks. The first 2 * 2 = 4 hold 1 + 1 + 2 + 2 = 6 data blocks, which equals 2 * (4 -
  // 1); these are addressed from the index block, and the other 25 through secondary blocks.
  SuperBlockTable t;
  t.super_blocks = 1 + h.max_elements_bits - std::countr_zero(m);
  t.direct_super_blocks = 2 * std::uint64_t(std::countr_zero(pointers));
  t.direct_data_blocks = 2 * (pointers - 1);
  t.secondary_addresses = t.super_blocks > t.direct_super_blocks ? t.super_blocks - t.direct_super_blocks : 0;
  t.block_offset_width = (std::uint64_t{h.max_elements_bits} + 7) / 8;
  // Super block u holds m * 2^u elements; the number of blocks and their size double in turn. With
  // m = 16 and 4 index block entries, the rows are 1 block of 16 from index 4, 1 of 32 from 20, 2
  // of 32 from 52 and 2 of 64 from 116. The bound of 64 keeps the shifts defined, and an overflow
  // ends the table early, so `rows` can be shorter than `super_blocks`.
  for (std::uint64_t u = 0; u < t.super_blocks && u < 64; ++u) {
    SuperBlockRow row;
    row.data_blocks = std::uint64_t{1} << (u / 2);
    std::uint64_t span;
    if (__builtin_mul_overflow(m, std::uint64_t{1} << ((u + 1) / 2), &row.block_elements) ||
        __builtin_mul_overflow((std::uint64_t{1} << u) - 1, m, &span) ||
        __builtin_add_overflow(span, std::uint64_t{h.index_block_elements}, &row.first_index)) {
      break;  // no linear index reaches this far
    }
    t.rows.push_back(row);
  }
  return t;
}

std::optional<ArrayPosition> extensible_array_position(const ExtensibleArrayHeader& h, const SuperBlockTable& t,
                                                       std::uint64_t index) {
  // None has two meanings, an index held in the index block itself or one past the table, so
  // callers test for the first beforehand.
  if (index < h.index_block_elements) return std::nullopt;
  // The super block is the base-2 logarithm, rounded down, of the quotient plus 1. With 4 index
  // block entries and m = 16, index 100 gives 96 / 16 + 1 = 7, so super block 2; its first index
  // is 52, and the remaining 48 is element 16 of data block 1.
  const std::uint64_t u = std::bit_width((index - h.index_block_elements) / h.data_block_min_elements + 1) - 1;
  if (u >= t.super_blocks || u >= t.rows.size()) return std::nullopt;
  const SuperBlockRow& row = t.rows[u];
  const std::uint64_t in_block = index - row.first_index;
  return ArrayPosition{u, in_block / row.block_elements, in_block % row.block_elements};
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> extensible_array_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t so, std::uint8_t sl, const ChunkGrid& grid,
    const std::optional<ChunkRange>& range) {
  VELMOR_TRY(h, read_extensible_array_header(storage, address, so, sl));
  std::vector<ChunkLocation> out;
  // An undefined address means that no index block was allocated, so there are no chunks to list
  // and the geometry is not examined.
  if (undefined(h.index_block_address, so)) return out;
  VELMOR_TRY(table, super_block_table(h));
  const Array array{storage, so, h, table, h.client_id == 1, 6 + std::uint64_t{so} + table.block_offset_width};

  // The index block: its entries, the D data block addresses and the secondary block addresses.
  const std::uint64_t entries_start = 6 + std::uint64_t{so};
  const std::uint64_t entries_bytes = std::uint64_t{h.index_block_elements} * h.element_size;
  std::uint64_t addresses;
  if (__builtin_mul_overflow(table.direct_data_blocks + table.secondary_addresses, std::uint64_t{so}, &addresses)) {
    return std::unexpected(
        Hdf5Error::invalid_data("extensible array index block size exceeds platform usize capacity"));
  }
  // The range path stops after the addresses and does not step over the checksum, so it does not
  // ask for those 4 bytes.
  const std::uint64_t index_length = entries_start + entries_bytes + addresses + (range ? 0 : 4);
  VELMOR_TRY(block, read_at_most(storage, h.index_block_address, index_length));
  VELMOR_TRY_VOID(check_extensible_block(block.bytes(), "EAIB", "index block signature mismatch",
                                         "unsupported extensible array index block version {}"));
  ByteCursor cur(block.bytes(), entries_start);
  std::vector<ArrayEntry> index_entries;
  if (range) {
    VELMOR_TRY_VOID(cur.skip_bytes(entries_bytes));
  } else {
    VELMOR_TRY_ASSIGN(index_entries, decode_array_entries(cur, h.index_block_elements, array.filtered, so,
                                                          h.element_size, kBadEntrySize));
  }
  VELMOR_TRY(direct_raw, cur.read_bytes(table.direct_data_blocks * so));
  VELMOR_TRY(direct, read_sized_uint_vec(direct_raw, so));
  VELMOR_TRY(secondary_raw, cur.read_bytes(table.secondary_addresses * so));
  VELMOR_TRY(secondary, read_sized_uint_vec(secondary_raw, so));

  auto emit = [&](std::uint64_t index, const ArrayEntry& entry) { append_indexed(out, grid, index, entry, so); };

  if (!range) {
    VELMOR_TRY_VOID(cur.skip_bytes(4));  // the checksum, not verified
    for (std::uint64_t i = 0; i < index_entries.size(); ++i) emit(i, index_entries[i]);
    // Direct addresses form one list across super blocks, so this position carries over from row
    // to row. It moves on even when an address is undefined, which keeps later blocks matched to
    // their indexes.
    std::size_t next_direct = 0;
    auto read_block = [&](std::uint64_t block_address, const SuperBlockRow& row, std::uint64_t first,
                          std::span<const std::uint8_t> bitmap, std::uint64_t first_bit,
                          bool may_page) -> std::expected<void, Hdf5Error> {
      if (undefined(block_address, so)) return {};
      VELMOR_TRY(entries, array.data_block(block_address, row, bitmap, first_bit, may_page));
      for (std::uint64_t e = 0; e < entries.size(); ++e) {
        if (entries[e]) emit(first + e, *entries[e]);
      }
      return {};
    };
    // First indexes rise from row to row, so the walk can stop at the first super block that
    // starts at or beyond the larger of the two header counts.
    for (std::uint64_t u = 0;
         u < table.rows.size() && table.rows[u].first_index < std::max(h.element_count, h.max_index_set); ++u) {
      const SuperBlockRow& row = table.rows[u];
      if (u < table.direct_super_blocks) {
        for (std::uint64_t b = 0; b < row.data_blocks && next_direct < direct.size(); ++b) {
          VELMOR_TRY_VOID(
              read_block(direct[next_direct++], row, row.first_index + b * row.block_elements, {}, 0, false));
        }
        continue;
      }
      const std::uint64_t s = u - table.direct_super_blocks;
      if (s >= secondary.size() || undefined(secondary[s], so)) continue;
      VELMOR_TRY(sec, array.secondary_block(secondary[s], row));
      for (std::uint64_t b = 0; b < sec.addresses.size(); ++b) {
        VELMOR_TRY_VOID(read_block(sec.addresses[b], row, row.first_index + b * row.block_elements, sec.bitmap,
                                   b * array.pages(row), true));
      }
    }
    return out;
  }

  VELMOR_TRY(box, chunk_box(grid, range));
  if (box.empty) return out;
  // Each secondary block is read once per call.
  std::map<std::uint64_t, Array::Secondary> secondaries;
  // Checks the data block's prefix before trusting an offset into it, then reads a single entry at
  // the absolute address `at`, not the whole block.
  auto entry_at = [&](std::uint64_t block_address, std::uint64_t at) -> std::expected<ArrayEntry, Hdf5Error> {
    VELMOR_TRY(head, read_range(storage, block_address, array.prefix));
    VELMOR_TRY_VOID(check_data_block(head.bytes()));
    return read_array_entry(storage, at, array.filtered, so, h.element_size, kBadEntrySize, kMissingEntry);
  };
  std::vector<std::uint64_t> coords = box.lo;
  do {
    const std::uint64_t i = grid.linear_index(coords);
    std::optional<ArrayEntry> entry;
    if (i < h.index_block_elements) {
      VELMOR_TRY_ASSIGN(entry, read_array_entry(storage, h.index_block_address + entries_start + i * h.element_size,
                                                array.filtered, so, h.element_size, kBadEntrySize, kMissingEntry));
    } else if (auto pos = extensible_array_position(h, table, i)) {
      const SuperBlockRow& row = table.rows[pos->super_block];
      if (pos->super_block < table.direct_super_blocks) {
        std::uint64_t n = pos->data_block;
        // Turns a place within a super block into a position in the direct list: when the rows
        // hold 1, 1, 2 and 2 blocks, block 1 of super block 3 is 1 + 1 + 2 + 1 = 5.
        for (std::uint64_t u = 0; u < pos->super_block; ++u) n += table.rows[u].data_blocks;
        if (n < direct.size() && !undefined(direct[n], so)) {
          VELMOR_TRY_ASSIGN(entry, entry_at(direct[n], direct[n] + array.prefix + pos->element * h.element_size));
        }
      } else if (const std::uint64_t s = pos->super_block - table.direct_super_blocks;
                 s < secondary.size() && !undefined(secondary[s], so)) {
        auto it = secondaries.find(pos->super_block);
        if (it == secondaries.end()) {
          VELMOR_TRY(sec, array.secondary_block(secondary[s], row));
          it = secondaries.emplace(pos->super_block, std::move(sec)).first;
        }
        const Array::Secondary& sec = it->second;
        if (pos->data_block < sec.addresses.size() && !undefined(sec.addresses[pos->data_block], so)) {
          const std::uint64_t base = sec.addresses[pos->data_block];
          if (!array.paged(row)) {
            VELMOR_TRY_ASSIGN(entry, entry_at(base, base + array.prefix + pos->element * h.element_size));
          } else {
            const std::uint64_t p = array.page_size();
            const std::uint64_t page = pos->element / p;
            // A clear bit leaves `entry` empty without reading the page, matching the empty
            // entries of the full walk.
            if (bit_set(sec.bitmap, pos->data_block * array.pages(row) + page)) {
              // Skips the prefix checksum, then whole pages with theirs. With 1024 elements of 8
              // bytes a page, element 2050 is number 2 of page 2, at 4 + 2 * 8196 + 16 = 16412
              // bytes past the prefix.
              VELMOR_TRY_ASSIGN(entry, entry_at(base, base + array.prefix + 4 + page * (p * h.element_size + 4) +
                                                          (pos->element % p) * h.element_size));
            }
          }
        }
      }
    }
    // Coordinates whose block or page is absent add nothing, so the result can be shorter than the
    // box.
    if (entry) append_at(out, grid, coords, *entry, so);
  } while (box.advance(coords));
  return out;
}

}  // namespace velmor::hdf5
