#include "velmor/hdf5/index/fractal_heap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// Indirect blocks nest one level per doubling of the block size, so a heap whose offsets fit
// in 64 bits never nests deeper than this.
constexpr int kMaxHeapNesting = 64;
// The most rows a child indirect block is given.
constexpr std::uint64_t kMaxChildRows = 1001;

std::uint64_t offset_bytes(const FractalHeapHeader& header) {
  return (std::uint64_t{header.max_heap_size_bits} + 7) / 8;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The block size of row r of a doubling table, or 0 when it does not fit in 64 bits.
std::uint64_t row_block_size(std::uint64_t starting_size, std::uint64_t row) {
  if (row <= 1) return starting_size;
  const std::uint64_t shift = row - 1;
  if (shift >= 64 || starting_size > (UINT64_MAX >> shift)) return 0;
  return starting_size << shift;
}

// Bytes read as a bracketed list of decimal values, e.g. [70, 72, 73, 66].
std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

struct TableEntry {
  std::uint64_t index;  // row-major entry number
  std::uint64_t start;  // offset of the entry's block within this indirect block
  std::uint64_t size;
};

// The entry of a `rows`-row doubling table whose block holds `offset`; the column within a
// row is found by division, so a lookup costs one step per row.
std::optional<TableEntry> find_table_entry(const FractalHeapHeader& header, std::uint64_t offset, std::uint64_t rows) {
  const std::uint64_t width = header.table_width;
  if (width == 0 || header.starting_block_size == 0) return std::nullopt;
  std::uint64_t row_start = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t size = row_block_size(header.starting_block_size, r);
    if (size == 0 || offset < row_start) return std::nullopt;
    const std::uint64_t column = (offset - row_start) / size;
    if (column < width) return TableEntry{r * width + column, row_start + column * size, size};
    // Here offset >= row_start + width * size, so neither the product nor the sum wraps.
    row_start += width * size;
  }
  return std::nullopt;
}

// The rows of a child indirect block of `block_size` bytes: the most rows whose blocks total
// at most that size.
std::uint64_t child_rows(const FractalHeapHeader& header, std::uint64_t block_size) {
  std::uint64_t total = 0;
  std::uint64_t rows = 0;
  for (std::uint64_t r = 0; r < kMaxChildRows; ++r) {
    const std::uint64_t size = row_block_size(header.starting_block_size, r);
    std::uint64_t row_total = 0;
    if (size == 0 || __builtin_mul_overflow(size, std::uint64_t{header.table_width}, &row_total)) break;
    if (row_total > block_size - std::min(total, block_size)) break;
    total += row_total;
    rows = r + 1;
  }
  return rows;
}

// Where a huge object is stored, and for a filtered heap how to undo its filters.
struct HugeObject {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  std::uint32_t filter_mask = 0;
  std::uint64_t unfiltered_size = 0;
};

// Refuses an object that reads `stored` bytes of the file and produces `bytes` when it is over
// the bound, and says so in it; else the bound records what is read.
std::expected<void, Hdf5Error> check_bound(std::uint64_t stored, std::uint64_t bytes, HeapReadBound* bound) {
  if (!bound) return {};
  if (stored <= bound->max_stored && bytes <= bound->max_bytes) {
    bound->stored = stored;
    return {};
  }
  bound->exceeded = true;
  return std::unexpected(Hdf5Error::invalid_data(fmt::format(
      "fractal heap object of {} stored bytes ({} once read) is over what its reader has left", stored, bytes)));
}

// DEFLATE expands its input at most 1032-fold; no filter of a heap claims more.
constexpr std::uint64_t kMaxHugeExpansion = 1032;
// The first output buffer of a filtered huge object, when four times its stored bytes is less.
constexpr std::uint64_t kFirstHugeCapacity = std::uint64_t{64} << 10;

// The fields of a direct ID, or of a B-tree record, in stored order: address, length and, when
// filtered, the filter mask and the unfiltered size.
std::expected<HugeObject, Hdf5Error> read_huge_fields(ByteCursor& cur, bool filtered, std::uint8_t so,
                                                      std::uint8_t sl) {
  HugeObject h;
  VELMOR_TRY_ASSIGN(h.address, cur.read_sized_uint(so));
  VELMOR_TRY_ASSIGN(h.length, cur.read_sized_length(sl));
  if (filtered) {
    VELMOR_TRY_ASSIGN(h.filter_mask, cur.read_u32());
    VELMOR_TRY_ASSIGN(h.unfiltered_size, cur.read_sized_length(sl));
  }
  return h;
}

// The record of the huge-object B-tree whose key is `key`: records of type 1 (unfiltered) or
// 2 (filtered) end with the key, of the size of lengths, and the tree keeps them in key order,
// so the record is searched from the root rather than read out of the whole tree.
std::expected<HugeObject, Hdf5Error> find_huge_record(const FractalHeapHeader& header, std::uint64_t key,
                                                      const Storage& storage, std::uint8_t so, std::uint8_t sl,
                                                      HugeObjectIndex* index, std::uint64_t* searched) {
  if (header.huge_objects_btree_address == undefined_address(so)) {
    return std::unexpected(Hdf5Error::of(Kind::UndefinedAddress));
  }
  BTreeV2Header tree;
  if (auto held = index ? index->tree() : std::nullopt) {
    tree = *held;
  } else {
    VELMOR_TRY_ASSIGN(tree, open_btree_v2(storage, header.huge_objects_btree_address, so, sl));
    if (index) index->set_tree(tree);
  }
  const bool filtered = header.io_filters_length != 0;
  const std::uint8_t want = filtered ? 2 : 1;
  if (tree.record_type != want) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("fractal heap huge object B-tree holds records of type {}, expected {}", tree.record_type, want)));
  }
  // The key follows the address, the length and, when filtered, the filter mask and the size.
  const std::size_t key_at = std::size_t{so} + sl + (filtered ? 4 + std::size_t{sl} : 0);
  if (tree.record_size < key_at + sl) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("fractal heap huge object B-tree record size {} is too small for its fields", tree.record_size)));
  }
  auto against = [&](std::span<const std::uint8_t> raw) -> std::weak_ordering {
    return key <=> core::load_uint<std::endian::little>(raw.data() + key_at, sl);
  };
  VELMOR_TRY(found, btree_v2_find_raw(storage, tree, so, against, index ? &index->nodes() : nullptr, searched));
  if (!found) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("fractal heap huge object {} not found in its B-tree", key)));
  }
  ByteCursor cur(*found);
  return read_huge_fields(cur, filtered, so, sl);
}

}  // namespace

std::optional<BTreeV2Header> HugeObjectIndex::tree() const {
  std::lock_guard lock(mutex_);
  return tree_;
}

void HugeObjectIndex::set_tree(const BTreeV2Header& tree) {
  std::lock_guard lock(mutex_);
  tree_ = tree;
}

std::shared_ptr<HugeObjectIndex> HugeObjectIndexes::for_heap(std::uint64_t heap_address) {
  std::lock_guard lock(mutex_);
  auto& slot = indexes_[heap_address];
  if (!slot) slot = std::make_shared<HugeObjectIndex>();
  return slot;
}

std::expected<std::vector<std::uint8_t>, Hdf5Error> read_huge_heap_object(const FractalHeapHeader& header,
                                                                          std::span<const std::uint8_t> id,
                                                                          const Storage& storage, std::uint8_t so,
                                                                          std::uint8_t sl, HugeObjectIndex* index,
                                                                          HeapReadBound* bound) {
  const bool filtered = header.io_filters_length != 0;
  // Whether the writer kept the object's fields in the ID follows from the heap's ID length.
  const std::uint64_t direct_length = 1 + std::uint64_t{so} + sl + (filtered ? 4 + std::uint64_t{sl} : 0);
  HugeObject object;
  if (header.heap_id_length >= direct_length) {
    ByteCursor cur(id, 1);
    VELMOR_TRY_ASSIGN(object, read_huge_fields(cur, filtered, so, sl));
  } else {
    const std::size_t key_bytes =
        std::min<std::size_t>({id.size() - 1, std::size_t{8}, std::size_t{header.heap_id_length} - 1});
    if (key_bytes == 0) return std::unexpected(Hdf5Error::invalid_data("fractal heap huge object ID has no key"));
    const std::uint64_t key = core::load_uint<std::endian::little>(id.data() + 1, key_bytes);
    VELMOR_TRY_ASSIGN(object,
                      find_huge_record(header, key, storage, so, sl, index, bound ? &bound->searched : nullptr));
  }
  VELMOR_TRY_VOID(check_bound(object.length, filtered ? object.unfiltered_size : object.length, bound));
  VELMOR_TRY(stored, read_range(storage, object.address, object.length));
  if (!filtered) return std::vector<std::uint8_t>(stored.bytes().begin(), stored.bytes().end());
  if (object.unfiltered_size / kMaxHugeExpansion > object.length) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("fractal heap huge object of {} stored bytes claims {} bytes unfiltered",
                                            object.length, object.unfiltered_size)));
  }
  ByteCursor info(header.io_filter_info);
  VELMOR_TRY(filters, decode_filter_pipeline(info, header.io_filter_info.size()));
  // The unfiltered size is only what the record claims: the output buffer starts from what the
  // stored bytes justify and grows with what the filters produce, up to that claim.
  const std::uint64_t first_capacity = std::max<std::uint64_t>(kFirstHugeCapacity, 4 * object.length);
  return apply_filter_pipeline(stored.bytes(), filters, object.filter_mask, 1, object.unfiltered_size, nullptr,
                               first_capacity);
}

std::expected<FractalHeapHeader, Hdf5Error> open_fractal_heap(const Storage& storage, std::uint64_t address,
                                                              std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths) {
  const std::uint64_t total = storage.len();
  const std::uint64_t length = address < total ? std::min<std::uint64_t>(total - address, 256) : 0;
  VELMOR_TRY(buffer, read_range(storage, address, length));
  ByteCursor cursor(buffer.bytes());
  return parse_fractal_heap_header(cursor, size_of_offsets, size_of_lengths);
}

std::expected<FractalHeapHeader, Hdf5Error> parse_fractal_heap_header(ByteCursor& cur, std::uint8_t so,
                                                                      std::uint8_t sl) {
  const std::uint64_t start = cur.pos();
  VELMOR_TRY(signature, cur.read_bytes(4));
  if (std::memcmp(signature.data(), "FRHP", 4) != 0) {
    return std::unexpected(Hdf5Error::of(Kind::InvalidFractalHeapSignature));
  }
  VELMOR_TRY(version, cur.read_u8());
  if (version != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedFractalHeapVersion, version));
  FractalHeapHeader h;
  VELMOR_TRY_ASSIGN(h.heap_id_length, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.io_filters_length, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.flags, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.max_managed_object_size, cur.read_u32());
  VELMOR_TRY_ASSIGN(h.next_huge_object_id, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.huge_objects_btree_address, cur.read_sized_uint(so));
  VELMOR_TRY_ASSIGN(h.managed_free_space, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.free_space_manager_address, cur.read_sized_uint(so));
  for (std::uint64_t* field :
       {&h.managed_space, &h.allocated_managed_space, &h.direct_block_iterator_offset, &h.managed_object_count,
        &h.huge_object_size, &h.huge_object_count, &h.tiny_object_size, &h.tiny_object_count}) {
    VELMOR_TRY_ASSIGN(*field, cur.read_sized_length(sl));
  }
  VELMOR_TRY_ASSIGN(h.table_width, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.starting_block_size, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.max_direct_block_size, cur.read_sized_length(sl));
  VELMOR_TRY_ASSIGN(h.max_heap_size_bits, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.starting_root_rows, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.root_block_address, cur.read_sized_uint(so));
  VELMOR_TRY_ASSIGN(h.current_root_rows, cur.read_u16());
  if (h.io_filters_length != 0) {
    VELMOR_TRY_ASSIGN(h.filtered_root_direct_block_size, cur.read_sized_length(sl));
    VELMOR_TRY_ASSIGN(h.io_filter_mask, cur.read_u32());
    VELMOR_TRY(info, cur.read_bytes(h.io_filters_length));
    h.io_filter_info.assign(info.begin(), info.end());
  }
  const std::uint64_t covered = cur.pos() - start;
  VELMOR_TRY(stored, cur.read_u32());
  VELMOR_TRY_VOID(
      verify_lookup3(cur.data().subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(covered)), stored));
  return h;
}

std::expected<std::vector<std::uint8_t>, Hdf5Error> read_fractal_heap_object(
    const FractalHeapHeader& header, std::span<const std::uint8_t> id, const Storage& storage,
    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths, HugeObjectIndex* index, HeapReadBound* bound) {
  if (id.empty()) return std::unexpected(Hdf5Error::invalid_data("empty fractal heap ID"));
  switch ((id[0] >> 4) & 0x03) {
    case 1:
      return read_huge_heap_object(header, id, storage, size_of_offsets, size_of_lengths, index, bound);
    case 2:
      return std::unexpected(Hdf5Error::other("fractal heap tiny objects not yet supported"));
    case 3:
      return std::unexpected(Hdf5Error::invalid_data("unknown fractal heap ID type 3"));
    default:
      break;
  }
  const std::uint64_t n = offset_bytes(header);
  if (id.size() <= n) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("fractal heap ID too short: need {} offset bytes after type byte, have {}", n, id.size() - 1)));
  }
  if (n > 8) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("fractal heap offsets of {} bits do not fit in 64 bits", header.max_heap_size_bits)));
  }
  const std::uint64_t offset = core::load_uint<std::endian::little>(id.data() + 1, static_cast<std::size_t>(n));
  const std::size_t rest = id.size() - 1 - static_cast<std::size_t>(n);
  if (rest == 0) return std::vector<std::uint8_t>{};
  if (rest > 8) {
    return std::unexpected(Hdf5Error::invalid_data(
        fmt::format("fractal heap object length field of {} bytes does not fit in 64 bits", rest)));
  }
  const std::uint64_t length = core::load_uint<std::endian::little>(id.data() + 1 + n, rest);
  if (length == 0) return std::vector<std::uint8_t>{};
  VELMOR_TRY_VOID(check_bound(length, length, bound));
  // The blocks of a filtered heap hold compressed bytes: reading them raw would hand out
  // garbage as link or attribute messages.
  if (header.io_filters_length != 0) {
    return std::unexpected(Hdf5Error::other("fractal heap I/O filters not yet supported"));
  }
  if (header.root_block_address == undefined_address(size_of_offsets)) {
    return std::unexpected(Hdf5Error::of(Kind::UndefinedAddress));
  }
  FractalHeapDirectBlock block{header.root_block_address, 0, header.starting_block_size};
  if (header.current_root_rows != 0) {
    VELMOR_TRY_ASSIGN(block, find_direct_block(header, header.root_block_address, offset, storage, size_of_offsets,
                                               header.current_root_rows));
  }
  const std::uint64_t within = offset - block.start_offset;
  if (within > UINT64_MAX - block.address) return std::unexpected(Hdf5Error::offset_out_of_bounds(block.address));
  VELMOR_TRY(bytes, read_range(storage, block.address + within, length));
  return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
}

std::expected<FractalHeapDirectBlock, Hdf5Error> find_direct_block(const FractalHeapHeader& header,
                                                                   std::uint64_t block_address, std::uint64_t offset,
                                                                   const Storage& storage, std::uint8_t size_of_offsets,
                                                                   std::uint64_t rows) {
  const std::uint64_t undefined = undefined_address(size_of_offsets);
  std::uint64_t base = 0;  // start of the current indirect block within the first one
  for (int level = 0; level < kMaxHeapNesting; ++level) {
    const std::uint64_t total = storage.len();
    const std::uint64_t head = block_address < total ? std::min<std::uint64_t>(total - block_address, 4) : 0;
    VELMOR_TRY(signature, read_range(storage, block_address, head));
    if (signature.length() < 4 || std::memcmp(signature.bytes().data(), "FHIB", 4) != 0) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("expected FHIB signature at offset {:#x}, got {}", block_address, byte_list(signature.bytes()))));
    }
    const auto entry = find_table_entry(header, offset, rows);
    if (!entry) {
      return std::unexpected(
          Hdf5Error::invalid_data(fmt::format("fractal heap offset {} not found in doubling table", offset)));
    }
    // Signature, version, heap header address and block offset come before the child addresses.
    std::uint64_t skip = 0;
    if (__builtin_mul_overflow(entry->index, std::uint64_t{size_of_offsets}, &skip)) skip = UINT64_MAX;
    const std::uint64_t fixed = 5 + std::uint64_t{size_of_offsets} + offset_bytes(header);
    VELMOR_TRY(field, read_range(storage, saturating_add(block_address, saturating_add(fixed, skip)), size_of_offsets));
    ByteCursor cur(field.bytes());
    VELMOR_TRY(child, cur.read_sized_uint(size_of_offsets));
    if (child == undefined) return std::unexpected(Hdf5Error::of(Kind::UndefinedAddress));
    if (entry->size <= header.max_direct_block_size) {
      return FractalHeapDirectBlock{child, base + entry->start, entry->size};
    }
    block_address = child;
    offset -= entry->start;
    base += entry->start;
    rows = child_rows(header, entry->size);
  }
  return std::unexpected(
      Hdf5Error::invalid_data(fmt::format("fractal heap indirect blocks nest deeper than {} levels", kMaxHeapNesting)));
}

}  // namespace velmor::hdf5
