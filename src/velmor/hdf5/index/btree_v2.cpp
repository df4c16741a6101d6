/*
 * Reads version 2 B-trees either whole, in key order, or along one path from the root to find a
 * single record. Both ways begin with a parsed header, return nothing for an undefined root or a
 * zero record count, and pass check_header before a node is read. As read here, a node starts with
 * only a signature, version and record type; its record count comes from the header or from the
 * parent's pointer, and the pointer field widths are computed from the sizes in the header. The
 * full read recurses through Walk and appends to one shared vector, while RawSearch loops
 * downwards over raw bytes and can share checked nodes through BTreeV2NodeCache. Both register the
 * byte range of a node they enter, so that a pointer leading back is refused instead of followed
 * for ever.
 */
#include "velmor/hdf5/index/btree_v2.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/index/node_guard.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Record = BTreeV2Record;

// Bytes needed for the number n: one for each 8 bits, at least one.
std::uint64_t encoded_width(std::uint64_t n) {
  // The test for width < 8 must come first, since shifting a 64-bit value by 64 is undefined. For
  // n = 65536 the shifts give 256, 1, then 0, so the width is 3; 255 takes 1 byte and 256 takes 2.
  std::uint64_t width = 1;
  while (width < 8 && (n >> (8 * width)) != 0) ++width;
  return width;
}

// Computes a * b + c, held at UINT64_MAX instead of wrapping. A wrapped capacity would look small
// and give too narrow a field width; the clamped one still encodes to 8 bytes.
std::uint64_t saturating_mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > UINT64_MAX - c) return UINT64_MAX;
  return product + c;
}

// The heap ID has no stored length, so it gets what the fixed fields leave: a type 5 record of 11
// bytes has an ID of 11 - 4 = 7. The result is 0 for record types without a heap ID and for
// records no larger than their fixed fields.
std::uint64_t heap_id_length(std::uint8_t record_type, std::uint16_t record_size) {
  std::uint64_t fixed = 0;  // the record's fields beside the heap ID
  switch (record_type) {
    case 5:
      fixed = 4;
      break;
    case 6:
      fixed = 8;
      break;
    case 8:
      // Message flags (1), creation order (4) and name hash (4), matching what
      // decode_btree_v2_record reads.
      fixed = 9;
      break;
    case 9:
      fixed = 5;
      break;
    default:
      return 0;
  }
  return record_size > fixed ? record_size - fixed : 0;
}

// Offsets of a type 10 record: all whole 8-byte values after the address.
std::uint64_t chunk_record_offsets(std::uint16_t record_size, std::uint8_t so) {
  // With 8-byte addresses a 32-byte record gives (32 - 8) / 8 = 3 offsets. Without the size test a
  // short record would give a negative difference, which can turn into a huge unsigned count.
  return record_size >= so ? (record_size - so) / 8 : 0;
}

std::expected<std::vector<std::uint64_t>, Hdf5Error> read_offsets(ByteCursor& cur, std::uint64_t count) {
  // The bytes are taken from the cursor before the vector is sized, so a count the input cannot
  // satisfy fails before memory is allocated for it.
  VELMOR_TRY(bytes, cur.read_bytes(8 * count));
  std::vector<std::uint64_t> out(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = core::load<std::endian::little, std::uint64_t>(&bytes[8 * i]);
  return out;
}

// Copies the bytes, so a decoded record does not depend on the node's buffer. The decoder also
// uses it for the raw content of record types it does not know.
std::expected<std::vector<std::uint8_t>, Hdf5Error> read_heap_id(ByteCursor& cur, std::uint64_t length) {
  VELMOR_TRY(bytes, cur.read_bytes(length));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The state of one full read. It holds references to the caller's arguments and output, so it must
// not outlive the btree_v2_records call that makes it.
struct Walk {
  const Storage& storage;
  const BTreeV2Header& header;
  std::uint8_t so, sl;
  std::span<const std::uint32_t> chunk_dims;
  const std::optional<ChunkRange>& range;
  std::uint64_t undefined;
  std::uint64_t heap_id_length;
  // Gathers the nodes of the entire walk, not just the current path: a node reached from two
  // parents is refused just as a cycle is.
  DisjointRanges nodes;
  std::vector<Record>& out;

  // The node's bytes, checked up to its record type; the cursor is left after the type byte.
  std::expected<StorageBuffer, Hdf5Error> open_node(std::uint64_t address, const char* signature, const char* context,
                                                    const char* kind) {
    const std::uint64_t total = storage.len();
    // A node near the end of the file may be shorter than node_size: in a file of 10000 bytes, a
    // 512-byte node at 9800 is read as 200 bytes. An address at or past the end gives length 0,
    // which also keeps the subtraction from wrapping.
    const std::uint64_t length = address < total ? std::min<std::uint64_t>(total - address, header.node_size) : 0;
    VELMOR_TRY(buffer, read_range(storage, address, length));
    auto bytes = buffer.bytes();
    // The signature comparison below reads 4 bytes without a check of its own, so shorter nodes
    // have to stop here.
    if (bytes.size() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, bytes.size()));
    if (!nodes.add(address, length)) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("B-tree v2 node at {:#x} overlaps a node already read (a cycle?)", address)));
    }
    if (std::memcmp(bytes.data(), signature, 4) != 0) {
      return std::unexpected(Hdf5Error::of(Kind::InvalidBTreeV2Signature, context));
    }
    ByteCursor cur(bytes, 4);
    VELMOR_TRY(version, cur.read_u8());
    if (version != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedBTreeVersion, version));
    VELMOR_TRY(type, cur.read_u8());
    // Records are decoded by the header's type alone, so a node of another type would be read with
    // the wrong layout.
    if (type != header.record_type) {
      return std::unexpected(Hdf5Error::invalid_data(fmt::format(
          "B-tree v2 {} node type mismatch: header says {}, node says {}", kind, header.record_type, type)));
    }
    return buffer;
  }

  std::expected<Record, Hdf5Error> record(ByteCursor& cur) {
    return decode_btree_v2_record(cur, header.record_type, header.record_size, so, sl, heap_id_length,
                                  chunk_dims.size());
  }

  // Verifies the bytes from the node's start up to the cursor against the 4 bytes that follow. The
  // cursor must therefore have consumed exactly the records and pointers; unused space after the
  // checksum is not covered.
  static std::expected<void, Hdf5Error> checksum(std::span<const std::uint8_t> bytes, ByteCursor& cur) {
    const std::uint64_t covered = cur.pos();
    VELMOR_TRY(stored, cur.read_u32());
    return verify_lookup3(bytes.first(static_cast<std::size_t>(covered)), stored);
  }

  // The count comes from the file and may be absurd, so it only reserves what the remaining bytes
  // could hold: 506 bytes left and 11-byte records give at most 46. The division relies on
  // check_header having refused a record size of 0.
  std::uint64_t reserve_for(std::uint64_t count, const ByteCursor& cur) const {
    return std::min<std::uint64_t>(count, cur.remaining() / header.record_size);
  }

  // Records reach `out` before the checksum behind them is verified. If it fails, btree_v2_records
  // returns the error in place of the vector, so the caller gets no partial result.
  std::expected<void, Hdf5Error> leaf(std::uint64_t address, std::uint64_t count) {
    VELMOR_TRY(buffer, open_node(address, "BTLF", "leaf node", "leaf"));
    // Byte 6 follows the signature (4), version (1) and record type (1) that open_node has
    // checked.
    ByteCursor cur(buffer.bytes(), 6);
    // Every record takes at least one byte, so the count cannot run past the node's bytes.
    for (std::uint64_t i = 0; i < count; ++i) {
      VELMOR_TRY(rec, record(cur));
      if (chunk_record_in_range(rec, chunk_dims, range)) out.push_back(std::move(rec));
    }
    return checksum(buffer.bytes(), cur);
  }

  // A node stores all its records first, then one more pointer than records, then the checksum.
  // Key order interleaves records with subtrees, so the records are held back until the children
  // are walked. Depth is at least 1 here, and check_header's limit bounds the recursion.
  std::expected<void, Hdf5Error> internal(std::uint64_t address, std::uint32_t depth, std::uint64_t count) {
    VELMOR_TRY(buffer, open_node(address, "BTIN", "internal node", "internal"));
    ByteCursor cur(buffer.bytes(), 6);
    std::vector<Record> held;
    std::vector<bool> keep;
    held.reserve(static_cast<std::size_t>(reserve_for(count, cur)));
    for (std::uint64_t i = 0; i < count; ++i) {
      VELMOR_TRY(rec, record(cur));
      // Decided while the record is still intact, before it is moved into `held`. The range
      // filters only this record: the subtrees beside it are walked whatever the answer.
      keep.push_back(chunk_record_in_range(rec, chunk_dims, range));
      held.push_back(std::move(rec));
    }
    const auto widths = btree_v2_pointer_widths(header.node_size, header.record_size, so, depth);
    struct Child {
      std::uint64_t address, count;
    };
    std::vector<Child> children;
    children.reserve(held.size() + 1);
    // Runs to held.size() inclusive, because n records separate n + 1 children.
    for (std::uint64_t i = 0; i <= held.size(); ++i) {
      Child child;
      VELMOR_TRY_ASSIGN(child.address, cur.read_sized_uint(so));
      VELMOR_TRY_ASSIGN(child.count, cur.read_var_uint(widths.record_count));
      // The subtree's total record count is not needed for a full read, but it must be stepped
      // over to reach the next pointer. At depth 1 the field is absent and its width is 0.
      if (widths.total_records != 0) VELMOR_TRY_VOID(cur.skip_bytes(widths.total_records));
      children.push_back(child);
    }
    // Verified before a child is followed, so a damaged node fails here and its addresses are not
    // used.
    VELMOR_TRY_VOID(checksum(buffer.bytes(), cur));
    for (std::size_t i = 0; i < children.size(); ++i) {
      // An undefined address counts as an empty subtree; the record after it is still emitted.
      if (children[i].address != undefined) {
        if (depth > 1) {
          VELMOR_TRY_VOID(internal(children[i].address, depth - 1, children[i].count));
        } else {
          VELMOR_TRY_VOID(leaf(children[i].address, children[i].count));
        }
      }
      // With 2 records and 3 children the order is child 0, record 0, child 1, record 1, child 2.
      // The last child has no record after it, hence the bound on i.
      if (i < held.size() && keep[i]) out.push_back(std::move(held[i]));
    }
    return {};
  }
};

std::expected<void, Hdf5Error> check_header(const BTreeV2Header& h, std::uint8_t so,
                                            std::span<const std::uint32_t> chunk_dims,
                                            const std::optional<ChunkRange>& range) {
  if (h.depth >= kMaxTreeDepth) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("B-tree v2 depth {} exceeds the limit of {}", h.depth, kMaxTreeDepth - 1)));
  }
  // A size of 0 would divide by zero in reserve_for, and records of an unknown type would then
  // consume no bytes, leaving the leaf loop bounded only by a count from the file.
  if (h.record_size == 0) return std::unexpected(Hdf5Error::invalid_data("B-tree v2 record size is 0"));
  std::uint64_t offsets = 0;
  if (h.record_type == 10) {
    if (h.record_size < so) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("B-tree v2 chunk record size {} is too small for its fields", h.record_size)));
    }
    offsets = chunk_record_offsets(h.record_size, so);
  } else if (h.record_type == 11) {
    offsets = chunk_dims.size();
    // The fields are the address, a 4-byte filter mask, 8 bytes per offset and at least one byte
    // of chunk size. With 8-byte addresses and 2 dimensions that is 8 + 4 + 16 + 1 = 29.
    if (std::uint64_t{h.record_size} < so + 4 + 8 * offsets + 1) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("B-tree v2 filtered chunk record size {} is too small for its fields", h.record_size)));
    }
  }
  // chunk_record_in_range treats a missing bound as outside, so a range that is too short would
  // silently drop chunks; it is made an error here. For other record types `offsets` stays 0 and
  // the range passes.
  if (range && (range->lo.size() < offsets || range->hi.size() < offsets)) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("chunk range has {} and {} bounds for {} chunk offsets",
                                                               range->lo.size(), range->hi.size(), offsets)));
  }
  return {};
}

}  // namespace

std::expected<BTreeV2Header, Hdf5Error> open_btree_v2(const Storage& storage, std::uint64_t address,
                                                      std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  // The 22 bytes are the fixed fields: signature 4, version 1, type 1, node size 4, record size 2,
  // depth 2, the two percentages 2, root record count 2 and checksum 4. With 8-byte offsets and
  // lengths the header takes 38.
  VELMOR_TRY(buffer, read_range(storage, address, 22 + std::uint64_t{size_of_offsets} + size_of_lengths));
  ByteCursor cur(buffer.bytes());
  return parse_btree_v2_header(cur, size_of_offsets, size_of_lengths);
}

// The header may start anywhere in the cursor's data, so its start is kept for the checksum. On
// success the cursor ends just past the stored checksum.
std::expected<BTreeV2Header, Hdf5Error> parse_btree_v2_header(ByteCursor& cur, std::uint8_t so, std::uint8_t sl) {
  const std::uint64_t start = cur.pos();
  VELMOR_TRY(signature, cur.read_bytes(4));
  if (std::memcmp(signature.data(), "BTHD", 4) != 0) {
    return std::unexpected(Hdf5Error::of(Kind::InvalidBTreeV2Signature, "header"));
  }
  VELMOR_TRY(version, cur.read_u8());
  if (version != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedBTreeVersion, version));
  BTreeV2Header h;
  VELMOR_TRY_ASSIGN(h.record_type, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.node_size, cur.read_u32());
  VELMOR_TRY_ASSIGN(h.record_size, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.depth, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.split_percent, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.merge_percent, cur.read_u8());
  VELMOR_TRY_ASSIGN(h.root_address, cur.read_sized_uint(so));
  VELMOR_TRY_ASSIGN(h.root_record_count, cur.read_u16());
  VELMOR_TRY_ASSIGN(h.total_records, cur.read_sized_length(sl));
  // Taken before the checksum is read, so that the checksum does not cover itself: 34 of the 38
  // bytes when offsets and lengths take 8 each.
  const std::uint64_t covered = cur.pos() - start;
  VELMOR_TRY(stored, cur.read_u32());
  VELMOR_TRY_VOID(
      verify_lookup3(cur.data().subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(covered)), stored));
  return h;
}

std::expected<std::vector<BTreeV2Record>, Hdf5Error> btree_v2_records(
    const Storage& storage, const BTreeV2Header& header, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range) {
  std::vector<Record> out;
  const std::uint64_t undefined = undefined_address(size_of_offsets);
  // Tested before check_header, so an empty tree gives an empty result even when its other header
  // fields would be refused.
  if (header.root_address == undefined || header.total_records == 0 || header.root_record_count == 0) return out;
  VELMOR_TRY_VOID(check_header(header, size_of_offsets, chunk_dims, range));
  Walk walk{storage,    header, size_of_offsets, size_of_lengths,
            chunk_dims, range,  undefined,       heap_id_length(header.record_type, header.record_size),
            {},         out};
  // Depth counts the levels below the root, so at 0 the root is itself a leaf.
  if (header.depth == 0) {
    VELMOR_TRY_VOID(walk.leaf(header.root_address, header.root_record_count));
  } else {
    VELMOR_TRY_VOID(walk.internal(header.root_address, header.depth, header.root_record_count));
  }
  return out;
}

// Returns a copy made under the lock. A pointer into the vector would not do, since an insertion
// by another thread can move the entries.
std::optional<BTreeV2NodeCache::Node> BTreeV2NodeCache::find(std::uint64_t address) const {
  std::lock_guard lock(mutex_);
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), address,
                             [](const auto& entry, std::uint64_t a) { return entry.first < a; });
  if (it == nodes_.end() || it->first != address) return std::nullopt;
  return it->second;
}

std::uint64_t BTreeV2NodeCache::nodes_checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

std::uint64_t BTreeV2NodeCache::bytes_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// Entries are not replaced or evicted: the first node stored for an address stays, and one that
// does not fit the budget is dropped.
void BTreeV2NodeCache::put(std::uint64_t address, Node node, std::uint64_t budget) {
  // A failure holds its message; it is counted as a small node.
  constexpr std::uint64_t kFailureBytes = 64;
  const std::uint64_t size = node.failure ? kFailureBytes : node.bytes.size();
  std::lock_guard lock(mutex_);
  // Counts checks made, not nodes kept, so it also rises for a duplicate and for a node over
  // budget.
  ++checked_;
  auto it = std::lower_bound(nodes_.begin(), nodes_.end(), address,
                             [](const auto& entry, std::uint64_t a) { return entry.first < a; });
  if (it != nodes_.end() && it->first == address) return;
  // Testing size first keeps budget - size from wrapping, and comparing with the difference avoids
  // overflow in held_ + size. With a budget of 1000 and 900 held, 200 more is refused because 900
  // > 800.
  if (size > budget || held_ > budget - size) return;
  held_ += size;
  // `it` is the lower bound found above, so inserting there keeps the vector sorted, which both
  // binary searches depend on.
  nodes_.emplace(it, address, std::move(node));
}

namespace {

// One search from the root down, records compared where they lie in the node's bytes.
struct RawSearch {
  const Storage& storage;
  const BTreeV2Header& header;
  std::uint8_t so;
  // When null, each node on the path is read from storage and verified again.
  BTreeV2NodeCache* cache;
  DisjointRanges path;     // the nodes of this search: a pointer back up is a cycle
  std::uint64_t read = 0;  // bytes read from the file

  // The node's content, its header and checksum checked unless the cache has it so.
  std::expected<StorageBuffer, Hdf5Error> node(std::uint64_t address, std::uint32_t depth, std::uint64_t count,
                                               std::uint64_t pointer_bytes) {
    const std::uint64_t total = storage.len();
    const std::uint64_t length = address < total ? std::min<std::uint64_t>(total - address, header.node_size) : 0;
    // Done before the cache is asked, so that a cycle is noticed even when its nodes come from
    // memory. A range under 4 bytes is not added; without a cached entry, check_node then reports
    // it as too short.
    if (length >= 4 && !path.add(address, length)) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("B-tree v2 node at {:#x} overlaps a node already read (a cycle?)", address)));
    }
    if (cache) {
      if (auto held = cache->find(address)) {
        // The count and depth decide where the pointers and checksum lie and how wide the pointers
        // are, so the earlier check says nothing about this content under other values.
        if (held->count != count || held->depth != depth) {
          return std::unexpected(Hdf5Error::invalid_data(
              fmt::format("B-tree v2 node at {:#x} is reached with {} records at depth {} and with {} at depth {}",
                          address, held->count, held->depth, count, depth)));
        }
        if (held->failure) return std::unexpected(std::move(*held->failure));
        return std::move(held->bytes);
      }
    }
    auto checked = check_node(address, depth, count, pointer_bytes, length);
    // The bytes do not change while the file is open: a node that failed fails again.
    if (cache) {
      // The mutex is not held while a node is read and checked, so two threads may both miss and
      // check the same node; put then keeps the first. The content is copied in because it is also
      // returned below.
      cache->put(address,
                 checked ? BTreeV2NodeCache::Node{*checked, count, depth, std::nullopt}
                         : BTreeV2NodeCache::Node{StorageBuffer{}, count, depth, checked.error()},
                 total);
    }
    return checked;
  }

  // Reads the records, pointers and checksum a node of `count` records takes (within the
  // `length` bytes the node may span) and checks them.
  std::expected<StorageBuffer, Hdf5Error> check_node(std::uint64_t address, std::uint32_t depth, std::uint64_t count,
                                                     std::uint64_t pointer_bytes, std::uint64_t length) {
    const bool leaf = depth == 0;
    // Records, then (internal nodes) one pointer more than records, then the checksum; a count
    // past the node's bytes (every record and pointer takes one at least) is cut to them, so
    // that the sums cannot wrap.
    const std::uint64_t n = std::min(count, length);
    // A leaf of 10 records of 11 bytes covers 6 + 110 = 116 bytes, and 120 are read with the
    // checksum. An internal node with the same records and 9-byte pointers adds 11 * 9 = 99, so it
    // covers 215 and 219 are read.
    const std::uint64_t covered = 6 + n * header.record_size + (leaf ? 0 : (n + 1) * pointer_bytes);
    VELMOR_TRY(buffer, read_range(storage, address, std::min(length, covered + 4)));
    read += buffer.size();
    auto bytes = buffer.bytes();
    if (bytes.size() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, bytes.size()));
    if (std::memcmp(bytes.data(), leaf ? "BTLF" : "BTIN", 4) != 0) {
      return std::unexpected(Hdf5Error::of(Kind::InvalidBTreeV2Signature, leaf ? "leaf node" : "internal node"));
    }
    ByteCursor cur(bytes, 4);
    VELMOR_TRY(version, cur.read_u8());
    if (version != 0) return std::unexpected(Hdf5Error::of(Kind::UnsupportedBTreeVersion, version));
    VELMOR_TRY(type, cur.read_u8());
    if (type != header.record_type) {
      return std::unexpected(
          Hdf5Error::invalid_data(fmt::format("B-tree v2 {} node type mismatch: header says {}, node says {}",
                                              leaf ? "leaf" : "internal", header.record_type, type)));
    }
    // A count that was cut to `n` is refused here, after the signature and type have had their own
    // errors. Past this point the records and pointers lie inside the buffer, which lets find
    // index them without bounds checks. Testing covered first keeps the subtraction from wrapping.
    if (count > n || covered > bytes.size() || bytes.size() - covered < 4) {
      return std::unexpected(
          Hdf5Error::unexpected_eof(covered, 4, bytes.size() > covered ? bytes.size() - covered : 0));
    }
    ByteCursor sum(bytes, covered);
    VELMOR_TRY(stored, sum.read_u32());
    VELMOR_TRY_VOID(verify_lookup3(bytes.first(static_cast<std::size_t>(covered)), stored));
    return buffer;
  }

  // Goes down one level per turn by replacing address, count and depth. Records are stepped over
  // by the header's record size, and `compare` must order them as the tree does, or the halving
  // discards the wrong side.
  std::expected<std::optional<std::vector<std::uint8_t>>, Hdf5Error> find(std::uint64_t address, std::uint32_t depth,
                                                                          std::uint64_t count,
                                                                          const BTreeV2RawCompare& compare) {
    const std::uint64_t rs = header.record_size;
    for (;;) {
      const auto widths = depth == 0 ? BTreeV2PointerWidths{}
                                     : btree_v2_pointer_widths(header.node_size, header.record_size, so, depth);
      // In a leaf both widths are 0 and check_node ignores the pointer size.
      const std::uint64_t pointer_bytes = so + widths.record_count + widths.total_records;
      VELMOR_TRY(buffer, node(address, depth, count, pointer_bytes));
      const std::uint8_t* records = buffer.data() + 6;
      auto record = [&](std::uint64_t i) {
        return std::span<const std::uint8_t>(records + i * rs, static_cast<std::size_t>(rs));
      };
      // The first record whose key is not below the wanted one either matches or bounds the
      // subtree to its left, where the search goes on.
      std::uint64_t lo = 0, hi = count;
      // For keys 10, 20, 30 and wanted 25: mid 1 gives greater, so lo = 2; mid 2 gives less, so hi
      // = 2. Record 2 does not match, and the search enters child 2, between 20 and 30. For wanted
      // 20 it ends at lo = 1, a match. When several records in a node match, the leftmost is
      // taken.
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (compare(record(mid)) == std::weak_ordering::greater) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      // lo equals count when the wanted key lies after every record; there is then no record to
      // compare, and the last child is next.
      if (lo < count && compare(record(lo)) == std::weak_ordering::equivalent) {
        const auto found = record(lo);
        // Copied out because `buffer`, which the span points into, ends with this turn of the
        // loop.
        return std::vector<std::uint8_t>(found.begin(), found.end());
      }
      if (depth == 0) return std::nullopt;
      // Pointers start right after the last record, and pointer lo leads to the subtree just left
      // of record lo.
      const std::uint8_t* pointer = records + count * rs + lo * pointer_bytes;
      const std::uint64_t child = core::load_uint<std::endian::little>(pointer, so);
      const std::uint64_t child_count =
          core::load_uint<std::endian::little>(pointer + so, static_cast<std::size_t>(widths.record_count));
      if (child == undefined_address(so)) return std::nullopt;
      address = child;
      count = child_count;
      // Depth is unsigned; the return for depth 0 above keeps this from wrapping.
      --depth;
    }
  }
};

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, Hdf5Error> btree_v2_find_raw(
    const Storage& storage, const BTreeV2Header& header, std::uint8_t size_of_offsets, const BTreeV2RawCompare& compare,
    BTreeV2NodeCache* cache, std::uint64_t* bytes_read) {
  const std::uint64_t undefined = undefined_address(size_of_offsets);
  if (header.root_address == undefined || header.total_records == 0 || header.root_record_count == 0) {
    return std::nullopt;
  }
  // No chunk dimensions are known here, so a filtered chunk record is only required to hold its
  // address, its mask and one more byte. Without a range the bounds test does not apply.
  VELMOR_TRY_VOID(check_header(header, size_of_offsets, {}, std::nullopt));
  RawSearch search{storage, header, size_of_offsets, cache, {}};
  auto found = search.find(header.root_address, header.depth, header.root_record_count, compare);
  if (bytes_read) *bytes_read += search.read;
  return found;
}

std::expected<std::optional<BTreeV2Record>, Hdf5Error> btree_v2_find(const Storage& storage,
                                                                     const BTreeV2Header& header,
                                                                     std::uint8_t size_of_offsets,
                                                                     std::uint8_t size_of_lengths,
                                                                     const BTreeV2Compare& compare) {
  // Computed once for the whole search, since it depends only on the header.
  const std::uint64_t id_length = heap_id_length(header.record_type, header.record_size);
  // A record is decoded only when it is compared, from its own bytes; one whose fields do not
  // fit them sorts before every key.
  auto decoded = [&](std::span<const std::uint8_t> raw) -> std::optional<Record> {
    ByteCursor cur(raw);
    auto rec = decode_btree_v2_record(cur, header.record_type, header.record_size, size_of_offsets, size_of_lengths,
                                      id_length, 0);
    if (!rec) return std::nullopt;
    return std::move(*rec);
  };
  VELMOR_TRY(found, btree_v2_find_raw(storage, header, size_of_offsets, [&](std::span<const std::uint8_t> raw) {
               auto rec = decoded(raw);
               return rec ? compare(*rec) : std::weak_ordering::greater;
             }));
  if (!found) return std::nullopt;
  // The raw search hands back bytes only, so the matching record is decoded a second time for the
  // caller.
  auto rec = decoded(*found);
  if (!rec) return std::nullopt;
  return std::move(*rec);
}

std::expected<BTreeV2Record, Hdf5Error> decode_btree_v2_record(ByteCursor& cur, std::uint8_t record_type,
                                                               std::uint16_t record_size, std::uint8_t so,
                                                               std::uint8_t sl, std::uint64_t heap_id_length,
                                                               std::uint64_t chunk_dim_count) {
  // Kept to measure how much the fields consume, since the record may be larger than they are.
  const std::uint64_t start = cur.pos();
  Record rec;
  switch (record_type) {
    case 5: {
      Record::LinkName r;
      VELMOR_TRY_ASSIGN(r.name_hash, cur.read_u32());
      VELMOR_TRY_ASSIGN(r.heap_id, read_heap_id(cur, heap_id_length));
      rec.value = std::move(r);
      break;
    }
    case 6: {
      Record::LinkCreationOrder r;
      VELMOR_TRY_ASSIGN(r.creation_order, cur.read_var_uint(8));
      VELMOR_TRY_ASSIGN(r.heap_id, read_heap_id(cur, heap_id_length));
      rec.value = std::move(r);
      break;
    }
    case 8: {
      Record::AttributeName r;
      VELMOR_TRY_ASSIGN(r.heap_id, read_heap_id(cur, heap_id_length));
      VELMOR_TRY_ASSIGN(r.message_flags, cur.read_u8());
      VELMOR_TRY_ASSIGN(r.creation_order, cur.read_u32());
      VELMOR_TRY_ASSIGN(r.name_hash, cur.read_u32());
      rec.value = std::move(r);
      break;
    }
    case 9: {
      Record::AttributeCreationOrder r;
      VELMOR_TRY_ASSIGN(r.heap_id, read_heap_id(cur, heap_id_length));
      VELMOR_TRY_ASSIGN(r.message_flags, cur.read_u8());
      VELMOR_TRY_ASSIGN(r.creation_order, cur.read_u32());
      rec.value = std::move(r);
      break;
    }
    case 10: {
      Record::Chunk r;
      VELMOR_TRY_ASSIGN(r.address, cur.read_sized_uint(so));
      VELMOR_TRY_ASSIGN(r.scaled_offsets, read_offsets(cur, chunk_record_offsets(record_size, so)));
      rec.value = std::move(r);
      break;
    }
    case 11: {
      Record::FilteredChunk r;
      VELMOR_TRY_ASSIGN(r.address, cur.read_sized_uint(so));
      // The chunk size's width is whatever the other fields leave: a 31-byte record with 8-byte
      // addresses and 2 dimensions has 31 - (8 + 4 + 16) = 3 bytes for it.
      const std::uint64_t fixed = so + 4 + 8 * chunk_dim_count;
      VELMOR_TRY_ASSIGN(r.chunk_size, cur.read_var_uint(record_size > fixed ? record_size - fixed : 0));
      VELMOR_TRY_ASSIGN(r.filter_mask, cur.read_u32());
      VELMOR_TRY_ASSIGN(r.scaled_offsets, read_offsets(cur, chunk_dim_count));
      rec.value = std::move(r);
      break;
    }
    default: {
      Record::OtherRecord r;
      r.record_type = record_type;
      VELMOR_TRY_ASSIGN(r.raw, read_heap_id(cur, record_size));
      rec.value = std::move(r);
      break;
    }
  }
  const std::uint64_t used = cur.pos() - start;
  // Steps over leftover bytes so that the next record starts in the right place. A 30-byte type 10
  // record with 8-byte addresses holds 2 offsets, uses 24 bytes and skips 6.
  if (used < record_size) VELMOR_TRY_VOID(cur.skip_bytes(record_size - used));
  return rec;
}

bool chunk_record_in_range(const BTreeV2Record& record, std::span<const std::uint32_t>,
                           const std::optional<ChunkRange>& range) {
  if (!range) return true;
  const std::vector<std::uint64_t>* offsets = nullptr;
  if (const auto* chunk = record.get_if<Record::Chunk>()) offsets = &chunk->scaled_offsets;
  if (const auto* chunk = record.get_if<Record::FilteredChunk>()) offsets = &chunk->scaled_offsets;
  // Records that are not chunks have no coordinates, so a range does not exclude them.
  if (!offsets) return true;
  for (std::size_t d = 0; d < offsets->size(); ++d) {
    if (d >= range->lo.size() || d >= range->hi.size()) return false;
    // Both bounds are inclusive: with lo {1, 0} and hi {2, 3}, offsets {2, 3} are inside and {3,
    // 0} are outside.
    if ((*offsets)[d] < range->lo[d] || (*offsets)[d] > range->hi[d]) return false;
  }
  return true;
}

// Works upwards from the leaves, since a pointer's width depends on how many records the subtree
// under it can hold. For 512-byte nodes, 11-byte records, 8-byte offsets and depth 3: a leaf holds
// 502 / 11 = 45. At u = 1 the pointer takes 9 bytes, a node holds 493 / 20 = 24 records and the
// subtree 25 * 45 + 24 = 1149. At u = 2 the figures are 11, 22 and 26449, so the widths are 1 and
// 2.
BTreeV2PointerWidths btree_v2_pointer_widths(std::uint32_t node_size, std::uint16_t record_size,
                                             std::uint8_t size_of_offsets, std::uint32_t depth) {
  // The 10 bytes are the 6 before the records and the 4 of the checksum.
  const std::uint64_t space = node_size >= 10 ? node_size - 10 : 0;
  const std::uint64_t leaf_records = record_size == 0 ? 0 : space / record_size;
  BTreeV2PointerWidths widths;
  widths.record_count = encoded_width(leaf_records);
  std::uint64_t records_below = leaf_records;  // C(u): the most records a subtree of depth u holds
  std::uint64_t total_width = 0;               // T(u)
  // Stops below `depth`, because a node's pointers describe subtrees one level down. The second
  // bound limits the loop for callers that have not checked the depth.
  for (std::uint32_t u = 1; u < depth && u < kMaxTreeDepth; ++u) {
    const std::uint64_t pointer = size_of_offsets + widths.record_count + total_width;
    // One pointer is taken off first because n records come with n + 1 pointers; the rest is
    // shared out in pairs of record and pointer.
    const std::uint64_t per_node = space >= pointer ? (space - pointer) / (record_size + pointer) : 0;
    // A full node has per_node + 1 full subtrees plus its own per_node records.
    records_below = saturating_mul_add(per_node + 1, records_below, per_node);
    total_width = encoded_width(records_below);
  }
  widths.total_records = depth >= 2 ? total_width : 0;
  return widths;
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> btree_v2_chunk_locations(
    const Storage& storage, std::uint64_t address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range) {
  VELMOR_TRY(header, open_btree_v2(storage, address, size_of_offsets, size_of_lengths));
  VELMOR_TRY(records, btree_v2_records(storage, header, size_of_offsets, size_of_lengths, chunk_dims, range));
  std::vector<ChunkLocation> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    ChunkLocation location;
    const std::vector<std::uint64_t>* scaled = nullptr;
    if (const auto* chunk = record.get_if<Record::Chunk>()) {
      location.address = chunk->address;
      scaled = &chunk->scaled_offsets;
    } else if (const auto* chunk = record.get_if<Record::FilteredChunk>()) {
      location.address = chunk->address;
      location.size = chunk->chunk_size;
      location.filter_mask = chunk->filter_mask;
      scaled = &chunk->scaled_offsets;
    } else {
      continue;
    }
    // An unfiltered record's offset count comes from its record size, so it can differ from the
    // dataset's. The multiplication below indexes chunk_dims by offset and needs the two to agree.
    if (scaled->size() != chunk_dims.size()) {
      return std::unexpected(Hdf5Error::invalid_data(fmt::format(
          "B-tree v2 chunk record has {} offsets for {} chunk dimensions", scaled->size(), chunk_dims.size())));
    }
    if (!chunk_record_in_range(record, chunk_dims, range)) continue;
    location.offsets.resize(scaled->size());
    // Turns grid coordinates into element offsets: {2, 3} with chunks of {10, 20} becomes {20,
    // 60}.
    for (std::size_t d = 0; d < scaled->size(); ++d) location.offsets[d] = (*scaled)[d] * chunk_dims[d];
    out.push_back(std::move(location));
  }
  return out;
}

}  // namespace velmor::hdf5
