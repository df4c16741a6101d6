/*
 * Walks version 1 B-trees from the root down and collects their leaf entries, for chunk trees
 * optionally limited to a range of chunks. The entry point checks the chunk dimensions and range,
 * then starts a recursive walk that reads each node's header to learn its length and then the
 * whole node for the parser. One output vector and one record of the byte ranges already read are
 * shared by the whole recursion, which gives the key order and stops cycles. A second entry point
 * runs the same walk and reshapes the chunk keys into chunk locations.
 */
#include "velmor/hdf5/index/btree_v1.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/index/node_guard.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// The walk computes node lengths from this width, so it must equal what read_key consumes for the
// same node type.
std::expected<std::uint64_t, Hdf5Error> key_size(std::uint8_t node_type, std::uint8_t size_of_lengths,
                                                 std::optional<std::uint32_t> ndims) {
  if (node_type == 0) return size_of_lengths;
  if (node_type == 1) {
    if (!ndims) return std::unexpected(Hdf5Error::invalid_data("ndims required for raw data chunk B-tree keys"));
    // Two 4-byte fields and one 8-byte offset per dimension plus one: 2 dimensions give 8 + 8 * 3
    // = 32. Widening before the addition keeps the largest 32-bit count from wrapping to 0.
    return 8 + 8 * (std::uint64_t{*ndims} + 1);
  }
  return std::unexpected(Hdf5Error::invalid_data(fmt::format("unknown v1 B-tree node type: {}", node_type)));
}

std::expected<BTreeV1Key, Hdf5Error> read_key(ByteCursor& cur, std::uint8_t node_type, std::uint8_t size_of_lengths,
                                              std::optional<std::uint32_t> ndims) {
  if (node_type == 0) {
    VELMOR_TRY(offset, cur.read_sized_length(size_of_lengths));
    return BTreeV1GroupKey{offset};
  }
  // Called for its checks alone: past this line the node type is 1 and ndims has a value, so it
  // can be dereferenced below.
  VELMOR_TRY_VOID(key_size(node_type, size_of_lengths, ndims));
  BTreeV1ChunkKey key;
  VELMOR_TRY_ASSIGN(key.chunk_size, cur.read_u32());
  VELMOR_TRY_ASSIGN(key.filter_mask, cur.read_u32());
  const std::uint64_t count = std::uint64_t{*ndims} + 1;
  // The offsets must all be there before any room is made for them.
  VELMOR_TRY(bytes, cur.read_bytes(8 * count));
  key.offsets.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    key.offsets.push_back(core::load<std::endian::little, std::uint64_t>(bytes.data() + 8 * i));
  }
  return key;
}

// State of one traversal. It holds references to the caller's arguments and output, so it must not
// outlive the call that builds it.
struct Walk {
  const Storage& storage;
  std::uint8_t so, sl;
  std::optional<std::uint32_t> ndims;
  std::span<const std::uint32_t> chunk_dims;
  const std::optional<ChunkRange>& range;
  std::uint64_t undefined;
  DisjointRanges nodes;
  std::vector<BTreeV1Entry>& out;

  std::expected<void, Hdf5Error> node(std::uint64_t address, std::uint32_t depth) {
    if (address == undefined) return {};
    // Bounds the recursion, and with it the call stack. The root has depth 0, so exactly
    // kMaxTreeDepth levels are accepted.
    if (depth >= kMaxTreeDepth) {
      return std::unexpected(
          Hdf5Error::invalid_data(fmt::format("v1 B-tree deeper than {} levels at {:#x}", kMaxTreeDepth, address)));
    }
    const std::uint64_t header_size = 8 + 2 * std::uint64_t{so};
    const std::uint64_t total = storage.len();
    // Cut to what the storage holds, so that a node near the end is judged by its signature and
    // fields first. The length test below then protects the 4-byte comparison.
    const std::uint64_t head_length = address < total ? std::min(total - address, header_size) : 0;
    VELMOR_TRY(head, read_range(storage, address, head_length));
    if (head.length() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, head.length()));
    ByteCursor cur(head.bytes());
    if (std::memcmp(head.bytes().data(), "TREE", 4) != 0) {
      return std::unexpected(Hdf5Error::of(Kind::InvalidBTreeSignature));
    }
    VELMOR_TRY_VOID(cur.skip_bytes(4));
    VELMOR_TRY(node_type, cur.read_u8());
    VELMOR_TRY_VOID(cur.skip_bytes(1));  // the level, read again with the whole node
    VELMOR_TRY(entries, cur.read_u16());
    VELMOR_TRY(ks, key_size(node_type, sl, ndims));
    // There is one key more than there are children. With 8-byte offsets, 32-byte keys and 3
    // entries this is 24 + 3 * 8 + 4 * 32 = 176. The 16-bit entry count and 32-bit ndims keep it
    // far from overflowing.
    const std::uint64_t length = header_size + std::uint64_t{entries} * so + (std::uint64_t{entries} + 1) * ks;
    VELMOR_TRY(whole, read_range(storage, address, length));
    // The full extent is recorded, not just the address, so a node that starts inside another one
    // is refused as well.
    if (!nodes.add(address, length)) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("v1 B-tree node at {:#x} overlaps a node already read (a cycle?)", address)));
    }
    ByteCursor node_cur(whole.bytes());
    VELMOR_TRY(parsed, parse_btree_v1_node(node_cur, so, sl, ndims));
    if (parsed.level > 0) {
      // Children are visited in stored order, which keeps the output in key order. The range is
      // not used to skip subtrees here; it is applied to leaf entries.
      for (std::uint64_t child : parsed.children) VELMOR_TRY_VOID(node(child, depth + 1));
      return {};
    }
    // Runs over the children, so the extra last key, which has no child to its right, yields no
    // entry.
    for (std::size_t i = 0; i < parsed.children.size(); ++i) {
      // Group keys have no chunk offsets and pass without a range test.
      if (const auto* chunk = std::get_if<BTreeV1ChunkKey>(&parsed.keys[i])) {
        if (!chunk_in_range(range, chunk->offsets, chunk_dims)) continue;
      }
      out.push_back(BTreeV1Entry{std::move(parsed.keys[i]), parsed.children[i]});
    }
    return {};
  }
};

// Refusing these inputs up front matters because chunk_in_range answers them with false, which
// would look like chunks outside the range.
std::expected<void, Hdf5Error> check_chunk_grid(std::span<const std::uint32_t> chunk_dims,
                                                const std::optional<ChunkRange>& range) {
  for (std::size_t d = 0; d < chunk_dims.size(); ++d) {
    if (chunk_dims[d] == 0) return std::unexpected(Hdf5Error::invalid_data(fmt::format("chunk dimension {} is 0", d)));
  }
  if (range && (range->lo.size() < chunk_dims.size() || range->hi.size() < chunk_dims.size())) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("chunk range has {} and {} bounds for {} chunk dimensions",
                                            range->lo.size(), range->hi.size(), chunk_dims.size())));
  }
  return {};
}

}  // namespace

std::expected<std::vector<BTreeV1Entry>, Hdf5Error> btree_v1_chunk_locations(
    const Storage& storage, std::uint64_t root_address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::optional<std::uint32_t> ndims, std::span<const std::uint32_t> chunk_dims,
    const std::optional<ChunkRange>& range) {
  VELMOR_TRY_VOID(check_chunk_grid(chunk_dims, range));
  std::vector<BTreeV1Entry> out;
  Walk walk{storage, size_of_offsets, size_of_lengths, ndims, chunk_dims, range, undefined_address(size_of_offsets), {},
            out};
  VELMOR_TRY_VOID(walk.node(root_address, 0));
  return out;
}

std::expected<BTreeV1Node, Hdf5Error> parse_btree_v1_node(ByteCursor& cur, std::uint8_t so, std::uint8_t sl,
                                                          std::optional<std::uint32_t> ndims) {
  VELMOR_TRY(signature, cur.read_bytes(4));
  if (std::memcmp(signature.data(), "TREE", 4) != 0) return std::unexpected(Hdf5Error::of(Kind::InvalidBTreeSignature));
  BTreeV1Node node;
  VELMOR_TRY_ASSIGN(node.node_type, cur.read_u8());
  VELMOR_TRY_ASSIGN(node.level, cur.read_u8());
  VELMOR_TRY_ASSIGN(node.entries_used, cur.read_u16());
  VELMOR_TRY_ASSIGN(node.left_sibling, cur.read_sized_uint(so));
  VELMOR_TRY_ASSIGN(node.right_sibling, cur.read_sized_uint(so));
  VELMOR_TRY(ks, key_size(node.node_type, sl, ndims));
  // A damaged count must not reserve more than the node's bytes can hold.
  const std::uint64_t fit = cur.remaining() / (ks + so);
  // Key and child come in pairs with one key left over, hence fit + 1. If 100 bytes remain and a
  // pair takes 40, fit is 2: room for 3 keys and 2 children whatever the count claims, and the
  // loop fails at the first read past the end.
  node.keys.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(node.entries_used + 1u, fit + 1)));
  node.children.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(node.entries_used, fit)));
  for (std::uint32_t i = 0; i <= node.entries_used; ++i) {
    VELMOR_TRY(key, read_key(cur, node.node_type, sl, ndims));
    node.keys.push_back(std::move(key));
    // Keys and children alternate, starting and ending with a key: two entries are stored as key,
    // child, key, child, key. A node with no entries still has one key.
    if (i == node.entries_used) break;
    VELMOR_TRY(child, cur.read_sized_uint(so));
    node.children.push_back(child);
  }
  return node;
}

bool chunk_in_range(const std::optional<ChunkRange>& range, std::span<const std::uint64_t> offsets,
                    std::span<const std::uint32_t> chunk_dims) {
  if (!range) return true;
  // A chunk key carries one more offset than there are chunk dimensions; the minimum leaves it out
  // of the test.
  const std::size_t dims = std::min(offsets.size(), chunk_dims.size());
  for (std::size_t d = 0; d < dims; ++d) {
    if (chunk_dims[d] == 0 || d >= range->lo.size() || d >= range->hi.size()) return false;
    // Element offsets become chunk coordinates, and both bounds are inclusive: offset 250 with
    // chunk dimension 100 is chunk 2, which a range of 1 to 2 accepts.
    const std::uint64_t c = offsets[d] / chunk_dims[d];
    if (c < range->lo[d] || c > range->hi[d]) return false;
  }
  return true;
}

std::expected<std::vector<ChunkLocation>, Hdf5Error> btree_v1_chunk_index_locations(
    const Storage& storage, std::uint64_t root_address, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
    std::uint32_t rank, std::span<const std::uint32_t> chunk_dims, const std::optional<ChunkRange>& range) {
  VELMOR_TRY(entries, btree_v1_chunk_locations(storage, root_address, size_of_offsets, size_of_lengths, rank,
                                               chunk_dims, range));
  std::vector<ChunkLocation> out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    auto* key = std::get_if<BTreeV1ChunkKey>(&entry.key);
    // The node type comes from the stored bytes, so a tree of group nodes can get this far. An
    // empty tree gives an empty list instead.
    if (!key) return std::unexpected(Hdf5Error::invalid_data("expected raw data key in chunk B-tree"));
    // With rank 2, offsets 0, 100, 0 become 0, 100. Taking the minimum means the resize can only
    // shorten, never add zero offsets.
    key->offsets.resize(std::min<std::size_t>(key->offsets.size(), rank));
    out.push_back(ChunkLocation{std::move(key->offsets), entry.child_address, key->chunk_size, key->filter_mask});
  }
  return out;
}

}  // namespace velmor::hdf5
